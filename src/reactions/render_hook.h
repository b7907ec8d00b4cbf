#pragma once
// The ped render hook: the moment the plugin's pose of a ped becomes visible. The reaction's
// pose of this frame goes into the skeleton, the game draws the ped, its cut-off pieces are
// drawn and the game's own matrices are put back.
#include <cstdint>

#include "core/host/types.h"

struct PedSlot;

// Hides the ped from drawing for `ms` milliseconds from now.
void hidePedFor(CPed* ped, std::int32_t ms);
// The slot's skeleton copied into the other skinned parts of the ped that share its layout.
void copyPoseToAtomics(PedSlot& slot);
// Puts the game's animation matrices back into the ped's skeleton: only for a reaction that
// saved them, never for a corpse, and unless `anyFrame` only when the pose is this frame's.
void restoreSavedPose(CPed* ped, bool anyFrame);
// A guard against a broken skeleton: stretched or non-finite nodes are logged (at most once per
// ped every 5 s) and repaired from their parent before the game draws them.
void checkStretchedBones(CPed* ped, const char* stage);

struct HiddenPed {
  CPed* ped;
  std::int32_t until;  // game ms
};
constexpr int kHiddenPedCount = 6;
extern HiddenPed g_hidePeds[kHiddenPedCount];
