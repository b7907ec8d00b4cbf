// Explosions reaching peds: which explosions count, the reach, repeats of one explosion, the
// centre found or guessed, rockets into the body, and the blast-gore and rocket queues.
#include <cmath>
#include <limits>

#include "blood/blood_ops.h"
#include "car_fixture.h"
#include "gore/dents.h"
#include "reactions/blasts.h"
#include "reactions/render_hook.h"

namespace {

using hostsim::Routine;
using lwtest::literal;
using rxtest::as;
using rxtest::hex;

constexpr int kFramesPerSecond = 50;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class Blast : public rxtest::CarTest {
 protected:
  hostsim::Vec3 beside(std::uint32_t ped, float dx) {
    const hostsim::Vec3 p = hostsim::entityPosition(ped);
    return {p.x + dx, p.y, p.z};
  }
  vok::V3 v3(hostsim::Vec3 v) { return {v.x, v.y, v.z}; }
  // Gives the last record that belongs to the ped, or null if there is none. The pointer goes into
  // the plugin's own array, so later blasts can change what it shows.
  const BlastHistory* historyOf(std::uint32_t ped) {
    const BlastHistory* found = nullptr;
    for (int i = 0; i < kBlastHistoryCount; ++i) {
      if (cars_->blastHistory[i].ped == as(ped)) found = &cars_->blastHistory[i];
    }
    return found;
  }
  int blastLines(std::uint32_t ped) { return countLines(literal("ped " + hex(ped) + ": blast ") + ".*"); }
  // Asks the plugin itself for the distance, through a table of functions that an exported symbol
  // returns. The test can then expect the very number the plugin prints instead of repeating its
  // bone search.
  float nearestBone(std::uint32_t ped, vok::V3 p) {
    using Entry = const HostAccessEntries* (*)();
    return reinterpret_cast<Entry>(hostsim::pluginSymbol("lwTestHostAccess"))()->nearestBoneDist(as(ped), p);
  }
};

// Explosions that are only passed on to the game.
struct FilterCase {
  const char* name;
  float radius;
  bool badPosition;
  bool reacts;
};

class ExplosionFilter : public Blast, public testing::WithParamInterface<FilterCase> {};

// Every explosion must reach the game exactly once, whether or not the ped reacts. The cases
// bracket the accepted radii: 0.1 is refused and 0.11 taken, 59 is taken and 60 refused. A
// position with one NaN coordinate is refused at a radius that would otherwise do.
TEST_P(ExplosionFilter, PassesEveryExplosionOnAndReactsToTheUsableOnes) {
  const FilterCase& c = GetParam();
  const std::uint32_t ped = standingPed(10, 10);
  // Calls made while the ped was being set up must not count towards the single explosion expected
  // below.
  hostsim::clearHostCalls();
  hostsim::Vec3 at = beside(ped, 1.0f);
  if (c.badPosition) at.y = kNaN;
  hostsim::explode(at, c.radius);
  EXPECT_EQ(hostsim::callCount(Routine::Explosion), 1u);
  EXPECT_EQ(slotOf(ped) != nullptr, c.reacts);
  EXPECT_EQ(countLines("explosion at .*"), c.reacts ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Explosions, ExplosionFilter,
                         testing::Values(FilterCase{"TooSmall", 0.1f, false, false},
                                         FilterCase{"JustBigEnough", 0.11f, false, true},
                                         FilterCase{"Large", 59.0f, false, true},
                                         FilterCase{"TooLarge", 60.0f, false, false},
                                         FilterCase{"NotANumberWhere", 5.0f, true, false}),
                         [](const testing::TestParamInfo<FilterCase>& info) { return info.param.name; });

struct ReachCase {
  const char* name;
  float distance;
  bool reacts;
};

class Reach : public Blast, public testing::WithParamInterface<ReachCase> {};

// The reach is 1.2 times the radius, here 1.2 x 2.0 = 2.4 m, so 2.3 m reacts and 2.5 m does not.
TEST_P(Reach, OfASmallBlastIsAtLeastTwoMetres) {
  const ReachCase& c = GetParam();
  const std::uint32_t ped = standingPed(10, 10);
  hostsim::explode(beside(ped, c.distance), 2.0f);
  ASSERT_EQ(slotOf(ped) != nullptr, c.reacts);
  if (!c.reacts) return;
  // Just inside the reach of 2.4 m: the launch speed is just above 1.5 x ShotForce.
  EXPECT_EQ(
      countLines(literal("ped " + hex(ped) + ": blast found at 2.3 m (radius 2.0): 1.7 m/s, lift 0.42")), 1);
}

INSTANTIATE_TEST_SUITE_P(Radius2, Reach,
                         testing::Values(ReachCase{"Reaches2_3", 2.3f, true},
                                         ReachCase{"Not2_5", 2.5f, false}),
                         [](const testing::TestParamInfo<ReachCase>& info) { return info.param.name; });

// One explosion reported twice is applied once; another one soon after at 0.4 of its force.
TEST_F(Blast, AnExplosionIsAppliedOnceAndAnotherSoonAfterAtFourTenths) {
  const std::uint32_t ped = standingPed(10, 10);
  // The shot gives the ped a slot with a running ragdoll, which blastReaction needs as its first
  // argument.
  shoot(ped, 200);
  PedSlot* s = slotOf(ped);
  ASSERT_NE(s, nullptr);
  const float radius = 20.0f;  // reach 24 m: a blast 1 m away launches at 10.5 m/s
  // The record is filled in by hand and passed straight to blastReaction, so the test decides
  // which explosion is reported and when.
  BlastRecord first;
  first.found = 1;
  first.radius = radius;
  first.centre = s->ragdoll.points[vok::kPelvis] + vok::V3{1, 0, 0};
  cars_->blastReaction(*s, as(ped), nullptr, &first);
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": blast found at 1.0 m (radius 20.0): 10.5 m/s") + ".*"),
            1);
  hostsim::runFrames(15);  // 300 ms
  // The very same record 300 ms later must leave no second line, even though the body has moved
  // since.
  cars_->blastReaction(*s, as(ped), nullptr, &first);
  EXPECT_EQ(blastLines(ped), 1) << "the same explosion within 700 ms and 1.5 m";
  // 15 + 35 frames at 50 a second make 1 s since the first blast. That is past the 700 ms for a
  // repeat, yet still soon enough for the weaker force.
  hostsim::runFrames(35);  // 1 s after the first
  BlastRecord second = first;
  second.centre = s->ragdoll.points[vok::kPelvis] + vok::V3{0, -1, 0};
  // The new centre also has to be more than 1.5 m from the first, so that it differs in place as
  // well as in time. This is asserted because it depends on how far the body has flown.
  ASSERT_GT(vecLength(second.centre - first.centre), 1.5f);
  cars_->blastReaction(*s, as(ped), nullptr, &second);
  // 0.4 x 10.5 m/s = 4.2 m/s. The distance and radius are the same as before, so only the factor
  // for a blast soon after another can explain the difference.
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": blast found at 1.0 m (radius 20.0): 4.2 m/s") + ".*"),
            1);
  hostsim::runFrames(76);  // 1.52 s after the second
  BlastRecord third = first;
  third.centre = s->ragdoll.points[vok::kPelvis] + vok::V3{0, 1, 0};
  cars_->blastReaction(*s, as(ped), nullptr, &third);
  // After 1.52 s without a blast the full force is back. The count is 2 because the first blast
  // left an identical line.
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": blast found at 1.0 m (radius 20.0): 10.5 m/s") + ".*"),
            2);
}

TEST_F(Blast, WithNoExplosionListedTheCentreIsGuessedTowardTheAttacker) {
  const std::uint32_t ped = standingPed(10, 10);
  shoot(ped, 200);
  PedSlot* s = slotOf(ped);
  ASSERT_NE(s, nullptr);
  const vok::V3 pelvis = s->ragdoll.points[vok::kPelvis];
  const vok::V3 attacker = v3(hostsim::entityPosition(hostsim::playerPed()));
  // A level unit vector from the attacker to the pelvis. The height is left out, so the guess
  // moves only sideways.
  vok::V3 u = {pelvis.x - attacker.x, pelvis.y - attacker.y, 0};
  u = u * (1.0f / vecLength(u));
  cars_->blastReaction(*s, as(ped), as(hostsim::playerPed()), nullptr);
  const BlastHistory* h = historyOf(ped);
  ASSERT_NE(h, nullptr);
  // The guess lies 3 m from the pelvis on the attacker's side. With the attacker due west, u is
  // (1, 0) and the centre is the pelvis x minus 3. The centre is read from the ped's history
  // because the log line shows only the distance.
  EXPECT_NEAR(h->centre.x, pelvis.x - 3 * u.x, 1e-4f);
  EXPECT_NEAR(h->centre.y, pelvis.y - 3 * u.y, 1e-4f);
  EXPECT_NEAR(h->centre.z, s->ragdoll.groundZ, 1e-4f) << "on the ground";
  EXPECT_EQ(
      countLines(literal("ped " + hex(ped) + ": blast guessed at ") + ".*" + literal("(radius 7.0)") + ".*"),
      1);
}

TEST_F(Blast, AListedExplosionNearTheBodyIsFound) {
  const std::uint32_t ped = standingPed(10, 10);
  shoot(ped, 200);
  PedSlot* s = slotOf(ped);
  ASSERT_NE(s, nullptr);
  // Beyond the hook's reach of this explosion, within the list search's.
  hostsim::explode(beside(ped, 5.0f), 2.0f, 4);
  ASSERT_EQ(hostsim::listedExplosions().size(), 1u);
  // Nothing has been logged yet, so the line counted below can only come from the direct call with
  // no record.
  EXPECT_EQ(blastLines(ped), 0);
  cars_->blastReaction(*s, as(ped), nullptr, nullptr);
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": blast found at 5.0 m (radius 2.0)") + ".*"), 1);
}

TEST_F(Blast, AListedExplosionOfAnUnknownTypeIsNotTaken) {
  const std::uint32_t ped = standingPed(10, 10);
  shoot(ped, 200);
  PedSlot* s = slotOf(ped);
  ASSERT_NE(s, nullptr);
  // Place and radius are the same as in the test before; only the type is different. The search
  // passes over it, and the blast falls back to a guess even though no attacker is given either.
  hostsim::explode(beside(ped, 5.0f), 2.0f, 13);
  cars_->blastReaction(*s, as(ped), nullptr, nullptr);
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": blast guessed at ") + ".*"), 1);
}

// A rocket into the body tears it apart: it dies at once, is hidden until the pieces are made,
// and the world update stops and cuts it.
TEST_F(Blast, ARocketIntoTheBodyKillsHidesAndQueuesTheTearApart) {
  answer(SpyKind::queueCut, 0);  // the pipeline refuses the tear-apart: the blast alone
  const std::uint32_t ped = standingPed(10, 10);
  const vok::V3 chest = v3(hostsim::nodeMatrix(ped, hostsim::nodeOfBone(ped, 4)).pos);
  const vok::V3 c = chest + vok::V3{0, 0.3f, 0};
  // Measured before the explosion, while the ped still stands as the plugin will find it. The log
  // line below has to show this distance to two decimals.
  const float bone = nearestBone(ped, c);
  ASSERT_LT(bone, 0.6f);
  const int drops = activeDrops();
  hostsim::explode({c.x, c.y, c.z}, 5.0f);
  EXPECT_EQ(hostsim::pedHealth(ped), 0.0f);
  const PedSlot* s = slotOf(ped);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->state, SlotState::physics);
  EXPECT_TRUE(s->dead);
  EXPECT_TRUE(s->wideSafeRange);
  EXPECT_EQ(cars_->rocketHits[0].ped, as(ped));
  // The hit is only recorded here. Stopping the body and asking for the cut are left to the world
  // update, which the frames further down run.
  EXPECT_EQ(cars_->rocketHits[0].stopped, 0);
  bool hidden = false;
  for (int i = 0; i < kHiddenPedCount; ++i) {
    const HiddenPed& h = cars_->hiddenPeds[i];
    if (h.ped != as(ped)) continue;
    hidden = true;
    // The hiding has an end time of its own, 1600 ms ahead of the current game time.
    EXPECT_EQ(static_cast<std::uint32_t>(h.until), hostsim::gameTimeMs() + 1600);
  }
  EXPECT_TRUE(hidden);
  char line[128];
  std::snprintf(line, sizeof line, ": a rocket into the body (%.2f m from a bone) - torn apart", bone);
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + line)), 1);
  EXPECT_EQ(requestCount(SpyKind::mist), 10);
  EXPECT_EQ(requestCount(SpyKind::splatter), 5);
  EXPECT_EQ(requestCount(SpyKind::pool), 1);
  // Drops that were already in flight are subtracted, so the 480 are those this rocket added.
  EXPECT_EQ(activeDrops() - drops, 480);
  EXPECT_EQ(blastLines(ped), 0) << "no blast follows a rocket in the body";

  // The next frames: the body stops, the cut is asked for and refused, and the body is
  // shown again and flung along the rocket's way.
  ASSERT_TRUE(runUntil([&] { return cars_->rocketHits[0].ped == nullptr; }, 10));
  const std::vector<SpyRequest> cuts = requests(SpyKind::queueCut);
  ASSERT_EQ(cuts.size(), 1u);
  EXPECT_EQ(cuts[0].flag, 5) << "the blast's cut style";
  EXPECT_EQ(cuts[0].several, 1);
  EXPECT_GE(cuts[0].rowCount, 1);
  EXPECT_LE(cuts[0].rowCount, 5);
  EXPECT_EQ(cuts[0].rows[cuts[0].rowCount - 1], 3) << "the waist is always cut, and last";
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": torn apart in " + std::to_string(cuts[0].rowCount) +
                               " places - could not begin, the blast alone")),
            1);
  // A refused cut must also end the hiding. Otherwise the ped would stay invisible with no pieces
  // in its place.
  for (int i = 0; i < kHiddenPedCount; ++i) EXPECT_NE(cars_->hiddenPeds[i].ped, as(ped));
}

// The counterpart of the refusal above: the pipeline answers 1, the log line ends after the number
// of places, and the ped stays hidden because the pieces take its place. The number depends on
// random rolls, so the pattern takes 1 to 5.
TEST_F(Blast, ARocketCutThePipelineTakesKeepsTheBodyHidden) {
  answer(SpyKind::queueCut, 1);
  const std::uint32_t ped = standingPed(10, 10);
  const vok::V3 chest = v3(hostsim::nodeMatrix(ped, hostsim::nodeOfBone(ped, 4)).pos);
  hostsim::explode({chest.x, chest.y + 0.3f, chest.z}, 5.0f);
  ASSERT_TRUE(runUntil([&] { return cars_->rocketHits[0].ped == nullptr; }, 10));
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": torn apart in ") + "[1-5]" + literal(" places")), 1);
  bool hidden = false;
  for (int i = 0; i < kHiddenPedCount; ++i) hidden |= cars_->hiddenPeds[i].ped == as(ped);
  EXPECT_TRUE(hidden);
}

TEST_F(Blast, WithoutTearingApartARocketIsABlastOfSixMetres) {
  settings().RocketTearsApart = 0;
  const std::uint32_t ped = standingPed(10, 10);
  // The explosion is at about y = 10.3, so this ped is some 6.3 m away. The reach is 1.2 x 5 = 6
  // m, which leaves it just outside.
  const std::uint32_t far = standingPed(10, 16.6f);
  const vok::V3 chest = v3(hostsim::nodeMatrix(ped, hostsim::nodeOfBone(ped, 4)).pos);
  hostsim::explode({chest.x, chest.y + 0.3f, chest.z}, 5.0f);
  EXPECT_GT(hostsim::pedHealth(ped), 0.0f);
  EXPECT_EQ(cars_->rocketHits[0].ped, nullptr);
  EXPECT_EQ(stateOf(ped), SlotState::physics);
  EXPECT_EQ(stateOf(far), SlotState::none) << "beyond 1.2 radii";
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": blast found at ") + ".*"), 1);
}

TEST_F(Blast, APedCloseToABlastWaitsForItsDeathToLoseLimbs) {
  const std::uint32_t ped = standingPed(10, 10);
  // 2 m from a blast of radius 5 is a fraction of 0.4. The soft hit below is scaled by what
  // remains, 2.6 x (1 - 0.4) = 1.56.
  cars_->blastHitsPed(as(ped), nullptr, 5.0f, v3(beside(ped, 2.0f)));
  EXPECT_EQ(cars_->blastGore[0].ped, as(ped));
  EXPECT_FLOAT_EQ(cars_->blastGore[0].fraction, 0.4f);
  EXPECT_EQ(countLines(literal("ped " + hex(ped) +
                               ": VOK Flesh: blast at 40% of the radius, waiting for the death")),
            1);
  EXPECT_EQ(requests(SpyKind::softHit).size(), 1u);
  EXPECT_FLOAT_EQ(requests(SpyKind::softHit)[0].a, 2.6f * 0.6f);
  // A nearer blast on the same ped updates its record, 1 / 5 = 0.2, instead of taking a second
  // one.
  cars_->blastHitsPed(as(ped), nullptr, 5.0f, v3(beside(ped, 1.0f)));
  EXPECT_FLOAT_EQ(cars_->blastGore[0].fraction, 0.2f);
  EXPECT_EQ(cars_->blastGore[1].ped, nullptr) << "one record a ped";
  // Alive 1.5 s on, the record goes without gore.
  hostsim::runFrames(77);
  EXPECT_EQ(cars_->blastGore[0].ped, nullptr);
  EXPECT_EQ(requestCount(SpyKind::cut), 0);
}

TEST_F(Blast, ABodyThatDiesCloseToTheBlastLosesOneOrTwoLimbs) {
  settings().GoreChance = 2.0f;  // certain
  const std::uint32_t ped = standingPed(10, 10);
  // Small enough not to be a rocket in the body.
  cars_->blastHitsPed(as(ped), nullptr, 2.5f, v3(beside(ped, 0.25f)));
  ASSERT_EQ(stateOf(ped), SlotState::physics);
  // The blast left the ped alive, so the gore is still waiting. Setting the health to 0 is what
  // lets the next frames make the cuts and clear the record.
  hostsim::setPedHealth(ped, 0);
  ASSERT_TRUE(runUntil([&] { return cars_->blastGore[0].ped == nullptr; }, 10));
  const std::vector<SpyRequest> cuts = requests(SpyKind::cut);
  ASSERT_GE(cuts.size(), 1u);
  ASSERT_LE(cuts.size(), 2u);
  for (const SpyRequest& q : cuts) {
    EXPECT_EQ(q.flag, 5);
    EXPECT_EQ(q.flag2, 1) << "at a point along the cut's bones";
    EXPECT_GE(q.index, 0);
    EXPECT_LT(q.index, 10);
    // The blast was on the +x side of the ped, so the direction away from it is -x.
    EXPECT_NEAR(q.d.x, -1.0f, 1e-4f) << "away from the centre";
  }
}

// The cut choices with given random numbers.
struct Draws {
  std::vector<float> uniforms;
  std::vector<int> picks;
  std::size_t u = 0, p = 0;
};
float nextUniform(void* d) {
  Draws& s = *static_cast<Draws*>(d);
  // Once the list is used up each draw is 0.999, close to the top of the range, so a roll that
  // must fall below a chance fails. A case therefore lists only the draws that matter to it.
  return s.u < s.uniforms.size() ? s.uniforms[s.u++] : 0.999f;
}
int nextPick(void* d, int n) {
  Draws& s = *static_cast<Draws*>(d);
  const int v = s.p < s.picks.size() ? s.picks[s.p++] : 0;
  return v % n;
}

TEST_F(Blast, ABlastCutIsTheNeckTheWaistOrALimbByItsDraws) {
  struct Case {
    std::vector<float> draws;
    // A first draw of 0.05 gives the neck, row 2, and 0.15 the waist, row 3, with no second draw.
    // From 0.18 on a second draw picks the row, and the cases fit ten equal parts: 0 gives 0, 0.34
    // gives 3 and 0.99 gives 9.
    int row;
  } cases[] = {{{0.05f}, 2}, {{0.15f}, 3}, {{0.5f, 0.34f}, 3}, {{0.18f, 0.0f}, 0}, {{0.9f, 0.99f}, 9}};
  for (const Case& c : cases) {
    Draws d{c.draws, {}};
    const CutDraws draws = {nextUniform, nextPick, &d};
    EXPECT_EQ(cars_->blastCutRow(draws), c.row) << c.draws[0];
    EXPECT_EQ(d.u, c.draws.size()) << "draws only what it needs";
  }
}

// At most five cuts are kept. When all six come, the pick takes one out of the first five, so the
// waist, which is sixth, cannot be lost: a pick of 2 removes the third cut, a pick of 0 the first.
// With no roll succeeding the waist is still cut, alone.
TEST_F(Blast, ARocketCutsAtMostFiveTheWaistAlwaysLast) {
  struct Case {
    const char* name;
    std::vector<float> draws;
    std::vector<int> picks;
    std::vector<int> rows;
  } cases[] = {
      // Every roll comes: six cuts, one of the first five taken out at random.
      {"EveryLimb", {0, 0, 0, 0.7f, 0, 0, 0, 0.7f, 0, 0}, {2}, {5, 1, 4, 2, 3}},
      {"EveryLimbFirstOut", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0}, {9, 0, 6, 2, 3}},
      // Only one limb: the waist comes with it.
      {"OneForearm", {0, 0.9f, 0.8f, 0.8f, 0.8f, 0.8f, 0.8f}, {}, {7, 3}},
      {"Nothing", {0.8f, 0.8f, 0.8f, 0.8f, 0.8f, 0.8f}, {}, {3}},
  };
  for (const auto& c : cases) {
    Draws d{c.draws, c.picks};
    const CutDraws draws = {nextUniform, nextPick, &d};
    int rows[8];
    const int n = cars_->rocketCuts(draws, rows);
    EXPECT_EQ(std::vector<int>(rows, rows + n), c.rows) << c.name;
  }
}

// Corpses in a blast.
TEST_F(Blast, ACorpseIsSetMovingAgainUnlessItWasCrushedFlat) {
  for (bool crushed : {false, true}) {
    const std::uint32_t ped = standingPed(crushed ? 20.0f : 10.0f, 10);
    shoot(ped, 200);
    ASSERT_TRUE(runUntil([&] { return stateOf(ped) == SlotState::corpse; }, 12 * kFramesPerSecond));
    if (crushed) cars_->dentBudget(as(ped), true)->flags |= kDentCrushedFlat;
    cars_->blastHitsPed(as(ped), nullptr, 2.0f, v3(beside(ped, 1.0f)));
    EXPECT_EQ(stateOf(ped), crushed ? SlotState::corpse : SlotState::physics);
    EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": reaction ends (corpse in a blast) after ") + ".*"),
              crushed ? 0 : 1);
    if (!crushed) {
      EXPECT_TRUE(slotOf(ped)->ragdoll.ignoreAnim) << "put down limp";
    }
  }
}

TEST_F(Blast, ThePlayerIsLeftToTheGameWithoutHisRagdoll) {
  settings().PlayerRagdoll = 0;
  hostsim::runFrames(3);
  const std::uint32_t player = hostsim::playerPed();
  hostsim::explode(beside(player, 1.0f), 3.0f);
  EXPECT_EQ(slotOf(player), nullptr);
  settings().PlayerRagdoll = 1;
  // 40 frames are 800 ms, longer than the 700 ms in which an explosion at the same place counts as
  // a repeat. The setting alone then decides whether the player gets a slot.
  hostsim::runFrames(40);
  hostsim::explode(beside(player, 1.0f), 3.0f);
  ASSERT_NE(slotOf(player), nullptr);
  EXPECT_TRUE(slotOf(player)->wideSafeRange);
}

}  // namespace
