// The texture generators' rounded functions found without the library: the same floats as the
// library's double functions rounded once, and estimates that stay inside their margins.
#include "flesh/rounded_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace {

namespace tex = flesh::detail::tex;

// Compares the stored bits, so -0.0f and 0.0f differ although == calls them equal. A NaN matches
// only a NaN with the same payload and sign, which is why callers whose inputs may give NaN also
// accept a pair of NaNs.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(RoundsSurely, OnlyWhenTheWholeMarginRoundsToOneFloat) {
  const double one = 1.0, ulp = 0x1p-23;  // a float's step just above 1
  // Exactly 1 + 2^-24 as a double, so the offsets below are exact too. At mid - 2^-40 with margin
  // 2^-39 the upper end is mid + 2^-40, which rounds up while the lower end rounds to 1, so no
  // float is certain. At mid - 2^-38 with margin 2^-40 both ends stay below mid and give 1.
  const double mid = one + ulp / 2;       // halfway between 1 and the next float
  const struct {
    const char* what;
    double v, err;
    bool sure;
    float want;
  } cases[] = {
      {"on a float, no margin", one, 0.0, true, 1.0f},
      {"on a float, margin under half a step", one + ulp, ulp / 4, true, 1.0f + 0x1p-23f},
      {"near the midpoint below, margin reaching it", mid - 0x1p-40, 0x1p-39, false, 0.0f},
      {"near the midpoint above, margin reaching it", mid + 0x1p-40, 0x1p-39, false, 0.0f},
      {"just below the midpoint, margin short of it", mid - 0x1p-38, 0x1p-40, true, 1.0f},
      {"just above the midpoint, margin short of it", mid + 0x1p-38, 0x1p-40, true, 1.0f + 0x1p-23f},
      {"on the midpoint, margin of one double step", mid, 0x1p-52, false, 0.0f},
      // No other double lies that near, and the midpoint rounds to the even float.
      {"on the midpoint, margin below a double step", mid, 0x1p-60, true, 1.0f},
      {"negative, across the midpoint", -mid, 0x1p-45, false, 0.0f},
  };
  for (const auto& c : cases) {
    // No row wants -7, so a call that reports certainty without writing its result fails the
    // comparison. In the unsure rows want is only a filler and is never read.
    float out = -7.0f;
    EXPECT_EQ(tex::roundsSurely(c.v, c.err, out), c.sure) << c.what;
    if (c.sure) {
      EXPECT_TRUE(sameBits(out, c.want)) << c.what << ": " << out;
    }
  }
}

// Points spread over every quadrant and over magnitudes from denormal to huge, with the
// cases the reduction treats apart: the axes, the diagonals and the eighths where the table
// entry changes.
std::vector<std::pair<float, float>> polarPoints() {
  std::vector<std::pair<float, float>> pts;
  // 1e-44f is a float denormal and 3e38f lies just under the largest float, so quotients of the
  // two overflow or underflow in float.
  const float big = 3e38f, tiny = 1e-44f, nan = std::numeric_limits<float>::quiet_NaN(),
              inf = std::numeric_limits<float>::infinity();
  const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, tiny, -tiny, big, -big, nan, inf, -inf};
  for (float y : specials)
    for (float x : specials) pts.push_back({y, x});
  // Bit 0 of q flips the sign of y and bit 1 that of x; q = 3 gives the quadrant where both are
  // negative.
  for (int q = 0; q < 4; ++q) {
    const float sy = q & 1 ? -1.0f : 1.0f, sx = q & 2 ? -1.0f : 1.0f;
    for (int e = 0; e <= 16; ++e) {
      const float t = static_cast<float>(e) / 16.0f;  // the eighths and the points between them
      pts.push_back({sy * t, sx * 1.0f});
      pts.push_back({sy * 1.0f, sx * t});
      // One float above t, then both coordinates scaled by 0.37, so the ratio falls close to the
      // table boundary without relying on a coordinate of exactly 1.
      pts.push_back({sy * std::nextafter(t, 2.0f) * 0.37f, sx * 0.37f});
    }
  }
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f), exponent(-40.0f, 40.0f);
  for (int k = 0; k < 600000; ++k) {
    float y = unit(rng), x = unit(rng);
    // Every third y and every fifth x is scaled by up to 2^40 either way, and both when k is a
    // multiple of 15, so the ratios also get very steep and very flat.
    if (k % 3 == 0) y *= std::exp2(exponent(rng));
    if (k % 5 == 0) x *= std::exp2(exponent(rng));
    pts.push_back({y, x});
  }
  return pts;
}

TEST(PolarAngle, GivesTheLibrarysRoundedAngleCosineAndSine) {
  for (const auto& p : polarPoints()) {
    float theta = -7.0f, c = -7.0f, s = -7.0f;
    tex::polarAngle(p.first, p.second, theta, c, s);
    const float wantTheta = tex::atan2(p.first, p.second);
    // The cosine and sine wanted are those of the angle already rounded to float, not of the exact
    // angle of the point.
    const float wantC = tex::cos(wantTheta), wantS = tex::sin(wantTheta);
    ASSERT_TRUE(sameBits(theta, wantTheta) || (std::isnan(theta) && std::isnan(wantTheta)))
        << p.first << ", " << p.second << ": " << theta << " for " << wantTheta;
    ASSERT_TRUE(sameBits(c, wantC) || (std::isnan(c) && std::isnan(wantC))) << p.first << ", " << p.second;
    ASSERT_TRUE(sameBits(s, wantS) || (std::isnan(s) && std::isnan(wantS))) << p.first << ", " << p.second;
  }
}

// The margins are what makes a float certain, so each estimate must lie well inside its own,
// measured against the extended-precision functions.
TEST(PolarAngle, EstimatesLieWellInsideTheirMargins) {
  for (const auto& p : polarPoints()) {
    const float y = p.first, x = p.second;
    // Only finite points off the axes have their estimates measured; the axes, infinities and NaN
    // are checked through the whole function in the test above.
    if (!(x != 0.0f && y != 0.0f && std::isfinite(x) && std::isfinite(y))) continue;
    const double precise = tex::polar::atanEstimate(y, x);
    const long double trueAngle = std::atan2(static_cast<long double>(y), static_cast<long double>(x));
    ASSERT_LE(std::fabs(static_cast<long double>(precise) - trueAngle),
              static_cast<long double>(tex::polar::angleMargin(precise)) / 8)
        << y << ", " << x;
    // A plain cast, even where the margin would leave the rounding open. That does no harm here,
    // because the estimates are compared with the cosine and sine of this same theta.
    const float theta = static_cast<float>(precise);
    double c, s;
    tex::polar::cosSinEstimate(y, x, theta, precise, c, s);
    ASSERT_LE(std::fabs(static_cast<long double>(c) - std::cos(static_cast<long double>(theta))),
              static_cast<long double>(tex::polar::kCosSinMargin) / 8)
        << y << ", " << x;
    ASSERT_LE(std::fabs(static_cast<long double>(s) - std::sin(static_cast<long double>(theta))),
              static_cast<long double>(tex::polar::kCosSinMargin) / 8)
        << y << ", " << x;
  }
}

#if defined(__SSE2__)
bool sameOrBothNan(float a, float b) { return sameBits(a, b) || (std::isnan(a) && std::isnan(b)); }

// Two lanes against the scalar function: every point beside others of every kind, specials in
// one lane and not the other, and points whose cosine or sine estimate straddles a rounding
// boundary, which only the library settles.
TEST(PolarAngle, TwoLanesGiveTheScalarBitsInEachLane) {
  std::vector<std::pair<float, float>> pts = polarPoints();
  std::mt19937 rng(41);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  int straddling = 0;
  for (int k = 0; k < 3000000 && straddling < 6; ++k) {
    const float y = unit(rng), x = unit(rng);
    if (x == 0.0f || y == 0.0f) continue;
    const double precise = tex::polar::atanEstimate(y, x);
    float theta, c, s;
    // The cosine and sine are estimated for a rounded angle, so a point whose angle is itself
    // unsettled is passed over in this search.
    if (!tex::roundsSurely(precise, tex::polar::angleMargin(precise), theta)) continue;
    double ce, se;
    tex::polar::cosSinEstimate(y, x, theta, precise, ce, se);
    if (tex::roundsSurely(ce, tex::polar::kCosSinMargin, c) &&
        tex::roundsSurely(se, tex::polar::kCosSinMargin, s))
      continue;
    ++straddling;
    // Neighbouring copies get partners seven places apart, so each rare point is tried beside
    // several others.
    for (int copies = 0; copies < 3; ++copies) pts.push_back({y, x});
  }
  // Without such a point the loop below could pass and never reach the case where a lane's
  // estimate is too close to call.
  ASSERT_GT(straddling, 0);
  const std::size_t n = pts.size();
  for (std::size_t k = 0; k < n; ++k) {
    const auto& first = pts[k];
    // With six straddling points n is 600325 + 18 = 600343, which 7 does not divide, so this step
    // brings each point into the second lane exactly once. A change to the number of points should
    // keep that.
    const auto& second = pts[(k * 7 + 3) % n];
    const float ys[2] = {first.first, second.first}, xs[2] = {first.second, second.second};
    float theta[2], c[2], s[2];
    tex::polarAngle2(ys, xs, theta, c, s);
    for (int l = 0; l < 2; ++l) {
      float wantTheta, wantC, wantS;
      tex::polarAngle(ys[l], xs[l], wantTheta, wantC, wantS);
      ASSERT_TRUE(sameOrBothNan(theta[l], wantTheta) && sameOrBothNan(c[l], wantC) &&
                  sameOrBothNan(s[l], wantS))
          << "lane " << l << ": " << ys[l] << ", " << xs[l];
    }
  }
}

// The remainder's lanes, ties, zeros and turns too wide for the exact path included.
TEST(RemainderByTurn, TwoLanesGiveTheScalarBitsInEachLane) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float turn = 6.283f;
  std::vector<float> xs = {0.5f * turn, -0.5f * turn, 1.5f * turn, -2.5f * turn, turn,  -turn, 0.0f, -0.0f,
                           2.0f * turn, -9.4f,        3.1415927f,  1e7f,         -1e7f, nan,   inf,  -inf};
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> lobe(-9.5f, 3.2f);
  for (int k = 0; k < 200000; ++k) xs.push_back(lobe(rng));
  const std::size_t n = xs.size();
  for (float t : {turn, 1.0f}) {
    for (std::size_t k = 0; k < n; ++k) {
      // n is 200016, not a multiple of 5, so each value takes each lane once.
      const float pair[2] = {xs[k], xs[(k * 5 + 1) % n]};
      int sure = 0;
      // _mm_store_ps needs a 16-byte aligned target. Only the first two of the four floats are
      // compared; the upper two were fed zeros.
      alignas(16) float got[4];
      _mm_store_ps(got, tex::remainderByTurn2(_mm_setr_ps(pair[0], pair[1], 0.0f, 0.0f), t, sure));
      for (int l = 0; l < 2; ++l) {
        // Bit l of sure speaks for lane l: a value of 2 means that only the second lane is
        // settled. NaN may be left unsettled as well, since its comparison below is false. For a
        // turn of 6.283 the limit is about 6.59 million, so 1e7 may be left too.
        if (!((sure >> l) & 1)) {
          // Left to the scalar function: only the lanes beyond its exact path.
          ASSERT_FALSE(std::fabs(pair[l]) < 1048576.0f * t) << pair[l];
          continue;
        }
        // No allowance for two NaNs here: a lane reported as settled must match the scalar result
        // bit for bit.
        ASSERT_TRUE(sameBits(got[l], tex::remainderByTurn(pair[l], t))) << pair[l] << " by " << t;
      }
    }
  }
}
#endif

TEST(ExpRounded, GivesTheLibrarysRoundingAndStaysInsideItsMargin) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // The list brackets the range of ±700 used below. exp(88) still fits a float and exp(-103)
  // rounds to the smallest denormal, while exp(700) is finite as a double but infinite as a float.
  std::vector<float> xs = {0.0f,    -0.0f,   1.0f,    -1.0f,  0.5f * 0.6931472f,
                           -700.0f, 700.0f,  -700.5f, 701.0f, -1e30f,
                           88.0f,   -103.0f, nan,     inf,    -inf};
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> lobe(-21.0f, 0.0f), wide(-700.0f, 700.0f);
  for (int k = 0; k < 400000; ++k) xs.push_back(k % 4 == 0 ? wide(rng) : lobe(rng));
  for (float x : xs) {
    const float got = tex::expRounded(x), want = tex::exp(x);
    ASSERT_TRUE(sameBits(got, want) || (std::isnan(got) && std::isnan(want))) << x;
    // Written as a negated range so that NaN is skipped too. Within it the exponential is a
    // finite, normal double, so its error can be measured.
    if (!(x >= -700.0f && x <= 700.0f)) continue;
    const double v = tex::polar::expEstimate(x);
    ASSERT_LE(std::fabs(static_cast<long double>(v) - std::exp(static_cast<long double>(x))),
              static_cast<long double>(tex::polar::expMargin(v)) / 8)
        << x;
  }
}

// Ties go to the even quotient: 2.5 by 1 takes quotient 2 and leaves 0.5, while 3.5 takes 4 and
// leaves -0.5. A zero result keeps the sign of x, so -turn by turn must give -0.0f. A zero turn or
// an infinite x gives NaN.
TEST(RemainderByTurn, IsTheLibrarysRemainderTiesAndZerosIncluded) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float turn = 6.283f;
  const struct {
    float x, turn;
  } cases[] = {
      {2.5f, 1.0f},         {3.5f, 1.0f},  {-2.5f, 1.0f},      {-3.5f, 1.0f}, {0.5f * turn, turn},
      {-0.5f * turn, turn}, {turn, turn},  {-turn, turn},      {0.0f, turn},  {-0.0f, turn},
      {2.0f * turn, turn},  {-9.4f, turn}, {3.1415927f, turn}, {1e7f, turn},  {-1e7f, turn},
      {nan, turn},          {inf, turn},   {1.0f, 0.0f},       {1.0f, -2.0f}, {1.0f, nan},
  };
  for (const auto& c : cases) {
    const float got = tex::remainderByTurn(c.x, c.turn), want = std::remainder(c.x, c.turn);
    EXPECT_TRUE(sameBits(got, want) || (std::isnan(got) && std::isnan(want)))
        << c.x << " by " << c.turn << ": " << got << " for " << want;
  }
  std::mt19937 rng(7);
  // The wide range reaches about 318000 turns, well under the 1048576 that bounds the exact path
  // in the lane test.
  std::uniform_real_distribution<float> lobe(-9.5f, 3.2f), wide(-2e6f, 2e6f);
  for (int k = 0; k < 400000; ++k) {
    const float x = k % 3 == 0 ? wide(rng) : lobe(rng);
    ASSERT_TRUE(sameBits(tex::remainderByTurn(x, turn), std::remainder(x, turn))) << x;
  }
}

}  // namespace
