// Bleeders, drops in the air, mist, and the game's blood particles taken over.
#include <cmath>

#include "blood_fixture.h"
#include "hostsim.h"
#include "reactions/slots.h"

namespace bloodtest {
namespace {

class Drops : public BloodTest {
 protected:
  // A bleeder on the ped's first node, made now.
  Bleeder* bleeder(std::uint32_t ped, std::int32_t kind, float strength = 1.0f, float life = 10.0f) {
    return b_->addBleeder(as<CPed>(ped), 0, {0, 0, 0}, {0, 0, 1}, kind, strength, life);
  }
  // Counts by how far the ring's write index moved, so drops from earlier steps don't matter.
  // Adding kAirDropCount keeps the remainder positive after a wrap; exactly kAirDropCount new
  // drops would read as 0.
  int dropsMade(int before) const { return (*b_->airDropNext - before + kAirDropCount) % kAirDropCount; }
};

struct BeatCase {
  const char* name;
  float phaseAfterStep;  // of the heartbeat, cycles
  int drops;             // in one step of 0.05 s
  float owedAfter;
};

class Beat : public Drops, public testing::WithParamInterface<BeatCase> {};

// The rate follows the phase the step ends on, so the phase is first set back by one step's
// advance: 0.5 starts from 0.41, 0.25 from 0.16.
TEST_P(Beat, APulsingBleederOfStrengthOneEmitsByItsHeartbeat) {
  const BeatCase& c = GetParam();
  const std::uint32_t ped = hostsim::createPed(0, 0, hostsim::kRootHeight);
  Bleeder* b = bleeder(ped, kBleedPulsing);
  // At age 0 the beat runs at 1.8 a second: the step advances the phase by 0.09.
  b->phase = c.phaseAfterStep - 1.8f * 0.05f;
  const int before = *b_->airDropNext;
  b_->bleedStep(b->start, 0.05f);
  EXPECT_EQ(dropsMade(before), c.drops);
  EXPECT_NEAR(b->owed, c.owedAfter, 1e-4f);
}

// 7 drops a second between beats, 102 at the peak.
INSTANTIATE_TEST_SUITE_P(Phases, Beat,
                         testing::Values(BeatCase{"BetweenBeats", 0.5f, 0, 0.35f},
                                         BeatCase{"AtThePeak", 0.25f, 5, 0.1f}),
                         [](const testing::TestParamInfo<BeatCase>& i) { return std::string(i.param.name); });

// Life is in seconds, the clock in milliseconds: 2001 ms after the start is just past a life of 2
// s.
TEST_F(Drops, ABleederAtTheEndOfItsLifeEmitsNothingAndGoes) {
  const std::uint32_t ped = hostsim::createPed(0, 0, hostsim::kRootHeight);
  Bleeder* b = bleeder(ped, kBleedSteady, 1.0f, 2.0f);
  const int before = *b_->airDropNext;
  b_->bleedStep(b->start + 2001, 0.05f);
  EXPECT_EQ(dropsMade(before), 0);
  EXPECT_EQ(b->ped, nullptr);
}

TEST_F(Drops, AMovingBodyBleedsFasterAndATeleportDoesNotCountAsMoving) {
  const std::uint32_t ped = hostsim::createPed(0, 0, hostsim::kRootHeight);
  Bleeder* b = bleeder(ped, kBleedMovingBody, 2.0f, 1000.0f);
  const std::uint32_t t0 = b->start;
  b_->bleedStep(t0, 0.05f);  // first step: no velocity yet, 9 x 2 a second
  EXPECT_NEAR(b->owed, 18.0f * 0.05f, 1e-3f);
  struct Move {
    float metres;
    float rate;
  };
  // Each distance is covered in one step of 0.05 s: 0.1 m is 2 m/s and raises the rate, 0.05 m is
  // 1 m/s and does not, and 1.5 m would be 30 m/s, taken as a teleport. At 110 a second the step
  // yields 5.5: 5 drops made, 0.5 owed.
  for (Move m : {Move{0.1f, 110.0f}, Move{0.05f, 18.0f}, Move{1.5f, 18.0f}}) {
    b->owed = 0;
    hostsim::setMatrix(ped,
                       hostsim::translation(hostsim::entityPosition(ped) + hostsim::Vec3{m.metres, 0, 0}));
    hostsim::animatePed(ped);
    b_->bleedStep(t0, 0.05f);
    const float made = static_cast<float>(std::floor(m.rate * 0.05f));
    EXPECT_NEAR(b->owed + made, m.rate * 0.05f, 1e-3f) << m.metres << " m in a step";
  }
}

TEST_F(Drops, SixtyDropsAFrameAtMostInTableOrderTheRestOwed) {
  const std::uint32_t ped = hostsim::createPed(0, 0, hostsim::kRootHeight);
  for (int i = 0; i < kBleederCount; ++i) {
    // Strength 0 adds nothing to the 2.5 owed. The first 30 bleeders give 2 drops and keep 0.5,
    // which uses up the 60; the others keep their 2.5 for a later frame.
    Bleeder* b = bleeder(ped, kBleedSteady, 0.0f, 100.0f);
    b->owed = 2.5f;
  }
  const int before = *b_->airDropNext;
  b_->bleedStep(hostsim::gameTimeMs(), 0.05f);
  EXPECT_EQ(dropsMade(before), 60);
  for (int i = 0; i < kBleederCount; ++i) {
    EXPECT_NEAR(b_->bleeders[i].owed, i < 30 ? 0.5f : (i == 30 ? 2.5f : 2.5f), 1e-4f) << i;
  }
}

TEST_F(Drops, ABleederWhosePedChangedItsClumpIsDroppedOneWithoutNodesPauses) {
  const std::uint32_t ped = hostsim::createPed(0, 0, hostsim::kRootHeight);
  Bleeder* b = bleeder(ped, kBleedSteady);
  b->node = 500;
  b_->bleedStep(b->start, 0.05f);
  EXPECT_NE(b->ped, nullptr) << "a node beyond the skeleton only pauses";
  // Back on a valid node, so that the changed clump is the only reason left to drop the bleeder.
  b->node = 0;
  hostsim::setBodyLink(ped, hostsim::BodyLink::Clump, 0x1234);
  b_->bleedStep(b->start, 0.05f);
  EXPECT_EQ(b->ped, nullptr);
}

// What one call of the game's effect turns into. Drops are 8 plus 6 times the count, held to 1..6:
// 3 gives 26, and 9 counts as 6 and gives 44. Puffs stop at 5.
struct GameCallCase {
  const char* name;
  std::int32_t count;
  int drops;
  int puffs;
};

class GameParticles : public Drops, public testing::WithParamInterface<GameCallCase> {};

TEST_P(GameParticles, BecomeTheplugInsMistAndDrops) {
  const GameCallCase& c = GetParam();
  const float at[3] = {1, 2, 1.5f};
  const float dir[3] = {0, 0, 1};
  const int before = *b_->airDropNext;
  hostsim::clearHostCalls();
  hostsim::gameBloodParticles(0xA9AE00, at, dir, c.count, 1.0f);
  EXPECT_EQ(dropsMade(before), c.drops);
  EXPECT_EQ(activeMist(), c.puffs);
  EXPECT_EQ(hostsim::callCount(hostsim::Routine::BloodParticles), 0u) << "the game's own effect is replaced";
  for (int i = 0; i < c.drops; ++i) EXPECT_EQ(b_->airDrops[before + i].stopHeight, 0.0f) << "on the ground";
}

INSTANTIATE_TEST_SUITE_P(Counts, GameParticles,
                         testing::Values(GameCallCase{"One", 1, 14, 3}, GameCallCase{"ZeroAsOne", 0, 14, 3},
                                         GameCallCase{"NegativeAsOne", -4, 14, 3},
                                         GameCallCase{"Three", 3, 26, 5},
                                         GameCallCase{"NineAsSix", 9, 44, 5}),
                         [](const testing::TestParamInfo<GameCallCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(Drops, GameParticlesPassThroughWithoutAPositionOrWithNewBloodOffAndAlsoWithKeepGameBlood) {
  const float at[3] = {0, 0, 1};
  struct Case {
    const char* name;
    std::uint8_t newBlood, keep;
    const float* position;
    std::size_t gameCalls;
    bool ownDrops;
  };
  // The direction is null in all four cases, so the last two also show that the plugin's drops
  // need only a position.
  for (Case c : {Case{"no position", 1, 0, nullptr, 1, false}, Case{"new blood off", 0, 0, at, 1, false},
                 Case{"kept", 1, 1, at, 1, true}, Case{"replaced", 1, 0, at, 0, true}}) {
    SCOPED_TRACE(c.name);
    settings().NewBlood = c.newBlood;
    settings().KeepGameBlood = c.keep;
    hostsim::clearHostCalls();
    const int before = *b_->airDropNext;
    hostsim::gameBloodParticles(0xA9AE00, c.position, nullptr, 2, 1.0f);
    EXPECT_EQ(hostsim::callCount(hostsim::Routine::BloodParticles), c.gameCalls);
    EXPECT_EQ(dropsMade(before) > 0, c.ownDrops);
  }
}

TEST_F(Drops, MistFollowsItsChanceSetting) {
  // Chances of 0 and 1 leave nothing to luck, so the counts are exact. The table is emptied
  // between passes and must hold at least 50 puffs.
  for (float chance : {0.0f, 1.0f}) {
    settings().BloodMist = chance;
    for (int i = 0; i < kMistCount; ++i) b_->mist[i].active = 0;
    for (int i = 0; i < 50; ++i) b_->spawnMist({0, 0, 1}, 0.05f, 0.4f, {0, 0, 1});
    EXPECT_EQ(activeMist(), chance > 0 ? 50 : 0);
  }
}

TEST_F(Drops, TheGamesBloodOfAReactionNeedsAHitPointAndATimer) {
  PedSlot& slot = rx_->slots[rx_->slotCount - 1];  // a free slot of the plugin's, used as a record
  slot.clock = 1.0f;
  slot.bleedTimer = 0.1f;
  vok::V3 points[vok::kPointCount] = {};
  points[2] = {0, 0, 1.2f};
  hostsim::clearHostCalls();
  slot.hitPoint = -1;
  // 0.1 less 0.2 has run out, so the timer is set again, to 0.15, although nothing is sprayed.
  b_->gameBloodFx(slot, points, 0.2f);
  EXPECT_EQ(activeDrops(), 0) << "a reaction without a hit point (a fall, a blast, a car) sprays nothing";
  EXPECT_FLOAT_EQ(slot.bleedTimer, 0.15f);
  slot.hitPoint = 2;
  // Leaves 0.05 on the timer. The next 0.1 runs it out, and as the slot is dead by then, the new
  // interval is 0.3.
  b_->gameBloodFx(slot, points, 0.1f);
  EXPECT_EQ(activeDrops(), 0) << "the timer has not run out";
  slot.dead = 1;
  b_->gameBloodFx(slot, points, 0.1f);
  EXPECT_EQ(activeDrops(), 14) << "the game's effect, through the hook, became the plugin's drops";
  EXPECT_FLOAT_EQ(slot.bleedTimer, 0.3f);
  slot.bleedTimer = 0;
  slot.clock = 5.1f;
  b_->gameBloodFx(slot, points, 0.1f);
  EXPECT_EQ(activeDrops(), 14) << "after 5 s the reaction sprays no more";
}

TEST_F(Drops, ADropBelowItsStopHeightLandsAtOnceAndOneInThreeStains) {
  int stains = 0;
  for (int i = 0; i < 300; ++i) {
    AirDrop& d = b_->airDrops[i];
    // Drops a metre apart keep their stains from merging, which would lower the count.
    d = AirDrop{{static_cast<float>(i), 0, -1}, {0, 0, 0}, 0.003f, 0.0f, 1};
  }
  b_->flyDrops(0.02f);
  EXPECT_EQ(activeDrops(), 0);
  for (int i = 0; i < kStainCount; ++i) {
    if (!b_->stains[i].active) continue;
    ++stains;
    EXPECT_EQ(b_->stains[i].position.z, 0.0f) << "laid at the stop height";
  }
  // About 100 of the 300 should stain. The choice is random with a standard deviation near 8, so
  // the bounds leave room for luck yet still catch a share of one in two.
  EXPECT_GT(stains, 60);
  EXPECT_LT(stains, 140);
}

// The drop flies straight along the line of sight, so its velocity and the view direction are
// parallel and give no sideways direction for the quad. Without X in its place the quad would have
// no width.
TEST_F(Drops, ADropFlyingAtTheCameraGetsASideAlongX) {
  *b_->camPos = {0, 0, 10};
  b_->airDrops[0] = AirDrop{{0, 0, 1}, {0, 0, 3}, 0.004f, 0.0f, 1};
  b_->fxBatch->clear();
  b_->drawDrops();
  ASSERT_EQ(b_->fxBatch->vertices.size(), 4u);
  const rw::Im3DV& v = b_->fxBatch->vertices[0];
  EXPECT_NEAR(v.x, 0.004f, 1e-6f);
  EXPECT_EQ(v.color >> 24, 0xFFu) << "drops are opaque";
}

}  // namespace
}  // namespace bloodtest
