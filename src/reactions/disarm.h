#pragma once
// A gun shot out of a hand, the weapons that then fly, and the hit-stop of a hard blow. The
// damage hook decides a disarm and the pre-render ends a hit-stop; the disarm itself, the
// flying pickups and the freeze come with their own work, and until then nothing is taken,
// thrown or frozen.
#include <cstdint>

#include "core/host/types.h"

struct PendingDisarm {
  std::int32_t piece = 0;
  CPed* attacker = nullptr;
  CPed* victim = nullptr;
};
extern PendingDisarm g_pendingDisarm;

struct HitStopState {
  std::uint8_t active = 0;
  std::uint32_t endTick = 0;  // system tick milliseconds
  float savedScale = 1.0f;
};
extern HitStopState g_hitStop;

// Carries out the pending disarm. For now it only takes the request off the record.
void disarm();
// The dropped weapons in flight. None fly yet: nothing.
void stepDroppedWeapons(float dt);
// Freezes the game a moment and shakes the camera. Not yet: nothing.
void hitStop(std::uint32_t ms, float shake);
