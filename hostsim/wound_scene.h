#pragma once
// The wound scene: a ped standing in front of the player takes a rifle round in the chest and a
// pistol round in the right arm, and a picture shows it as the game draws it, before and after,
// whole from the front and the back and close to each wound.
#include "scenes.h"

namespace hostsim {

void woundScene(const SceneRun& run);

}  // namespace hostsim
