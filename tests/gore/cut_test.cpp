// Dismemberment end to end: the request, the plan, the worker's cut, the ped wearing the body
// that stays and a clone of its clump wearing the piece, the ragdoll letting go of the cut-off
// bodies, the extras on the gore record, and the stand-in's reference counts after it.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include <BulletDynamics/Dynamics/btRigidBody.h>

#include "blood/blood_ops.h"
#include "clump_clone.h"
#include "core/request_spy.h"
#include "core/testhooks.h"
#include "flesh/field.h"
#include "gore/cut_defs.h"
#include "gore/cut_requests.h"
#include "gore/cut_testhooks.h"
#include "gore/ped_gore.h"
#include "gore_fixture.h"
#include "cut_scene.h"
#include "files.h"
#include "humanoid.h"
#include "reactions/slots.h"
#include "worked_frames.h"

namespace {

using goretest::addr;
using goretest::as;

constexpr int kLeftUpperArm = 5;  // rows of the cut definitions
constexpr int kNeck = 2;
constexpr int kWaist = 3;
constexpr int kLeftForearm = 7;

class Cut : public goretest::GoreTest {
 protected:
  std::string ini() const override { return "Debug=1\nBleed=1\nJiggle=0\n"; }
  void SetUp() override {
    GoreTest::SetUp();
    if (HasFatalFailure()) return;
    using Entry = const CutEntries* (*)();
    cut_ = reinterpret_cast<Entry>(hostsim::pluginSymbol("lwTestCut"))();
    ASSERT_NE(cut_, nullptr);
  }
  // A ped in its reaction's physics with its pose bound, standing still.
  PedSlot& reacting(float x = 0.0f, float y = 4.0f) {
    ped_ = standingPed(x, y);
    *rx()->hitForceScale = 0.0f;
    PedSlot* s = rx()->startReaction(as<CPed>(ped_), nullptr, 49, 0, 3, true, true, nullptr, nullptr);
    EXPECT_NE(s, nullptr);
    EXPECT_TRUE(s->bodyDrivenPose && s->ragdoll.built)
        << "state " << static_cast<int>(s->state) << " bind " << int(s->bodyDrivenPose) << " built "
        << int(s->ragdoll.built);
    hostsim::runFrame();
    return *s;
  }
  const GoreCutDef* def(int row) const { return &cut_->cutDefs[row]; }
  PedGore* record() const {
    for (int i = 0; i < cut_->pedGoreCount; ++i) {
      if (cut_->pedGore[i].ped == as<CPed>(ped_)) return &cut_->pedGore[i];
    }
    return nullptr;
  }
  bool cutApplied() const { return record() != nullptr; }
  std::string hex(std::uint32_t v) const {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
  }

  const CutEntries* cut_ = nullptr;
  std::uint32_t ped_ = 0;
};

TEST_F(Cut, AShotOffArmComesOffAsAPieceOfItsOwnAndThePedDies) {
  PedSlot& slot = reacting();
  const std::uint32_t before = hostsim::pedGeometry(ped_);
  CutOptions options;
  options.cause = 3;
  ASSERT_EQ(cut_->requestCut(slot, def(kLeftUpperArm), {1.0f, 0.0f, 0.0f}, &options), 1);
  ASSERT_TRUE(runUntilWorked([&] { return cutApplied(); }, 90.0)) << goretest::joined(log());

  EXPECT_EQ(
      countLines("ped " + hex(ped_) +
                 ": VOK Flesh cut: left upper arm, body 3 off, worker [0-9]+ ms, applied after [0-9]+ ms; "
                 "body [0-9]+ v/[0-9]+ t, piece [0-9]+ v/[0-9]+ t, sections [1-9]\\+[1-9]"),
      1)
      << goretest::joined(log());
  const PedGore& rec = *record();
  EXPECT_EQ(rec.clump, as<void>(hostsim::pedClump(ped_)));
  ASSERT_EQ(rec.pieceCount, 1);
  EXPECT_EQ(rec.partsOff, 1u << 3);
  EXPECT_EQ(slot.partsOff, rec.partsOff);
  EXPECT_TRUE(slot.dead);
  EXPECT_EQ(hostsim::pedHealth(ped_), 0.0f);
  EXPECT_EQ(slot.ragdoll.joints[3], nullptr) << "the arm's joint left the ragdoll";
  EXPECT_EQ(slot.ragdoll.limbOff[3], 1);
  EXPECT_EQ(slot.ragdoll.limbOff[4], 0) << "the forearm hangs from the cut-off arm but keeps its joint";
  EXPECT_NE(slot.ragdoll.joints[4], nullptr);

  // The ped wears the body that stays, the piece a clone's atomic: each the only reference.
  const std::uint32_t body = hostsim::pedGeometry(ped_);
  EXPECT_NE(body, before);
  EXPECT_EQ(hostsim::geometryInfo(body).refs, 1);
  const std::uint32_t piece = addr(rec.pieces[0]);
  const hostsim::CloneInfo c = hostsim::cloneInfo(piece);
  ASSERT_TRUE(c.live);
  EXPECT_EQ(c.source, hostsim::pedClump(ped_));
  EXPECT_EQ(c.atomicHierarchy, c.hierarchy) << "the piece's skin follows its own skeleton";
  EXPECT_EQ(c.hierarchyWord, 0x3000u);
  EXPECT_EQ(hostsim::geometryInfo(c.geometry).refs, 1);
  EXPECT_NE(c.geometry, body);
  EXPECT_EQ(
      countLines(
          "VOK Flesh strands: [0-9]+ \\(skin [0-9]+ fat [0-9]+ muscle [0-9]+ tendon 1 vessel 1 gut 0\\), "
          "section R 0\\.[0-9]{3}"),
      1)
      << goretest::joined(log());
  EXPECT_FALSE(rec.strands.empty());
  EXPECT_EQ(rec.spotCount, 2);
  for (int i = 0; i < gore_->jobCount; ++i) EXPECT_EQ(stateOf(i), GoreJobState::free);

  // Drawn with the ped: the piece wears the ped's pose of this frame.
  hostsim::runFrame();
  const hostsim::CloneInfo drawn = hostsim::cloneInfo(piece);
  EXPECT_EQ(drawn.renderedFrame, hostsim::frameCounter());
  EXPECT_GE(drawn.frameChanges, 1);
  const int hand = hostsim::nodeOfBone(ped_, 34);
  const hostsim::Vec3 a = hostsim::cloneNode(piece, hand).pos,
                      b = hostsim::poseAt(ped_, hostsim::PoseMoment::Drawn).nodes[hand].pos;
  EXPECT_NEAR(a.x, b.x, 1e-5f);
  EXPECT_NEAR(a.z, b.z, 1e-5f);

  // A second cut of the forearm that hangs from the cut-off arm is refused as already off.
  CutOptions again;
  EXPECT_EQ(cut_->requestCut(slot, def(kLeftForearm), {1, 0, 0}, &again), 0);
  EXPECT_EQ(countLines("VOK Flesh: left forearm already off"), 1);

  // The ped goes: its pieces with it, and every geometry the engine made.
  hostsim::freePed(ped_);
  hostsim::runFrame();
  EXPECT_FALSE(hostsim::cloneInfo(piece).live);
  EXPECT_EQ(hostsim::liveClones().size(), 0u);
  EXPECT_EQ(hostsim::liveGeometries(), 0);
  EXPECT_EQ(hostsim::liveSkins(), 0);
  EXPECT_EQ(countLines("ped " + hex(ped_) + ": VOK Flesh: 1 piece\\(s\\) removed \\(ped gone\\)"), 1);
}

TEST_F(Cut, ACleanCutLeavesTwoSkinStrandsAndOneMuscle) {
  PedSlot& slot = reacting();
  CutOptions options;
  options.tearing = 1;  // a torn cut's noise is a third of the definition's: below a clean cut's
  options.tearDir = {0.0f, 0.0f, 1.0f};
  options.cause = 1;
  ASSERT_EQ(cut_->requestCut(slot, def(kLeftUpperArm), {0, 0, 0}, &options), 1);
  ASSERT_TRUE(runUntilWorked([&] { return cutApplied(); }, 90.0)) << goretest::joined(log());
  EXPECT_EQ(
      countLines("VOK Flesh strands: 3 \\(skin 2 fat 0 muscle 1 tendon 0 vessel 0 gut 0\\), section R .*"), 1)
      << goretest::joined(log());
  EXPECT_EQ(countLines("VOK Flesh bones: [0-9]+ stubs, 0 splinters \\(clean blade\\)"), 1)
      << goretest::joined(log());
}

TEST_F(Cut, APieceThatCannotBeClonedLeavesThePedWhole) {
  PedSlot& slot = reacting();
  const std::uint32_t before = hostsim::pedGeometry(ped_);
  hostsim::failNextCalls(hostsim::Routine::ClumpClone);
  CutOptions options;
  ASSERT_EQ(cut_->requestCut(slot, def(kLeftUpperArm), {0, 0, 0}, &options), 1);
  ASSERT_TRUE(runUntilWorked([&] { return hostsim::callCount(hostsim::Routine::ClumpClone) > 0; }, 90.0));
  runUntil([&] { return false; }, 3);
  EXPECT_EQ(hostsim::pedGeometry(ped_), before);
  EXPECT_EQ(record(), nullptr);
  EXPECT_EQ(slot.partsOff, 0);
  EXPECT_EQ(hostsim::liveGeometries(), 0) << "neither half was built";
  for (int i = 0; i < gore_->jobCount; ++i) EXPECT_EQ(stateOf(i), GoreJobState::free);
}

TEST_F(Cut, ACutWhileAJobHoldsThePedWaitsAndFollowsIt) {
  PedSlot& slot = reacting();
  gore_->workerHold->store(1);
  CutOptions options;
  ASSERT_EQ(cut_->requestCut(slot, def(kLeftUpperArm), {0, 0, 0}, &options), 1);
  // Held: a second request parks, and so do seven more; the ninth finds no room.
  for (int i = 0; i < cut_->deferredCutCount; ++i)
    EXPECT_EQ(cut_->requestCut(slot, def(kNeck), {0, 0, 0}, &options), 1);
  EXPECT_EQ(cut_->requestCut(slot, def(kNeck), {0, 0, 0}, &options), 0);
  EXPECT_EQ(cut_->deferredCuts[0].ped, as<CPed>(ped_));
  EXPECT_EQ(cut_->deferredCuts[0].cutDef, def(kNeck));
  gore_->workerHold->store(0);
  // Frames only once the worker is done, so that the game's clock does not outrun a parked cut's
  // 4 s on a loaded machine.
  const auto anyDone = [&] {
    for (int i = 0; i < gore_->jobCount; ++i) {
      if (stateOf(i) == GoreJobState::done) return true;
    }
    return false;
  };
  for (int step = 0; step < 6 && !(record() && record()->pieceCount == 2); ++step) {
    waitFor(anyDone, 90.0);
    hostsim::runFrame();
  }
  ASSERT_TRUE(record() && record()->pieceCount == 2) << goretest::joined(log());
  EXPECT_EQ(record()->partsOff, (1u << 3) | (1u << 2));
  for (int i = 0; i < cut_->deferredCutCount; ++i) EXPECT_EQ(cut_->deferredCuts[i].ped, nullptr);
}

TEST_F(Cut, APlanPlacesThePlaneAndTakesTheBodiesThatHangFromThePart) {
  PedSlot& slot = reacting();
  std::vector<flesh::Bone> bones(static_cast<std::size_t>(slot.nodeCount));
  for (int k = 0; k < slot.nodeCount; ++k) {
    bones[static_cast<std::size_t>(k)].id = hostsim::humanoid().bones[static_cast<std::size_t>(k)].id;
    bones[static_cast<std::size_t>(k)].parent = hostsim::humanoid().bones[static_cast<std::size_t>(k)].parent;
  }
  CutContext context{&bones, &slot, slot.pose, slot.nodeCount};
  struct Case {
    int row;
    int hitAlong;  // -1 before the near bone, 2 past the far one, 0 none
    float radius;
    int region;
    std::int32_t part;
    std::uint16_t mask;
    float along;  // where the plane lies on the segment
  } cases[] = {
      // Pelvis and abdomen at the waist's bones: the abdomen comes off with all above it.
      {kWaist, 0, 0.28f, 6, 11, 0x87E, 0.35f},
      {kNeck, 0, 0.16f, 5, 2, 1u << 2, 0.55f},
      {kLeftUpperArm, 2, 0.16f, 3, 3, (1u << 3) | (1u << 4), 0.85f},
      {kLeftUpperArm, -1, 0.16f, 3, 3, (1u << 3) | (1u << 4), 0.15f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(def(c.row)->name);
    CutOptions options;
    const int a = hostsim::nodeOfBone(ped_, def(c.row)->nearId),
              b = hostsim::nodeOfBone(ped_, def(c.row)->farId);
    const vok::V3 from = slot.pose[a].pos, to = slot.pose[b].pos;
    if (c.hitAlong) {
      options.hitKnown = 1;
      options.hit = from + (to - from) * (c.hitAlong > 0 ? 1.3f : -0.4f);
    }
    flesh::CutSpec spec;
    std::int32_t part = -9, root = -9;
    std::uint16_t mask = 0;
    ASSERT_TRUE(cut_->cutPlan(context, def(c.row), options, spec, part, mask, root));
    EXPECT_NEAR(spec.radius, c.radius, 1e-6f);
    EXPECT_EQ(spec.region, c.region);
    EXPECT_EQ(part, c.part);
    EXPECT_EQ(mask, c.mask);
    EXPECT_EQ(spec.capTexSize, 32);
    EXPECT_EQ(spec.capTexMax, 256);
    const vok::V3 d = to - from;
    const vok::V3 p = {spec.planePoint.x, spec.planePoint.y, spec.planePoint.z};
    EXPECT_NEAR(vok::dot(p - from, d) / vok::dot(d, d), c.along, 1e-4f);
    EXPECT_GE(root, 0);
    EXPECT_TRUE((mask >> slot.nodeBody[root]) & 1u) << "the piece's root rides a body that comes off";
  }
  // A torn limb: the plane leans toward the pull, never flatter than 0.45 to the limb's axis.
  CutOptions torn;
  torn.tearing = 1;
  torn.tearDir = {0.0f, 0.0f, 1.0f};
  flesh::CutSpec spec;
  std::int32_t part, root;
  std::uint16_t mask;
  ASSERT_TRUE(cut_->cutPlan(context, def(kLeftUpperArm), torn, spec, part, mask, root));
  const flesh::V3 axis = flesh::norm(spec.axisTo - spec.axisFrom);
  EXPECT_GE(flesh::dot(spec.planeNormal, axis), 0.45f - 1e-4f);
  EXPECT_NEAR(spec.noiseAmp, def(kLeftUpperArm)->noise * 0.35f, 1e-6f);
  // The arm off already: its forearm is refused, and so is the arm again.
  slot.partsOff = 1u << 3;
  EXPECT_FALSE(cut_->cutPlan(context, def(kLeftForearm), CutOptions{}, spec, part, mask, root));
  EXPECT_FALSE(cut_->cutPlan(context, def(kLeftUpperArm), CutOptions{}, spec, part, mask, root));
  EXPECT_EQ(countLines("VOK Flesh: left (forearm|upper arm) already off"), 2);
}

TEST_F(Cut, WithEveryRecordTakenOnlyTheOneDrawnLeastRecentlyMakesRoom) {
  for (int i = 0; i < cut_->pedGoreCount; ++i) {
    cut_->pedGore[i].ped = as<CPed>(0x100u + 16u * static_cast<std::uint32_t>(i));
    cut_->pedGore[i].lastDrawnFrame = 1000u + static_cast<std::uint32_t>((i * 7) % cut_->pedGoreCount);
  }
  // Record 0 has frame 1000; the oldest but one (frame 1001) is the one i * 7 = 1 mod 24: i = 7.
  cut_->pedGore[0].lastDrawnFrame = 5000;
  const int oldest = 7;
  PedGore& got = cut_->claimPedGore(as<CPed>(0x9990));
  EXPECT_EQ(&got, &cut_->pedGore[oldest]);
  EXPECT_EQ(got.ped, nullptr) << "emptied for the new ped";
  int taken = 0;
  for (int i = 0; i < cut_->pedGoreCount; ++i) taken += cut_->pedGore[i].ped ? 1 : 0;
  EXPECT_EQ(taken, cut_->pedGoreCount - 1);
  EXPECT_EQ(countLines(".*VOK Flesh: 0 piece\\(s\\) removed \\(slots full\\)"), 1);
}

// The blasts land a few frames into the reaction: on its second frame the body still standing
// keeps a tenth of the throw back.
TEST_F(Cut, ABlastStraightUpThrowsTheBodyAlongX) {
  PedSlot& slot = reacting();
  hostsim::runFrames(3);
  CutOptions options;
  options.cause = 5;
  ASSERT_TRUE(cut_->queueCut(slot, def(kLeftUpperArm), {0.0f, 0.0f, 9.0f}, &options, nullptr, 1));
  ASSERT_TRUE(runUntilWorked([&] { return cutApplied(); }, 90.0)) << goretest::joined(log());
  const btVector3 v = slot.ragdoll.bodies[0]->getLinearVelocity();
  EXPECT_NEAR(v.x(), 6.0f, 0.5f);
  EXPECT_NEAR(v.y(), 0.0f, 0.5f);
}

// A worker the machine starves for a second (some hundred frames at the game's pace, longer than
// the body takes to come to rest and be let go) must not leave the wait to a result the game has
// dropped: the blast still lands on the reacting body. The wait ends as soon as the job's slot is
// free again, applied or dropped.
TEST_F(Cut, ABlastLandsOnTheReactingBodyHoweverLongTheWorkerTakes) {
  PedSlot& slot = reacting();
  hostsim::runFrames(3);
  CutOptions options;
  options.cause = 5;
  hostsim::slowWorker(1000);
  ASSERT_TRUE(cut_->queueCut(slot, def(kLeftUpperArm), {0.0f, 0.0f, 9.0f}, &options, nullptr, 1));
  const auto settled = [&] {
    for (int i = 0; i < gore_->jobCount; ++i) {
      if (stateOf(i) != GoreJobState::free) return false;
    }
    return true;
  };
  ASSERT_TRUE(runUntilWorked(settled, 90.0));
  ASSERT_TRUE(cutApplied()) << goretest::joined(log());
  EXPECT_NEAR(slot.ragdoll.bodies[0]->getLinearVelocity().x(), 6.0f, 0.5f);
}

TEST_F(Cut, AHeadUnderAWheelBurstsIntoSeventyShardsWithBlood) {
  PedSlot& slot = reacting();
  CutOptions options;
  options.hitKnown = 1;
  options.cause = 6;
  options.hit = slot.pose[hostsim::nodeOfBone(ped_, 5)].pos;
  ASSERT_EQ(cut_->requestCut(slot, def(kNeck), {0.0f, 0.0f, 1.0f}, &options), 1);
  ASSERT_TRUE(runUntilWorked([&] { return cutApplied(); }, 90.0)) << goretest::joined(log());
  const PedGore& rec = *record();
  EXPECT_EQ(rec.pieceCount, 0) << "no head piece";
  EXPECT_TRUE(rec.strands.empty());
  EXPECT_GE(rec.shards.size(), 70u) << "the neck's splinters, then the head's 70 shards";
  EXPECT_EQ(countLines("VOK Flesh: head burst, 70 pieces"), 1) << goretest::joined(log());
  EXPECT_EQ(rec.partsOff, 1u << 2);
  // Straight up: thrown along +x.
  double vx = 0, vy = 0;
  for (std::size_t i = rec.shards.size() - 70; i < rec.shards.size(); ++i) {
    vx += rec.shards[i].vel.x;
    vy += rec.shards[i].vel.y;
  }
  EXPECT_GT(vx / 70.0, 2.0);
  EXPECT_LT(std::fabs(vy / 70.0), 1.5);
  EXPECT_EQ(hostsim::liveClones().size(), 0u) << "the head's clone went";
}

TEST_F(Cut, ABurstHeadThrowsBloodWhereTheGroundIsFound) {
  const CarEntries* cars = reinterpret_cast<const CarEntries* (*)()>(hostsim::pluginSymbol("lwTestCars"))();
  ASSERT_NE(cars, nullptr);
  const auto spied = [&](SpyKind kind) {
    int n = 0;
    const int count = cars->spy->count < kSpyRecordCount ? cars->spy->count : kSpyRecordCount;
    for (int i = 0; i < count; ++i) n += cars->spy->records[i].kind == kind ? 1 : 0;
    return n;
  };
  const int next = *cars->airDropNext, splatter = spied(SpyKind::splatter),
            pools = spied(SpyKind::poolOrGame);
  PedGore& r = cut_->claimPedGore(as<CPed>(0x4242));
  cut_->headBurst(r, {0.0f, 4.0f, 1.0f}, {0.0f, 0.0f, 1.0f});
  EXPECT_EQ(r.shards.size(), 70u);
  EXPECT_EQ((*cars->airDropNext - next + kAirDropCount) % kAirDropCount, 240);
  for (int i = 0; i < 240; ++i) {
    const AirDrop& d = cars->airDrops[(next + i) % kAirDropCount];
    EXPECT_EQ(d.active, 1);
    EXPECT_NEAR(d.stopHeight, 0.0f, 1e-4f) << "the flat ground under the head";
  }
  EXPECT_EQ(spied(SpyKind::splatter) - splatter, 3);
  EXPECT_EQ(spied(SpyKind::poolOrGame) - pools, 1);
  EXPECT_EQ(countLines("VOK Flesh: head burst, 70 pieces"), 1);
  // A record with 129 shards takes one more; at 130 none.
  r.shards.resize(129);
  cut_->headBurst(r, {0.0f, 4.0f, 1.0f}, {1.0f, 0.0f, 0.0f});
  EXPECT_EQ(r.shards.size(), 130u);
  EXPECT_EQ(countLines("VOK Flesh: head burst, 1 pieces"), 1);
}

// The scenes' worked frames: a job lands on the frame after the one that queued it (a request
// between two frames counts with the next), however long the worker takes; what the worker took
// while it was free is done before the first worked frame; the wait gives up at its bound.
struct Landing {
  const char* job;
  double slowMs;     // real time the worker holds its job before the body runs
  bool framesBegun;  // worked frames ran before the request
};

void PrintTo(const Landing& l, std::ostream* os) {
  *os << l.job << ", worker slowed " << l.slowMs << " ms, " << (l.framesBegun ? "in" : "before")
      << " the worked frames";
}

class WorkedFrames : public Cut, public testing::WithParamInterface<Landing> {
 protected:
  bool jobHoldsPed() const {
    for (int i = 0; i < gore_->jobCount; ++i) {
      if (stateOf(i) != GoreJobState::free && job(i).ped == as<CPed>(ped_)) return true;
    }
    return false;
  }
};

TEST_P(WorkedFrames, AJobLandsOnTheFrameAfterItWasQueuedHoweverSlowTheWorker) {
  const Landing c = GetParam();
  const bool cut = std::string(c.job) == "cut";
  PedSlot& slot = reacting();
  if (c.framesBegun) hostsim::runFrameWorked();  // from here the worker is held but in the waits
  const std::uint32_t before = hostsim::pedGeometry(ped_);
  if (c.slowMs > 0) hostsim::slowWorker(c.slowMs);
  if (cut) {
    CutOptions options;
    ASSERT_EQ(cut_->requestCut(slot, def(kLeftUpperArm), {1.0f, 0.0f, 0.0f}, &options), 1);
  } else {
    ASSERT_TRUE(shootAt(ped_, 3).hit);
  }
  const auto landed = [&] { return cut ? cutApplied() : hostsim::pedGeometry(ped_) != before; };
  int queuedIn = 0, landedIn = 0;
  for (int frame = 1; frame <= 40 && !landedIn; ++frame) {
    hostsim::runFrameWorked();
    if (!queuedIn && jobHoldsPed()) queuedIn = frame;
    if (landed()) landedIn = frame;
  }
  hostsim::releaseWorker();
  if (c.framesBegun) {
    ASSERT_GT(queuedIn, 0) << goretest::joined(log());
    EXPECT_EQ(landedIn, queuedIn + 1) << goretest::joined(log());
  } else {
    EXPECT_EQ(landedIn, 1) << goretest::joined(log());
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, WorkedFrames,
                         testing::Values(Landing{"cut", 0, true}, Landing{"cut", 400, true},
                                         Landing{"wound", 400, true}, Landing{"cut", 400, false}),
                         [](const testing::TestParamInfo<Landing>& i) {
                           return std::string(i.param.job) + (i.param.slowMs > 0 ? "Slowed" : "AtOnce") +
                                  (i.param.framesBegun ? "" : "BeforeTheFrames");
                         });

TEST_F(Cut, AWaitTheWorkerOutlastsGivesUpAtItsBound) {
  PedSlot& slot = reacting();
  hostsim::runFrameWorked();
  hostsim::slowWorker(1500);
  CutOptions options;
  ASSERT_EQ(cut_->requestCut(slot, def(kLeftUpperArm), {1.0f, 0.0f, 0.0f}, &options), 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(hostsim::waitForWorker(0.1));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
  EXPECT_TRUE(hostsim::waitForWorker());
  hostsim::runFrameWorked();
  hostsim::releaseWorker();
  EXPECT_TRUE(cutApplied()) << goretest::joined(log());
}

}  // namespace

namespace {

class CutScenes : public goretest::GoreTest {
 protected:
  std::string ini() const override { return "Debug=1\nGoreChance=10\n"; }
};

// The demo's scenes run to their pictures: the arm shot off, and the head of a body lying beside a
// car's way under the car's wheel (a corpse by then: the car scan records the head, the corpse is
// moved again limp and cut on a later frame).
TEST_F(CutScenes, TheArmComesOffWithItsPicture) {
  hostsim::SceneRun run;
  run.frames = 40;
  run.dir = folder_.dir();
  hostsim::cutScene(run);
  EXPECT_FALSE(hostsim::sceneFailed());
  EXPECT_TRUE(hostsim::fileExists(folder_.file("cut.png")));
  EXPECT_EQ(countLines("ped [0-9A-F]{8}: VOK Flesh cut: left (upper arm|forearm), body [34] off, .*"), 1)
      << goretest::joined(log());
}

TEST_F(CutScenes, TheHeadBurstsWithItsPicture) {
  hostsim::SceneRun run;
  run.frames = 40;
  run.dir = folder_.dir();
  hostsim::headshotScene(run);
  EXPECT_FALSE(hostsim::sceneFailed());
  EXPECT_TRUE(hostsim::fileExists(folder_.file("headshot.png")));
  EXPECT_EQ(countLines("ped [0-9A-F]{8}: head under a wheel \\(1200 kg, 3\\.0 m/s\\)"), 1)
      << "the car's own wheel over the head, as the scan finds it\n"
      << goretest::joined(log());
  EXPECT_EQ(countLines("ped [0-9A-F]{8}: head under a wheel: bursts"), 1) << goretest::joined(log());
  EXPECT_EQ(countLines("VOK Flesh: head burst, 70 pieces"), 1);
}

}  // namespace
