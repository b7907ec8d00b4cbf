/*
 * Exposes the plugin's internal hit functions and state tables to tests through one exported
 * function, which exists only when LW_TEST_ENTRY is defined. The tables and state structs are
 * handed out as pointers, so a test reads and changes the same objects the plugin works on.
 */
#include "reactions/hit_testhooks.h"

#if defined(LW_TEST_ENTRY)

#include "core/request_spy.h"
#include "gore/fractures.h"
#include "reactions/damage_hook.h"
#include "reactions/disarm.h"
#include "reactions/fight.h"
#include "reactions/hit_impulses.h"
#include "reactions/injuries.h"
#include "reactions/pose_deformers.h"
#include "reactions/stability.h"
#include "reactions/surroundings.h"

extern "C" LW_EXPORT const HitEntries* lwTestHits() {
  // The values are matched to the fields of HitEntries by position alone, so a new entry must take
  // the same place in both lists.
  static const HitEntries entries = {
      breakBone,           bluntMark,         boneSprings,      rememberPush,     disarm,
      stepDroppedWeapons,  movePickup,        hitStop,          pedStability,     hitCost,
      weaponForce,         applyHitToBodies,  knockback,        g_fractures,      kFractureCount,
      g_boneSprings,       kBoneSpringCount,  g_riderKnocks,    kRiderKnockCount, g_droppedWeapons,
      kDroppedWeaponCount, &g_hitStop,        &g_pendingDisarm, &g_pendingBreak,  g_pedStability,
      kStabilityCount,     g_meleeDaze,       kDazeCount,       &g_spyLog,        bellWeight,
      reachLimb,           fadeOutAnims,      g_reachRecs,      kReachRecCount,   &g_playerFight,
      boneSpringStep,      fractureBend,      strikeReach,      worldCollide,     pedObstacles,
      g_objectKnocks,      kObjectKnockCount,
  };
  return &entries;
}

#endif
