#include "flesh/section_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "flesh/cell_noise.h"
#include "flesh/outline.h"
#include "section_reference.h"

namespace {

using flesh::GenTex;
using flesh::RGB;
using flesh::Section;
using flesh::TexRecipe;
using flesh::V2;
namespace tissue = flesh::tissue;

// Noise that is the same constant everywhere.
struct ConstNoise {
  float value;
  float at(flesh::V3) const { return value; }
};

std::vector<V2> square(float half) { return {{-half, -half}, {half, -half}, {half, half}, {-half, half}}; }

std::vector<V2> wobblyLoop(int n, float rx, float ry, float wobble, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> jitter(-wobble, wobble);
  std::vector<V2> out;
  for (int i = 0; i < n; ++i) {
    const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(n);
    const float k = 1.0f + jitter(rng);
    out.push_back({rx * k * std::cos(a), ry * k * std::sin(a)});
  }
  return out;
}

// `seed` colours the texture, `loops` places the gut's small loops.
TexRecipe recipeFor(flesh::Region region, std::vector<V2> outline, float reach, uint32_t seed = 36,
                    uint32_t loops = 7) {
  TexRecipe r;
  r.section = flesh::buildSection(region, reach, reach, reach, reach, 0.003f, -0.002f, loops);
  r.outline = std::move(outline);
  r.x0 = -reach - 0.002f;
  r.y0 = -reach - 0.002f;
  r.extent = 2.0f * reach + 0.004f;
  r.seed = seed;
  return r;
}

TEST(PolyDistance, SignedDistanceToTheClosedOutline) {
  const std::vector<V2> sq = square(0.01f);
  const V2* a = sq.data();
  const V2* b = a + sq.size();
  EXPECT_FLOAT_EQ(flesh::polyDistance(a, a, 0, 0), -31622.777f);
  EXPECT_EQ(flesh::polyDistance(a, b, 0.01f, 0.01f), 0.0f);  // on a vertex
  EXPECT_EQ(flesh::polyDistance(a, b, -0.01f, 0.0f), 0.0f);  // on an edge
  EXPECT_FLOAT_EQ(flesh::polyDistance(a, b, 0, 0), 0.01f);
  EXPECT_FLOAT_EQ(flesh::polyDistance(a, b, 0.007f, 0.002f), 0.003f);
  EXPECT_FLOAT_EQ(flesh::polyDistance(a, b, 0.013f, 0.0f), -0.003f);
  EXPECT_FLOAT_EQ(flesh::polyDistance(a, b, 0.013f, 0.014f), -0.005f);  // nearest is a corner
  // The winding does not matter, and a one-point outline is a point.
  const std::vector<V2> back(sq.rbegin(), sq.rend());
  EXPECT_FLOAT_EQ(flesh::polyDistance(back.data(), back.data() + 4, 0.007f, 0.002f), 0.003f);
  const V2 p{0.003f, 0.004f};
  EXPECT_FLOAT_EQ(flesh::polyDistance(&p, &p + 1, 0, 0), -0.005f);
}

TEST(PolyDistance, TheIndexedOutlineGivesTheSameBits) {
  std::vector<std::vector<V2>> outlines = {square(0.02f), wobblyLoop(9, 0.05f, 0.04f, 0.1f, 1),
                                           wobblyLoop(160, 0.07f, 0.06f, 0.05f, 2),
                                           wobblyLoop(400, 0.15f, 0.1f, 0.3f, 3)};
  std::vector<V2> flat;  // every point on one line: no grid can be laid
  for (int i = 0; i < 12; ++i) flat.push_back({0.01f * static_cast<float>(i), 0.0f});
  outlines.push_back(flat);
  std::vector<V2> repeats = wobblyLoop(40, 0.05f, 0.05f, 0.0f, 4);
  repeats[7] = repeats[8];
  repeats[20] = repeats[21] = repeats[22];
  outlines.push_back(repeats);

  std::mt19937 rng(9);
  std::uniform_real_distribution<float> coord(-0.25f, 0.25f);
  for (const auto& o : outlines) {
    const flesh::detail::OutlineIndex index(o.data(), o.data() + o.size());
    flesh::detail::OutlineIndex::Scratch scratch;
    for (int q = 0; q < 20000; ++q) {
      float x = coord(rng), y = coord(rng);
      if (q % 5 == 0) {  // near and on the outline, where rounding decides
        const V2 p = o[static_cast<std::size_t>(q) % o.size()];
        x = p.x + coord(rng) * 0.01f;
        y = q % 10 == 0 ? p.y : p.y + coord(rng) * 0.01f;
      }
      const float want = flesh::polyDistance(o.data(), o.data() + o.size(), x, y);
      const float got = index.distance(x, y, scratch);
      ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0) << o.size() << " points at " << x << ", " << y;
      // Asked only how deep up to a cap: the same below it, the cap (signed) beyond.
      const float cap = 0.011f;
      const float capped = index.distance(x, y, scratch, cap);
      const float wantCapped = want >= cap ? cap : (want <= -cap ? -cap : want);
      ASSERT_EQ(std::memcmp(&wantCapped, &capped, sizeof capped), 0)
          << o.size() << " points at " << x << ", " << y;
      // The side alone, as the distance's sign gives it (on the outline too, where it is 0), and
      // the magnitude alone.
      ASSERT_EQ(index.inside(x, y, scratch), !std::signbit(want))
          << o.size() << " points at " << x << ", " << y;
      const float magnitude = index.unsignedDistance(x, y, scratch, cap),
                  wantMagnitude = std::fabs(wantCapped);
      ASSERT_EQ(std::memcmp(&wantMagnitude, &magnitude, sizeof magnitude), 0)
          << o.size() << " points at " << x << ", " << y;
      // A point a step away lies no farther from the outline than the step's reach says.
      float reach = 0.0f;
      const float step = 0.0035f;
      if (index.stepReach(step, reach)) {
        const float a = coord(rng) * 25.0f;
        const float nx = x + step * std::cos(a), ny = y + step * std::sin(a);
        const float there = flesh::polyDistance(o.data(), o.data() + o.size(), nx, ny);
        ASSERT_LE(std::fabs(std::fabs(there) - std::fabs(want)), reach)
            << o.size() << " points at " << x << ", " << y;
      }
    }
  }
}

// A point at least the side reach from the outline has every point within the step on its side,
// as the crossing rule decides it. An edge all but level (its ends 1e-12 apart in height) makes
// the rule's crossings of its rows land far from the edge, here half a metre: no side reach then.
TEST(PolyDistance, PointsBeyondTheSideReachShareTheSideOfTheirNeighbours) {
  std::vector<V2> level;  // a box over y = 0 whose bottom edge is all but level
  level.push_back({-0.05f, 4.5e-13f});
  level.push_back({0.05f, -4.5e-13f});
  for (int i = 1; i <= 4; ++i) level.push_back({0.05f, 0.025f * static_cast<float>(i)});
  for (int i = 1; i <= 4; ++i) level.push_back({0.05f - 0.025f * static_cast<float>(i), 0.1f});
  for (int i = 1; i <= 3; ++i) level.push_back({-0.05f, 0.1f - 0.025f * static_cast<float>(i)});
  std::vector<V2> slant = level;  // the same box, its bottom slanting 2 nm: a bounded error
  slant[0].y = 1e-9f;
  slant[1].y = -1e-9f;
  struct Case {
    const char* what;
    std::vector<V2> outline;
    bool reach;  // whether it has a side reach
  };
  const Case cases[] = {
      {"four edges: no grid", square(0.02f), false},
      {"wobbly", wobblyLoop(160, 0.07f, 0.06f, 0.05f, 2), true},
      {"ragged", wobblyLoop(400, 0.15f, 0.1f, 0.3f, 3), true},
      {"all but level", level, false},
      {"slanting", slant, true},
  };
  std::mt19937 rng(10);
  std::uniform_real_distribution<float> coord(-0.6f, 0.6f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<V2>& o = c.outline;
    const flesh::detail::OutlineIndex index(o.data(), o.data() + o.size());
    flesh::detail::OutlineIndex::Scratch scratch;
    const float step = 0.0035f;
    float reach = 0.0f;
    const bool has = index.sideReach(step, reach);
    EXPECT_EQ(has, c.reach);
    if (!has) continue;
    for (int q = 0; q < 40000; ++q) {
      // The neighbour first, on the rows of the level edge's ends now and then, and along the
      // axes from it as the cap's relief steps, or at any angle.
      float nx = coord(rng) * (q % 2 ? 0.2f : 1.0f), ny = coord(rng) * 0.2f;
      if (q % 7 == 0) ny = q % 14 ? 0.0f : o[1].y;
      const int turn = static_cast<int>(rng() % 5);
      float x = nx, y = ny;
      if (turn == 4) {
        const float a = coord(rng) * 10.0f;
        x += step * std::cos(a);
        y += step * std::sin(a);
      } else {
        (turn < 2 ? x : y) += turn % 2 ? step : -step;
      }
      const float d = index.distance(x, y, scratch);
      if (d < reach && d > -reach) continue;
      ASSERT_EQ(index.inside(nx, ny, scratch), d > 0.0f) << x << ", " << y << " to " << nx << ", " << ny;
    }
  }
}

TEST(PolyDistance, AScratchSharedAlongRowsAndBetweenOutlinesGivesTheSameBits) {
  // A render asks row by row, so a scratch keeps what it found of the last height; asked at
  // that height of another outline, or at another height, it must not answer from it.
  const std::vector<V2> a = wobblyLoop(50, 0.05f, 0.04f, 0.1f, 5), b = wobblyLoop(33, 0.04f, 0.05f, 0.2f, 6);
  const flesh::detail::OutlineIndex ia(a.data(), a.data() + a.size()), ib(b.data(), b.data() + b.size());
  flesh::detail::OutlineIndex::Scratch scratch;
  for (int row = 0; row < 60; ++row) {
    const float y = -0.06f + 0.002f * static_cast<float>(row);
    for (int col = 0; col < 60; ++col) {
      const float x = -0.06f + 0.002f * static_cast<float>(col);
      for (int k = 0; k < 2; ++k) {
        const std::vector<V2>& o = (col + k) % 2 ? a : b;
        const float want = flesh::polyDistance(o.data(), o.data() + o.size(), x, y);
        const float got = (&o == &a ? ia : ib).distance(x, y, scratch);
        ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0) << x << ", " << y;
      }
    }
  }
}

TEST(RowNoise, GivesTheNoiseOfEachSiteToTheBitLatticePointsAndZerosIncluded) {
  // Where a site's z lies on the lattice, its blend along z is left out unless the other
  // blends give a zero, whose sign the left-out blend may change; at lattice points in x and y
  // such zeros come up. A scale of 64 puts columns and rows exactly on the lattice.
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> coord(-0.4f, 0.4f);
  std::vector<float> xs;
  for (int k = -40; k <= 40; ++k) xs.push_back(static_cast<float>(k) / 64.0f);
  xs.push_back(-0.0f);
  for (int k = 0; k < 39; ++k) xs.push_back(coord(rng));
  // Groups of four whose first and last lanes share a cell that the others do not.
  while (xs.size() % 4) xs.push_back(coord(rng));
  for (float x : {0.001f, 0.3f, -0.2f, 0.002f, -0.1f, -0.1f, 0.25f, -0.099f}) xs.push_back(x);
  const flesh::detail::NoiseSite sites[] = {
      {64.0f, 0.0f, false, 1.0f, false},  {64.0f, 0.0f, false, 0.0f, false},
      {64.0f, 0.0f, false, -0.0f, false}, {64.0f, 0.0f, false, 2.5f, false},
      {64.0f, 9.0f, true, 13.0f, true},   {64.0f, 0.0f, false, 3.0f, true},
      {90.0f, 0.0f, false, 22.0f, false}, {300.0f, 0.0f, false, 48.0f, false},
  };
  for (uint32_t seed : {1u, 36u, 0xFFFFFFFFu}) {
    const flesh::Noise noise(seed);
    flesh::detail::RowNoise rows(seed, xs.data(), static_cast<int>(xs.size()));
    for (const auto& site : sites) rows.addSite(site);
    // Rows on the lattice, rows at random, then rows a fraction of a cell apart, going up
    // and coming back, so that rows share their lattice rows in and out of order.
    for (int row = 0; row < 120; ++row) {
      const float y = row < 41   ? static_cast<float>(row - 20) / 64.0f
                      : row < 60 ? coord(rng)
                                 : 0.1f + 0.0007f * static_cast<float>(row < 90 ? row - 60 : 120 - row);
      rows.beginRow(row, y);
      for (std::size_t i = 0; i < std::size(sites); ++i) {
        const flesh::detail::NoiseSite& site = sites[i];
        for (std::size_t col = 0; col < xs.size(); ++col) {
          float a = site.scale * xs[col];
          if (site.offset) a = a + site.xOffset;
          const float b = site.scale * y;
          const float want =
              site.fractal ? flesh::detail::fbm(noise, a, b, site.z) : noise.at({a, b, site.z});
          const float got = rows.value(static_cast<int>(i), static_cast<int>(col));
          ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0)
              << seed << " site " << i << " at " << xs[col] << ", " << y << ": " << want << " " << got;
        }
      }
    }
  }
}

TEST(CellNoise, GivesTheSameBitsAsTheNoise) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> coord(-40.0f, 40.0f);
  for (uint32_t seed : {1u, 36u, 0xFFFFFFFFu}) {
    const flesh::Noise plain(seed);
    const flesh::detail::CellNoise cached(seed);
    for (int i = 0; i < 100000; ++i) {
      flesh::V3 p{coord(rng), coord(rng), i % 3 == 0 ? 5.0f : coord(rng)};
      if (i % 11 == 0) p.x = std::floor(p.x);
      if (i % 2 == 0) p.y = p.x * 0.5f;  // neighbours: the cache gets hits
      const float want = plain.at(p), got = cached.at(p);
      ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0) << p.x << " " << p.y << " " << p.z;
    }
  }
}

struct CellPattern {
  float density;
  uint32_t salt;
};
const CellPattern kCellPatterns[] = {{520.0f, 0x11u},  {700.0f, 0x1Du}, {1400.0f, 0x29u}, {1100.0f, 0x2Bu},
                                     {1600.0f, 0x35u}, {330.0f, 0x3Du}, {600.0f, 0x43u}};

// Every column of the rows at ys, one after the other in one instance, against the cellular
// pattern as first written, bit for bit.
void expectRowsOfCellsAsFirstWritten(CellPattern const& p, std::vector<float> const& xs,
                                     std::vector<float> const& ys, int& ties) {
  flesh::detail::RowCells row(p.density, p.salt, xs.data(), static_cast<int>(xs.size()));
  for (std::size_t r = 0; r < ys.size(); ++r) {
    const float y = ys[r];
    row.beginRow(static_cast<int>(r), y);
    for (std::size_t col = 0; col < xs.size(); ++col) {
      const float x = xs[col];
      const reference::detail::Cells want = reference::detail::sectionCells(x, y, p.density, p.salt);
      const flesh::detail::Cells got = row.at(static_cast<int>(col));
      ties += want.f1 == want.f2;
      ASSERT_EQ(std::memcmp(&want.f1, &got.f1, sizeof got.f1), 0) << p.density << " at " << x << ", " << y;
      ASSERT_EQ(std::memcmp(&want.f2, &got.f2, sizeof got.f2), 0) << p.density << " at " << x << ", " << y;
      ASSERT_EQ(want.id, got.id) << p.density << " at " << x << ", " << y;
    }
  }
}

// The row at y twice: the second time its groups are made again.
void expectRowCellsAsFirstWritten(CellPattern const& p, std::vector<float> const& xs, float y, int& ties) {
  expectRowsOfCellsAsFirstWritten(p, xs, {y, y}, ties);
}

TEST(RowCells, GiveTheSameCellsAsTheCellularPatternTiesIncluded) {
  // Where two cells lie at equal rounded distances, the one sectionCells takes must be taken.
  // Such ties are too rare to meet by chance, so the points are sought: near x = 0, where
  // floats are dense, on each side of where two feature points of the first lattice column
  // are equally far, in steps of one float.
  int ties = 0;
  for (const CellPattern& p : kCellPatterns) {
    for (int r = 0; r < 3; ++r) {
      const float y = (0.2f + 0.3f * static_cast<float>(r)) / p.density;
      const float Y = p.density * y;
      // The feature points of the lattice columns -1, 0 and 1 in the rows round Y.
      std::vector<V2> feature;
      for (int32_t i = -1; i <= 1; ++i)
        for (int32_t j = -1; j <= 1; ++j) {
          const uint32_t n =
              (static_cast<uint32_t>(i) * 19349663u) ^ (static_cast<uint32_t>(j) * 73856093u) ^ p.salt;
          feature.push_back({static_cast<float>(j) + flesh::detail::hash01(n),
                             static_cast<float>(i) + flesh::detail::hash01(n * 7u + 1u) - Y});
        }
      for (std::size_t a = 0; a < feature.size(); ++a)
        for (std::size_t b = a + 1; b < feature.size(); ++b) {
          const V2 f = feature[a], g = feature[b];
          if (f.x == g.x) continue;
          const float X = (f.x * f.x + f.y * f.y - g.x * g.x - g.y * g.y) / (2.0f * (f.x - g.x));
          if (!(X > 0.001f && X < 0.999f)) continue;
          float x = X / p.density;
          for (int k = 0; k < 200; ++k) x = std::nextafter(x, 0.0f);
          std::vector<float> xs;
          for (int k = 0; k < 400; ++k, x = std::nextafter(x, 1.0f)) xs.push_back(x);
          expectRowCellsAsFirstWritten(p, xs, y, ties);
          // The same points after one two cells off, which makes the row's pixels wide enough to
          // be searched one at a time.
          xs.insert(xs.begin(), xs.front() - 2.0f / p.density);
          expectRowCellsAsFirstWritten(p, xs, y, ties);
          if (HasFatalFailure()) return;
        }
    }
  }
  EXPECT_GT(ties, 20);  // else the points above no longer try the rule for ties
}

TEST(RowCells, GiveTheSameCellsForEveryPixelSizeAndOrder) {
  // Pixels from far below a cell to several cells wide, rows running either way, columns that
  // straddle the lattice's ends or have no cell at all, rows without a lattice cell.
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> start(-0.05f, 0.05f);
  const float steps[] = {1e-6f, 2e-4f, 6e-4f, 2e-3f, 5e-3f, 0.03f, -6e-4f, -5e-3f};
  const float huge = 2147483648.0f;
  int ties = 0;
  for (const CellPattern& p : kCellPatterns) {
    for (float step : steps)
      for (int r = 0; r < 4; ++r) {
        std::vector<float> xs;
        float x = start(rng);
        for (int k = 0; k < 67; ++k, x += step) xs.push_back(x);
        expectRowCellsAsFirstWritten(p, xs, start(rng), ties);
      }
    // Groups of four columns: near the ends of the 32-bit lattice, beyond it or not numbers
    // beside usable ones, and beside one whose lattice index is the least there is (the one a
    // conversion without a result gives too).
    const float d = p.density, nan = std::nanf(""), inf = __builtin_inff();
    float least = -huge / d;  // its pattern x is -2^31 itself
    for (int k = 0; k < 64 && d * least != -huge; ++k)
      least = std::nextafter(least, d * least < -huge ? 0.0f : -inf);
    ASSERT_EQ(d * least, -huge);
    const float groups[][4] = {{(huge - 512.0f) / d, (huge - 256.0f) / d, -huge / d, (-huge + 128.0f) / d},
                               {0.01f, 0.0101f, 2.0f * huge / d, nan},
                               {0.0102f, -inf, 0.0103f, 0.0104f},
                               {least, nan, least, -inf},
                               {least, -huge / d, 2.0f * huge / d, least}};
    std::vector<float> ends;
    for (const auto& group : groups) ends.insert(ends.end(), std::begin(group), std::end(group));
    expectRowCellsAsFirstWritten(p, ends, 0.02f, ties);
    for (float y : {2.0f * huge / d, nan, (-huge + 64.0f) / d})
      expectRowCellsAsFirstWritten(p, {0.01f, 0.011f, 0.012f, 0.013f, 0.014f}, y, ties);
    if (HasFatalFailure()) return;
  }
}

TEST(RowCells, GiveTheSameCellsRowAfterRowInAnyOrder) {
  // Rows a fraction of a cell apart going up and coming back down, rows that jump several
  // lattice rows or land on a lattice row three or four away (whose points would share the
  // slots of those it replaces), a row without a lattice cell between them; columns running
  // either way, and columns close at first and ever further apart, whose groups of four span
  // more and more lattice columns.
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> jump(-0.03f, 0.03f);
  int ties = 0;
  for (const CellPattern& p : kCellPatterns) {
    const float cell = 1.0f / p.density;
    for (float step : {0.3f * cell, -0.37f * cell, 0.9f * cell, 0.0f}) {
      std::vector<float> xs;
      for (int k = 0; k < 61; ++k) {
        const float K = static_cast<float>(k);
        xs.push_back(0.004f + (step != 0.0f ? step * K : cell * (0.2f * K + 0.1f * K * K)));
      }
      std::vector<float> ys;
      float y = -0.01f;
      for (int k = 0; k < 30; ++k, y += 0.3f * cell) ys.push_back(y);
      for (int k = 0; k < 30; ++k, y -= 0.45f * cell) ys.push_back(y);
      for (float d : {3.0f, 4.0f, -4.0f, 1.0f, -3.0f, 8.0f}) ys.push_back(y += d * cell);
      ys.push_back(std::nanf(""));
      ys.push_back(y);
      for (int k = 0; k < 8; ++k) ys.push_back(jump(rng));
      expectRowsOfCellsAsFirstWritten(p, xs, ys, ties);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(SectionRows, EachDensityAndSaltHasAPatternOfItsOwn) {
  // Salts that share their low bits, and one salt at two densities, asked for in turn.
  const TexRecipe r = recipeFor(flesh::Region::Thigh, square(0.05f), 0.05f);
  std::vector<float> xs;
  for (int c = 0; c < 40; ++c) xs.push_back(-0.02f + 0.0007f * static_cast<float>(c));
  flesh::detail::SectionRows rows(r, xs.data(), static_cast<int>(xs.size()));
  const CellPattern asked[] = {
      {520.0f, 0x11u}, {520.0f, 0x51u}, {700.0f, 0x11u}, {520.0f, 0x11u}, {700.0f, 0x91u}};
  for (int row = 0; row < 3; ++row) {
    const float y = 0.013f + 0.0007f * static_cast<float>(row);
    rows.beginRow(row, y);
    for (std::size_t col = 0; col < xs.size(); ++col)
      for (const CellPattern& p : asked) {
        const reference::detail::Cells want = reference::detail::sectionCells(xs[col], y, p.density, p.salt);
        const flesh::detail::Cells got = rows.cells(p.density, p.salt).at(static_cast<int>(col));
        ASSERT_EQ(want.f1, got.f1) << p.density << " " << p.salt << " at " << col;
        ASSERT_EQ(want.f2, got.f2) << p.density << " " << p.salt << " at " << col;
        ASSERT_EQ(want.id, got.id) << p.density << " " << p.salt << " at " << col;
      }
  }
}

TEST(SectionColor, FatUnderTheSkinIsYellowAndFatInACavityDarkRed) {
  Section s;
  s.region = static_cast<uint8_t>(flesh::Region::Waist);
  s.band = true;
  s.bandLo = -1.0f;
  s.bandHi = 1.0f;
  s.bandDepth = 0.01f;
  const ConstNoise dull{-1.0f};  // no stain, no broad or fine variation
  for (int i = 0; i < 40; ++i) {
    const float x = 0.0003f * static_cast<float>(i);
    ASSERT_EQ(flesh::tissueAtT(s, x, 0, 0.003f, dull).kind, tissue::fat);
    const RGB under = flesh::sectionColorT(s, x, 0, 0.003f, dull);
    EXPECT_GT(under.r, 180.0f);
    EXPECT_GT(under.g, 110.0f);
    EXPECT_LT(under.b, 90.0f);
    ASSERT_EQ(flesh::tissueAtT(s, x, 0, 0.02f, dull).t, 1.0f);
    const RGB cavity = flesh::sectionColorT(s, x, 0, 0.02f, dull);
    EXPECT_GT(cavity.r, 2.4f * cavity.g);
    EXPECT_LT(cavity.g, 50.0f);
  }
}

TEST(SectionColor, BloodStainsEveryTissueButSkinAndLumen) {
  const ConstNoise bloody{1.0f};  // the stain at full strength wherever it may go
  Section s;
  s.region = 1;
  s.blobs.push_back(flesh::detail::makeBlob(80, tissue::artery, tissue::lumen, 0, 0, 0.004f, 0.004f, 0.003f,
                                            0.001f, -0.008f));
  s.blobs.push_back(flesh::detail::makeBlob(50, tissue::bone, tissue::marrow, 0.03f, 0, 0.01f, 0.01f, 0.012f,
                                            0.004f, -0.002f));
  struct Case {
    const char* what;
    float x, depth;
    uint8_t kind;
    RGB expected;
    float tol;
  };
  const Case cases[] = {
      {"rim line", 0.01f, 0.0003f, tissue::skin, {120, 72, 60}, 0},
      {"skin", 0.01f, 0.001f, tissue::skin, {228, 176, 168}, 0},
      {"lumen", 0.0f, 0.05f, tissue::lumen, {100, 10, 14}, 1e-4f},     // m = 0.6 of the broad variation 1
      {"muscle", -0.02f, 0.05f, tissue::muscle, {105, 8, 12}, 1e-3f},  // stain 1.188 * 0.9, clamped to 1
  };
  for (const Case& c : cases) {
    ASSERT_EQ(flesh::tissueAtT(s, c.x, 0, c.depth, bloody).kind, c.kind) << c.what;
    const RGB got = flesh::sectionColorT(s, c.x, 0, c.depth, bloody);
    EXPECT_NEAR(got.r, c.expected.r, c.tol) << c.what;
    EXPECT_NEAR(got.g, c.expected.g, c.tol) << c.what;
    EXPECT_NEAR(got.b, c.expected.b, c.tol) << c.what;
  }
  // Bone and fat take only 0.6 of it: 1.188 * 0.6 of the way to the blood colour.
  ASSERT_EQ(flesh::tissueAtT(s, 0.03f + 0.008f, 0, 0.05f, bloody).kind, tissue::bone);
  const RGB bone = flesh::sectionColorT(s, 0.038f, 0, 0.05f, bloody);
  EXPECT_GT(bone.r, 105.0f + 1.0f);
  EXPECT_GT(bone.g, 8.0f + 20.0f);
}

// The render as plainly as it can be written: every distance from the outline itself, every
// sample from the noise itself, every colour from the code as first written (section_reference.h),
// no bound and no shortcut.
GenTex plainRender(TexRecipe const& r, int size) {
  GenTex out;
  out.w = out.h = size;
  out.px.assign(static_cast<std::size_t>(size * size), 0xFFE4B0A8u);
  const flesh::Noise noise(r.seed);
  auto dist = [&](float x, float y) {
    return flesh::polyDistance(r.outline.data(), r.outline.data() + r.outline.size(), x, y);
  };
  const int g = size / 8 + 2;
  const float fs = static_cast<float>(size);
  std::vector<float> D(static_cast<std::size_t>(g * g));
  for (int gy = 0; gy < g; ++gy)
    for (int gx = 0; gx < g; ++gx)
      D[static_cast<std::size_t>(gy * g + gx)] = dist(r.x0 + r.extent * static_cast<float>(8 * gx) / fs,
                                                      r.y0 + r.extent * static_cast<float>(8 * gy) / fs);
  auto at = [&](int gy, int gx) { return D[static_cast<std::size_t>(gy * g + gx)]; };
  auto byte = [](float v) { return v >= 255.0f ? 255u : (v > 0.0f ? static_cast<uint32_t>(v) : 0u); };
  for (int row = 0; row < size; ++row)
    for (int col = 0; col < size; ++col) {
      const float x = r.x0 + r.extent * (static_cast<float>(col) + 0.5f) / fs;
      const float y = r.y0 + r.extent * (static_cast<float>(row) + 0.5f) / fs;
      const float d00 = at(row / 8, col / 8), d01 = at(row / 8, col / 8 + 1), d10 = at(row / 8 + 1, col / 8),
                  d11 = at(row / 8 + 1, col / 8 + 1);
      float d;
      if (d00 > 0.012f && d01 > 0.012f && d10 > 0.012f && d11 > 0.012f) {
        const float fx = (static_cast<float>(col % 8) + 0.5f) / 8.0f,
                    fy = (static_cast<float>(row % 8) + 0.5f) / 8.0f;
        d = (d00 * (1.0f - fx) + d01 * fx) * (1.0f - fy) + (d10 * (1.0f - fx) + d11 * fx) * fy;
      } else {
        d = dist(x, y);
      }
      if (d <= 0.0f) continue;
      const RGB c = reference::sectionColorT(r.section, x, y, d, noise);
      out.px[static_cast<std::size_t>(row * size + col)] =
          0xFF000000u + (byte(c.r) << 16) + (byte(c.g) << 8) + byte(c.b);
    }
  return out;
}

TEST(RenderSection, EqualsThePlainRenderToTheBit) {
  // Every region, sizes that are and are not multiples of the four pixels done at once, pixels
  // from a tenth of a millimetre to several millimetres, several seeds of the noise and of the
  // gut's loops, a texture turned half round, and fat layers thick enough to reach past the
  // depth where the coarse distances are blended.
  struct Case {
    flesh::Region region;
    int points;
    float rx, ry;
    int size;
    uint32_t seed;
    bool mirrored;
    float fat = 1.0f;  // times the section's own fat layer
  };
  const Case cases[] = {
      {flesh::Region::Thigh, 176, 0.07f, 0.06f, 256, 36, false},
      {flesh::Region::Chest, 120, 0.15f, 0.11f, 160, 36, false},
      {flesh::Region::Waist, 90, 0.13f, 0.1f, 128, 36, false},
      {flesh::Region::Head, 60, 0.08f, 0.09f, 112, 36, false},
      {flesh::Region::Neck, 40, 0.06f, 0.055f, 64, 36, false},
      {flesh::Region::Forearm, 7, 0.04f, 0.035f, 48, 36, false},
      {flesh::Region::Thigh, 150, 0.08f, 0.07f, 250, 7, false},
      {flesh::Region::Calf, 90, 0.05f, 0.045f, 131, 0xFFFFFFFFu, false},
      {flesh::Region::UpperArm, 80, 0.045f, 0.04f, 97, 2, true},
      {flesh::Region::Pelvis, 100, 0.14f, 0.1f, 203, 913, false},
      {flesh::Region::Chest, 64, 0.16f, 0.12f, 33, 5, false},
      {flesh::Region::Other, 30, 0.05f, 0.05f, 75, 1, true},
      {flesh::Region::Waist, 60, 0.12f, 0.1f, 21, 99, false},
      {flesh::Region::Thigh, 120, 0.09f, 0.08f, 384, 12, false, 3.0f},
      {flesh::Region::Waist, 90, 0.13f, 0.1f, 128, 40, true, 2.5f},
  };
  for (const Case& c : cases) {
    TexRecipe r = recipeFor(c.region, wobblyLoop(c.points, c.rx, c.ry, 0.04f, 11 + c.seed),
                            std::fmax(c.rx, c.ry) * 1.1f, c.seed, c.seed + 3u);
    r.section.scale *= c.fat;
    if (c.mirrored) {  // a negative extent runs both axes backwards: the picture turned half round
      r.x0 += r.extent;
      r.y0 += r.extent;
      r.extent = -r.extent;
    }
    GenTex fast;
    flesh::renderSection(r, c.size, fast);
    const GenTex plain = plainRender(r, c.size);
    ASSERT_EQ(fast.px.size(), plain.px.size());
    std::size_t differ = 0, painted = 0;
    for (std::size_t i = 0; i < fast.px.size(); ++i) {
      differ += fast.px[i] != plain.px[i];
      painted += plain.px[i] != flesh::kSectionSkin;
    }
    EXPECT_EQ(differ, 0u) << int(c.region) << " at " << c.size;
    EXPECT_GT(painted, fast.px.size() / 4) << int(c.region) << " at " << c.size;  // the cases show tissue
  }
}

TEST(SectionColor, APixelsChannelsAreTheChannelBytesOfItsColour) {
  // Channels in range, at and past both ends, infinities and not numbers, in every channel.
  const float values[] = {0.0f,         -0.0f,  0.5f,  1.0f,  127.9f, 254.99f,          255.0f,
                          255.5f,       300.0f, 1e30f, -1.0f, -1e30f, __builtin_inff(), -__builtin_inff(),
                          std::nanf("")};
  for (float r : values)
    for (float g : values)
      for (float b : values) {
        const uint32_t want = 0xFF000000u + (flesh::detail::channelByte(r) << 16) +
                              (flesh::detail::channelByte(g) << 8) + flesh::detail::channelByte(b);
        ASSERT_EQ(flesh::detail::packRGB(RGB{r, g, b}), want) << r << " " << g << " " << b;
      }
}

TEST(SectionColor, EachPointGivesTheColourAsFirstWritten) {
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> coord(-0.12f, 0.12f), depth(0.0f, 0.05f);
  for (int region = 0; region <= 10; ++region) {
    const Section s = flesh::buildSection(static_cast<flesh::Region>(region), 0.1f, 0.11f, 0.09f, 0.1f,
                                          0.003f, -0.002f, static_cast<uint32_t>(region));
    const flesh::Noise noise(static_cast<uint32_t>(40 + region));
    for (int i = 0; i < 3000; ++i) {
      const float x = coord(rng), y = coord(rng), d = depth(rng);
      const RGB want = reference::sectionColorT(s, x, y, d, noise);
      const RGB got = flesh::sectionColor(s, x, y, d, noise);
      ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0) << region << " at " << x << ", " << y << ", " << d;
    }
  }
}

TEST(RenderSection, SkinOutsideThenTheRimLineThenSkinThenTissue) {
  // A 2 cm square opening on 0.1 mm pixels: column 20 lies 0.05 mm inside its left edge.
  TexRecipe r = recipeFor(flesh::Region::Thigh, square(0.01f), 0.01f);
  r.x0 = r.y0 = -0.012f;
  r.extent = 0.024f;
  GenTex tex;
  flesh::renderSection(r, 240, tex);
  ASSERT_EQ(tex.w, 240);
  ASSERT_EQ(tex.h, 240);
  ASSERT_EQ(tex.px.size(), 240u * 240u);
  auto at = [&](int row, int col) { return tex.px[static_cast<std::size_t>(row * 240 + col)]; };
  const int mid = 120;
  EXPECT_EQ(at(0, 0), flesh::kSectionSkin);
  EXPECT_EQ(at(mid, 17), flesh::kSectionSkin);  // outside
  EXPECT_EQ(at(mid, 20), 0xFF78483Cu);          // 0.05 mm inside: the dark rim line
  EXPECT_EQ(at(mid, 24), 0xFF78483Cu);          // 0.45 mm
  EXPECT_EQ(at(mid, 25), 0xFFE4B0A8u);          // 0.55 mm: skin
  EXPECT_EQ(at(mid, 35), 0xFFE4B0A8u);          // 1.55 mm
  EXPECT_NE(at(mid, 40), 0xFFE4B0A8u);          // 2.05 mm: fat
  EXPECT_EQ(at(mid, 219), 0xFF78483Cu);         // the right edge, mirrored
  for (uint32_t p : tex.px) ASSERT_EQ(p >> 24, 0xFFu);
}

TEST(RenderSection, CoarseDistancesOnePerEightPixels) {
  const TexRecipe r = recipeFor(flesh::Region::Calf, square(0.03f), 0.03f);
  for (auto [size, grid] : {std::pair{16, 4}, std::pair{512, 66}, std::pair{100, 14}}) {
    GenTex tex;
    EXPECT_EQ(flesh::beginSection(r, size, tex).grid, grid) << size;
  }
}

TEST(RenderSection, SizesOutsideTheRangeGiveAnEmptyTexture) {
  const TexRecipe r = recipeFor(flesh::Region::Calf, square(0.03f), 0.03f);
  const auto recipe = std::make_shared<TexRecipe>(r);
  for (int size : {0, -3, flesh::kMaxSectionSize + 1}) {
    GenTex tex;
    tex.w = tex.h = 2;
    tex.px.assign(4, 1);
    tex.recipe = recipe;
    flesh::renderSection(r, size, tex);
    EXPECT_EQ(tex.w, 0);
    EXPECT_EQ(tex.h, 0);
    EXPECT_TRUE(tex.px.empty());
    EXPECT_EQ(tex.recipe, recipe);
  }
}

TEST(RenderSection, SameRecipeSamePixelsAndTheRecipePointerIsLeftAlone) {
  const TexRecipe r = recipeFor(flesh::Region::Waist, wobblyLoop(90, 0.12f, 0.09f, 0.03f, 5), 0.13f);
  GenTex a, b;
  const auto mine = std::make_shared<TexRecipe>();
  b.recipe = mine;
  flesh::renderSection(r, 96, a);
  flesh::renderSection(r, 96, b);
  EXPECT_EQ(a.px, b.px);
  EXPECT_EQ(a.recipe, nullptr);
  EXPECT_EQ(b.recipe, mine);
}

TEST(RenderSection, SmallAndLargeRendersShowOnePicture) {
  const TexRecipe r = recipeFor(flesh::Region::Thigh, wobblyLoop(60, 0.07f, 0.06f, 0.03f, 6), 0.075f);
  GenTex small, large;
  flesh::renderSection(r, 32, small);
  flesh::renderSection(r, 256, large);
  // Pixel (row, col) of the small render and pixel (8 row + 4, 8 col + 4) of the large one lie
  // a twentieth of a small pixel apart.
  int sameSide = 0;
  double diff = 0;
  for (int row = 0; row < 32; ++row)
    for (int col = 0; col < 32; ++col) {
      const uint32_t s = small.px[static_cast<std::size_t>(row * 32 + col)];
      const uint32_t l = large.px[static_cast<std::size_t>((8 * row + 4) * 256 + 8 * col + 4)];
      sameSide += (s == flesh::kSectionSkin) == (l == flesh::kSectionSkin);
      for (int sh : {0, 8, 16}) diff += std::abs(int((s >> sh) & 255) - int((l >> sh) & 255));
    }
  EXPECT_GE(sameSide, 1000);
  EXPECT_LT(diff / (32 * 32 * 3), 30.0);
}

TEST(RenderSection, RowsPaintedByThreadsEqualOneSequentialPass) {
  const TexRecipe r = recipeFor(flesh::Region::Chest, wobblyLoop(120, 0.15f, 0.11f, 0.02f, 7), 0.16f);
  GenTex sequential;
  flesh::renderSection(r, 128, sequential);
  GenTex threaded;
  const flesh::SectionRaster raster = flesh::beginSection(r, 128, threaded);
  std::vector<std::thread> workers;
  for (int k = 0; k < 4; ++k)
    workers.emplace_back([&, k] { flesh::renderSectionRows(raster, 32 * k, 32 * k + 32, threaded); });
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(threaded.w, 128);
  EXPECT_EQ(threaded.px, sequential.px);
}

TEST(RenderSection, EveryRegionPaintsTheOpeningAndOnlyTheOpening) {
  for (int region = 0; region <= 10; ++region) {
    const TexRecipe r =
        recipeFor(static_cast<flesh::Region>(region), wobblyLoop(70, 0.06f, 0.05f, 0.02f, 8), 0.065f);
    GenTex tex;
    flesh::renderSection(r, 64, tex);
    int painted = 0;
    for (int row = 0; row < 64; ++row)
      for (int col = 0; col < 64; ++col) {
        const float x = r.x0 + r.extent * (static_cast<float>(col) + 0.5f) / 64.0f;
        const float y = r.y0 + r.extent * (static_cast<float>(row) + 0.5f) / 64.0f;
        const float d = flesh::polyDistance(r.outline.data(), r.outline.data() + r.outline.size(), x, y);
        const uint32_t p = tex.px[static_cast<std::size_t>(row * 64 + col)];
        if (d <= 0.0f) {
          ASSERT_EQ(p, flesh::kSectionSkin) << region;
        }
        if (d > 0.003f) {
          ++painted;
          ASSERT_NE(p, 0xFFFF00FFu) << region;  // no tissue without a colour
        }
      }
    EXPECT_GT(painted, 1200) << region;
  }
}

}  // namespace
