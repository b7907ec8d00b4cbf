#pragma once
// A kept corpse set moving again by a car or a blast: its kept pose becomes the start of a new
// physics reaction of the dead body, put down limp.
#include <cstdint>

#include "core/host/types.h"
#include "core/math.h"

struct PedSlot;

// The corpse may be set moving: its pose is kept, a new reaction can start, no cut-off pieces
// hang on the body, it was not crushed flat, and its skeleton is still the one the pose was
// written for (otherwise the start would fail after the corpse was given up).
bool corpseRestartable(const PedSlot& corpse);

// Ends the corpse with `reason` and starts a dead reaction from its kept pose (copied into
// `keep`, kSlotNodes matrices), with g_hitForceScale set to `forceScale` for the start; the new
// ragdoll is put down limp. Null when the start gave no slot.
PedSlot* restartCorpse(PedSlot& corpse, CPed* attacker, std::int32_t weapon, const char* reason,
                       float forceScale, HostMatrix* keep);
