#pragma once
// The fight state that the damage hook, the stability model and the render's strike reach
// read: the player's fight and the peds that fight him. The fight system comes with its own
// work; until then the player never fights and no ped has a fighter record, so no blow is
// dodged, blocked or swallowed and no limb reaches for a target.
#include <cstdint>

#include "core/host/types.h"

struct PlayerFight {
  std::uint8_t active = 0;
  std::int32_t phase = 0;       // 0 idle, 1 attacking (a move in progress), 2 blocking, 3 dodging
  std::int32_t moveIndex = -1;  // row of g_playerMoves of the current or last move
  std::uint32_t moveStart = 0;  // game ms
  CPed* target = nullptr;       // the ped picked for the current move
  std::uint32_t dodgeUntil = 0;
  std::uint32_t counterUntil = 0;
  std::uint32_t guardLockUntil = 0;
};
extern PlayerFight g_playerFight;
// Raised by the fight tick only around its own calls for a fighter's blow on the player.
extern std::uint8_t g_fighterBlow;

// A ped fighting the player.
struct FighterRec {
  CPed* ped = nullptr;
  std::int32_t state = 0;      // 3: in a move
  std::int32_t moveStep = -1;  // combo step 0..2 of the current move
  std::uint32_t stateStart = 0;
  std::int32_t style = 0;  // row group of g_npcMoves
};
constexpr std::int32_t kFighterInMove = 3;

// The ped's fighter record; with `claim` one is taken for it. None yet: null.
FighterRec* fighterRec(CPed* ped, bool claim = false);
// Whether the fighter is in the middle of a move.
bool fighterInMove(const FighterRec* rec);
// Keeps the ped among the fighters for `ms` more. Not yet: nothing.
void keepFighterUntil(CPed* ped, std::uint32_t ms);
// Hits of the last 1600 ms that the player dealt the ped; with `add`, one more now. None are
// counted yet: 0.
int recentHits(CPed* ped, bool add);
