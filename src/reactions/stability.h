#pragma once
// Whether a hit leaves a ped standing: a per-ped reserve drawn down by each hit's cost and
// refilled with time, and for melee blows a daze that knocks a ped out when it fills.
#include <cstdint>

#include "core/host/types.h"

struct PedSlot;
struct HitInfo;

struct StabilityEntry {
  CPed* ped = nullptr;
  float stability = 1.0f;  // 1 fresh; may go below 0
  std::uint32_t touchMs = 0;
};
constexpr int kStabilityCount = 64;
extern StabilityEntry g_pedStability[kStabilityCount];

struct DazeEntry {
  CPed* ped = nullptr;
  float daze = 0.0f;
  std::uint32_t stampMs = 0;
};
constexpr int kDazeCount = 32;
extern DazeEntry g_meleeDaze[kDazeCount];

// The ped's entry, refilled for the time since it was last touched (never null).
StabilityEntry* pedStability(CPed* ped);
// What a hit costs of the reserve.
float hitCost(std::int32_t weapon, std::int32_t piece, float health, float speed);
// How hard the weapon throws the body part it hits.
float weaponForce(std::int32_t weapon);

// The outcome of a gun, blast or (with Melee off) melee hit on a ped without a slot or in a
// flinch: stays up (staggers in the physics or flinches on its feet) or goes down.
void stabilityOutcome(const HitInfo& hit);
// The first gun or melee hit on a living ped already in the physics charges the reserve.
void reserveInPhysics(PedSlot& slot, const HitInfo& hit);
// A melee hit with Melee on, on a living ped without a slot or in a flinch.
void meleeDaze(const HitInfo& hit);
