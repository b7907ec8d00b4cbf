#pragma once
// Peds that walk: the game moves them along a heading at a walking speed and its animation
// swings their legs, each foot lifting well clear of the ground while it swings forward and
// coming down flat to carry the body.
#include <cstdint>

#include "hostmath.h"

namespace hostsim {

// The ped walks from where it stands along the horizontal `direction` at `speed` m/s.
void walkPed(std::uint32_t ped, Vec3 direction, float speed);
void stopWalking(std::uint32_t ped);
bool isWalking(std::uint32_t ped);

// The game's animation of a walking ped at its pre-render: moves it on by the game time since
// its last step and poses its legs; a ped that does not walk keeps the pose it has.
void poseWalker(std::uint32_t ped, float seconds);

// The walking pose in model space at `distance` metres walked (stride 1.3 m a cycle).
void walkPose(float seconds, float distance, Mat* out);

void resetWalkers();

}  // namespace hostsim
