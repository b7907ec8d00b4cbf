#pragma once
// What the bullet-impact hook leaves for the damage event of the same round: the exact hit
// point and direction, armour that stopped it, and a limb shot through far enough to come off.
#include <cstdint>

#include "core/host/types.h"
#include "core/math.h"

struct LastBulletHit {
  CPed* ped = nullptr;
  vok::V3 point = {};
  vok::V3 direction = {};  // unit
  std::uint32_t ms = 0;
};

enum ArmourKind : std::int32_t { kArmourNone = 0, kArmourVest = 1, kArmourHelmet = 2 };

struct ArmourMark {
  CPed* ped = nullptr;
  std::int32_t kind = kArmourNone;
  std::uint32_t ms = 0;
};

struct ShotOffMark {
  CPed* ped = nullptr;
  std::int32_t cut = -1;  // GoreCutDef row
  float t = 0.5f;         // along the cut's bones
  std::int32_t weapon = 0;
  std::uint32_t ms = 0;
};

extern LastBulletHit g_lastBulletHit;
extern ArmourMark g_armourMark;
extern ShotOffMark g_shotOffMark;
