#pragma once
// Vehicles meeting peds: the one way in for every contact (the game's ped-hit-by-vehicle hook,
// the vehicle scan, the player's own car hits), with blood marks on the car where the body
// struck it, the start or restart of the reaction and the car handed to the ragdoll.
#include <cstdint>

#include "core/host/types.h"
#include "core/math.h"
#include "reactions/slots.h"

// A body a car struck, for the blood effects' follow-up marks where it lies on the car.
struct BodyOnCar {
  CPed* ped = nullptr;  // null: free
  CVehicle* vehicle = nullptr;
  float speed = 0.0f;       // the car's, m/s, at the hit
  std::uint32_t start = 0;  // game ms of the hit
  std::uint8_t passes = 0;  // follow-up passes of marks made
};
constexpr int kBodyOnCarCount = 6;
extern BodyOnCar g_bodyOnCar[kBodyOnCarCount];

// A rider thrown off a vehicle: that vehicle does not count as hitting the rider until then.
struct CarHitPause {
  CPed* ped = nullptr;
  CVehicle* vehicle = nullptr;
  std::int32_t until = 0;  // game ms
};
constexpr int kCarHitPauseCount = 8;
extern CarHitPause g_carHitPause[kCarHitPauseCount];

// The pose of a corpse a car sets moving again.
extern HostMatrix g_carRestartPose[kSlotNodes];

// A vehicle meeting a ped. `impulse` is the game's (0 from the plugin's own callers) and is only
// logged.
void carHitsPed(CPed* ped, CVehicle* vehicle, float impulse);
