// Soft-tissue jiggle: the job that weights the belly and chest onto the soft bones (too few
// vertices and it is not used), the applier's refusals and what they remember, the spring step
// (a hitch, two calls in a frame), hits and their delayed pushes, and a ped that sways in the
// game.
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "clumps.h"
#include "core/settings.h"
#include "fight_host.h"
#include "flesh/soft_weights.h"
#include "gore/blunt_testhooks.h"
#include "gore/soft_tissue.h"
#include "gore_fixture.h"
#include "layout.h"
#include "memory.h"
#include "world.h"

namespace {

using goretest::as;
using goretest::GoreTest;

std::string hex(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", address);
  return text;
}

constexpr std::int32_t kFemale = 5;
constexpr std::int32_t kThigh = 41;

class Soft : public GoreTest {
 protected:
  std::string ini() const override { return "Debug=1\nJiggle=1\n"; }
  void SetUp() override {
    GoreTest::SetUp();
    if (HasFatalFailure()) return;
    using Entry = const BluntEntries* (*)();
    blunt_ = reinterpret_cast<Entry>(hostsim::pluginSymbol("lwTestBlunt"))();
    ASSERT_NE(blunt_, nullptr);
  }
  void TearDown() override { gore_->workerHold->store(0); }
  static void setGameMs(std::uint32_t ms) {
    hostsim::writeHost<std::uint32_t>(hostsim::layout::kGameTimeMs, ms);
  }
  SoftRec* rec(std::uint32_t ped) const { return blunt_->findSoftRec(as<CPed>(ped)); }
  std::uint32_t womanAt(float x, float y) {
    const std::uint32_t ped = standingPed(x, y);
    hostsim::setPedType(ped, kFemale);
    return ped;
  }
  // A woman near the player whose springs run, as the game gets her there.
  std::uint32_t swayingWoman() {
    const std::uint32_t ped = womanAt(0, 3);
    const bool ready = runUntilWorked([&] { return rec(ped) && rec(ped)->ready; });
    EXPECT_TRUE(ready) << goretest::joined(log());
    return ped;
  }
  int pendingImpulses(const SoftRec& r) const {
    int n = 0;
    for (const SoftImpulse& p : r.impulses) n += p.bone >= 0;
    return n;
  }
  const BluntEntries* blunt_ = nullptr;
};

// The soft-tissue job the game would start for the ped, with the copy's weights so changed that
// exactly `soft` vertices come onto the soft bones: from some vertex on, the body's weight goes
// to a thigh, which the belly and chest never take from.
GoreJob* softJobWith(const GoreEntries* gore, std::uint32_t ped, int soft) {
  GoreJob* job = gore->takeJobSlot(as<CPed>(ped));
  if (!job) return nullptr;
  job->kind = GoreJobKind::soft;
  job->bruise = 1;
  std::map<int, int> bones;
  int thigh = -1;
  for (std::size_t i = 0; i < job->skeleton.bones.size(); ++i) {
    bones[job->skeleton.bones[i].id] = static_cast<int>(i);
    if (job->skeleton.bones[i].id == kThigh) thigh = static_cast<int>(i);
  }
  const flesh::Mesh source = job->src;
  auto countFrom = [&](std::size_t k) {
    flesh::Mesh m = source;
    for (std::size_t i = k; i < m.verts.size(); ++i) {
      flesh::Vert& v = m.verts[i];
      v.bone[0] = static_cast<std::uint8_t>(thigh);
      v.weight[0] = 1.0f;
      v.bone[1] = v.bone[2] = v.bone[3] = 0;
      v.weight[1] = v.weight[2] = v.weight[3] = 0.0f;
    }
    flesh::Mesh copy = m;
    return std::make_pair(flesh::softWeights(copy, job->mats, bones, job->skeleton, true).count, m);
  };
  std::size_t lo = 0, hi = source.verts.size();  // count(lo) <= soft <= count(hi)
  while (hi - lo > 1) {
    const std::size_t mid = (lo + hi) / 2;
    (countFrom(mid).first < soft ? lo : hi) = mid;
  }
  auto [count, mesh] = countFrom(hi);
  if (count != soft) return nullptr;
  job->src = std::move(mesh);
  return job;
}

class SoftCount : public Soft, public testing::WithParamInterface<int> {};

TEST_P(SoftCount, AJobOfTwentySoftVerticesIsNotUsedAndOneOfTwentyOneIs) {
  const int soft = GetParam();
  const std::uint32_t ped = womanAt(0, 3);
  lwtest::pluginSettings().Jiggle = 0;  // the game's own claims stay out of the way
  GoreJob* job = softJobWith(gore_, ped, soft);
  ASSERT_NE(job, nullptr) << soft;
  gore_->runGoreJob(*job);
  EXPECT_EQ(job->ok, soft > 20 ? 1 : 0) << job->report;
  EXPECT_EQ(job->report.rfind(std::to_string(soft) + " vertices on soft bones, fat ", 0), 0u) << job->report;
  EXPECT_NE(job->report.find(", female"), std::string::npos);
  lwtest::pluginSettings().Jiggle = 1;
  blunt_->claimSoftRec(as<CPed>(ped));
  ASSERT_NE(rec(ped), nullptr);
  rec(ped)->queued = 1;
  const std::uint32_t before = hostsim::pedGeometry(ped);
  blunt_->applySoft(*job);
  job->ped = nullptr;  // the slot, never submitted, is free again
  if (soft > 20) {
    ASSERT_NE(rec(ped), nullptr);
    EXPECT_EQ(rec(ped)->ready, 1);
    EXPECT_EQ(rec(ped)->queued, 0);
    EXPECT_EQ(rec(ped)->female, 1);
    EXPECT_NE(goretest::addr(rec(ped)->hierarchy), 0u);
    EXPECT_NE(hostsim::pedGeometry(ped), before) << "the weighted mesh is on";
  } else {
    EXPECT_EQ(rec(ped), nullptr) << "reset";
    EXPECT_EQ(hostsim::pedGeometry(ped), before);
    EXPECT_EQ(
        countLines("ped " + hex(ped) + ": soft: 20 vertices on soft bones, fat [0-9.]+, female - not used"),
        1)
        << goretest::joined(log());
  }
}

INSTANTIATE_TEST_SUITE_P(Soft, SoftCount, testing::Values(20, 21));

TEST_F(Soft, ARefusedClumpIsNotClaimedAgainButANewClumpIs) {
  lwtest::pluginSettings().Jiggle = 0;
  const std::uint32_t ped = womanAt(0, 3);
  GoreJob* job = softJobWith(gore_, ped, 20);
  ASSERT_NE(job, nullptr);
  gore_->runGoreJob(*job);
  lwtest::pluginSettings().Jiggle = 1;
  blunt_->claimSoftRec(as<CPed>(ped));
  ASSERT_NE(rec(ped), nullptr);
  rec(ped)->queued = 1;
  blunt_->applySoft(*job);
  job->ped = nullptr;
  ASSERT_EQ(rec(ped), nullptr);
  blunt_->claimSoftRec(as<CPed>(ped));
  EXPECT_EQ(rec(ped), nullptr) << "the same clump is not copied again";
  hostsim::runFrames(100);  // two seconds of the game's claims
  EXPECT_EQ(rec(ped), nullptr);
  const std::uint32_t other = standingPed(3, 3);
  hostsim::setBodyLink(ped, hostsim::BodyLink::Clump,
                       hostsim::pedClump(other));  // the ped wears another clump
  blunt_->claimSoftRec(as<CPed>(ped));
  EXPECT_NE(rec(ped), nullptr);
}

struct NoSwayCase {
  const char* name;
  bool stale;
  bool barred;
};
class NoSway : public Soft, public testing::WithParamInterface<NoSwayCase> {};

// A man with nothing to sway bars his model, unless the copy the job worked on is not what he
// wears any more: then nothing is said of the model.
TEST_P(NoSway, ASlimManBarsHisModelOnlyWhenTheCopyIsHis) {
  lwtest::pluginSettings().Jiggle = 0;
  const std::uint32_t ped = standingPed(0, 3);
  const std::uint16_t model = hostsim::readHost<std::uint16_t>(ped + 0x22);
  GoreJob* job = gore_->takeJobSlot(as<CPed>(ped));
  ASSERT_NE(job, nullptr);
  job->kind = GoreJobKind::soft;
  job->bruise = 0;
  gore_->runGoreJob(*job);
  ASSERT_EQ(job->ok, 1) << job->report;
  ASSERT_LT(job->softOut.fat, 0.2f) << "the stand-in's man is slim";
  lwtest::pluginSettings().Jiggle = 1;
  blunt_->claimSoftRec(as<CPed>(ped));
  ASSERT_NE(rec(ped), nullptr);
  rec(ped)->queued = 1;
  if (GetParam().stale) job->geometry = as<void>(0x1234);
  blunt_->applySoft(*job);
  job->ped = nullptr;
  EXPECT_EQ(rec(ped), nullptr);
  EXPECT_EQ(blunt_->noSway[model], GetParam().barred ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Soft, NoSway, testing::Values(NoSwayCase{"HisCopy", false, true}, NoSwayCase{"AStaleCopy", true, false}),
    [](const testing::TestParamInfo<NoSwayCase>& i) { return std::string(i.param.name); });

TEST_F(Soft, AWomanNearThePlayerSwaysAndTheSoftBonesAreWritten) {
  const std::uint32_t ped = swayingWoman();
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(countLines("ped " + hex(ped) +
                       ": VOK Soft: [0-9]+ vertices on soft bones, fat [0-9.]+, female, worker [0-9]+ ms"),
            1)
      << goretest::joined(log());
  SoftRec* r = rec(ped);
  for (int i = 0; i < 3; ++i) {
    EXPECT_GE(r->softBone[i], 0);
    EXPECT_GE(r->parentNode[i], 0);
  }
  // A blow on the belly: the bone swings off its rest place, no farther than its reach, and back.
  hostsim::runFrames(3);
  const hostsim::Vec3 belly = hostsim::bonePosition(ped, 201);
  blunt_->softHit(as<CPed>(ped), 3.0f, {belly.x, belly.y, belly.z}, {0, 1, 0});
  float most = 0;
  for (int f = 0; f < 25; ++f) {
    hostsim::runFrame();
    const float off = vecLength(r->offset[0]);
    most = std::fmax(most, off);
    EXPECT_LE(off, 0.012f * std::fmax(1.6f * r->drive[0], 0.6f) + 1e-6f) << f;
    // The drawn pose carries it: the belly's node stands off where the game's animation put it.
    const int node = hostsim::nodeOfBone(ped, 201);
    const hostsim::Vec3 drawn = hostsim::poseAt(ped, hostsim::PoseMoment::Drawn).nodes[node].pos;
    const hostsim::Vec3 animated = hostsim::poseAt(ped, hostsim::PoseMoment::Animated).nodes[node].pos;
    EXPECT_NEAR(drawn.x - animated.x, r->offset[0].x, 1e-4f) << f;
    EXPECT_NEAR(drawn.y - animated.y, r->offset[0].y, 1e-4f) << f;
    EXPECT_NEAR(drawn.z - animated.z, r->offset[0].z, 1e-4f) << f;
  }
  EXPECT_GT(most, 0.002f) << "it swung";
  hostsim::runFrames(100);
  EXPECT_LT(vecLength(r->offset[0]), 0.001f) << "and settled";
}

TEST_F(Soft, AHitchStepsATenthOfASecondAfreshAndASecondCallInAFrameStepsNothing) {
  const std::uint32_t ped = swayingWoman();
  ASSERT_FALSE(HasFailure());
  hostsim::runFrames(5);
  SoftRec* r = rec(ped);
  ASSERT_EQ(r->history, 2);
  hostsim::setWorldUpdatePaused(true);
  setGameMs(hostsim::gameTimeMs() + 150);  // the game stood still for a while
  const std::int32_t before = r->lastStepMs;
  hostsim::runFrame();  // the frame's drawing steps it
  EXPECT_GT(r->lastStepMs, before + 100);
  EXPECT_FLOAT_EQ(r->prevDt, 0.1f) << "at most a tenth";
  EXPECT_EQ(r->history, 1) << "begun afresh: no acceleration from the gap";

  const std::int32_t stepped = r->lastStepMs;
  const vok::V3 velocity = r->velocity[0];
  setGameMs(hostsim::gameTimeMs() + 30);
  blunt_->jiggleStep(as<CPed>(ped));  // the pre-render stepped this frame already
  EXPECT_EQ(r->lastStepMs, stepped);
  EXPECT_EQ(r->velocity[0].x, velocity.x);
  hostsim::setWorldUpdatePaused(false);
}

TEST_F(Soft, APushLandsAsTheWaveArrivesAndNoMoreThan24Wait) {
  const std::uint32_t ped = swayingWoman();
  ASSERT_FALSE(HasFailure());
  hostsim::runFrames(3);
  SoftRec* r = rec(ped);
  lwtest::pluginSettings().Jiggle = 1;
  const vok::V3 anchor = r->prevAnchor[0];
  const vok::V3 at = anchor + vok::V3{0, -0.25f, 0};  // 25 cm in front of the belly
  const std::int32_t now = static_cast<std::int32_t>(hostsim::gameTimeMs());
  blunt_->softHit(as<CPed>(ped), 8.0f, at, {0, 1, 0});
  const SoftImpulse* wave = nullptr;
  for (const SoftImpulse& p : r->impulses) {
    if (p.bone == 0) wave = &p;
  }
  ASSERT_NE(wave, nullptr);
  EXPECT_EQ(wave->dueMs, now + static_cast<std::int32_t>(0.25f / 5.0f * 1000.0f) + 20) << "d / 5 m/s + 20 ms";
  // It is added at the first step at or after its time, not before.
  const std::int32_t due = wave->dueMs;
  while (static_cast<std::int32_t>(hostsim::gameTimeMs()) < due - 20) {
    hostsim::runFrame();
    ASSERT_EQ(wave->bone, 0) << hostsim::gameTimeMs();
  }
  hostsim::runFrames(2);
  EXPECT_EQ(wave->bone, -1) << "landed";

  // Hits one after another: each wants a push for each bone it reaches; at most 24 wait.
  for (int i = 0; i < 12; ++i) blunt_->softHit(as<CPed>(ped), 8.0f, anchor, {0, 1, 0});
  EXPECT_EQ(pendingImpulses(*r), 24);
  const vok::V3 kicked = r->velocity[1];
  blunt_->softHit(as<CPed>(ped), 8.0f, anchor, {0, 1, 0});
  EXPECT_EQ(pendingImpulses(*r), 24) << "the 25th is dropped";
  EXPECT_GT(r->velocity[1].y, kicked.y) << "the blow itself still lands";
}

}  // namespace
