#pragma once
// The scenes of cars, blasts and falls (car_scenes.cpp): car, slowcar, blast, bail, drop.
#include <vector>

#include "scenes.h"

namespace hostsim {

std::vector<Scene> carScenes();

}  // namespace hostsim
