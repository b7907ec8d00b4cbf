#pragma once
// The plugin's immediate-mode (Im3D) batches drawn into a picture as the engine would draw them,
// through the stand-in's software rasteriser, from what was in force at each transform: blending
// with its two factors and vertex alpha (render states 12, 10 and 11), the depth test and depth
// write (6 and 8), the texture raster (1) when the transform's flags say the vertices carry texture
// coordinates; a state never set keeps the engine's default (depth tested and written, no blending).
// The vertices go through the matrix given at the transform (world space without one); each indexed
// draw of a transform is a triangle list, strip or fan, every vertex with its own colour and alpha.
// Line and point primitives are not drawn.
#include <cstdint>
#include <vector>

#include "engine.h"
#include "raster.h"

namespace hostsim {

// The engine's primitive types, as the indexed draw takes them.
namespace im3d {
constexpr std::int32_t kTriangleList = 3;
constexpr std::int32_t kTriangleStrip = 4;
constexpr std::int32_t kTriangleFan = 5;
constexpr std::uint32_t kFlagTextured = 1;  // in the transform's flags: the vertices' u and v are used
}  // namespace im3d

// The batches of the current frame, from the engine's record, over what the target holds.
void drawFrameBatches(raster::Target& target, const raster::Camera& camera);
// The batches of `frame` among `batches`, in their order.
void drawFrameBatches(raster::Target& target, const raster::Camera& camera,
                      const std::vector<Im3DBatch>& batches, std::uint32_t frame);

}  // namespace hostsim
