// A survivor that went down gets up through the game's own animation: the stand-in plays the
// get-up the plugin starts, so the hand-back finds the animation's lying frame at once instead
// of waiting out its time-out, blends the body into the animation, and the ped stands in the
// game's idle once the get-up has played and its task has ended.
#include <cmath>

#include "reaction_fixture.h"

namespace {

using rxtest::ReactionTest;

constexpr int kFramesPerSecond = 50;
constexpr float kLyingFrameHeight = 0.45f;  // the pelvis below it: the animation lies
constexpr float kLyingFrameTimeOut = 0.35f;

struct GetUpCase {
  const char* name;
  float turn;  // radians the ped is turned away from the shooter
};

void PrintTo(const GetUpCase& c, std::ostream* os) { *os << c.name; }

// A round may break the leg it hits, and a broken leg keeps the body down for longer than this
// test watches: it is about getting up.
class GetUp : public ReactionTest, public testing::WithParamInterface<GetUpCase> {
 protected:
  std::string ini() const override { return "Debug=1\nFractures=0\n"; }
};

float pelvisHeight(const hostsim::PoseRecord& pose, int pelvis) { return pose.nodes[pelvis].pos.z; }

TEST_P(GetUp, ReachesTheLyingFrameThroughTheAnimationAndStandsWhenItHasPlayed) {
  const GetUpCase& c = GetParam();
  const std::uint32_t ped = standingPed(0, 3);
  hostsim::setMatrix(ped, hostsim::placement({0, 3, hostsim::kRootHeight}, rxtest::kPi + c.turn));
  hostsim::runFrames(5);
  shoot(ped, 25, rxtest::kLeftLeg);
  ASSERT_EQ(stateOf(ped), SlotState::physics);
  const int pelvis = hostsim::nodeOfBone(ped, 2);

  // Down, then up through the game's get-up.
  ASSERT_TRUE(runUntil(
      [&] {
        const PedSlot* s = slotOf(ped);
        return s && s->state == SlotState::handback && s->awaitLyingFrame;
      },
      40 * kFramesPerSecond))
      << "the survivor lies and the plugin starts the get-up";
  PedSlot* s = slotOf(ped);
  // From its back or from its front, as the body came to lie.
  std::int32_t anim = hostsim::anim::kGetUpFromBack;
  std::uint32_t getUp = hostsim::runningAssociation(ped, anim);
  if (!getUp) {
    anim = hostsim::anim::kGetUpFromFront;
    getUp = hostsim::runningAssociation(ped, anim);
  }
  ASSERT_NE(getUp, 0u) << "a get-up animation started";
  EXPECT_EQ(hostsim::associationInfo(getUp).blendAmount, 1.0f);

  // The wait ends on the first frame the plugin looks: the animation lies from its start.
  int waited = 0;
  while (s->awaitLyingFrame && waited < 30) {
    hostsim::runFrame();
    ++waited;
  }
  ASSERT_FALSE(s->awaitLyingFrame);
  EXPECT_EQ(waited, 1);
  EXPECT_LT(s->awaitTime, 0.1f) << "found the lying frame, not the " << kLyingFrameTimeOut << " s time-out";
  const hostsim::PoseRecord& animated = hostsim::poseAt(ped, hostsim::PoseMoment::Animated);
  ASSERT_EQ(animated.frame, hostsim::frameCounter());
  EXPECT_LT(pelvisHeight(animated, pelvis), kLyingFrameHeight) << "the game's pose of that frame lies";
  EXPECT_TRUE(s->blendFromValid) << "the blend from the kept pose into the animation begins";

  // The blend ends with the reaction; the game's animation plays on and stands the ped up.
  ASSERT_TRUE(runUntil([&] { return stateOf(ped) == SlotState::none; }, 5 * kFramesPerSecond));
  EXPECT_EQ(
      countLines(lwtest::literal("ped " + rxtest::hex(ped) + ": reaction ends (finished) after ") + ".*"), 1);
  const float duration = hostsim::findClip(0, anim)->duration;
  ASSERT_TRUE(runUntil([&] { return hostsim::runningAssociation(ped, anim) == 0; },
                       static_cast<int>(duration * kFramesPerSecond) + kFramesPerSecond))
      << "the get-up plays out, blends out and is let go";
  EXPECT_EQ(hostsim::pedTask(ped), 0u) << "the play-animation task ended with it";
  EXPECT_EQ(hostsim::looseTasks(), 0);
  hostsim::runFrame();
  EXPECT_NEAR(pelvisHeight(hostsim::poseAt(ped, hostsim::PoseMoment::Drawn), pelvis), 0.97f, 0.03f)
      << "standing in the game's idle again";
  EXPECT_EQ(faults(), 0);
}

INSTANTIATE_TEST_SUITE_P(Survivor, GetUp,
                         testing::Values(GetUpCase{"FacingTheShooter", 0.0f},
                                         GetUpCase{"FromItsSide", -rxtest::kPi / 2},
                                         GetUpCase{"TurnedAway", -2.5f}),
                         [](const testing::TestParamInfo<GetUpCase>& info) { return info.param.name; });

}  // namespace
