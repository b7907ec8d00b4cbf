#pragma once
// One frame of a reaction slot. Called from the ped's pre-render, from the per-frame update
// for reactions whose ped was not drawn, and from the render when the pre-render stopped: the
// clock and the physics advance at most once per frame number, and a repeated call writes the
// same pose again.
#include <cstdint>

#include "core/host/types.h"
#include "core/math.h"
#include "ragdoll/ragdoll.h"

struct PedSlot;

// The caller has checked that the ped is still a live ped.
void updateReaction(CPed* ped, PedSlot* slot);

// The update as the hooks run it, leaving in the skeleton only what may be drawn: a pose written
// in this frame (which the ped's render shows and then takes out again), a corpse's kept pose, or
// the game's own matrices. An update that wrote a pose and then ended its reaction would otherwise
// leave that pose behind for a later frame to draw and for the next update to read back as the
// game's animation. `renderFollows`: the ped's render of this frame is still to come (the pre-render
// and the render); the world update cannot know, so it always puts the game's matrices back.
void updateReactionForDrawing(CPed* ped, PedSlot* slot, bool renderFollows);

// What one call of the update hands its states.
struct ReactionFrame {
  std::uint32_t now;               // frame number
  float dt;                        // seconds, at most 0.05
  bool fresh;                      // the first call in this frame: the clock moved
  vok::V3 anim[vok::kPointCount];  // the game's pose of the frame at the 17 bones
};

// The states of a slot within the update (reactions/physics_state.cpp, outcomes.cpp,
// handback_state.cpp). Each may end the slot; the caller runs nothing after them.
void physicsState(CPed* ped, PedSlot& slot, ReactionFrame& f);
void physicsOutcome(CPed* ped, PedSlot& slot, const ReactionFrame& f);
void handbackState(CPed* ped, PedSlot& slot, ReactionFrame& f);

// The ped's fire pointer names a burning entry of the game's fire array.
bool pedStandsInFire(const CPed* ped);

// The 17 bone positions in the skeleton's current matrices.
void animationPoints(const PedSlot& slot, const HostMatrix* mats, vok::V3* out);

// The attacker a slot stored earlier, while it is still a live ped, vehicle or object of the
// game; a stale one is dropped from the slot and null comes back.
CPed* storedAttacker(PedSlot& slot);

// The facing of the ragdoll's trunk; its z is positive when the body lies on its back.
vok::V3 bodyFacing(const vok::Ragdoll& r);
// A strength target from the health fraction after a car's damage.
void setLimpness(vok::Ragdoll& r, float fraction);

// Game ms until which the player's input stays blocked after his get-up.
extern std::uint32_t g_cjLockUntil;
