// The skin textures: the colour bands of the wound linings and the armour edges, the runs and
// the clear surround of the blood, the opacity of each bruise stage and the stain's cap.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <vector>

#include "flesh/skin_textures.h"

namespace {

using flesh::GenTex;

// Pixels hold alpha in the top byte, then red, green and blue: 0x00400406 is alpha 0, red 64,
// green 4, blue 6.
uint32_t A(uint32_t p) { return p >> 24; }
uint32_t R(uint32_t p) { return (p >> 16) & 0xFF; }
uint32_t G(uint32_t p) { return (p >> 8) & 0xFF; }
uint32_t B(uint32_t p) { return p & 0xFF; }

// Rows lie one after another, t.w pixels each. Nothing checks the range, so an x past the width
// reads from a later row. The cast widens y before the multiplication.
uint32_t at(const GenTex& t, int x, int y) { return t.px[static_cast<std::size_t>(y) * t.w + x]; }

// Returning the texture by value from a function taking one bool gives this and armour() the same
// signature, so a Band can hold either as a plain function pointer.
GenTex wound(bool exitVariant) {
  GenTex t;
  flesh::woundTexture(t, exitVariant);
  return t;
}
GenTex armour(bool helmet) {
  GenTex t;
  flesh::armorTexture(t, helmet);
  return t;
}

// Rows of a band, and the blue values its branches can give: a flat colour's blue exactly,
// or the range that a noise-scaled colour stays in.
struct Band {
  const char* what;
  GenTex (*make)(bool);
  bool variant;
  int row0, row1;
  std::set<uint32_t> flatBlues;
  uint32_t scaledLo, scaledHi;  // empty range (lo > hi) when every branch is flat
};

TEST(SkinTextureBands, EachBandUsesOnlyItsOwnColours) {
  // Row ranges are inclusive and adjoin within a texture. A scaled range of 1, 0 matches nothing,
  // because no blue is both at least 1 and at most 0, so those bands accept their flat blues
  // alone.
  const Band bands[] = {
      {"entry rim", wound, false, 0, 9, {20}, 1, 0},
      {"entry fat", wound, false, 10, 14, {18, 58}, 1, 0},
      {"entry flesh", wound, false, 15, 49, {58}, 13, 26},
      {"exit rim", wound, true, 0, 10, {16, 80, 66}, 1, 0},
      {"exit fat", wound, true, 11, 19, {22, 82}, 1, 0},
      {"exit flesh", wound, true, 20, 51, {190, 74}, 12, 32},
      {"vest cover", armour, false, 0, 15, {104}, 17, 56},
      {"vest weave", armour, false, 16, 44, {}, 33, 87},
      {"helmet paint", armour, true, 0, 12, {156}, 19, 67},
      {"helmet shell", armour, true, 13, 41, {}, 31, 98},
  };
  for (const Band& b : bands) {
    SCOPED_TRACE(b.what);
    const GenTex t = b.make(b.variant);
    for (int y = b.row0; y <= b.row1; ++y)
      for (int x = 0; x < 64; ++x) {
        const uint32_t blue = B(at(t, x, y));
        const bool flat = b.flatBlues.count(blue) > 0;
        const bool scaled = blue >= b.scaledLo && blue <= b.scaledHi;
        // The assertion leaves the whole test at the first stray pixel, so later bands go
        // unchecked until that one passes.
        ASSERT_TRUE(flat || scaled) << "pixel " << x << "," << y << " blue " << blue;
      }
  }
}

// The deep end of a wound and the lining of a helmet fade with depth alone: every row is one
// colour, each darker than the one above, between the fade's two ends.
TEST(SkinTextureBands, FadesAreFlatRowsDarkeningDownward) {
  struct Fade {
    const char* what;
    GenTex texture;
    int firstRow;
    std::array<uint32_t, 3> top, bottom;
  };
  // Each fade starts on the row after its texture's last band in the table above: 50 after 49, 52
  // after 51, 42 after 41.
  const Fade fades[] = {
      {"entry depth", wound(false), 50, {90, 8, 10}, {26, 2, 3}},
      {"exit depth", wound(true), 52, {100, 10, 12}, {30, 3, 4}},
      {"helmet lining", armour(true), 42, {90, 88, 84}, {40, 38, 36}},
  };
  for (const Fade& f : fades) {
    SCOPED_TRACE(f.what);
    // All bits set gives a red of 255, so the first row passes the comparison with its
    // predecessor.
    uint32_t previous = 0xFFFFFFFFu;
    for (int y = f.firstRow; y < 64; ++y) {
      const uint32_t p = at(f.texture, 0, y);
      for (int x = 1; x < 64; ++x) ASSERT_EQ(at(f.texture, x, y), p) << "row " << y;
      // Neighbouring rows may share a red value; a strict drop is required only between the first
      // and last rows, after the loop.
      EXPECT_LE(R(p), R(previous));
      EXPECT_LT(R(p), f.top[0] + 1);
      EXPECT_GE(R(p), f.bottom[0]);
      EXPECT_LE(G(p), f.top[1]);
      EXPECT_GE(G(p), f.bottom[1]);
      EXPECT_LE(B(p), f.top[2]);
      EXPECT_GE(B(p), f.bottom[2]);
      previous = p;
    }
    EXPECT_LT(R(at(f.texture, 0, 63)), R(at(f.texture, 0, f.firstRow)));
  }
}

TEST(SkinTextureBands, VestWeaveDarkensEveryOtherThreePixelSquare) {
  const GenTex t = armour(false);
  double odd = 0, even = 0;
  int nOdd = 0, nEven = 0;
  for (int y = 16; y <= 44; ++y)
    for (int x = 0; x < 64; ++x) {
      const double r = R(at(t, x, y));
      // Integer division numbers the squares. On row 18, x 0 to 2 gives 6 + 0, even, and x 3 to 5
      // gives 6 + 1, odd and so darker.
      if ((y / 3 + x / 3) & 1) {
        odd += r;
        ++nOdd;
      } else {
        even += r;
        ++nEven;
      }
    }
  // Comparing the means of the two sets evens out variation between single pixels; the ratio may
  // lie from 0.79 to 0.85.
  EXPECT_NEAR((odd / nOdd) / (even / nEven), 0.82, 0.03);
}

TEST(SkinTextureBands, VestPaddingIsGrey) {
  const GenTex t = armour(false);
  for (int y = 45; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint32_t p = at(t, x, y);
      // The channels are unsigned, so they become int before subtracting: 100 - 102 would
      // otherwise wrap to a huge number.
      ASSERT_LE(std::abs(static_cast<int>(R(p)) - static_cast<int>(G(p))), 3) << x << "," << y;
      ASSERT_LE(std::abs(static_cast<int>(G(p)) - static_cast<int>(B(p))), 5) << x << "," << y;
    }
}

TEST(BloodTexture, RunsComeFromTheirOwnSequence) {
  // These constants pin the runs, so bloodRuns() must give the same values in the same order on
  // each call.
  const flesh::detail::Riv want[9] = {
      {0.5183531f, 0.8189935f, 0.0209132f, 41.642818f}, {0.5034578f, 0.2255532f, 0.0165367f, 36.073962f},
      {0.5035942f, 0.6730011f, 0.0112136f, 39.952770f}, {0.4211613f, 0.7525280f, 0.0111468f, 44.489241f},
      {0.4743037f, 0.2466561f, 0.0114111f, 1.472476f},  {0.5346942f, 0.4518738f, 0.0130471f, 15.363586f},
      {0.5335985f, 0.8335964f, 0.0173645f, 2.234283f},  {0.5287211f, 0.3131363f, 0.0160476f, 28.832436f},
      {0.5043317f, 0.7613748f, 0.0131582f, 7.555825f},
  };
  const auto runs = flesh::detail::bloodRuns();
  for (int k = 0; k < 9; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(runs[k].x, want[k].x, 1e-6f);
    EXPECT_NEAR(runs[k].end, want[k].end, 1e-6f);
    EXPECT_NEAR(runs[k].width, want[k].width, 1e-6f);
    // Phases reach about 44, where neighbouring floats are roughly 4e-6 apart, so the 1e-6
    // tolerance used for the other fields would be too tight.
    EXPECT_NEAR(runs[k].phase, want[k].phase, 1e-4f);
  }
}

TEST(BloodTexture, BloodLiesOnlyInTheBlotAndAlongTheRunsOnAClearDarkRed) {
  GenTex t;
  flesh::bloodTexture(t);
  constexpr uint32_t kClear = 0x00400406u;
  const auto runs = flesh::detail::bloodRuns();
  float deepestEnd = 0;
  for (const auto& r : runs) deepestEnd = std::max(deepestEnd, r.end);

  int clear = 0;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      const uint32_t p = at(t, x, y);
      // The outermost ring must be clear, and it is left out of the count, which is why the total
      // below is 254 * 254.
      if (x == 0 || y == 0 || x == 255 || y == 255) {
        ASSERT_EQ(p, kClear) << x << "," << y;
        continue;
      }
      if (p == kClear) {
        ++clear;
        continue;
      }
      // Coordinates are taken at pixel centres. The blot is an ellipse about (0.5, 0.13), and
      // blood may reach 1.7 times its radii, so down to v 0.13 + 1.7 * 0.09 = 0.283.
      const float u = (x + 0.5f) / 256, v = (y + 0.5f) / 256;
      const float bu = (u - 0.5f) / 0.11f, bv = (v - 0.13f) / 0.09f;
      const bool inBlot = std::sqrt(bu * bu + bv * bv) < 1.7f;
      // One corridor serves all the runs, as deep as the longest. With the ends pinned above, that
      // is 0.8336 + 0.02, so row 218 is the last that may hold blood.
      const bool onRun = std::fabs(u - 0.5f) < 0.13f && v > 0.1f && v < deepestEnd + 0.02f;
      ASSERT_TRUE(inBlot || onRun) << "blood at " << x << "," << y;
      // A pixel with alpha 0 but another colour than kClear must still lie in the allowed area,
      // though its colour is not tested.
      if (A(p) > 0) {
        ASSERT_GT(R(p), G(p) + 30) << x << "," << y;
        ASSERT_GT(R(p), B(p) + 30) << x << "," << y;
      }
    }
  EXPECT_GT(clear, 254 * 254 * 8 / 10);
  EXPECT_GT(A(at(t, 128, 33)), 200u) << "the blot's middle is thick";

  // Every run shows below the blot, down to near its end.
  for (const auto& r : runs) {
    // Runs this short end in or barely below the area allowed to the blot, where blood would not
    // prove that the run was drawn. The ends at 0.2256 and 0.2467 are skipped.
    if (r.end < 0.3f) continue;
    const int y = static_cast<int>((r.end - 0.03f) * 256);
    const int x = static_cast<int>(r.x * 256);
    uint32_t best = 0;
    // The run may stand up to 12 columns from its nominal x at this row, so the strongest alpha
    // nearby is taken.
    for (int dx = -12; dx <= 12; ++dx) best = std::max(best, A(at(t, x + dx, y)));
    EXPECT_GT(best, 100u) << "run at u " << r.x << " ending at v " << r.end;
  }
}

TEST(BruiseTexture, StagesDarkenAndThickenWithinTheirOpacity) {
  // {R, G, B, opacity} per stage: the colour in the middle of the mark and the opacity that
  // caps it.
  const float stage[8][4] = {
      {168, 52, 52, 0.22f}, {150, 40, 58, 0.36f}, {128, 32, 70, 0.5f}, {104, 28, 80, 0.6f},
      {84, 26, 84, 0.68f},  {66, 24, 80, 0.75f},  {52, 22, 72, 0.8f},  {42, 20, 62, 0.85f},
  };
  GenTex t;
  flesh::bruiseTexture(t);
  uint32_t previousMax = 0;
  for (int s = 0; s < 8; ++s) {
    SCOPED_TRACE(s);
    uint32_t maxA = 0;
    // The stages stand side by side as 64-pixel tiles: stage 3 fills columns 192 to 255.
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) maxA = std::max(maxA, A(at(t, 64 * s + x, y)));
    // For stage 0 the cap is 0.22 * 255 = 56.1, so the strongest alpha must lie between 39 and 56.
    // The ranges of neighbouring stages can overlap, so the check against previousMax is needed as
    // well.
    const float cap = stage[s][3] * 255.0f;
    EXPECT_LE(maxA, static_cast<uint32_t>(cap));
    EXPECT_GE(maxA, static_cast<uint32_t>(0.72f * cap) - 1);
    EXPECT_GT(maxA, previousMax);
    previousMax = maxA;

    const uint32_t mid = at(t, 64 * s + 32, 32);
    EXPECT_NEAR(R(mid), stage[s][0], 3.0);
    EXPECT_NEAR(G(mid), stage[s][1], 2.0);
    EXPECT_NEAR(B(mid), stage[s][2], 2.0);
    EXPECT_GT(A(mid), static_cast<uint32_t>(0.7f * cap) - 1);
    // Outside the mark the colour has turned toward the red edge.
    const uint32_t edge = at(t, 64 * s + 2, 2);
    // The red has moved 60% of the way to 168: stage 7 gives 42 + 126 * 0.6 = 117.6, while stage 0
    // stays at 168.
    EXPECT_NEAR(R(edge), stage[s][0] + (168 - stage[s][0]) * 0.6f, 1.0);
    EXPECT_EQ(A(edge), 0u);
  }
}

TEST(StainTexture, StaysUnderItsAlphaCapInOneRed) {
  GenTex t;
  flesh::stainTexture(t);
  uint32_t maxA = 0;
  for (uint32_t p : t.px) {
    maxA = std::max(maxA, A(p));
    // The mask keeps green and blue, which must be 4 and 5 even where the stain is transparent;
    // only red and alpha may vary.
    ASSERT_EQ(p & 0xFFFFu, 0x0405u);
  }
  EXPECT_LE(maxA, 235u);
  EXPECT_GE(A(at(t, 32, 32)), 191u);
  EXPECT_GE(R(at(t, 32, 32)), 100u);
  // The first element names its type so that the list's element type can be deduced; with bare
  // braces throughout, this would not compile.
  for (auto corner : {std::array<int, 2>{1, 1}, {62, 1}, {1, 62}, {62, 62}}) {
    const uint32_t p = at(t, corner[0], corner[1]);
    EXPECT_EQ(A(p), 0u);
    EXPECT_EQ(R(p), 79u) << "outside the outline the red is flat";
  }
}

}  // namespace
