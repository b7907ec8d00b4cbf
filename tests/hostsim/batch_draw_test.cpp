// The engine's drawing of immediate-mode batches in the stand-in: which triangles each primitive
// type makes of its indices, the matrix given at the transform, every draw of a batch, vertex
// alpha by the render states, and only the batches of the frame asked for.
#include "batch_draw.h"

#include <gtest/gtest.h>

namespace hostsim {
namespace {

constexpr int kSize = 40;
constexpr float kPixelsPerMetre = 10.0f;
constexpr std::uint32_t kFrame = 7;

// Looking straight down on the ground's origin: +x to the right, +y up the picture.
raster::Camera downView() { return raster::orthoView({0, 0, 0}, {0, 0, -1}, kPixelsPerMetre, kSize, kSize); }

Im3DVertex vertex(float x, float y, std::uint32_t color = 0xFFFFFFFFu) {
  return {x, y, 0, 0, 0, 1, color, 0, 0};
}

// The square from (-1, -1) to (1, 1), its corners in the order each primitive wants them.
Im3DBatch square(std::int32_t primitive) {
  Im3DBatch b;
  b.frame = kFrame;
  b.drawn = true;
  if (primitive == im3d::kTriangleStrip) {
    b.vertices = {vertex(-1, -1), vertex(1, -1), vertex(-1, 1), vertex(1, 1)};
    b.draws = {{primitive, {0, 1, 2, 3}}};
  } else if (primitive == im3d::kTriangleFan) {
    b.vertices = {vertex(-1, -1), vertex(1, -1), vertex(1, 1), vertex(-1, 1)};
    b.draws = {{primitive, {0, 1, 2, 3}}};
  } else {
    b.vertices = {vertex(-1, -1), vertex(1, -1), vertex(1, 1), vertex(-1, 1)};
    b.draws = {{primitive, {0, 1, 2, 0, 2, 3}}};
  }
  return b;
}

struct Coverage {
  int pixels = 0;
  float x = 0, y = 0;  // their middle, in pixels
};

Coverage covered(const std::vector<Im3DBatch>& batches, std::uint32_t frame = kFrame) {
  raster::Target t = raster::makeTarget(kSize, kSize, true);
  raster::clear(t, 0xFF000000u);
  drawFrameBatches(t, downView(), batches, frame);
  Coverage c;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      if ((t.at(x, y) & 0x00FFFFFFu) == 0) continue;
      ++c.pixels;
      c.x += static_cast<float>(x) + 0.5f;
      c.y += static_cast<float>(y) + 0.5f;
    }
  }
  if (c.pixels) c.x /= static_cast<float>(c.pixels), c.y /= static_cast<float>(c.pixels);
  return c;
}

constexpr int kSquarePixels = 400;  // 2 m by 2 m at 10 pixels a metre

TEST(BatchDraw, ListsStripsAndFansEachMakeTheirTriangles) {
  struct Case {
    const char* name;
    std::int32_t primitive;
    int pixels;
  };
  for (const Case& c :
       {Case{"list", im3d::kTriangleList, kSquarePixels}, Case{"strip", im3d::kTriangleStrip, kSquarePixels},
        Case{"fan", im3d::kTriangleFan, kSquarePixels}, Case{"lines", 1, 0}}) {
    SCOPED_TRACE(c.name);
    const Coverage got = covered({square(c.primitive)});
    EXPECT_NEAR(got.pixels, c.pixels, 8);
    if (c.pixels) {
      EXPECT_NEAR(got.x, kSize / 2.0f, 0.5f);
      EXPECT_NEAR(got.y, kSize / 2.0f, 0.5f);
    }
  }
}

TEST(BatchDraw, VerticesGoThroughTheMatrixOfTheTransform) {
  Im3DBatch b = square(im3d::kTriangleList);
  b.transformed = true;
  b.transform.right = {0, 1, 0};  // a quarter turn, then 1 m along +x and 0.5 m along -y
  b.transform.up = {-1, 0, 0};
  b.transform.at = {0, 0, 1};
  b.transform.pos = {1.0f, -0.5f, 0};
  const Coverage got = covered({b});
  EXPECT_NEAR(got.pixels, kSquarePixels, 8);
  EXPECT_NEAR(got.x, kSize / 2.0f + 10.0f, 0.5f);
  EXPECT_NEAR(got.y, kSize / 2.0f + 5.0f, 0.5f) << "-y is down the picture";
}

TEST(BatchDraw, EveryDrawOfABatchOfTheFrameAndNoOther) {
  Im3DBatch two = square(im3d::kTriangleList);
  two.draws = {{im3d::kTriangleList, {0, 1, 2}}, {im3d::kTriangleList, {0, 2, 3}}};
  EXPECT_NEAR(covered({two}).pixels, kSquarePixels, 8) << "both halves";
  EXPECT_EQ(covered({two}, kFrame + 1).pixels, 0) << "another frame's batch";
  Im3DBatch undrawn = square(im3d::kTriangleList);
  undrawn.drawn = false;
  EXPECT_EQ(covered({undrawn}).pixels, 0);
  Im3DBatch wrong = square(im3d::kTriangleList);
  wrong.draws = {{im3d::kTriangleList, {0, 1, 9, 0, 2, 3}}};
  EXPECT_NEAR(covered({wrong}).pixels, kSquarePixels / 2, 12)
      << "an index past the vertices drops its triangle";
}

TEST(BatchDraw, VertexAlphaBlendsOnlyWhereTheRenderStatesSaySo) {
  struct Case {
    const char* name;
    std::vector<RenderStateChange> states;
    std::uint32_t red;
  };
  for (const Case& c :
       {Case{"blended", {{12, 1}, {10, raster::kBlendSrcAlpha}, {11, raster::kBlendInvSrcAlpha}}, 0x80},
        Case{"opaque", {{12, 0}}, 0xFF}}) {
    SCOPED_TRACE(c.name);
    Im3DBatch b = square(im3d::kTriangleList);
    for (Im3DVertex& v : b.vertices) v.color = 0x80FF0000u;
    b.states = c.states;
    raster::Target t = raster::makeTarget(kSize, kSize, true);
    raster::clear(t, 0xFF000000u);
    drawFrameBatches(t, downView(), {b}, kFrame);
    EXPECT_NEAR(static_cast<int>(t.at(kSize / 2, kSize / 2) >> 16 & 0xFF), static_cast<int>(c.red), 2);
  }
}

}  // namespace
}  // namespace hostsim
