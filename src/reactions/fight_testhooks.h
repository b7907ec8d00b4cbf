#pragma once
// Test-only entry of the Linux build: the fight's state and routines, as the plugin built them.
// Tests take them from lwTestFight (dlsym) and drive the fight through the stand-in host.
#include <cstdint>

#include "core/host/types.h"
#include "platform/win32.h"

struct PlayerFight;
struct UnstickWatch;
struct FighterRec;
struct FightMove;

struct FightEntries {
  PlayerFight* playerFight;
  UnstickWatch* unstick;
  FighterRec* fighters;
  int fighterCount;
  const FightMove* playerMoves;
  const FightMove* npcMoves;
  CPed* (*pickTarget)(CPed*, float);
  void (*separateFighters)(CPed*, CPed*);
  void (*faceTarget)(CPed*, CPed*);
  // A benchmark's clock around the fighters' step of every fight tick; null takes it away.
  void (*setFighterStepWatch)(void (*watch)(bool entering));
};

#if defined(LW_TEST_ENTRY)
extern "C" LW_EXPORT const FightEntries* lwTestFight();
// The fight tick's call around the fighters' step: the benchmark's watch, when one is set.
void watchFighterStep(bool entering);
#else
inline void watchFighterStep(bool) {}
#endif
