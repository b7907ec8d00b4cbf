// Pools and stains on the ground, and the game's blood shadows taken over.
#include <cmath>

#include "blood_fixture.h"
#include "hostsim.h"

namespace bloodtest {
namespace {

class Pools : public BloodTest {
 protected:
  int activePools() const {
    int n = 0;
    for (int i = 0; i < kPoolCount; ++i) n += b_->pools[i].active;
    return n;
  }
  // The stain written last: the ring index points at the next slot, and adding kStainCount keeps
  // the result in range when it is 0. Blood merged into an older stain is not found this way.
  const Stain& lastStain() const { return b_->stains[(*b_->stainNext + kStainCount - 1) % kStainCount]; }
  int stainNext() const { return *b_->stainNext; }
};

TEST_F(Pools, SizesAreClampedToTheirRange) {
  struct Case {
    float asked, got;
  };
  float x = 0;
  // Ten metres apart, so that no pool is merged into the one before it.
  for (Case c : {Case{0.1f, 0.15f}, Case{3.0f, 1.7f}, Case{0.8f, 0.8f}}) {
    b_->addPool({x, 0, 0}, c.asked, 5.0f);
    x += 10;
  }
  EXPECT_FLOAT_EQ(b_->pools[0].size, 0.15f);
  EXPECT_FLOAT_EQ(b_->pools[1].size, 1.7f);
  EXPECT_FLOAT_EQ(b_->pools[2].size, 0.8f);
}

// A pool 1.1 times as large (0.55 on 0.5) changes nothing, one 1.2 times as large (0.6) takes over
// the size. The grown pool has to be probed again, as its points now lie elsewhere, but it keeps
// its start time, so its age and spread don't begin anew.
TEST_F(Pools, APoolLaidOnAnotherGrowsItOnlyWhenMuchLarger) {
  b_->addPool({0, 0, 0}, 0.5f, 5.0f);
  for (int i = 0; i < 3; ++i) b_->probePools();
  ASSERT_TRUE(b_->pools[0].settled);
  b_->addPool({0.1f, 0, 0}, 0.55f, 5.0f);
  EXPECT_FLOAT_EQ(b_->pools[0].size, 0.5f);
  EXPECT_TRUE(b_->pools[0].settled);
  EXPECT_EQ(activePools(), 1);
  const std::uint32_t start = b_->pools[0].start;
  b_->addPool({0.1f, 0, 0}, 0.6f, 5.0f);
  EXPECT_FLOAT_EQ(b_->pools[0].size, 0.6f);
  EXPECT_FALSE(b_->pools[0].settled) << "fitted again";
  EXPECT_EQ(b_->pools[0].start, start);
  EXPECT_EQ(activePools(), 1);
}

// A call makes at most 40 probes and a pool has 49 points, so the last 9 wait for the second call.
// The points end 0.011 above the ground found at 0, not at the 0.02 the pool was laid at.
TEST_F(Pools, ALonePoolSettlesOnItsSecondFrameOfProbes) {
  b_->addPool({0, 0, 0.02f}, 0.5f, 5.0f);
  b_->probePools();
  EXPECT_EQ(b_->pools[0].probed, 40);
  EXPECT_FALSE(b_->pools[0].settled);
  b_->probePools();
  EXPECT_TRUE(b_->pools[0].settled);
  for (int n = 0; n < kPoolPoints; ++n) {
    EXPECT_EQ(b_->pools[0].hits[n], 1);
    EXPECT_NEAR(b_->pools[0].points[n].z, 0.011f, 1e-6f);
  }
}

TEST_F(Pools, APoolWhoseCentreFindsNoGroundIsRemovedWhenProbed) {
  hostsim::removeFlatGround();
  // The ground begins 1 m from the centre, so a wide pool can still find some at its edge; that
  // must not be enough to keep it.
  hostsim::addBlock({1, -5, -1}, {5, 5, 0});  // ground only well off the centre
  b_->addPool({0, 0, 0}, 1.7f, 5.0f);
  b_->probePools();
  b_->probePools();
  EXPECT_EQ(b_->pools[0].active, 0);
}

// The mesh is a grid of 7 x 7 points: 49 vertices, and 36 cells of two triangles make 216 indices.
// Point 24 is the centre and point 0 a corner, so the ratio of their distances, drawn to full, is
// the share spread so far.
TEST_F(Pools, PoolsSpreadFromAnEighthAndGoAtFiveMinutes) {
  b_->addPool({0, 0, 0}, 1.0f, 4.0f);
  b_->probePools();
  b_->probePools();
  const BloodPool& p = b_->pools[0];
  b_->fxBatch->clear();
  b_->drawPools(p.start);
  ASSERT_EQ(b_->fxBatch->vertices.size(), 49u);
  EXPECT_EQ(b_->fxBatch->indices.size(), 216u);
  // Corner vertex 0 lies 12 % of the way out at first.
  const rw::Im3DV& corner = b_->fxBatch->vertices[0];
  const vok::V3 out = {corner.x - p.points[24].x, corner.y - p.points[24].y, 0};
  const vok::V3 full = {p.points[0].x - p.points[24].x, p.points[0].y - p.points[24].y, 0};
  EXPECT_NEAR(len(out) / len(full), 0.12f, 1e-3f);
  b_->fxBatch->clear();
  b_->drawPools(p.start + 4000);
  const rw::Im3DV& later = b_->fxBatch->vertices[0];
  const vok::V3 out2 = {later.x - p.points[24].x, later.y - p.points[24].y, 0};
  // With a growth of 4 s, 4000 ms is one time constant: 0.88 x 0.632 + 0.12 is about 0.68 of the
  // way.
  EXPECT_NEAR(len(out2) / len(full), 0.88f * (1 - std::exp(-1.0f)) + 0.12f, 1e-3f);
  b_->fxBatch->clear();
  b_->drawPools(p.start + 300001);
  EXPECT_EQ(p.active, 0);
  EXPECT_TRUE(b_->fxBatch->vertices.empty());
}

// Water 0.3 above the ground stops both the pool and the stain, while 0.04 is shallow enough. The
// second pool lands in slot 0, which shows that the refused one used none.
TEST_F(Pools, NothingIsLaidUnderWater) {
  hostsim::addWater(-5, -5, 5, 5, 0.3f);
  b_->addPool({0, 0, 0}, 1.0f, 4.0f);
  b_->addStain({0, 0, 0}, 0.1f, 0, 0);
  b_->addPool({0, 0, 0.26f}, 1.0f, 4.0f);  // the water only 0.04 above
  EXPECT_EQ(activePools(), 1);
  EXPECT_FLOAT_EQ(b_->pools[0].centre.z, 0.26f);
  for (int i = 0; i < kStainCount; ++i) EXPECT_EQ(b_->stains[i].active, 0);
}

// Any speed here makes a streak, with a variant from 8 up and a quarter turn added to the angle;
// speed 0 makes a round stain, with a variant up to 7.
TEST_F(Pools, StreaksStretchWithSpeedAndRoundStainsGrowTowardsACap) {
  struct Case {
    float speed, stretch;
  };
  float x = 0;
  for (Case c : {Case{1.2f, 1.18f}, Case{5.0f, 1.6f}}) {
    b_->addStain({x, 0, 0}, 0.1f, 0, c.speed);
    const Stain& s = lastStain();
    EXPECT_NEAR(s.size, 0.1f * c.stretch, 1e-5f);
    EXPECT_GE(s.variant, 8);
    EXPECT_NEAR(s.angle, 3.14159265f / 2, 1e-5f);
    x += 5;
  }
  b_->addStain({20, 0, 0}, 0.1f, 0, 0);
  const int round = stainNext() - 1;
  // Forty stains 1 cm off merge into the round one. Its index was taken beforehand, and its growth
  // ends at the cap of 0.28.
  for (int i = 0; i < 40; ++i) b_->addStain({20.01f, 0, 0.05f}, 0.1f, 0.5f, 0);
  EXPECT_FLOAT_EQ(b_->stains[round].size, 0.28f);
  EXPECT_LE(b_->stains[round].variant, 7);
}

// The cap of 0.28 only limits growth by merging: a stain laid at 0.4 must not be cut down to it.
TEST_F(Pools, BloodLandingOnAStainNeverMakesItSmaller) {
  b_->addStain({0, 0, 0}, 0.4f, 0, 0);  // above the cap of merged stains
  const int round = stainNext() - 1;
  b_->addStain({0.05f, 0, 0}, 0.01f, 0, 0);
  EXPECT_FLOAT_EQ(b_->stains[round].size, 0.4f);
}

TEST_F(Pools, TheGamesBloodShadowBecomesAPoolOrAStain) {
  const float at[3] = {2, 3, 0};
  hostsim::clearHostCalls();
  const hostsim::CallResult r = hostsim::gameGroundShadow(1, hostsim::gameBloodTexture(), at, 0.3f, 0.0f,
                                                          0.0f, -0.5f, 255, 96, 0, 0, 4.0f, 60000, 1.0f);
  // The caller gets 1 back although the game's routine did not run.
  EXPECT_EQ(r.eax, 1u);
  EXPECT_EQ(hostsim::callCount(hostsim::Routine::GroundShadow), 0u);
  ASSERT_EQ(activePools(), 1);
  EXPECT_FLOAT_EQ(b_->pools[0].size, 0.525f);
  EXPECT_FLOAT_EQ(b_->pools[0].growth, 7.0f);
  // A small one is a stain of 0.8 times its axis.
  hostsim::gameGroundShadow(1, hostsim::gameBloodTexture(), at, 0.2f, 0.0f, 0.0f, -0.1f, 255, 96, 0, 0, 4.0f,
                            60000, 1.0f);
  // The longer axis counts: 0.8 x 0.2 is 0.16, while the other axis, 0.1, would give 0.08.
  EXPECT_FLOAT_EQ(lastStain().size, 0.16f);
}

// Either condition alone is enough to pass a shadow on: first a foreign texture with new blood on,
// then the blood texture with it off. The count of 2 covers both calls.
TEST_F(Pools, OtherShadowsAndAnyWithNewBloodOffReachTheGameUnchanged) {
  const float at[3] = {2, 3, 0};
  std::uint8_t otherTexture[0x60] = {};
  hostsim::clearHostCalls();
  hostsim::gameGroundShadow(1, hostsim::addressOf(otherTexture), at, 0.3f, 0, 0, -0.5f, 255, 96, 0, 0, 4,
                            60000, 1);
  settings().NewBlood = 0;
  hostsim::gameGroundShadow(1, hostsim::gameBloodTexture(), at, 0.3f, 0, 0, -0.5f, 255, 96, 0, 0, 4, 60000,
                            1);
  EXPECT_EQ(hostsim::callCount(hostsim::Routine::GroundShadow), 2u);
  EXPECT_EQ(activePools(), 0);
}

TEST_F(Pools, TheGamesBloodPoolJumpIsTakenOverForItsBloodTexture) {
  static const float at[3] = {4, 0, 0};
  std::uint32_t args[17] = {};
  args[2] = hostsim::gameBloodTexture();
  args[3] = hostsim::addressOf(at);
  hostsim::clearHostCalls();
  const hostsim::CallResult taken = hostsim::gameBloodShadowPool(args);
  EXPECT_EQ(taken.eax, 1u);
  // The takeover must leave the registers as they were, because the game's code goes on using
  // them.
  EXPECT_TRUE(taken.registersKept);
  EXPECT_EQ(hostsim::callCount(hostsim::Routine::BloodShadowPool), 0u);
  ASSERT_EQ(activePools(), 1);
  EXPECT_FLOAT_EQ(b_->pools[0].size, 0.8f);
  args[2] = 0;
  hostsim::gameBloodShadowPool(args);
  EXPECT_EQ(hostsim::callCount(hostsim::Routine::BloodShadowPool), 1u);
}

TEST_F(Pools, APoolUnderABodyIsTheGamesWithNewBloodOff) {
  settings().NewBlood = 0;
  hostsim::clearHostCalls();
  b_->addPoolOrGame({1, 1, 0}, 0.8f);
  ASSERT_EQ(hostsim::callCount(hostsim::Routine::GroundShadow), 1u);
  const hostsim::HostCall* c = hostsim::lastCall(hostsim::Routine::GroundShadow);
  EXPECT_EQ(c->args[1], hostsim::gameBloodTexture());
  EXPECT_EQ(c->args[12], 60000u);
  EXPECT_EQ(activePools(), 0);
  hostsim::setGameBloodTexture(0);
  b_->addPoolOrGame({1, 1, 0}, 0.8f);
  EXPECT_EQ(hostsim::callCount(hostsim::Routine::GroundShadow), 1u) << "without the game's texture nothing";
  // The game's texture is still 0 here: the plugin's own pool does not depend on it. Its size is
  // 0.95 of the one asked for, 0.76 for 0.8.
  settings().NewBlood = 1;
  b_->addPoolOrGame({1, 1, 0}, 0.8f);
  EXPECT_FLOAT_EQ(b_->pools[0].size, 0.76f);
  EXPECT_FLOAT_EQ(b_->pools[0].growth, 9.0f);
}

}  // namespace
}  // namespace bloodtest
