// Splashes: laying, fitting to the surface, splatter rays, and their drawing.
#include <cmath>

#include "blood_fixture.h"
#include "hostsim.h"

namespace bloodtest {
namespace {

// Lays blood splashes, fits them to the surface below and draws them, then checks the counters,
// vertices and log lines that result. A splash on the world takes the ring slot named by
// splashNext, stays pending while the fit probes its 6 x 6 grid, and is drawn once it is laid and
// visibleFrom has come. The tests therefore read the slot before laying, finish the fit before
// drawing, and set splashPass before calling drawSplashes.
class Splashes : public BloodTest {
 protected:
  // A head-on splash on flat ground at `at`: its long axis +x, its rows along +y, of stored half
  // size 1.35 x `size`.
  Splash& layFlat(vok::V3 at, float size = 0.1f) {
    // Read before the call, because laying a splash moves splashNext on to the slot of the one
    // after it.
    const int slot = *b_->splashNext;
    b_->laySplash(at, size, 0.0f, {0, 0, 1}, {0, 0, -1}, nullptr, kSplashBlood);
    return b_->splashes[slot];
  }
  void fitAll(Splash& s) {
    // Each pass gets a fresh budget of 72, twice the 36 grid points. The cap of 10 passes makes a
    // splash that never settles fail its test instead of hanging it.
    for (int i = 0; i < 10 && s.pending; ++i) {
      int budget = 72;
      b_->fitSplash(s, budget);
    }
  }
};

TEST_F(Splashes, TheRaysOfAShotFollowTheWeaponAndTheStrength) {
  struct Case {
    std::int32_t weapon;
    float strength;
    int rays;
  };
  for (Case c : {Case{25, 0.4f, 1}, Case{34, 1.0f, 7}, Case{24, 1.0f, 6}, Case{31, 1.0f, 5},
                 Case{22, 1.0f, 3}, Case{0, 0.34f, 1}, Case{33, 0.5f, 3}}) {
    // The counter adds up over calls, so without this reset each case would also count the rays of
    // those before it.
    b_->splatterStats[kStatRays] = 0;
    b_->splatterRays({0, 0, 1}, {0, 1, 0}, c.strength, c.weapon, nullptr);
    EXPECT_EQ(b_->splatterStats[kStatRays], c.rays) << "weapon " << c.weapon << " at " << c.strength;
  }
}

TEST_F(Splashes, RaysBehindAShotLaySplashesOnTheWallShownAfterTheirFlight) {
  // The wall's near face is the plane y = 3, straight across the path of a shot that leaves (0, 0,
  // 1.2) along +y.
  hostsim::addBlock({-3, 3, 0}, {3, 3.5f, 3});
  b_->splatterRays({0, 0, 1.2f}, {0, 1, 0}, 1.0f, 34, nullptr);
  EXPECT_EQ(b_->splatterStats[kStatShots], 1);
  EXPECT_GT(b_->splatterStats[kStatOnWalls], 0);
  int walls = 0;
  for (int i = 0; i < kSplashCount; ++i) {
    const Splash& s = b_->splashes[i];
    // Rays that drop to the ground leave splashes with an upward normal; they are passed over so
    // that the checks below see the wall alone.
    if (!s.active || s.normal.z > 0.5f) continue;
    ++walls;
    EXPECT_NEAR(s.normal.y, -1.0f, 1e-5f) << "facing the shot";
    const float dist = len(vok::V3{s.position.x, s.position.y, s.position.z - 1.2f});
    // Drops fly at 14 units a second and the delay is cut to whole milliseconds: a hit 3 units
    // away shows after floor(3 / 14 * 1000) = 214 ms.
    EXPECT_NEAR(static_cast<float>(s.visibleFrom - now()), std::floor(dist / 14.0f * 1000.0f), 1.0f);
    EXPECT_GE(s.runs, 1) << "blood on a wall runs";
    EXPECT_LE(s.runs, 3);
  }
  EXPECT_GT(walls, 0);
}

TEST_F(Splashes, TheVictimAndACarFromInsideAreNotSplashed) {
  const std::uint32_t victim = hostsim::createPed(0, 1.5f, hostsim::kRootHeight);
  b_->splatterRays({0, 0, 1.2f}, {0, 1, 0}, 1.0f, 34, as<CPed>(victim));
  EXPECT_EQ(b_->splatterStats[kStatVictim], 0) << "the line test passes the victim by";
  settings().Splatter = 0;
  b_->splatterRays({0, 0, 1.2f}, {0, 1, 0}, 1.0f, 34, nullptr);
  // Still the 1 counted by the first call: with the setting at 0 the second call returns without
  // counting a shot.
  EXPECT_EQ(b_->splatterStats[kStatShots], 1) << "Splatter off: no rays";
}

TEST_F(Splashes, HeadOnBloodHasNoStretchAGrazingOneStretchesAlongItsPath) {
  Splash& head = layFlat({0, 0, 0});
  EXPECT_FLOAT_EQ(head.aspect, 1.0f);
  const int slot = *b_->splashNext;
  // The direction runs almost within the surface, with just enough -z to still point into it, so
  // the stretch comes out at its full 1 + 1.6 = 2.6.
  b_->laySplash({0, 0, 0}, 0.1f, 0.0f, {0, 0, 1}, {1, 0, -1e-4f}, nullptr, kSplashBlood);
  const Splash& graze = b_->splashes[slot];
  EXPECT_NEAR(graze.aspect, 2.6f, 1e-3f);
  EXPECT_NEAR(graze.tangent.x, 1.0f, 1e-5f);
  const int smear = *b_->splashNext;
  b_->laySplash({0, 0, 0}, 0.1f, 0.0f, {0, 0, 1}, {1, 0, -1e-4f}, nullptr, kSplashSmear);
  // A smear takes 0.6 of the stretch that blood gets: 1 + 0.6 * 1.6 = 1.96 for the same grazing
  // direction.
  EXPECT_NEAR(b_->splashes[smear].aspect, 1.0f + 0.6f * 1.6f, 1e-3f);
}

struct GridCase {
  const char* name;
  // The columns and rows of the 6 x 6 grid that a thin slab of ground lies under.
  int col0, col1, row0, row1;
  bool laid;
  int hits;
};

class Fit : public Splashes, public testing::WithParamInterface<GridCase> {};

// Columns lie 0.4 half-sizes apart from -0.3 (ahead of the impact for blood), rows from -1.
TEST_P(Fit, ASplashStaysOnlyOnEnoughSurfaceUnderItsMiddle) {
  const GridCase& c = GetParam();
  hostsim::removeFlatGround();
  // The stored half size of layFlat's default splash, 0.1 * 1.35; the grid offsets below are
  // multiples of it.
  const float s = 0.135f;
  const vok::V3 P = {0, 0, 1};
  // Must match the grid of the fit itself. Column 0 lies at -0.3 and column 5 at 1.7 half sizes,
  // while rows run evenly from -1 to 1.
  auto column = [&](int i) { return (static_cast<float>(i) * 0.4f - 0.3f) * s; };
  auto row = [&](int j) { return (static_cast<float>(j) * 0.4f - 1.0f) * s; };
  // A slab thinner than the wrap probes reach below the surface: no edge to wrap round.
  hostsim::addBlock({P.x + column(c.col0) - 0.2f * s, P.y + row(c.row0) - 0.2f * s, P.z - 0.02f},
                    {P.x + column(c.col1) + 0.2f * s, P.y + row(c.row1) + 0.2f * s, P.z});
  Splash& sp = layFlat(P);
  fitAll(sp);
  EXPECT_FALSE(sp.pending);
  EXPECT_EQ(sp.hitCount, c.hits);
  EXPECT_EQ(sp.laid != 0, c.laid);
  EXPECT_EQ(sp.active != 0, c.laid);
  EXPECT_EQ(b_->splatterStats[kStatLost], c.laid ? 0 : 1);
}

// Hits are columns times rows. Two middle rows keep the splash with 6 * 2 = 12 hits and 5 * 2 = 10
// are too few, yet 2 * 6 = 12 at the far end are refused as well, since none lies under the
// middle.
INSTANTIATE_TEST_SUITE_P(Surfaces, Fit,
                         testing::Values(GridCase{"Whole", 0, 5, 0, 5, true, 36},
                                         GridCase{"TwoMiddleRows", 0, 5, 2, 3, true, 12},
                                         GridCase{"TooFew", 1, 5, 2, 3, false, 10},
                                         GridCase{"NothingUnderTheMiddle", 4, 5, 0, 5, false, 12}),
                         [](const testing::TestParamInfo<GridCase>& i) { return std::string(i.param.name); });

TEST_F(Splashes, ASplashLaidOverAnEdgeWrapsRoundIt) {
  // A kerb: its top 0.3 above the road, deeper than a probe reaches; the splash on its edge.
  hostsim::addBlock({-2, -2, 0}, {0.05f, 2, 0.3f});
  // With a half size of 0.135, columns 0 and 1 lie at x = -0.04 and 0.01 on the kerb; columns 2 to
  // 5, from x = 0.07, hang past its edge at 0.05.
  Splash& sp = layFlat({0, 0, 0.3f});
  fitAll(sp);
  EXPECT_GT(b_->splatterStats[kStatWrapped], 0);
}

TEST_F(Splashes, TheFitSpendsSeventyTwoProbesAFrameOldestFirst) {
  // Five grids need 5 * 36 = 180 probes, more than one frame may spend. The first two use up 72
  // and the third is not begun.
  for (int i = 0; i < 5; ++i) layFlat({static_cast<float>(i), 0, 0});
  hostsim::clearHostCalls();
  hostsim::runFrame();
  EXPECT_EQ(hostsim::callCount(hostsim::Routine::LineOfSight), 72u);
  EXPECT_FALSE(b_->splashes[0].pending);
  EXPECT_FALSE(b_->splashes[1].pending);
  EXPECT_EQ(b_->splashes[2].fitIndex, 0) << "the rest waits for later frames";
}

TEST_F(Splashes, APedSplashIsRefusedWithSplatterOnPedsOffBeforeItTakesASlot) {
  const std::uint32_t ped = hostsim::createPed(0, 0, hostsim::kRootHeight);
  Splash& live = layFlat({5, 5, 0});
  const int next = *b_->splashNext;
  b_->splashes[next] = live;  // the oldest, next in the ring
  b_->laySplash({0, 0, 1.2f}, 0.1f, 0, {0, -1, 0}, {0, 1, 0}, as<Entity>(ped), kSplashBlood);
  // An unmoved index shows that the refusal came before a slot was taken.
  EXPECT_EQ(*b_->splashNext, next);
  EXPECT_TRUE(b_->splashes[next].active) << "a refused splash wipes no live one";
  settings().SplatterOnPeds = 1;
  // Asked for as a smear, but on a ped it is stored as plain blood, as the kind checked below
  // shows.
  b_->laySplash({0, 0, 1.2f}, 0.1f, 0, {0, -1, 0}, {0, 1, 0}, as<Entity>(ped), kSplashSmear);
  const Splash& onPed = b_->splashes[next];
  EXPECT_EQ(onPed.attach, kAttachPedBone);
  EXPECT_EQ(onPed.kind, kSplashBlood);
  EXPECT_FALSE(onPed.pending) << "a ped splash is not fitted";
  EXPECT_GE(onPed.bone, 0);
}

TEST_F(Splashes, TheSplatterLineComesAtMostEveryFourSeconds) {
  // The draws cover 12 seconds in steps of 500 ms, which holds three intervals of four seconds.
  for (std::uint32_t t = 1000; t <= 13000; t += 500) {
    b_->splatterRays({0, 0, 1}, {0, 0, -1}, 1.0f, 22, nullptr);
    *b_->splashPass = kSplashBlood;
    b_->drawSplashes(t);
  }
  EXPECT_EQ(
      countLines("splatter: [0-9]+ shots, [0-9]+ rays, [0-9]+ met something \\([0-9]+ the victim, [0-9]+ "
                 "a car from inside\\), [0-9]+ splashes laid \\([0-9]+ on peds, [0-9]+ on walls\\), [0-9]+ "
                 "lost by the surface grid, [0-9]+ grid points wrapped round an edge"),
      3);
}

TEST_F(Splashes, ADelayedSplashIsNeitherDrawnNorAgedBeforeItsTime) {
  const int slot = *b_->splashNext;
  b_->laySplash({0, 0, 0}, 0.1f, 0.5f, {0, 0, 1}, {0, 0, -1}, nullptr, kSplashBlood);
  Splash& s = b_->splashes[slot];
  fitAll(s);
  ASSERT_TRUE(s.laid);
  *b_->splashPass = kSplashBlood;
  b_->fxBatch->clear();
  // The fit is already complete here, so the time alone keeps the splash from being drawn.
  b_->drawSplashes(s.visibleFrom - 1);
  EXPECT_TRUE(b_->fxBatch->vertices.empty());
  b_->drawSplashes(s.visibleFrom);
  // One vertex for each of the 6 x 6 grid points.
  EXPECT_EQ(b_->fxBatch->vertices.size(), 36u);
  b_->fxBatch->clear();
  b_->drawSplashes(s.visibleFrom + 150001);
  EXPECT_FALSE(s.active) << "a world splash goes at 150 s";
}

TEST_F(Splashes, RainWashesAGroundSplashAwayInAboutEightyThreeSeconds) {
  Splash& s = layFlat({0, 0, 0});
  fitAll(s);
  *b_->rainLevel = 1.0f;
  *b_->splashPass = kSplashBlood;
  std::uint32_t t = s.visibleFrom;
  int steps = 0;
  // The cap equals 200 s of rain, well past the expected 1 / 0.012 = 83.3 s, so a splash that
  // never fades ends the loop and fails the check.
  while (s.active && steps < 2000) {
    t += 100;
    b_->fxBatch->clear();
    b_->runBatch->clear();
    b_->drawSplashes(t);
    ++steps;
  }
  EXPECT_NEAR(steps * 0.1f, 1.0f / 0.012f, 0.5f);
}

TEST_F(Splashes, AWetOldSplashPalesTowardsRedNeverGreen) {
  Splash& s = layFlat({0, 0, 0});
  fitAll(s);
  s.wetness = 0.8f;
  hostsim::setLightData(true, {0.5f, 0.05f, 0.05f}, {0.5f, 0.05f, 0.05f});
  b_->bloodLight();
  *b_->splashPass = kSplashBlood;
  b_->fxBatch->clear();
  // 30000 ms after it shows, matching the age of 30 s given to bloodColorAged for the dry colour.
  b_->drawSplashes(s.visibleFrom + 30000);
  ASSERT_FALSE(b_->fxBatch->vertices.empty());
  // Index 14 is 2 * 6 + 2, a point inside the grid rather than on its rim.
  const std::uint32_t c = b_->fxBatch->vertices[14].color;
  const std::uint32_t dry = b_->bloodColorAged(0, 30.0f);
  EXPECT_EQ(c >> 16 & 0xFF, dry >> 16 & 0xFF);
  EXPECT_GT(c >> 8 & 0xFF, dry >> 8 & 0xFF);
  // Wetness lifts green above the dry value, but it may not pass red, or the stain would turn
  // green.
  EXPECT_LE(c >> 8 & 0xFF, c >> 16 & 0xFF);
}

}  // namespace
}  // namespace bloodtest
