#pragma once
// What the bullet-impact hook leaves for the damage event of the same round: the exact hit
// point and direction, armour that stopped it, and a limb shot through far enough to come off.
#include <cstdint>

#include "core/host/types.h"
#include "core/math.h"

struct LastBulletHit {
  CPed* ped = nullptr;
  vok::V3 point = {};  // world
  vok::V3 dir = {};    // unit; zero for a shot shorter than 0.01 m
  std::uint32_t timeMs = 0;
};

enum ArmourKind : std::int32_t { kArmourNone = 0, kArmourVest = 1, kArmourHelmet = 2 };

struct ArmourHit {
  CPed* ped = nullptr;
  std::int32_t kind = kArmourNone;
  std::uint32_t timeMs = 0;
};

struct ShotOff {
  CPed* ped = nullptr;
  std::int32_t row = -1;  // of g_goreCutDefs; -1 none
  float along = 0.5f;     // mean place of the rounds along the row's bones, 0 near, 1 far
  std::int32_t weapon = 0;
  std::uint32_t timeMs = 0;
};

extern LastBulletHit g_lastBulletHit;
extern ArmourHit g_armourHit;
extern ShotOff g_shotOff;
