#pragma once
// The game's thread's end of a finished cut job (called by the applier of finished jobs, which
// frees the slot afterwards).
#include <cstdint>

#include "core/math.h"

struct GoreJob;
struct PedSlot;

void applyCut(GoreJob& job);

// The ragdoll lets go of body `body` (1..11): its joint leaves the world, the body is marked off,
// and it and every body hanging from it gain `velocity` and wake.
void cutLimb(PedSlot& slot, std::int32_t body, vok::V3 velocity);
