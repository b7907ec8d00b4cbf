#pragma once
// The once-a-frame look at every vehicle of the game against the peds drawn lately: braces for
// a fast car, pushes by a slow one, bodies in front struck, wheels over lying bodies (blood,
// dents, crushing), heads under wheels, and the player's wheels spinning on a body.
#include <cstdint>

#include "core/host/types.h"
#include "core/math.h"

// What the scan saw of each vehicle of the pool last: the frame and its horizontal speed.
constexpr int kCarScanHistory = 4096;
struct CarScanHistory {
  std::uint32_t frame[kCarScanHistory];
  float speed[kCarScanHistory];
};
extern CarScanHistory g_carScanHistory;
extern std::uint32_t g_lastBurnoutMs, g_lastBurnoutLogMs;

// A head under the wheel of a heavy car, for the gore pipeline to take off.
struct HeadUnderWheel {
  CPed* ped = nullptr;  // null: free
  vok::V3 direction = {};
  std::uint32_t time = 0;  // game ms
};
constexpr int kHeadUnderWheelCount = 6;
extern HeadUnderWheel g_headUnderWheel[kHeadUnderWheelCount];

void scanCars();
