#pragma once
// The game's pickups and the weapons peds carry: the pickup records at their fixed address,
// each shown by an object of the object pool with a matrix; the create routine, the routine
// told that a pickup's object moved, the weapon a ped loses, and the table of the rounds a
// weapon's pickup holds.
#include <cstdint>

#include "hostmath.h"

namespace hostsim {

struct PickupInfo {
  bool live = false;
  std::uint32_t object = 0;  // 0 when it has none
  std::int16_t raw[3] = {};  // the stored position, eighths of a metre
  Vec3 position;             // the same in metres
  std::int32_t weaponType = 0, kind = 0;
  std::uint32_t rounds = 0;
  std::uint16_t generation = 0;
};
// The record that the index names by its low 16 bits (the high bits count the record's reuses,
// as the game's handles do).
PickupInfo pickupInfo(std::uint32_t index);
int livePickups();
// A player walks over the pickup: its object and record go, as the game takes it.
void collectPickup(std::uint32_t index);
// The next create finds every record taken and answers -1.
void failNextPickup();

// The game's table of rounds a pickup of a weapon type holds.
void setWeaponPickupRounds(std::int32_t weaponType, std::int16_t rounds);

// The ped's weapon in its current slot, and its rounds.
std::int32_t pedCurrentWeapon(std::uint32_t ped);
void setPedWeaponRounds(std::uint32_t ped, std::int32_t clip, std::int32_t total);

void resetPickups();

}  // namespace hostsim
