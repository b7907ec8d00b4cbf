// The start reads the ped's skeleton and refuses one it cannot pose, with a line that says why
// and a soft fault; enough faults switch the plugin off for the session.
#include <functional>

#include "reaction_fixture.h"

namespace {

using hostsim::BodyLink;
using lwtest::literal;
using rxtest::as;
using rxtest::hex;
using rxtest::ReactionTest;

// Serves only as an address that differs from the ped's own matrix array. It has static storage,
// so the link put into the ped stays valid for as long as the ped is simulated.
hostsim::Mat g_foreignMatrices[64];

// One way to spoil a skeleton and what must come of it. The expected line is a function of the ped
// because some lines hold addresses that exist only once the ped has been created.
struct SkeletonCase {
  const char* name;
  std::function<void(std::uint32_t ped)> breakIt;
  std::function<std::string(std::uint32_t ped)> line;  // the pattern of the line logged; empty: none
  bool fault;
};

class SkeletonCheck : public ReactionTest, public testing::WithParamInterface<SkeletonCase> {};

// The skeleton is broken first, then the shot is fired, and the lines added by that shot are
// compared as a whole list. An extra line fails the test just as a missing one does.
TEST_P(SkeletonCheck, AnUnusableSkeletonStartsNothingAndSaysWhy) {
  const SkeletonCase& c = GetParam();
  const std::uint32_t ped = standingPed(0, 3);
  c.breakIt(ped);
  // Fault count and log length are taken after the break, so that only what the shot itself causes
  // is measured.
  const int before = faults();
  const std::size_t lines = log().size();
  shoot(ped, 120);
  EXPECT_EQ(slotOf(ped), nullptr);
  EXPECT_EQ(faults(), before + (c.fault ? 1 : 0));
  const std::vector<std::string> after = log();
  std::vector<std::string> added(after.begin() + static_cast<long>(lines), after.end());
  std::vector<std::string> expected;
  if (!c.line(ped).empty()) expected.push_back(c.line(ped));
  // The reason comes before the fault line in the expected order. The number is the running count,
  // so the first fault under the limit of 8 reads "fault 1/8".
  if (c.fault) expected.push_back(literal("fault " + std::to_string(before + 1) + "/8: skeleton not usable"));
  // The stability line comes first: the hit goes down before its start is refused.
  ASSERT_FALSE(added.empty());
  EXPECT_TRUE(added.front().find("stability") != std::string::npos) << added.front();
  added.erase(added.begin());
  lwtest::expectLinesMatch(added, expected);
  // The whole table is checked, since a refused start could leave a slot occupied that a search
  // for this ped does not find.
  for (int i = 0; i < rx_->slotCount; ++i) EXPECT_EQ(rx_->slots[i].state, SlotState::none);
}

// Reads the matrix array's address from the hierarchy, at offset 8, and formats it as the log
// does. It is the value after "vs" in the layout lines.
std::string ownMatrices(std::uint32_t ped) {
  return hex(hostsim::readHost<std::uint32_t>(hostsim::pedHierarchy(ped) + 8));
}

INSTANTIATE_TEST_SUITE_P(
    Broken, SkeletonCheck,
    testing::Values(
        SkeletonCase{"NinetySevenNodes", [](std::uint32_t p) { hostsim::setNodeCountReported(p, 97); },
                     [](std::uint32_t p) {
                       // The array address is the same on both sides here, so the node count alone
                       // is what gets the skeleton refused.
                       return literal("hierarchy layout not as expected (nodes=97, array " + ownMatrices(p) +
                                      " vs " + ownMatrices(p) + ")");
                     },
                     true},
        SkeletonCase{"ElevenNodes", [](std::uint32_t p) { hostsim::setNodeCountReported(p, 11); },
                     [](std::uint32_t p) {
                       return literal("hierarchy layout not as expected (nodes=11, array " + ownMatrices(p) +
                                      " vs " + ownMatrices(p) + ")");
                     },
                     true},
        SkeletonCase{
            "AMatrixArrayNotItsOwn",
            [](std::uint32_t p) {
              // The reverse of the two cases above: the count stays at the good 29 and only the
              // array differs from the hierarchy's own.
              hostsim::setBodyLink(p, BodyLink::AlignedMatrices, hostsim::addressOf(g_foreignMatrices));
            },
            [](std::uint32_t p) {
              return literal("hierarchy layout not as expected (nodes=29, array " +
                             hex(hostsim::addressOf(g_foreignMatrices)) + " vs " + ownMatrices(p) + ")");
            },
            true},
        SkeletonCase{"ABoneMissing",
                     [](std::uint32_t p) { hostsim::setNodeBoneId(p, hostsim::nodeOfBone(p, 33), 99); },
                     [](std::uint32_t) { return literal("bone id 33 not found in this ped skeleton"); },
                     true},
        SkeletonCase{"NoStrideFits", [](std::uint32_t p) { hostsim::setNodeInfoStride(p, 24); },
                     [](std::uint32_t) {
                       // The three raw ids are whatever lies in memory at the wrong stride, so the
                       // pattern accepts any integers, negative ones included.
                       return literal(
                                  "node table does not match (bone 2 -> index 1, raw ids at stride 16: ") +
                              "-?[0-9]+ -?[0-9]+ -?[0-9]+\\)";
                     },
                     true},
        SkeletonCase{"NoNodeInformation",
                     [](std::uint32_t p) { hostsim::setBodyLink(p, BodyLink::NodeInfo, 0); },
                     [](std::uint32_t) { return std::string(); }, true},
        SkeletonCase{"NoSkeleton", [](std::uint32_t p) { hostsim::setBodyLink(p, BodyLink::Hierarchy, 0); },
                     [](std::uint32_t) { return std::string(); }, true},
        SkeletonCase{"NoMatrixIsNoFault", [](std::uint32_t p) { hostsim::removeMatrix(p); },
                     // The skeleton passed: its animations are listed before the matrix is looked at.
                     [](std::uint32_t p) {
                       return literal("ped " + hex(p) + ": 1 atomics, 0 other skeletons (0 used); anims:") +
                              ".*";
                     },
                     false}),
    [](const testing::TestParamInfo<SkeletonCase>& info) { return info.param.name; });

class NodeTableStride : public ReactionTest, public testing::WithParamInterface<int> {};

// The table is laid out at one of three strides and the start has to work out which. A wrong
// stride would read bone ids from the wrong places, so the found stride, the parents and an
// unchanged fault count are checked together.
TEST_P(NodeTableStride, IsFoundAmongTheLayoutsTheGameUses) {
  const std::uint32_t ped = standingPed(0, 3);
  hostsim::setNodeInfoStride(ped, GetParam());
  const int before = faults();
  shoot(ped, 120);
  const PedSlot* s = slotOf(ped);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->state, SlotState::physics);
  EXPECT_EQ(s->nodeStride, GetParam());
  EXPECT_EQ(faults(), before);
  // The parents come from the same table: the pelvis hangs on the root.
  EXPECT_EQ(s->nodeParent[hostsim::nodeOfBone(ped, 2)], hostsim::nodeOfBone(ped, 1));
  // Node 0 is the top of the tree, and -1 stands for having no parent.
  EXPECT_EQ(s->nodeParent[0], -1);
}

INSTANTIATE_TEST_SUITE_P(Strides, NodeTableStride, testing::Values(16, 12, 20));

// A limit of three keeps the test short: the first two faults must leave the plugin on and the
// third must switch it off.
class FaultBudget : public ReactionTest {
 protected:
  std::string ini() const override { return "Debug=0\nMaxFaults=3\n"; }
};

TEST_F(FaultBudget, SwitchesThePluginOffAtItsLimit) {
  const std::uint32_t broken = standingPed(0, 3);
  hostsim::setNodeCountReported(broken, 97);
  // A dead ped goes down at once: one start, and so one fault, a shot.
  for (int i = 0; i < 2; ++i) shoot(broken, 120);
  EXPECT_EQ(faults(), 2);
  EXPECT_EQ(settings().Enabled, 1);
  EXPECT_EQ(countLines(literal("too many internal errors, Limpwright switched off for this session")), 0);
  shoot(broken, 120);
  EXPECT_EQ(faults(), 3);
  EXPECT_EQ(settings().Enabled, 0);
  EXPECT_EQ(countLines(literal("too many internal errors, Limpwright switched off for this session")), 1);

  // This ped's skeleton is intact, so if no reaction starts for it, the cause is the switched-off
  // plugin and not another refusal.
  const std::uint32_t sound = hostsim::createPed(3, 3, hostsim::kRootHeight);
  hostsim::runFrames(5);
  shoot(sound, 120);
  EXPECT_EQ(hostsim::pedHealth(sound), 0.0f) << "the game's damage still runs";
  EXPECT_EQ(slotOf(sound), nullptr);
  // The count stays at three because a switched-off plugin does not even try a start.
  EXPECT_EQ(faults(), 3);
}

}  // namespace
