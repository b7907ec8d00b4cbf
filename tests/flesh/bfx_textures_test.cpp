// The footprint, tyre, smudge, mist and crack textures, and the crack segment they are drawn
// with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "flesh/bfx_textures.h"

namespace {

using flesh::bfx::Field;

// A pixel packs alpha, red, green and blue from the top byte down: 0x806B0508 gives A 128, R 107,
// G 5, B 8. The value is unsigned, so the shift fills with zeros and needs no mask.
uint32_t A(uint32_t p) { return p >> 24; }
uint32_t R(uint32_t p) { return (p >> 16) & 0xFF; }
uint32_t G(uint32_t p) { return (p >> 8) & 0xFF; }
uint32_t B(uint32_t p) { return p & 0xFF; }

// Pixels lie row by row. Set `w` before calling `at`, which checks no bounds; the square textures
// report one size, so their tests fill `w` and `h` by hand.
struct Texture {
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  uint32_t at(int x, int y) const { return px[static_cast<std::size_t>(y) * w + x]; }
};

Texture tyre() {
  Texture t;
  flesh::bfx::tyreTexture(t.px, t.w, t.h);
  return t;
}

TEST(TyreTexture, OuterStripsAndGroovesAreClearAndTheTreadIsDarkRed) {
  const Texture t = tyre();
  ASSERT_EQ(t.w, 128);
  ASSERT_EQ(t.h, 256);
  // Columns 0..7 and 120..127 lie in the outer 6 % of each side; 60..67 are the centre
  // groove; 30..35 and 92..97 the side grooves.
  auto clearColumn = [](int x) {
    return x < 8 || x >= 120 || (x >= 60 && x <= 67) || (x >= 30 && x <= 35) || (x >= 92 && x <= 97);
  };
  int tread = 0;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 128; ++x) {
      const uint32_t p = t.at(x, y);
      // The outer strips must be zero in every channel, so they leave the loop before the colour
      // checks. The grooves have only zero alpha and still carry the tread's green and blue.
      if (x < 8 || x >= 120) {
        ASSERT_EQ(p, 0u) << x << "," << y;
        continue;
      }
      ASSERT_EQ(G(p), 8u);
      ASSERT_EQ(B(p), 9u);
      if (clearColumn(x)) {
        ASSERT_EQ(A(p), 0u) << x << "," << y;
      }
      ASSERT_LE(A(p), 230u);  // 0.9 of full
      ASSERT_GE(R(p), 61u);
      ASSERT_LE(R(p), 117u);
      if (A(p) > 0) ++tread;
      // A clear pixel holds the top of the red range; darker reds may occur only where alpha is
      // above zero.
      if (A(p) == 0) {
        ASSERT_EQ(R(p), 117u);
      }
    }
  EXPECT_GT(tread, 128 * 256 / 5);
  EXPECT_LT(tread, 128 * 256 * 7 / 10);
}

// Seen along the track, the last row runs into the first as smoothly as any row into the next.
TEST(TyreTexture, TilesAlongItsLengthWithoutASeam) {
  const Texture t = tyre();
  // Mean alpha change per pixel between two rows. The casts to int come first because an unsigned
  // 10 - 20 would wrap to a huge number.
  auto rowStep = [&](int a, int b) {
    double sum = 0;
    for (int x = 0; x < 128; ++x)
      sum += std::abs(static_cast<int>(A(t.at(x, a))) - static_cast<int>(A(t.at(x, b))));
    return sum / 128;
  };
  double worst = 0, mean = 0;
  // This covers the 255 neighbouring pairs inside the texture. The wrap from row 255 to row 0 is
  // left out, so it can be measured against them.
  for (int y = 0; y + 1 < 256; ++y) {
    worst = std::max(worst, rowStep(y, y + 1));
    mean += rowStep(y, y + 1) / 255;
  }
  const double seam = rowStep(255, 0);
  EXPECT_LE(seam, worst);
  // The tread's block edges make some steps large; the seam must look like an ordinary row
  // step, not like two unrelated rows.
  double unrelated = 0;
  // Rows half a texture apart stand in for unrelated ones.
  for (int y = 0; y < 128; ++y) unrelated += rowStep(y, y + 128) / 128;
  EXPECT_LT(seam, 0.5 * unrelated);
  EXPECT_LT(seam, 3 * mean);
}

TEST(MistTexture, IsOneColourWithAClearEdgeAndSpecksInside) {
  Texture t;
  int size = 0;
  flesh::bfx::mistTexture(t.px, size);
  t.w = t.h = size;
  ASSERT_EQ(size, 64);
  ASSERT_EQ(t.px.size(), 64u * 64u);
  int specks = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint32_t p = t.at(x, y);
      ASSERT_EQ(p & 0xFFFFFFu, 0x6B0508u);
      if (x == 0 || y == 0 || x == 63 || y == 63) {
        ASSERT_EQ(A(p), 0u);
      }
      // The puff alone stays under 0.55; anything above is a speck.
      if (A(p) > 141) {
        ++specks;
        EXPECT_GE(x, 2);
        EXPECT_GE(y, 2);
        EXPECT_LT(std::max(x, y), 62);
      }
    }
  EXPECT_GT(specks, 40);
  EXPECT_LE(specks, 90);
  EXPECT_GT(A(t.at(32, 32)), 60u);
}

TEST(CrackTexture, RaysReachOutFromABrightImpactOnClearGlass) {
  Texture t;
  int size = 0;
  flesh::bfx::crackTexture(t.px, size);
  t.w = t.h = size;
  ASSERT_EQ(size, 256);
  int sectors[16] = {};
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      const uint32_t p = t.at(x, y);
      ASSERT_EQ(p & 0xFFFFFFu, 0xEBF0F5u);
      ASSERT_LE(A(p), 217u);  // 0.85 of full
      if (x == 0 || y == 0 || x == 255 || y == 255) {
        ASSERT_EQ(A(p), 0u);
      }
      // Offsets are taken from the pixel's centre in fractions of the width, so 0.25 is 64 pixels,
      // halfway to the nearest edge.
      const double dx = (x + 0.5) / 256 - 0.5, dy = (y + 0.5) / 256 - 0.5;
      if (A(p) > 20 && std::hypot(dx, dy) > 0.25) {
        // Adding pi moves the angle to 0..2 pi, which is cut into sixteen sectors. Pixel (200,
        // 128) has an angle of about 0.007, giving 8.02 and so sector 8. The min keeps a full turn
        // from indexing past the array.
        const double a = std::atan2(dy, dx) + M_PI;
        ++sectors[std::min(15, static_cast<int>(a / (2 * M_PI) * 16))];
      }
    }
  EXPECT_GE(A(t.at(128, 128)), 180u);
  EXPECT_EQ(A(t.at(10, 10)), 0u);
  int reached = 0;
  for (int s : sectors) reached += s > 0;
  EXPECT_GE(reached, 12) << "cracks should run out in most directions";
}

TEST(DrawCrack, AZeroLengthSegmentStampsItsFiveByFiveNeighbourhood) {
  Field f(32);
  flesh::bfx::drawCrack(f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.8f);
  int touched = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const float v = f.at(x, y);
      // 0.5 of a 32-pixel field is pixel 16, and the block reaches two pixels either way.
      const bool inBlock = x >= 14 && x <= 18 && y >= 14 && y <= 18;
      if (!inBlock) {
        ASSERT_EQ(v, 0.0f) << x << "," << y;
      } else {
        ASSERT_GT(v, 0.0f) << x << "," << y;
        ASSERT_LE(v, 0.8f);
        ++touched;
      }
    }
  EXPECT_EQ(touched, 25);
  EXPECT_GT(f.at(16, 16), f.at(14, 14));
}

TEST(DrawCrack, KeepsTheLargerValueAndNeverTouchesTheOuterPixels) {
  Field f(32);
  flesh::bfx::drawCrack(f, 0.1f, 0.5f, 0.9f, 0.5f, 0.05f, 0.9f);
  // The weaker stroke follows the same path, so the field must stay exactly equal to this copy;
  // adding or overwriting values would change it.
  const Field strong = f;
  flesh::bfx::drawCrack(f, 0.1f, 0.5f, 0.9f, 0.5f, 0.05f, 0.3f);
  EXPECT_EQ(f.data, strong.data);
  EXPECT_GT(f.at(16, 16), 0.5f);

  // Along the very edge of the field: nothing may land on the outermost pixels.
  Field e(32);
  flesh::bfx::drawCrack(e, 0.0f, 0.0f, 1.0f, 0.0f, 0.1f, 1.0f);
  flesh::bfx::drawCrack(e, 1.0f, 0.0f, 1.0f, 1.0f, 0.1f, 1.0f);
  for (int k = 0; k < 32; ++k) {
    ASSERT_EQ(e.at(k, 0), 0.0f);
    ASSERT_EQ(e.at(0, k), 0.0f);
    ASSERT_EQ(e.at(k, 31), 0.0f);
    ASSERT_EQ(e.at(31, k), 0.0f);
  }
  // One pixel further in, both strokes have left a mark, so the zeros above don't come from
  // strokes that drew nothing.
  EXPECT_GT(e.at(5, 1), 0.0f);
  EXPECT_GT(e.at(30, 5), 0.0f);
}

TEST(DrawCrack, AnUnusableSegmentDrawsNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // The last case has finite ends, but squaring their 2e30 distance would overflow a float.
  const struct {
    float x0, y0, x1, y1, width;
  } cases[] = {
      {nan, 0.5f, 0.5f, 0.5f, 0.01f},  {0.5f, 0.5f, inf, 0.5f, 0.01f}, {0.2f, 0.2f, 0.8f, 0.8f, 0.0f},
      {0.2f, 0.2f, 0.8f, 0.8f, -1.0f}, {0.2f, 0.2f, 0.8f, 0.8f, nan},  {-1e30f, 0.5f, 1e30f, 0.5f, 0.01f},
  };
  for (const auto& c : cases) {
    // A fresh field for each case keeps one case's marks out of the next.
    Field f(32);
    flesh::bfx::drawCrack(f, c.x0, c.y0, c.x1, c.y1, c.width, 1.0f);
    for (float v : f.data) ASSERT_EQ(v, 0.0f);
  }
}

TEST(FootprintAtlas, SolesStayInsideTheirOutlineWithTheToeUp) {
  Texture t;
  flesh::bfx::printAtlas(t.px, t.w, t.h);
  ASSERT_EQ(t.w, 512);
  ASSERT_EQ(t.h, 256);
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    int top = 0, bottom = 0;
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        if (A(t.at(256 * c + x, y)) == 0) continue;
        // Both coordinates run 0..1 within one 256-pixel cell, and `m` grows downward, so the toe
        // is at small `m`.
        const float u = (x + 0.5f) / 256, m = (y + 0.5f) / 256;
        const float heel = std::pow((u - 0.49f) / 0.115f, 2.0f) + std::pow(8 * (m - 0.81f), 2.0f);
        const float arch = std::pow((u - 0.56f) / 0.07f, 2.0f) + std::pow((m - 0.56f) / 0.2f, 2.0f);
        const float ball = std::pow((u - 0.515f) / 0.14f, 2.0f) + std::pow((m - 0.31f) / 0.22f, 2.0f);
        // A visible pixel must lie in at least one of three ellipses; the factor 1.15 narrows the
        // arch. At u 0.56, m 0.75 the arch gives 1.04, which is outside, but the heel gives 0.60,
        // so the pixel passes.
        ASSERT_LE(std::min({heel, 1.15f * arch, ball}), 1.0f + 1e-4f) << x << "," << y;
        // Rows between 0.5 and 0.68 count for neither end. An upside-down sole would put the
        // larger area at the bottom and fail the comparison.
        top += m < 0.5f;
        bottom += m > 0.68f;
      }
    EXPECT_GT(top, bottom) << "the ball of the foot is larger than the heel";
    EXPECT_GT(bottom, 200);
  }
}

TEST(SmudgeAtlas, TwoSmearsUnderTheirOpacityCapTheSecondRedder) {
  Texture t;
  flesh::bfx::smudgeAtlas(t.px, t.w, t.h);
  ASSERT_EQ(t.w, 512);
  ASSERT_EQ(t.h, 256);
  double redness[2] = {0, 0};
  for (int c = 0; c < 2; ++c) {
    double r = 0, g = 0;
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        const uint32_t p = t.at(256 * c + x, y);
        ASSERT_LE(A(p), 217u);
        // For whole numbers this means green is at most red; with the next check, no pixel leans
        // toward green or blue.
        ASSERT_LT(G(p), R(p) + 1);
        ASSERT_LE(B(p), G(p));
        r += R(p) * A(p);
        g += G(p) * A(p);
      }
    // Weighting by alpha keeps the colour of clear pixels out of the ratio. An entirely clear
    // smear gives 0 / 0, a NaN that fails both expectations below.
    redness[c] = r / g;
  }
  EXPECT_NEAR(redness[0], 1.15, 0.05);
  EXPECT_GT(redness[1], 1.7);
}

}  // namespace
