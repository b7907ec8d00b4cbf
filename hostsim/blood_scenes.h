#pragma once
// The blood scene: a ped shot beside a wall bleeds, a second walks through the pool and a car
// drives over the body; pictures from the game's camera at moments over time.
#include <vector>

#include "raster.h"
#include "scenes.h"

namespace hostsim {

std::vector<Scene> bloodScenes();

// What the game's camera shows now: the ground, the blocks, the peds as their render drew them,
// the vehicles' drawn parts and the plugin's immediate-mode batches of this frame, blended as
// their render states say.
raster::Target cameraView(int width, int height);
// The vehicles' drawn parts over what the target holds, depth tested, their glass see-through.
void drawVehicles(raster::Target& target, const raster::Camera& camera);

}  // namespace hostsim
