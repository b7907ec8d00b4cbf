// What the game draws of a reacting ped: the pose its pre-render wrote in this very frame, and
// after the draw the game's own matrices again (at once, or at the next pre-render when the
// ped asks for that); never a pose of an older frame.
#include <cctype>
#include <string>

#include "reaction_fixture.h"

namespace hostsim {
void PrintTo(FrameOrder order, std::ostream* os) { *os << frameOrderName(order); }
}  // namespace hostsim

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

// ---- In every frame order, with the world update running -----------------------------------
//
// Whichever hook updated the reaction, what the game draws is the pose of that very frame or the
// game's own matrices, and once the frame is drawn the skeleton holds the game's matrices again
// (a corpse's kept pose aside): the next update then reads the game's animation, not the plugin's
// own pose back.

class PoseInEveryOrder : public PoseDrawing, public testing::WithParamInterface<hostsim::FrameOrder> {
 protected:
  // Without the stagger in the physics, a light round keeps the ped on its feet, clutching.
  std::string ini() const override { return "Debug=1\nFlinch=0\n"; }
  void SetUp() override {
    PoseDrawing::SetUp();
    if (!HasFatalFailure()) hostsim::setFrameOrder(GetParam());
  }

  // The game's matrices: what its animation last gave the ped.
  static const hostsim::PoseRecord& gamePose(std::uint32_t ped) {
    return hostsim::poseAt(ped, PoseMoment::Animated);
  }

  // One frame drawn: the pose the reaction wrote in this frame, or the game's matrices.
  void expectDrawnOfThisFrame(std::uint32_t ped, int frame) {
    const std::uint32_t now = hostsim::frameCounter();
    const hostsim::PoseRecord& drawn = hostsim::poseAt(ped, PoseMoment::Drawn);
    ASSERT_EQ(drawn.frame, now) << "frame " << frame;
    const PedSlot* s = slotOf(ped);
    if (samePose(drawn, gamePose(ped))) return;
    ASSERT_TRUE(s && s->poseReady && s->poseFrame == now)
        << "frame " << frame << ": a pose was drawn that is neither the game's nor one of this frame";
    for (int i = 0; i < s->nodeCount; ++i) {
      if (rxtest::followsShoulders(i)) continue;
      ASSERT_TRUE(rxtest::sameRows(s->pose[i], drawn.nodes[i])) << "frame " << frame << " node " << i;
    }
  }

  void expectGamesMatricesBack(std::uint32_t ped, int frame) {
    const hostsim::PoseRecord& game = gamePose(ped);
    for (int i = 0; i < game.count; ++i) {
      ASSERT_TRUE(rxtest::sameRows(game.nodes[i], hostsim::nodeMatrix(ped, i)))
          << "frame " << frame << " node " << i << ": the plugin's matrices stayed in the skeleton";
    }
  }

  float neckHeight(std::uint32_t ped) { return hostsim::nodeMatrix(ped, hostsim::nodeOfBone(ped, 5)).pos.z; }
};

TEST_P(PoseInEveryOrder, AClutchWhosePreRenderStopsNeverDrawsAnOlderPoseNorSinks) {
  const std::uint32_t ped = standingPed(0, 3);
  shoot(ped, 10, rxtest::kTorso);
  ASSERT_EQ(stateOf(ped), SlotState::handback);
  ASSERT_TRUE(slotOf(ped)->clutch);
  hostsim::runFrames(5);
  hostsim::setPedPreRenderStopped(ped, true);
  const float neck = neckHeight(ped);
  for (int frame = 0; frame < 40 && stateOf(ped) != SlotState::none; ++frame) {
    hostsim::runFrame();
    expectDrawnOfThisFrame(ped, frame);
    expectGamesMatricesBack(ped, frame);
  }
  EXPECT_NEAR(neckHeight(ped), neck, 0.01f) << "the lean toward the wound does not compound";
  ASSERT_TRUE(runUntil([&] { return stateOf(ped) == SlotState::none; }, 300)) << "the clutch ends";
  hostsim::runFrame();
  expectGamesMatricesBack(ped, -1);
}

TEST_P(PoseInEveryOrder, AFallingPedThatIsNotDrawnKeepsTheGamesMatrices) {
  const std::uint32_t ped = falling();
  hostsim::runFrames(3);
  hostsim::setPedVisible(ped, false);
  for (int frame = 0; frame < 30; ++frame) {
    hostsim::runFrame();
    ASSERT_EQ(stateOf(ped), SlotState::physics);
    ASSERT_EQ(slotOf(ped)->lastSeenFrame + 1 >= hostsim::frameCounter(), true) << "the world update steps it";
    expectGamesMatricesBack(ped, frame);
  }
  hostsim::setPedVisible(ped, true);
  const hostsim::PoseRecord game = gamePose(ped);
  hostsim::runFrame();
  EXPECT_TRUE(samePose(hostsim::poseAt(ped, PoseMoment::PreRenderEntry), game))
      << "the game animates the ped from its own matrices";
  expectDrawnOfThisFrame(ped, 30);
}

// The body comes to rest with no corpse to keep: its reaction ends in an update of its render or
// of the world update, and the frames after show the game's matrices.
TEST_P(PoseInEveryOrder, AFallingPedWhosePreRenderStopsIsDrawnInThePoseOfEachFrameToItsEnd) {
  settings().MaxCorpses = 0;
  const std::uint32_t ped = falling();
  hostsim::runFrames(3);
  hostsim::setPedPreRenderStopped(ped, true);
  int posed = 0, frame = 0;
  for (; frame < 600 && stateOf(ped) != SlotState::none; ++frame) {
    hostsim::runFrame();
    expectDrawnOfThisFrame(ped, frame);
    expectGamesMatricesBack(ped, frame);
    posed += samePose(hostsim::poseAt(ped, PoseMoment::Drawn), gamePose(ped)) ? 0 : 1;
  }
  ASSERT_EQ(stateOf(ped), SlotState::none) << "the body came to rest";
  EXPECT_GT(posed, 30) << "the fall is drawn, frame by frame";
  for (int after = 0; after < 5; ++after, ++frame) {
    hostsim::runFrame();
    EXPECT_TRUE(samePose(hostsim::poseAt(ped, PoseMoment::Drawn), gamePose(ped))) << "frame " << frame;
    expectGamesMatricesBack(ped, frame);
  }
}

// The same end in a frame whose pre-render came: when the game then stops pre-rendering the ped,
// the frames after still show its own matrices, not the plugin's last pose.
TEST_P(PoseInEveryOrder, AReactionThatEndsLeavesTheGamesMatricesForTheFramesAfter) {
  settings().MaxCorpses = 0;
  const std::uint32_t ped = falling();
  ASSERT_TRUE(runUntil([&] { return stateOf(ped) == SlotState::none; }, 600)) << "the body came to rest";
  hostsim::setPedPreRenderStopped(ped, true);
  for (int frame = 0; frame < 3; ++frame) {
    hostsim::runFrame();
    EXPECT_TRUE(samePose(hostsim::poseAt(ped, PoseMoment::Drawn), gamePose(ped))) << "frame " << frame;
    expectGamesMatricesBack(ped, frame);
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, PoseInEveryOrder, testing::ValuesIn(hostsim::kFrameOrders),
                         [](const testing::TestParamInfo<hostsim::FrameOrder>& info) {
                           std::string name;
                           for (const char* c = hostsim::frameOrderName(info.param); *c; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });
