// Whether a hit leaves a ped standing, the melee daze that knocks one out, and the knockback of
// a round on a body in the physics, with the figures the rules give.
#include <cmath>

#include <BulletDynamics/Dynamics/btRigidBody.h>

#include "hit_fixture.h"

namespace {

using lwtest::literal;
using rxtest::as;
using rxtest::hex;
using rxtest::HitTest;

// Turns seconds into frame counts for runFrames and runUntil. At 50 frames a second, 2 *
// kFramesPerSecond is 100 frames, or two seconds.
constexpr int kFramesPerSecond = 50;

// The rounds here break no bones, which would lay a body down for reasons of their own.
class Stability : public HitTest {
 protected:
  // Debug is on because these tests read the rule's figures, cost and speed included, out of the
  // log.
  std::string ini() const override { return "Debug=1\nFractures=0\n"; }
  // A ped whose health after a hit of `damage` is `health`.
  std::uint32_t pedWithHealth(float x, float y, float health, std::int32_t damage) {
    // `damage` is what the hit really takes off, after any scaling for a limb, not the figure
    // given to shoot(). For 20 left after a loss of 5 the ped starts at 25.
    const std::uint32_t ped = standingPed(x, y);
    hostsim::setPedHealth(ped, health + static_cast<float>(damage));
    return ped;
  }
};

TEST_F(Stability, AFirstPistolRoundInTheChestKeepsAFreshPedOnItsFeet) {
  const std::uint32_t ped = pedWithHealth(0, 3, 100, 10);
  shoot(ped, 10, rxtest::kTorso, 22);
  // A new ped starts with a full reserve of 1. A pistol in the chest costs 0.30 at full health and
  // no speed, which leaves 0.70.
  EXPECT_EQ(countLines(literal("ped " + hex(ped) +
                               ": stability 0.70 after cost 0.30 (speed 0.0) -> keeps its feet")),
            1);
  EXPECT_EQ(
      countLines(literal("ped " + hex(ped) +
                         ": hit, weapon 22 piece 3 health 100.0 - staggers in the physics (stability 0.70)")),
      1);
  ASSERT_EQ(stateOf(ped), SlotState::physics);
  // A stagger carries a huge time instead of a separate flag, so the test asks only for a value no
  // game could reach.
  EXPECT_GT(slotOf(ped)->ragdoll.giveUpTime, 1e8f) << "a stagger never gives up on its own";
}

TEST_F(Stability, ARifleRoundInTheLegOfARunningHurtPedFloorsIt) {
  // A round in a limb does LimbDamage (0.45) of its damage: 10 takes 5.
  const std::uint32_t ped = pedWithHealth(0, 3, 20, 5);
  // The host keeps move speed in metres per fiftieth of a second, so 3.5 m/s is stored as 0.07,
  // and the log must turn it back into 3.5.
  hostsim::setMoveSpeed(ped, {0, 3.5f / 50.0f, 0});
  // The factors are rifle, leg, health and speed. Their product is 3.819, and a full reserve of 1
  // less that is -2.819, logged as -2.82.
  shoot(ped, 10, rxtest::kLeftLeg, 33);
  // 1.3 x 1.7 x (1.35 - 0.35 x 0.2) x 1.35
  EXPECT_EQ(
      countLines(literal("ped " + hex(ped) + ": stability -2.82 after cost 3.82 (speed 3.5) -> goes down")),
      1);
  ASSERT_EQ(stateOf(ped), SlotState::physics);
  // The give-up time may lie a quarter either side of this base, from 0.225 to 0.375 s. The 1e-5
  // in the checks only allows for float rounding.
  const float g = 0.3f;  // the reserve fell below -1
  EXPECT_GE(slotOf(ped)->ragdoll.giveUpTime, 0.75f * g - 1e-5f);
  EXPECT_LE(slotOf(ped)->ragdoll.giveUpTime, 1.25f * g + 1e-5f);
  // The reserve is set to 0.2 rather than left at -2.82. At the refill rate of 0.22 a second, the
  // way back to 1 takes under 4 s instead of over 17.
  EXPECT_FLOAT_EQ(hits_->pedStability(as(ped))->stability, 0.2f) << "charged afresh after going down";
}

TEST_F(Stability, AGunInTheLegAboveTwoAndAHalfMetresASecondFloorsEvenWithReserveLeft) {
  const std::uint32_t ped = pedWithHealth(0, 3, 100, 1);
  // Just over the limit of 2.5 m/s, and still too slow for the 1.35 speed factor: the cost is 0.3
  // x 1.7 = 0.51. The 0.49 left would keep a ped standing, so only the rule for legs at speed can
  // floor this one.
  hostsim::setMoveSpeed(ped, {0, 2.6f / 50.0f, 0});
  shoot(ped, 1, rxtest::kLeftLeg, 22);
  EXPECT_EQ(
      countLines(literal("ped " + hex(ped) + ": stability 0.49 after cost 0.51 (speed 2.6) -> goes down")),
      1);
}

TEST_F(Stability, RefillsAtTheRuleRateAndTheLongestIdleEntryGoesToANewPed) {
  // No ped exists at this address. It serves purely as a key, so the lookup has to work without
  // reading the ped.
  StabilityEntry* e = hits_->pedStability(as(0x1234));
  EXPECT_FLOAT_EQ(e->stability, 1.0f);
  e->stability = 0.3f;
  // Two seconds at 0.22 a second add 0.44, which takes 0.3 to 0.74.
  hostsim::runFrames(2 * kFramesPerSecond);
  EXPECT_NEAR(hits_->pedStability(as(0x1234))->stability, 0.3f + 2.0f * 0.22f, 1e-4f);
  // Four more seconds would give 0.74 + 0.88 = 1.62, so this reading shows the cap at 1.
  hostsim::runFrames(4 * kFramesPerSecond);
  EXPECT_FLOAT_EQ(hits_->pedStability(as(0x1234))->stability, 1.0f) << "never above 1";

  // Fills the whole table with peds other than the one asked for next, so that no entry is free.
  // Entry 37 is stamped 10 ms ago and the others 5 ms ago, which makes it the one idle longest.
  for (int i = 0; i < hits_->stabilityCount; ++i) {
    hits_->stability[i] = {as(0x10000 + 0x100 * i), 0.5f, hostsim::gameTimeMs() - 10u + (i == 37 ? 0u : 5u)};
  }
  StabilityEntry* fresh = hits_->pedStability(as(0x9999));
  EXPECT_EQ(fresh, &hits_->stability[37]) << "the 65th ped takes the entry touched longest ago";
  // The entries were filled with 0.5, so a 1 here shows that the new ped did not inherit the
  // reserve of the ped it replaced.
  EXPECT_FLOAT_EQ(fresh->stability, 1.0f);
}

// One row of the cost table. `name` becomes the test's suffix, so it must be unique and hold only
// letters and digits. `speed` is in metres a second, unlike the host's move speed.
struct CostCase {
  const char* name;
  std::int32_t weapon, piece;
  float health, speed, cost;
};

class HitCost : public HitTest, public testing::WithParamInterface<CostCase> {};

TEST_P(HitCost, FollowsWeaponPieceHealthAndSpeed) {
  const CostCase& c = GetParam();
  // hitCost works from plain numbers, so no ped, slot or frame is needed. A cost that came out as
  // not a number would fail here too, since no comparison with it holds.
  EXPECT_NEAR(hits_->hitCost(c.weapon, c.piece, c.health, c.speed), c.cost, 1e-4f);
}

// The cost is a product of weapon, piece, health and speed factors: PistolHead is 0.3 x 1.4 =
// 0.42. The health factor runs from 1 at 100 to 1.35 at 0 and is clamped there. Without the clamp
// a health of -50 would give 1.525 and a cost of 0.4575 instead of 0.405. Fists and the bat carry
// a further 0.75, which the unknown weapon does not, though its base is 0.35 like the fist's.
INSTANTIATE_TEST_SUITE_P(
    Costs, HitCost,
    testing::Values(CostCase{"PistolChest", 22, 3, 100, 0, 0.3f},
                    CostCase{"PistolHead", 22, 9, 100, 0, 0.42f},
                    CostCase{"ShotgunPelvis", 25, 4, 100, 0, 1.1f * 1.25f},
                    CostCase{"RifleArm", 33, 5, 100, 0, 1.3f * 0.5f},
                    CostCase{"RifleLegRunningHurt", 33, 7, 20, 3.5f, 1.3f * 1.7f * 1.28f * 1.35f},
                    CostCase{"FistChest", 0, 3, 100, 0, 0.35f * 0.75f},
                    CostCase{"BatChest", 5, 3, 100, 0, 0.45f * 0.75f}, CostCase{"Blast", 51, 3, 100, 0, 3.0f},
                    CostCase{"UnknownWeapon", 60, 3, 100, 0, 0.35f},
                    CostCase{"HealthNotANumberCountsAsFull", 22, 3, NAN, 0, 0.3f},
                    CostCase{"HealthBelowZeroCountsAsNone", 22, 3, -50, 0, 0.3f * 1.35f},
                    CostCase{"APieceBelowZeroCountsAsOther", 22, -3, 100, 0, 0.3f}),
    [](const testing::TestParamInfo<CostCase>& info) { return info.param.name; });

// ---- The melee daze ------------------------------------------------------------------------

class MeleeDaze : public HitTest {
 protected:
  std::string ini() const override { return "Debug=0\nMelee=1\n"; }
};

TEST_F(MeleeDaze, FourFistsToTheHeadKnockAPedOutForItsLyingTimeAndFourSecondsMore) {
  const std::uint32_t ped = standingPed(0, 3);
  const std::uint32_t thug = standingPed(0, 2);
  // The daze has to add up over separate blows, here 5 frames or a tenth of a second apart. Three
  // must not be enough, so each pass checks that the ped still has no slot.
  for (int i = 0; i < 3; ++i) {
    hit(ped, thug, 0, 5, rxtest::kHead);
    EXPECT_EQ(stateOf(ped), SlotState::none) << "a light blow only shows on the bones";
    hostsim::runFrames(5);
  }
  // The light blows went to the springs on the bones, which work without a physics slot.
  EXPECT_TRUE(springsOf(ped) && springsOf(ped)->active);
  hit(ped, thug, 0, 5, rxtest::kHead);
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": knocked out (weapon 0)")), 1) << "logged without Debug";
  ASSERT_EQ(stateOf(ped), SlotState::physics);
  const PedSlot* s = slotOf(ped);
  // The lying time may fall anywhere from 4 to 7 s, so the test checks its range, and ties the
  // time limit to the value this ped got.
  EXPECT_GE(s->lyingTime, 4.0f);
  EXPECT_LE(s->lyingTime, 7.0f);
  EXPECT_GE(s->timeLimit, s->lyingTime + 4.0f);
  // The muscles are left with almost no strength, so the body drops instead of balancing.
  EXPECT_FLOAT_EQ(s->ragdoll.strengthTarget, 0.06f);
  EXPECT_EQ(s->woundLevel, 1);
  EXPECT_TRUE(hostsim::cameraShakes().empty()) << "only the player's blows stop the game";
  // The slot is looked up anew on each frame and tested for null, because it goes away when the
  // reaction ends.
  EXPECT_TRUE(runUntil([&] { return slotOf(ped) && slotOf(ped)->ragdoll.points[vok::kPelvis].z < 0.3f; },
                       kFramesPerSecond))
      << "out cold, the body drops within a second";
  // With at most one second spent on the fall, this makes no more than 4 s since the blow, the
  // shortest lying time allowed, so the body must still be down.
  hostsim::runFrames(3 * kFramesPerSecond);
  ASSERT_EQ(stateOf(ped), SlotState::physics) << "and lies";
  EXPECT_LT(slotOf(ped)->ragdoll.points[vok::kPelvis].z, 0.3f);
}

// The get-up starts from where the body lay, and the game's get-up stands the ped up over its
// legs: a body thrown far stands far from where it was struck, not back at its old place.
TEST_F(MeleeDaze, AKnockedOutPedThrownAwayGetsUpWhereItsBodyLay) {
  const std::uint32_t ped = standingPed(0, 3);
  const std::uint32_t thug = standingPed(0, 2);
  const hostsim::Vec3 start = hostsim::entityPosition(ped);
  for (int i = 0; i < 4; ++i) {
    hit(ped, thug, 0, 5, rxtest::kHead);
    // No frame runs after the fourth blow, so the throw below acts on the body as the knock-out
    // left it.
    if (i < 3) hostsim::runFrames(5);
  }
  PedSlot* s = slotOf(ped);
  ASSERT_TRUE(s && s->state == SlotState::physics);
  // Every body gets the same velocity, so the ragdoll flies as one piece and the joints have no
  // difference in speed to pull back.
  for (btRigidBody* b : s->ragdoll.bodies) b->setLinearVelocity(btVector3(0, 4.0f, 0));
  vok::V3 pelvis = {}, ankles = {};
  // The slot is gone once the reaction is over, so each frame in the physics overwrites the
  // remembered pose, and the last one stays: where the body lay before the get-up.
  ASSERT_TRUE(runUntil(
      [&] {
        const PedSlot* now = slotOf(ped);
        if (now && now->state == SlotState::physics) {
          pelvis = now->ragdoll.points[vok::kPelvis];
          ankles = (now->ragdoll.points[vok::kLAnkle] + now->ragdoll.points[vok::kRAnkle]) * 0.5f;
        }
        return !now;
      },
      15 * kFramesPerSecond));
  // Gives the game's own get-up two seconds to finish before the position is read.
  hostsim::runFrames(2 * kFramesPerSecond);
  // Without a real throw the old place and the new would nearly coincide, and the checks below
  // would prove nothing.
  ASSERT_GT(pelvis.y - start.y, 1.0f) << "the body was thrown more than a metre";
  const hostsim::Vec3 stood = hostsim::entityPosition(ped);
  // The body can lie with its legs towards either side, so the ends are sorted first. The 0.3 m is
  // slack at both ends.
  const float lo = std::fmin(pelvis.y, ankles.y) - 0.3f, hi = std::fmax(pelvis.y, ankles.y) + 0.3f;
  EXPECT_GT(stood.y, lo) << "standing within the span the body lay in";
  EXPECT_LT(stood.y, hi);
  EXPECT_GT(stood.y - start.y, 0.8f) << "not back where it was struck";
}

// ---- Knockback -----------------------------------------------------------------------------

class Knockback : public HitTest {
 protected:
  // May return null, so the callers assert on the result before using it.
  PedSlot* inPhysics(std::uint32_t ped) {
    return rx_->startReaction(as(ped), nullptr, 22, 5, 3, true, true, nullptr, nullptr);
  }
  // Each body's velocity change from one knockback along +y, the attacker `range` metres from
  // the pelvis.
  std::vector<vok::V3> kick(PedSlot& s, std::int32_t weapon, float range) {
    const vok::V3 pelvis = s.ragdoll.points[vok::kPelvis];
    const std::uint32_t attacker = hostsim::createPed(pelvis.x, pelvis.y - range, pelvis.z);
    std::vector<vok::V3> before;
    // The velocities are copied before the kick and subtracted after it. No frame runs in between,
    // so gravity and the joints add nothing to the difference.
    for (btRigidBody* b : s.ragdoll.bodies) before.push_back(fromBt(b->getLinearVelocity()));
    // The 0 and 1 are the direction of the blow, along +y, which agrees with an attacker placed on
    // the -y side.
    hits_->knockback(s, weapon, as<void>(attacker), 0, 1, false);
    std::vector<vok::V3> d;
    for (int i = 0; i < vok::kBodyCount; ++i)
      d.push_back(fromBt(s.ragdoll.bodies[i]->getLinearVelocity()) - before[i]);
    return d;
  }
  static vok::V3 fromBt(const btVector3& v) { return {v.x(), v.y(), v.z()}; }
};

TEST_F(Knockback, AShotgunAtTwoMetresThrowsTheTrunkAtItsFullSpeedAndTheLimbsAtEightTenths) {
  const std::uint32_t ped = standingPed(0, 3);
  PedSlot* s = inPhysics(ped);
  ASSERT_NE(s, nullptr);
  const std::vector<vok::V3> d = kick(*s, 25, 2.0f);
  // The trunk bodies also get a lift of 0.16 of the speed, 0.544 m/s, and nothing sideways.
  for (int b : {vok::kBodyPelvis, vok::kBodyChest, vok::kBodyAbdomen}) {
    EXPECT_NEAR(d[b].y, 3.4f, 1e-3f) << "body " << b;
    EXPECT_NEAR(d[b].z, 0.16f * 3.4f, 1e-3f);
    EXPECT_NEAR(d[b].x, 0.0f, 1e-3f);
  }
  EXPECT_NEAR(d[vok::kBodyHead].y, 0.95f * 3.4f, 1e-3f);
  for (int b : {vok::kBodyLUpperArm, vok::kBodyRForearm, vok::kBodyLThigh, vok::kBodyRCalf})
    EXPECT_NEAR(d[b].y, 2.72f, 1e-3f) << "body " << b;
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": knockback 3.4 m/s (weapon 25, 2.0 m)")), 1);
}

// `trunk` is the speed in m/s that the chest should gain along +y, with 0 for weapons that give no
// knockback.
struct RangeCase {
  const char* name;
  std::int32_t weapon;
  float range, trunk;
};

class KnockbackByRange : public Knockback, public testing::WithParamInterface<RangeCase> {};

TEST_P(KnockbackByRange, FallsOffForShotgunsAndIsNoneForTheFlameAndRockets) {
  const RangeCase& c = GetParam();
  PedSlot* s = inPhysics(standingPed(0, 3));
  ASSERT_NE(s, nullptr);
  EXPECT_NEAR(kick(*s, c.weapon, c.range)[vok::kBodyChest].y, c.trunk, 1e-3f);
}

// The shotgun's 3.4 m/s falls to three quarters at 6 m. The equal 0.85 at 12.5 and 15 m shows that
// it stops falling at a quarter. The pistol still gives its full 0.5 at 15 m.
INSTANTIATE_TEST_SUITE_P(Ranges, KnockbackByRange,
                         testing::Values(RangeCase{"ShotgunAtTwelveAndAHalfMetresAQuarter", 25, 12.5f, 0.85f},
                                         RangeCase{"ShotgunAtFifteenMetresAQuarter", 25, 15, 0.85f},
                                         RangeCase{"ShotgunAtSixMetres", 25, 6, 3.4f * 0.75f},
                                         RangeCase{"PistolAnywhere", 22, 15, 0.5f},
                                         RangeCase{"Minigun", 38, 4, 1.0f}, RangeCase{"Rocket", 35, 2, 0.0f},
                                         RangeCase{"Launcher", 36, 2, 0.0f}, RangeCase{"Flame", 37, 2, 0.0f},
                                         RangeCase{"Bat", 5, 2, 0.0f}),
                         [](const testing::TestParamInfo<RangeCase>& info) { return info.param.name; });

TEST_F(Knockback, AHeavyRoundWeakensTheMusclesAndALightOneDoesNot) {
  const std::uint32_t ped = standingPed(0, 3);
  PedSlot* s = rx_->startReaction(as(ped), nullptr, 22, 5, 3, false, true, nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  // A known start value, so that any loss can be read off directly. The first kick must leave it
  // at 1, which lets the second be measured from 1 as well.
  s->ragdoll.strengthTarget = 1.0f;
  kick(*s, 22, 3);
  EXPECT_FLOAT_EQ(s->ragdoll.strengthTarget, 1.0f);
  kick(*s, 34, 3);
  EXPECT_NEAR(s->ragdoll.strengthTarget, 1.0f - 0.352f, 1e-5f);
}

TEST_F(Knockback, AHitStraightDownKicksTheBodiesButPushesNoStagger) {
  const std::uint32_t ped = standingPed(0, 3);
  PedSlot* s = rx_->startReaction(as(ped), nullptr, 22, 5, 3, false, true, nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  vok::Ragdoll& r = s->ragdoll;
  // A marker value: a stagger push would overwrite it, so finding 5 afterwards shows that none was
  // started.
  r.pushTime = 5.0f;
  r.strengthTarget = 1.0f;
  // A copy, not a reference: getLinearVelocity returns a reference into the body, which would show
  // the new velocity after the kick.
  const btVector3 before = r.bodies[vok::kBodyHead]->getLinearVelocity();
  // The direction is nearly all downward, with 0.05 across. At a force of 1 the head hit takes
  // 0.12 + 0.25 = 0.37 of the strength, leaving 0.63.
  hits_->applyHitToBodies(r, 1.0f, vok::kHead, 0.05f, 0.0f, -1.0f);
  EXPECT_LT(r.bodies[vok::kBodyHead]->getLinearVelocity().z(), before.z() - 0.5f)
      << "the head body is kicked down";
  EXPECT_FLOAT_EQ(r.pushTime, 5.0f) << "no stagger push";
  EXPECT_NEAR(r.strengthTarget, 1.0f - 0.12f - 0.25f, 1e-5f) << "a head hit takes 0.12 f + 0.25";
  EXPECT_EQ(r.knockKind, vok::kHead);
  EXPECT_TRUE(r.knockActive);
}

}  // namespace
