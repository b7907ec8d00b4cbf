// The pose deformers at render: bone springs, fracture bends and the strike reach over the game's
// own matrices, drawn once or several times a frame.
#include <cmath>

#include "hit_fixture.h"
#include "reactions/fight.h"
#include "reactions/pose_deformers.h"

namespace {

using rxtest::as;
using rxtest::HitTest;

// Matches the host's 20 ms frame. Where a test counts milliseconds it divides by 20 directly, as
// in 380 / 20 for 19 frames.
constexpr int kFramesPerSecond = 50;

// Compares the bytes, without a tolerance: a redraw has to give the very same result, and even a 0
// that became -0 counts as a difference.
bool sameMatrix(const hostsim::Mat& a, const hostsim::Mat& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Angle in radians from the dot product over both lengths, so neither vector may be zero. The
// cosine is clamped because rounding can push it just past 1 for parallel vectors, and acos would
// then return NaN.
float angleBetween(hostsim::Vec3 a, hostsim::Vec3 b) {
  const float la = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z),
              lb = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
  const float c = (a.x * b.x + a.y * b.y + a.z * b.z) / (la * lb);
  return std::acos(c > 1.0f ? 1.0f : (c < -1.0f ? -1.0f : c));
}

hostsim::Vec3 sub(hostsim::Vec3 a, hostsim::Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

struct BellCase {
  float t, weight;
};

class BellWeight : public HitTest, public testing::WithParamInterface<BellCase> {};

TEST_P(BellWeight, RisesHoldsAndFallsAroundTheBlow) {
  // The blow lands at 0.5 s. The weight climbs between 0.125 and 0.425 s and is full before the
  // blow. The two falling rows lie on a line from 1 at 0.6 s to 0 at 0.8 s: 0.1 / 0.2 = 0.5 at 0.7
  // s and 0.01 / 0.2 = 0.05 at 0.79 s.
  EXPECT_NEAR(hits_->bellWeight(GetParam().t, 0.5f), GetParam().weight, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(AtHalfASecond, BellWeight,
                         testing::Values(BellCase{0.1f, 0.0f}, BellCase{0.125f, 0.0f}, BellCase{0.275f, 0.5f},
                                         BellCase{0.425f, 1.0f}, BellCase{0.5f, 1.0f}, BellCase{0.7f, 0.5f},
                                         BellCase{0.79f, 0.05f}, BellCase{0.81f, 0.0f}));

// ---- Bone springs --------------------------------------------------------------------------

class SpringsAtRender : public HitTest {
 protected:
  std::uint32_t pushedPed() {
    const std::uint32_t ped = standingPed(0, 3);
    const hostsim::Vec3 chest = hostsim::nodeMatrix(ped, hostsim::nodeOfBone(ped, 4)).pos;
    // Pushes at the chest's present place along +y. The strength of 1.5 is enough to show in the
    // drawn pose, unlike the 1e-5 of the faint push below.
    hits_->boneSprings(as(ped), 1.5f, {chest.x, chest.y, chest.z}, {0, 1, 0}, 1);
    return ped;
  }
  // The drawn pose differs from the game's animation of the frame somewhere.
  static bool deformed(std::uint32_t ped) {
    // The host keeps both poses of a frame, so they can be compared without freezing the
    // animation. One node that differs by more than the tolerance is enough.
    const hostsim::PoseRecord& drawn = hostsim::poseAt(ped, hostsim::PoseMoment::Drawn);
    const hostsim::PoseRecord& animated = hostsim::poseAt(ped, hostsim::PoseMoment::Animated);
    for (int i = 0; i < drawn.count; ++i) {
      if (!rxtest::sameRows(drawn.nodes[i], animated.nodes[i], 1e-4f)) return true;
    }
    return false;
  }
};

TEST_F(SpringsAtRender, APushedPedSwaysAndComesBackToTheGamesPose) {
  const std::uint32_t ped = pushedPed();
  int swaying = 0, frames = 0;
  // Ends when the springs come to rest, or after 200 frames if they never do. The record can still
  // be read once it is inactive, which the checks after the loop rely on.
  for (; frames < 4 * kFramesPerSecond && springsOf(ped)->active; ++frames) {
    hostsim::runFrame();
    swaying += deformed(ped) ? 1 : 0;
  }
  EXPECT_GT(swaying, 10) << "the hit shows on the body";
  EXPECT_FALSE(springsOf(ped)->active) << "and dies away";
  EXPECT_GT(frames, 400 / 20) << "not before 400 ms";
  // The springs may have gone to rest during the last frame, so a further one is drawn before the
  // pose is compared.
  hostsim::runFrame();
  EXPECT_FALSE(deformed(ped)) << "the game's own pose is drawn again";
}

TEST_F(SpringsAtRender, AFaintPushKeepsItsRecordForFourTenthsOfASecond) {
  const std::uint32_t ped = standingPed(0, 3);
  const hostsim::Vec3 chest = hostsim::nodeMatrix(ped, hostsim::nodeOfBone(ped, 4)).pos;
  hits_->boneSprings(as(ped), 1e-5f, {chest.x, chest.y, chest.z}, {0, 1, 0}, 1);
  ASSERT_TRUE(springsOf(ped)->active);
  // 19 frames are 380 ms, just short of the 400 ms the record has to last. The three frames after
  // that bring it to 440 ms.
  hostsim::runFrames(380 / 20);
  EXPECT_TRUE(springsOf(ped)->active) << "too little to see, but the record waits out the push";
  hostsim::runFrames(3);
  EXPECT_FALSE(springsOf(ped)->active);
}

TEST_F(SpringsAtRender, TwoDrawsInAFrameLeaveTheSameMatrices) {
  const std::uint32_t ped = pushedPed();
  hostsim::runFrames(3);
  ASSERT_TRUE(deformed(ped));
  // Has to be a copy: poseAt() gives a reference to the host's record, and the redraws below would
  // otherwise be compared with themselves.
  const hostsim::PoseRecord first = hostsim::poseAt(ped, hostsim::PoseMoment::Drawn);
  // Drawn again without a new frame, so the game doesn't animate the pose afresh in between.
  // Springs that added their turn to matrices already turned would drift further with each draw.
  hostsim::gamePedRender(ped);
  hostsim::gamePedRender(ped);
  const hostsim::PoseRecord& third = hostsim::poseAt(ped, hostsim::PoseMoment::Drawn);
  for (int i = 0; i < first.count; ++i)
    EXPECT_TRUE(sameMatrix(first.nodes[i], third.nodes[i])) << "node " << i;
}

TEST_F(SpringsAtRender, StopWhenTheRagdollTakesThePed) {
  const std::uint32_t ped = pushedPed();
  hostsim::runFrames(2);
  ASSERT_TRUE(springsOf(ped)->active);
  // Must succeed, or the springs would have no reason to stop and the checks below would say
  // nothing about the ragdoll.
  ASSERT_NE(rx_->startReaction(as(ped), nullptr, 22, 5, 3, false, true, nullptr, nullptr), nullptr);
  hostsim::runFrame();
  EXPECT_FALSE(springsOf(ped)->active);
  EXPECT_EQ(springsOf(ped)->ped, as(ped)) << "the record stays the ped's";
}

TEST_F(SpringsAtRender, AreFreedWhenThePedsBodyChanges) {
  const std::uint32_t ped = pushedPed();
  hostsim::runFrame();
  hostsim::setBodyLink(ped, hostsim::BodyLink::Hierarchy);
  hostsim::runFrame();
  // Here the record itself is given up, while a ped taken by the ragdoll keeps an inactive one.
  EXPECT_EQ(springsOf(ped), nullptr);
}

// ---- Fracture bends ------------------------------------------------------------------------

class BendAtRender : public HitTest {
 protected:
  // Breaks the bone and marks its mesh as done, as no gore pipeline does it in these tests.
  // Returns null when the break is refused, so callers have to check. The const_cast is there
  // because fractureOf() gives a read-only view and the tests write to the record.
  FractureRec* broken(std::uint32_t ped, std::int32_t bone) {
    if (!hits_->breakBone(as(ped), bone, 1.0f, {0, 1, 0})) return nullptr;
    FractureRec* f = const_cast<FractureRec*>(fractureOf(ped, bone));
    f->meshDone = 1;  // what the gore pipeline does once the mesh is re-skinned
    return f;
  }
};

TEST_F(BendAtRender, BendsThePartBelowTheBreakAndDrawsTheSameTwiceInAFrame) {
  const std::uint32_t ped = standingPed(0, 3);
  FractureRec* f = broken(ped, 23);
  ASSERT_NE(f, nullptr);
  hostsim::runFrames(5);
  const int hand = hostsim::nodeOfBone(ped, 24);
  const hostsim::PoseRecord& drawn = hostsim::poseAt(ped, hostsim::PoseMoment::Drawn);
  const hostsim::PoseRecord& animated = hostsim::poseAt(ped, hostsim::PoseMoment::Animated);
  // The tolerance is coarser than the default used for the elbow below, so the hand has to be off
  // by a visible amount and not by rounding.
  EXPECT_FALSE(rxtest::sameRows(drawn.nodes[hand], animated.nodes[hand], 1e-3f))
      << "the hand hangs off the break";
  const int elbow = hostsim::nodeOfBone(ped, 23);
  EXPECT_TRUE(rxtest::sameRows(drawn.nodes[elbow], animated.nodes[elbow])) << "the broken bone itself stays";
  // `drawn` refers to the host's record, which the next render overwrites, so the first draw is
  // kept by value.
  const hostsim::PoseRecord first = drawn;
  hostsim::gamePedRender(ped);
  const hostsim::PoseRecord& second = hostsim::poseAt(ped, hostsim::PoseMoment::Drawn);
  for (int i = 0; i < first.count; ++i)
    EXPECT_TRUE(sameMatrix(first.nodes[i], second.nodes[i])) << "node " << i;
  EXPECT_EQ(f->writtenCount, 2) << "the hand and its fingers";
}

TEST_F(BendAtRender, ALimpBodyFollowsOnlyTheSpringAndAStandingOneSagsUnderGravity) {
  const std::uint32_t standing = standingPed(0, 3);
  const std::uint32_t dead = standingPed(2, 3);
  rx_->startReaction(as(dead), nullptr, 22, 200, 3, true, true, nullptr, nullptr);
  hostsim::setPedHealth(dead, 0);
  // The body has to be lying as a corpse before its calf is broken, since the test compares a limp
  // body with one on its feet. It gets 600 frames to settle.
  ASSERT_TRUE(runUntil([&] { return stateOf(dead) == SlotState::corpse; }, 12 * kFramesPerSecond));
  FractureRec* up = broken(standing, 52);
  FractureRec* down = broken(dead, 52);
  ASSERT_TRUE(up && down);
  // Three seconds let both springs come to rest, so what is left between bend and target is the
  // sag and no swing.
  hostsim::runFrames(3 * kFramesPerSecond);
  EXPECT_LT(vecLength(down->bend - down->target), 0.02f) << "no gravity on a corpse: the spring's own rest";
  EXPECT_GT(vecLength(up->bend - up->target), 0.02f) << "a standing ped's calf sags away from it";
  // The low rate shows that the standing ped's bend has stopped away from its target. Without this
  // check a calf still swinging past would also pass the one above.
  EXPECT_LT(vecLength(up->rate), 0.05f) << "into a balance";
}

TEST_F(BendAtRender, ABendThatIsNoNumberIsDroppedAndNothingIsTurned) {
  const std::uint32_t ped = standingPed(0, 3);
  FractureRec* f = broken(ped, 23);
  ASSERT_NE(f, nullptr);
  // One bad component is enough to spoil a rotation and, through it, the matrices below the break.
  f->bend = {NAN, 0, 0};
  hostsim::runFrame();
  // This also proves the NaN is gone, because a length worked out from NaN equals nothing.
  EXPECT_EQ(vecLength(f->bend), 0.0f);
  const hostsim::PoseRecord& drawn = hostsim::poseAt(ped, hostsim::PoseMoment::Drawn);
  for (int i = 0; i < drawn.count; ++i) {
    // The sum is finite only if none of the three coordinates is NaN or infinite, so one check
    // covers all of them.
    EXPECT_TRUE(std::isfinite(drawn.nodes[i].pos.x + drawn.nodes[i].pos.y + drawn.nodes[i].pos.z));
  }
}

TEST_F(BendAtRender, ARecordWhoseClumpWentIsReset) {
  const std::uint32_t ped = standingPed(0, 3);
  FractureRec* f = broken(ped, 23);
  ASSERT_NE(f, nullptr);
  hostsim::setBodyLink(ped, hostsim::BodyLink::Clump);
  hostsim::runFrame();
  // `f` still points into the table: the record is reset in place to an empty one, with no ped,
  // bone -1 and the default mass.
  EXPECT_EQ(f->ped, nullptr);
  EXPECT_EQ(f->bone, -1);
  EXPECT_FLOAT_EQ(f->mass, 3.0f);
}

// ---- Strike reach --------------------------------------------------------------------------

class Reach : public HitTest {
 protected:
  // The right arm's tip turned about the shoulder by `angle` away from where it points now.
  vok::V3 targetTurnedBy(std::uint32_t ped, float angle) {
    const hostsim::Vec3 p0 = hostsim::nodeMatrix(ped, hostsim::nodeOfBone(ped, 22)).pos;
    const hostsim::Vec3 tip = hostsim::nodeMatrix(ped, hostsim::nodeOfBone(ped, 24)).pos;
    const vok::V3 d = {tip.x - p0.x, tip.y - p0.y, tip.z - p0.z};
    // The turn axis is at right angles to the arm and to the vertical, so `angle` is the full
    // angle between arm and target. An arm pointing straight up or down would give a zero cross
    // product and no axis.
    const vok::V3 axis = normalize(vok::cross(d, {0, 0, 1}));
    // The target lies half an arm's length beyond the tip, so it is the direction that counts and
    // not whether the hand can get there.
    return vok::V3{p0.x, p0.y, p0.z} + rotateAxisAngle(d, axis * angle) * 1.5f;
  }
  // Measures the turn about the shoulder between the earlier tip and the present one. The shoulder
  // is read once and used for both, which works because the reach turns the limb about it and
  // leaves it in place.
  float tipTurn(std::uint32_t ped, hostsim::Vec3 tipBefore) {
    const hostsim::Vec3 p0 = hostsim::nodeMatrix(ped, hostsim::nodeOfBone(ped, 22)).pos;
    const hostsim::Vec3 tip = hostsim::nodeMatrix(ped, hostsim::nodeOfBone(ped, 24)).pos;
    return angleBetween(sub(tip, p0), sub(tipBefore, p0));
  }
  // Searches the table for the ped's record and returns null when it has none.
  const ReachRec* reachOf(std::uint32_t ped) const {
    for (int i = 0; i < hits_->reachRecCount; ++i) {
      if (hits_->reachRecs[i].ped == as(ped)) return &hits_->reachRecs[i];
    }
    return nullptr;
  }
};

struct ReachCase {
  const char* name;
  // Angles in radians: how far the target is from the arm, and how far the arm should have turned.
  float away, weight, turned;
};

class ReachBy : public Reach, public testing::WithParamInterface<ReachCase> {};

TEST_P(ReachBy, TurnsTheLimbTowardTheTargetByAtMostSixtyOneHundredths) {
  const ReachCase& c = GetParam();
  const std::uint32_t ped = standingPed(0, 3);
  // Read before the call, because reachLimb() changes the node matrices at once, without waiting
  // for a frame.
  const hostsim::Vec3 tip = hostsim::nodeMatrix(ped, hostsim::nodeOfBone(ped, 24)).pos;
  hits_->reachLimb(as(ped), 24, c.weight, targetTurnedBy(ped, c.away));
  // The angle is cut to 0.61 first and then scaled by the weight: 1.0 at half weight gives 0.61 *
  // 0.5 = 0.305, while 0.3 at full weight stays 0.3. A weight of 0.005 would give 0.003, outside
  // the tolerance, so such a small one has to count as none.
  EXPECT_NEAR(tipTurn(ped, tip), c.turned, 2e-3f);
  const ReachRec* r = reachOf(ped);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->firstNode, hostsim::nodeOfBone(ped, 22));
  // Holds for the row without a turn too: the limb's matrices are recorded from the shoulder down
  // even when nothing moved.
  EXPECT_EQ(r->writtenCount, r->nodeCount);
  EXPECT_GE(r->nodeCount, 3);
}

INSTANTIATE_TEST_SUITE_P(Angles, ReachBy,
                         testing::Values(ReachCase{"OneRadianAtHalfWeight", 1.0f, 0.5f, 0.305f},
                                         ReachCase{"OneRadianAtFullWeight", 1.0f, 1.0f, 0.61f},
                                         ReachCase{"ALittleAtFullWeight", 0.3f, 1.0f, 0.3f},
                                         ReachCase{"NoWeightNoTurn", 1.0f, 0.005f, 0.0f}),
                         [](const testing::TestParamInfo<ReachCase>& info) { return info.param.name; });

TEST_F(Reach, ATargetAtTheShoulderBendsNothingButTakesTheWrittenCopy) {
  const std::uint32_t ped = standingPed(0, 3);
  const hostsim::Vec3 p0 = hostsim::nodeMatrix(ped, hostsim::nodeOfBone(ped, 22)).pos;
  const hostsim::Vec3 tip = hostsim::nodeMatrix(ped, hostsim::nodeOfBone(ped, 24)).pos;
  // Five centimetres from the shoulder is too near to give a direction to turn to.
  hits_->reachLimb(as(ped), 24, 1.0f, {p0.x + 0.05f, p0.y, p0.z});
  EXPECT_NEAR(tipTurn(ped, tip), 0.0f, 1e-6f);
  ASSERT_NE(reachOf(ped), nullptr);
  EXPECT_GT(reachOf(ped)->writtenCount, 0);
}

TEST_F(Reach, ABoneThatEndsNoLimbClearsTheWrittenCount) {
  const std::uint32_t ped = standingPed(0, 3);
  hits_->reachLimb(as(ped), 24, 1.0f, targetTurnedBy(ped, 0.5f));
  ASSERT_GT(reachOf(ped)->writtenCount, 0);
  // Taken after the first reach, since the arm is already turned by then. The second call has to
  // leave it exactly there.
  const hostsim::Vec3 tip = hostsim::nodeMatrix(ped, hostsim::nodeOfBone(ped, 24)).pos;
  // Bone 22 is the shoulder, where the limb begins. A count left over from the first call would
  // pass for a reach of this one.
  hits_->reachLimb(as(ped), 22, 1.0f, targetTurnedBy(ped, 0.5f));
  EXPECT_EQ(reachOf(ped)->writtenCount, 0);
  EXPECT_NEAR(tipTurn(ped, tip), 0.0f, 1e-6f);
}

TEST_F(Reach, ThePlayersStrikeReachesForItsTargetOnlyWhileTheMoveRuns) {
  const std::uint32_t ped = standingPed(0, 1.2f);
  PlayerFight& fight = *hits_->playerFight;
  fight.active = 1;
  fight.phase = 1;
  fight.moveIndex = 0;  // the jab of the left wrist, landing at 0.22 s
  fight.target = as(ped);
  // 180 ms ago plus the 20 ms of the next frame puts the move at 0.20 s, just before the jab lands
  // at 0.22 s.
  fight.moveStart = hostsim::gameTimeMs() - 180;
  hostsim::runFrame();
  const std::uint32_t player = hostsim::playerPed();
  const ReachRec* r = reachOf(player);
  ASSERT_NE(r, nullptr);
  EXPECT_GT(r->writtenCount, 0);
  EXPECT_EQ(r->firstNode, hostsim::nodeOfBone(player, 32));
  const int wrist = hostsim::nodeOfBone(player, 34);
  const hostsim::Vec3 neck = hostsim::nodeMatrix(ped, hostsim::nodeOfBone(ped, 5)).pos;
  const auto dist = [&](hostsim::Vec3 p) {
    const hostsim::Vec3 d = sub(p, neck);
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  };
  // Both poses are of the same frame, so the gain comes from the reach and not from the animation
  // moving on.
  EXPECT_LT(dist(hostsim::poseAt(player, hostsim::PoseMoment::Drawn).nodes[wrist].pos),
            dist(hostsim::poseAt(player, hostsim::PoseMoment::Animated).nodes[wrist].pos))
      << "the fist is drawn nearer the target's neck than the game's animation holds it";
  // With the move over, the next frame clears the written count but keeps the record, so `r` can
  // still be read.
  fight.phase = 0;
  hostsim::runFrame();
  EXPECT_EQ(r->writtenCount, 0);
}

// ---- Fading the game's hit animations -------------------------------------------------------

TEST_F(Reach, FadingCutsTheListedAnimationsBlendAndSpeedsTheirFadeOut) {
  const std::uint32_t ped = standingPed(0, 3);
  const std::uint32_t hurt = hostsim::addAssociation(ped, 0, 30, 1.0f, 0.0f, 0);
  const std::uint32_t fading = hostsim::addAssociation(ped, 0, 40, 0.8f, -10.0f, 0);
  const std::uint32_t other = hostsim::addAssociation(ped, 0, 36, 1.0f, 0.0f, 0);
  // Animations 30 and 40 are on the list and 36 is not. A listed one keeps a quarter of its blend
  // (1.0 to 0.25, 0.8 to 0.2) and fades at -8 or faster, so the -10 of the second one stays.
  hits_->fadeOutAnims(as<void>(hostsim::pedClump(ped)));
  EXPECT_FLOAT_EQ(hostsim::associationInfo(hurt).blendAmount, 0.25f);
  EXPECT_FLOAT_EQ(hostsim::associationInfo(hurt).blendSpeed, -8.0f);
  EXPECT_FLOAT_EQ(hostsim::associationInfo(fading).blendAmount, 0.2f);
  EXPECT_FLOAT_EQ(hostsim::associationInfo(fading).blendSpeed, -10.0f) << "a faster fade stays";
  EXPECT_FLOAT_EQ(hostsim::associationInfo(other).blendAmount, 1.0f);
}

}  // namespace
