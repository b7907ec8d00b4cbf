// The pieces the blood-effect atlases share: the recipes' random draws, value noise, the
// soft-ellipse splat and the shading of a field into an atlas cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "flesh/bfx_fields.h"

namespace {

using flesh::bfx::Field;
using flesh::bfx::shadeField;
using flesh::bfx::valueNoise;

uint32_t A(uint32_t p) { return p >> 24; }
uint32_t R(uint32_t p) { return (p >> 16) & 0xFF; }
uint32_t G(uint32_t p) { return (p >> 8) & 0xFF; }
uint32_t B(uint32_t p) { return p & 0xFF; }

TEST(Xorshift32, IsMarsaglias32BitSequenceDrawingFromItsLow24Bits) {
  flesh::bfx::Xorshift32 rng{1u};
  const uint32_t want[] = {270369u, 67634689u, 2647435461u, 307599695u};
  for (uint32_t w : want) {
    const uint32_t before = rng.state;
    flesh::bfx::Xorshift32 copy{before};
    EXPECT_EQ(copy.next(), static_cast<float>(w & 0xFFFFFFu) / 16777216.0f);
    EXPECT_EQ(rng.step(), w);
  }
  // Draws stay below 1 even when the low bits are all set.
  flesh::bfx::Xorshift32 r{0x2B80F941u};
  for (int k = 0; k < 100000; ++k) {
    const float u = r.next();
    ASSERT_GE(u, 0.0f);
    ASSERT_LT(u, 1.0f);
  }
}

TEST(ValueNoise, IsTheCornerHashOnLatticePoints) {
  const struct {
    uint32_t seed;
    float x, y;
    float want;
  } cases[] = {
      {0u, 0.0f, 0.0f, 0.0f},
      {77u, 3.0f, -2.0f, 44604.0f / 65535.0f},
      {4500u, -7.0f, 11.0f, 42674.0f / 65535.0f},
      {0xFFFFFFFFu, 100.0f, 100.0f, 3006.0f / 65535.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(valueNoise(c.seed, c.x, c.y), c.want) << c.seed;
}

TEST(ValueNoise, IsContinuousAcrossLatticeLinesAndStaysInTheUnitRange) {
  for (uint32_t seed : {1u, 300u, 8100u}) {
    float lo = 1, hi = 0;
    for (int k = -40; k <= 40; ++k) {
      const float line = static_cast<float>(k);
      for (float other : {0.25f, 0.5f, 3.75f}) {
        // Just either side of a vertical and of a horizontal lattice line.
        EXPECT_NEAR(valueNoise(seed, line - 1e-3f, other), valueNoise(seed, line + 1e-3f, other), 2e-3f);
        EXPECT_NEAR(valueNoise(seed, other, line - 1e-3f), valueNoise(seed, other, line + 1e-3f), 2e-3f);
      }
      for (int s = 0; s < 50; ++s) {
        const float v = valueNoise(seed, line + 0.0173f * s, 0.37f * line - 0.011f * s);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
    EXPECT_GE(lo, 0.0f);
    EXPECT_LE(hi, 1.0f);
    EXPECT_LT(lo, 0.15f);
    EXPECT_GT(hi, 0.85f);
  }
  EXPECT_EQ(valueNoise(1u, std::numeric_limits<float>::quiet_NaN(), 0.5f), 0.0f);
  EXPECT_EQ(valueNoise(1u, 0.5f, 1e20f), 0.0f);
}

TEST(ValueNoise, FractalSumStaysInTheUnitRangeAndOneOctaveIsPlainNoise) {
  for (int octaves : {2, 3, 4}) {
    float lo = 1, hi = 0;
    for (int k = 0; k < 5000; ++k) {
      const float v = flesh::bfx::fractalValueNoise(4400u, octaves, 0.031f * k, 0.017f * k + 2);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    EXPECT_GE(lo, 0.0f);
    EXPECT_LE(hi, 1.0f);
    EXPECT_GT(hi - lo, 0.4f) << octaves;
  }
  EXPECT_EQ(flesh::bfx::fractalValueNoise(9u, 1, 1.3f, 2.7f), valueNoise(9u, 1.3f, 2.7f));
}

TEST(ValueNoise, RowsGiveTheSameBitsAsPointByPoint) {
  // Rows of every length round the four done at once, x from near the lattice to far off it
  // and beyond any lattice cell, y likewise, every number of octaves the textures use.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> near(-40.0f, 40.0f), far(-3e9f, 3e9f);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float ys[] = {0.0f, -0.0f, 0.37f, -12.5f, 3.0f, 1.9e9f, -2.2e9f, nan, inf};
  for (int n : {0, 1, 3, 4, 5, 8, 13, 64}) {
    for (float y : ys) {
      std::vector<float> xs(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) {
        float x = i % 7 == 3 ? far(rng) : near(rng);
        if (i % 11 == 5) x = std::floor(x);
        if (i % 13 == 6) x = nan;
        xs[static_cast<std::size_t>(i)] = x;
      }
      for (uint32_t seed : {0u, 6100u, 0xFFFFFFFFu}) {
        std::vector<float> got(static_cast<std::size_t>(n), -7.0f);
        flesh::bfx::valueNoiseRow(seed, xs.data(), y, got.data(), n);
        for (int i = 0; i < n; ++i) {
          const float want = flesh::bfx::valueNoise(seed, xs[static_cast<std::size_t>(i)], y);
          ASSERT_EQ(std::memcmp(&want, &got[static_cast<std::size_t>(i)], sizeof want), 0)
              << xs[static_cast<std::size_t>(i)] << ", " << y;
        }
        // Points whose y differ too: the same y spread over the row.
        std::vector<float> ys(static_cast<std::size_t>(n), y);
        for (int i = 0; i < n; ++i)
          if (i % 3 == 1) ys[static_cast<std::size_t>(i)] = xs[static_cast<std::size_t>((i * 5) % n)];
        for (int octaves : {0, 1, 2, 3, 4, 9}) {
          flesh::bfx::fractalValueNoisePoints(seed, octaves, xs.data(), ys.data(), got.data(), n);
          for (int i = 0; i < n; ++i) {
            const float want = flesh::bfx::fractalValueNoise(seed, octaves, xs[static_cast<std::size_t>(i)],
                                                             ys[static_cast<std::size_t>(i)]);
            ASSERT_EQ(std::memcmp(&want, &got[static_cast<std::size_t>(i)], sizeof want), 0)
                << octaves << " octaves at " << xs[static_cast<std::size_t>(i)] << ", "
                << ys[static_cast<std::size_t>(i)];
          }
          flesh::bfx::fractalValueNoiseRow(seed, octaves, xs.data(), y, got.data(), n);
          for (int i = 0; i < n; ++i) {
            const float want =
                flesh::bfx::fractalValueNoise(seed, octaves, xs[static_cast<std::size_t>(i)], y);
            ASSERT_EQ(std::memcmp(&want, &got[static_cast<std::size_t>(i)], sizeof want), 0)
                << octaves << " octaves at " << xs[static_cast<std::size_t>(i)] << ", " << y;
          }
        }
      }
    }
  }
}

TEST(ValueNoise, ColumnsSharedByEveryRowGiveTheSameBitsAsPointByPoint) {
  // The textures' own columns, columns too far apart to share cells, and columns of which
  // some have no lattice cell; rows whose y has none; every part of a row, aligned to four or
  // not; every number of octaves up to one past the most a row keeps.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto columns = [](float scale, float offset, int n) {
    std::vector<float> xs(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
      xs[static_cast<std::size_t>(i)] = scale * ((static_cast<float>(i) + 0.5f) / 256.0f - 0.5f) + offset;
    return xs;
  };
  struct Case {
    const char* what;
    std::vector<float> xs;
  };
  std::vector<Case> cases = {
      {"warp", columns(6.0f, 3.0f, 256)},      {"fine", columns(14.0f, 0.0f, 256)},
      {"grain", columns(23.04f, 11.52f, 128)}, {"dense", columns(900.0f, -40.0f, 61)},
      {"far apart", columns(3e9f, 0.0f, 40)},  {"negative and whole", columns(-512.0f, -7.0f, 33)},
  };
  Case broken{"one column without a cell", columns(6.0f, 3.0f, 64)};
  broken.xs[37] = nan;
  cases.push_back(broken);
  Case huge{"one column beyond every cell", columns(6.0f, 3.0f, 64)};
  huge.xs[5] = 3e9f;
  cases.push_back(huge);
  const float ys[] = {0.0f, -0.0f, 0.37f, -12.5f, 3.0f, 47.99f, 1.9e9f, nan};
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.xs.size());
    for (int octaves : {0, 1, 2, 3, 4, 8, 9}) {
      for (bool plain : {false, true}) {
        if (plain && octaves != 1) continue;
        flesh::bfx::ValueNoiseColumns cols(octaves, c.xs.data(), n, plain);
        for (float y : ys) {
          for (const auto& part :
               {std::pair<int, int>{0, n}, {3, n - 2}, {8, 8}, {n / 2, n / 2 + 5}, {-4, n + 9}}) {
            for (uint32_t seed : {0u, 77u, 0xFFFFFFFFu}) {
              std::vector<float> got(static_cast<std::size_t>(n), -7.0f);
              cols.row(seed, y, got.data(), part.first, part.second);
              for (int i = 0; i < n; ++i) {
                const float x = c.xs[static_cast<std::size_t>(i)];
                const bool inside = i >= part.first && i < part.second;
                const float want = !inside ? -7.0f
                                   : plain ? flesh::bfx::valueNoise(seed, x, y)
                                           : flesh::bfx::fractalValueNoise(seed, octaves, x, y);
                ASSERT_EQ(std::memcmp(&want, &got[static_cast<std::size_t>(i)], sizeof want), 0)
                    << c.what << ", " << octaves << " octaves" << (plain ? " plain" : "") << ", column " << i
                    << " at y " << y;
              }
            }
          }
        }
      }
    }
  }
}

// A texture reads its rows in order with one seed, so side-by-side rows share their lattice
// lines until one crosses to the next; parts of rows and a change of seed between them.
TEST(ValueNoise, ColumnsReadRowAfterRowGiveTheSameBitsAsPointByPoint) {
  std::vector<float> xs(256);
  for (int i = 0; i < 256; ++i) xs[static_cast<std::size_t>(i)] = 0.09f * static_cast<float>(i);
  for (int octaves : {1, 3}) {
    flesh::bfx::ValueNoiseColumns cols(octaves, xs.data(), 256);
    for (int j = 0; j < 120; ++j) {
      const float y = 0.09f * static_cast<float>(j) - 2.0f;
      const uint32_t seed = j < 80 ? 300u : 301u;
      const int lo = (j * 7) % 50, hi = 256 - (j * 13) % 60;
      std::vector<float> got(256, -7.0f);
      cols.row(seed, y, got.data(), lo, hi);
      for (int i = lo; i < hi; ++i) {
        const float want = flesh::bfx::fractalValueNoise(seed, octaves, xs[static_cast<std::size_t>(i)], y);
        ASSERT_EQ(std::memcmp(&want, &got[static_cast<std::size_t>(i)], sizeof want), 0)
            << octaves << " octaves, row " << j << ", column " << i;
      }
    }
  }
}

// Points read from a box's table of cells against the plain points: the pools' circle, points
// on the box's edges and corners (where a cell's rounding decides), points just outside it,
// points with no lattice cell, boxes round zero and far out, a box too large to keep, every
// number of octaves up to one past the most kept, and counts that are not multiples of four.
TEST(ValueNoise, PointsInABoxGiveTheSameBitsAsPointByPoint) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Box {
    const char* what;
    float x0, y0, x1, y1;
  };
  const Box boxes[] = {{"pool outline", 2.0f, 2.0f, 6.0f, 6.0f},
                       {"round zero", -3.5f, -1.25f, 2.75f, 4.0f},
                       {"one cell", 7.25f, 7.25f, 7.5f, 7.75f},
                       {"far out", 1.0e6f, -2.0e6f, 1.0e6f + 40.0f, -2.0e6f + 64.0f},
                       {"too large to keep", -5000.0f, -5000.0f, 5000.0f, 5000.0f},
                       {"not a box", 3.0f, 3.0f, nan, 4.0f}};
  std::mt19937 rng(7);
  for (const Box& b : boxes) {
    const float w = std::isfinite(b.x1) ? b.x1 - b.x0 : 1.0f, h = b.y1 - b.y0;
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float> xs, ys;
    for (int k = 0; k < 203; ++k) {
      xs.push_back(b.x0 + w * u(rng));
      ys.push_back(b.y0 + h * u(rng));
    }
    // The edges and corners, and points a step outside them.
    for (float x : {b.x0, b.x1, std::nextafter(b.x0, -inf), std::nextafter(b.x1, inf)})
      for (float y : {b.y0, b.y1, std::nextafter(b.y0, -inf), std::nextafter(b.y1, inf), b.y0 + 0.5f * h}) {
        xs.push_back(x);
        ys.push_back(y);
      }
    // The pools' own points round their circle.
    for (int k = 0; k < 64; ++k) {
      const float a = 0.0982f * static_cast<float>(k);
      xs.push_back(1.6f * std::cos(a) + 4.0f);
      ys.push_back(1.6f * std::sin(a) + 4.0f);
    }
    xs.insert(xs.end(), {nan, b.x0, inf, b.x0, b.x0 - 50.0f, b.x0, 3e9f});
    ys.insert(ys.end(), {b.y0, nan, b.y0, -inf, b.y0, b.y1 + 50.0f, b.y0});
    const int n = static_cast<int>(xs.size());
    for (int octaves : {0, 1, 2, 4, 8, 9}) {
      for (uint32_t seed : {500u, 0u, 0xFFFFFFFFu}) {
        const flesh::bfx::ValueNoiseBox box(seed, octaves, b.x0, b.y0, b.x1, b.y1);
        for (int count : {n, n - 3, 5}) {
          std::vector<float> got(static_cast<std::size_t>(n), -7.0f);
          box.points(xs.data(), ys.data(), got.data(), count);
          for (int i = 0; i < n; ++i) {
            const float want =
                i < count ? flesh::bfx::fractalValueNoise(seed, octaves, xs[static_cast<std::size_t>(i)],
                                                          ys[static_cast<std::size_t>(i)])
                          : -7.0f;
            ASSERT_EQ(std::memcmp(&want, &got[static_cast<std::size_t>(i)], sizeof want), 0)
                << b.what << ", " << octaves << " octaves, seed " << seed << ", point " << i << " at "
                << xs[static_cast<std::size_t>(i)] << "," << ys[static_cast<std::size_t>(i)];
          }
        }
      }
    }
  }
}

TEST(FieldBlob, LeavesTheFieldAloneWhenItsBoxIsOutsideOrItsShapeIsUnusable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* what;
    float cx, cy, rx, ry, soft;
  } cases[] = {
      {"right of the field", 2.0f, 0.5f, 0.05f, 0.05f, 1.2f},
      {"above and left", -1.0f, -1.0f, 0.1f, 0.1f, 1.2f},
      {"below", 0.5f, 1.8f, 0.05f, 0.2f, 1.2f},
      {"zero radius", 0.5f, 0.5f, 0.0f, 0.1f, 1.2f},
      {"negative radius", 0.5f, 0.5f, 0.1f, -0.1f, 1.2f},
      {"no ramp", 0.5f, 0.5f, 0.1f, 0.1f, 0.0f},
      {"centre not a number", nan, 0.5f, 0.1f, 0.1f, 1.2f},
      {"huge radius", 0.5f, 0.5f, 1e30f, 1e30f, 1.2f},
      {"far-off centre", 1e30f, -1e30f, 0.1f, 0.1f, 1.2f},
  };
  for (const auto& c : cases) {
    Field f(64);
    f.blob(c.cx, c.cy, c.rx, c.ry, 0.3f, 0.8f, c.soft);
    if (std::string(c.what) == "huge radius") continue;  // covers everything; only must not crash
    for (float v : f.data) ASSERT_EQ(v, 0.0f) << c.what;
  }
}

TEST(FieldBlob, IsClippedWhereItStraddlesAnEdge) {
  Field f(64);
  f.blob(0.0f, 0.5f, 0.1f, 0.1f, 0.0f, 1.0f, 1.2f);
  EXPECT_GT(f.at(0, 32), 0.9f);
  EXPECT_GT(f.at(5, 32), 0.0f);
  EXPECT_EQ(f.at(12, 32), 0.0f);
  EXPECT_EQ(f.at(63, 32), 0.0f);
  EXPECT_EQ(f.at(0, 0), 0.0f);
}

TEST(FieldBlob, HasADomeARampAboutTheOutlineAndTurnsWithItsAngle) {
  // A circle of radius 10 pixels centred on the middle of cell (32, 32).
  Field f(64);
  const float c = 32.5f / 64.0f, r = 10.0f / 64.0f;
  f.blob(c, c, r, r, 0.0f, 1.0f, 1.2f);
  EXPECT_FLOAT_EQ(f.at(32, 32), 1.0f);                   // dome top
  EXPECT_FLOAT_EQ(f.at(37, 32), 0.55f + 0.45f * 0.75f);  // half way out
  EXPECT_FLOAT_EQ(f.at(42, 32), 0.55f * 0.5f);           // on the outline
  EXPECT_GT(f.at(43, 32), 0.0f);                         // inside the ramp
  EXPECT_EQ(f.at(44, 32), 0.0f);                         // beyond it
  EXPECT_FLOAT_EQ(f.at(32, 22), f.at(42, 32));

  // A long ellipse turned a quarter turn lies along y.
  Field g(64);
  g.blob(0.5f, 0.5f, 0.3f, 0.05f, 1.5707964f, 1.0f, 1.2f);
  EXPECT_GT(g.at(32, 32 + 14), 0.5f);
  EXPECT_EQ(g.at(32 + 14, 32), 0.0f);
}

TEST(FieldBlob, OverlapKeepsTheLargerAndAddsAQuarterOfTheSmaller) {
  Field f(64);
  f.blob(0.5f, 0.5f, 0.2f, 0.15f, 0.4f, 0.8f, 1.2f);
  const Field once = f;
  f.blob(0.5f, 0.5f, 0.2f, 0.15f, 0.4f, 0.8f, 1.2f);
  for (int j = 0; j < 64; ++j)
    for (int i = 0; i < 64; ++i) ASSERT_EQ(f.at(i, j), 1.25f * once.at(i, j)) << i << "," << j;

  Field g(64);
  g.blob(0.5f, 0.5f, 0.2f, 0.2f, 0.0f, 0.4f, 1.2f);
  const float small = g.at(32, 32);
  g.blob(0.5f, 0.5f, 0.2f, 0.2f, 0.0f, 0.8f, 1.2f);
  EXPECT_FLOAT_EQ(g.at(32, 32), 2.0f * small + 0.25f * small);
}

// A flat field of value v shaded into a 32 cell placed inside a larger atlas.
std::vector<uint32_t> shadeFlat(float v, float gloss, int& n, int& stride) {
  n = 32;
  stride = 48;
  Field f(n);
  for (float& x : f.data) x = v;
  std::vector<uint32_t> atlas(static_cast<std::size_t>(stride) * 40, 0xAAAAAAAAu);
  shadeField(f, atlas.data(), stride, gloss, 0.7f, 8, 4, 300u);
  return atlas;
}

TEST(ShadeField, WritesEveryPixelOfItsCellOnlyAndKeepsATwoPixelClearFrame) {
  for (float v : {0.0f, 0.002f, 0.05f, 0.6f, 1.0f, 5.0f, std::numeric_limits<float>::quiet_NaN()}) {
    SCOPED_TRACE(v);
    int n, stride;
    const std::vector<uint32_t> atlas = shadeFlat(v, 0.5f, n, stride);
    const bool empty = !(v > 0.003f);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < stride; ++x) {
        const uint32_t p = atlas[static_cast<std::size_t>(y) * stride + x];
        const int i = x - 8, j = y - 4;
        if (i < 0 || j < 0 || i >= n || j >= n) {
          ASSERT_EQ(p, 0xAAAAAAAAu) << "outside the cell at " << x << "," << y;
        } else if (i < 2 || j < 2 || i >= n - 2 || j >= n - 2 || empty) {
          ASSERT_EQ(p, 0u) << i << "," << j;
        } else {
          ASSERT_GT(A(p), 0u) << i << "," << j;
        }
      }
  }
}

TEST(ShadeField, OpacityFollowsThicknessAndSaturatesAtAHalf) {
  const struct {
    float v;
    uint32_t alpha;
  } cases[] = {
      {0.003f, 0}, {0.0031f, 4}, {0.004f, 5}, {0.05f, 68}, {0.12f, 168},
      {0.3f, 209}, {0.5f, 255},  {0.7f, 255}, {1.3f, 255},
  };
  for (const auto& c : cases) {
    int n, stride;
    const std::vector<uint32_t> atlas = shadeFlat(c.v, 0.5f, n, stride);
    EXPECT_EQ(A(atlas[static_cast<std::size_t>(4 + 16) * stride + 8 + 16]), c.alpha) << c.v;
  }
}

TEST(ShadeField, ThickerThanOnePointThreeShadesAsOnePointThree) {
  int n, stride;
  for (float gloss : {0.0f, 1.0f}) {
    const std::vector<uint32_t> capped = shadeFlat(1.3f, gloss, n, stride);
    EXPECT_EQ(shadeFlat(4.0f, gloss, n, stride), capped);
    for (int j = 2; j < n - 2; ++j)
      for (int i = 2; i < n - 2; ++i) {
        const uint32_t p = capped[static_cast<std::size_t>(4 + j) * stride + 8 + i];
        ASSERT_EQ(A(p), 255u);
        if (gloss == 0.0f) {
          // The dark base colour of thick blood, grain aside.
          ASSERT_GE(R(p), 44u);
          ASSERT_LE(R(p), 58u);
          ASSERT_LE(G(p), 3u);
          ASSERT_EQ(B(p), 5u);
        } else {
          // The full highlight ramp lifts it all.
          ASSERT_GE(B(p), 23u);
          ASSERT_GE(R(p), 66u);
        }
      }
  }
}

// Empty cells round a pixel darken it (all but blue) in equal steps up to eight of them, and
// no further: the count is divided as a real number, so the rim has no steps of a third.
TEST(ShadeField, RimDarkensSmoothlyWithEmptyNeighboursUpToEight) {
  constexpr int n = 32;
  const int targets[][2] = {{2, 2}, {n - 3, n - 3}, {16, 5}};
  for (const auto& tg : targets) {
    SCOPED_TRACE(testing::Message() << "pixel " << tg[0] << "," << tg[1]);
    // The 16 cells two away from the pixel: not its gradient neighbours, so only the
    // count changes.
    std::vector<std::pair<int, int>> ring;
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx)
        if (std::max(std::abs(dx), std::abs(dy)) == 2) ring.push_back({tg[0] + dx, tg[1] + dy});
    ASSERT_EQ(ring.size(), 16u);

    std::vector<uint32_t> shaded;
    for (std::size_t empty = 0; empty <= ring.size(); ++empty) {
      Field f(n);
      for (float& x : f.data) x = 0.05f;
      for (std::size_t k = 0; k < empty; ++k) f.at(ring[k].first, ring[k].second) = 0.0f;
      std::vector<uint32_t> px(n * n);
      shadeField(f, px.data(), n, 0.0f, 0.7f, 0, 0, 1200u);
      shaded.push_back(px[static_cast<std::size_t>(tg[1]) * n + tg[0]]);
    }
    for (std::size_t e = 0; e < 8; ++e) {
      const int step = static_cast<int>(R(shaded[e])) - static_cast<int>(R(shaded[e + 1]));
      EXPECT_GE(step, 3) << e;
      EXPECT_LE(step, 6) << e;
    }
    EXPECT_NEAR(R(shaded[8]), 0.7 * R(shaded[0]), 1.0);
    for (std::size_t e = 8; e < shaded.size(); ++e) EXPECT_EQ(shaded[e], shaded[8]) << e;
    for (uint32_t p : shaded) {
      EXPECT_EQ(B(p), B(shaded[0]));
      EXPECT_EQ(A(p), A(shaded[0]));
    }
  }
}

TEST(ShadeField, LightFromTheUpperLeftCatchesSlopesFacingIt) {
  // A ramp rising to the right faces away from the light, one falling to the right faces it.
  constexpr int n = 32;
  auto shadeRamp = [](float slope) {
    Field f(n);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) f.at(i, j) = 0.8f + slope * static_cast<float>(i - 16);
    std::vector<uint32_t> px(n * n);
    shadeField(f, px.data(), n, 0.5f, 0.7f, 0, 0, 7000u);
    return px[16 * n + 16];
  };
  const uint32_t away = shadeRamp(0.05f), facing = shadeRamp(-0.05f);
  EXPECT_GT(B(facing), B(away) + 4);
  EXPECT_GT(R(facing), R(away) + 6);
}

TEST(ShadeField, AFieldWhoseDataDoesNotMatchItsSizeWritesNothing) {
  Field f(16);
  f.data.resize(10);
  std::vector<uint32_t> px(16 * 16, 0x12345678u);
  shadeField(f, px.data(), 16, 0.5f, 0.7f, 0, 0, 1u);
  for (uint32_t p : px) EXPECT_EQ(p, 0x12345678u);
}

// Cell after cell through one scratch, as the atlases shade them: what a cell before left in
// it, from a field of another size or with other blood, must not show in the next.
TEST(ShadeField, OneScratchForCellAfterCellShadesEachAsAloneInAnyOrderOfSizes) {
  flesh::bfx::ShadeScratch scratch;
  int k = 0;
  for (int n : {96, 40, 128, 128, 7, 200, 64}) {
    SCOPED_TRACE(n);
    Field f(n);
    for (int b = 0; b < 12; ++b, ++k)
      f.blob(0.15f + 0.06f * static_cast<float>(b), 0.3f + 0.037f * static_cast<float>(k % 11), 0.08f, 0.05f,
             0.4f * static_cast<float>(k), 0.7f, 1.2f);
    // Blood and gaps along the edges too, where the table's first row and column are read.
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        if (std::min({i, j, n - 1 - i, n - 1 - j}) < 6)
          f.at(i, j) = 0.2f * static_cast<float>((i * 7 + j * 13) % 5);
    std::vector<uint32_t> alone(static_cast<std::size_t>(n) * n, 0u), shared(alone.size(), 0u);
    shadeField(f, alone.data(), n, 0.5f, 0.7f, 0, 0, 300u + static_cast<uint32_t>(n));
    shadeField(f, shared.data(), n, 0.5f, 0.7f, 0, 0, 300u + static_cast<uint32_t>(n), scratch);
    EXPECT_EQ(alone, shared);
    // The cell shows a rim, whose shading reads the table.
    EXPECT_NE(std::count(alone.begin(), alone.end(), 0u), static_cast<std::ptrdiff_t>(alone.size()));
  }
}

}  // namespace
