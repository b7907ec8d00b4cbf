#pragma once
// The melee fight: the player's state, the peds that fight him, and the routines the player's
// tick, the damage hook, the stability model and the render's strike reach share.
#include <cstdint>

#include "core/host/types.h"
#include "core/math.h"

// The player's fight. Times are game ms.
struct PlayerFight {
  std::int32_t phase = 0;       // 0 idle, 1 attacking (a move in progress), 2 blocking, 3 dodging
  std::int32_t moveIndex = -1;  // row of g_playerMoves of the current or last move
  std::int32_t comboCount = 0;  // plain moves in a row
  std::uint32_t moveStart = 0;  // of the current move or dodge
  std::uint32_t lastMoveEnd = 0;
  std::uint8_t hitLanded = 0;
  std::uint8_t chainQueued = 0;  // a strike request waits for the chain time
  std::uint8_t chainHold = 0;    // that request was a hold
  CPed* target = nullptr;        // the ped picked for the current move
  vok::V3 prevStrike{};          // striking bone on the previous tick of the hit window
  std::uint8_t prevStrikeValid = 0;
  std::uint8_t lmbHeld = 0;  // the left button is held since a press the fight saw
  std::uint8_t prevSpace = 0;
  std::uint32_t lmbDownAt = 0;
  std::uint8_t holdFired = 0;  // this press has fired its hold strike
  std::uint32_t dodgeUntil = 0;
  std::uint32_t counterUntil = 0;  // a move started before this is a counter
  std::uint8_t blocksTried = 0;    // the four animation blocks were requested
  std::uint8_t boxingLoaded = 0, kungFuLoaded = 0, kickBoxingLoaded = 0, kicksLoaded = 0;
  std::uint8_t active = 0;
  std::uint8_t finisher = 0;
  std::uint32_t whiffAt = 0;  // when the current move went into the air; 0 it did not
  std::uint32_t guardLockUntil = 0;
  std::uint32_t blockStart = 0;  // 0 when none
  float recovery = 0.0f;         // seconds added before the next move may chain
  float stamina = 1.0f;          // 0..1
  std::uint32_t lastTick = 0;    // last stamina update
  std::uint8_t tired = 0;
};
extern PlayerFight g_playerFight;
// Raised by the fight tick only around its own calls for a fighter's blow on the player.
extern std::uint8_t g_fighterBlow;

// Watches for a player left without his controls after a reaction or a fight.
struct UnstickWatch {
  std::uint8_t armed = 0;  // he was in the physics or getting up
  std::uint32_t armedAt = 0;
  std::uint32_t movingSince = 0;  // 0: not drifting
  float getUpAnimTime = -1.0f;
};
extern UnstickWatch g_unstick;
extern std::uint32_t g_lastBreathLog;

// A ped fighting the player.
struct FighterRec {
  CPed* ped = nullptr;
  std::uint32_t until = 0;
  std::int32_t state = 0;      // 0 idle, 1 blocking, 2 stepping away, 3 in a move, 4 spacing, 5 on guard
  std::int32_t moveStep = -1;  // combo step 0..2 of the current move
  std::uint32_t stateStart = 0;
  std::uint32_t waitUntil = 0;
  std::uint32_t answeredMove = 0;
  std::uint8_t hitLanded = 0;
  std::uint8_t prevStrikeValid = 0;
  vok::V3 prevStrike{};
  std::int32_t style = 0;  // row group of g_npcMoves
  std::uint8_t inMove = 0;
  std::uint8_t fightsBack = 1;
  std::int32_t comboLeft = 0;
  std::uint32_t nextAttack = 0;
  std::uint32_t hitTimes[6] = {};
  std::int32_t hitCount = 0;
  std::uint8_t announced = 0;
};
constexpr std::int32_t kFighterInMove = 3;
constexpr int kFighterCount = 6;
extern FighterRec g_fighters[kFighterCount];

// The ped's fighter record; with `claim` one is taken for it. None: null.
FighterRec* fighterRec(CPed* ped, bool claim = false);
// Whether the fighter is in the middle of a move.
bool fighterInMove(const FighterRec* rec);
// Keeps the ped among the fighters for `ms` more.
void keepFighterUntil(CPed* ped, std::uint32_t ms);
// Hits of the last 1600 ms that the player dealt the ped; with `add`, one more now.
int recentHits(CPed* ped, bool add);

// Fists or brass knuckles in the current weapon slot, or a slot that holds no weapon.
bool fightsUnarmed(CPed* ped);
// The nearest live ped on foot in front of `fighter` within `maxDist`, lying ones last; null when
// none.
CPed* pickTarget(CPed* fighter, float maxDist);
void faceTarget(CPed* ped, CPed* other);
// Two peds closer than 0.85 m are eased apart, most of it on the second.
void separateFighters(CPed* a, CPed* b);
// The blow of the player's current move, once per tick while he attacks.
void landPlayerBlow(CPed* player);
// One tick of the peds that fight the player.
void stepFighters(CPed* player);
// Starts the fighter's combo step of its style; false when its animation does not start.
bool startFightMove(FighterRec& rec, int step, const char* note);

// The player's side.
bool moveAllowed(int row);
bool loadAnimBlock(const char* name);
int choosePlayerMove(bool hold, CPed* target);
void tryFightMove(CPed* player, int row);
void giveControlsBack(CPed* ped, const char* reason);
