#pragma once
// Giving a ped the game's own animation tasks, and stopping its partial animations.
#include <cstdint>

#include "core/host/types.h"

// Builds the game's play-animation task (group, animation id, blend, flag) and gives it to
// the ped's task manager. False when the ped has no intelligence or the game yields no task
// memory or no task.
bool playAnimTask(CPed* ped, std::int32_t group, std::int32_t animId, float blend, std::uint8_t flag);

// Builds the game's fall task (kind, duration in ms) and gives it to the ped's task manager.
// A task the game built without the fall task's virtual table is not given and counts as a
// soft fault ("fall task not created"); no intelligence or no memory is a plain false.
bool startFallTask(CPed* ped, std::int32_t kind, std::int32_t durationMs);

// Fades out at once every partial animation on the ped's clump (at most 64 associations).
void stopPartialAnims(CPed* ped);
