// The blows of the fight and the peds who fight the player, end to end: the damage rules of the
// player's blows, the fighters' records (who they are, when they end), their blows on the player,
// and the push that keeps two fighters apart.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fight_fixture.h"
#include "reactions/disarm.h"
#include "reactions/hit_testhooks.h"
#include "reactions/pose_deformers.h"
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

FighterRec* recordOf(const FightEntries* fe, std::uint32_t ped) {
  for (int i = 0; i < fe->fighterCount; ++i) {
    if (fe->fighters[i].ped == as(ped)) return &fe->fighters[i];
  }
  return nullptr;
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
  float shake = 0;    // the camera shake of the blow's own hit-stop; 0 none (the daze's comes apart)
  bool away = false;  // the victim turns its back (and its guard) to the player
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
  const std::size_t shakes = hostsim::cameraShakes().size();
  if (c.hold) {
    key(kLeftButton, true);
    hostsim::runFrames(16);
    key(kLeftButton, false);
  } else {
    click(1);
  }
  ASSERT_EQ(fight().phase, 1) << c.name;
  if (c.away) {
    // Its back to the player, held in its block: a state in which it does not turn to face him.
    FighterRec* r = recordOf(fe_, victim);
    ASSERT_NE(r, nullptr) << c.name;
    r->state = 1;
    r->stateStart = hostsim::gameTimeMs();
    hostsim::setMatrix(victim, hostsim::placement({0.0f, 0.8f, hostsim::kRootHeight}, 0.0f));
  }
  runUntil([&] { return fight().hitLanded != 0; }, 40);
  const std::vector<std::int32_t> dealt = damageTo(victim, from);
  ASSERT_EQ(dealt.size(), 1u) << c.name;
  EXPECT_EQ(dealt[0], c.damage) << c.name;
  // Only a plain move stops in a guard; a heavy one goes through it.
  EXPECT_EQ(countLines("VOK Fight: .* into the guard of .*"), c.guard && c.damage == 1 ? 1 : 0) << c.name;
  if (c.counter) {
    EXPECT_EQ(fight().counterUntil, 0u) << "a counter is used up by its blow";
  }
  // The daze model shakes the camera by 0.07 or 0.16 for every blow of the player; the guard's
  // 0.05 and the finisher's 0.25 are the blow's own.
  const std::vector<float> shook(hostsim::cameraShakes().begin() + static_cast<std::ptrdiff_t>(shakes),
                                 hostsim::cameraShakes().end());
  for (float own : {0.05f, 0.25f}) {
    const bool seen = std::find(shook.begin(), shook.end(), own) != shook.end();
    EXPECT_EQ(seen, own == c.shake) << c.name << ": shake " << own;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Blows, PlayerBlow,
    testing::Values(BlowCase{"jab", false, 1.0f, false, false, false, 9},
                    BlowCase{"counter jab", false, 1.0f, true, false, false, 16},
                    BlowCase{"tired jab", false, 0.2f, false, false, false, 5},
                    BlowCase{"heavy", true, 1.0f, false, false, false, 22},
                    BlowCase{"finisher", true, 1.0f, false, true, false, 40, 0.25f},
                    BlowCase{"jab into a guard", false, 1.0f, false, false, true, 1, 0.05f},
                    BlowCase{"heavy into a guard", true, 1.0f, false, false, true, 22},
                    BlowCase{"jab into a guard turned away", false, 1.0f, false, false, true, 9, 0.0f, true}),
    ByName());

// Two peds the jab touches on the same tick, a centimetre apart where the left fist goes: the first
// of the pool takes the blow though the other stands nearer the fist.
TEST_F(FightTest, TheFirstPedOfThePoolThatTheStrikeTouchesTakesTheBlow) {
  const std::uint32_t first = standingPed(-0.12f, 0.9f);
  const std::uint32_t nearer = standingPed(-0.13f, 0.9f);
  for (std::uint32_t p : {first, nearer}) {
    hostsim::setPedHealth(p, 1000.0f);
    hostsim::removeIntelligence(p);
  }
  const std::size_t from = mark();
  click(1);
  ASSERT_EQ(fight().phase, 1);
  ASSERT_TRUE(runUntil([&] { return fight().hitLanded != 0; }, 40));
  const hostsim::Vec3 fist = hostsim::nodeMatrix(player_, hostsim::nodeOfBone(player_, 34)).pos;
  const auto planar = [&](std::uint32_t p) {
    const hostsim::Vec3 at = hostsim::entityPosition(p);
    return std::hypot(at.x - fist.x, at.y - fist.y);
  };
  ASSERT_LT(planar(nearer), planar(first)) << "the second ped stands nearer the fist";
  EXPECT_EQ(damageTo(first, from).size(), 1u);
  EXPECT_TRUE(damageTo(nearer, from).empty());
}

struct AirCase {
  const char* name;
  bool hold;
  const char* line;
  float recovery;  // s added before the next move may chain
};

class IntoTheAir : public FightTest, public testing::WithParamInterface<AirCase> {};

TEST_P(IntoTheAir, AMoveThatFindsNobodyGoesIntoTheAirOnceAndLengthensTheRecovery) {
  const AirCase& c = GetParam();
  if (c.hold) {
    key(kLeftButton, true);
    hostsim::runFrames(16);
    key(kLeftButton, false);
  } else {
    click(1);
  }
  ASSERT_EQ(fight().phase, 1) << c.name;
  runUntil([&] { return fight().phase == 0; }, 80);
  EXPECT_EQ(countLines(c.line), 1) << c.name;
  EXPECT_NE(fight().whiffAt, 0u) << c.name;
  EXPECT_FLOAT_EQ(fight().recovery, c.recovery) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Air, IntoTheAir,
    testing::Values(AirCase{"a jab", false, "VOK Fight: jab \\(FightA_1\\) into the air", 0.1f},
                    AirCase{"a lunge", true, "VOK Fight: lunge \\(FightB_3\\) into the air", 0.25f}),
    ByName());

// ---- Fighter records ------------------------------------------------------------------------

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

// ---- The fighters' decisions ------------------------------------------------------------------

// A fighter at 1.2 m in front of the player that would not attack on its own for a long while.
class FighterDecision : public FightTest {
 protected:
  FighterRec* closeFighter(float distance = 1.2f) {
    hostsim::setPedHealth(player_, 1e6f);
    ped_ = standingPed(0.0f, distance);
    hostsim::setPedType(ped_, 7);  // a gang member: it fights back
    hostsim::gameDamage(player_, ped_, 0, 1, kTorso, 0);
    FighterRec* r = recordOf(fe_, ped_);
    if (r) calm(*r);
    return r;
  }
  // Idle, with nothing to wait for, no hits taken and its own attack far off.
  void calm(FighterRec& r) const {
    const std::uint32_t now = hostsim::gameTimeMs();
    r.state = 0;
    r.waitUntil = 0;
    r.until = now + 6000;
    r.nextAttack = now + 100000;
    for (std::uint32_t& t : r.hitTimes) t = 0;
  }
  std::uint32_t ped_ = 0;
};

struct BlockChanceCase {
  const char* name;
  int hits;  // taken in the last 1600 ms
  float b;   // the block chance: the fighter blocks when its draw r is below it
};

// The share of the runtime's draws (0..32767) whose r = (draw mod 10000) / 10000 lies below x:
// the low 2768 values of r come up four times in the range, the others three times.
float shareBelow(float x) {
  const int limit = static_cast<int>(std::lround(x * 10000.0f));
  int n = 0;
  for (int v = 0; v < 32768; ++v) n += v % 10000 < limit ? 1 : 0;
  return static_cast<float>(n) / 32768.0f;
}

class BlockChance : public FighterDecision, public testing::WithParamInterface<BlockChanceCase> {};

// Each trial is a new move of the player that the fighter answers on the next tick: a block by
// the chance, a step away in the next 0.14 of it, otherwise neither.
TEST_P(BlockChance, GrowsWithTheHitsTakenUpToItsCapAndAStepAwayTakesTheNext014) {
  const BlockChanceCase& c = GetParam();
  FighterRec* r = closeFighter();
  ASSERT_NE(r, nullptr);
  click(1);
  ASSERT_EQ(fight().phase, 1);
  constexpr int kTrials = 3000;
  int blocks = 0, steps = 0;
  for (int i = 0; i < kTrials; ++i) {
    calm(*r);
    for (int k = 0; k < c.hits; ++k) r->hitTimes[k] = hostsim::gameTimeMs();
    fight().phase = 1;
    fight().moveStart = hostsim::gameTimeMs();
    hostsim::runFrame();
    ASSERT_EQ(r->answeredMove, fight().moveStart) << c.name << ": every new move is answered";
    blocks += r->state == 1 ? 1 : 0;
    steps += r->state == 2 ? 1 : 0;
  }
  // About three and a half standard deviations of the draws.
  EXPECT_NEAR(static_cast<float>(blocks) / kTrials, shareBelow(c.b), 0.03f) << c.name;
  EXPECT_NEAR(static_cast<float>(steps) / kTrials, shareBelow(c.b + 0.14f) - shareBelow(c.b), 0.025f)
      << c.name;

  // The same move again: answered already, neither block nor step away.
  calm(*r);
  fight().phase = 1;
  fight().moveStart = hostsim::gameTimeMs();
  hostsim::runFrame();
  calm(*r);
  fight().phase = 1;
  hostsim::runFrame();
  EXPECT_NE(r->state, 1) << c.name;
  EXPECT_NE(r->state, 2) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Chances, BlockChance,
                         testing::Values(BlockChanceCase{"no hits", 0, 0.28f},
                                         BlockChanceCase{"two hits", 2, 0.60f},
                                         BlockChanceCase{"four hits reach the cap", 4, 0.75f}),
                         ByName());

struct OpeningCase {
  const char* name;
  void (*set)(PlayerFight& f, FighterRec& r, std::uint32_t now);
  const char* note;   // the move the fighter starts, as its line names it; null: none
  std::int32_t step;  // the move's combo step; -1 either of 0 and 1
};

class Openings : public FighterDecision, public testing::WithParamInterface<OpeningCase> {};

TEST_P(Openings, ABlockHeldTooLongDrawsAGuardBreakAMissOrABrokenGuardIsPunishedAFlurryBroken) {
  const OpeningCase& c = GetParam();
  FighterRec* r = closeFighter();
  ASSERT_NE(r, nullptr);
  hostsim::runFrames(2);
  calm(*r);
  const std::size_t lines = log().size();
  c.set(fight(), *r, hostsim::gameTimeMs());
  hostsim::runFrame();
  if (!c.note) {
    EXPECT_NE(r->state, kFighterInMove) << c.name;
    EXPECT_EQ(countLinesSince(lines, "VOK Fight: [0-9A-F]{8} .* - (guard break|punishes|breaks the flurry)"),
              0)
        << c.name;
    return;
  }
  ASSERT_EQ(r->state, kFighterInMove) << c.name;
  if (c.step >= 0) {
    EXPECT_EQ(r->moveStep, c.step) << c.name;
  } else {
    EXPECT_TRUE(r->moveStep == 0 || r->moveStep == 1) << c.name << ": step " << r->moveStep;
  }
  EXPECT_EQ(countLinesSince(lines, std::string("VOK Fight: [0-9A-F]{8} .* - ") + c.note), 1) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Openings, Openings,
    testing::Values(
        OpeningCase{"a block held past 700 ms",
                    [](PlayerFight& f, FighterRec&, std::uint32_t now) {
                      f.phase = 2;
                      f.blockStart = now - 720;
                    },
                    "guard break", 2},
        OpeningCase{"a block held 600 ms",
                    [](PlayerFight& f, FighterRec&, std::uint32_t now) {
                      f.phase = 2;
                      f.blockStart = now - 600;
                    },
                    nullptr, 0},
        OpeningCase{"a move into the air 300 ms ago",
                    [](PlayerFight& f, FighterRec&, std::uint32_t now) { f.whiffAt = now - 300; }, "punishes",
                    -1},
        OpeningCase{"a move into the air 600 ms ago",
                    [](PlayerFight& f, FighterRec&, std::uint32_t now) { f.whiffAt = now - 600; }, nullptr,
                    0},
        OpeningCase{"a broken guard",
                    [](PlayerFight& f, FighterRec&, std::uint32_t now) { f.guardLockUntil = now + 300; },
                    "punishes", -1},
        OpeningCase{"a guard lock that has run out",
                    [](PlayerFight& f, FighterRec&, std::uint32_t now) { f.guardLockUntil = now - 20; },
                    nullptr, 0},
        OpeningCase{"a miss, but the fighter only defends itself",
                    [](PlayerFight& f, FighterRec& r, std::uint32_t now) {
                      f.whiffAt = now - 300;
                      r.fightsBack = 0;
                    },
                    nullptr, 0},
        OpeningCase{"three hits in a flurry",
                    [](PlayerFight& f, FighterRec& r, std::uint32_t now) {
                      f.phase = 1;
                      f.moveStart = now - 40;
                      r.answeredMove = f.moveStart;  // its defence is spent on this move
                      for (int i = 0; i < 3; ++i) r.hitTimes[i] = now - 100 * static_cast<std::uint32_t>(i);
                    },
                    "breaks the flurry", 0},
        OpeningCase{"two hits in a flurry",
                    [](PlayerFight& f, FighterRec& r, std::uint32_t now) {
                      f.phase = 1;
                      f.moveStart = now - 40;
                      r.answeredMove = f.moveStart;
                      for (int i = 0; i < 2; ++i) r.hitTimes[i] = now - 100 * static_cast<std::uint32_t>(i);
                    },
                    nullptr, 0},
        OpeningCase{"three hits, the player not attacking",
                    [](PlayerFight&, FighterRec& r, std::uint32_t now) {
                      for (int i = 0; i < 3; ++i) r.hitTimes[i] = now - 100 * static_cast<std::uint32_t>(i);
                    },
                    nullptr, 0},
        // The fighter's step comes a frame (20 ms) after the case is set.
        OpeningCase{"three hits, the oldest 1590 ms old",
                    [](PlayerFight& f, FighterRec& r, std::uint32_t now) {
                      f.phase = 1;
                      f.moveStart = now - 40;
                      r.answeredMove = f.moveStart;
                      r.hitTimes[0] = now;
                      r.hitTimes[1] = now - 100;
                      r.hitTimes[2] = now - 1570;
                    },
                    "breaks the flurry", 0},
        OpeningCase{"three hits, the oldest 1610 ms old",
                    [](PlayerFight& f, FighterRec& r, std::uint32_t now) {
                      f.phase = 1;
                      f.moveStart = now - 40;
                      r.answeredMove = f.moveStart;
                      r.hitTimes[0] = now;
                      r.hitTimes[1] = now - 100;
                      r.hitTimes[2] = now - 1590;
                    },
                    nullptr, 0},
        OpeningCase{"a block held past 700 ms, the fighter 1.8 m away",
                    [](PlayerFight& f, FighterRec& r, std::uint32_t now) {
                      f.phase = 2;
                      f.blockStart = now - 720;
                      hostsim::setMatrix(
                          static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(r.ped)),
                          hostsim::placement({0, 1.8f, hostsim::kRootHeight}, std::atan2(0.0f, -1.8f)));
                    },
                    nullptr, 0}),
    ByName());

struct SpacingCase {
  const char* name;
  float distance;
  bool fails;          // the animation the fighter asks for does not start
  std::int32_t state;  // after the tick
  std::int32_t anim;   // the last animation that started on the tick; 0 none
};

class Spacing : public FighterDecision, public testing::WithParamInterface<SpacingCase> {};

TEST_P(Spacing, AFighterClosesInStepsBackOrAttacksAndFallsToItsGuardWhenAMoveCannotStart) {
  const SpacingCase& c = GetParam();
  FighterRec* r = closeFighter(c.distance);
  ASSERT_NE(r, nullptr);
  hostsim::runFrames(2);
  calm(*r);
  r->style = 0;
  const std::uint32_t now = hostsim::gameTimeMs();
  r->nextAttack = now;
  if (c.fails) hostsim::failNextCalls(hostsim::Routine::PlayAnimTask, 1);
  const std::size_t from = mark();
  hostsim::runFrame();
  EXPECT_EQ(r->state, c.state) << c.name;
  std::int32_t started = 0;
  for (std::size_t i = from; i < hostsim::hostCalls().size(); ++i) {
    const hostsim::HostCall& call = hostsim::hostCalls()[i];
    if (call.routine == hostsim::Routine::PlayAnimTask && call.result)
      started = static_cast<std::int32_t>(call.args[1]);
  }
  if (c.anim < 0) {
    EXPECT_TRUE(started >= 214 && started <= 216) << c.name << ": a street move, not " << started;
  } else {
    EXPECT_EQ(started, c.anim) << c.name;
  }
  if (c.state == kFighterInMove) {
    const std::uint32_t stepped = hostsim::gameTimeMs();
    EXPECT_GE(r->nextAttack, stepped + 900) << c.name;
    EXPECT_LT(r->nextAttack, stepped + 2200) << c.name;
  } else {
    EXPECT_EQ(r->nextAttack, now) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Spacing, Spacing,
                         testing::Values(SpacingCase{"in reach it attacks", 1.2f, false, kFighterInMove, -1},
                                         SpacingCase{"an attack that cannot start", 1.2f, true, 5, 223},
                                         SpacingCase{"far it steps forward", 1.8f, false, 4, 41},
                                         SpacingCase{"a step that cannot start", 1.8f, true, 0, 0},
                                         SpacingCase{"too close it steps back", 0.8f, false, 4, 43},
                                         SpacingCase{"beyond 6 m it stays on guard", 6.5f, false, 5, 223}),
                         ByName());

struct ComboCase {
  const char* name;
  float distance;
  std::int32_t comboLeft, moveStep;
  std::int32_t nextStep;  // of the move chained at the end; -1 none: the fighter is idle
};

class Combos : public FighterDecision, public testing::WithParamInterface<ComboCase> {};

TEST_P(Combos, AMoveThatEndsChainsTheNextStepWhileCombosAreLeftAndThePlayerIsNear) {
  const ComboCase& c = GetParam();
  FighterRec* r = closeFighter(c.distance);
  ASSERT_NE(r, nullptr);
  r->style = 0;
  r->state = kFighterInMove;
  r->moveStep = c.moveStep;
  r->comboLeft = c.comboLeft;
  r->hitLanded = 1;
  // Street moves end at 0.43 s (jab) and 0.77 s (hook): past both less 0.05 s.
  r->stateStart = hostsim::gameTimeMs() - (c.moveStep == 0 ? 400 : 740);
  const std::size_t lines = log().size();
  hostsim::runFrame();
  if (c.nextStep < 0) {
    EXPECT_EQ(r->state, 0) << c.name;
    EXPECT_EQ(r->waitUntil, hostsim::gameTimeMs() + 200) << c.name;
    EXPECT_EQ(r->comboLeft, c.comboLeft) << c.name;
  } else {
    EXPECT_EQ(r->state, kFighterInMove) << c.name;
    EXPECT_EQ(r->moveStep, c.nextStep) << c.name;
    EXPECT_EQ(r->comboLeft, c.comboLeft - 1) << c.name;
    EXPECT_EQ(r->stateStart, hostsim::gameTimeMs()) << c.name;
  }
  EXPECT_EQ(countLinesSince(lines, "VOK Fight: [0-9A-F]{8} .* - combo"), c.nextStep < 0 ? 0 : 1) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Combos, Combos,
                         testing::Values(ComboCase{"a jab chains the hook", 1.2f, 2, 0, 1},
                                         ComboCase{"a hook chains the jab", 1.2f, 1, 1, 0},
                                         ComboCase{"no combo left", 1.2f, 0, 0, -1},
                                         ComboCase{"the player 1.85 m away", 1.85f, 2, 0, -1}),
                         ByName());

struct InterruptCase {
  const char* name;
  std::uint32_t movedMs;  // how long the fighter's kick (its blow at 0.53 s) has run at the player's jab
  bool interrupted;
};

class Interrupts : public FighterDecision, public testing::WithParamInterface<InterruptCase> {};

TEST_P(Interrupts, AFighterHitBeforeItsOwnHitTimeGoesOnGuardAndWaits350Ms) {
  const InterruptCase& c = GetParam();
  FighterRec* r = closeFighter(0.8f);
  ASSERT_NE(r, nullptr);
  r->style = 2;
  r->state = kFighterInMove;
  r->moveStep = 1;  // kick (FightC_2)
  r->stateStart = hostsim::gameTimeMs() - c.movedMs;
  r->hitLanded = 1;  // its own blow is not what this is about
  r->comboLeft = 2;
  const std::size_t lines = log().size();
  click(1);
  runUntil([&] { return fight().hitLanded != 0; }, 40);
  ASSERT_EQ(fight().hitLanded, 1) << c.name << ": the jab lands";
  if (c.interrupted) {
    EXPECT_EQ(r->state, 5) << c.name;
    EXPECT_EQ(r->comboLeft, 0) << c.name;
    EXPECT_EQ(r->waitUntil, hostsim::gameTimeMs() + 350) << c.name;
  } else {
    EXPECT_EQ(r->state, kFighterInMove) << c.name;
    EXPECT_EQ(r->comboLeft, 2) << c.name;
  }
  EXPECT_EQ(countLinesSince(lines, "VOK Fight: [0-9A-F]{8} interrupted"), c.interrupted ? 1 : 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Interrupts, Interrupts,
                         testing::Values(InterruptCase{"before its blow", 0, true},
                                         InterruptCase{"after its blow", 500, false}),
                         ByName());

TEST_F(FighterDecision, AFighterInARagdollReactionKeepsItsRecordAndWaits500Ms) {
  FighterRec* r = closeFighter();
  ASSERT_NE(r, nullptr);
  hostsim::setPedHealth(ped_, 1000.0f);
  hostsim::runFrames(3);
  ASSERT_EQ(r->inMove, 1) << "on guard";
  shoot(ped_, 30);
  ASSERT_EQ(stateOf(ped_), SlotState::physics);
  hostsim::runFrame();
  EXPECT_EQ(recordOf(fe_, ped_), r);
  EXPECT_EQ(r->state, 0);
  EXPECT_EQ(r->inMove, 0);
  EXPECT_EQ(r->waitUntil, hostsim::gameTimeMs() + 500);
}

// The render's strike reach reads the live record: a fighter's striking fist is drawn toward the
// player while its move runs, and let go when it ends.
TEST_F(FighterDecision, AFighterInAMoveReachesForThePlayerWithItsStrikingFist) {
  FighterRec* r = closeFighter();
  ASSERT_NE(r, nullptr);
  r->style = 0;
  r->state = kFighterInMove;
  r->moveStep = 0;  // the jab of the left wrist, landing at 0.22 s
  r->stateStart = hostsim::gameTimeMs() - 180;
  r->hitLanded = 1;  // its blow is not what this is about
  hostsim::runFrame();
  const HitEntries* hits = reinterpret_cast<const HitEntries* (*)()>(hostsim::pluginSymbol("lwTestHits"))();
  const ReachRec* reach = nullptr;
  for (int i = 0; i < hits->reachRecCount; ++i) {
    if (hits->reachRecs[i].ped == as(ped_)) reach = &hits->reachRecs[i];
  }
  ASSERT_NE(reach, nullptr);
  EXPECT_GT(reach->writtenCount, 0);
  const int wrist = hostsim::nodeOfBone(ped_, 34);
  const hostsim::Vec3 neck = hostsim::nodeMatrix(player_, hostsim::nodeOfBone(player_, 5)).pos;
  const auto dist = [&](hostsim::Vec3 p) { return hostsim::length(p - neck); };
  EXPECT_LT(dist(hostsim::poseAt(ped_, hostsim::PoseMoment::Drawn).nodes[wrist].pos),
            dist(hostsim::poseAt(ped_, hostsim::PoseMoment::Animated).nodes[wrist].pos))
      << "the fist is drawn nearer the player's neck than the game's animation holds it";
  r->state = 0;
  r->waitUntil = hostsim::gameTimeMs() + 10000;
  r->fightsBack = 0;
  hostsim::runFrame();
  EXPECT_EQ(reach->writtenCount, 0);
}

// ---- Blows on the player while his fight is on -------------------------------------------------

struct PreStepCase {
  const char* name;
  bool block, dodge;
  float attackerY;       // the attacker stands on the y axis; the player faces +y
  std::int32_t damage;   // the blow
  std::int32_t dealt;    // what the game's damage routine gets; -1 it is not called
  std::uint32_t stopMs;  // the hit-stop's length; 0 none
  float shake;
  const char* line;  // null: none of the fight's lines
};

class PreSteps : public FightTest, public testing::WithParamInterface<PreStepCase> {};

TEST_P(PreSteps, ADodgeSwallowsTheBlowABlockInFrontLowersItAndAHeavyOneBreaksTheGuard) {
  const PreStepCase& c = GetParam();
  hostsim::setPedHealth(player_, 1e6f);
  const std::uint32_t attacker = standingPed(0.0f, c.attackerY);
  const HitEntries* hits = reinterpret_cast<const HitEntries* (*)()>(hostsim::pluginSymbol("lwTestHits"))();
  if (c.block) {
    key(kRightButton, true);
    hostsim::runFrames(3);
    ASSERT_EQ(fight().phase, 2) << c.name;
  }
  if (c.dodge) fight().dodgeUntil = hostsim::gameTimeMs() + 300;
  ASSERT_EQ(fight().active, 1);
  ASSERT_FALSE(hits->hitStopState->active);
  const std::size_t from = mark(), shakes = hostsim::cameraShakes().size(), lines = log().size();
  const std::uint32_t tick = hostsim::tickCount(), now = hostsim::gameTimeMs();
  hostsim::gameDamage(player_, attacker, 0, c.damage, kTorso, 0);
  const std::vector<std::int32_t> dealt = damageTo(player_, from);
  if (c.dealt < 0) {
    EXPECT_TRUE(dealt.empty()) << c.name;
  } else {
    ASSERT_EQ(dealt.size(), 1u) << c.name;
    EXPECT_EQ(dealt[0], c.dealt) << c.name;
  }
  if (c.stopMs) {
    EXPECT_TRUE(hits->hitStopState->active) << c.name;
    EXPECT_EQ(hits->hitStopState->endTick - tick, c.stopMs) << c.name;
    ASSERT_EQ(hostsim::cameraShakes().size(), shakes + 1) << c.name;
    EXPECT_FLOAT_EQ(hostsim::cameraShakes().back(), c.shake) << c.name;
  } else {
    EXPECT_FALSE(hits->hitStopState->active) << c.name;
    EXPECT_EQ(hostsim::cameraShakes().size(), shakes) << c.name;
  }
  const int fightLines = countLinesSince(lines, "VOK Fight: (dodged|blocked|guard broken)");
  EXPECT_EQ(fightLines, c.line ? 1 : 0) << c.name;
  if (c.line) {
    EXPECT_EQ(countLinesSince(lines, c.line), 1) << c.name;
  }
  if (c.dodge) {
    EXPECT_EQ(fight().counterUntil, now + 700) << c.name << ": a dodge opens the counter window";
  }
  if (c.line && std::string(c.line) == "VOK Fight: guard broken") {
    EXPECT_EQ(fight().phase, 0) << c.name;
    EXPECT_EQ(fight().guardLockUntil, now + 700) << c.name;
    EXPECT_EQ(playerTaskClears(from), 1) << c.name;
  } else if (c.block) {
    EXPECT_EQ(fight().phase, 2) << c.name << ": the block goes on";
  }
  key(kRightButton, false);
}

INSTANTIATE_TEST_SUITE_P(
    PreSteps, PreSteps,
    testing::Values(PreStepCase{"dodged", false, true, 1.2f, 7, -1, 0, 0, "VOK Fight: dodged"},
                    PreStepCase{"a block in front holds 7", true, false, 1.2f, 7, 1, 30, 0.04f,
                                "VOK Fight: blocked"},
                    PreStepCase{"10 breaks the guard in front", true, false, 1.2f, 10, 5, 60, 0.12f,
                                "VOK Fight: guard broken"},
                    PreStepCase{"a block does not hold behind", true, false, -1.2f, 7, 7, 0, 0, nullptr},
                    PreStepCase{"unguarded 7", false, false, 1.2f, 7, 7, 25, 0.05f, nullptr},
                    PreStepCase{"unguarded 10", false, false, 1.2f, 10, 10, 50, 0.1f, nullptr}),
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
