#pragma once
// The game's screen for 2-D work: its size and the depth words of screen vertices, the 2-D
// rectangle, sprite and primitive routines, a record of what they drew in the latest frame with
// the render states in force, and that record rasterised into a picture of the screen.
#include <cstdint>
#include <vector>

#include "raster.h"

namespace hostsim {

constexpr int kDefaultScreenWidth = 1920, kDefaultScreenHeight = 1080;
void setScreenSize(int width, int height);
int screenWidth();
int screenHeight();

// The host's screen vertex.
struct ScreenVertex {
  float x, y, z, rhw;
  std::uint32_t color;
  float u, v;
};
static_assert(sizeof(ScreenVertex) == 28, "the host's screen vertex");

enum class ScreenDrawKind { Rect, Sprite, Primitive };

struct ScreenDraw {
  ScreenDrawKind kind = ScreenDrawKind::Rect;
  std::uint32_t frame = 0;
  std::vector<ScreenVertex> vertices;  // a triangle list
  std::uint32_t raster = 0;            // 0: untextured
  bool blend = true;
  std::uint32_t srcBlend = 5, dstBlend = 6;
  std::uint32_t filter = 1;    // the engine's filter mode
  std::int32_t primitive = 3;  // as the primitive routine was asked
};

// What the 2-D routines drew in the latest frame that drew anything, in order.
const std::vector<ScreenDraw>& screenDraws();
void clearScreenDraws();

// The latest frame's 2-D drawing over a screen filled with `background`.
raster::Target screenPicture(std::uint32_t background);

// Screen size and depth words as the game starts, and no drawing (buildHost does this).
void resetScreen();

}  // namespace hostsim
