// Giving peds the game's tasks and stopping their partial animations, checked against the
// stand-in's record of the game's routines that the plugin called.
#include <vector>

#include "host_access.h"

namespace {

using hostsim::Routine;
using lwtest::as;
using lwtest::HostAccessTest;

std::vector<Routine> routinesCalled() {
  std::vector<Routine> out;
  for (const hostsim::HostCall& c : hostsim::hostCalls()) out.push_back(c.routine);
  return out;
}

// Gives each test a fresh ped, an empty call record and the fault count as it stood before the
// test acted. The api_ pointer and the log folder come from the base fixture.
class Tasks : public HostAccessTest {
 protected:
  void SetUp() override {
    HostAccessTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so without this check
    // the lines below would run on a half-prepared host.
    if (HasFatalFailure()) return;
    ped_ = hostsim::createPed(0, 5, hostsim::kRootHeight);
    // Cleared after the ped is made, so the record holds just what the test itself causes.
    hostsim::clearHostCalls();
    faults_ = *api_->faultCount;
  }
  // The address GiveTask is expected to get as its self: 4 bytes past the start of the ped's
  // intelligence.
  std::uint32_t manager() const { return hostsim::pedIntelligence(ped_) + 4; }
  std::uint32_t ped_ = 0;
  int faults_ = 0;
};

TEST_F(Tasks, PlayAnimTaskBuildsTheTaskInItsMemoryAndGivesIt) {
  // The four values after the ped all differ, so two swapped arguments would show up in the
  // record.
  ASSERT_TRUE(api_->playAnimTask(as(ped_), 0, 121, 4.0f, 1));
  ASSERT_EQ(routinesCalled(),
            (std::vector<Routine>{Routine::TaskMemory, Routine::PlayAnimTask, Routine::GiveTask}));
  const auto& calls = hostsim::hostCalls();
  // The results chain through the three calls: the memory asked for here is the self of
  // PlayAnimTask, and what PlayAnimTask returns is the first argument of GiveTask.
  EXPECT_EQ(calls[0].args[0], 32u);
  const std::uint32_t memory = calls[0].result;
  EXPECT_EQ(calls[1].self, memory);
  EXPECT_EQ(calls[1].args[0], 0u);
  EXPECT_EQ(calls[1].args[1], 121u);
  EXPECT_EQ(lwtest::argFloat(calls[1], 2), 4.0f);
  EXPECT_EQ(calls[1].args[3], 1u);
  EXPECT_EQ(calls[2].self, manager());
  EXPECT_EQ(calls[2].args[0], calls[1].result);
  EXPECT_EQ(calls[2].args[1], 0u);
  EXPECT_EQ(calls[2].args[2], 0u);

  // The record shows what was called; this shows the effect, that the ped now holds the task built
  // in that same memory.
  const hostsim::TaskInfo task = hostsim::taskInfo(hostsim::pedTask(ped_));
  EXPECT_EQ(task.address, memory);
  EXPECT_EQ(task.vtable, hostsim::layout::kPlayAnimTaskVtable);
  EXPECT_EQ(task.b, 121);
}

TEST_F(Tasks, PlayAnimTaskStopsAtTheFirstStepThatYieldsNothing) {
  hostsim::failNextCalls(Routine::TaskMemory);
  EXPECT_FALSE(api_->playAnimTask(as(ped_), 0, 121, 4.0f, 0));
  EXPECT_EQ(routinesCalled(), std::vector<Routine>{Routine::TaskMemory});

  hostsim::clearHostCalls();
  // Memory is granted this time and building the task fails, so the sequence must end one step
  // later and still not reach GiveTask.
  hostsim::failNextCalls(Routine::PlayAnimTask);
  EXPECT_FALSE(api_->playAnimTask(as(ped_), 0, 121, 4.0f, 0));
  EXPECT_EQ(routinesCalled(), (std::vector<Routine>{Routine::TaskMemory, Routine::PlayAnimTask}));

  hostsim::clearHostCalls();
  // The intelligence is looked up before memory is asked for, so the record stays empty and
  // nothing is allocated for a task that can't be given.
  hostsim::removeIntelligence(ped_);
  EXPECT_FALSE(api_->playAnimTask(as(ped_), 0, 121, 4.0f, 0));
  EXPECT_TRUE(hostsim::hostCalls().empty());
  EXPECT_EQ(hostsim::pedTask(ped_), 0u);
  // None of the three refusals counts as a fault, unlike a fall task that fails to build.
  EXPECT_EQ(*api_->faultCount, faults_);
}

TEST_F(Tasks, StartFallTaskGivesTheGamesFallTask) {
  ASSERT_TRUE(api_->startFallTask(as(ped_), 2, 1200));
  ASSERT_EQ(routinesCalled(),
            (std::vector<Routine>{Routine::TaskMemory, Routine::FallTask, Routine::GiveTask}));
  const auto& calls = hostsim::hostCalls();
  EXPECT_EQ(calls[0].args[0], 24u);
  EXPECT_EQ(calls[1].self, calls[0].result);
  EXPECT_EQ(calls[1].args[0], 2u);
  EXPECT_EQ(calls[1].args[1], 1200u);
  EXPECT_EQ(calls[2].self, manager());
  EXPECT_EQ(calls[2].args[0], calls[1].result);
  const hostsim::TaskInfo task = hostsim::taskInfo(hostsim::pedTask(ped_));
  EXPECT_EQ(task.vtable, hostsim::layout::kFallTaskVtable);
  EXPECT_EQ(task.a, 2);
  EXPECT_EQ(task.b, 1200);
  EXPECT_EQ(*api_->faultCount, faults_);
}

// Memory the game filled with something else must never run as a fall task: it is not given,
// and it counts as a fault, as does no task at all.
TEST_F(Tasks, AFallTaskWithoutItsVirtualTableIsAFaultAndIsNotGiven) {
  hostsim::buildNextFallTaskWith(0x00870458);
  EXPECT_FALSE(api_->startFallTask(as(ped_), 0, 1000));
  // The virtual table is compared after the task is built and before it is given, so the record
  // ends at FallTask.
  EXPECT_EQ(routinesCalled(), (std::vector<Routine>{Routine::TaskMemory, Routine::FallTask}));
  EXPECT_EQ(hostsim::pedTask(ped_), 0u);
  EXPECT_EQ(*api_->faultCount, faults_ + 1);

  hostsim::clearHostCalls();
  hostsim::failNextCalls(Routine::FallTask);
  EXPECT_FALSE(api_->startFallTask(as(ped_), 0, 1000));
  EXPECT_EQ(routinesCalled(), (std::vector<Routine>{Routine::TaskMemory, Routine::FallTask}));
  EXPECT_EQ(*api_->faultCount, faults_ + 2);

  // Each of the two faults wrote one line, so the first is second from the end. Its number 1 also
  // requires that no fault was counted before this test's own.
  const std::vector<std::string> log = lwtest::logLines(folder_);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2],
            "fault 1/" + std::to_string(lwtest::pluginSettings().MaxFaults) + ": fall task not created");
}

TEST_F(Tasks, NoMemoryOrNoIntelligenceIsAPlainRefusal) {
  hostsim::failNextCalls(Routine::TaskMemory);
  EXPECT_FALSE(api_->startFallTask(as(ped_), 0, 1000));
  EXPECT_EQ(routinesCalled(), std::vector<Routine>{Routine::TaskMemory});
  hostsim::removeIntelligence(ped_);
  EXPECT_FALSE(api_->startFallTask(as(ped_), 0, 1000));
  EXPECT_FALSE(api_->startFallTask(nullptr, 0, 1000));
  // Failing to get memory leaves the count alone, while a FallTask call that yields nothing raises
  // it: the fault begins once there was memory to build in.
  EXPECT_EQ(*api_->faultCount, faults_);
}

TEST_F(Tasks, StopPartialAnimsFadesOutOnlyThePartialOnes) {
  // Three cases: a partial animation blending in (speed 2.0), a partial one blending out (speed
  // -1.0), and one without the partial flag, which must keep both its values.
  const std::uint32_t rising = hostsim::addAssociation(ped_, 0, 200, 0.6f, 2.0f, hostsim::kAnimPartial);
  const std::uint32_t falling =
      hostsim::addAssociation(ped_, 0, 201, 0.8f, -1.0f, hostsim::kAnimPartial | 0x2);
  const std::uint32_t whole = hostsim::addAssociation(ped_, 0, 202, 0.5f, 3.0f, 0x2);
  api_->stopPartialAnims(as(ped_));
  const hostsim::AssociationInfo r = hostsim::associationInfo(rising), f = hostsim::associationInfo(falling),
                                 w = hostsim::associationInfo(whole);
  // The positive speed has to go to zero along with the amount, or the blend would climb again
  // from 0.0.
  EXPECT_EQ(r.blendAmount, 0.0f);
  EXPECT_EQ(r.blendSpeed, 0.0f);
  EXPECT_EQ(f.blendAmount, 0.0f);
  EXPECT_EQ(f.blendSpeed, -1.0f) << "a blend that is already going out keeps its speed";
  EXPECT_EQ(w.blendAmount, 0.5f);
  EXPECT_EQ(w.blendSpeed, 3.0f);
  for (const hostsim::AssociationInfo& a : hostsim::associations(ped_)) {
    if (a.id == 3) {
      EXPECT_EQ(a.blendAmount, 1.0f) << "the idle animation runs on";
    }
  }
}

// Of the 70 added, the walk from the newest reaches numbers 69 down to 6 and stops; numbers 5 to 0
// keep their amount of 1.0.
TEST_F(Tasks, StopPartialAnimsWalksAtMostSixtyFourAssociations) {
  std::vector<std::uint32_t> added;
  for (int i = 0; i < 70; ++i)
    added.push_back(hostsim::addAssociation(ped_, 0, 300 + i, 1.0f, 0.0f, hostsim::kAnimPartial));
  api_->stopPartialAnims(as(ped_));
  // The newest is first in the list.
  int stopped = 0;
  // Associations without flags are left out of the count, even at amount zero.
  for (const hostsim::AssociationInfo& a : hostsim::associations(ped_))
    stopped += a.flags && a.blendAmount == 0.0f;
  EXPECT_EQ(stopped, 64);
  EXPECT_EQ(hostsim::associationInfo(added.front()).blendAmount, 1.0f);
  EXPECT_EQ(hostsim::associationInfo(added.back()).blendAmount, 0.0f);
}

TEST_F(Tasks, StopPartialAnimsDoesNothingWithoutAUsableAnimationOffset) {
  const std::uint32_t partial = hostsim::addAssociation(ped_, 0, 200, 0.6f, 2.0f, hostsim::kAnimPartial);
  // Zero, a negative and a too large offset must each be refused before the offset is used to find
  // the list.
  for (std::int32_t offset : {0, -4, 1025}) {
    hostsim::writeHost<std::int32_t>(hostsim::layout::kClumpAnimOffsetGlobal, offset);
    api_->stopPartialAnims(as(ped_));
    EXPECT_EQ(hostsim::associationInfo(partial).blendAmount, 0.6f) << "offset " << offset;
  }
  // The good offset is put back first, so that the body link alone is the reason nothing happens
  // next.
  hostsim::writeHost<std::int32_t>(hostsim::layout::kClumpAnimOffsetGlobal,
                                   hostsim::layout::kClumpAnimOffset);
  hostsim::setBodyLink(ped_, hostsim::BodyLink::Clump);
  api_->stopPartialAnims(as(ped_));
  EXPECT_EQ(hostsim::associationInfo(partial).blendAmount, 0.6f);
  // There is no result to compare; the test passes if the call returns.
  api_->stopPartialAnims(nullptr);
}

}  // namespace
