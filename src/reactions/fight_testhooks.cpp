/*
 * Hands tests pointers to the live fight state and routines, and lets a benchmark watch the
 * fighters' step; empty unless LW_TEST_ENTRY is defined.
 */
#include "reactions/fight_testhooks.h"

#if defined(LW_TEST_ENTRY)

#include "reactions/fight.h"
#include "reactions/fight_moves.h"

namespace {

void (*g_fighterStepWatch)(bool) = nullptr;

void setFighterStepWatch(void (*watch)(bool)) { g_fighterStepWatch = watch; }

}  // namespace

// Does nothing until a watch is set.
void watchFighterStep(bool entering) {
  if (g_fighterStepWatch) g_fighterStepWatch(entering);
}

extern "C" LW_EXPORT const FightEntries* lwTestFight() {
  static const FightEntries entries = {
      &g_playerFight, &g_unstick, g_fighters,       kFighterCount, g_playerMoves,
      g_npcMoves,     pickTarget, separateFighters, faceTarget,    setFighterStepWatch,
  };
  return &entries;
}

#endif
