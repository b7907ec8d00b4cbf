/*
 * Checks how a cross section of a body region is laid out and which tissue is found at a point of
 * it. The layout tests call buildSection with four reaches, an axis and a seed, then compare the
 * resulting blobs, muscle centres, band and fat scale with expected values. The tissue tests pass
 * a section, a point (x, y) and a depth below the rim to tissueAt, and check the kind, relief and
 * t that come back. Where exact borders matter, small sections are assembled by hand and queried
 * through tissueAtT with a noise of zero. Lengths are in metres.
 */
#include "flesh/section.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using flesh::Blob;
using flesh::Region;
using flesh::Section;
namespace tissue = flesh::tissue;

// Noise that is 0 everywhere: outlines without wobble, points without displacement.
struct ZeroNoise {
  float at(flesh::V3) const { return 0.0f; }
};

// The fixed seed makes the noise repeat from run to run, which the counts of brain, furrow and
// wobble hits below rely on.
const flesh::Noise kNoise(77);

// Gives all four sides the same reach. In buildSection the order is -x, +x, -y, +y, as the rib
// test shows with four different values.
Section section(Region r, float reach = 0.07f, float ax = 0.0f, float ay = 0.0f, uint32_t seed = 7) {
  return flesh::buildSection(r, reach, reach, reach, reach, ax, ay, seed);
}

// Keeps the list order, so comparing ids also checks the order of the elements. That order
// matters: tests take blobs[0] as the main bone, and among equal ids the earlier element wins.
std::vector<int32_t> ids(Section const& s) {
  std::vector<int32_t> out;
  for (const Blob& b : s.blobs) out.push_back(b.id);
  return out;
}

TEST(SectionLayout, ElementsAndMuscleCentresPerRegion) {
  struct Case {
    Region region;
    std::vector<int32_t> ids;
    std::size_t muscles;
  };
  // The 14 entries of 48 are the ribs, so the chest has 4 + 14 + 5 = 23 elements.
  const std::vector<int32_t> chest = [] {
    std::vector<int32_t> v{50, 51, 49, 50};
    v.insert(v.end(), 14, 48);
    v.insert(v.end(), {80, 78, 65, 66, 66});
    return v;
  }();
  // The last two rows use region values that get the same layout as Region::Other: one bone and
  // three muscle centres.
  const Case cases[] = {
      {Region::Thigh, {50, 80, 79, 78}, 8},
      {Region::Calf, {50, 49, 80, 79}, 5},
      {Region::UpperArm, {50, 80, 79, 78}, 5},
      {Region::Forearm, {50, 49, 80, 80}, 6},
      {Region::Neck, {50, 51, 49, 70, 69, 80, 79, 80, 79}, 7},
      {Region::Chest, chest, 6},
      {Region::Head, {}, 0},
      {Region::Other, {50}, 3},
      {static_cast<Region>(10), {50}, 3},
      {static_cast<Region>(255), {50}, 3},
  };
  for (const Case& c : cases) {
    const Section s = section(c.region);
    // The raw value is kept even when the layout falls back, so 255 stays 255 here.
    EXPECT_EQ(s.region, static_cast<uint8_t>(c.region));
    EXPECT_EQ(ids(s), c.ids) << int(c.region);
    EXPECT_EQ(s.muscles.size(), c.muscles) << int(c.region);
  }
}

TEST(SectionLayout, WaistAndPelvisShareTheAbdomenWithSmallGutLoops) {
  for (Region r : {Region::Waist, Region::Pelvis}) {
    const Section s = section(r, 0.14f);
    ASSERT_GT(s.blobs.size(), 9u);
    const std::vector<int32_t> all = ids(s);
    // The nine fixed elements come first and the small loops are appended after them. The size
    // assertion above must stay ahead of this line, or begin() + 9 could run past the end.
    const std::vector<int32_t> fixed(all.begin(), all.begin() + 9);
    EXPECT_EQ(fixed, (std::vector<int32_t>{50, 51, 49, 80, 79, 60, 60, 41, 41}));
    for (std::size_t i = 9; i < s.blobs.size(); ++i) {
      // By the ellipse limit below, a loop centre with x = 0 may lie at most 0.883 of the reach
      // from the middle, about 0.124 m; with y = 0 it may reach 0.958 of it, about 0.134 m.
      const Blob& g = s.blobs[i];
      EXPECT_EQ(g.id, 40);
      EXPECT_EQ(g.tissue, tissue::gut);
      EXPECT_EQ(g.inner, tissue::gutContent);
      // Inside the abdomen's ellipse, clear of every element that is not gut.
      EXPECT_LE((g.x / 0.14f) * (g.x / 0.14f) * 0.85f + (g.y / 0.14f) * (g.y / 0.14f), 0.78f);
      // Taking the longer half axis treats the ellipse as a circle around it, so the gap test
      // holds in whatever direction the neighbour lies.
      const float r = g.rx > g.ry ? g.rx : g.ry;
      // Stops before indices 7 and 8, the two elements with id 41, which the small loops need not
      // keep clear of.
      for (std::size_t k = 0; k < 7; ++k) {
        const Blob& o = s.blobs[k];
        // Demands a gap of 1 mm between the enclosing circles; the 1e-6 only absorbs float
        // rounding.
        EXPECT_GE(std::hypot(g.x - o.x, g.y - o.y), std::fmax(o.rx, o.ry) + r + 0.001f - 1e-6f);
      }
    }
    EXPECT_EQ(s.muscles.size(), 8u);
    EXPECT_TRUE(s.band);
    EXPECT_FLOAT_EQ(s.bandLo, -0.36f * 0.14f);
    EXPECT_FLOAT_EQ(s.bandHi, 0.95f * 0.14f);
    EXPECT_FLOAT_EQ(s.bandDepth, 0.022f);
    EXPECT_FLOAT_EQ(s.scale, 1.4f);
  }
}

TEST(SectionLayout, SmallGutLoopsDependOnlyOnReachesAndSeed) {
  // Flattens the loops into one list of floats, so a different count shows up as well as a
  // different value. The comparisons are exact: equal inputs must give equal floats.
  auto loops = [](uint32_t seed, float reach) {
    std::vector<float> out;
    for (const Blob& b : section(Region::Waist, reach, 0, 0, seed).blobs)
      if (b.id == 40) out.insert(out.end(), {b.x, b.y, b.rx, b.ry, b.relief, b.wall});
    return out;
  };
  EXPECT_EQ(loops(7, 0.14f), loops(7, 0.14f));
  EXPECT_NE(loops(7, 0.14f), loops(8, 0.14f));
  EXPECT_NE(loops(7, 0.14f), loops(7, 0.15f));
}

TEST(SectionLayout, AnOpeningNoBodyCouldHaveGetsNoSmallGutLoops) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN needs its own attention in any range check, since every ordered comparison with it is
  // false. 2.01 is an ordinary finite number that must still be refused. The bad value goes in as
  // the -x and +y reach, while the fixed elements and the band must remain.
  for (float bad : {inf, -inf, nan, 1e6f, 2.01f}) {
    const Section s = flesh::buildSection(Region::Waist, bad, 0.1f, 0.1f, bad, 0, 0, 1);
    EXPECT_EQ(s.blobs.size(), 9u) << bad;
    EXPECT_TRUE(s.band);
  }
  // An opening 0.6 m wide and 0.4 m high still gets loops, so the limit must not be tightened to
  // exclude it.
  EXPECT_GT(flesh::buildSection(Region::Waist, 0.3f, 0.3f, 0.2f, 0.2f, 0, 0, 1).blobs.size(), 9u);
}

TEST(SectionLayout, BandsAndFatScales) {
  struct Case {
    Region region;
    bool band;
    float lo, hi, depth, scale;
  };
  const float R = 0.1f;
  // The chest band scales with the reach, here from -0.062 to 0.082, while the head's runs from -1
  // to 1 whatever the reach and so covers the whole section.
  const Case cases[] = {
      {Region::Thigh, false, 0, 0, 0.02f, 1},
      {Region::Neck, false, 0, 0, 0.02f, 0.6f},
      {Region::Chest, true, -0.62f * R, 0.82f * R, 0.026f, 1},
      {Region::Head, true, -1, 1, 0.012f, 0.3f},
      {Region::Other, false, 0, 0, 0.02f, 1},
  };
  for (const Case& c : cases) {
    const Section s = section(c.region, R);
    EXPECT_EQ(s.band, c.band) << int(c.region);
    EXPECT_FLOAT_EQ(s.bandLo, c.lo) << int(c.region);
    EXPECT_FLOAT_EQ(s.bandHi, c.hi) << int(c.region);
    EXPECT_FLOAT_EQ(s.bandDepth, c.depth) << int(c.region);
    EXPECT_FLOAT_EQ(s.scale, c.scale) << int(c.region);
    EXPECT_EQ(s.seed, 7u);
  }
}

TEST(SectionLayout, TheSpineSitsOnTheAxisOnlyWhenTheAxisLiesLowEnough) {
  const float D = 0.1f;
  struct Case {
    Region region;
    float k;
  };
  // The height expected is the lower of the axis and -k * D. For the neck that is -0.025 with the
  // axis at 0, but -0.08 when the axis is there, which is below the limit of all three regions.
  // The x coordinate follows the axis.
  for (const Case c : {Case{Region::Neck, 0.25f}, Case{Region::Waist, 0.55f}, Case{Region::Chest, 0.6f}}) {
    EXPECT_FLOAT_EQ(section(c.region, D, 0.01f, 0.0f).blobs[0].y, -c.k * D) << int(c.region);
    EXPECT_FLOAT_EQ(section(c.region, D, 0.01f, -0.08f).blobs[0].y, -0.08f) << int(c.region);
    EXPECT_FLOAT_EQ(section(c.region, D, 0.01f, 0.0f).blobs[0].x, 0.01f) << int(c.region);
  }
}

TEST(SectionLayout, ChestRibsRingTheOpening) {
  const Section s = flesh::buildSection(Region::Chest, 0.1f, 0.12f, 0.08f, 0.09f, 0, 0, 1);
  int ribs = 0;
  for (const Blob& b : s.blobs) {
    if (b.id != 48) continue;
    // Spreads 14 ribs evenly from -2.5 to 2.5 rad, with 0 pointing to +y. This leaves about 1.28
    // rad open around -y, where the spine lies. The counter doubles as the index, so ribs must be
    // stored in order of angle.
    const float a = 5.0f * static_cast<float>(ribs) / 13.0f - 2.5f;
    const float sx = 0.86f * std::sin(a), cy = 0.86f * std::cos(a);
    // Each sign picks the reach of its own side. The first rib has sin(-2.5) = -0.598 and
    // cos(-2.5) = -0.801, so it lies near x = -0.0515 and y = -0.0551.
    EXPECT_NEAR(b.x, sx * (sx >= 0 ? 0.12f : 0.1f), 1e-6f) << ribs;
    EXPECT_NEAR(b.y, cy * (cy >= 0 ? 0.09f : 0.08f), 1e-6f) << ribs;
    EXPECT_EQ(b.tissue, tissue::bone);
    EXPECT_EQ(b.inner, tissue::marrow);
    ++ribs;
  }
  EXPECT_EQ(ribs, 14);
}

// True when no element of the section reaches the point, wobble included.
bool clearOfElements(Section const& s, float x, float y) {
  for (const Blob& b : s.blobs) {
    const float dx = (x - b.x) / b.rx, dy = (y - b.y) / b.ry;
    // 1.2544 is 1.12 squared: a point counts as clear only when it is more than 12 % outside the
    // outline.
    if (dx * dx + dy * dy <= 1.2544f) return false;
  }
  return true;
}

// Points that lie in no element of the region's section (reach 0.07 m).
struct Probe {
  Region region;
  float x, y;
};
const Probe kProbes[] = {
    {Region::Thigh, 0.03f, 0.0f},    {Region::Calf, -0.03f, 0.04f}, {Region::UpperArm, 0.03f, 0.02f},
    {Region::Forearm, 0.0f, -0.02f}, {Region::Neck, 0.02f, -0.04f}, {Region::Waist, 0.04f, -0.06f},
    {Region::Chest, -0.035f, 0.01f}, {Region::Head, 0.0f, 0.0f},    {Region::Pelvis, 0.04f, -0.06f},
    {Region::Other, 0.03f, 0.03f},
};

TEST(TissueAt, SkinThenFatFromTheRimInEveryRegion) {
  for (const Probe& p : kProbes) {
    const Section s = section(p.region);
    // Guards the probe table: if a changed layout puts an element over a probe, the test stops
    // here instead of reporting a wrong layer.
    ASSERT_TRUE(clearOfElements(s, p.x, p.y)) << int(p.region);
    EXPECT_EQ(flesh::tissueAt(s, p.x, p.y, 0.001f, kNoise).kind, tissue::skin) << int(p.region);
    // 2.5 mm is below the 1.6 mm of skin and still above the thinnest fat's lower edge, which is
    // 1.6 + 4 * 0.3 = 2.8 mm in the head.
    const flesh::TissueAt fat = flesh::tissueAt(s, p.x, p.y, 0.0025f, kNoise);
    EXPECT_EQ(fat.kind, tissue::fat) << int(p.region);
    EXPECT_FLOAT_EQ(fat.relief, 0.001f);
    EXPECT_EQ(fat.t, 0.0f);
    // Past the thickest fat (8 mm times the scale, under 1.6 mm of skin) the layers never
    // come back.
    const float below = 0.008f * s.scale + 0.0016f + 1e-4f;
    // With a scale of 1 the walk starts at 9.7 mm, in the head at 4.1 mm.
    for (float d = below; d < 0.05f; d += 0.0005f) {
      const flesh::TissueAt t = flesh::tissueAt(s, p.x, p.y, d, kNoise);
      ASSERT_NE(t.kind, tissue::skin) << int(p.region) << " at " << d;
      // Fat as such may appear again, because the abdomen's cavity is fat too. That fat has t = 1,
      // so t = 0 is what marks the layer under the skin.
      ASSERT_FALSE(t.kind == tissue::fat && t.t == 0.0f) << int(p.region) << " at " << d;
    }
  }
}

TEST(TissueAt, BeyondTheDepthReachOnlyThePointMatters) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> coord(-0.08f, 0.08f);
  for (int region = 0; region <= 10; ++region) {
    const Section s = section(static_cast<Region>(region), 0.09f);
    const float reach = flesh::sectionDepthReach(s);
    ASSERT_LT(reach, 0.04f);
    for (int i = 0; i < 2000; ++i) {
      const float x = coord(rng), y = coord(rng);
      // Goes up to about 43 mm past the reach. All three results must match exactly, so nothing
      // that still varies with depth may remain beyond sectionDepthReach.
      const float deeper = reach + 0.05f * static_cast<float>(i % 7) / 7.0f;
      const flesh::TissueAt a = flesh::tissueAt(s, x, y, reach, kNoise),
                            b = flesh::tissueAt(s, x, y, deeper, kNoise);
      ASSERT_EQ(a.kind, b.kind) << region;
      ASSERT_EQ(a.relief, b.relief) << region;
      ASSERT_EQ(a.t, b.t) << region;
    }
  }
}

TEST(TissueAt, TheFatLayerFollowsItsScale) {
  // Fat is 4 to 8 mm times the scale: at least 4 mm deep in total in the neck, 2.8 mm in the head.
  for (int i = 0; i < 50; ++i) {
    const float x = -0.02f + 0.0008f * static_cast<float>(i);
    // The skin's 1.6 mm plus the thinnest fat, 4 mm * 0.6, gives 4.0 mm, and the depth tested
    // stays just short of it. Fifty points are tried along x.
    EXPECT_EQ(flesh::tissueAt(section(Region::Neck), x, -0.05f, 0.00399f, kNoise).kind, tissue::fat);
    EXPECT_EQ(flesh::tissueAt(section(Region::Head), x, 0.0f, 0.00279f, kNoise).kind, tissue::fat);
  }
}

TEST(TissueAt, TheHeadIsSkullAndBrainWithoutMuscle) {
  const Section s = section(Region::Head);
  int brain = 0, furrow = 0;
  for (int i = 0; i < 400; ++i) {
    const float x = -0.05f + 0.00025f * static_cast<float>(i);
    // 8 mm lies below the thickest skin and fat, 1.6 + 2.4 = 4 mm, and above the skull's inner
    // face at 12 mm.
    const flesh::TissueAt skull = flesh::tissueAt(s, x, 0.01f, 0.008f, kNoise);
    EXPECT_EQ(skull.kind, tissue::bone);
    EXPECT_FLOAT_EQ(skull.relief, 0.006f);
    const flesh::TissueAt deep = flesh::tissueAt(s, x, 0.01f, 0.015f, kNoise);
    if (deep.kind == tissue::brain) {
      ++brain;
      EXPECT_FLOAT_EQ(deep.relief, 0.004f);
      EXPECT_NEAR(deep.t, 0.5f, 1e-5f);  // 3 mm past the skull's 12 mm, of 6 mm
    } else {
      ASSERT_EQ(deep.kind, tissue::lumen);
      EXPECT_FLOAT_EQ(deep.relief, -0.003f);
      ++furrow;
    }
    const flesh::TissueAt deeper = flesh::tissueAt(s, x, 0.01f, 0.05f, kNoise);
    ASSERT_TRUE(deeper.kind == tissue::brain || deeper.kind == tissue::lumen);
    if (deeper.kind == tissue::brain) {
      // t is capped: 38 mm past the skull would give 6.3 without the limit.
      EXPECT_FLOAT_EQ(deeper.t, 1.0f);
    }
  }
  EXPECT_GT(brain, 200);
  EXPECT_GT(furrow, 0);
}

TEST(TissueAt, LimbBoneHasMarrowInItsCoreAndRoughBoneInItsWall) {
  const Section s = section(Region::Thigh, 0.07f, 0.004f, -0.003f);
  const Blob& bone = s.blobs[0];
  // Share of the radius at which the core ends. Inside it t is the radius share divided by thr, so
  // halfway out gives 0.5 / 0.62 = 0.81; in the wall t is the radius share itself.
  const float thr = 1.0f - bone.wall / 0.0125f;  // 0.62
  const flesh::TissueAt centre = flesh::tissueAt(s, 0.004f, -0.003f, 0.05f, kNoise);
  EXPECT_EQ(centre.kind, tissue::marrow);
  EXPECT_FLOAT_EQ(centre.relief, -0.002f);
  EXPECT_FLOAT_EQ(centre.t, 0.0f);
  const flesh::TissueAt core = flesh::tissueAt(s, 0.004f + 0.5f * 0.0125f, -0.003f, 0.05f, kNoise);
  EXPECT_EQ(core.kind, tissue::marrow);
  EXPECT_NEAR(core.t, 0.5f / thr, 1e-5f);
  const flesh::TissueAt wall = flesh::tissueAt(s, 0.004f, -0.003f + 0.8f * 0.0125f, 0.05f, kNoise);
  EXPECT_EQ(wall.kind, tissue::bone);
  EXPECT_GE(wall.relief, 0.012f);
  EXPECT_LE(wall.relief, 0.012f + 0.016f);
  EXPECT_NEAR(wall.t, 0.8f, 1e-5f);
}

// Sets only the region and the two lists; the other fields keep the defaults of Section.
Section custom(std::vector<Blob> blobs, std::vector<std::pair<float, float>> muscles = {}) {
  Section s;
  s.region = 1;
  s.blobs = std::move(blobs);
  s.muscles = std::move(muscles);
  return s;
}

TEST(TissueAt, OverlappingElementsGoToTheHigherId) {
  // The last three arguments are the relief of the wall or body, the wall's thickness and the
  // relief of the core. Here the core ends at 1 - 4 / 10 = 0.6 of the radius.
  const Blob bone =
      flesh::detail::makeBlob(50, tissue::bone, tissue::marrow, 0, 0, 0.01f, 0.01f, 0.012f, 0.004f, -0.002f);
  const Blob vessel = flesh::detail::makeBlob(80, tissue::artery, tissue::lumen, 0.008f, 0, 0.004f, 0.004f,
                                              0.003f, 0.001f, -0.008f);
  // Lies 1 mm beside the artery, so the point x = 0.0085, y = 0.0034 is as far from both centres:
  // 3.44 mm, or 0.86 of the radius. That is past the core's edge at 0.75, leaving only list order
  // to decide.
  const Blob vein = flesh::detail::makeBlob(80, tissue::vein, tissue::lumen, 0.009f, 0, 0.004f, 0.004f, 0.0f,
                                            0.001f, -0.005f);
  const ZeroNoise zero;
  // Whichever order they are listed in, the vessel wins where it lies inside the bone.
  for (const Section& s : {custom({bone, vessel}), custom({vessel, bone})}) {
    // The point is at 0.8 of the vessel's radius, in its wall, but at 0.48 of the bone's, in the
    // marrow. The next point is at 0.375 of the vessel's radius, in its core, though the bone has
    // its wall there.
    EXPECT_EQ(flesh::tissueAtT(s, 0.0048f, 0, 0.05f, zero).kind, tissue::artery);
    EXPECT_EQ(flesh::tissueAtT(s, 0.0095f, 0, 0.05f, zero).kind, tissue::lumen);
    EXPECT_EQ(flesh::tissueAtT(s, -0.008f, 0, 0.05f, zero).kind, tissue::bone);
  }
  // Among equal ids the earlier element wins (a point in the walls of both).
  EXPECT_EQ(flesh::tissueAtT(custom({vessel, vein}), 0.0085f, 0.0034f, 0.05f, zero).kind, tissue::artery);
  EXPECT_EQ(flesh::tissueAtT(custom({vein, vessel}), 0.0085f, 0.0034f, 0.05f, zero).kind, tissue::vein);
  // An element without a core is wall or body to its centre.
  const Blob nerve =
      flesh::detail::makeBlob(78, tissue::nerve, tissue::none, 0, 0, 0.004f, 0.004f, 0.002f, 0, 0);
  const flesh::TissueAt n = flesh::tissueAtT(custom({nerve}), 0, 0, 0.05f, zero);
  EXPECT_EQ(n.kind, tissue::nerve);
  EXPECT_FLOAT_EQ(n.relief, 0.002f);
}

TEST(TissueAt, ElementOutlinesWobbleButNeverPastTheirReach) {
  const Blob vessel = flesh::detail::makeBlob(80, tissue::artery, tissue::lumen, 0, 0, 0.004f, 0.004f, 0.003f,
                                              0.001f, -0.008f);
  const Section s = custom({vessel});
  int outsideAt99 = 0, insideAt101 = 0;
  for (int i = 0; i < 360; ++i) {
    const float c = std::cos(static_cast<float>(i) * 0.0174533f),
                sn = std::sin(static_cast<float>(i) * 0.0174533f);
    // 12 % beyond the outline is past any wobble (5 %) and at the edge of the reach.
    EXPECT_NE(flesh::tissueAt(s, 0.00448f * c, 0.00448f * sn, 0.05f, kNoise).kind, tissue::artery);
    // Radii 1 % inside and outside the nominal outline lie well within the wobble, so over a full
    // turn in steps of one degree it must show in both directions.
    outsideAt99 += flesh::tissueAt(s, 0.00396f * c, 0.00396f * sn, 0.05f, kNoise).kind != tissue::artery;
    insideAt101 += flesh::tissueAt(s, 0.00404f * c, 0.00404f * sn, 0.05f, kNoise).kind == tissue::artery;
  }
  EXPECT_GT(outsideAt99, 0);
  EXPECT_GT(insideAt101, 0);
}

TEST(TissueAt, MuscleBelliesArePartedByFascia) {
  const ZeroNoise zero;
  const Section s = custom({}, {{-0.02f, 0.0f}, {0.02f, 0.0f}});
  // The point is 23.9 mm from both centres, and equal distances mean a border.
  const flesh::TissueAt border = flesh::tissueAtT(s, 0.0f, 0.013f, 0.05f, zero);
  EXPECT_EQ(border.kind, tissue::fascia);
  EXPECT_FLOAT_EQ(border.relief, 0.0005f);
  // Near a centre the belly swells: m = 1 - r1 / (r2 + 1e-4).
  const flesh::TissueAt belly = flesh::tissueAtT(s, -0.015f, 0.0f, 0.05f, zero);
  EXPECT_EQ(belly.kind, tissue::muscle);
  // r1 is 5 mm and r2 is 35 mm, so m is about 0.858 and the relief about 6.3 mm.
  const float m = 1.0f - 0.005f / (0.035f + 1e-4f);
  EXPECT_NEAR(belly.t, m, 1e-5f);
  EXPECT_NEAR(belly.relief, 0.002f + 0.005f * m, 1e-7f);
  // One centre: no border anywhere; none: plain muscle.
  EXPECT_EQ(flesh::tissueAtT(custom({}, {{0.0f, 0.0f}}), 0.03f, 0.0f, 0.05f, zero).kind, tissue::muscle);
  // With no centres both distances stay at 1e9 and are equal, which must not be taken for a
  // border.
  const flesh::TissueAt plain = flesh::tissueAtT(custom({}), 0.0f, 0.0f, 0.05f, zero);
  EXPECT_EQ(plain.kind, tissue::muscle);
  EXPECT_FLOAT_EQ(plain.relief, 0.002f);
}

TEST(TissueAt, TheNearestTwoMuscleCentresAsTheLoopFirstWrittenFindsThem) {
  // The loop as first written: the nearest distance, and the least of the rest (the nearest
  // again when two are as near), 1e9 where there is none; a distance that is not a number
  // takes the second place until a number comes after it.
  auto plain = [](std::vector<std::pair<float, float>> const& c, float x, float y) {
    float r1 = 1e9f, r2 = 1e9f;
    for (const auto& p : c) {
      const float dx = x - p.first, dy = y - p.second;
      const float d = std::sqrt(dx * dx + dy * dy);
      if (d < r1) {
        r2 = r1;
        r1 = d;
      } else {
        // The order of the operands decides what happens with NaN. For distances 3, 4, NaN, 5 the
        // second place goes 4, NaN, 5: the comparison with NaN is false, so d is taken and the 4
        // is forgotten. A min that skips NaN would keep 4.
        r2 = r2 < d ? r2 : d;
      }
    }
    return std::pair<float, float>{r1, r2};
  };
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> coord(-0.05f, 0.05f);
  std::uniform_int_distribution<int> pick(0, 15);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int trial = 0; trial < 20000; ++trial) {
    const std::size_t n = static_cast<std::size_t>(trial % 14);
    std::vector<std::pair<float, float>> c;
    for (std::size_t i = 0; i < n; ++i) c.emplace_back(coord(rng), coord(rng));
    const float x = coord(rng), y = coord(rng);
    // Runs in index order, so a copied or mirrored centre takes over whatever was done to the one
    // before it.
    for (std::size_t i = 0; i < n; ++i) {
      const int k = pick(rng);
      if (k == 0 && i > 0) c[i] = c[i - 1];  // two centres in one place: a tie
      if (k == 1 && i > 0) c[i] = {2.0f * x - c[i - 1].first, 2.0f * y - c[i - 1].second};  // mirrored
      if (k == 2 && trial % 7 == 0) c[i].first = nan;
      if (k == 3) c[i] = {x, y};       // on the point
      if (k == 4) c[i].first = 1e30f;  // beyond 1e9
    }
    const std::pair<float, float> want = plain(c, x, y);
    // Starting at 0 shows that nearestTwo writes both results even for an empty list, where 1e9 is
    // expected twice.
    float r1 = 0.0f, r2 = 0.0f;
    flesh::detail::nearestTwo(c, x, y, r1, r2);
    // Compares bits, because NaN is never equal to itself and even a difference in the last bit
    // must fail.
    ASSERT_EQ(std::memcmp(&want.first, &r1, sizeof r1), 0) << trial;
    ASSERT_EQ(std::memcmp(&want.second, &r2, sizeof r2), 0) << trial;
  }
}

TEST(TissueAt, BodyCavities) {
  // Deep inside the cavity band, away from every element.
  const flesh::TissueAt lung = flesh::tissueAt(section(Region::Chest), -0.035f, 0.01f, 0.03f, kNoise);
  EXPECT_EQ(lung.kind, tissue::lung);
  EXPECT_FLOAT_EQ(lung.relief, 0.003f);
  // The abdomen's cavity is fat between the organs, dark with blood (t 1).
  const Section waist = flesh::buildSection(Region::Waist, 0.14f, 0.14f, 0.1f, 0.1f, 0, 0, 1);
  int found = 0;
  for (float x = -0.1f; x < 0.1f; x += 0.002f)
    for (float y = -0.03f; y < 0.09f; y += 0.002f) {
      if (!clearOfElements(waist, x, y)) continue;
      const flesh::TissueAt t = flesh::tissueAt(waist, x, y, 0.03f, kNoise);
      EXPECT_EQ(t.kind, tissue::fat);
      EXPECT_FLOAT_EQ(t.relief, 0.002f);
      EXPECT_FLOAT_EQ(t.t, 1.0f);
      ++found;
    }
  // Without this the loop could skip every point as covered by an element and pass without
  // checking anything.
  EXPECT_GT(found, 10);
  // Shallower than the body wall it is still the wall's muscle.
  EXPECT_EQ(flesh::tissueAt(section(Region::Chest), -0.035f, 0.01f, 0.02f, kNoise).kind == tissue::lung,
            false);
}

}  // namespace
