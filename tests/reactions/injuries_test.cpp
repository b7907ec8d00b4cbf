// Injuries of a hit on a living ped: fractures, blunt marks, bone springs and riders shot off
// their bikes, driven through the plugin's own functions and through the game's damage routine.
#include <cmath>

#include "hit_fixture.h"

namespace {

using lwtest::literal;
using rxtest::as;
using rxtest::hex;
using rxtest::HitTest;

constexpr int kFramesPerSecond = 50;
constexpr std::int32_t kBat = 5;
constexpr std::int32_t kSpade = 7;
constexpr std::int32_t kCane = 15;
constexpr std::int32_t kFist = 0;
constexpr std::int32_t kBrassKnuckles = 1;

float distance(hostsim::Vec3 a, hostsim::Vec3 b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// ---- Fractures ----------------------------------------------------------------------------

struct BreakCase {
  const char* name;
  // The bone id handed to breakBone. An upper bone is moved to the one below it, so 22 is recorded
  // as 23 and 41 as 42, while 23 and 52 stay as they are.
  std::int32_t requested;
  std::int32_t broken;  // 0: refused
};

class BreakBone : public HitTest, public testing::WithParamInterface<BreakCase> {};

// Breaks one bone through the plugin's entry and checks the record it leaves against the
// skeleton's current matrices. No frame runs in between, so the joints measured here are still the
// ones the break was computed from.
TEST_P(BreakBone, ServesAnUpperBoneOnTheOneBelowAndRecordsTheBreak) {
  const BreakCase& c = GetParam();
  const std::uint32_t ped = standingPed(0, 3);
  const bool ok = hits_->breakBone(as(ped), c.requested, 1.0f, {1, 0, 0});
  ASSERT_EQ(ok, c.broken != 0);
  if (!c.broken) {
    // A refusal must not leave a half-filled record behind, since an occupied one would count as a
    // fracture of that ped.
    for (int i = 0; i < hits_->fractureCount; ++i) EXPECT_EQ(hits_->fractures[i].ped, nullptr);
    return;
  }
  const FractureRec* f = fractureOf(ped, c.broken);
  ASSERT_NE(f, nullptr);
  // The joint at the far end of the bone carries the next bone id: 24 for a forearm 23, 53 for a
  // calf 52.
  const int node = hostsim::nodeOfBone(ped, c.broken), child = hostsim::nodeOfBone(ped, c.broken + 1);
  EXPECT_EQ(f->bone, node);
  EXPECT_EQ(f->child, child);
  // The part below the break ends where the limb's last bone (hand and fingers, foot and toe) ends.
  EXPECT_EQ(f->chainEnd, child + 2);
  EXPECT_EQ(f->clump, as<void>(hostsim::pedClump(ped)));
  // The break point is a fraction of the bone's length, kept near the middle. The exact value
  // varies, so the checks below derive their expectations from the recorded fraction.
  EXPECT_GE(f->along, 0.4f);
  EXPECT_LE(f->along, 0.6f);
  const float length = distance(hostsim::nodeMatrix(ped, node).pos, hostsim::nodeMatrix(ped, child).pos);
  const bool calf = c.broken == 42 || c.broken == 52;
  EXPECT_FLOAT_EQ(f->mass, calf ? 3.5f : 1.6f);
  // The lever is a fixed part for the limb's end plus what remains of the bone below the break. A
  // calf 0.4 m long broken at 0.5 gives 0.25 + 0.5 * 0.4 = 0.45 m.
  EXPECT_NEAR(f->lever, (calf ? 0.25f : 0.12f) + (1.0f - f->along) * length, 1e-5f);
  EXPECT_NEAR(vecLength(f->pivot), f->along * length, 1e-4f) << "the break point lies t along the bone";
  EXPECT_NEAR(vecLength(f->axis), 1.0f, 1e-4f);
  const float bend = vecLength(f->bend);
  EXPECT_GE(bend, 0.5f - 1e-5f);
  EXPECT_LE(bend, 0.8f + 1e-5f);
  EXPECT_NEAR(std::fabs(vok::dot(f->bend, f->axis)), 0.0f, 1e-4f) << "the limb bends across the bone";
  // The starting rate follows from the bend: 9 times its length, so 4.5 for the smallest bend of
  // 0.5 and 7.2 for the largest of 0.8.
  EXPECT_NEAR(vecLength(f->rate), 9.0f * bend, 1e-4f);
  EXPECT_EQ(f->pending, 1);
  EXPECT_EQ(f->meshDone, 0) << "the gore pipeline sets it once the mesh is re-skinned";
  const hostsim::Vec3 joint = hostsim::nodeMatrix(ped, node).pos, next = hostsim::nodeMatrix(ped, child).pos;
  const vok::V3 boneAxis = normalize(vok::V3{next.x - joint.x, next.y - joint.y, next.z - joint.z});
  EXPECT_NEAR(vecLength(f->dir), 1.0f, 1e-4f);
  EXPECT_NEAR(vok::dot(f->dir, boneAxis), 0.0f, 1e-3f) << "the skin is pushed out across the bone";
  // The percentage depends on where the bone broke, so the pattern accepts any digits there. The
  // parentheses and the dot are escaped because the line is matched as a regular expression.
  EXPECT_EQ(countLines("ped " + hex(ped) + ": breaking bone " + std::to_string(c.broken) +
                       " at [0-9]+% \\(severity 1\\.00\\)"),
            1);

  // Asking for 22 again leads to 23, which already has a record, so the duplicate check has to
  // come after the bone has been moved down. The next line asks for the recorded bone directly.
  EXPECT_FALSE(hits_->breakBone(as(ped), c.requested, 1.0f, {1, 0, 0})) << "one fracture per bone";
  EXPECT_FALSE(hits_->breakBone(as(ped), c.broken, 1.0f, {1, 0, 0})) << "its neighbour is the same bone";
  // Records are told apart by ped and bone together, so the same bone of a second ped gets a
  // record of its own.
  const std::uint32_t other = standingPed(2, 3);
  EXPECT_TRUE(hits_->breakBone(as(other), c.requested, 1.0f, {1, 0, 0})) << "another ped's is its own";
}

INSTANTIATE_TEST_SUITE_P(Bones, BreakBone,
                         testing::Values(BreakCase{"RightUpperArm", 22, 23},
                                         BreakCase{"RightForearm", 23, 23}, BreakCase{"LeftUpperArm", 32, 33},
                                         BreakCase{"LeftThigh", 41, 42}, BreakCase{"RightCalf", 52, 52},
                                         BreakCase{"AHandIsNoLimbBone", 24, 0},
                                         BreakCase{"TheSpineIsNot", 3, 0}, BreakCase{"NorTheHead", 8, 0}),
                         [](const testing::TestParamInfo<BreakCase>& info) { return info.param.name; });

class BreakBoneRefused : public HitTest {};

// Brackets the 0.1 m limit from both sides by moving the child joint along x from the parent,
// which makes the bone exactly 0.09 m and then 0.11 m long. No frame may run between the move and
// the break, or the animation would pose the joint again.
TEST_F(BreakBoneRefused, ForABoneShorterThanATenthOfAMetre) {
  const std::uint32_t ped = standingPed(0, 3);
  const int node = hostsim::nodeOfBone(ped, 23), child = hostsim::nodeOfBone(ped, 24);
  hostsim::Mat m = hostsim::nodeMatrix(ped, child);
  const hostsim::Vec3 at = hostsim::nodeMatrix(ped, node).pos;
  m.pos = {at.x + 0.09f, at.y, at.z};
  hostsim::setNodeMatrix(ped, child, m);
  EXPECT_FALSE(hits_->breakBone(as(ped), 23, 1.0f, {1, 0, 0}));
  m.pos = {at.x + 0.11f, at.y, at.z};
  hostsim::setNodeMatrix(ped, child, m);
  // This also shows that the refused attempt left no record, as the second call would otherwise
  // fail as a duplicate.
  EXPECT_TRUE(hits_->breakBone(as(ped), 23, 1.0f, {1, 0, 0}));
}

// Takes the reasons for a refusal one at a time. The setting is put back before the next case, so
// that a later refusal can come from its own cause alone.
TEST_F(BreakBoneRefused, ForThePlayerASettingOffAMissingBoneOrNoSkeleton) {
  EXPECT_FALSE(hits_->breakBone(as(hostsim::playerPed()), 23, 1.0f, {1, 0, 0}));
  const std::uint32_t ped = standingPed(0, 3);
  settings().Fractures = 0;
  EXPECT_FALSE(hits_->breakBone(as(ped), 23, 1.0f, {1, 0, 0}));
  settings().Fractures = 1;
  // Giving the hand's node an unused id makes the search for bone 24 fail, so the forearm has no
  // far end to measure to. The other arm is untouched and still breaks, which rules out a refusal
  // of the whole ped.
  hostsim::setNodeBoneId(ped, hostsim::nodeOfBone(ped, 24), 99);
  EXPECT_FALSE(hits_->breakBone(as(ped), 23, 1.0f, {1, 0, 0})) << "the child bone is missing";
  EXPECT_TRUE(hits_->breakBone(as(ped), 33, 1.0f, {1, 0, 0}));
  const std::uint32_t bare = standingPed(2, 3);
  hostsim::setBodyLink(bare, hostsim::BodyLink::Hierarchy);
  // Bone 33 has just broken on the other ped, so the refusal here comes from the changed body link
  // and not from the bone.
  EXPECT_FALSE(hits_->breakBone(as(bare), 33, 1.0f, {1, 0, 0}));
}

// Uses up the whole record array with one broken forearm per ped, then frees one ped. The records
// fill in order, so peds[5] holds record 5, and that is the one the latecomer must get.
TEST_F(BreakBoneRefused, WhenEveryRecordHoldsALivePedAndTakesTheRecordOfAPedThatWent) {
  std::vector<std::uint32_t> peds;
  for (int i = 0; i < hits_->fractureCount; ++i) {
    // Six peds to a row, a metre apart: the eighth, i = 7, stands at x = 1, y = 4.
    peds.push_back(hostsim::createPed(static_cast<float>(i % 6), 3.0f + static_cast<float>(i / 6), 1.0f));
    ASSERT_TRUE(hits_->breakBone(as(peds.back()), 23, 1.0f, {1, 0, 0}));
  }
  const std::uint32_t late = hostsim::createPed(-3, 3, 1);
  EXPECT_FALSE(hits_->breakBone(as(late), 23, 1.0f, {1, 0, 0}));
  // No frame runs after the removal, so breakBone itself has to notice that the record's ped is
  // gone, without help from a per-frame update.
  hostsim::freePed(peds[5]);
  EXPECT_TRUE(hits_->breakBone(as(late), 23, 1.0f, {1, 0, 0}));
  EXPECT_EQ(&hits_->fractures[5], fractureOf(late, 23)) << "the record of the ped that went";
}

// A broken calf lays a ped in the physics down for good; a broken forearm only takes that arm.
class BrokenInThePhysics : public HitTest {
 protected:
  std::string ini() const override { return "Debug=1\nFractures=1\n"; }
  // Starts the reaction directly instead of through a shot, then lets it run for ten frames, 0.2
  // s. The result may be null when no reaction starts, so callers check it before use.
  PedSlot* staggering(std::uint32_t ped) {
    PedSlot* s =
        rx_->startReaction(as(ped), as(hostsim::playerPed()), 22, 5, 3, false, true, nullptr, nullptr);
    // Puts giving up out of reach, so the body does not go down by itself during the test and a
    // lower value afterwards can be put down to the break.
    if (s) s->ragdoll.giveUpTime = 1e9f;
    hostsim::runFrames(10);
    return s;
  }
};

// Compares the slot before and after a break with no frame in between, so s->clock is still the
// time the break worked with and the limits can be checked against it directly.
TEST_F(BrokenInThePhysics, ACalfKeepsTheBodyDownForAtLeastSeventyFiveSeconds) {
  const std::uint32_t ped = standingPed(0, 3);
  PedSlot* s = staggering(ped);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->state, SlotState::physics);
  const float limitBefore = s->timeLimit;
  ASSERT_TRUE(hits_->breakBone(as(ped), 42, 1.0f, {0, 1, 0}));
  // Index 0 is the left side, the side of bone 42.
  EXPECT_LE(s->ragdoll.footSupport[0], 0.05f);
  EXPECT_EQ(s->woundDecided, 1);
  EXPECT_EQ(s->woundLevel, 3);
  EXPECT_EQ(s->ragdoll.woundLevel, 3);
  EXPECT_EQ(s->bleedOutAt, 0.0f);
  // The helper set this to 1e9, so the break must have pulled it down to at most 0.1 s after the
  // knock time.
  EXPECT_LE(s->ragdoll.giveUpTime, s->ragdoll.knockTime + 0.1f + 1e-5f);
  // The new limit is counted from the current clock and varies by up to 30 s: at a clock of 0.2 it
  // lies between 75.2 and 105.2.
  EXPECT_GE(s->timeLimit, s->clock + 75.0f);
  EXPECT_LE(s->timeLimit, s->clock + 105.0f);
  EXPECT_GT(s->timeLimit, limitBefore);
}

// The counterpart of the calf: support drops to 0.05 on the right arm alone, index 1, while the
// wound level and the time limit must stay as they were. A break that changed them would lay the
// ped down for an arm.
TEST_F(BrokenInThePhysics, AForearmOnlyTakesThatArm) {
  const std::uint32_t ped = standingPed(0, 3);
  PedSlot* s = staggering(ped);
  ASSERT_NE(s, nullptr);
  const float limitBefore = s->timeLimit;
  const float otherArm = s->ragdoll.armSupport[0];
  ASSERT_TRUE(hits_->breakBone(as(ped), 23, 1.0f, {0, 1, 0}));
  EXPECT_FLOAT_EQ(s->ragdoll.armSupport[1], 0.05f);
  EXPECT_EQ(s->ragdoll.armSupport[0], otherArm);
  EXPECT_EQ(s->woundLevel, 0);
  EXPECT_EQ(s->timeLimit, limitBefore);
}

// ---- Blunt marks --------------------------------------------------------------------------

struct MarkCase {
  const char* name;
  std::int32_t weapon, piece;
  bool dead;
  std::int32_t bone = 0;  // 0: no dent asked for
  // Low and high are the same where the mark has a fixed size. They differ for the long weapons on
  // the head, whose marks vary from blow to blow.
  float halfULow = 0, halfUHigh = 0, halfVLow = 0, halfVHigh = 0;
  float depth = 0;  // at damage 6 (severity 0.5)
  float strength = 0;
};

class BluntMark : public HitTest, public testing::WithParamInterface<MarkCase> {};

// Calls the mark function directly with damage 6, so that severity is 0.5 throughout and the
// expected depths are constants. Where the case names no bone, the spy log must hold no dent at
// all.
TEST_P(BluntMark, AsksThePipelineForTheDentOfTheWeaponAndPiece) {
  const MarkCase& c = GetParam();
  const std::uint32_t ped = standingPed(0, 3);
  // Health has to be zero before the call, since the strength depends on whether the victim is
  // dead at the moment of the blow.
  if (c.dead) hostsim::setPedHealth(ped, 0.0f);
  hits_->bluntMark(as(ped), as(hostsim::playerPed()), c.weapon, 6, c.piece);
  const std::vector<SpyRequest> dents = requests(SpyKind::dent);
  if (!c.bone) {
    EXPECT_TRUE(dents.empty());
    return;
  }
  ASSERT_EQ(dents.size(), 1u);
  const SpyRequest& d = dents[0];
  EXPECT_EQ(d.ped, as(ped));
  // The request names the bone by its id, not by its node index, so it can be compared with the
  // case directly.
  EXPECT_EQ(d.index, c.bone);
  EXPECT_FLOAT_EQ(d.a, c.strength);
  EXPECT_EQ(d.flag, 1) << "a mark";
  EXPECT_EQ(d.flag2, 0) << "no flattening";
  EXPECT_GE(d.halfU, c.halfULow - 1e-6f);
  EXPECT_LE(d.halfU, c.halfUHigh + 1e-6f);
  EXPECT_GE(d.halfV, c.halfVLow - 1e-6f);
  EXPECT_LE(d.halfV, c.halfVHigh + 1e-6f);
  EXPECT_NEAR(d.depth, c.depth, 1e-6f);
  EXPECT_NEAR(vecLength(d.d), 1.0f, 1e-5f);
  // The player stands at a lower y than the ped, so the push points along +y. The bound of 0.5
  // leaves room for the jitter on the unit vector.
  EXPECT_GT(d.d.y, 0.5f) << "pushed away from the attacker, with a little jitter";
  EXPECT_EQ(d.crushed, 0);
  if (c.piece == 9) {
    const hostsim::Vec3 neck = hostsim::nodeMatrix(ped, hostsim::nodeOfBone(ped, 5)).pos;
    EXPECT_LT(distance({d.p.x, d.p.y, d.p.z}, neck), 0.075f + 0.04f) << "above the neck";
  } else if (c.piece == 5) {
    const hostsim::Vec3 a = hostsim::nodeMatrix(ped, hostsim::nodeOfBone(ped, 33)).pos;
    const hostsim::Vec3 b = hostsim::nodeMatrix(ped, hostsim::nodeOfBone(ped, 34)).pos;
    EXPECT_LT(distance({d.p.x, d.p.y, d.p.z}, {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2}), 1e-4f)
        << "the middle of the forearm";
  }
}

constexpr float kHeadBluntDepth = 0.011f + 0.01f * 0.5f;
constexpr float kLimbDepth = (0.7f + 0.6f * 0.5f) * 0.007f;
constexpr float kTrunkDepth = (0.7f + 0.6f * 0.5f) * 0.01f;

// Piece picks the bone: 9 gives 5, 5 gives 33, 8 gives 52, 4 gives 1, and 3 or a piece outside the
// range gives 3. Strength is 7, or 5 for a bare fist, and falls to 2 on a dead body, whose dent
// keeps the depth it would have had alive.
INSTANTIATE_TEST_SUITE_P(
    Weapons, BluntMark,
    testing::Values(
        MarkCase{"AFistOnTheBodyLeavesNoMark", kFist, 3, false, 0},
        MarkCase{"KnucklesOnALegLeaveNone", kBrassKnuckles, 7, false, 0},
        MarkCase{"AFistOnTheHeadBruisesWithoutDepth", kFist, 9, false, 5, 0.032f, 0.032f, 0.026f, 0.026f,
                 0.0f, 5.0f},
        MarkCase{"KnucklesOnTheHeadKeepTheFullStrength", kBrassKnuckles, 9, false, 5, 0.032f, 0.032f, 0.026f,
                 0.026f, 0.0f, 7.0f},
        MarkCase{"ABatOnTheHead", kBat, 9, false, 5, 0.03f, 0.04f, 0.02f, 0.025f, kHeadBluntDepth, 7.0f},
        MarkCase{"ASpadeOnTheHeadGoesShallower", kSpade, 9, false, 5, 0.03f, 0.04f, 0.02f, 0.025f,
                 kHeadBluntDepth * 0.75f, 7.0f},
        MarkCase{"ACaneToo", kCane, 9, false, 5, 0.03f, 0.04f, 0.02f, 0.025f, kHeadBluntDepth * 0.75f, 7.0f},
        MarkCase{"ABatOnTheLeftArm", kBat, 5, false, 33, 0.04f, 0.04f, 0.022f, 0.022f, kLimbDepth, 7.0f},
        MarkCase{"ABatOnTheRightLeg", 2, 8, false, 52, 0.04f, 0.04f, 0.022f, 0.022f, kLimbDepth, 7.0f},
        MarkCase{"ABatOnTheChest", 3, 3, false, 3, 0.07f, 0.07f, 0.026f, 0.026f, kTrunkDepth, 7.0f},
        MarkCase{"OnThePelvisTheRoot", 6, 4, false, 1, 0.07f, 0.07f, 0.026f, 0.026f, kTrunkDepth, 7.0f},
        MarkCase{"APieceBelowZeroIsTheSpine", 6, -1, false, 3, 0.07f, 0.07f, 0.026f, 0.026f, kTrunkDepth,
                 7.0f},
        MarkCase{"APieceAboveNineToo", 6, 12, false, 3, 0.07f, 0.07f, 0.026f, 0.026f, kTrunkDepth, 7.0f},
        MarkCase{"ADeadBodyTakesASofterMark", kBat, 3, true, 3, 0.07f, 0.07f, 0.026f, 0.026f, kTrunkDepth,
                 2.0f},
        MarkCase{"AFistOnADeadHead", kFist, 9, true, 5, 0.032f, 0.032f, 0.026f, 0.026f, 0.0f, 2.0f},
        MarkCase{"AKnifeLeavesNoDent", 4, 9, false, 0}, MarkCase{"NorABlade", 8, 3, false, 0},
        MarkCase{"NorAGun", 22, 9, false, 0}),
    [](const testing::TestParamInfo<MarkCase>& info) { return info.param.name; });

class BluntMarkGate : public HitTest {};

// The log keeps growing through the test, so one check after the three refused calls covers them
// together, and a size of 1 after the last call shows that it alone asked for a dent.
TEST_F(BluntMarkGate, NeedsDentsOnAndAVictimOtherThanThePlayer) {
  const std::uint32_t ped = standingPed(0, 3);
  settings().Dents = 0;
  hits_->bluntMark(as(ped), as(hostsim::playerPed()), kBat, 6, 3);
  // Switched on again first, so that the next two calls are refused for their victim and not for
  // the setting.
  settings().Dents = 1;
  hits_->bluntMark(as(hostsim::playerPed()), as(ped), kBat, 6, 3);
  hits_->bluntMark(nullptr, as(ped), kBat, 6, 3);
  EXPECT_TRUE(requests(SpyKind::dent).empty());
  hits_->bluntMark(as(ped), nullptr, kBat, 6, 3);
  ASSERT_EQ(requests(SpyKind::dent).size(), 1u) << "without an attacker the blow comes along +x";
  EXPECT_GT(requests(SpyKind::dent)[0].d.x, 0.5f);
}

// Goes through the game's damage routine instead of the entry, which shows that the hook passes
// weapon, damage and piece on, and that one blow asks for one mark.
TEST_F(BluntMarkGate, ABatBlowThroughTheGameAsksForItsMark) {
  const std::uint32_t ped = standingPed(0, 3);
  hit(ped, hostsim::playerPed(), kBat, 6, 3);
  ASSERT_EQ(requests(SpyKind::dent).size(), 1u);
  EXPECT_EQ(requests(SpyKind::dent)[0].index, 3);
}

// ---- Bone springs -------------------------------------------------------------------------

class BoneSprings : public HitTest {};

// Pushes at the middle of the forearm, so the segment from forearm to hand is the nearest. The
// turn starts at that segment's lower node, the hand, and goes up through the parents.
TEST_F(BoneSprings, PushTheBonesUpFromTheNearestSegment) {
  const std::uint32_t ped = standingPed(0, 3);
  const int forearm = hostsim::nodeOfBone(ped, 23), hand = hostsim::nodeOfBone(ped, 24);
  const hostsim::Vec3 a = hostsim::nodeMatrix(ped, forearm).pos, b = hostsim::nodeMatrix(ped, hand).pos;
  const vok::V3 p = {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
  hits_->boneSprings(as(ped), 1.0f, p, {0, 1, 0}, 1);
  const BoneSpringRec* r = springsOf(ped);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->active, 1);
  EXPECT_EQ(r->nodeCount, hostsim::pedNodeCount(ped));
  EXPECT_EQ(r->lastPushMs, hostsim::gameTimeMs());
  EXPECT_GT(vecLength(r->spin[hand]), 0.0f) << "the segment's own node turns";
  EXPECT_GT(vecLength(r->spin[forearm]), 0.0f) << "and its parents";
  // The root's share is kept in a field of its own, which is why the root's entry in spin must
  // stay exactly zero.
  EXPECT_GT(vecLength(r->rootSpin), 0.0f);
  const int root = hostsim::nodeOfBone(ped, 1);
  EXPECT_EQ(vecLength(r->spin[root]), 0.0f) << "the walk stops at the root";
  // The bound works out at 11 + 4.32 = 15.32 for the spin of a single node.
  for (int i = 0; i < r->nodeCount; ++i) EXPECT_LE(vecLength(r->spin[i]), 11.0f + 2.0f * 1.2f * 1.8f);
  EXPECT_EQ(r->footNodes[0], hostsim::nodeOfBone(ped, 43));
  EXPECT_EQ(r->footNodes[1], hostsim::nodeOfBone(ped, 53));
  EXPECT_EQ(r->chestNode, hostsim::nodeOfBone(ped, 4));
  EXPECT_FLOAT_EQ(r->stiffness[hostsim::nodeOfBone(ped, 8)], 11.0f);
  EXPECT_FLOAT_EQ(r->stiffness[hostsim::nodeOfBone(ped, 3)], 13.0f);
  EXPECT_FLOAT_EQ(r->stiffness[hand], 16.0f);
}

// A push that is turned down may leave either no record or an inactive one, and both are accepted.
TEST_F(BoneSprings, PushNothingFarFromEveryBoneOrWithFlinchAtAnyOtherValue) {
  const std::uint32_t ped = standingPed(0, 3);
  const hostsim::Vec3 at = hostsim::entityPosition(ped);
  hits_->boneSprings(as(ped), 1.0f, {at.x + 1.5f, at.y, at.z}, {0, 1, 0}, 1);
  const BoneSpringRec* r = springsOf(ped);
  EXPECT_TRUE(!r || !r->active) << "more than 0.6 m from every segment";
  settings().Flinch = 2;
  hits_->boneSprings(as(ped), 1.0f, {at.x, at.y, at.z + 0.3f}, {0, 1, 0}, 1);
  r = springsOf(ped);
  EXPECT_TRUE(!r || !r->active);
  settings().Flinch = 1;
  // The same point as in the refused call, with just the setting changed, so the point was near
  // enough and Flinch = 2 was what stopped it.
  hits_->boneSprings(as(ped), 1.0f, {at.x, at.y, at.z + 0.3f}, {0, 1, 0}, 1);
  r = springsOf(ped);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->active);
}

// Fills the records with one push per ped and then asks for one more. The newcomer must replace
// the record with the oldest push time instead of being turned away, unlike a fracture.
TEST_F(BoneSprings, ARecordIsTakenFromTheLongestIdleWhenAllAreActive) {
  std::vector<std::uint32_t> peds;
  for (int i = 0; i < hits_->springCount; ++i) {
    peds.push_back(standingPed(static_cast<float>(i % 6) * 1.5f, 3.0f + static_cast<float>(i / 6) * 1.5f));
  }
  for (std::uint32_t p : peds) {
    const hostsim::Vec3 at = hostsim::entityPosition(p);
    hits_->boneSprings(as(p), 1.0f, {at.x, at.y, at.z + 0.3f}, {0, 1, 0}, 1);
    // A frame between pushes makes their times differ by 20 ms. Pushed in the same frame, the peds
    // would tie and none would be the longest idle.
    hostsim::runFrame();
  }
  const std::uint32_t late = standingPed(-3, 3);
  const hostsim::Vec3 at = hostsim::entityPosition(late);
  hits_->boneSprings(as(late), 1.0f, {at.x, at.y, at.z + 0.3f}, {0, 1, 0}, 1);
  EXPECT_EQ(springsOf(late), &hits_->springs[0]) << "the first ped was pushed longest ago";
  EXPECT_EQ(springsOf(peds[0]), nullptr);
}

// ---- Riders -------------------------------------------------------------------------------

class Riders : public HitTest {
 protected:
  // Seats a standing ped on a vehicle of the given kind at the same spot. The model must be
  // defined before a vehicle can be created from it, and the speed of 0.2 in game units is 10 m/s
  // at the scale of 50.
  std::uint32_t rider(float x, std::int32_t kind) {
    hostsim::defineModel(510, {-0.4f, -1.0f, -0.5f}, {0.4f, 1.0f, 0.6f});
    const std::uint32_t bike = hostsim::createVehicle(510, {x, 4, 0.5f}, 0, kind, 200);
    const std::uint32_t ped = standingPed(x, 4);
    hostsim::setPedInVehicle(ped, bike);
    hostsim::setMoveSpeed(bike, {0.2f, 0, 0});
    return ped;
  }
};

// Damage 10 leaves the rider alive, so he is thrown. The test follows the hit twice: in the
// arguments of the game's knock-off call, and in the record the plugin keeps for the reaction that
// comes later.
TEST_F(Riders, ShotOffAMotorbikeAreKnockedOffAndRemembered) {
  const std::uint32_t ped = rider(0, hostsim::kVehicleMotorbike);
  shoot(ped, 10, rxtest::kTorso);
  ASSERT_EQ(hostsim::knockOffs().size(), 1u);
  const hostsim::KnockOff& knock = hostsim::knockOffs().front();
  EXPECT_FLOAT_EQ(knock.force, 50000.0f);
  EXPECT_EQ(knock.attacker, hostsim::playerPed());
  EXPECT_EQ(knock.bike, hostsim::liveVehicles().front());
  // 5 m/s away from the attacker and 2 m/s up, in the game's units.
  EXPECT_NEAR(knock.velocity[0], 0.0f, 1e-6f);
  // Speeds go to the game divided by 50: 5 m/s becomes 0.1 and 2 m/s becomes 0.04.
  EXPECT_NEAR(knock.velocity[1], 5.0f / 50.0f, 1e-6f);
  EXPECT_NEAR(knock.velocity[2], 2.0f / 50.0f, 1e-6f);
  EXPECT_EQ(knock.position[1], hostsim::entityPosition(ped).y);
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": shot on a motorbike (weapon 22) -> knocked off 1")), 1);
  EXPECT_EQ(stateOf(ped), SlotState::none) << "the game throws him first";
  const RiderKnockRec& r = hits_->riderKnocks[0];
  EXPECT_EQ(r.ped, as(ped));
  EXPECT_EQ(r.attacker, as(hostsim::playerPed()));
  EXPECT_EQ(r.weapon, 22);
  EXPECT_EQ(r.damage, 10);
  EXPECT_EQ(r.piece, 3);
  EXPECT_NEAR(r.dir.y, 1.0f, 1e-5f) << "away from the player";
  EXPECT_EQ(r.dir.z, 0.0f);
  EXPECT_EQ(r.ms, hostsim::gameTimeMs());
  EXPECT_EQ(r.vehicle, as<CVehicle>(hostsim::liveVehicles().front()));
  EXPECT_NEAR(r.velocity.x, 0.2f * 50.0f, 1e-4f) << "the bike's speed in m/s";
  EXPECT_EQ(r.inSeat, 1) << "the seated pose is kept";
  EXPECT_EQ(r.nodeCount, hostsim::pedNodeCount(ped));
}

TEST_F(Riders, ThrownOffAreHiddenForSevenTenthsOfASecond) {
  const std::uint32_t ped = rider(0, hostsim::kVehicleBicycle);
  shoot(ped, 10, rxtest::kTorso);
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": shot on a bicycle (weapon 22) -> knocked off 1")), 1);
  hostsim::runFrame();
  // The record of the drawn pose keeps the number of the frame it was made in, so one older than
  // the counter means the ped was not drawn in this frame.
  EXPECT_NE(hostsim::poseAt(ped, hostsim::PoseMoment::Drawn).frame, hostsim::frameCounter());
  // 700 / 20 + 1 is 36 frames, 37 with the one above, which makes 740 ms and lies past the 700 ms
  // limit.
  hostsim::runFrames(700 / 20 + 1);
  EXPECT_EQ(hostsim::poseAt(ped, hostsim::PoseMoment::Drawn).frame, hostsim::frameCounter());
}

// The hit kills, so the game is not asked to throw the rider, yet the hit is still recorded.
// inSeat stays 0, so no seated pose is kept for him.
TEST_F(Riders, DeadAreNotKnockedOffAndKeepNoSeat) {
  const std::uint32_t ped = rider(0, hostsim::kVehicleMotorbike);
  shoot(ped, 150, rxtest::kHead);
  EXPECT_EQ(hostsim::callCount(hostsim::Routine::KnockOffBike), 0u);
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": shot on a motorbike (weapon 22) -> knocked off 0")), 1);
  EXPECT_EQ(hits_->riderKnocks[0].ped, as(ped));
  EXPECT_EQ(hits_->riderKnocks[0].inSeat, 0);
}

// A car takes the other branch: the hit is logged and dropped, with no knock-off, no record and no
// reaction.
TEST_F(Riders, OfACarAreLeftToTheGame) {
  const std::uint32_t ped = rider(0, hostsim::kVehicleCar);
  shoot(ped, 10, rxtest::kTorso);
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": hit in a vehicle, ignored")), 1);
  EXPECT_EQ(hostsim::callCount(hostsim::Routine::KnockOffBike), 0u);
  EXPECT_EQ(hits_->riderKnocks[0].ped, nullptr);
  EXPECT_EQ(stateOf(ped), SlotState::none);
}

// Calls rememberPush directly, so the peds need no bikes. No frame runs until the wait, which
// gives the records the same time, and they all run out together.
TEST_F(Riders, ANinthWithinTwoAndAHalfSecondsIsNotRemembered) {
  std::vector<std::uint32_t> peds;
  for (int i = 0; i < hits_->riderKnockCount + 1; ++i)
    peds.push_back(hostsim::createPed(static_cast<float>(i), 5, 1));
  for (int i = 0; i < hits_->riderKnockCount; ++i)
    hits_->rememberPush(as(peds[i]), nullptr, 22, 5, 3, 1, 0, 0);
  // With the array full of fresh records the newcomer is dropped and nobody is displaced, unlike
  // the bone springs, where the oldest makes way.
  hits_->rememberPush(as(peds.back()), nullptr, 22, 5, 3, 1, 0, 0);
  for (int i = 0; i < hits_->riderKnockCount; ++i) EXPECT_NE(hits_->riderKnocks[i].ped, as(peds.back()));
  // The search for the ped's own record has to come before the search for a free one, or this hit
  // would be lost while the array is full.
  hits_->rememberPush(as(peds[3]), nullptr, 25, 9, 7, 0, 1, 0);
  EXPECT_EQ(hits_->riderKnocks[3].weapon, 25) << "a ped already remembered takes its own record again";
  // 2500 / 20 + 1 is 126 frames, or 2520 ms, just past the 2.5 s a record is held.
  hostsim::runFrames(2500 / 20 + 1);
  hits_->rememberPush(as(peds.back()), nullptr, 22, 5, 3, 1, 0, 0);
  EXPECT_EQ(hits_->riderKnocks[0].ped, as(peds.back())) << "after 2.5 s the first record is free again";
}

// A move-speed scale that cannot divide is read as its default, so the rider's speed stays finite.
class RidersWithABrokenScale : public Riders {
 protected:
  std::string ini() const override { return "Debug=1\nMoveSpeedScale=0\n"; }
};

TEST_F(RidersWithABrokenScale, AreStillKnockedOffAtAFiniteSpeed) {
  // The throw is divided by this scale, so a zero let through would turn 5 m/s into an infinite
  // speed. Read as 50, it gives 0.1.
  EXPECT_FLOAT_EQ(settings().MoveSpeedScale, 50.0f);
  const std::uint32_t ped = rider(0, hostsim::kVehicleMotorbike);
  shoot(ped, 10, rxtest::kTorso);
  EXPECT_EQ(hostsim::callCount(hostsim::Routine::KnockOffBike), 1u);
  EXPECT_TRUE(std::isfinite(hits_->riderKnocks[0].velocity.x));
}

}  // namespace
