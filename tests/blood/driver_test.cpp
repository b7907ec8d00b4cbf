// The blood driver: what one scene render advances, ages and draws, and the colours every drawer
// shares.
#include <chrono>
#include <cmath>
#include <thread>

#include "blood_fixture.h"
#include "hostsim.h"

namespace bloodtest {
namespace {

class Driver : public BloodTest {};

// The scene render at a chosen game time, as the game calls it after drawing its scene.
void sceneAt(const BloodTest& t, std::uint32_t ms) {
  hostsim::writeHost<std::uint32_t>(0xB7CB84, ms);
  hostsim::gameSceneRender();
  (void)t;
}

TEST_F(Driver, BeforeTheTextureSetIsReadyBloodAdvancesButNothingIsDrawn) {
  AirDrop& d = b_->airDrops[0];
  d = AirDrop{{0, 0, 3}, {1, 0, 0}, 0.003f, 0.0f, 1};
  b_->addPool({2, 0, 0.0f}, 0.5f, 4.0f);
  // The texture set is built on a thread of its own: a frame that made none of the blood's textures
  // came before the set was published.
  int undrawn = 0;
  for (int i = 0; i < 20; ++i) {
    hostsim::clearDrawRecord();
    hostsim::runFrame();
    if (hostsim::hostObjects().textures > 0) break;
    ++undrawn;
    EXPECT_TRUE(hostsim::im3dBatches().empty());
  }
  ASSERT_GT(undrawn, 2) << "the set came too soon to see the frames before it";
  EXPECT_LT(d.position.z, 3.0f) << "the drop falls";
  EXPECT_TRUE(b_->pools[0].settled) << "the pool is probed";
  EXPECT_EQ(countLines("blood: .*"), 0) << "no counts line while nothing is drawn";
}

TEST_F(Driver, AFrameAfterAPauseAdvancesTheDropsByAtMostFiftyMilliseconds) {
  sceneAt(*this, 1000);
  AirDrop& d = b_->airDrops[5];
  d = AirDrop{{0, 0, 10}, {2, 0, 0}, 0.003f, 0.0f, 1};
  sceneAt(*this, 1200);
  // One step of 0.05 s: drag 1 - 0.025 on the horizontal speed.
  EXPECT_NEAR(d.position.x, 2.0f * 0.975f * 0.05f, 1e-5f);
  EXPECT_NEAR(d.velocity.z, -9.81f * 0.05f * 0.975f, 1e-5f);
}

TEST_F(Driver, TheFirstSceneOnlyRecordsTheTime) {
  AirDrop& d = b_->airDrops[5];
  d = AirDrop{{0, 0, 10}, {2, 0, 0}, 0.003f, 0.0f, 1};
  sceneAt(*this, 5000);
  EXPECT_EQ(d.position.x, 0.0f);
}

struct RainCase {
  const char* name;
  float rain;
  std::uint32_t frameMs;
  std::uint32_t lost;  // extra ms of age for pools, stains and tyre marks; prints lose twice this
};

class Rain : public BloodTest, public testing::WithParamInterface<RainCase> {};

TEST_P(Rain, AgesMarksOnTopOfTheFrame) {
  const RainCase& c = GetParam();
  sceneAt(*this, 10000);
  b_->pools[3] = BloodPool{};
  b_->pools[3].active = 1;
  b_->pools[3].settled = 1;
  b_->pools[3].start = 10000;
  b_->stains[4] = Stain{{}, 0.1f, 0, 10000, 1, 0};
  b_->tyreMarks[5].active = 1;
  b_->tyreMarks[5].start = 10000;
  b_->footprints[6].active = 1;
  b_->footprints[6].start = 10000;
  b_->footprints[6].wetness = 1;
  hostsim::setRain(c.rain);
  sceneAt(*this, 10000 + c.frameMs);
  EXPECT_EQ(10000 - b_->pools[3].start, c.lost);
  EXPECT_EQ(10000 - b_->stains[4].start, c.lost);
  EXPECT_EQ(10000 - b_->tyreMarks[5].start, c.lost);
  EXPECT_EQ(10000 - b_->footprints[6].start, 2 * c.lost);
}

INSTANTIATE_TEST_SUITE_P(Levels, Rain,
                         testing::Values(RainCase{"Dry", 0.0f, 16, 0}, RainCase{"Drizzle", 0.05f, 16, 0},
                                         RainCase{"FullOnA16msFrame", 1.0f, 16, 40},
                                         RainCase{"HalfOnA20msFrame", 0.5f, 20, 25},
                                         RainCase{"AfterAPauseAsIfOf100ms", 1.0f, 3000, 250},
                                         RainCase{"AboveFullCountsAsFull", 7.0f, 16, 40}),
                         [](const testing::TestParamInfo<RainCase>& i) { return std::string(i.param.name); });

TEST_F(Driver, AgedBloodDarkensRedMostAndStaysWithinAByte) {
  hostsim::setLightData(true, {5, 5, 5}, {5, 5, 5});
  settings().BloodBrightness = 3.0f;
  b_->bloodLight();
  EXPECT_EQ(*b_->bloodLightColor, 0xFFFFFFu);
  for (float age : {0.0f, 20.0f, 70.0f, 120.0f, 500.0f}) {
    const std::uint32_t c = b_->bloodColorAged(200, age);
    EXPECT_EQ(c >> 24, 200u);
    EXPECT_LE(c >> 16 & 0xFF, 255u);
  }
  settings().BloodBrightness = 1.0f;
  const std::uint32_t fresh = b_->bloodColorAged(255, 20.0f), old = b_->bloodColorAged(255, 120.0f);
  EXPECT_EQ(fresh & 0xFFFFFF, 0x7F7F7Fu);
  // Past 120 s: red at 0.58, green at 0.95, blue at 0.9 of the fresh colour.
  EXPECT_EQ(old >> 16 & 0xFF, static_cast<std::uint32_t>(255 * 0.58f * 0.5f));
  EXPECT_EQ(old >> 8 & 0xFF, static_cast<std::uint32_t>(255 * 0.95f * 0.5f));
  EXPECT_EQ(old & 0xFF, static_cast<std::uint32_t>(255 * 0.9f * 0.5f));
}

TEST_F(Driver, TheSceneLightSetsTheBloodColourAndItsAbsenceAGrey) {
  hostsim::setLightData(false, {}, {});
  b_->bloodLight();
  EXPECT_EQ(*b_->bloodLightColor, 0xBFBFBFu);
  settings().BloodLight = 1.0f;
  hostsim::setLightData(true, {0.5f, 0.0f, -1.0f}, {0.2f, 0.9f, 0.0f});
  b_->bloodLight();
  // max(0.5, 0.2) + 0.1 = 0.6 -> 153; 0.9 + 0.1 = 1.0 -> 255; 0.1 -> 25.
  EXPECT_EQ(*b_->bloodLightColor, (153u << 16) | (255u << 8) | 25u);
  hostsim::setLightData(true, {-0.05f, -0.05f, -0.05f}, {-0.07f, -0.07f, -0.07f});
  b_->bloodLight();
  EXPECT_EQ(*b_->bloodLightColor, 0x0F0F0Fu) << "at or below 0.06 a channel holds 15";
}

TEST_F(Driver, AQuadOfParallelAxesFacesAlongX) {
  b_->fxBatch->clear();
  b_->addQuad({1, 2, 3}, {0.5f, 0, 0}, {0.25f, 0, 0}, 0, 0, 1, 1, 0xFF112233u);
  b_->addQuad({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0, 0.5f, 0.5f, 1, 0x80000000u);
  ASSERT_EQ(b_->fxBatch->vertices.size(), 8u);
  ASSERT_EQ(b_->fxBatch->indices.size(), 12u);
  EXPECT_EQ(b_->fxBatch->vertices[0].nx, 1.0f);
  EXPECT_EQ(b_->fxBatch->vertices[4].nz, 1.0f);
  const std::vector<std::uint16_t> second(b_->fxBatch->indices.begin() + 6, b_->fxBatch->indices.end());
  EXPECT_EQ(second, (std::vector<std::uint16_t>{4, 5, 6, 5, 7, 6}));
  const rw::Im3DV& corner = b_->fxBatch->vertices[7];
  EXPECT_EQ(corner.x, 1.0f);
  EXPECT_EQ(corner.y, 1.0f);
  EXPECT_EQ(corner.u, 0.5f);
  EXPECT_EQ(corner.v, 1.0f);
}

TEST_F(Driver, TheCameraPositionFollowsTheGamesCameraAndStaysWithoutOne) {
  hostsim::setCamera({3, -4, 5}, {0, 0, 0});
  hostsim::runFrame();
  EXPECT_EQ(b_->camPos->x, 3.0f);
  EXPECT_EQ(b_->camPos->z, 5.0f);
  hostsim::removeCamera();
  hostsim::runFrame();
  EXPECT_EQ(b_->camPos->y, -4.0f);
}

TEST_F(Driver, SwitchedOffNothingAdvances) {
  hostsim::runFrames(3);
  AirDrop& d = b_->airDrops[9];
  d = AirDrop{{0, 0, 10}, {0, 0, 0}, 0.003f, 0.0f, 1};
  settings().Enabled = 0;
  hostsim::runFrames(5);
  EXPECT_EQ(d.position.z, 10.0f);
}

}  // namespace
}  // namespace bloodtest

namespace bloodtest {
namespace {

class Drawing : public BloodTest {
 protected:
  // Frames until the texture set is published and the blood has made its textures.
  bool waitForTextures() {
    for (int i = 0; i < 10000; ++i) {
      hostsim::runFrame();
      if (hostsim::hostObjects().textures >= 7) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
};

TEST_F(Drawing, OnceTheTexturesAreThereEachKindIsOneDrawAndTheStatesComeBack) {
  ASSERT_TRUE(waitForTextures());
  b_->addPool({0, 2, 0}, 0.8f, 1.0f);
  b_->addStain({1, 2, 0}, 0.1f, 0, 0);
  b_->laySplash({0, 3, 0}, 0.1f, 0.0f, {0, 0, 1}, {0, 0, -1}, nullptr, kSplashBlood);
  b_->laySplash({1, 3, 1}, 0.1f, 0.0f, {0, -1, 0}, {0, 1, 0}, nullptr, kSplashBlood);
  hostsim::addBlock({-2, 3.2f, 0}, {3, 3.6f, 2});
  b_->laySplash({1, 3.2f, 1}, 0.1f, 0.0f, {0, -1, 0}, {0, 1, 0}, nullptr, kSplashBlood);
  b_->laySplash({0, 4, 0}, 0.1f, 0.0f, {0, 0, 1}, {0, 0, -1}, nullptr, kSplashSmear);
  b_->footprints[0] = Footprint{1, {0, 1, 0.017f}, {0, 1, 0}, 1.0f, now(), 0, 1};
  b_->tyreMarks[0] = TyreMark{1, {2, 0, 0.015f}, {2, 1, 0.015f}, 0.1f, 1, 1, 0, 2, now()};
  b_->spawnMist({0, 2, 1}, 0.05f, 5.0f, {0, 0, 0});
  hostsim::runFrames(60);  // probed and fitted, the wall splash's runs grown
  b_->airDrops[0] = AirDrop{{0, 2, 2}, {0, 0, 1}, 0.003f, 0.0f, 1};
  hostsim::clearDrawRecord();
  using hostsim::renderState;
  const std::uint32_t before[] = {renderState(1), renderState(18), renderState(12), renderState(8),
                                  renderState(6), renderState(10), renderState(11)};
  hostsim::gameSceneRender();
  int draws = 0;
  for (const hostsim::Im3DBatch& batch : hostsim::im3dBatches()) draws += batch.drawn ? 1 : 0;
  EXPECT_EQ(draws, 9) << "pools, stains, blood, runs, smears, prints, tyre marks, mist, drops";
  const std::uint32_t after[] = {renderState(1), renderState(18), renderState(12), renderState(8),
                                 renderState(6), renderState(10), renderState(11)};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(after[i], before[i]) << "state " << i;
  // The drops go last, opaque and untextured.
  const hostsim::Im3DBatch& drops = hostsim::im3dBatches().back();
  EXPECT_EQ(drops.flags, 24u);
}

TEST_F(Drawing, TheCountsLineComesFirstAfterFifteenSecondsAndThenEveryFifteen) {
  ASSERT_TRUE(waitForTextures());
  const std::string pattern =
      "blood: [0-9]+ splashes, [0-9]+ pools, [0-9]+ stains, [0-9]+ prints, [0-9]+ tyre marks, [0-9]+ mist, "
      "[0-9]+ "
      "drops in the air";
  // Nothing was drawn before the textures came: a line only on that frame, and only after 15 s.
  int expected = countLines(pattern);
  EXPECT_EQ(expected, now() > 15000 ? 1 : 0);
  // A line on each drawn frame more than 15 s after the last one, the first after 15 s of game time.
  std::uint32_t last = expected ? now() : 0;
  for (int i = 0; i < 50 * 46; ++i) {
    hostsim::runFrame();
    if (now() - last > 15000) {
      last = now();
      ++expected;
    }
  }
  EXPECT_GE(expected, 3);
  EXPECT_EQ(countLines(pattern), expected);
}

}  // namespace
}  // namespace bloodtest

namespace bloodtest {
namespace {

// The frame-time report's sections: the blood's work in the scene render and the splatter rays,
// each timed alone, the game's own scene outside them. Every line test costs 0.5 ms on the
// scripted counter.
class Timing : public BloodTest {
 protected:
  void beforeStart() override { hostsim::scriptClocks(); }
  void SetUp() override {
    BloodTest::SetUp();
    if (HasFatalFailure()) return;
    using Entry = const SurfaceEntries* (*)();
    const auto entry = reinterpret_cast<Entry>(hostsim::pluginSymbol("lwTestSurface"));
    ASSERT_NE(entry, nullptr);
    perfMs_ = entry()->perfMs;
    hostsim::runFrames(2);
    hostsim::setRoutineCost(hostsim::Routine::LineOfSight, 0.5);
    hostsim::setRoutineCost(hostsim::Routine::SceneRender, 5.0);
  }
  double* perfMs_ = nullptr;
};

TEST_F(Timing, ThePoolProbesOfTheSceneRenderCountAsBloodAndTheGamesSceneDoesNot) {
  b_->addPool({0, 2, 0}, 0.8f, 1.0f);
  const std::size_t before = hostsim::callCount(hostsim::Routine::LineOfSight);
  hostsim::runFrame();
  const std::size_t probes = hostsim::callCount(hostsim::Routine::LineOfSight) - before;
  ASSERT_GT(probes, 0u);
  EXPECT_NEAR(perfMs_[5], 0.5 * static_cast<double>(probes), 1e-6) << "blood";
  EXPECT_NEAR(perfMs_[6], 0.0, 1e-9) << "splatter";
}

TEST_F(Timing, SplatterRaysAreTimedInTheirOwnSectionOnlyWhileSplatterIsOn) {
  hostsim::addBlock({-2, 3.0f, 0}, {3, 3.4f, 2});
  for (const std::uint8_t on : {1, 0}) {
    settings().Splatter = on;
    perfMs_[6] = 0;
    const std::size_t before = hostsim::callCount(hostsim::Routine::LineOfSight);
    b_->splatterRays({0, 2, 1}, {0, 1, 0}, 1.0f, 34, nullptr);
    const std::size_t rays = hostsim::callCount(hostsim::Routine::LineOfSight) - before;
    EXPECT_EQ(rays > 0, on != 0);
    EXPECT_NEAR(perfMs_[6], 0.5 * static_cast<double>(rays), 1e-6) << "splatter " << int(on);
  }
}

}  // namespace
}  // namespace bloodtest
