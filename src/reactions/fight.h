#pragma once
// The fight state the damage hook reads: the player's fight and the peds that fight him. The
// fight system comes with its own work; until then the player never fights and no ped has a
// fighter record, so no blow is dodged, blocked or swallowed.
#include <cstdint>

#include "core/host/types.h"

struct PlayerFight {
  std::uint8_t active = 0;
  std::int32_t phase = 0;  // 2: blocking
  std::uint32_t dodgeUntil = 0;
  std::uint32_t counterUntil = 0;
  std::uint32_t guardLockUntil = 0;
};
extern PlayerFight g_playerFight;
// Raised by the fight tick only around its own calls for a fighter's blow on the player.
extern std::uint8_t g_fighterBlow;

struct FighterRec;
// The ped's fighter record, without claiming one. None yet: null.
FighterRec* fighterRec(CPed* ped);
// Whether the fighter is in the middle of a move.
bool fighterInMove(const FighterRec* rec);
// Keeps the ped among the fighters for `ms` more. Not yet: nothing.
void keepFighterUntil(CPed* ped, std::uint32_t ms);
// Hits the player dealt the ped lately. None are counted yet: 0.
int recentHits(CPed* ped, std::uint32_t windowMs);
