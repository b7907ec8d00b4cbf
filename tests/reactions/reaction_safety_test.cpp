// Pointers the plugin kept from earlier frames are checked before use, host values outside
// their tables select nothing, a body that leaves the world or turns non-finite ends its
// reaction at once, and a shot corpse is not lost for a start that cannot happen.
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include <BulletDynamics/Dynamics/btRigidBody.h>

#include "layout.h"
#include "reaction_fixture.h"
#include "reactions/prerender_hook.h"

namespace {

using hostsim::layout::kFireArray;
using hostsim::layout::kFireSize;
using lwtest::literal;
using rxtest::as;
using rxtest::hex;
using rxtest::ReactionTest;

class Safety : public ReactionTest {
 protected:
  // No frame runs between the shot and the check: the slot has to be in physics as soon as the
  // damage call returns.
  std::uint32_t staggering(float x = 0, float y = 3) {
    const std::uint32_t ped = standingPed(x, y);
    shoot(ped, 25, rxtest::kLeftLeg);
    EXPECT_EQ(stateOf(ped), SlotState::physics);
    return ped;
  }
};

// The entity is made by a function because the parameters are built before SetUp has prepared the
// host; the test calls it once the host is running.
struct AttackerCase {
  const char* name;
  std::function<std::uint32_t()> make;
  bool kept;
};

class StoredAttacker : public Safety, public testing::WithParamInterface<AttackerCase> {};

TEST_P(StoredAttacker, IsUsedOnlyWhileTheGameStillHasIt) {
  const std::uint32_t ped = staggering();
  PedSlot& s = *slotOf(ped);
  const std::uint32_t attacker = GetParam().make();
  s.attacker = as(attacker);
  EXPECT_EQ(rx_->storedAttacker(s), GetParam().kept ? as(attacker) : nullptr);
  // Checked after the call, since it is storedAttacker itself that clears a stale pointer from the
  // slot.
  EXPECT_EQ(s.attacker, GetParam().kept ? as(attacker) : nullptr)
      << "a stale attacker is dropped from the slot";
}

INSTANTIATE_TEST_SUITE_P(Kinds, StoredAttacker,
                         testing::Values(AttackerCase{"ALivePed", [] { return hostsim::createPed(5, 5, 1); },
                                                      true},
                                         AttackerCase{"APedTheGameRemoved",
                                                      [] {
                                                        // The address is kept past the removal, which gives
                                                        // a pointer that was once a real ped, unlike the
                                                        // made-up number in the last case.
                                                        const std::uint32_t p = hostsim::createPed(5, 5, 1);
                                                        hostsim::freePed(p);
                                                        return p;
                                                      },
                                                      false},
                                         AttackerCase{"AVehicle",
                                                      [] {
                                                        return hostsim::createVehicle(400, {5, 5, 1});
                                                      },
                                                      true},
                                         AttackerCase{"AnObject",
                                                      [] {
                                                        return hostsim::createObject(1200, {5, 5, 1});
                                                      },
                                                      true},
                                         AttackerCase{"NoEntityAtAll", [] { return 0x12345678u; }, false}),
                         [](const testing::TestParamInfo<AttackerCase>& info) { return info.param.name; });

TEST_F(Safety, RenderedPedsAreHandedOutOnlyWhileLive) {
  const std::uint32_t a = standingPed(2, 3);
  const std::uint32_t b = standingPed(-2, 3);
  hostsim::freePed(b);
  std::vector<CPed*> seen;
  // The callback is a plain function pointer and can capture nothing, so the vector travels
  // through the data argument.
  const int n = rx_->forEachRenderedPed(
      3, [](CPed* p, void* data) { static_cast<std::vector<CPed*>*>(data)->push_back(p); }, &seen);
  EXPECT_EQ(n, static_cast<int>(seen.size()));
  EXPECT_NE(std::find(seen.begin(), seen.end(), as(a)), seen.end());
  EXPECT_EQ(std::find(seen.begin(), seen.end(), as(b)), seen.end());
  // Without this the test could pass for the wrong reason: had b never been listed, its absence
  // from the hand-out would prove nothing.
  bool listed = false;
  for (int i = 0; i < *rx_->renderedPedCount; ++i) listed = listed || rx_->renderedPeds[i].ped == as(b);
  EXPECT_TRUE(listed) << "the removed ped is still in the list: only the hand-out checks it";
}

struct CorpseShotCase {
  const char* name;
  int maxActive;
  bool restarts;
};

class CorpseShot : public Safety, public testing::WithParamInterface<CorpseShotCase> {
 protected:
  // SetUp calls this while it writes the ini, so the limit is in force from the plugin's start.
  std::string ini() const override {
    return "Debug=1\nMaxActive=" + std::to_string(GetParam().maxActive) + "\n";
  }
};

TEST_P(CorpseShot, RestartsTheBodyOnlyWhenAReactionCanStart) {
  const std::uint32_t body = standingPed(2, 3);
  shoot(body, 120);
  // The ped has to come to rest as a corpse before the second ped is shot, because a body still in
  // physics would hold the only active slot in the stricter case.
  ASSERT_TRUE(runUntil([&] { return stateOf(body) == SlotState::corpse; }, 600));
  staggering(-2, 3);  // takes the one active slot when only one is allowed
  PedSlot* corpse = slotOf(body);
  // Copied before the shot, so that the later comparison would show a pose that the refused start
  // had altered.
  const HostMatrix head = corpse->pose[hostsim::nodeOfBone(body, 8)];
  shoot(body, 30);
  EXPECT_EQ(stateOf(body), GetParam().restarts ? SlotState::physics : SlotState::corpse);
  // The old reaction may be ended only if a new one follows; a refused start must not leave this
  // line in the log.
  EXPECT_EQ(countLines(literal("ped " + hex(body) + ": reaction ends (corpse hit) after ") + ".*"),
            GetParam().restarts ? 1 : 0);
  if (!GetParam().restarts) {
    EXPECT_EQ(corpse->state, SlotState::corpse);
    EXPECT_TRUE(corpse->poseReady);
    EXPECT_TRUE(rxtest::sameRows(head, hostsim::nodeMatrix(body, hostsim::nodeOfBone(body, 8))))
        << "the kept pose is still shown";
  }
}

// The staggering ped uses one active slot and the corpse none. A limit of 2 therefore leaves room
// to restart the body, while with 1 the shot finds the limit reached.
INSTANTIATE_TEST_SUITE_P(Limits, CorpseShot,
                         testing::Values(CorpseShotCase{"RoomForOneMore", 2, true},
                                         CorpseShotCase{"NoRoomTheCorpseStays", 1, false}),
                         [](const testing::TestParamInfo<CorpseShotCase>& info) { return info.param.name; });

struct FireCase {
  const char* name;
  std::int32_t offset;  // of the ped's fire pointer from the fire array
  bool burning;         // the byte it points at has the burning bit
  bool reacts;
};

class FirePointer : public Safety, public testing::WithParamInterface<FireCase> {};

TEST_P(FirePointer, OnlyABurningEntryOfTheArraySetsAPedOnFire) {
  const FireCase& c = GetParam();
  const std::uint32_t ped = standingPed(0, 3);
  // A negative offset wraps around in unsigned arithmetic, so minus one entry size gives the
  // address one entry below the array.
  const std::uint32_t at = kFireArray + static_cast<std::uint32_t>(c.offset);
  // The byte is written wherever the pointer leads, outside the array too. In the last three cases
  // it does look like a burning fire, so only the address can be the reason to refuse it.
  hostsim::writeHost<std::uint8_t>(at, c.burning ? 1 : 0);
  hostsim::setPedFirePointer(ped, at);
  hostsim::runFrame();
  const PedSlot* s = slotOf(ped);
  EXPECT_EQ(s != nullptr, c.reacts);
  if (s) {
    EXPECT_EQ(s->state, SlotState::physics);
    EXPECT_TRUE(s->ragdoll.burning);
    EXPECT_GE(s->timeLimit, 30.0f);
  }
}

// A valid pointer lies a whole number of entries from the start of the array. Seven entries plus 4
// bytes is within its bounds but not at the start of an entry, so a bounds check alone would not
// be enough.
INSTANTIATE_TEST_SUITE_P(
    Pointers, FirePointer,
    testing::Values(FireCase{"ABurningEntry", 7 * static_cast<std::int32_t>(kFireSize), true, true},
                    FireCase{"AnEntryThatIsOut", 7 * static_cast<std::int32_t>(kFireSize), false, false},
                    FireCase{"InsideAnEntry", 7 * static_cast<std::int32_t>(kFireSize) + 4, true, false},
                    FireCase{"BelowTheArray", -static_cast<std::int32_t>(kFireSize), true, false},
                    FireCase{"PastTheArray", 60 * static_cast<std::int32_t>(kFireSize), true, false}),
    [](const testing::TestParamInfo<FireCase>& info) { return info.param.name; });

class BodyPiece : public Safety, public testing::WithParamInterface<std::int32_t> {};

TEST_P(BodyPiece, OutsideTheTableTheHitLandsOnTheChest) {
  const std::uint32_t ped = standingPed(0, 3);
  shoot(ped, 120, GetParam());
  const PedSlot* s = slotOf(ped);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->hitPoint, vok::kChest);
}

// 10 is the value just above the head's 9. The last value is the smallest 32-bit integer, written
// as a subtraction because 2147483648 by itself does not fit in an int.
INSTANTIATE_TEST_SUITE_P(Pieces, BodyPiece, testing::Values(-1, 0, 10, 99, -2147483647 - 1));

// The guard against a broken skeleton before the draw: the root has no parent to copy.
struct StretchCase {
  const char* name;
  std::int32_t boneId;
  bool root;
};

// Breaks one node of a ped that has no reaction running, and looks at what the next frame draws.
class StretchedBone : public Safety, public testing::WithParamInterface<StretchCase> {};

TEST_P(StretchedBone, IsRepairedFromItsParentAndTheRootFromNothing) {
  const StretchCase& c = GetParam();
  // A ped's broken bones are logged at most once every 5 s of game time, from the game's clock.
  hostsim::writeHost<std::uint32_t>(hostsim::layout::kGameTimeMs, 600000);
  const std::uint32_t ped = standingPed(0, 3);
  hostsim::setPedPreRenderStopped(ped, true);  // the game stops animating it: the node stays broken
  const int node = hostsim::nodeOfBone(ped, c.boneId);
  hostsim::Mat broken = hostsim::nodeMatrix(ped, node);
  const hostsim::Vec3 pelvis = hostsim::nodeMatrix(ped, 0).pos;
  // Doubling one row gives it twice its length while the node's position stays where it was.
  broken.up = broken.up * 2.0f;
  hostsim::setNodeMatrix(ped, node, broken);
  // Read before the frame as the expected result. Taking node - 1 as the parent relies on the
  // spine's node coming right after its parent's; another bone added to the cases would need this
  // too. The root's case does not use the value.
  const hostsim::Mat parent = hostsim::nodeMatrix(ped, c.root ? 0 : node - 1);
  hostsim::runFrame();
  const hostsim::PoseRecord& drawn = hostsim::poseAt(ped, hostsim::PoseMoment::Drawn);
  // With no parent to copy, the root gets unturned axes at its own position, so the ped stays in
  // its place.
  if (c.root) {
    hostsim::Mat identityAtPelvis = hostsim::identity();
    identityAtPelvis.pos = pelvis;
    EXPECT_TRUE(rxtest::sameRows(identityAtPelvis, drawn.nodes[node]));
  } else {
    EXPECT_TRUE(rxtest::sameRows(parent, drawn.nodes[node]));
  }
  // The distance and the soft flag are left open in the pattern; the rest of the line must match
  // exactly, and appear once.
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": BONE " + std::to_string(c.boneId) + " (node " +
                               std::to_string(node) + ") ") +
                       "[0-9.]+" +
                       literal(" m from the pelvis after physics/corpse pose (kind -1, health 100, soft ") +
                       "[01]" + literal(", fracture 0)")),
            1);
}

INSTANTIATE_TEST_SUITE_P(Nodes, StretchedBone,
                         testing::Values(StretchCase{"TheRoot", 1, true}, StretchCase{"TheSpine", 3, false}),
                         [](const testing::TestParamInfo<StretchCase>& info) { return info.param.name; });

TEST_F(Safety, ABodyOutOfTheSafeRangeEndsAtOnceAndMovesThePedNoMore) {
  const std::uint32_t ped = staggering();
  hostsim::runFrames(3);
  // The reference is taken while the reaction runs. Once it has ended the state is none and slotOf
  // would no longer find the slot, but the entry in the array can still be read.
  PedSlot& s = *slotOf(ped);
  // Moves the recorded start and not the body: the range is measured between the two, so the
  // effect is the same and the physics itself stays undisturbed.
  s.startPelvis.x += 20.0f;  // as far as a body that flew off would be
  const hostsim::Vec3 before = hostsim::entityPosition(ped);
  hostsim::runFrame();
  EXPECT_EQ(s.state, SlotState::none);
  EXPECT_FALSE(s.ragdoll.built);
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": ragdoll left the safe range (up ") + ".*" +
                       literal(", stopped")),
            1);
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": reaction ends (unsafe) after ") + ".*"), 1);
  const hostsim::Vec3 after = hostsim::entityPosition(ped);
  // Exact equality is meant here. The frame that finds the body out of range must not write even a
  // slightly different position to the ped.
  EXPECT_EQ(after.x, before.x);
  EXPECT_EQ(after.y, before.y);
  EXPECT_EQ(after.z, before.z);
  EXPECT_TRUE(hostsim::handBacks().empty());
}

TEST_F(Safety, ANonFiniteBodyEndsAtOnceWithASoftFault) {
  const std::uint32_t ped = staggering();
  hostsim::runFrames(2);
  PedSlot& s = *slotOf(ped);
  const float nan = std::nanf("");
  // One body is enough: the next physics step carries the non-finite velocity into its position,
  // where the check has to find it before the pose or the ped takes it over.
  s.ragdoll.bodies[vok::kBodyChest]->setLinearVelocity(btVector3(nan, nan, nan));
  const hostsim::Vec3 before = hostsim::entityPosition(ped);
  // The count is compared with its earlier value, and the same number is expected in the log: from
  // 0 faults the line reads "fault 1/8: non-finite particle".
  const int faultsBefore = faults();
  hostsim::runFrame();
  EXPECT_EQ(s.state, SlotState::none);
  EXPECT_EQ(faults(), faultsBefore + 1);
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": reaction ends (numerical failure) after ") + ".*"), 1);
  EXPECT_EQ(countLines(literal("fault " + std::to_string(faultsBefore + 1) + "/8: non-finite particle")), 1);
  const hostsim::Vec3 after = hostsim::entityPosition(ped);
  // The sum tests all three coordinates at once, since a NaN or an infinity in one of them makes
  // the sum non-finite.
  EXPECT_TRUE(std::isfinite(after.x + after.y + after.z));
  EXPECT_EQ(after.x, before.x);
}

// A falling dead body knocks a standing ped over; at the MaxActive limit the knocked ped's
// start takes the falling body's own slot.
class KnockTakesTheSlot : public Safety {
 protected:
  std::string ini() const override { return "Debug=1\nMaxActive=1\nKeepCorpses=0\n"; }
};

TEST_F(KnockTakesTheSlot, TheFallingBodysUpdateStopsThere) {
  const std::uint32_t falling = standingPed(0, 3);
  const std::uint32_t struck = standingPed(1, 3);
  shoot(falling, 120);
  hostsim::runFrames(2);
  PedSlot& s = *slotOf(falling);
  // The contact is written by hand, so the test does not depend on how the bodies happen to fall.
  // Index 0 ties the four entries together as one contact, and the push along +x points from the
  // falling ped at (0, 3) to the struck one at (1, 3).
  s.contactPed[0] = as(struck);
  s.ragdoll.pedImpulse[0] = 30.0f;
  s.ragdoll.pedMaxSpeed[0] = 2.0f;
  s.ragdoll.pedPushDir[0] = {1.0f, 0.0f, 0.0f};
  const hostsim::Vec3 before = hostsim::entityPosition(falling);
  hostsim::runFrame();
  // The lookup goes by ped, so the falling one has no slot left although the entry s refers to is
  // in use again.
  EXPECT_EQ(stateOf(falling), SlotState::none);
  EXPECT_EQ(stateOf(struck), SlotState::physics);
  // This is what makes the case delicate: during the falling body's own update its slot comes to
  // describe another ped, and any step still to come would work on the wrong one.
  EXPECT_EQ(slotOf(struck), &s) << "the struck ped took the falling body's slot";
  EXPECT_EQ(countLines(literal("ped " + hex(struck) + ": knocked by the body of " + hex(falling) +
                               " (impulse 30, speed 2.0)")),
            1);
  const hostsim::Vec3 after = hostsim::entityPosition(falling);
  EXPECT_EQ(after.x, before.x) << "nothing of the old reaction ran on the new one's slot";
  EXPECT_EQ(after.y, before.y);
}

}  // namespace
