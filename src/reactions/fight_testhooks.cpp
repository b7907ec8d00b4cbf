#include "reactions/fight_testhooks.h"

#if defined(LW_TEST_ENTRY)

#include "reactions/fight.h"
#include "reactions/fight_moves.h"

extern "C" LW_EXPORT const FightEntries* lwTestFight() {
  static const FightEntries entries = {
      &g_playerFight, &g_unstick, g_fighters,       kFighterCount, g_playerMoves,
      g_npcMoves,     pickTarget, separateFighters, faceTarget,
  };
  return &entries;
}

#endif
