#pragma once
// Soft-tissue jiggle of a ped's soft bones. The springs come with the gore pipeline: for now no
// ped has a soft-tissue record, so every call does nothing.
#include "core/host/types.h"
#include "core/math.h"

struct SoftRec;

SoftRec* findSoftRec(const CPed* ped);
// Advances the ped's springs at most once a frame and applies them.
void jiggleStep(CPed* ped);
// Writes the spring offsets into the soft bones' node matrices.
void jiggleApply(CPed* ped);
// The jolt of a hit without a wound.
void softHit(CPed* ped, float strength, vok::V3 point, vok::V3 direction);
