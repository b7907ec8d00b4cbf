// Once a frame: the clock and the physics move at most once per frame number, whichever hook
// calls the update; a ped whose pre-render stopped is stepped from its render; stale reactions
// are swept, but not after a pause; a ped the game removed ends its slot untouched.
#include <cstring>
#include <vector>

#include "layout.h"
#include "reaction_fixture.h"

namespace {

using lwtest::literal;
using rxtest::as;
using rxtest::hex;
using rxtest::ReactionTest;

class FrameRules : public ReactionTest {
 protected:
  // A living ped in the physics (a round in the leg staggers it).
  std::uint32_t staggering(bool visible = true) {
    const std::uint32_t ped = standingPed(0, 3);
    hostsim::setPedVisible(ped, visible);
    shoot(ped, 25, rxtest::kLeftLeg);
    EXPECT_EQ(stateOf(ped), SlotState::physics);
    return ped;
  }
  void setTimeStep(float step) { hostsim::writeHost<float>(hostsim::layout::kTimeStep, step); }
};

TEST_F(FrameRules, ASecondPreRenderInTheFrameStepsNothingAndWritesThePoseAgain) {
  const std::uint32_t ped = staggering();
  hostsim::runFrames(3);
  PedSlot& s = *slotOf(ped);
  const float clock = s.clock;
  const vok::V3 pelvis = s.ragdoll.points[vok::kPelvis];
  const std::uint32_t frame = hostsim::frameCounter();
  ASSERT_EQ(s.clockFrame, frame);
  hostsim::gamePedPreRender(ped);  // the game animates the ped over again first
  EXPECT_EQ(s.clock, clock);
  EXPECT_EQ(std::memcmp(&s.ragdoll.points[vok::kPelvis], &pelvis, sizeof pelvis), 0) << "no physics step";
  EXPECT_EQ(s.poseFrame, frame);
  for (int i = 0; i < s.nodeCount; ++i) {
    EXPECT_TRUE(rxtest::sameRows(s.pose[i], hostsim::nodeMatrix(ped, i))) << "node " << i;
  }
}

TEST_F(FrameRules, TheWorldUpdateWorksOnceAFrame) {
  staggering(false);  // off screen: the world update keeps it going
  hostsim::runFrames(2);
  hostsim::clearHostCalls();
  hostsim::gameWorldUpdate();  // the first of the frame number the game drew last
  EXPECT_GT(hostsim::callCount(hostsim::Routine::PedPrepareForPose), 0u);
  hostsim::clearHostCalls();
  hostsim::gameWorldUpdate();
  ASSERT_EQ(hostsim::hostCalls().size(), 1u) << "a second call only runs the game's routine";
  EXPECT_EQ(hostsim::hostCalls().front().routine, hostsim::Routine::WorldUpdate);
}

struct StepCase {
  const char* name;
  float step;
  float advance;  // of the clock in one frame
};

class ClockStep : public FrameRules, public testing::WithParamInterface<StepCase> {};

TEST_P(ClockStep, TheClockMovesByTheTimeStepCappedAtAFifthOfASecond) {
  const std::uint32_t ped = staggering();
  hostsim::runFrame();
  PedSlot& s = *slotOf(ped);
  setTimeStep(GetParam().step);
  const float before = s.clock;
  hostsim::runFrame();
  EXPECT_FLOAT_EQ(s.clock - before, GetParam().advance);
  EXPECT_EQ(s.clockFrame, hostsim::frameCounter());
  EXPECT_EQ(s.poseFrame, hostsim::frameCounter()) << "the pose is written whatever the step";
}

INSTANTIATE_TEST_SUITE_P(Steps, ClockStep,
                         testing::Values(StepCase{"Normal", 1.0f, 0.02f}, StepCase{"Long", 3.0f, 0.05f},
                                         StepCase{"Stopped", 0.0f, 0.0f}),
                         [](const testing::TestParamInfo<StepCase>& info) { return info.param.name; });

TEST_F(FrameRules, APedWhosePreRenderStopsIsSteppedFromItsRender) {
  const std::uint32_t ped = staggering();
  hostsim::runFrame();
  PedSlot& s = *slotOf(ped);
  hostsim::setWorldUpdatePaused(true);
  hostsim::setPedPreRenderStopped(ped, true);
  const float before = s.clock;
  for (int i = 0; i < 20; ++i) {
    hostsim::runFrame();
    ASSERT_EQ(s.clockFrame, hostsim::frameCounter());
    const hostsim::PoseRecord& drawn = hostsim::poseAt(ped, hostsim::PoseMoment::Drawn);
    ASSERT_TRUE(rxtest::sameRows(s.pose[0], drawn.nodes[0])) << "the pose stepped from the render is drawn";
  }
  EXPECT_NEAR(s.clock - before, 20 * 0.02f, 1e-4f);
  EXPECT_EQ(countLines(literal("ped " + hex(ped) +
                               ": no pre-render pass any more (health 89, state 0), stepped from render")),
            1)
      << "said once a reaction";
}

class RenderDriveLimit : public FrameRules, public testing::WithParamInterface<int> {};

TEST_P(RenderDriveLimit, ReachesBackAtMost59Frames) {
  const int behind = GetParam();
  const std::uint32_t ped = staggering();
  hostsim::runFrame();
  PedSlot& s = *slotOf(ped);
  hostsim::setWorldUpdatePaused(true);
  hostsim::setPedPreRenderStopped(ped, true);
  s.lastSeenFrame = hostsim::frameCounter() + 1 - static_cast<std::uint32_t>(behind);
  hostsim::runFrame();
  EXPECT_EQ(s.clockFrame == hostsim::frameCounter(), behind <= 59);
}

INSTANTIATE_TEST_SUITE_P(FramesBehind, RenderDriveLimit, testing::Values(1, 59, 60));

TEST_F(FrameRules, TheSweepEndsAReactionNotSeenFor91Frames) {
  const std::uint32_t ped = staggering(false);
  PedSlot& s = *slotOf(ped);
  // The sweep runs in a drawn ped's pre-render (the player's) every 31 frames.
  while (hostsim::frameCounter() + 1 != *rx_->sweepFrame + 31) hostsim::runFrame();
  hostsim::setWorldUpdatePaused(true);  // for one frame: the world update ran two frames ago
  const std::uint32_t sweep = hostsim::frameCounter() + 1;
  s.lastSeenFrame = sweep - 95;
  hostsim::runFrame();
  EXPECT_EQ(stateOf(ped), SlotState::none);
  EXPECT_EQ(
      countLines(
          literal("ped " + hex(ped) +
                  ": reaction ends (ped no longer rendered: pre-render 95 frames ago, render 9999 frames "
                  "ago, health 89, ped state 0, entity flags 00000001) after ") +
          ".*"),
      1);
}

TEST_F(FrameRules, NothingEndsAsStaleAfterAPause) {
  const std::uint32_t ped = staggering(false);
  hostsim::setWorldUpdatePaused(true);
  hostsim::runFrames(100);  // the player is drawn all along: his pre-render sweeps
  EXPECT_EQ(stateOf(ped), SlotState::physics);
  hostsim::setWorldUpdatePaused(false);
  hostsim::runFrames(3);
  EXPECT_EQ(stateOf(ped), SlotState::physics);
  EXPECT_EQ(countLines(".*ped no longer rendered.*"), 0);
}

TEST_F(FrameRules, ADeadCorpseOffScreenStays) {
  const std::uint32_t ped = standingPed(0, 3);
  shoot(ped, 120);
  ASSERT_TRUE(runUntil([&] { return stateOf(ped) == SlotState::corpse; }, 600));
  hostsim::setPedVisible(ped, false);
  hostsim::runFrames(1000);
  EXPECT_EQ(stateOf(ped), SlotState::corpse);
}

// A ped the game removed: its slot ends with that reason, and the freed pool entry, which the
// game may give to another ped, is not written.
struct RemovedCase {
  const char* name;
  bool corpse;
  bool visible;
  int frames;  // after the removal
};

class RemovedPed : public FrameRules, public testing::WithParamInterface<RemovedCase> {};

TEST_P(RemovedPed, EndsItsSlotAndLeavesTheFreedEntryAlone) {
  const RemovedCase& c = GetParam();
  const std::uint32_t ped = standingPed(0, 3);
  hostsim::setPedVisible(ped, c.visible);
  shoot(ped, c.corpse ? 120 : 25, c.corpse ? rxtest::kTorso : rxtest::kLeftLeg);
  if (c.corpse) {
    ASSERT_TRUE(runUntil([&] { return stateOf(ped) == SlotState::corpse; }, 600));
  }
  hostsim::runFrames(2);
  PedSlot& s = *slotOf(ped);
  s.pedCollisionOff = 1;  // as a car contact leaves it: the end would set the bit again
  hostsim::freePed(ped);
  const std::uint32_t size = hostsim::poolEntrySize(hostsim::Pool::Peds);
  const std::vector<std::uint8_t> freed(as<std::uint8_t>(ped), as<std::uint8_t>(ped) + size);
  hostsim::runFrames(c.frames);
  EXPECT_EQ(s.state, SlotState::none);
  EXPECT_EQ(
      countLines(literal("ped " + hex(ped) + ": reaction ends (ped removed by the game) after ") + ".*"), 1);
  EXPECT_EQ(std::memcmp(freed.data(), as<std::uint8_t>(ped), size), 0) << "the freed entry was written";
}

INSTANTIATE_TEST_SUITE_P(Removed, RemovedPed,
                         testing::Values(RemovedCase{"InThePhysicsOnScreen", false, true, 2},
                                         RemovedCase{"InThePhysicsOffScreen", false, false, 2},
                                         RemovedCase{"ACorpse", true, true, 640}),
                         [](const testing::TestParamInfo<RemovedCase>& info) { return info.param.name; });

}  // namespace
