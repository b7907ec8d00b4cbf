#pragma once
// How a reaction leaves the physics: a survivor handed back to the game's own animation, a
// dead body at rest kept as a corpse, or the slot simply freed with a reason (endReaction,
// declared with the slots).
#include "core/host/types.h"

struct PedSlot;

// A ped lays a hand on its wound only when the wound is not the head or an elbow and its
// current weapon slot holds no gun.
bool wouldClutch(CPed* ped, int hitPoint);

// Hands a physics ped back to the game and starts the blend into its animation; a body without
// its head or trunk stays down as a corpse instead.
void handBack(PedSlot& slot, bool clutchAllowed, const char* reason, float blendSeconds);

// Turns a dead physics slot into a corpse that keeps its last pose, within the corpse limit;
// ends it when no corpse may be kept.
void keepCorpse(PedSlot& slot);

// End reasons shared by more than one caller.
extern const char kPedRemoved[];  // "ped removed by the game"
extern const char kDeadAtRest[];  // "dead, at rest"
