#pragma once
// A hit turned into motion of a ragdoll: the kick of the part that was hit with the knock marks
// for its controller, and the whole-body knockback of a round.
#include "core/host/types.h"

namespace vok {
class Ragdoll;
}
struct PedSlot;

// Kicks the body of ragdoll point `point`, the pelvis and the trunk along (dx, dy, dz) with
// force f, marks the knock for the controller, weakens the hit limb and starts the stagger push.
void applyHitToBodies(vok::Ragdoll& r, float f, int point, float dx, float dy, float dz);

// The knockback of a round on every body of the slot's built ragdoll, by weapon and, for
// shotguns, by the range from the attacker (an entity or null).
void knockback(PedSlot& slot, int weapon, const void* attacker, float dx, float dy, bool dead);
