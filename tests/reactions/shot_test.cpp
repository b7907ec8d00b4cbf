// A shot ped in the stand-in: the lethal chest shot that falls and stays a corpse in its pose,
// the flinch of a ped that keeps its feet, and the survivor the game takes back.
#include <cmath>

#include "reaction_fixture.h"

namespace {

using lwtest::literal;
using rxtest::as;
using rxtest::hex;
using rxtest::ReactionTest;

constexpr int kFramesPerSecond = 50;

class LethalShot : public ReactionTest {};

// A 120-damage round exceeds the ped's health, so the slot goes straight to physics with its dead
// flag set. The test then follows that one slot through two phases: the ragdoll coming to rest as
// a corpse, and 100 frames in which the kept pose must be what is drawn.
TEST_F(LethalShot, FallsBecomesACorpseAndItsPoseStaysInTheSkeleton) {
  const std::uint32_t ped = standingPed(0, 3);
  shoot(ped, 120, rxtest::kTorso);
  ASSERT_EQ(hostsim::pedHealth(ped), 0.0f);
  ASSERT_EQ(stateOf(ped), SlotState::physics);
  EXPECT_TRUE(slotOf(ped)->dead);
  EXPECT_EQ(
      countLines(literal("ped " + hex(ped) + ": hit, weapon 22 dmg 120 piece 3 dead=1 health=0.0 strength=") +
                 "[0-9.]+" + literal(", skeleton 29 nodes")),
      1);

  // The limit is a count of frames: 10 * 50 = 500 frames, or ten seconds of game time. The assert
  // stops the test here, because everything below reads the slot as a corpse.
  ASSERT_TRUE(runUntil([&] { return stateOf(ped) == SlotState::corpse; }, 10 * kFramesPerSecond))
      << "a dead body comes to rest within its physics time";
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": body at rest, pose kept")), 1);
  const PedSlot& s = *slotOf(ped);
  EXPECT_TRUE(s.poseReady);
  EXPECT_FALSE(s.ragdoll.built) << "a corpse keeps no physics";
  // Bone ids and node indices are different numberings: 2 is the pelvis's bone id, and the pose
  // array is indexed by node, so the id has to be translated first.
  const int pelvis = hostsim::nodeOfBone(ped, 2);
  EXPECT_LT(s.pose[pelvis].pos.z, 0.4f) << "the body lies on the ground";

  // The pose is copied out because s refers to the live slot. Comparing later frames with s.pose
  // itself would not notice a pose that drifts inside the slot.
  const std::vector<HostMatrix> kept(s.pose, s.pose + s.nodeCount);
  for (int frame = 0; frame < 100; ++frame) {
    hostsim::runFrame();
    ASSERT_EQ(stateOf(ped), SlotState::corpse);
    const hostsim::PoseRecord& drawn = hostsim::poseAt(ped, hostsim::PoseMoment::Drawn);
    // The frame number shows that the record was made in this very frame. Without it a ped that
    // was no longer drawn would pass on an old record.
    ASSERT_EQ(drawn.frame, hostsim::frameCounter());
    for (int i = 0; i < s.nodeCount; ++i) {
      // What was drawn must still be in the skeleton when the frame is over, so a pose written for
      // drawing and then overwritten by the game would fail here.
      ASSERT_TRUE(rxtest::sameRows(drawn.nodes[i], hostsim::nodeMatrix(ped, i)))
          << "node " << i << " after the frame";
      // Nodes that follow the shoulders are not held to the kept pose. They are skipped only after
      // the check above, so they too must end the frame as they were drawn.
      if (rxtest::followsShoulders(i)) continue;
      ASSERT_TRUE(rxtest::sameRows(kept[i], drawn.nodes[i])) << "node " << i << " as drawn";
    }
  }
  EXPECT_TRUE(hostsim::handBacks().empty()) << "the game never takes a dead body back";
}

// A non-lethal round on a ped that keeps its feet: the game's hit animation plays, with a hand
// on the wound unless the ped holds a gun or the wound is on the head or an elbow.
struct FlinchCase {
  const char* name;
  std::int32_t heldWeapon;  // -1: none
  std::int32_t piece;
  bool clutch;
};

// With Flinch=0 the 10-damage hit of these cases takes the path that builds no ragdoll. The slot
// enters the handback state at once, although the game never gave the ped away.
class Flinch : public ReactionTest, public testing::WithParamInterface<FlinchCase> {
 protected:
  std::string ini() const override { return "Debug=1\nFlinch=0\n"; }
};

// The test brackets the end of the reaction: it must still run shortly before the clutch time is
// over and be gone shortly after. The ped starts at 100 health, so the 10 damage gives the 90.0 in
// the log line.
TEST_P(Flinch, KeepsItsFeetForTheClutchTimeThenTheGameHasItAgain) {
  const FlinchCase& c = GetParam();
  const std::uint32_t ped = standingPed(0, 3);
  // With -1 no weapon is set at all, and the ped keeps whatever it was created with.
  if (c.heldWeapon >= 0) hostsim::setPedWeapon(ped, c.heldWeapon);
  shoot(ped, 10, c.piece);
  ASSERT_GT(hostsim::pedHealth(ped), 0.0f);
  PedSlot* s = slotOf(ped);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->state, SlotState::handback);
  EXPECT_EQ(s->clutch != 0, c.clutch);
  EXPECT_FALSE(s->ragdoll.built) << "a flinch builds no ragdoll";
  EXPECT_EQ(s->timeLimit, settings().ClutchTime);
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": hit, weapon 22 piece " + std::to_string(c.piece) +
                               " health 90.0 - keeps its feet (game hit animation + hand on the wound)")),
            1);

  hostsim::runFrames(10);
  EXPECT_EQ(s->poseReady != 0, c.clutch) << "only the hand on the wound changes the game's pose";
  // With a clutch time of 3.5 s this is 175 frames. Ten have run already and 155 follow, so the
  // state is checked at frame 165, ten frames early. The wait after it allows 30 more, up to frame
  // 195.
  const int frames = static_cast<int>(settings().ClutchTime * kFramesPerSecond);
  hostsim::runFrames(frames - 20);
  EXPECT_EQ(stateOf(ped), SlotState::handback) << "still within the clutch time";
  ASSERT_TRUE(runUntil([&] { return stateOf(ped) == SlotState::none; }, 30));
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": reaction ends (finished) after ") + "3\\.5[0-9]s"), 1);
  EXPECT_TRUE(hostsim::handBacks().empty()) << "a flinch never left the game";
}

// Each row changes the weapon or the wound from the first one, so a failure names the condition at
// fault. The bat row shows that it is a gun, and not just any held weapon, that prevents the
// clutch.
INSTANTIATE_TEST_SUITE_P(Hit, Flinch,
                         testing::Values(FlinchCase{"UnarmedInTheChestClutches", -1, rxtest::kTorso, true},
                                         FlinchCase{"HoldingAGunDoesNot", rxtest::kPistol, rxtest::kTorso,
                                                    false},
                                         FlinchCase{"AHeadWoundIsNotHeld", -1, rxtest::kHead, false},
                                         FlinchCase{"HoldingABatStillClutches", 5, rxtest::kTorso, true}),
                         [](const testing::TestParamInfo<FlinchCase>& info) { return info.param.name; });

// A round may break the leg it hits, and a broken leg keeps the body down for longer than these
// tests watch: they are about getting up.
class Survivor : public ReactionTest {
 protected:
  std::string ini() const override { return "Debug=1\nFractures=0\n"; }
};

// The whole way of a survivor: physics, one hand-back, the blend in the handback state, then an
// empty slot. The state none is reached only at the end, so both log lines must be there by then.
TEST_F(Survivor, IsHandedBackOnceWithItsHealthAndBlendsIntoTheGame) {
  const std::uint32_t ped = standingPed(0, 3);
  shoot(ped, 25, rxtest::kLeftLeg);
  ASSERT_EQ(stateOf(ped), SlotState::physics) << "a leg shot staggers the ped in the physics";
  ASSERT_TRUE(runUntil([&] { return stateOf(ped) == SlotState::none; }, 40 * kFramesPerSecond));
  // This has to be an assert, since front() on an empty list is undefined.
  ASSERT_EQ(hostsim::handBacks().size(), 1u);
  const hostsim::HandBack& h = hostsim::handBacks().front();
  EXPECT_EQ(h.ped, ped);
  EXPECT_GT(h.health, 0.0f);
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": hand-back to the game (") + ".*"), 1);
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": reaction ends (finished) after ") + ".*"), 1);
  // Two more seconds of frames would show a second hand-back made after the slot was freed.
  hostsim::runFrames(100);
  EXPECT_EQ(hostsim::handBacks().size(), 1u);
}

TEST_F(Survivor, ThatDiesBeforeItRecoversIsNeverHandedBack) {
  const std::uint32_t ped = standingPed(0, 3);
  shoot(ped, 25, rxtest::kLeftLeg);
  ASSERT_EQ(stateOf(ped), SlotState::physics);
  // Ten frames put the death in the middle of the physics, after a start made as a living ped. The
  // reaction must therefore notice the lost health while it runs and end as a corpse.
  hostsim::runFrames(10);
  hostsim::setPedHealth(ped, 0.0f);  // bled out in the game meanwhile
  ASSERT_TRUE(runUntil([&] { return stateOf(ped) == SlotState::corpse; }, 12 * kFramesPerSecond));
  EXPECT_TRUE(hostsim::handBacks().empty());
}

TEST_F(Survivor, AHandBackAtNoHealthSkipsTheGamesTakeBackButStillBlends) {
  const std::uint32_t ped = standingPed(0, 3);
  shoot(ped, 25, rxtest::kLeftLeg);
  PedSlot* s = slotOf(ped);
  ASSERT_NE(s, nullptr);
  hostsim::runFrames(3);
  hostsim::setPedHealth(ped, 0.0f);
  // The hand-back is called directly, so that it meets a ped at zero health; left to run, the
  // reaction would turn this ped into a corpse instead, as the test above shows.
  rx_->handBack(*s, true, "balanced", 0.3f);
  EXPECT_TRUE(hostsim::handBacks().empty());
  EXPECT_EQ(s->state, SlotState::handback);
  EXPECT_TRUE(s->blendActive);
  EXPECT_FALSE(s->ragdoll.built);
  EXPECT_EQ(s->timeLimit, settings().ClutchTime)
      << "a clutch was allowed: the limit is at least the clutch time";
}

}  // namespace
