#pragma once
// The blunt scene: the player clubs one ped on the head with a light club (it staggers and
// stands) and another on the right shin with a bat until the shin breaks, and a picture shows them
// as the game draws them, before and after: the dented head close from the front and the side, the
// broken shin across its bend, and each body whole.
#include "scenes.h"

namespace hostsim {

void bluntScene(const SceneRun& run);

}  // namespace hostsim
