#pragma once
// Handing a touching car to a ragdoll's physics: the car's frame, velocity and box, and the top
// of its bonnet, measured once per vehicle model from the model's collision data.
#include <cstdint>

#include "core/math.h"

struct PedSlot;

// Hands the slot's contact car to its ragdoll (vok::Ragdoll::carSet); false, with nothing in the
// ragdoll changed, when the car cannot be used: not a live vehicle, no matrix or box, a frame or
// speed that is not finite, faster than 80 m/s, or more than 12 m from the pelvis.
bool carContact(PedSlot& slot);

// Bonnet heights by model index: kBonnetUnmeasured until measured, then the height in car
// coordinates, or kBonnetNone when the model has none.
constexpr int kBonnetModels = 20000;
constexpr float kBonnetUnmeasured = 1e9f;  // m, a height above any car: not measured yet
constexpr float kBonnetNone = -5e8f;       // m, a height below any car: the model has none
extern float g_bonnetTops[kBonnetModels];

// The highest point of the model's collision data (spheres, boxes, the mesh's vertices) in the
// strip between 7 and 27 % of the box's length behind its front and within 60 % of its
// half-width of the middle, when it lies between the box's floor + 0.35 m and its roof - 0.1 m.
// -1e9 when there is no such point or no collision data. `samples` gets the points counted,
// -1 without collision data.
float measureBonnet(std::uint16_t model, vok::V3 boxMin, vok::V3 boxMax, int* samples);
