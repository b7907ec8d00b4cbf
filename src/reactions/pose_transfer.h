#pragma once
// Writing a reaction's pose into the ped's own skeleton: from the ragdoll's twelve bodies, or
// by re-aiming the game's current animation onto seventeen target points. Both writers save
// the game's matrices first, write the new pose into the skeleton and keep a copy in the slot.
#include "core/math.h"

struct PedSlot;

// Forward, side and up of a body's trunk from its 17 points and handedness.
struct TrunkBasis {
  vok::V3 forward, side, up;
};
TrunkBasis trunkBasis(const vok::V3* points, float sign);

// The rotation turning direction a onto direction b (rows: the images of x, y and z).
Mat3 alignFrame(vok::V3 a, vok::V3 b);

// How much of the start's lowering onto the ground is given back: all of startLift while the
// ragdoll's trunk stands within about 32 degrees of vertical, none beyond about 63.
float uprightFactor(const PedSlot& slot);

// Every node carried rigidly by the body it hangs on since the reaction started.
void poseFromBodies(PedSlot& slot);
// The game's animation re-aimed segment by segment from the reference points (the animation's
// own 17 bone positions) onto the target points.
void poseFromPoints(PedSlot& slot, const vok::V3* reference, const vok::V3* target);

// The three floats of each row of `from` into `to`; the fourth words keep what `to` holds.
inline void copyRows(HostMatrix& to, const HostMatrix& from) {
  to.right = from.right;
  to.up = from.up;
  to.at = from.at;
  to.pos = from.pos;
}
