#pragma once
// Peds that walk: the game moves them along a heading at a walking speed and plays its walk clip
// on them, timed to the ground they cover, so that each foot lifts well clear of the ground
// while it swings forward and comes down to carry the body.
#include <cstdint>

#include "hostmath.h"

namespace hostsim {

// The ped walks from where it stands along the horizontal `direction` at `speed` m/s: the walk
// clip blends in over the idle, played at the rate that matches its stride to the speed.
void walkPed(std::uint32_t ped, Vec3 direction, float speed);
// The walk blends out and the ped stands where it is.
void stopWalking(std::uint32_t ped);
bool isWalking(std::uint32_t ped);

// The game's movement of a walking ped at its pre-render, before its animation poses it: moves
// it on by the game time since its last step; a ped that does not walk stays where it is.
void stepWalker(std::uint32_t ped, float seconds);

// The ground the walk clip covers in one cycle (two steps), in metres, read from the clip's feet.
float walkStride();

void resetWalkers();

}  // namespace hostsim
