/*
 * Checks whether a kept corpse can move again and, if so, swaps its slot for a new physics
 * reaction; corpseRestartable belongs before restartCorpse, which repeats none of its tests.
 */
#include "reactions/restart.h"

#include "core/host/access.h"
#include "gore/dents.h"
#include "gore/ped_gore.h"
#include "reactions/damage_hook.h"
#include "reactions/slots.h"
#include "reactions/start.h"

bool corpseRestartable(const PedSlot& corpse) {
  if (!corpse.poseReady || !canActivate() || findPedGore(corpse.ped)) return false;
  if (const DentCount* d = dentBudget(corpse.ped, false); d && (d->flags & kDentCrushedFlat)) return false;
  void* clump = host::entityClump(host::asEntity(corpse.ped));
  return clump && host::clumpHierarchy(clump) == corpse.skeleton;
}

PedSlot* restartCorpse(PedSlot& corpse, CPed* attacker, std::int32_t weapon, const char* reason,
                       float forceScale, HostMatrix* keep) {
  CPed* ped = corpse.ped;
  vok::V3 points[vok::kPointCount];
  // The ped, joint points and matrices are copied out before endReaction gives the corpse's slot
  // up, because the new reaction starts from these copies alone.
  for (int i = 0; i < vok::kPointCount; ++i) points[i] = corpse.pose[corpse.boneNodes[i]].pos;
  for (int i = 0; i < corpse.nodeCount; ++i) keep[i] = corpse.pose[i];
  endReaction(corpse, reason);
  g_hitForceScale = forceScale;
  PedSlot* next = startReaction(ped, attacker, weapon, 0, host::piece::kTorso, true, true, points, keep);
  if (next) forceDown(next->ragdoll);
  return next;
}
