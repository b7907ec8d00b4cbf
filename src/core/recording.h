#pragma once
// Per-reaction recordings for problem reports: with S.Record on, every reaction is written frame
// by frame into Limpwright_rec/rec_NNN.csv next to the plugin (a header with the skeleton and the
// body model, then per frame state changes, key values, the node matrices, the 17 points and the
// 12 bodies, and event lines), a ring of S.RecordMax files numbered from 0 at every start.
#include <cstdint>

#include "core/host/types.h"
#include "core/math.h"

struct PedSlot;

// The number of the next file.
extern std::int32_t g_recNext;

// Opens the slot's recording for a reaction that starts, when recordings are on. A folder or file
// that cannot be made leaves the reaction unrecorded.
void recOpen(PedSlot& slot, CPed* ped, std::int32_t weapon, std::int32_t damage, std::int32_t piece,
             bool dead);

// One frame of the slot's recording, at most one a host frame, with the 17 points the update passes
// and its value; closes the file once the body is a corpse or after 1800 frames.
void recFrame(PedSlot& slot, CPed* ped, const vok::V3* points, float value);

// An event line in the slot's open recording; nothing for a slot without one.
void recEvent(PedSlot& slot, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The "end" event with the reason, then the file is closed; nothing without an open file.
void recClose(PedSlot& slot, const char* reason);
