// The stand-in's rasteriser on small exact cases: which pixels a triangle covers, what it
// writes there, and what a camera makes of world triangles.
#include "raster.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/png.h"

namespace hostsim::raster {
namespace {

Vertex at(float x, float y, std::uint32_t color = 0xFFFFFFFF, float u = 0, float v = 0, float z = 0,
          float rhw = 1) {
  Vertex p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.rhw = rhw;
  p.color = color;
  p.u = u;
  p.v = v;
  return p;
}

// A quad as two triangles sharing the diagonal from its top-right to its bottom-left corner.
void quad(Target& t, const State& s, float x0, float y0, float x1, float y1, std::uint32_t color = 0xFFFFFFFF,
          float z = 0) {
  const Vertex tl = at(x0, y0, color, 0, 0, z), tr = at(x1, y0, color, 1, 0, z);
  const Vertex bl = at(x0, y1, color, 0, 1, z), br = at(x1, y1, color, 1, 1, z);
  drawTriangle(t, s, tl, tr, bl);
  drawTriangle(t, s, tr, br, bl);
}

// The target as rows of '#' (pixel not black) and '.'.
std::string coverage(const Target& t) {
  std::string out;
  for (int y = 0; y < t.height; ++y) {
    for (int x = 0; x < t.width; ++x) out += (t.at(x, y) & 0xFFFFFF) ? '#' : '.';
    out += '\n';
  }
  return out;
}

State additive() {
  State s;
  s.blend = true;
  s.srcBlend = kBlendOne;
  s.dstBlend = kBlendOne;
  return s;
}

TEST(Raster, TrianglesCoverThePixelsWhoseCentresTheyHoldTopLeftEdgesIncluded) {
  struct Case {
    const char* name;
    Vertex a, b, c;
    const char* expected;
  };
  const Case cases[] = {
      // The hypotenuse passes through the centres (0.5, 3.5), (1.5, 2.5), ...: a bottom-right
      // edge, so those centres stay out.
      {"corner", at(0, 0), at(4, 0), at(0, 4), "###..\n##...\n#....\n.....\n"},
      // Edges through the centres of column 0 (left: in) and column 3 (right: out), row 0
      // (top: in) and row 3 (bottom: out).
      {"edges on centres", at(0.5f, 0.5f), at(3.5f, 0.5f), at(0.5f, 3.5f), "###..\n##...\n#....\n.....\n"},
      {"either winding", at(0, 0), at(0, 4), at(4, 0), "###..\n##...\n#....\n.....\n"},
      {"no centre inside", at(1.6f, 1.6f), at(2.4f, 1.6f), at(1.6f, 2.4f), ".....\n.....\n.....\n.....\n"},
      {"degenerate", at(0, 0), at(2, 2), at(4, 4), ".....\n.....\n.....\n.....\n"},
      {"off the target", at(-9, -9), at(-1, -9), at(-9, -1), ".....\n.....\n.....\n.....\n"},
      {"clipped at the edges", at(-10, -10), at(18, -10), at(-10, 18), "#####\n#####\n#####\n####.\n"},
  };
  for (const Case& c : cases) {
    Target t = makeTarget(5, 4, false);
    drawTriangle(t, State{}, c.a, c.b, c.c);
    EXPECT_EQ(coverage(t), c.expected) << c.name;
  }
}

TEST(Raster, TrianglesSharingAnEdgeTouchEveryPixelOnce) {
  // Added up, a pixel drawn twice would show 0x80 and one missed 0x00.
  const float offsets[] = {0.0f, 0.5f, 0.25f, 0.125f, 1.0f / 3.0f};
  for (float o : offsets) {
    Target t = makeTarget(8, 8, false);
    clear(t, 0xFF000000);
    quad(t, additive(), 1 + o, 1 + o, 6 + o, 6.7f + o, 0xFF404040);
    // A fan around a centre too: six triangles meeting in one point.
    Target fan = makeTarget(8, 8, false);
    clear(fan, 0xFF000000);
    const Vertex centre = at(4 + o, 4 - o, 0xFF404040);
    const float r = 3.3f;
    for (int k = 0; k < 6; ++k) {
      const float a0 = k * 1.0471976f, a1 = (k + 1) * 1.0471976f;
      drawTriangle(fan, additive(), centre,
                   at(4 + o + r * std::cos(a0), 4 - o + r * std::sin(a0), 0xFF404040),
                   at(4 + o + r * std::cos(a1), 4 - o + r * std::sin(a1), 0xFF404040));
    }
    for (const Target* target : {&t, &fan}) {
      int drawn = 0;
      for (std::uint32_t p : target->color) {
        const std::uint32_t red = (p >> 16) & 0xFF;
        EXPECT_TRUE(red == 0 || red == 0x40) << "offset " << o << " value " << red;
        drawn += red == 0x40;
      }
      EXPECT_GT(drawn, 10) << "offset " << o;
    }
  }
}

TEST(Raster, VertexColoursInterpolateAtPixelCentres) {
  Target t = makeTarget(4, 1, false);
  const Vertex l0 = at(0, 0, 0xFF000000), r0 = at(4, 0, 0xFFFFFFFF);
  const Vertex l1 = at(0, 1, 0xFF000000), r1 = at(4, 1, 0xFFFFFFFF);
  drawTriangle(t, State{}, l0, r0, l1);
  drawTriangle(t, State{}, r0, r1, l1);
  // Centres at 1/8, 3/8, 5/8, 7/8 of the way.
  const std::uint32_t expected[] = {0xFF202020, 0xFF606060, 0xFF9F9F9F, 0xFFDFDFDF};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(t.at(x, 0), expected[x]) << x;
}

TEST(Raster, BlendingFollowsTheFactors) {
  struct Case {
    const char* name;
    std::uint32_t src, dst;
    std::uint8_t srcBlend, dstBlend;
    std::uint32_t expectedRgb;
  };
  const Case cases[] = {
      {"half alpha over black", 0x80FFFFFF, 0xFF000000, kBlendSrcAlpha, kBlendInvSrcAlpha, 0x808080},
      {"half alpha red over blue", 0x80FF0000, 0xFF0000FF, kBlendSrcAlpha, kBlendInvSrcAlpha, 0x80007F},
      {"transparent", 0x00FFFFFF, 0xFF102030, kBlendSrcAlpha, kBlendInvSrcAlpha, 0x102030},
      {"additive saturates", 0xFFC08040, 0xFF808080, kBlendOne, kBlendOne, 0xFFFFC0},
      {"multiply", 0xFF808080, 0xFFFF4020, kBlendDestColor, kBlendZero, 0x802010},
  };
  for (const Case& c : cases) {
    Target t = makeTarget(2, 2, false);
    clear(t, c.dst);
    State s;
    s.blend = true;
    s.srcBlend = c.srcBlend;
    s.dstBlend = c.dstBlend;
    quad(t, s, 0, 0, 2, 2, c.src);
    EXPECT_EQ(t.at(1, 1) & 0xFFFFFF, c.expectedRgb) << c.name;
  }
  // Without blending the fragment replaces the pixel, alpha and all.
  Target t = makeTarget(2, 2, false);
  clear(t, 0xFF102030);
  quad(t, State{}, 0, 0, 2, 2, 0x40FFFFFF);
  EXPECT_EQ(t.at(0, 0), 0x40FFFFFFu);
}

TEST(Raster, DepthTestKeepsTheNearerAndWritesOnlyWhenAsked) {
  Target t = makeTarget(4, 4, true);
  State s;
  s.depthTest = true;
  s.depthWrite = true;
  quad(t, s, 0, 0, 4, 4, 0xFFFF0000, 0.25f);
  quad(t, s, 0, 0, 4, 4, 0xFF00FF00, 0.75f);  // behind: hidden
  EXPECT_EQ(t.at(2, 2), 0xFFFF0000u);
  quad(t, s, 0, 0, 2, 4, 0xFF0000FF, 0.25f);  // level with it: drawn
  EXPECT_EQ(t.at(0, 0), 0xFF0000FFu);
  EXPECT_EQ(t.at(3, 0), 0xFFFF0000u);

  State noWrite = s;
  noWrite.depthWrite = false;
  quad(t, noWrite, 0, 0, 4, 4, 0xFFFFFFFF, 0.1f);
  EXPECT_EQ(t.at(3, 3), 0xFFFFFFFFu);
  EXPECT_FLOAT_EQ(t.depth[15], 0.25f);

  State noTest = s;
  noTest.depthTest = false;
  quad(t, noTest, 0, 0, 4, 4, 0xFF00FF00, 0.9f);  // drawn over everything, and now the depth
  EXPECT_EQ(t.at(1, 1), 0xFF00FF00u);
  EXPECT_FLOAT_EQ(t.depth[5], 0.9f);

  // Depth interpolates across the triangle.
  Target g = makeTarget(4, 1, true);
  State w;
  w.depthWrite = true;
  drawTriangle(g, w, at(0, 0, 0xFFFFFFFF, 0, 0, 0), at(4, 0, 0xFFFFFFFF, 0, 0, 1),
               at(0, 1, 0xFFFFFFFF, 0, 0, 0));
  drawTriangle(g, w, at(4, 0, 0xFFFFFFFF, 0, 0, 1), at(4, 1, 0xFFFFFFFF, 0, 0, 1),
               at(0, 1, 0xFFFFFFFF, 0, 0, 0));
  EXPECT_NEAR(g.depth[0], 0.125f, 1e-6f);
  EXPECT_NEAR(g.depth[3], 0.875f, 1e-6f);
}

TEST(Raster, TexturesSampleNearestOrLinearAndModulateTheColour) {
  // 2 x 2 texels: red, green / blue, half-transparent white.
  const std::uint32_t texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80FFFFFF};
  Texture tex = textureView(texels, 2, 2, 0x3301);
  State s;
  s.texture = &tex;
  Target t = makeTarget(4, 4, false);
  quad(t, s, 0, 0, 4, 4);
  EXPECT_EQ(t.at(0, 0), 0xFFFF0000u);
  EXPECT_EQ(t.at(3, 1), 0xFF00FF00u);
  EXPECT_EQ(t.at(1, 3), 0xFF0000FFu);
  EXPECT_EQ(t.at(2, 2), 0x80FFFFFFu);
  // The vertex colour scales the texel.
  quad(t, s, 0, 0, 4, 4, 0x80808080);
  EXPECT_EQ(t.at(0, 0), 0x80800000u);

  // Linear: a texel centre gives the texel, the middle of all four their average.
  Texture lin = textureView(texels, 2, 2, 0x3302);
  EXPECT_EQ(lin.filter, Filter::Linear);
  EXPECT_EQ(sample(lin, 0.25f, 0.25f), 0xFFFF0000u);
  EXPECT_EQ(sample(lin, 0.5f, 0.5f), 0xDF808080u);
  EXPECT_EQ(sample(lin, 0.0f, 0.25f), 0xFFFF0000u);  // clamped: no wrap into the green
  Texture wrapped = textureView(texels, 2, 2, 0x1102);
  EXPECT_EQ(sample(wrapped, 0.0f, 0.25f), 0xFF808000u);  // wrapped: half red, half green
}

TEST(Raster, AddressingWrapsMirrorsOrClamps) {
  const std::uint32_t texels[4] = {1, 2, 3, 4};
  struct Case {
    std::uint32_t word;
    float u;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {0x1101, 0.1f, 1},  {0x1101, 1.1f, 1},  {0x1101, -0.1f, 4}, {0x1101, 0.9f, 4},
      {0x2201, 1.1f, 4},  {0x2201, -0.1f, 1}, {0x2201, 1.9f, 1},  {0x3301, 5.0f, 4},
      {0x3301, -5.0f, 1}, {0x4401, 5.0f, 4},  {0x1101, NAN, 1},   {0x1101, 1e30f, 1},
  };
  for (const Case& c : cases) {
    const Texture t = textureView(texels, 4, 1, c.word);
    EXPECT_EQ(sample(t, c.u, 0.5f), c.expected) << std::hex << c.word << " u " << c.u;
  }
}

TEST(Raster, PerspectiveCorrectTexturingDiffersFromAffine) {
  // Left edge near (rhw 1), right edge four times as far (rhw 0.25); texture black | white.
  const std::uint32_t texels[2] = {0xFF000000, 0xFFFFFFFF};
  Texture tex = textureView(texels, 2, 1, 0x3301);
  auto draw = [&](bool perspective) {
    State s;
    s.texture = &tex;
    s.perspective = perspective;
    Target t = makeTarget(10, 1, false);
    const Vertex l0 = at(0, 0, 0xFFFFFFFF, 0, 0, 0, 1), l1 = at(0, 1, 0xFFFFFFFF, 0, 1, 0, 1);
    const Vertex r0 = at(10, 0, 0xFFFFFFFF, 1, 0, 0, 0.25f), r1 = at(10, 1, 0xFFFFFFFF, 1, 1, 0, 0.25f);
    drawTriangle(t, s, l0, r0, l1);
    drawTriangle(t, s, r0, r1, l1);
    return t;
  };
  // At pixel 5 (5.5 / 10 of the way) the affine u is 0.55, the true one 0.234.
  EXPECT_EQ(draw(false).at(5, 0), 0xFFFFFFFFu);
  EXPECT_EQ(draw(true).at(5, 0), 0xFF000000u);
  EXPECT_EQ(draw(true).at(8, 0), 0xFFFFFFFFu);  // 8.5 / 10: u 0.586
}

TEST(Raster, CullingDropsTheNamedWinding) {
  // (0,0) -> (4,0) -> (0,4) turns clockwise on a screen whose y runs down.
  for (Cull cull : {Cull::None, Cull::Clockwise, Cull::CounterClockwise}) {
    State s;
    s.cull = cull;
    Target t = makeTarget(4, 4, false);
    drawTriangle(t, s, at(0, 0), at(4, 0), at(0, 4));
    Target r = makeTarget(4, 4, false);
    drawTriangle(r, s, at(0, 0), at(0, 4), at(4, 0));
    EXPECT_EQ(t.at(0, 0) != 0xFF000000u, cull != Cull::Clockwise);
    EXPECT_EQ(r.at(0, 0) != 0xFF000000u, cull != Cull::CounterClockwise);
  }
}

TEST(Raster, UnusableVerticesDrawNothing) {
  const Vertex good = at(1, 1);
  const Vertex bad[] = {at(NAN, 0),
                        at(0, INFINITY),
                        at(1e9f, 0),
                        at(0, 0, 0xFFFFFFFF, 0, 0, NAN),
                        at(0, 0, 0xFFFFFFFF, 0, 0, 0, 0),
                        at(0, 0, 0xFFFFFFFF, 0, 0, 0, -1)};
  for (const Vertex& b : bad) {
    Target t = makeTarget(4, 4, true);
    State s;
    s.depthTest = s.depthWrite = true;
    drawTriangle(t, s, b, at(4, 0), at(0, 4));
    drawTriangle(t, s, good, b, at(0, 4));
    EXPECT_EQ(coverage(t), "....\n....\n....\n....\n");
  }
  // Indices past the vertices drop their triangle only.
  Target t = makeTarget(4, 4, false);
  const Vertex v[3] = {at(0, 0), at(4, 0), at(0, 4)};
  const std::uint16_t indices[6] = {0, 1, 7, 0, 1, 2};
  drawIndexed(t, State{}, v, 3, indices, 6);
  EXPECT_EQ(coverage(t), "###.\n##..\n#...\n....\n");
  Target none = makeTarget(0, 0, false);
  drawTriangle(none, State{}, v[0], v[1], v[2]);  // nothing to draw into
}

TEST(Raster, CameraProjectsAndCutsWorldTriangles) {
  // Looking along +y from 5 m away at the origin: world x to the right, z up.
  const Camera cam = lookAt({0, -5, 0}, {0, 0, 0}, 1.0f, 100, 80);
  Vertex p;
  ASSERT_TRUE(project(cam, {0, 0, 0}, &p));
  EXPECT_FLOAT_EQ(p.x, 50);
  EXPECT_FLOAT_EQ(p.y, 40);
  EXPECT_FLOAT_EQ(p.rhw, 0.2f);
  ASSERT_TRUE(project(cam, {1, 0, 1}, &p));
  EXPECT_GT(p.x, 50);
  EXPECT_LT(p.y, 40);
  Vertex q;
  ASSERT_TRUE(project(cam, {0, 5, 0}, &q));
  EXPECT_GT(q.z, project(cam, {0, 0, 0}, &p) ? p.z : 2.0f);  // farther is deeper
  EXPECT_FALSE(project(cam, {0, -6, 0}, &q));                // behind the eye

  // A ground plane far wider than the view, passing under the eye and behind it: cut at the
  // near plane and the guard band, it fills the screen below the horizon and nothing above.
  Target t = makeTarget(100, 80, true);
  State s;
  s.depthTest = s.depthWrite = true;
  const float big = 1.0e4f;
  const WorldVertex g[4] = {{{-big, -big, -1}, 0xFF00FF00},
                            {{big, -big, -1}, 0xFF00FF00},
                            {{big, big, -1}, 0xFF00FF00},
                            {{-big, big, -1}, 0xFF00FF00}};
  drawWorldTriangle(t, s, cam, g[0], g[1], g[2]);
  drawWorldTriangle(t, s, cam, g[0], g[2], g[3]);
  for (int x = 0; x < 100; x += 9) {
    EXPECT_EQ(t.at(x, 79), 0xFF00FF00u) << x;
    EXPECT_EQ(t.at(x, 30), 0xFF000000u) << x;
  }
  // The horizon of a plane under a level camera lies at the centre row, give or take the far plane.
  for (int y = 0; y < 80; ++y) {
    const bool ground = t.at(50, y) == 0xFF00FF00u;
    if (y < 40) {
      EXPECT_FALSE(ground) << y;
    } else if (y > 42) {
      EXPECT_TRUE(ground) << y;
    }
  }

  // A floor triangle reaching from 4 m ahead to 4 m behind the eye: only its part ahead shows,
  // from the bottom row (about 1 m ahead, where it is wider than the view) up to its far edge.
  Camera level = lookAt({0, 0, 0}, {0, 1, 0}, 2 * std::atan(1.0f), 100, 100);  // focal 50
  Target n = makeTarget(100, 100, false);
  drawWorldTriangle(n, State{}, level, {{-2, 4, -1}}, {{2, 4, -1}}, {{0, -4, -1}});
  for (int y = 0; y < 62; ++y) EXPECT_EQ(n.at(50, y), 0xFF000000u) << y;  // far edge at row 62.5
  for (int y = 63; y < 100; ++y) EXPECT_EQ(n.at(50, y), 0xFFFFFFFFu) << y;
  EXPECT_EQ(n.at(0, 99), 0xFFFFFFFFu);
  EXPECT_EQ(n.at(99, 99), 0xFFFFFFFFu);
  EXPECT_EQ(n.at(20, 64), 0xFF000000u);  // 4 m ahead it is 2 m wide: columns 25 to 75

  // A triangle wholly behind the eye or beyond the far plane draws nothing.
  Target far = makeTarget(100, 80, false);
  drawWorldTriangle(far, State{}, cam, {{0, 500, 0}}, {{10, 500, 0}}, {{0, 500, 10}});
  EXPECT_EQ(coverage(far).find('#'), std::string::npos);
  Target b = makeTarget(100, 80, false);
  drawWorldTriangle(b, State{}, cam, {{0, -7, 0}}, {{1, -7, 0}}, {{0, -7, 1}});
  EXPECT_EQ(coverage(b).find('#'), std::string::npos);
}

TEST(Raster, OrthographicViewsScaleByPixelsPerMetre) {
  const Camera front = orthoView({0, 0, 1}, {0, 1, 0}, 100, 200, 200);
  Vertex p;
  ASSERT_TRUE(project(front, {0.5f, 0, 1.5f}, &p));
  EXPECT_FLOAT_EQ(p.x, 150);
  EXPECT_FLOAT_EQ(p.y, 50);
  EXPECT_FLOAT_EQ(p.rhw, 1);
  // A 1 m square, nearest first: the nearer one stays in front whatever the order.
  Target t = makeTarget(200, 200, true);
  State s;
  s.depthTest = s.depthWrite = true;
  auto square = [&](float y, std::uint32_t c) {
    const WorldVertex a{{-0.5f, y, 0.5f}, c}, b{{0.5f, y, 0.5f}, c}, d{{0.5f, y, 1.5f}, c},
        e{{-0.5f, y, 1.5f}, c};
    drawWorldTriangle(t, s, front, a, b, d);
    drawWorldTriangle(t, s, front, a, d, e);
  };
  square(-1, 0xFFFF0000);
  square(1, 0xFF0000FF);
  EXPECT_EQ(t.at(100, 100), 0xFFFF0000u);
  EXPECT_EQ(t.at(49, 100), 0xFF000000u);
  EXPECT_EQ(t.at(50, 100), 0xFFFF0000u);
  EXPECT_EQ(t.at(149, 149), 0xFFFF0000u);
  EXPECT_EQ(t.at(150, 149), 0xFF000000u);
}

TEST(Raster, PngHoldsThePixels) {
  Target t = makeTarget(3, 2, false);
  clear(t, 0xFF102030);
  t.color[0] = 0x00A0B0C0;  // alpha is dropped
  char path[] = "/tmp/raster_test_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_TRUE(writePng(t, path));
  std::FILE* f = std::fopen(path, "rb");
  ASSERT_TRUE(f);
  std::vector<unsigned char> bytes(4096);
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
  std::fclose(f);
  std::remove(path);
  const png::Image read = png::decode(bytes);
  ASSERT_EQ(read.width, 3);
  ASSERT_EQ(read.height, 2);
  ASSERT_EQ(read.channels, 3) << "8-bit RGB";
  EXPECT_EQ(read.pixels[0], 0xA0);
  EXPECT_EQ(read.pixels[2], 0xC0);
  EXPECT_EQ(read.pixels[3], 0x10);
  EXPECT_EQ(read.pixels[17], 0x30);
  EXPECT_FALSE(writePng(Target{}, path));
}

}  // namespace
}  // namespace hostsim::raster
