#pragma once
// The fight's move tables: the player's moves and the three combo steps of each style of the
// peds who fight him.
#include <cstdint>

// One move: the animation that plays it, the bone that strikes, when the blow lands and when
// the move ends (seconds after its start), its damage and kind.
struct FightMove {
  std::int32_t group;
  std::int32_t anim;
  std::int32_t bone;  // 34 left wrist, 24 right wrist, 43 left ankle, 53 right ankle
  float hitTime;
  float endTime;
  std::int32_t damage;
  std::int32_t kind;  // 0 plain, 1 heavy, 2 on the ground, 3 kick
  const char* name;
};

constexpr int kPlayerMoveCount = 8;
extern const FightMove g_playerMoves[kPlayerMoveCount];

constexpr int kFightStyleCount = 4;  // street, boxing, kung-fu, kick-boxing
constexpr int kComboSteps = 3;
// Row style x 3 + step.
extern const FightMove g_npcMoves[kFightStyleCount * kComboSteps];

// A style of the peds who fight: its name and the animation group of its moves.
struct FightStyle {
  const char* name;
  std::int32_t group;
};
extern const FightStyle g_fightStyles[kFightStyleCount];
