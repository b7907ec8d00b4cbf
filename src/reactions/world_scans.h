#pragma once
// The per-frame world work of the triggers that no drawn ped brings: vehicles and falling
// weights against peds, riders knocked off bikes, the player's own falls and crashes, and the
// blast gore queues (reactions/car_scan.cpp, weights.cpp, riders.cpp, player_rules.cpp,
// blast_gore.cpp).
#include <cstdint>

#include "core/host/types.h"
#include "core/math.h"

// The player's body is in the physics (his own fall or crash): the player-control hook keeps
// his pad still while it is set.
extern std::uint8_t g_cjInPhysics;

// What the player's rules remember of him across frames.
struct CjWatch {
  std::uint32_t lastDropMs = 0;
  std::uint32_t lastFlungLogMs = 0;
  std::uint8_t inVehicle = 0;
  CVehicle* vehicle = nullptr;
  vok::V3 vehicleVelocity = {};  // m/s, in the last frame he sat in it
  vok::V3 vehicleRight = {};
  std::uint32_t leftAtMs = 0;
  std::int32_t framesOut = 0;
  CVehicle* lastBailCar = nullptr;
  std::uint32_t lastBailMs = 0;
};
extern CjWatch g_cjWatch;

// Peds a falling weight came down on, for the gore pipeline to flatten once they lie.
struct WeightCrush {
  CPed* ped = nullptr;  // null: free
  std::uint32_t ms = 0;
};
constexpr int kWeightCrushCount = 8;
extern WeightCrush g_weightCrushes[kWeightCrushCount];

void scanCars();
void scanFallingWeights();
void scanRiders();
void playerRules();
void blastGoreQueues();
