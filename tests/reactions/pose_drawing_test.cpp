// What the game draws of a reacting ped: the pose its pre-render wrote in this very frame, and
// after the draw the game's own matrices again (at once, or at the next pre-render when the
// ped asks for that); never a pose of an older frame.
#include "reaction_fixture.h"

namespace {

using hostsim::PoseMoment;
using rxtest::ReactionTest;

class PoseDrawing : public ReactionTest {
 protected:
  std::uint32_t falling() {
    const std::uint32_t ped = standingPed(0, 3);
    shoot(ped, 120);
    EXPECT_EQ(stateOf(ped), SlotState::physics);
    return ped;
  }
};

bool samePose(const hostsim::PoseRecord& a, const hostsim::PoseRecord& b) {
  if (a.count != b.count) return false;
  for (int i = 0; i < a.count; ++i) {
    if (!rxtest::sameRows(a.nodes[i], b.nodes[i])) return false;
  }
  return true;
}

TEST_F(PoseDrawing, TheFramesPoseIsDrawnAndTheGamesMatricesComeBackAfterTheDraw) {
  const std::uint32_t ped = falling();
  PedSlot& s = *slotOf(ped);
  int differs = 0;
  for (int frame = 0; frame < 40; ++frame) {
    hostsim::runFrame();
    const std::uint32_t now = hostsim::frameCounter();
    ASSERT_EQ(s.poseFrame, now);
    const hostsim::PoseRecord& drawn = hostsim::poseAt(ped, PoseMoment::Drawn);
    const hostsim::PoseRecord& animated = hostsim::poseAt(ped, PoseMoment::Animated);
    ASSERT_EQ(drawn.frame, now);
    ASSERT_EQ(animated.frame, now);
    for (int i = 0; i < s.nodeCount; ++i) {
      if (!rxtest::followsShoulders(i)) {
        ASSERT_TRUE(rxtest::sameRows(s.pose[i], drawn.nodes[i])) << "frame " << frame << " node " << i;
      }
      ASSERT_TRUE(rxtest::sameRows(animated.nodes[i], hostsim::nodeMatrix(ped, i)))
          << "frame " << frame << " node " << i;
    }
    differs += samePose(drawn, animated) ? 0 : 1;
  }
  EXPECT_GT(differs, 30) << "what is drawn is the fall, not the game's standing animation";
}

TEST_F(PoseDrawing, APedThatDefersTheRestoreGetsItAtItsNextPreRender) {
  const std::uint32_t ped = falling();
  hostsim::runFrames(5);
  hostsim::setPedDeferredRestore(ped, 1);
  PedSlot& s = *slotOf(ped);
  for (int frame = 0; frame < 10; ++frame) {
    hostsim::runFrame();
    const hostsim::PoseRecord animated = hostsim::poseAt(ped, PoseMoment::Animated);
    for (int i = 0; i < s.nodeCount; ++i) {
      if (rxtest::followsShoulders(i)) continue;
      ASSERT_TRUE(rxtest::sameRows(s.pose[i], hostsim::nodeMatrix(ped, i)))
          << "the pose stays after the draw";
    }
    EXPECT_TRUE(s.restoreBeforePreRender);
    hostsim::runFrame();
    const hostsim::PoseRecord& entry = hostsim::poseAt(ped, PoseMoment::PreRenderEntry);
    EXPECT_TRUE(samePose(entry, animated))
        << "the game's pre-render finds its own matrices of the frame before";
  }
}

TEST_F(PoseDrawing, APoseOfAnOlderFrameIsNeverDrawn) {
  const std::uint32_t ped = falling();
  hostsim::runFrames(10);
  PedSlot& s = *slotOf(ped);
  const hostsim::PoseRecord lastAnimated = hostsim::poseAt(ped, PoseMoment::Animated);
  // Nothing updates the reaction any more: no pre-render, no world update, and too far behind
  // for its render to step it.
  hostsim::setWorldUpdatePaused(true);
  hostsim::setPedPreRenderStopped(ped, true);
  s.lastSeenFrame = hostsim::frameCounter() - 100;
  const std::uint32_t poseFrame = s.poseFrame;
  hostsim::runFrame();
  EXPECT_EQ(s.poseFrame, poseFrame);
  const hostsim::PoseRecord& drawn = hostsim::poseAt(ped, PoseMoment::Drawn);
  ASSERT_EQ(drawn.frame, hostsim::frameCounter());
  EXPECT_TRUE(samePose(drawn, lastAnimated)) << "the game's own matrices are drawn";
  EXPECT_FALSE(
      rxtest::sameRows(s.pose[hostsim::nodeOfBone(ped, 8)], drawn.nodes[hostsim::nodeOfBone(ped, 8)]))
      << "the kept pose of the fall is not";
}

}  // namespace
