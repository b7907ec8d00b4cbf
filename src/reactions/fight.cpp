#include "reactions/fight.h"

PlayerFight g_playerFight;
std::uint8_t g_fighterBlow = 0;

FighterRec* fighterRec(CPed* ped, bool claim) {
  (void)ped;
  (void)claim;
  return nullptr;
}

bool fighterInMove(const FighterRec* rec) { return rec && rec->state == kFighterInMove; }

void keepFighterUntil(CPed* ped, std::uint32_t ms) {
  (void)ped;
  (void)ms;
}

int recentHits(CPed* ped, bool add) {
  (void)ped;
  (void)add;
  return 0;
}
