#pragma once
// The damage hook: every hit the game deals to a ped passes here, around the game's own damage
// routine, and the plugin's response to it (the reaction start above all) follows.
#include <cstdint>

#include "core/host/types.h"
#include "core/math.h"

// The damage hook's record of the current hit.
struct LastHit {
  vok::V3 breakDir = {};         // direction of a fracture decided by a heavy blow (z 0)
  std::int32_t breakBoneId = 0;  // 0: none; cleared after use
  std::uint8_t torsoBlow = 0;    // raised only across the start of a heavy blow on the trunk
  std::int32_t armour = 0;       // the armour that stopped this hit: 0 none, 1 vest, 2 helmet
};
extern LastHit g_lastHit;

// The scale of the start impulse of the next reaction; every trigger sets it before it starts one.
extern float g_hitForceScale;
// Raised while the plugin itself calls the game's damage or vehicle routine: the damage hook
// then starts no reaction.
extern std::uint8_t g_inOwnDamage;

// A limb fracture decided from a round before the game's damage ran.
struct PendingBreak {
  vok::V3 direction = {};
  CPed* victim = nullptr;
  std::int32_t boneId = 0;  // 0: none
};
extern PendingBreak g_pendingBreak;

// The classes of a hit that make a reaction.
enum class HitClass { none, gun, melee, blast };

// One hit as the response steps see it.
struct HitInfo {
  CPed* victim;
  CPed* attacker;
  std::int32_t weapon, damage, piece;
  HitClass cls;
  int hitPoint;  // ragdoll point of the body piece
  bool dead;     // health at most 0 after the game's damage
  float health;
  float speed;    // the victim's horizontal speed, m/s
  vok::V3 point;  // where to push: the bullet point when exact, else the victim's position
  bool exactPoint;
  vok::V3 direction;  // planar, attacker to victim
};

// The ragdoll point that stands for a host body piece; the chest for pieces outside the table.
int pieceHitPoint(std::int32_t piece);
