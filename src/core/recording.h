#pragma once
// Per-reaction recordings for problem reports: a file per reaction in Limpwright_rec, with its
// events and frames. So far only the event lines are written, to a file that something else
// opened; opening the files and writing their frames come with the recording itself.
#include <cstdint>

#include "core/host/types.h"
#include "core/math.h"

struct PedSlot;

// Opens the slot's recording when recordings are on. Not yet: the slot stays unrecorded.
void recOpen(PedSlot& slot, CPed* ped, std::int32_t weapon, std::int32_t damage, std::int32_t piece,
             bool dead);

// One frame of the slot's recording, with the 17 points the update passes and its value. Not
// yet: nothing is written.
void recFrame(PedSlot& slot, CPed* ped, const vok::V3* points, float value);

// An event line in the slot's open recording; nothing for a slot without one.
void recEvent(PedSlot& slot, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The "end" event with the reason, then the file is closed; nothing without an open file.
void recClose(PedSlot& slot, const char* reason);
