// What the stand-in offers the reaction tests, without the plugin: the game's damage lowering
// a ped's health, the hand-backs kept with the health they found, the frame order with a
// paused world update and a ped whose pre-render stopped, the skeleton at the three moments
// of a ped's frame, node tables of other strides and the fire array.
#include <gtest/gtest.h>

#include "layout.h"
#include "plugin_run.h"

namespace {

using hostsim::PoseMoment;
using hostsim::Routine;

// Drives the simulated host directly, without the plugin, and reads back ped memory, recorded
// calls and kept poses. Each test starts from a freshly prepared host that already holds the
// player's ped, and adds one ped of its own at (0, 3). The calls recorded and the frames counted
// therefore cover two peds. Since the host is prepared again for each test, frame numbers and fire
// entries can be checked as absolute values.
class StandInForReactions : public testing::Test {
 protected:
  void SetUp() override {
    lwtest::prepareHost();
    ped_ = hostsim::createPed(0, 3, hostsim::kRootHeight);
  }
  std::uint32_t ped_ = 0;
};

// Traces the health through both ways of hurting: 30 points leave 70, a vehicle hit of 20 leaves
// 50, and 1000 more stop at 0 instead of going negative.
TEST_F(StandInForReactions, TheGamesDamageLowersTheHealthOfALivePedDownToNothing) {
  hostsim::gameDamage(ped_, hostsim::playerPed(), 22, 30, 3, 0);
  EXPECT_EQ(hostsim::pedHealth(ped_), 70.0f);
  hostsim::gamePedHitByVehicle(ped_, 0, 20.0f, 0);
  EXPECT_EQ(hostsim::pedHealth(ped_), 50.0f);
  hostsim::gameDamage(ped_, 0, 22, 1000, 3, 0);
  EXPECT_EQ(hostsim::pedHealth(ped_), 0.0f);
  hostsim::freePed(ped_);
  const std::uint32_t size = hostsim::poolEntrySize(hostsim::Pool::Peds);
  hostsim::gameDamage(ped_, 0, 22, 10, 3, 0);  // a freed entry is no ped: nothing is written
  // The whole entry is checked, not just the health, so a write at any offset is caught; the
  // assertion stops at the first byte that is not zero and prints its offset.
  for (std::uint32_t i = 0; i < size; ++i) ASSERT_EQ(*reinterpret_cast<std::uint8_t*>(ped_ + i), 0) << i;
}

TEST_F(StandInForReactions, AHandBackIsKeptWithTheHealthItFound) {
  hostsim::setPedHealth(ped_, 42.0f);
  hostsim::callCalled(Routine::PedHandBack, ped_, {});
  ASSERT_EQ(hostsim::handBacks().size(), 1u);
  EXPECT_EQ(hostsim::handBacks()[0].ped, ped_);
  EXPECT_EQ(hostsim::handBacks()[0].health, 42.0f);
  EXPECT_EQ(hostsim::callCount(Routine::PedHandBack), 1u);
}

TEST_F(StandInForReactions, AFrameDrawsThePedsAfterTheWorldUpdateClosedTheLastFrame) {
  hostsim::setPedPreRenderStopped(ped_, true);
  // The checks below go by position in the record, so calls made while setting up have to be
  // dropped first.
  hostsim::clearHostCalls();
  hostsim::runFrame();
  std::vector<std::pair<Routine, std::uint32_t>> seen;
  for (const hostsim::HostCall& c : hostsim::hostCalls()) {
    // Other routines may be recorded in the same frame; only these three matter for the order.
    if (c.routine == Routine::WorldUpdate || c.routine == Routine::PedPreRender ||
        c.routine == Routine::PedRender) {
      seen.push_back({c.routine, c.frame});
    }
  }
  ASSERT_EQ(seen.size(), 4u) << "the world update, the player's pre-render, two renders";
  // The counter moves on between the update and the drawing: the update still carries frame 0, the
  // draws that follow it carry frame 1.
  EXPECT_EQ(seen[0], std::make_pair(Routine::WorldUpdate, 0u));
  EXPECT_EQ(seen[1], std::make_pair(Routine::PedPreRender, 1u));
  EXPECT_EQ(seen[2], std::make_pair(Routine::PedRender, 1u));
  EXPECT_EQ(seen[3], std::make_pair(Routine::PedRender, 1u));

  hostsim::setWorldUpdatePaused(true);
  hostsim::clearHostCalls();
  hostsim::runFrame();
  EXPECT_EQ(hostsim::callCount(Routine::WorldUpdate), 0u);
  EXPECT_EQ(hostsim::callCount(Routine::PedRender), 2u);
  EXPECT_EQ(hostsim::frameCounter(), 2u) << "the frames go on";
}

// Compares the kept poses with the live skeleton, first when nothing interferes and then with one
// node moved by hand.
TEST_F(StandInForReactions, TheSkeletonIsKeptAtTheThreeMomentsOfAPedsFrame) {
  hostsim::runFrames(3);
  const hostsim::PoseRecord& animated = hostsim::poseAt(ped_, PoseMoment::Animated);
  const hostsim::PoseRecord& drawn = hostsim::poseAt(ped_, PoseMoment::Drawn);
  ASSERT_EQ(animated.frame, 3u);
  ASSERT_EQ(drawn.frame, 3u);
  ASSERT_EQ(drawn.count, hostsim::pedNodeCount(ped_));
  for (int i = 0; i < drawn.count; ++i) {
    // An exact zero is right here, because a kept pose is a copy of the node matrices and not a
    // second calculation.
    EXPECT_EQ(hostsim::length(drawn.nodes[i].pos - hostsim::nodeMatrix(ped_, i).pos), 0.0f);
    EXPECT_EQ(hostsim::length(animated.nodes[i].pos - drawn.nodes[i].pos), 0.0f)
        << "nothing moved it in between";
  }
  // A test's change to the skeleton between the animation and the draw is what is drawn.
  hostsim::Mat moved = hostsim::nodeMatrix(ped_, 4);
  moved.pos.z += 1.0f;
  // With the pre-render running, the animation would pose the node again and overwrite the raised
  // matrix before the draw.
  hostsim::setPedPreRenderStopped(ped_, true);
  hostsim::setNodeMatrix(ped_, 4, moved);
  hostsim::runFrame();
  EXPECT_EQ(hostsim::poseAt(ped_, PoseMoment::Drawn).nodes[4].pos.z, moved.pos.z);
  EXPECT_EQ(hostsim::poseAt(ped_, PoseMoment::Animated).frame, 3u) << "no pre-render, no animation";
}

// Changes the entry size of the node table and checks that the lookup still finds the same nodes,
// and that ids and flags lie where the stride puts them.
TEST_F(StandInForReactions, TheGamesNodeLookupReadsTheTableWithItsStride) {
  for (int stride : {12, 20, 24}) {
    SCOPED_TRACE(stride);
    hostsim::setNodeInfoStride(ped_, stride);
    const std::uint32_t h = hostsim::pedHierarchy(ped_);
    // The hierarchy holds the address of its node table at +0x10; it is read again for each
    // stride.
    const std::uint32_t info = hostsim::readHost<std::uint32_t>(h + 0x10);
    for (std::int32_t id : {1, 2, 33, 53}) {
      const int node = hostsim::humanoidNode(id);
      const hostsim::CallResult r =
          hostsim::callCalled(Routine::HierarchyNodeIndex, 0, {h, static_cast<std::uint32_t>(id)});
      EXPECT_EQ(static_cast<std::int32_t>(r.eax), node);
      // An entry starts at stride times node, with the id at +0 and the flags at +8: for node 2
      // and a stride of 20 that is 40 and 48.
      EXPECT_EQ(hostsim::readHost<std::int32_t>(info + static_cast<std::uint32_t>(stride * node)), id);
      EXPECT_EQ(hostsim::readHost<std::int32_t>(info + static_cast<std::uint32_t>(stride * node) + 8),
                hostsim::humanoid().bones[node].flags);
    }
  }
}

TEST_F(StandInForReactions, APedOnFirePointsAtABurningEntryOfTheFireArray) {
  hostsim::setPedOnFire(ped_, true);
  const std::uint32_t fire = hostsim::readHost<std::uint32_t>(ped_ + hostsim::layout::kPedFire);
  EXPECT_EQ(fire, hostsim::fireEntry(0));
  // Only the burning bit is looked at while the fire is alight; once it is out, the whole byte has
  // to be 0.
  EXPECT_EQ(hostsim::readHost<std::uint8_t>(fire) & hostsim::layout::kFireBurning,
            hostsim::layout::kFireBurning);
  const std::uint32_t other = hostsim::createPed(2, 3, hostsim::kRootHeight);
  hostsim::setPedOnFire(other, true);
  // Entry 0 is still taken by the first ped, so the second fire goes into entry 1.
  EXPECT_EQ(hostsim::readHost<std::uint32_t>(other + hostsim::layout::kPedFire), hostsim::fireEntry(1));
  hostsim::setPedOnFire(ped_, false);
  // The address read earlier is needed here, since putting the fire out also clears the ped's
  // pointer to it.
  EXPECT_EQ(hostsim::readHost<std::uint8_t>(fire), 0);
  EXPECT_EQ(hostsim::readHost<std::uint32_t>(ped_ + hostsim::layout::kPedFire), 0u);
}

}  // namespace
