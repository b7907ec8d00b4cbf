#pragma once
// Scenes of how a hit lands, for people to look at: a stagger that keeps its feet, a knock-down
// by blows, a gun shot out of a hand, a body falling against another ped. Each writes a picture
// of the bodies over time into the run's folder.
#include <vector>

#include "scenes.h"

namespace hostsim {

std::vector<Scene> hitScenes();

}  // namespace hostsim
