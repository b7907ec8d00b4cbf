#pragma once
// The blunt scene: the player clubs a ped on the head and on the right shin until the shin
// breaks, and a picture shows the ped as the game draws it, before and after: the dented and
// bruised head close from the front and the side, the broken shin, and the whole body.
#include "scenes.h"

namespace hostsim {

void bluntScene(const SceneRun& run);

}  // namespace hostsim
