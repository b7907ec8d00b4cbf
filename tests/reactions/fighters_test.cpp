// The blows of the fight and the peds who fight the player, end to end: the damage rules of the
// player's blows, the fighters' records (who they are, when they end), their blows on the player,
// and the push that keeps two fighters apart.
#include <cmath>
#include <string>
#include <vector>

#include "fight_fixture.h"
#include "reactions/hit_testhooks.h"
#include "reactions/stability.h"

namespace rxtest {
namespace {

constexpr std::int32_t kPistol = 22;

// The damage of each call that reached the game's damage routine with this victim.
std::vector<std::int32_t> damageTo(std::uint32_t victim, std::size_t from) {
  std::vector<std::int32_t> out;
  const std::vector<hostsim::HostCall>& calls = hostsim::hostCalls();
  for (std::size_t i = from; i < calls.size(); ++i) {
    if (calls[i].routine == hostsim::Routine::Damage && calls[i].args[0] == victim)
      out.push_back(static_cast<std::int32_t>(calls[i].args[3]));
  }
  return out;
}

// ---- The player's blows ---------------------------------------------------------------------

struct BlowCase {
  const char* name;
  bool hold;
  float stamina;  // before the strike
  bool counter;   // within the counter window
  bool dazed;     // the victim is dazed: a hold is a finisher
  bool guard;     // the victim holds its block up, facing him
  std::int32_t damage;
};

// Without the style blocks the tap is a jab (5) and the hold the heavy move (12).
class PlayerBlow : public FightTest, public testing::WithParamInterface<BlowCase> {
 protected:
  void beforeFirstTick() override {
    for (const char* b : {"fight_b", "fight_c", "fight_d", "fight_e"})
      hostsim::setAnimBlock(b, hostsim::BlockState::Missing);
  }
};

TEST_P(PlayerBlow, DealsTheMovesDamageTimesMeleeDamage) {
  const BlowCase& c = GetParam();
  const std::uint32_t victim = standingPed(0.0f, 0.8f);
  hostsim::setPedHealth(victim, 1000.0f);
  // A ped the game gives no tasks: it neither blocks nor steps away, so every blow lands.
  hostsim::removeIntelligence(victim);
  const HitEntries* hits = reinterpret_cast<const HitEntries* (*)()>(hostsim::pluginSymbol("lwTestHits"))();
  if (c.dazed) {
    hits->daze[0].ped = as(victim);
    hits->daze[0].daze = 1.0f;
    hits->daze[0].stampMs = hostsim::gameTimeMs();
  }
  if (c.guard) hostsim::addAssociation(victim, 33, 222, 1.0f, 0.0f, 0);
  fight().stamina = c.stamina;
  if (c.counter) fight().counterUntil = hostsim::gameTimeMs() + 900;
  const std::size_t from = mark();
  if (c.hold) {
    key(kLeftButton, true);
    hostsim::runFrames(16);
    key(kLeftButton, false);
  } else {
    click(1);
  }
  ASSERT_EQ(fight().phase, 1) << c.name;
  runUntil([&] { return fight().hitLanded != 0; }, 40);
  const std::vector<std::int32_t> dealt = damageTo(victim, from);
  ASSERT_EQ(dealt.size(), 1u) << c.name;
  EXPECT_EQ(dealt[0], c.damage) << c.name;
  if (c.guard) {
    EXPECT_EQ(countLines("VOK Fight: jab \\(FightA_1\\) into the guard of .*"), 1);
  }
  if (c.counter) {
    EXPECT_EQ(fight().counterUntil, 0u) << "a counter is used up by its blow";
  }
}

INSTANTIATE_TEST_SUITE_P(Blows, PlayerBlow,
                         testing::Values(BlowCase{"jab", false, 1.0f, false, false, false, 9},
                                         BlowCase{"counter jab", false, 1.0f, true, false, false, 16},
                                         BlowCase{"tired jab", false, 0.2f, false, false, false, 5},
                                         BlowCase{"heavy", true, 1.0f, false, false, false, 22},
                                         BlowCase{"finisher", true, 1.0f, false, true, false, 40},
                                         BlowCase{"jab into a guard", false, 1.0f, false, false, true, 1}),
                         ByName());

TEST_F(FightTest, AMoveThatFindsNobodyGoesIntoTheAirOnce) {
  click(1);
  ASSERT_EQ(fight().phase, 1);
  runUntil([&] { return fight().phase == 0; }, 60);
  EXPECT_EQ(countLines("VOK Fight: jab \\(FightA_1\\) into the air"), 1);
  EXPECT_NE(fight().whiffAt, 0u);
  EXPECT_FLOAT_EQ(fight().recovery, 0.1f);
}

// ---- Fighter records ------------------------------------------------------------------------

FighterRec* recordOf(const FightEntries* fe, std::uint32_t ped) {
  for (int i = 0; i < fe->fighterCount; ++i) {
    if (fe->fighters[i].ped == as(ped)) return &fe->fighters[i];
  }
  return nullptr;
}

TEST_F(FightTest, AFistOnThePlayerMakesItsAttackerAFighterWhoseStyleComesFromItsAddress) {
  for (int i = 0; i < 6; ++i) {
    const std::uint32_t ped = standingPed(-2.5f + static_cast<float>(i), 2.0f);
    const std::int32_t type = i < 3 ? 7 + i : 20 + i;
    hostsim::setPedType(ped, type);
    hostsim::gameDamage(player_, ped, 0, 1, kTorso, 0);
    const FighterRec* r = recordOf(fe_, ped);
    ASSERT_NE(r, nullptr) << i;
    const std::uint32_t h = (ped >> 11) ^ (ped >> 4);
    const std::int32_t styles[10] = {0, 0, 0, 0, 1, 1, 1, 2, 3, 3};
    EXPECT_EQ(r->style, styles[h % 10]) << i;
    const bool gang = type <= 16 || type == 20;
    EXPECT_EQ(r->fightsBack, gang ? 1 : (((h >> 9) % 100) < 30 ? 1 : 0)) << i;
    EXPECT_EQ(r->until, hostsim::gameTimeMs() + 6000) << i;
  }
  // All six records live: a seventh attacker gets none.
  const std::uint32_t seventh = standingPed(3.0f, 3.0f);
  hostsim::gameDamage(player_, seventh, 0, 1, kTorso, 0);
  EXPECT_EQ(recordOf(fe_, seventh), nullptr);
}

struct EndCase {
  const char* name;
  void (*set)(std::uint32_t ped);
  bool ends = true;
};

class FighterEnds : public FightTest, public testing::WithParamInterface<EndCase> {};

TEST_P(FighterEnds, TheRecordGoesAtOnceOrStays) {
  const std::uint32_t ped = standingPed(0.0f, 2.0f);
  hostsim::gameDamage(player_, ped, 0, 1, kTorso, 0);
  ASSERT_NE(recordOf(fe_, ped), nullptr);
  hostsim::runFrames(5);
  ASSERT_NE(recordOf(fe_, ped), nullptr) << "a fighter nearby keeps its record";
  GetParam().set(ped);
  hostsim::runFrame();
  if (GetParam().ends) {
    EXPECT_EQ(recordOf(fe_, ped), nullptr) << GetParam().name;
  } else {
    EXPECT_NE(recordOf(fe_, ped), nullptr) << GetParam().name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, FighterEnds,
    testing::Values(EndCase{"beyond 9 m",
                            [](std::uint32_t p) {
                              hostsim::setMatrix(p, hostsim::placement({0, 9.5f, hostsim::kRootHeight}, 0));
                            }},
                    EndCase{"armed", [](std::uint32_t p) { hostsim::setPedWeapon(p, kPistol); }},
                    EndCase{"a weapon slot past the records holds no weapon",
                            [](std::uint32_t p) {
                              hostsim::setPedWeapon(p, kPistol);
                              hostsim::setPedWeaponSlot(p, 13);
                            },
                            false},
                    EndCase{"dead", [](std::uint32_t p) { hostsim::setPedHealth(p, 0.0f); }},
                    EndCase{"in a car",
                            [](std::uint32_t p) {
                              hostsim::setPedInVehicle(p, hostsim::createVehicle(400, {6, 6, 0}));
                            }},
                    EndCase{"gone", [](std::uint32_t p) { hostsim::freePed(p); }}),
    ByName());

// ---- Fighters' blows on the player -----------------------------------------------------------

TEST_F(FightTest, AFighterThatFightsBackLandsItsBlowsOnThePlayerThroughTheDamageHook) {
  const std::uint32_t ped = standingPed(0.0f, 1.2f);
  hostsim::setPedType(ped, 7);
  hostsim::setPedHealth(player_, 1e6f);
  const std::size_t from = mark();
  hostsim::gameDamage(player_, ped, 0, 1, kTorso, 0);
  ASSERT_NE(recordOf(fe_, ped), nullptr);
  // Kept in the fight by the blows it lands.
  for (int i = 0; i < 300; ++i) {
    if (FighterRec* r = recordOf(fe_, ped)) r->until = hostsim::gameTimeMs() + 6000;
    hostsim::runFrame();
  }
  const std::vector<std::int32_t> dealt = damageTo(player_, from);
  EXPECT_GE(dealt.size(), 3u) << "blows in six seconds";
  EXPECT_GE(countLines("VOK Fight: [0-9A-F]{8}'s .* lands on CJ \\((head|body|legs)\\)"), 2);
}

TEST_F(FightTest, TheGamesOwnFistBlowsOfAFighterInAMoveAreSwallowed) {
  const std::uint32_t ped = standingPed(0.0f, 1.2f);
  hostsim::gameDamage(player_, ped, 0, 1, kTorso, 0);
  FighterRec* r = recordOf(fe_, ped);
  ASSERT_NE(r, nullptr);
  r->state = 3;
  r->moveStep = 0;
  r->stateStart = hostsim::gameTimeMs();
  const std::size_t from = mark();
  hostsim::gameDamage(player_, ped, 0, 5, kTorso, 0);
  EXPECT_TRUE(damageTo(player_, from).empty());
}

// ---- Keeping fighters apart -----------------------------------------------------------------

struct ApartCase {
  const char* name;
  float distance;
  float step;  // how far they are eased apart in all
};

class Separation : public FightTest, public testing::WithParamInterface<ApartCase> {};

TEST_P(Separation, TwoFightersCloserThan085MAreEasedApartMostlyTheSecond) {
  const ApartCase& c = GetParam();
  const std::uint32_t a = hostsim::createPed(5.0f, 5.0f, hostsim::kRootHeight);
  const std::uint32_t b = hostsim::createPed(5.0f + c.distance, 5.0f, hostsim::kRootHeight);
  fe_->separateFighters(as(a), as(b));
  EXPECT_NEAR(hostsim::entityPosition(a).x, 5.0f - 0.3f * c.step, 1e-5f) << c.name;
  EXPECT_NEAR(hostsim::entityPosition(b).x, 5.0f + c.distance + 0.7f * c.step, 1e-5f) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Apart, Separation,
                         testing::Values(ApartCase{"close", 0.5f, 0.035f},
                                         ApartCase{"nearly apart", 0.84f, 0.01f},
                                         ApartCase{"apart", 0.86f, 0.0f}, ApartCase{"on top", 0.005f, 0.0f}),
                         ByName());

// ---- A target that goes ---------------------------------------------------------------------

TEST_F(FightTest, ATargetThatGoesDuringAMoveIsDropped) {
  const std::uint32_t ped = standingPed(0.0f, 2.0f);
  click(1);
  ASSERT_EQ(fight().target, as(ped));
  hostsim::freePed(ped);
  hostsim::runFrame();
  EXPECT_EQ(fight().target, nullptr);
  hostsim::runFrames(30);
  EXPECT_EQ(faults(), 0);
}

}  // namespace
}  // namespace rxtest
