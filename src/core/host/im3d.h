#pragma once
// The graphics engine's immediate-mode vertex, as the engine reads it.
#include <cstdint>

namespace rw {

struct Im3DV {
  float x, y, z;        // position, world
  float nx, ny, nz;     // normal
  std::uint32_t color;  // 0xAARRGGBB
  float u, v;
};
static_assert(sizeof(Im3DV) == 36, "the engine's immediate-mode vertex is 36 bytes");

}  // namespace rw
