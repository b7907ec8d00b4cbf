// What the stand-in keeps so that leaks and stale writes show: freed pool entries and the records
// that went with them stay as the free left them until something writes there, the game deletes a
// task its manager lets go, and the host objects are counted where they live.
#include <string>

#include <gtest/gtest.h>

#include "layout.h"
#include "plugin_run.h"

namespace {

using hostsim::Routine;

class FreedRecords : public testing::Test {
 protected:
  void SetUp() override { lwtest::prepareHost(); }
};

TEST_F(FreedRecords, AFreshlyFreedPedLeavesEverythingIntact) {
  const std::uint32_t ped = hostsim::createPed(1, 2, hostsim::kRootHeight);
  hostsim::runFrames(3);
  hostsim::freePed(ped);
  std::string what;
  EXPECT_TRUE(hostsim::freedEntitiesIntact(&what)) << what;
  EXPECT_TRUE(hostsim::isFreedEntity(ped));
  EXPECT_FALSE(hostsim::isFreedEntity(hostsim::playerPed()));
  // Address 0 belongs to no entity and must not count as a freed one.
  EXPECT_FALSE(hostsim::isFreedEntity(0));
  // The entry is taken again, and then it is a live ped's to write.
  EXPECT_EQ(hostsim::createPed(0, 0, 0), ped);
  // This writes into the entry that was being watched a moment ago. It passes because createPed
  // handed the entry out again, which ends the watch; otherwise every reused entry would be
  // reported as a stale write.
  hostsim::setPedHealth(ped, 5.0f);
  EXPECT_TRUE(hostsim::freedEntitiesIntact(&what)) << what;
}

// One row of the parameterised test. Every writer receives all four addresses and uses the one it
// needs.
struct StaleWrite {
  const char* name;
  // Writes where a stale pointer into the ped's records would.
  void (*write)(std::uint32_t ped, std::uint32_t matrix, std::uint32_t hierarchy, std::uint32_t intelligence);
  // Searched for as a substring, so the rest of the report is free to vary.
  const char* part;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages
// instead of the struct's raw bytes.
void PrintTo(const StaleWrite& w, std::ostream* os) { *os << w.name; }

class AStaleWrite : public FreedRecords, public testing::WithParamInterface<StaleWrite> {};

TEST_P(AStaleWrite, IntoAFreedPedIsNamed) {
  const std::uint32_t ped = hostsim::createPed(1, 2, hostsim::kRootHeight);
  // These addresses must be read before freePed: afterwards they play the pointers that somebody
  // kept too long.
  const std::uint32_t matrix = hostsim::entityMatrix(ped);
  const std::uint32_t hierarchy = hostsim::pedHierarchy(ped);
  const std::uint32_t intelligence = hostsim::pedIntelligence(ped);
  hostsim::freePed(ped);
  GetParam().write(ped, matrix, hierarchy, intelligence);
  std::string what;
  EXPECT_FALSE(hostsim::freedEntitiesIntact(&what));
  EXPECT_NE(what.find(GetParam().part), std::string::npos) << what;
}

const StaleWrite kStaleWrites[] = {
    {"Flags",
     [](std::uint32_t ped, std::uint32_t, std::uint32_t, std::uint32_t) {
       hostsim::writeHost<std::uint32_t>(ped + hostsim::layout::kEntityFlags, 1);
     },
     "the entry of freed ped entry"},
    {"Position",
     [](std::uint32_t, std::uint32_t matrix, std::uint32_t, std::uint32_t) {
       hostsim::writeHost<float>(matrix + hostsim::layout::kMatrixPosition, 3.0f);
     },
     "the matrix of freed ped entry"},
    {"Skeleton",
     [](std::uint32_t, std::uint32_t, std::uint32_t hierarchy, std::uint32_t) {
       hostsim::writeHost<std::int32_t>(hierarchy, 29);
     },
     "the body"},
    {"Task",
     [](std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t intelligence) {
       hostsim::writeHost<std::uint32_t>(intelligence + hostsim::layout::kTaskManagerInIntelligence, 0x1234);
     },
     "the intelligence of freed ped entry"},
};

INSTANTIATE_TEST_SUITE_P(Records, AStaleWrite, testing::ValuesIn(kStaleWrites),
                         [](const testing::TestParamInfo<StaleWrite>& info) {
                           // GoogleTest wants these names unique and made of letters, digits and
                           // underscores, so new rows must keep to that. The first row runs as
                           // Records/AStaleWrite.IntoAFreedPedIsNamed/Flags.
                           return std::string(info.param.name);
                         });

TEST_F(FreedRecords, EveryRecordOfAFreedPedNamesItsEntry) {
  const std::uint32_t ped = hostsim::createPed(1, 2, hostsim::kRootHeight);
  // Two of the addresses carry an offset into their record, so the owner has to be found by range
  // and not by a record's start alone.
  const std::uint32_t records[] = {ped + hostsim::layout::kEntityFlags, hostsim::entityMatrix(ped) + 4,
                                   hostsim::pedClump(ped), hostsim::pedHierarchy(ped),
                                   hostsim::pedIntelligence(ped)};
  // An owner of 0 means that no freed entry claims the address. The same five addresses must
  // change from 0 to the ped across the free.
  for (std::uint32_t r : records)
    EXPECT_EQ(hostsim::freedOwnerOf(r), 0u) << std::hex << r << " belongs to a live ped";
  hostsim::freePed(ped);
  for (std::uint32_t r : records) EXPECT_EQ(hostsim::freedOwnerOf(r), ped) << std::hex << r;
  EXPECT_EQ(hostsim::freedOwnerOf(hostsim::pedClump(hostsim::playerPed())), 0u);
  EXPECT_EQ(hostsim::freedOwnerOf(0), 0u);
  EXPECT_EQ(hostsim::freedOwnerOf(0x00400000), 0u);
}

TEST_F(FreedRecords, AnAnimationTheGameLetGoStaysZero) {
  const std::uint32_t ped = hostsim::createPed(1, 2, hostsim::kRootHeight);
  const std::uint32_t association = hostsim::addAssociation(ped, 0, 112, 0.0f, 1.0f, 0);
  ASSERT_NE(association, 0u);
  hostsim::freePed(ped);
  std::string what;
  ASSERT_TRUE(hostsim::freedEntitiesIntact(&what)) << what;
  // One word written at the association's start is enough, and the report must speak of the
  // association rather than of the ped's entry.
  hostsim::writeHost<std::uint32_t>(association, hostsim::layout::kAssociationVtable);
  EXPECT_FALSE(hostsim::freedEntitiesIntact(&what));
  EXPECT_NE(what.find("animation association"), std::string::npos) << what;
}

TEST_F(FreedRecords, AVehicleAndAnObjectAreWatchedToo) {
  hostsim::defineModel(400, {-1, -2, 0}, {1, 2, 1.5f});
  const std::uint32_t car = hostsim::createVehicle(400, {5, 5, 0});
  const std::uint32_t object = hostsim::createObject(400, {6, 6, 0});
  hostsim::freeVehicle(car);
  hostsim::freeObject(object);
  std::string what;
  ASSERT_TRUE(hostsim::freedEntitiesIntact(&what)) << what;
  // Both entities are already freed, but only the object is written to, so the message has to name
  // the right kind of entry.
  hostsim::writeHost<std::uint32_t>(object + hostsim::layout::kEntityFlags, 1);
  EXPECT_FALSE(hostsim::freedEntitiesIntact(&what));
  EXPECT_NE(what.find("freed object entry"), std::string::npos) << what;
}

// ---- Tasks the game deletes ------------------------------------------------------------

std::uint32_t newTask() { return hostsim::callCalled(Routine::TaskMemory, 0, {24}).eax; }
// Calls GiveTask on the task manager embedded in the ped's intelligence. The two trailing
// arguments stay the same, so each task replaces the one given before, and a task of 0 just makes
// the manager let go of what it holds.
void give(std::uint32_t ped, std::uint32_t task) {
  hostsim::callCalled(Routine::GiveTask,
                      hostsim::pedIntelligence(ped) + hostsim::layout::kTaskManagerInIntelligence,
                      {task, 0, 0});
}

TEST_F(FreedRecords, TheManagerDeletesTheTaskItLetsGoAndThePedTakesItsOwnAlong) {
  const hostsim::HostObjects start = hostsim::hostObjects();
  const std::uint32_t ped = hostsim::createPed(1, 2, hostsim::kRootHeight);
  const std::uint32_t first = newTask();
  EXPECT_EQ(hostsim::hostObjects().looseTasks, start.looseTasks + 1) << "given to nobody yet";
  give(ped, first);
  EXPECT_EQ(hostsim::hostObjects().looseTasks, start.looseTasks);
  // The new task is allocated before the manager drops the old one, so two exist for a moment;
  // afterwards the count is one above the start, not two.
  give(ped, newTask());
  EXPECT_EQ(hostsim::hostObjects().tasks, start.tasks + 1) << "the first one went when the second came";
  give(ped, 0);
  EXPECT_EQ(hostsim::hostObjects().tasks, start.tasks);
  // This task is still held when the ped is freed. It has to go with the ped for the whole set of
  // counts to match the start again.
  give(ped, newTask());
  hostsim::freePed(ped);
  EXPECT_EQ(hostsim::hostObjects(), start);
}

TEST_F(FreedRecords, TaskMemoryComesBackOnceTheGameHasUsedEveryBlock) {
  const std::uint32_t ped = hostsim::createPed(1, 2, hostsim::kRootHeight);
  // Each gift deletes the task before it, so at most two are alive at once. All 3000 allocations
  // can therefore succeed on far fewer blocks, provided that deleted blocks are handed out again.
  for (int i = 0; i < 3000; ++i) {
    const std::uint32_t task = newTask();
    ASSERT_NE(task, 0u) << "allocation " << i;
    give(ped, task);
  }
  EXPECT_EQ(hostsim::hostObjects().tasks, 1);
}

}  // namespace
