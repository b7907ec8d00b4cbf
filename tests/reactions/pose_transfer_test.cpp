// The pose writers on a real skeleton of the stand-in: a target equal to the game's own points
// changes nothing, a ragdoll that has not moved gives back the start pose, the lift returns
// only to an upright trunk; and the bare bind pose is told from a standing one.
#include <cmath>
#include <vector>

#include "reaction_fixture.h"
#include "reactions/damage_hook.h"

namespace {

using rxtest::as;
using rxtest::ReactionTest;

// Keeps the ped's address beside the slot, because these tests compare two views of one skeleton:
// the node matrices read from the host by ped, and what the plugin holds in the slot.
class PoseWriters : public ReactionTest {
 protected:
  // A ped in the physics right after its start, with no impulse: nothing has moved yet.
  PedSlot& started() {
    ped_ = standingPed(0, 3);
    *rx_->hitForceScale = 0.0f;
    // Called directly and not through a damage event, so the test gets the slot itself. The force
    // scale has to be zero before this call, or the start could already push the bodies.
    PedSlot* s = rx_->startReaction(as(ped_), nullptr, 49, 0, rxtest::kTorso, false, true, nullptr, nullptr);
    EXPECT_NE(s, nullptr);
    return *s;
  }
  // Point i is the position of node s.boneNodes[i], so the result is in the plugin's point order
  // and can be given to poseFromPoints both as the game's points and as the targets.
  std::vector<vok::V3> gamePoints(const PedSlot& s) const {
    std::vector<vok::V3> p(vok::kPointCount);
    for (int i = 0; i < vok::kPointCount; ++i) {
      const hostsim::Vec3 v = hostsim::nodeMatrix(ped_, s.boneNodes[i]).pos;
      p[i] = {v.x, v.y, v.z};
    }
    return p;
  }
  std::uint32_t ped_ = 0;
};

TEST_F(PoseWriters, TargetsAtTheGamesOwnPointsReproduceItsMatrices) {
  PedSlot& s = started();
  const std::vector<vok::V3> p = gamePoints(s);
  std::vector<hostsim::Mat> before;
  // Copied before the call, because poseFromPoints writes to the same nodes that are read here.
  for (int i = 0; i < s.nodeCount; ++i) before.push_back(hostsim::nodeMatrix(ped_, i));
  rx_->poseFromPoints(s, p.data(), p.data());
  EXPECT_TRUE(s.poseReady);
  EXPECT_TRUE(s.savedAnimPoseValid);
  EXPECT_EQ(s.poseFrame, hostsim::frameCounter());
  for (int i = 0; i < s.nodeCount; ++i) {
    // The shown matrices have been through the pose calculation and get the wider tolerance of
    // 1e-4; the saved ones are held to the default 1e-5.
    EXPECT_TRUE(rxtest::sameRows(before[i], hostsim::nodeMatrix(ped_, i), 1e-4f)) << "node " << i;
    EXPECT_TRUE(rxtest::sameRows(s.savedAnimPose[i], before[i])) << "the game's matrices are kept";
  }
}

TEST_F(PoseWriters, TargetsMovedByAnOffsetCarryEveryNodeAlong) {
  PedSlot& s = started();
  std::vector<vok::V3> p = gamePoints(s);
  std::vector<vok::V3> q = p;
  for (vok::V3& v : q) v = v + vok::V3{0.5f, -0.25f, 0.1f};
  std::vector<hostsim::Mat> before;
  for (int i = 0; i < s.nodeCount; ++i) before.push_back(hostsim::nodeMatrix(ped_, i));
  rx_->poseFromPoints(s, p.data(), q.data());
  for (int i = 0; i < s.nodeCount; ++i) {
    hostsim::Mat want = before[i];
    // Only the position changes. A shift shared by all points leaves the direction from one to
    // another as it was, so no bone may turn.
    want.pos = want.pos + hostsim::Vec3{0.5f, -0.25f, 0.1f};
    EXPECT_TRUE(rxtest::sameRows(want, hostsim::nodeMatrix(ped_, i), 1e-4f)) << "node " << i;
  }
}

TEST_F(PoseWriters, ARagdollThatHasNotMovedGivesBackTheStartPose) {
  PedSlot& s = started();
  rx_->poseFromBodies(s);
  // Despite its name the result is a height, not a ratio: for an upright trunk it is the whole
  // s.startLift, and the pose stands that much above startAnimPose.
  const float lift = rx_->uprightFactor(s);
  for (int i = 0; i < s.nodeCount; ++i) {
    HostMatrix want = s.startAnimPose[i];
    want.pos.z += lift;
    EXPECT_NEAR(vecLength(s.pose[i].pos - want.pos), 0.0f, 1e-4f) << "node " << i;
    EXPECT_NEAR(vecLength(s.pose[i].up - want.up), 0.0f, 1e-4f) << "node " << i;
  }
}

struct LiftCase {
  const char* name;
  float startLift;
  float degreesFromVertical;
  float expected;
};

class UprightLift : public PoseWriters, public testing::WithParamInterface<LiftCase> {};

TEST_P(UprightLift, ComesBackInProportionToTheTrunksUprightness) {
  const LiftCase& c = GetParam();
  PedSlot& s = started();
  s.startLift = c.startLift;
  const float a = c.degreesFromVertical * rxtest::kPi / 180.0f;
  // The trunk is 0.4 long and tilted in the x-z plane, so the vertical part of its direction is
  // cos(a). At 60 degrees the chest is at about (0.346, 0, 1.2), which gives 0.5.
  s.ragdoll.points[vok::kPelvis] = {0, 0, 1};
  s.ragdoll.points[vok::kChest] = {0.4f * std::sin(a), 0, 1 + 0.4f * std::cos(a)};
  EXPECT_NEAR(rx_->uprightFactor(s), c.expected, 1e-4f);
}

// The expected share is (cos - 0.45) / 0.4, held between 0 and 1. At 30 degrees it is (0.866 -
// 0.45) / 0.4 = 1.04, so the whole 0.1 comes back; at 60 it is 0.125, a lift of 0.0125; at 70 the
// cosine is 0.342, below 0.45, and nothing does.
INSTANTIATE_TEST_SUITE_P(Trunks, UprightLift,
                         testing::Values(LiftCase{"Upright", 0.1f, 0.0f, 0.1f},
                                         LiftCase{"WithinThirtyTwoDegrees", 0.1f, 30.0f, 0.1f},
                                         LiftCase{"HalfWay", 0.1f, 60.0f, 0.1f * (0.5f - 0.45f) / 0.4f},
                                         LiftCase{"LeaningSeventyDegrees", 0.1f, 70.0f, 0.0f},
                                         LiftCase{"NothingToGiveBack", 0.0f, 0.0f, 0.0f}),
                         [](const testing::TestParamInfo<LiftCase>& info) { return info.param.name; });

struct BindPoseCase {
  const char* name;
  float wristSpread;   // x of each wrist, either side
  float wristRise;     // above its shoulder
  float shoulderHalf;  // half the shoulder width
  bool expected;
};

class BarePose : public ReactionTest, public testing::WithParamInterface<BindPoseCase> {};

TEST_P(BarePose, IsArmsLevelAndWideApart) {
  const BindPoseCase& c = GetParam();
  // Points other than the shoulders and wrists stay at the origin, so the answer has to come from
  // these four.
  vok::V3 p[vok::kPointCount] = {};
  p[vok::kLShoulder] = {-c.shoulderHalf, 0, 1.45f};
  p[vok::kRShoulder] = {c.shoulderHalf, 0, 1.45f};
  p[vok::kLWrist] = {-c.wristSpread, 0, 1.45f + c.wristRise};
  p[vok::kRWrist] = {c.wristSpread, 0, 1.45f + c.wristRise};
  EXPECT_EQ(rx_->isTPose(p), c.expected);
}

// The wide spread is 1.48 between the wrists against shoulders 0.38 apart. The last case shows why
// the shoulders need a least width: 1.48 over 0.04 is a ratio of 37, which a test of the ratio
// alone would accept.
INSTANTIATE_TEST_SUITE_P(Arms, BarePose,
                         testing::Values(BindPoseCase{"StretchedOutLevel", 0.74f, 0.0f, 0.19f, true},
                                         BindPoseCase{"HangingDown", 0.23f, -0.52f, 0.19f, false},
                                         BindPoseCase{"WideButRaised", 0.74f, 0.2f, 0.19f, false},
                                         BindPoseCase{"NotWideEnough", 0.45f, 0.0f, 0.19f, false},
                                         BindPoseCase{"NoShouldersToSpeakOf", 0.74f, 0.0f, 0.02f, false}),
                         [](const testing::TestParamInfo<BindPoseCase>& info) { return info.param.name; });

}  // namespace
