// Drawing a gore record's extras: the record's own clock and its sub-steps, one immediate-mode
// draw with the render states put back, a full batch that skips tubes and stubs but keeps
// drawing shards, torn strands, shards coming to rest, and the colour rules.
#include <cmath>
#include <string>

#include "gore/cut_testhooks.h"
#include "gore/gore_draw.h"
#include "gore/ped_gore.h"
#include "engine.h"
#include "gore_fixture.h"
#include "queries.h"

namespace {

using goretest::as;

class GoreDraw : public goretest::GoreTest {
 protected:
  // The game's own blood: a drip reaches the game's blood routine through the plugin's hook.
  std::string ini() const override { return "Debug=1\nBleed=1\nNewBlood=0\nJiggle=0\n"; }
  void SetUp() override {
    GoreTest::SetUp();
    if (HasFatalFailure()) return;
    cut_ = reinterpret_cast<const CutEntries* (*)()>(hostsim::pluginSymbol("lwTestCut"))();
    ASSERT_NE(cut_, nullptr);
    ped_ = standingPed(0, 4);
    for (int k = 0; k < hostsim::pedNodeCount(ped_); ++k) nodes_.push_back(hostsim::nodeMatrix(ped_, k));
  }
  const HostMatrix* mats() const { return reinterpret_cast<const HostMatrix*>(nodes_.data()); }
  int n() const { return static_cast<int>(nodes_.size()); }
  void draw(PedGore& r) { cut_->drawGoreExtras(r, mats(), n()); }
  static Shard shard(vok::V3 at, vok::V3 vel) {
    Shard s;
    s.pos = at;
    s.vel = vel;
    s.shape[0] = {0.02f, 0, 0};
    s.shape[1] = {-0.012f, 0, 0};
    s.shape[2] = {0, 0.014f, 0};
    s.shape[3] = {0, -0.007f, 0.012f};
    s.colour = 0xE2D6BC;
    return s;
  }
  static Strand strand(int bone, vok::V3 a, vok::V3 b, std::uint8_t kind, float radius) {
    Strand s;
    s.boneA = s.boneB = bone;
    s.anchorA = a;
    s.anchorB = b;
    s.kind = kind;
    s.radius = radius;
    s.tearLength = 99.0f;
    s.sectionRadius = 0.04f;
    return s;
  }

  const CutEntries* cut_ = nullptr;
  std::uint32_t ped_ = 0;
  std::vector<hostsim::Mat> nodes_;
};

static_assert(sizeof(hostsim::Mat) == sizeof(HostMatrix), "the node matrices share their layout");

TEST_F(GoreDraw, TheFirstDrawingStepsTwiceAndAGapStepsAtMostAFiftiethInSixths) {
  PedGore r;
  r.shards.push_back(shard({0, 4, 3}, {0, 0, 0}));
  draw(r);
  EXPECT_EQ(*cut_->substeps, 2);
  EXPECT_NEAR(*cut_->stepSeconds, 0.008f, 1e-6f);
  draw(r);  // the same frame again: nothing moves
  EXPECT_EQ(*cut_->substeps, 0);
  const std::uint32_t from = hostsim::gameTimeMs();
  while (hostsim::gameTimeMs() - from < 200) hostsim::runFrame();
  draw(r);
  EXPECT_EQ(*cut_->substeps, 6);
  EXPECT_NEAR(*cut_->stepSeconds, 1.0f / 120.0f, 1e-6f);
}

TEST_F(GoreDraw, OneDrawAPedWithItsRenderStatesPutBack) {
  PedGore r;
  r.shards.push_back(shard({0, 4, 3}, {0, 0, 0}));
  r.stubs.push_back(BoneStub{});
  r.strands.push_back(strand(0, {0, 0, 0}, {0.03f, 0, 0}, 2, 0.01f));
  const std::uint32_t raster = hostsim::renderState(1), shade = hostsim::renderState(18),
                      alpha = hostsim::renderState(12);
  const std::size_t transforms = hostsim::callCount(hostsim::Routine::Im3DTransform);
  const std::size_t draws = hostsim::callCount(hostsim::Routine::Im3DRenderIndexed);
  draw(r);
  EXPECT_EQ(hostsim::callCount(hostsim::Routine::Im3DTransform), transforms + 1);
  EXPECT_EQ(hostsim::callCount(hostsim::Routine::Im3DRenderIndexed), draws + 1);
  const hostsim::Im3DBatch& b = hostsim::im3dBatches().back();
  EXPECT_EQ(b.vertices.size(), 8u * 10u + 41u + 4u) << "a tube of eight rings of ten, a stub, a shard";
  EXPECT_EQ(b.indices.size(), 3u * (7u * 10u * 2u + 70u + 4u));
  for (const hostsim::Im3DVertex& v : b.vertices) EXPECT_EQ(v.color >> 24, 0xFFu);
  EXPECT_EQ(hostsim::renderState(1), raster);
  EXPECT_EQ(hostsim::renderState(18), shade);
  EXPECT_EQ(hostsim::renderState(12), alpha);
}

TEST_F(GoreDraw, AFullBatchSkipsTubesAndStubsButStillTakesShards) {
  PedGore r;
  // 749 ten-sided tubes of eight points and two ribbons fill the batch to 59,952 vertices.
  for (int i = 0; i < 749; ++i) r.strands.push_back(strand(0, {0, 0, 0}, {0.03f, 0, 0}, 2, 0.01f));
  for (int i = 0; i < 2; ++i) {
    Strand s = strand(0, {0, 0, 0}, {0.03f, 0, 0}, 0, 0.0018f);
    s.ribbonWidth = 0.01f;
    r.strands.push_back(s);
  }
  r.strands.push_back(strand(0, {0, 0, 0}, {0.03f, 0, 0}, 2, 0.01f));  // 80 more: no room
  r.stubs.push_back(BoneStub{});                                       // needs room for 64
  r.shards.push_back(shard({0, 4, 3}, {0, 0, 0}));
  draw(r);
  EXPECT_EQ(cut_->goreBatch->vertices.size(), 59952u + 4u);
}

TEST_F(GoreDraw, AStrandPulledPastItsTearLengthHangsInTwoTaperingPiecesAndDrips) {
  PedGore r;
  const int upper = hostsim::nodeOfBone(ped_, 32), fore = hostsim::nodeOfBone(ped_, 33);
  Strand s = strand(upper, {0, 0, 0}, {0, 0, 0}, 2, 0.006f);  // 7 sides
  s.boneB = fore;
  s.tearLength = 0.05f;  // the elbow is farther from the shoulder
  s.tearIndex = 3;
  r.strands.push_back(s);
  const std::size_t drips = hostsim::callCount(hostsim::Routine::BloodParticles);
  draw(r);
  EXPECT_EQ(r.strands[0].broken, 1);
  EXPECT_EQ(cut_->goreBatch->vertices.size(), 4u * 7u + 4u * 7u) << "points 0..3 and 4..7, each a tube";
  EXPECT_GT(hostsim::callCount(hostsim::Routine::BloodParticles), drips) << "the first torn frame drips";
  // A ped with no such strand never tears one: a gut loop's tear length is out of reach.
  PedGore g;
  Strand gut = strand(upper, {0, 0, 0}, {0.05f, 0, 0}, 5, 0.004f);
  gut.boneB = upper;
  gut.pointCount = 16;
  gut.hangLength = 0.6f;
  g.strands.push_back(gut);
  for (int i = 0; i < 30; ++i) {
    hostsim::runFrame();
    draw(g);
  }
  EXPECT_EQ(g.strands[0].broken, 0);
  EXPECT_GT(g.strands[0].age, 0.5f);
}

TEST_F(GoreDraw, AShardFallsBouncesAndComesToRestOnTheGround) {
  PedGore r;
  r.shards.push_back(shard({0.5f, 4, 1.2f}, {0.3f, 0, 0.8f}));
  for (int i = 0; i < 200 && !r.shards[0].resting; ++i) {
    hostsim::runFrame();
    draw(r);
  }
  ASSERT_EQ(r.shards[0].resting, 1);
  bool found = false;
  const hostsim::Vec3 at = {r.shards[0].pos.x, r.shards[0].pos.y, r.shards[0].pos.z + 0.5f};
  EXPECT_NEAR(r.shards[0].pos.z, hostsim::groundUnder(at, &found) + 0.006f, 1e-4f);
  EXPECT_EQ(r.shards[0].vel.z, 0.0f);
}

TEST_F(GoreDraw, ColoursFollowTheLightAndTheViewer) {
  EXPECT_EQ(cut_->scaleColor(0x808080, 2.5f), 0xFFFFFFFFu);
  EXPECT_EQ(cut_->scaleColor(0x102030, 0.5f), 0xFF081018u);
  *cut_->camPos = {0.0f, 0.0f, -1.0f};
  // Seen straight along a normal that points down: no rim, 55 % of the unlit 0.22.
  EXPECT_EQ(cut_->shadeColor({0, 0, 0}, 0.0f, 28.0f, {0, 0, -1}, 0xFFFFFF), 0xFF1E1E1Eu);
  // Seen edge-on: the rim darkens by 60 %.
  *cut_->camPos = {1.0f, 0.0f, 0.0f};
  EXPECT_EQ(cut_->shadeColor({0, 0, 0}, 0.0f, 28.0f, {0, 0, 1}, 0xFFFFFF),
            cut_->scaleColor(0xFFFFFF, (0.78f * 0.92827916f + 0.22f) * 0.4f));
}

TEST_F(GoreDraw, AChainKeepsItsAnchorsAndStaysAboveTheFloor) {
  vok::V3 pos[8], prev[8];
  for (int i = 0; i < 8; ++i) pos[i] = prev[i] = {0.1f * static_cast<float>(i) / 7.0f, 0.0f, 0.0f};
  for (int k = 0; k < 300; ++k)
    cut_->stepChain(pos, prev, 8, 0.03f, 1.0f / 120.0f, -0.02f, 0.96f, {0, 0, 0}, true, {0.1f, 0, 0});
  EXPECT_EQ(pos[0].x, 0.0f);
  EXPECT_EQ(pos[7].x, 0.1f);
  // The floor holds each point where it moves; the constraint passes after it may dip a little.
  for (int i = 0; i < 8; ++i) EXPECT_GE(pos[i].z, -0.02f - 0.002f);
  EXPECT_LT(pos[3].z, -0.01f) << "it sags";
  // A point in front of a cut face is pushed out to the margin.
  vok::V3 p[2] = {{0, 0, 0}, {0.01f, 0.0f, 0.001f}}, q[2] = {p[0], p[1]};
  cut_->pushOutOfPlane(p, q, 2, 0.005f, 0.05f, {0, 0, 0}, {0, 0, 1});
  EXPECT_NEAR(p[1].z, 0.005f, 1e-6f);
  EXPECT_NEAR(q[1].z, 0.001f + 0.85f * 0.004f, 1e-6f);
}

}  // namespace
