#pragma once
// Changes to an animated ped's own matrices right before the game draws it: bone springs of a
// hit, the bend of a fracture, the reach of a strike; and the quick fade of the game's hit
// animations while the plugin moves a ped. The three deformers come with the injuries and the
// fight system; until then no record is active and they do nothing.
#include "core/host/types.h"

// Fades the game's listed hit animations on the clump out fast.
void fadeOutAnims(void* clump);

void boneSpringStep(CPed* ped);
void fractureBend(CPed* ped);
void strikeReach(CPed* ped);
