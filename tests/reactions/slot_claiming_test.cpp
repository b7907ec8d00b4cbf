// Which slot a new reaction takes: a free one, else the oldest corpse, else at the MaxActive
// limit a dead ragdoll; none when nothing can make room. And how many corpses are kept.
#include <functional>

#include "reaction_fixture.h"

namespace {

using lwtest::literal;
using rxtest::as;
using rxtest::hex;
using rxtest::ReactionTest;

// Addresses that no ped has: the slots of reactions the test lays out by hand.
std::uint32_t fakePed(int i) { return 0x10000000u + 0x100u * static_cast<std::uint32_t>(i); }

// Lets a test write the slot table directly instead of bringing about each reaction with shots.
// Most of these slots carry made-up ped addresses, which serve to tell them apart; a real ped is
// used where its body has to be kept.
class SlotTable : public ReactionTest {
 protected:
  // Sets only the fields named here and leaves the rest of the slot as it was, including its
  // physics world. The last-seen frame is set to the current one, so a slot is not taken for a
  // neglected one unless the test ages it afterwards.
  void occupy(int i, SlotState state, std::uint32_t ped, float clock = 0.0f, bool dead = false,
              bool poseReady = true) {
    PedSlot& s = rx_->slots[i];
    s.ped = as(ped);
    s.state = state;
    s.clock = clock;
    s.dead = dead ? 1 : 0;
    s.poseReady = poseReady ? 1 : 0;
    s.lastSeenFrame = hostsim::frameCounter();
  }
  void allCorpses(float clock) {
    for (int i = 0; i < rx_->slotCount; ++i) occupy(i, SlotState::corpse, fakePed(i), clock);
  }
  // Subtracting the start of the array from the slot's address gives its index, and -1 stands for
  // a ped without a slot, the same value the cases use for "no start".
  int slotIndexOf(std::uint32_t ped) const {
    const PedSlot* s = slotOf(ped);
    return s ? static_cast<int>(s - rx_->slots) : -1;
  }
  int corpses() const {
    int n = 0;
    for (int i = 0; i < rx_->slotCount; ++i) n += rx_->slots[i].state == SlotState::corpse ? 1 : 0;
    return n;
  }
};

// Declared ahead because the two types need each other: the case holds a function taking a
// SlotChoice, and SlotChoice takes the case as its parameter type.
class SlotChoice;

// A table layout and the choice expected from it. When no reaction is to be ended, endedReason is
// null and endedSlot is -1; both must be set together, since the log line is built from the ped in
// that slot.
struct ChoiceCase {
  const char* name;
  std::function<void(SlotChoice&, std::uint32_t dying)> arrange;  // `dying`: a real ped for a dead ragdoll
  int expectedSlot;                                               // -1: no start
  const char* endedReason;                                        // of the slot it took over, or null
  int endedSlot;
};

// The helpers are made public here because the arranging lambdas stand outside the class and could
// not reach protected members.
class SlotChoice : public SlotTable, public testing::WithParamInterface<ChoiceCase> {
 public:
  using SlotTable::allCorpses;
  using SlotTable::occupy;
  PedSlot* slot(int i) const { return &rx_->slots[i]; }
};

// Lays out the table, shoots a real ped and looks at which slot it got and whose reaction was
// ended for it. The victim must stand ready before the table is filled, so that the shot follows
// the layout directly.
TEST_P(SlotChoice, TheStartTakesTheSlotTheRulesName) {
  const ChoiceCase& c = GetParam();
  const std::uint32_t victim = standingPed(0, 3);
  const std::uint32_t dying = standingPed(2, 3);
  c.arrange(*this, dying);
  // Read before the shot, because a reused slot holds the victim afterwards and the ended ped's
  // address would be lost.
  const std::uint32_t endedPed =
      c.endedSlot >= 0
          ? static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(rx_->slots[c.endedSlot].ped))
          : 0;
  const float before = hostsim::pedHealth(victim);
  shoot(victim, 25, rxtest::kLeftLeg);
  EXPECT_LT(hostsim::pedHealth(victim), before) << "the game's damage runs whatever the slots say";
  EXPECT_EQ(slotIndexOf(victim), c.expectedSlot);
  if (c.endedReason) {
    EXPECT_EQ(
        countLines(literal("ped " + hex(endedPed) + ": reaction ends (" + c.endedReason + ") after ") + ".*"),
        1);
  }
  if (c.expectedSlot < 0) {
    EXPECT_EQ(countLines(".*reaction ends.*"), 0) << "nothing is ended for a start that cannot happen";
  }
}

// Fills the first slots with living ragdolls, which may not be ended to make room. The tests here
// rely on a limit of six, so a count of 6 blocks a start and 5 leaves one place.
void fillActive(SlotChoice& t, int count) {
  for (int i = 0; i < count; ++i) t.occupy(i, SlotState::physics, fakePed(i), 1.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SlotChoice,
    testing::Values(ChoiceCase{"AFreeSlotFirst",
                               [](SlotChoice& c, std::uint32_t) {
                                 // Both corpses are old, yet slot 2 is taken: age does not matter
                                 // while a slot is free.
                                 c.occupy(0, SlotState::corpse, fakePed(0), 9.0f);
                                 c.occupy(1, SlotState::corpse, fakePed(1), 9.0f);
                               },
                               2, nullptr, -1},
                    ChoiceCase{"TheOldestCorpseWhenNoneIsFree",
                               [](SlotChoice& c, std::uint32_t) {
                                 c.allCorpses(2.0f);
                                 // Slot 7 has a clock of 50 against 2 everywhere else, so it is
                                 // the oldest whatever the order of the search.
                                 c.slot(7)->clock = 50.0f;
                               },
                               7, "corpse slot reused", 7},
                    ChoiceCase{"OnEqualAgesTheFirstInTheTable",
                               [](SlotChoice& c, std::uint32_t) {
                                 c.allCorpses(1.0f);
                                 // Slots 9 and 3 tie at 5, and the lower index must win even
                                 // though it is set last.
                                 c.slot(9)->clock = 5.0f;
                                 c.slot(3)->clock = 5.0f;
                               },
                               3, "corpse slot reused", 3},
                    ChoiceCase{"ACorpseNotUpdatedFor21FramesCountsOlder",
                               [](SlotChoice& c, std::uint32_t) {
                                 // Both sides of the limit in one table. Slots 12 and 13 have the
                                 // youngest clocks, 1 against 5, so by clock neither would be
                                 // chosen. Unseen for 21 frames, slot 12 goes first all the same,
                                 // while 20 frames are not yet enough for slot 13.
                                 c.allCorpses(5.0f);
                                 c.slot(12)->clock = 1.0f;
                                 c.slot(12)->lastSeenFrame = hostsim::frameCounter() - 21;
                                 c.slot(13)->clock = 1.0f;
                                 c.slot(13)->lastSeenFrame = hostsim::frameCounter() - 20;
                               },
                               12, "corpse slot reused", 12},
                    ChoiceCase{"AtTheLimitWithoutADeadRagdollNothingStarts",
                               [](SlotChoice& c, std::uint32_t) { fillActive(c, 6); }, -1, nullptr, -1},
                    ChoiceCase{"AtTheLimitADeadRagdollIsKeptAndTheFirstFreeSlotTaken",
                               [](SlotChoice& c, std::uint32_t dying) {
                                 // Five living ragdolls and a dead one make six, the limit. The
                                 // dead one has a pose and can turn into a corpse, which no longer
                                 // counts, so it keeps slot 5 and the new reaction goes to slot 6.
                                 fillActive(c, 5);
                                 c.occupy(5, SlotState::physics, dying, 2.0f, true);
                               },
                               6, nullptr, -1},
                    ChoiceCase{"AtTheLimitADeadRagdollWithoutAPoseIsReused",
                               [](SlotChoice& c, std::uint32_t dying) {
                                 fillActive(c, 5);
                                 // The last argument withholds the pose. Without one the body
                                 // cannot be kept as a corpse, so its reaction is ended and slot 5
                                 // itself is taken.
                                 c.occupy(5, SlotState::physics, dying, 2.0f, true, false);
                               },
                               5, "physics slot reused", 5},
                    ChoiceCase{"WithoutCorpsesTheDeadRagdollOfTheLargestClockIsReused",
                               [](SlotChoice& c, std::uint32_t dying) {
                                 // With corpses switched off the dead ragdolls have to give way
                                 // although they have poses. Of the two, slot 5 with a clock of 3
                                 // goes before slot 4 with a clock of 1.
                                 lwtest::pluginSettings().KeepCorpses = 0;
                                 fillActive(c, 4);
                                 c.occupy(4, SlotState::physics, fakePed(4), 1.0f, true);
                                 c.occupy(5, SlotState::physics, dying, 3.0f, true);
                               },
                               5, "physics slot reused", 5}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

// The same layout as the case of the kept dead ragdoll above, seen from the other side: what
// becomes of the body that made room. Its slot must change state but not its ped.
TEST_F(SlotTable, AKeptDeadRagdollBecomesACorpse) {
  const std::uint32_t victim = standingPed(0, 3);
  const std::uint32_t dying = standingPed(2, 3);
  for (int i = 0; i < 5; ++i) occupy(i, SlotState::physics, fakePed(i), 1.0f);
  occupy(5, SlotState::physics, dying, 2.0f, true);
  shoot(victim, 25, rxtest::kLeftLeg);
  EXPECT_EQ(rx_->slots[5].state, SlotState::corpse);
  EXPECT_EQ(rx_->slots[5].ped, as(dying));
  EXPECT_EQ(countLines(literal("ped " + hex(dying) + ": body at rest, pose kept")), 1);
}

struct ActivateCase {
  const char* name;
  int active;  // living physics slots
  int deadRagdolls;
  int corpses;
  bool expected;
};

class CanActivate : public SlotTable, public testing::WithParamInterface<ActivateCase> {};

// Asks the rule directly, without a shot. The active slots alternate between physics and handback,
// so five of them are three of the one and two of the other, and a rule that counted only physics
// would miss the limit.
TEST_P(CanActivate, CountsFlinchesHandBacksAndPhysicsButNotCorpses) {
  const ActivateCase& c = GetParam();
  // One index runs on through all three loops, so each group starts in the slot after the last one
  // and none overwrites another.
  int i = 0;
  for (int k = 0; k < c.active; ++k, ++i)
    occupy(i, k % 2 ? SlotState::handback : SlotState::physics, fakePed(i));
  for (int k = 0; k < c.deadRagdolls; ++k, ++i) occupy(i, SlotState::physics, fakePed(i), 1.0f, true);
  for (int k = 0; k < c.corpses; ++k, ++i) occupy(i, SlotState::corpse, fakePed(i));
  EXPECT_EQ(rx_->canActivate(), c.expected);
}

// The two cases at the limit both have six counted slots. They differ only in that one of the six
// is a dead ragdoll, which can make room, and this alone turns the answer to true.
INSTANTIATE_TEST_SUITE_P(Rules, CanActivate,
                         testing::Values(ActivateCase{"BelowTheLimit", 5, 0, 10, true},
                                         ActivateCase{"AtTheLimit", 6, 0, 0, false},
                                         ActivateCase{"AtTheLimitWithADeadRagdoll", 5, 1, 0, true},
                                         ActivateCase{"CorpsesDoNotCount", 0, 0, 16, true}),
                         [](const testing::TestParamInfo<ActivateCase>& info) { return info.param.name; });

// The number of corpses afterwards is the existing ones, less the one that may be ended, plus the
// new body if it is kept.
struct CorpseLimitCase {
  const char* name;
  int maxCorpses;
  int existing;
  int endedAsTooMany;
  bool kept;
  int corpsesAfter;
};

class CorpseLimit : public SlotTable, public testing::WithParamInterface<CorpseLimitCase> {};

// Keeping a body removes one corpse at most, even when the table holds more than the limit allows.
// Three corpses under a limit of 1 thus lose one and gain one, and three remain.
TEST_P(CorpseLimit, KeepingABodyEndsAtMostTheOneOldestCorpse) {
  const CorpseLimitCase& c = GetParam();
  const std::uint32_t dying = standingPed(2, 3);
  settings().MaxCorpses = c.maxCorpses;  // lowered after the corpses were kept
  // The clock grows with the index, so the corpse in the last filled slot is the oldest. With
  // three corpses the clocks are 1, 2 and 3, and the ped expected to go is fakePed(2).
  for (int i = 0; i < c.existing; ++i) occupy(i, SlotState::corpse, fakePed(i), 1.0f + static_cast<float>(i));
  // Slot 20 lies well beyond the few corpses of these cases, so the dying body does not overwrite
  // one of them.
  occupy(20, SlotState::physics, dying, 1.0f, true);
  rx_->keepCorpse(rx_->slots[20]);
  EXPECT_EQ(countLines(".*: reaction ends \\(too many corpses\\).*"), c.endedAsTooMany);
  if (c.endedAsTooMany) {
    EXPECT_EQ(
        countLines(literal("ped " + hex(fakePed(c.existing - 1)) + ": reaction ends (too many corpses)") +
                   ".*"),
        1)
        << "the oldest goes";
  }
  // With a limit of 0 the new body is not kept either: its slot is emptied, and the reason logged
  // is that it came to rest, not that there were too many.
  EXPECT_EQ(rx_->slots[20].state, c.kept ? SlotState::corpse : SlotState::none);
  if (!c.kept) {
    EXPECT_EQ(countLines(literal("ped " + hex(dying) + ": reaction ends (dead, at rest)") + ".*"), 1);
  }
  EXPECT_EQ(corpses(), c.corpsesAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, CorpseLimit,
    testing::Values(CorpseLimitCase{"NoneKeptEndsTheOldestAndTheNewBody", 0, 1, 1, false, 0},
                    CorpseLimitCase{"NoneKeptAndNoneThere", 0, 0, 0, false, 0},
                    CorpseLimitCase{"OneKeptWithThreeThereEndsOnlyOne", 1, 3, 1, true, 3},
                    CorpseLimitCase{"SeveralKeptBelowTheLimit", 3, 2, 0, true, 3},
                    CorpseLimitCase{"SeveralKeptAtTheLimit", 3, 3, 1, true, 3}),
    [](const testing::TestParamInfo<CorpseLimitCase>& info) { return info.param.name; });

class OneCorpseKept : public SlotTable {
 protected:
  std::string ini() const override { return "Debug=1\nMaxCorpses=1\n"; }
};

// The corpse limit reached by real shots instead of a table laid out by hand. The first body has
// to be at rest before the second ped is shot, so that a corpse is there to be replaced; each wait
// allows 600 frames, or 12 s.
TEST_F(OneCorpseKept, TheSecondDeadBodyReplacesTheFirst) {
  const std::uint32_t first = standingPed(0, 3);
  const std::uint32_t second = hostsim::createPed(3, 3, hostsim::kRootHeight);
  shoot(first, 120);
  ASSERT_TRUE(runUntil([&] { return stateOf(first) == SlotState::corpse; }, 600));
  shoot(second, 120);
  ASSERT_TRUE(runUntil([&] { return stateOf(second) == SlotState::corpse; }, 600));
  EXPECT_EQ(stateOf(first), SlotState::none);
  EXPECT_EQ(countLines(literal("ped " + hex(first) + ": reaction ends (too many corpses)") + ".*"), 1);
  EXPECT_EQ(corpses(), 1);
}

}  // namespace

// The worlds of as many reactions as may run at once are made when the plugin starts; a reaction
// in a slot without one takes over the world of a slot whose ragdoll is not in the physics, so
// that no reaction makes a world, and none is made while the plugin is off.
class WorldsMadeAhead : public SlotTable {
 protected:
  // Depends on enabled_, so a derived fixture must change that member before the base SetUp uses
  // this text.
  std::string ini() const override {
    return enabled_ ? "Debug=1\nMaxActive=3\n" : "Enabled=0\nMaxActive=3\n";
  }
  // Counts the slots that hold a world, whatever their state. A world that moves from one slot to
  // another leaves the sum unchanged, while one newly made would raise it.
  int worlds() const {
    int n = 0;
    for (int i = 0; i < rx_->slotCount; ++i) n += rx_->slots[i].ragdoll.world ? 1 : 0;
    return n;
  }
  bool enabled_ = true;
};

TEST_F(WorldsMadeAhead, AReactionTakesAWorldMadeAtTheStartInsteadOfMakingOne) {
  // MaxActive is 3, so slots 0, 1 and 2 have a world from the start and the others have none.
  for (int i = 0; i < rx_->slotCount; ++i) EXPECT_EQ(rx_->slots[i].ragdoll.world != nullptr, i < 3) << i;
  const std::uint32_t victim = standingPed(0, 3);
  // The slots with worlds hold corpses: the shot's reaction takes the first free slot, 3.
  for (int i = 0; i < 3; ++i) occupy(i, SlotState::corpse, fakePed(i), 1.0f);
  // Remembered before the shot, because the slot gives its world away during the start. The same
  // pointer must then turn up in slot 3 and be gone from slot 0, which shows a move and not a
  // second world.
  const btDiscreteDynamicsWorld* first = rx_->slots[0].ragdoll.world;
  shoot(victim, 25, rxtest::kLeftLeg);
  ASSERT_EQ(slotIndexOf(victim), 3);
  EXPECT_EQ(rx_->slots[3].state, SlotState::physics);
  EXPECT_EQ(rx_->slots[3].ragdoll.world, first);
  EXPECT_EQ(rx_->slots[0].ragdoll.world, nullptr);
  EXPECT_EQ(worlds(), 3) << "none made";
}

class WorldsMadeAheadOff : public WorldsMadeAhead {
 protected:
  void SetUp() override {
    // Must come before the base SetUp: the ini text chosen there depends on it, and set later the
    // plugin would already have started switched on.
    enabled_ = false;
    WorldsMadeAhead::SetUp();
  }
};

TEST_F(WorldsMadeAheadOff, NoWorldIsMadeWhileThePluginIsOffAndTheyAreMadeWhenItIsSwitchedOn) {
  EXPECT_EQ(worlds(), 0);
  hostsim::runFrames(3);
  EXPECT_EQ(worlds(), 0);
  // Switched on by the menu's reload of an ini that now says so.
  ASSERT_TRUE(hostsim::writeFile(folder_.file("Limpwright.ini"), "[Limpwright]\nEnabled=1\nMaxActive=3\n"));
  using Entry = const SoakEntries* (*)();
  // The plugin's exported function returns a table of entry points, and the reload is called
  // through it without going through the menu. The function type declared above has to match the
  // exported one, since the cast checks nothing.
  reinterpret_cast<Entry>(hostsim::pluginSymbol("lwTestSoak"))()->reloadIni();
  ASSERT_EQ(settings().Enabled, 1);
  // No frame runs between the reload and this count, so the worlds must be made by the reload
  // itself and not by a later update or the first reaction.
  EXPECT_EQ(worlds(), 3);
}
