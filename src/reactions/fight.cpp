#include "reactions/fight.h"

PlayerFight g_playerFight;
std::uint8_t g_fighterBlow = 0;

FighterRec* fighterRec(CPed* ped) {
  (void)ped;
  return nullptr;
}

bool fighterInMove(const FighterRec* rec) {
  (void)rec;
  return false;
}

void keepFighterUntil(CPed* ped, std::uint32_t ms) {
  (void)ped;
  (void)ms;
}

int recentHits(CPed* ped, std::uint32_t windowMs) {
  (void)ped;
  (void)windowMs;
  return 0;
}
