// The pool, drop and spatter atlases: what each cell's recipe splats (watched through a field
// that records its blobs), how much of each cell is covered, where the shapes lie, and that
// each cell is built from its own state alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "bfx_reference.h"
#include "flesh/bfx_atlases.h"
#include "flesh/bfx_textures.h"

namespace {

using flesh::bfx::Field;

struct Splat {
  float cx, cy, rx, ry, angle, amount, soft;
};

// A field that notes every blob splatted into it, then splats it as usual.
struct WatchedField : Field {
  std::vector<Splat> splats;
  explicit WatchedField(int n) : Field(n) {}
  void blob(float cx, float cy, float rx, float ry, float angle, float amount, float soft) {
    splats.push_back({cx, cy, rx, ry, angle, amount, soft});
    Field::blob(cx, cy, rx, ry, angle, amount, soft);
  }
};

std::vector<Splat> splatsWith(const std::vector<Splat>& all, float amount, float soft) {
  std::vector<Splat> out;
  for (const Splat& s : all)
    if (s.soft == soft && (amount < 0 || s.amount == amount)) out.push_back(s);
  return out;
}

float distFromMiddle(const Splat& s) { return std::hypot(s.cx - 0.5f, s.cy - 0.5f); }

struct Cell {
  int x0, y0, side;
};

Cell cellOf(int c, int side) {
  const int perRow = 512 / side;
  return {side * (c % perRow), side * (c / perRow), side};
}

struct Coverage {
  double fraction = 0;
  int minX = 1 << 30, maxX = -1, minY = 1 << 30, maxY = -1;
  double maxDistFromMiddle = 0;  // in cell sides
  double meanX = 0;              // in cell sides
};

Coverage coverage(const std::vector<uint32_t>& px, Cell c) {
  Coverage cov;
  int n = 0;
  for (int y = 0; y < c.side; ++y)
    for (int x = 0; x < c.side; ++x) {
      if ((px[static_cast<std::size_t>(c.y0 + y) * 512 + c.x0 + x] >> 24) == 0) continue;
      ++n;
      cov.minX = std::min(cov.minX, x);
      cov.maxX = std::max(cov.maxX, x);
      cov.minY = std::min(cov.minY, y);
      cov.maxY = std::max(cov.maxY, y);
      const double u = (x + 0.5) / c.side, v = (y + 0.5) / c.side;
      cov.maxDistFromMiddle = std::max(cov.maxDistFromMiddle, std::hypot(u - 0.5, v - 0.5));
      cov.meanX += u;
    }
  cov.fraction = static_cast<double>(n) / (c.side * c.side);
  if (n) cov.meanX /= n;
  return cov;
}

std::vector<uint32_t> build(void (*atlas)(std::vector<uint32_t>&, int&)) {
  std::vector<uint32_t> px(7, 0x11111111u);
  int size = -1;
  atlas(px, size);
  EXPECT_EQ(size, 512);
  EXPECT_EQ(px.size(), 512u * 512u);
  return px;
}

template <class Recipe>
void expectEachCellStandsAlone(const std::vector<uint32_t>& atlas, int cells, int side, float gloss,
                               uint32_t shadeSeed, Recipe recipe) {
  for (int c = 0; c < cells; ++c) {
    Field f(side);
    recipe(f, c);
    std::vector<uint32_t> alone(static_cast<std::size_t>(side) * side);
    flesh::bfx::shadeField(f, alone.data(), side, gloss, 0.7f, 0, 0, shadeSeed + c);
    const Cell cell = cellOf(c, side);
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x)
        ASSERT_EQ(atlas[static_cast<std::size_t>(cell.y0 + y) * 512 + cell.x0 + x],
                  alone[static_cast<std::size_t>(y) * side + x])
            << "cell " << c << " pixel " << x << "," << y;
  }
}

void expectCellsDiffer(const std::vector<uint32_t>& atlas, int cells, int side) {
  for (int a = 0; a < cells; ++a)
    for (int b = a + 1; b < cells; ++b) {
      const Cell ca = cellOf(a, side), cb = cellOf(b, side);
      int same = 0;
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
          same += atlas[static_cast<std::size_t>(ca.y0 + y) * 512 + ca.x0 + x] ==
                      atlas[static_cast<std::size_t>(cb.y0 + y) * 512 + cb.x0 + x] &&
                  atlas[static_cast<std::size_t>(ca.y0 + y) * 512 + ca.x0 + x] != 0;
      EXPECT_LT(same, side * side / 20) << "cells " << a << " and " << b;
    }
}

TEST(PoolAtlas, FourPoolsEachFromItsOwnStateWithinTheOutlineCap) {
  const std::vector<uint32_t> atlas = build(flesh::bfx::poolAtlas);
  expectEachCellStandsAlone(atlas, 4, 256, 0.5f, 300u,
                            [](Field& f, int c) { flesh::bfx::detail::poolCell(f, c); });
  expectCellsDiffer(atlas, 4, 256);
  for (int c = 0; c < 4; ++c) {
    SCOPED_TRACE(c);
    const Coverage cov = coverage(atlas, cellOf(c, 256));
    EXPECT_GT(cov.fraction, 0.15);
    EXPECT_LT(cov.fraction, 0.45);
    // The outline is capped at 0.47 and nothing reaches 0.05 past it; the warp moves a
    // pixel by at most 0.03 on each axis.
    EXPECT_LT(cov.maxDistFromMiddle, 0.5625 + 1.0 / 256);
    EXPECT_EQ(atlas[static_cast<std::size_t>(cellOf(c, 256).y0 + 128) * 512 + cellOf(c, 256).x0 + 128] >> 24,
              255u);
  }
}

TEST(PoolAtlas, SixDropletsLieRoundEachPool) {
  for (int c = 0; c < 4; ++c) {
    WatchedField f(256);
    flesh::bfx::detail::poolCell(f, c);
    ASSERT_EQ(f.splats.size(), 6u) << c;
    for (const Splat& s : f.splats) {
      EXPECT_GE(distFromMiddle(s), 0.36f - 1e-5f);
      EXPECT_LE(distFromMiddle(s), 0.45f + 1e-5f);
      EXPECT_GE(s.ry, 0.004f);
      EXPECT_LE(s.ry, 0.01f);
      EXPECT_GE(s.rx, s.ry);
      EXPECT_LE(s.rx, 1.8f * s.ry + 1e-6f);
    }
  }
}

TEST(DropAtlas, RoundDropsHaveABodyACrownAndSatellitesThatStayInTheCell) {
  for (int c = 0; c < 8; ++c) {
    SCOPED_TRACE(c);
    WatchedField f(128);
    flesh::bfx::detail::dropCell(f, c);
    ASSERT_FALSE(f.splats.empty());
    const Splat body = f.splats[0];
    EXPECT_EQ(body.cx, 0.5f);
    EXPECT_EQ(body.cy, 0.5f);
    EXPECT_EQ(body.amount, 0.75f);
    EXPECT_GE(body.rx, 0.15f);
    EXPECT_LE(body.rx, 0.24f);

    const std::vector<Splat> crown = splatsWith(f.splats, 0.6f, 1.2f);
    EXPECT_GE(crown.size(), 10u);
    EXPECT_LE(crown.size(), 19u);
    for (const Splat& s : crown) EXPECT_NEAR(distFromMiddle(s), body.rx, 0.13f * body.rx);

    const std::vector<Splat> satellites = splatsWith(f.splats, 0.5f, 1.2f);
    EXPECT_LE(satellites.size(), 12u);
    EXPECT_EQ(f.splats.size(), 1 + crown.size() + satellites.size());
    for (const Splat& s : satellites) {
      EXPECT_GE(distFromMiddle(s), 1.35f * body.rx - 1e-5f);
      EXPECT_LE(distFromMiddle(s) + s.ry, 0.47f + 1e-5f) << "a satellite crossing the edge is left out";
    }
  }
}

TEST(DropAtlas, RunningDropsTrailATailToTheRightAndKeepTheirSprayInside) {
  for (int c = 8; c < 16; ++c) {
    SCOPED_TRACE(c);
    WatchedField f(128);
    flesh::bfx::detail::dropCell(f, c);
    ASSERT_GE(f.splats.size(), 12u);
    const Splat head = f.splats[0];
    EXPECT_EQ(head.cx, 0.42f);
    EXPECT_EQ(head.cy, 0.5f);
    EXPECT_LT(head.ry, head.rx);
    float lastX = head.cx, lastR = head.rx;
    for (int k = 1; k <= 10; ++k) {
      const Splat& s = f.splats[k];
      EXPECT_GT(s.cx, lastX);
      EXPECT_LT(s.rx, lastR);
      EXPECT_NEAR(s.cy, 0.5f, 0.0041f);
      lastX = s.cx;
      lastR = s.rx;
    }
    const Splat bead = f.splats[11];
    EXPECT_EQ(bead.rx, bead.ry);
    EXPECT_GT(bead.cx, lastX);
    for (std::size_t k = 12; k < f.splats.size(); ++k) {
      EXPECT_EQ(f.splats[k].amount, 0.5f);
      EXPECT_LE(f.splats[k].cx + 2 * f.splats[k].ry, 0.96f + 1e-5f);
    }
    EXPECT_LE(f.splats.size(), 12u + 8u);
  }

  const std::vector<uint32_t> atlas = build(flesh::bfx::dropAtlas);
  for (int c = 0; c < 16; ++c) {
    SCOPED_TRACE(c);
    const Coverage cov = coverage(atlas, cellOf(c, 128));
    const double w = cov.maxX - cov.minX + 1, h = cov.maxY - cov.minY + 1;
    EXPECT_GT(cov.fraction, 0.04);
    EXPECT_LT(cov.fraction, 0.35);
    if (c < 8) {
      EXPECT_GT(w / h, 0.7);
      EXPECT_LT(w / h, 1.4);
    } else {
      EXPECT_GT(w / h, 1.5);
      const double head = 0.42 * 128;
      EXPECT_GT(cov.maxX - head, head - cov.minX + 5) << "the tail runs toward +x";
    }
  }
}

TEST(DropAtlas, EveryCellStandsAloneAndNoTwoAreAlike) {
  const std::vector<uint32_t> atlas = build(flesh::bfx::dropAtlas);
  expectEachCellStandsAlone(atlas, 16, 128, 0.3f, 1200u,
                            [](Field& f, int c) { flesh::bfx::detail::dropCell(f, c); });
  expectCellsDiffer(atlas, 16, 128);
}

TEST(SpatterAtlas, EachCellHasAnImpactAndSixHundredFiftyToEightHundredNinetyNineDroplets) {
  for (int c = 0; c < 4; ++c) {
    SCOPED_TRACE(c);
    WatchedField f(256);
    flesh::bfx::detail::spatterCell(f, c);

    // The count comes after the cone's draw and the impact's 36.
    flesh::bfx::Xorshift32 rng{0x2B80F941u - static_cast<uint32_t>(c) * 0x0CFAE3EFu};
    const float spread = 0.35f + 0.25f * rng.next();
    for (int k = 0; k < 36; ++k) rng.next();
    const int planned = 650 + static_cast<int>(250.0f * rng.next());
    ASSERT_GE(planned, 650);
    ASSERT_LE(planned, 899);

    ASSERT_GE(f.splats.size(), 9u);
    for (int k = 0; k < 9; ++k) {
      const Splat& s = f.splats[k];
      EXPECT_EQ(s.amount, 0.8f);
      EXPECT_GE(s.cx, 0.13f - 1e-6f);
      EXPECT_LE(s.cx, 0.23f + 1e-6f);
      EXPECT_GE(s.cy, 0.455f - 1e-6f);
      EXPECT_LE(s.cy, 0.545f + 1e-6f);
    }

    const std::vector<Splat> droplets = splatsWith(f.splats, -1.0f, 0.9f);
    EXPECT_LE(static_cast<int>(droplets.size()), planned);
    EXPECT_GT(static_cast<int>(droplets.size()), planned / 2) << "too many droplets dropped";
    for (const Splat& s : droplets) {
      ASSERT_LE(s.cx, 0.97f);
      ASSERT_GE(s.cy, 0.03f);
      ASSERT_LE(s.cy, 0.97f);
      ASSERT_LE(std::fabs(std::atan2(s.cy - 0.5f, s.cx - 0.12f)), spread + 1e-3f);
      ASSERT_GE(s.amount, 0.45f);
      ASSERT_LE(s.amount, 0.85f);
      ASSERT_GE(s.rx, s.ry);
    }

    // Tails come in seven splats and a bead; streaks in forty.
    const std::size_t tails = splatsWith(f.splats, 0.45f, 0.8f).size();
    const std::size_t beads = splatsWith(f.splats, 0.55f, 0.8f).size();
    const std::size_t streaks = splatsWith(f.splats, 0.5f, 0.8f).size();
    EXPECT_EQ(tails, 7 * beads);
    EXPECT_GT(beads, 0u);
    EXPECT_TRUE(streaks == 0 || streaks == 40 || streaks == 80) << streaks;
    EXPECT_EQ(f.splats.size(), 9 + droplets.size() + tails + beads + streaks);
  }
}

TEST(SpatterAtlas, FansOutTowardPlusXFromNearTheLeftEdge) {
  const std::vector<uint32_t> atlas = build(flesh::bfx::spatterAtlas);
  expectEachCellStandsAlone(atlas, 4, 256, 0.33f, 7000u,
                            [](Field& f, int c) { flesh::bfx::detail::spatterCell(f, c); });
  expectCellsDiffer(atlas, 4, 256);
  for (int c = 0; c < 4; ++c) {
    SCOPED_TRACE(c);
    const Coverage cov = coverage(atlas, cellOf(c, 256));
    EXPECT_GT(cov.fraction, 0.06);
    EXPECT_LT(cov.fraction, 0.35);
    EXPECT_GT(cov.meanX, 0.55);
    EXPECT_GT(cov.minX, 0.05 * 256);
    EXPECT_LT(cov.minX, 0.13 * 256);
    EXPECT_GT(cov.maxX, 0.85 * 256);
  }
}

TEST(Atlases, EveryShadedAtlasAndTheSmudgesHaveThePixelsAsFirstWritten) {
  struct Case {
    const char* name;
    void (*now)(std::vector<uint32_t>&, int&, int&);
    void (*before)(std::vector<uint32_t>&, int&, int&);
  };
  const Case cases[] = {
      {"pool", [](std::vector<uint32_t>& p, int& w, int& h) { flesh::bfx::poolAtlas(p, w), h = w; },
       [](std::vector<uint32_t>& p, int& w, int& h) { bfx_reference::poolAtlas(p, w), h = w; }},
      {"drop", [](std::vector<uint32_t>& p, int& w, int& h) { flesh::bfx::dropAtlas(p, w), h = w; },
       [](std::vector<uint32_t>& p, int& w, int& h) { bfx_reference::dropAtlas(p, w), h = w; }},
      {"spatter", [](std::vector<uint32_t>& p, int& w, int& h) { flesh::bfx::spatterAtlas(p, w), h = w; },
       [](std::vector<uint32_t>& p, int& w, int& h) { bfx_reference::spatterAtlas(p, w), h = w; }},
      {"footprints", flesh::bfx::printAtlas, bfx_reference::printAtlas},
      {"smudges", flesh::bfx::smudgeAtlas, bfx_reference::smudgeAtlas},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> now, before;
    int w = 0, h = 0, w0 = 0, h0 = 0;
    c.now(now, w, h);
    c.before(before, w0, h0);
    EXPECT_EQ(w, w0) << c.name;
    EXPECT_EQ(h, h0) << c.name;
    ASSERT_EQ(now.size(), before.size()) << c.name;
    std::size_t differ = 0, shown = 0;
    for (std::size_t i = 0; i < now.size(); ++i) {
      differ += now[i] != before[i];
      shown += (before[i] >> 24) != 0;
    }
    EXPECT_EQ(differ, 0u) << c.name;
    EXPECT_GT(shown, now.size() / 20) << c.name;  // the case shows blood
  }
}

// A pixel far enough inside or outside its pool's outline is settled from the bounds of its
// angle's bin, found by a rough angle: both must hold for every angle a pixel can have, or
// it would be settled wrongly.
TEST(PoolOutline, RoughAngleAndBoundsHoldForEveryAngle) {
  namespace tex = flesh::detail::tex;
  using flesh::bfx::detail::PoolOutlineBounds;
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::vector<std::pair<float, float>> points;
  for (int k = 0; k < 60000; ++k) points.push_back({unit(rng), unit(rng)});
  // Every bin edge, where the bin a rough angle falls in may be the neighbour's, and the
  // angles at and just past the half turn.
  for (int b = 0; b <= PoolOutlineBounds::kBins; ++b) {
    const double a = -3.141592653589793 + b * PoolOutlineBounds::kBinWidth;
    points.push_back({static_cast<float>(std::sin(a)), static_cast<float>(std::cos(a))});
  }
  points.push_back({0.0f, -1.0f});
  points.push_back({-0.0f, -1.0f});
  points.push_back({1e-9f, -1.0f});
  points.push_back({-1e-9f, -1.0f});
  for (const auto& p : points) {
    // Off by a whole turn is the same angle (at the half turn, where -0 and 0 part).
    const double off = flesh::bfx::detail::roughAngle(p.first, p.second) - std::atan2(p.first, p.second);
    ASSERT_LT(std::fabs(std::remainder(off, 6.283185307179586)), 1e-4) << p.first << ", " << p.second;
#if defined(__SSE2__)
    // The rows find it four at a time.
    float lanes[4];
    _mm_storeu_ps(lanes, flesh::bfx::detail::roughAngle4(_mm_set1_ps(p.first), _mm_set1_ps(p.second)));
    const float one = flesh::bfx::detail::roughAngle(p.first, p.second);
    ASSERT_EQ(std::memcmp(&lanes[3], &one, sizeof one), 0) << p.first << ", " << p.second;
    ASSERT_EQ(PoolOutlineBounds::binOf(one), _mm_cvtsi128_si32(PoolOutlineBounds::binOf4(_mm_set1_ps(one))));
#endif
  }
  for (int c = 0; c < 16; ++c) {
    SCOPED_TRACE(c);
    // The cell's own draws, as poolCell makes them.
    flesh::bfx::Xorshift32 draws{0x6BE3330Eu - static_cast<uint32_t>(c) * 0x7E50EB3Fu};
    const int lobes = 1 + static_cast<int>(2.99f * draws.next());
    float lobeAngle[3] = {0.0f, 0.0f, 0.0f};
    for (int k = 0; k < lobes; ++k) lobeAngle[k] = 6.283f * draws.next();
    const uint32_t B = 500u + static_cast<uint32_t>(c);
    const PoolOutlineBounds bounds(B, lobes, lobeAngle);
    for (const auto& p : points) {
      float theta, cosTheta, sinTheta;
      tex::polarAngle(p.first, p.second, theta, cosTheta, sinTheta);
      const float noise = flesh::bfx::fractalValueNoise(B, 4, 1.6f * cosTheta + 4.0f, 1.6f * sinTheta + 4.0f);
      const float R = flesh::bfx::detail::poolRadius(theta, noise, lobes, lobeAngle);
      const int bin = PoolOutlineBounds::binOf(flesh::bfx::detail::roughAngle(p.first, p.second));
      ASSERT_GE(R, bounds.low[static_cast<std::size_t>(bin)]) << "angle " << theta;
      ASSERT_LE(R, bounds.high[static_cast<std::size_t>(bin)]) << "angle " << theta;
    }
  }
}

#if defined(__SSE2__)
// The pool's radius four angles at once against one at a time, for the lobes of many cells:
// angles all round, each lobe's reach of 1.2 to either side, the half turn, angles too wide
// for the exact remainder, and angles whose lobe's exp estimate straddles a rounding boundary.
TEST(PoolOutline, RadiusOfFourAnglesAtOnceHasEachAnglesBits) {
  namespace tex = flesh::detail::tex;
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Lobes {
    int count;
    float angle[3];
  };
  // A lobe at 0, whose angle is its own remainder, and the cells' own.
  std::vector<Lobes> cases = {{1, {0.0f, 0.0f, 0.0f}}, {3, {0.0f, 2.1f, 4.2f}}};
  for (int c = 0; c < 16; ++c) {
    flesh::bfx::Xorshift32 draws{0x6BE3330Eu - static_cast<uint32_t>(c) * 0x7E50EB3Fu};
    Lobes l{1 + static_cast<int>(2.99f * draws.next()), {0.0f, 0.0f, 0.0f}};
    for (int k = 0; k < l.count; ++k) l.angle[k] = 6.283f * draws.next();
    cases.push_back(l);
  }
  // Angles beside a lobe at 0 whose exp estimate straddles a rounding boundary, two of the
  // few among the floats from 1/16 to 1.2 (found float by float).
  const float straddling[] = {0x1.fa2cdep-4f, 0x1.10f258p-2f};
  for (float d : straddling) {
    const double v = tex::polar::expEstimate(-d * d / 0.07f);
    float out;
    ASSERT_FALSE(tex::roundsSurely(v, tex::polar::expMargin(v), out)) << d;
  }
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> angle(-3.1415927f, 3.1415927f), unit(0.0f, 1.0f);
  for (const Lobes& lobes : cases) {
    SCOPED_TRACE(lobes.angle[0]);
    std::vector<float> thetas = {0.0f, -0.0f, 3.1415927f, -3.1415927f, 1e7f, -1e7f, nan, inf};
    for (float d : straddling) thetas.insert(thetas.end(), {d, -d});
    for (int k = 0; k < lobes.count; ++k)
      for (float off : {1.2f, -1.2f, 0.0f, 6.283f})
        for (float by : {0.0f, 1e-6f, -1e-6f}) thetas.push_back(lobes.angle[k] - off + by);
    for (int k = 0; k < 40000; ++k) thetas.push_back(angle(rng));
    const std::size_t n = thetas.size();
    for (std::size_t k = 0; k < n; ++k) {
      const float theta[4] = {thetas[k], thetas[(k * 3 + 1) % n], thetas[(k * 5 + 2) % n],
                              thetas[(k * 7 + 3) % n]};
      const float noise[4] = {unit(rng), unit(rng), unit(rng), unit(rng)};
      float R[4];
      flesh::bfx::detail::poolRadius4(theta, noise, lobes.count, lobes.angle, R);
      for (int l = 0; l < 4; ++l) {
        const float want = flesh::bfx::detail::poolRadius(theta[l], noise[l], lobes.count, lobes.angle);
        ASSERT_TRUE(std::memcmp(&want, &R[l], sizeof want) == 0 || (std::isnan(want) && std::isnan(R[l])))
            << "lane " << l << " at " << theta[l] << ": " << R[l] << " for " << want;
      }
    }
  }
}
#endif

// The blocks' angle is the library's float for every point: the quadrants and axes with their
// signed zeros, points off the unit circle, and points whose angle lies a hair from a float's
// rounding boundary, where an estimate alone would round either way.
TEST(PoolOutline, AngleOfABlockIsTheLibrarysFloatEvenAtARoundingBoundary) {
  using flesh::bfx::detail::PoolOutlineBounds;
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::pair<double, double>> points = {
      {0.0, 1.0},  {-0.0, 1.0}, {0.0, -1.0},  {-0.0, -1.0}, {1.0, 0.0},   {1.0, -0.0},
      {-1.0, 0.0}, {0.0, 0.0},  {-0.0, -0.0}, {1.0, 1.0},   {-1.0, -1.0}, {1e-300, -1.0},
      {inf, 2.0},  {3.0, -inf}, {inf, -inf},  {nan, 1.0},   {1.0, nan},
  };
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int k = 0; k < 20000; ++k) points.push_back({0.3 * unit(rng), 0.3 * unit(rng)});
  std::uniform_real_distribution<float> angle(-3.14159f, 3.14159f);
  for (int k = 0; k < 20000; ++k) {
    const float f = angle(rng);
    const double boundary = 0.5 * (static_cast<double>(f) + std::nextafter(f, 4.0f));
    const double r = 0.05 + 0.5 * (unit(rng) + 1.0);
    points.push_back({r * std::sin(boundary), r * std::cos(boundary)});
  }
  for (const auto& p : points) {
    const float want = static_cast<float>(std::atan2(p.first, p.second));
    const float got = PoolOutlineBounds::angleOf(p.first, p.second);
    ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0) << p.first << ", " << p.second;
  }
}

// A block of pixels whose warp is never read must be beyond the outline's reach wherever the
// warp puts its pixels: every point within the spread of a middle said to be surely beyond is
// farther out than its own bin's high by the speck's reach, or out of reach altogether. The
// middles sit just past the decision, with spreads beyond what the window allows, and the
// points on and inside the spread's circle, where the angle moves most.
TEST(PoolOutline, PointsSaidSurelyBeyondReachAreBeyondItAllRound) {
  using flesh::bfx::detail::PoolOutlineBounds;
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int decided = 0;
  for (int c = 0; c < 16; ++c) {
    SCOPED_TRACE(c);
    flesh::bfx::Xorshift32 draws{0x6BE3330Eu - static_cast<uint32_t>(c) * 0x7E50EB3Fu};
    const int lobes = 1 + static_cast<int>(2.99f * draws.next());
    float lobeAngle[3] = {0.0f, 0.0f, 0.0f};
    for (int k = 0; k < lobes; ++k) lobeAngle[k] = 6.283f * draws.next();
    const PoolOutlineBounds bounds(500u + static_cast<uint32_t>(c), lobes, lobeAngle);
    for (int m = 0; m < 3000; ++m) {
      const double angle = 6.283185307179586 * unit(rng) - 3.141592653589793;
      const double spread = 0.02 + 0.13 * unit(rng);
      // The nearest middle at this angle that is decided, found by halving.
      const double ca = std::cos(angle), sa = std::sin(angle);
      double lo = 0.0, hi = 2.0;
      if (!bounds.surelyBeyond(hi * ca, hi * sa, spread, 0.53f)) continue;
      for (int step = 0; step < 50; ++step) {
        const double mid = 0.5 * (lo + hi);
        (bounds.surelyBeyond(mid * ca, mid * sa, spread, 0.53f) ? hi : lo) = mid;
      }
      const double u0 = hi * ca, w0 = hi * sa;
      ++decided;
      for (int k = 0; k < 48; ++k) {
        const double a = 6.283185307179586 * unit(rng), r = spread * (k < 32 ? 0.999999 : unit(rng));
        const float u = static_cast<float>(u0 + r * std::cos(a)),
                    w = static_cast<float>(w0 + r * std::sin(a));
        const float rho = std::sqrt(u * u + w * w);
        const int at = PoolOutlineBounds::binOf(flesh::bfx::detail::roughAngle(w, u));
        ASSERT_TRUE(rho >= 0.53f || rho > bounds.high[static_cast<std::size_t>(at)] + 0.051f)
            << "middle " << u0 << "," << w0 << " spread " << spread << " point " << u << "," << w;
      }
    }
  }
  EXPECT_GT(decided, 16 * 1000);  // most middles were decided, so the points were checked
}

// How far the angle can turn within the spread is settled as its asin would settle it, also
// for ratios of spread to distance a hair either side of the window's bound, where the test
// by the bound's sine alone cannot tell.
TEST(PoolOutline, TheWindowOfAngleIsSettledAsItsAsinSettlesIt) {
  using flesh::bfx::detail::PoolOutlineBounds;
  const float lobeAngle[3] = {1.0f, 0.0f, 0.0f};
  const PoolOutlineBounds bounds(500u, 1, lobeAngle);
  const double bound = PoolOutlineBounds::kAround * PoolOutlineBounds::kBinWidth;
  const double edge = std::sin(bound - 1e-4 - 3.0 * PoolOutlineBounds::kBinWidth);
  int each[2] = {0, 0};
  for (double off :
       {-0x1p-20, -0x1p-31, -0x1p-38, -0x1p-44, -0x1p-50, 0.0, 0x1p-50, 0x1p-44, 0x1p-38, 0x1p-31, 0x1p-20}) {
    for (double rho : {1.5, 2.0, 3.25}) {
      // So far out that only the window can keep the block near.
      const double spread = rho * edge * (1.0 + off);
      const bool wide = std::asin(spread / rho) + 1e-4 + 3.0 * PoolOutlineBounds::kBinWidth > bound;
      ++each[wide];
      EXPECT_EQ(bounds.surelyBeyond(rho, 0.0, spread, 0.53f), !wide) << off << " at " << rho;
    }
  }
  EXPECT_GT(each[0], 0);
  EXPECT_GT(each[1], 0);
}

// The pool's coverage before shading, bit for bit: a value a last place off may shade to the
// same pixel, so the atlas alone does not show it. The atlas's four cells and twelve built
// from further states, whose lobes, turns and noise seeds land elsewhere.
TEST(PoolAtlas, EveryCellsCoverageHasTheBitsAsFirstWritten) {
  for (int c = 0; c < 16; ++c) {
    Field now(256), before(256);
    flesh::bfx::detail::poolCell(now, c);
    bfx_reference::poolCell(before, c);
    std::size_t differ = 0, covered = 0;
    for (std::size_t i = 0; i < now.data.size(); ++i) {
      differ += std::memcmp(&now.data[i], &before.data[i], sizeof(float)) != 0;
      covered += before.data[i] > 0.0f;
    }
    EXPECT_EQ(differ, 0u) << "cell " << c;
    EXPECT_GT(covered, now.data.size() / 8) << "cell " << c;  // the cell holds a pool
  }
}

// The shading four pixels at once against the shading as first written, over fields that
// reach every branch: thicknesses at and next to each threshold, values beyond the cap, below
// zero and not finite, steep slopes both ways, every lane position (sizes that are not
// multiples of four, cells placed off the atlas's grid) and the lights and glosses in use.
TEST(ShadeField, GivesThePixelsAsFirstWrittenForEveryKindOfValue) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float edges[] = {0.003f, 0.02f, 1.0f / 9.0f, 0.5f, 0.55f, 0.9f, 1.0f, 1.3f};
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  struct Case {
    int n, x0, y0;
    float gloss, lightMix;
  };
  const Case cases[] = {{1, 0, 0, 0.5f, 0.7f},   {4, 1, 2, 0.5f, 0.7f},  {5, 0, 0, 0.3f, 0.7f},
                        {6, 3, 1, 0.5f, 0.0f},   {7, 2, 5, 0.5f, 1.0f},  {9, 0, 0, 0.33f, 0.7f},
                        {13, 5, 3, 0.2f, 0.25f}, {21, 1, 1, 0.0f, 0.7f}, {64, 0, 0, 0.5f, 0.7f},
                        {67, 3, 2, 1.3f, 0.7f},  {128, 0, 0, 0.3f, 0.7f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    for (int trial = 0; trial < 6; ++trial) {
      Field f(c.n);
      for (float& v : f.data) {
        const float pick = unit(rng);
        if (pick < 0.3f)
          v = 0.0f;
        else if (pick < 0.6f)
          v = 1.5f * unit(rng);
        else if (pick < 0.9f)
          v = std::nextafter(edges[rng() % 8], unit(rng) < 0.5f ? 0.0f : 2.0f);
        else if (pick < 0.93f)
          v = edges[rng() % 8];
        else if (pick < 0.95f)
          v = nan;
        else if (pick < 0.96f)
          v = unit(rng) < 0.5f ? inf : -inf;
        else if (pick < 0.98f)
          v = -unit(rng);
        else
          v = 20.0f * unit(rng);
      }
      const int stride = c.n + c.x0 + 3, rows = c.n + c.y0 + 2;
      std::vector<uint32_t> now(static_cast<std::size_t>(stride) * rows, 0x5A5A5A5Au), before(now);
      const uint32_t seed = 300u + static_cast<uint32_t>(trial);
      flesh::bfx::shadeField(f, now.data(), stride, c.gloss, c.lightMix, c.x0, c.y0, seed);
      bfx_reference::shadeField(f, before.data(), stride, c.gloss, c.lightMix, c.x0, c.y0, seed);
      std::size_t differ = 0;
      for (std::size_t q = 0; q < now.size(); ++q) differ += now[q] != before[q];
      ASSERT_EQ(differ, 0u) << "trial " << trial;
    }
  }
}

}  // namespace
