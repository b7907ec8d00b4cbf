#pragma once
// The plugin's immediate-mode batches of the current frame drawn into a picture as the engine
// would draw them: each transform's vertices by the indices drawn from it, with the render states
// in force at the transform (a state never set keeps the engine's default: depth tested and
// written, no blending), textured when its flags ask for a texture.
#include "raster.h"

namespace hostsim {

void drawFrameBatches(raster::Target& target, const raster::Camera& camera);

}  // namespace hostsim
