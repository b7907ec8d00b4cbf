#pragma once
// A gun shot out of a hand, the weapon that then flies and bounces until it lies still, and the
// hit-stop of a hard blow: the game freezes for some tens of milliseconds and the camera shakes.
// The damage hook decides a disarm and calls disarm() once per hit; the per-frame update flies
// the weapons; the pre-render ends the hit-stop.
#include <cstdint>

#include "core/host/types.h"
#include "core/math.h"

struct PendingDisarm {
  std::int32_t piece = 0;
  CPed* attacker = nullptr;
  CPed* victim = nullptr;
};
extern PendingDisarm g_pendingDisarm;

// A dropped weapon in flight.
struct DroppedWeapon {
  std::int32_t pickup;  // index into the game's pickups
  vok::V3 position;     // m
  vok::V3 velocity;     // m/s
  float age;            // s
  std::int32_t bounces;
  std::uint8_t active;
  Entity* object;  // the pickup's object when it was made: a record holding another is not ours
};
constexpr int kDroppedWeaponCount = 8;
extern DroppedWeapon g_droppedWeapons[kDroppedWeaponCount];

struct HitStopState {
  std::uint8_t active = 0;
  std::uint32_t endTick = 0;  // system tick milliseconds
  float savedScale = 1.0f;
};
extern HitStopState g_hitStop;

// Carries out the pending disarm: the gun leaves the victim's hand as a pickup with a share of
// its rounds and is thrown away from the attacker.
void disarm();
// Flies the dropped weapons by the frame's time step (s).
void stepDroppedWeapons(float dt);
// Puts the pickup at (x, y, z), its model turned by `angle` about the vertical. Only while its
// record still holds `object`, the object the pickup was made with: false when the record
// belongs to another pickup now, or the index names none.
bool movePickup(std::int32_t pickup, float angle, float x, float y, float z, const Entity* object);
// Freezes the game for `ms` of the system clock (or keeps a running freeze at least that long)
// and shakes the camera by `shake`.
void hitStop(std::uint32_t ms, float shake);
