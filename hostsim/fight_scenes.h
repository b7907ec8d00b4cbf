#pragma once
// The stand-in's fight scene: the player and peds who fight him.
#include <vector>

#include "scenes.h"

namespace hostsim {

std::vector<Scene> fightScenes();

}  // namespace hostsim
