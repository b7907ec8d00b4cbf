// Crushing a body flat, and weights that come down on peds.
#include <cmath>

#include "blood/blood_ops.h"
#include "car_fixture.h"
#include "gore/dents.h"
#include "reactions/world_scans.h"

namespace {

using hostsim::VehicleModel;
using lwtest::literal;
using rxtest::as;
using rxtest::hex;

// The host moves its world on by 20 ms a frame, and the waits and the one-frame fall and gravity
// steps below are worked out from that. A value that doesn't match the host would put the falling
// weights in the wrong place when the scan looks.
constexpr int kFramesPerSecond = 50;

class Crush : public rxtest::CarTest {
 protected:
  // Shoots a standing ped for 200 and runs up to 600 frames (12 s) until its slot reports a
  // corpse. A timeout is recorded as a failure, but the ped is still returned, so the calling test
  // goes on with a body in some other state.
  std::uint32_t corpse() {
    const std::uint32_t ped = standingPed(10, 10);
    shoot(ped, 200);
    EXPECT_TRUE(runUntil([&] { return stateOf(ped) == SlotState::corpse; }, 12 * kFramesPerSecond));
    return ped;
  }
  // A living ped staggering in the physics.
  std::uint32_t staggering() {
    const std::uint32_t ped = standingPed(10, 10);
    // A leg hit of 25 puts the ped into the physics without killing it, so a later health of 0 can
    // be put down to the crush.
    shoot(ped, 25, rxtest::kLeftLeg);
    EXPECT_EQ(stateOf(ped), SlotState::physics);
    return ped;
  }
  // countLines() takes a pattern, so literal() is needed to have the parentheses of the log line
  // matched as text.
  std::string crushedLine(std::uint32_t ped, const char* cause) {
    return literal("ped " + hex(ped) + ": crushed flat (" + cause + ")");
  }
};

TEST_F(Crush, KillsFlattensBleedsAndLogsOnce) {
  answer(SpyKind::dent, 1);
  const std::uint32_t ped = staggering();
  // The staggering shot makes requests and may leave drops of its own. Clearing the requests and
  // noting the drop count here leaves the crush alone to be measured.
  clearRequests();
  const int drops = activeDrops();
  cars_->crushFlat(as(ped), {0, 0, 0}, "a truck's wheels");
  EXPECT_EQ(hostsim::pedHealth(ped), 0.0f);
  // No frame has run since the call: a crush takes a living ped from the physics to a corpse at
  // once.
  EXPECT_EQ(stateOf(ped), SlotState::corpse) << "a body that holds its pose";
  const DentCount* d = cars_->dentBudget(as(ped), false);
  ASSERT_NE(d, nullptr);
  // Compared for equality, so a crush that set a further dent flag would fail as well.
  EXPECT_EQ(d->flags, kDentChestRunOver | kDentPelvisRunOver | kDentCrushedFlat);
  const std::vector<SpyRequest> dents = requests(SpyKind::dent);
  ASSERT_EQ(dents.size(), 1u);
  EXPECT_EQ(dents[0].index, 1) << "the root bone";
  EXPECT_EQ(dents[0].flag2, 1) << "the whole body flattened";
  EXPECT_EQ(dents[0].crushed, 1);
  EXPECT_EQ(dents[0].a, 0.0f);
  // The corpse's own pool, then the crush's two.
  const std::vector<SpyRequest> pools = requests(SpyKind::poolOrGame);
  // The order matters, because the pools are told apart by their index: pools[0] is the corpse's
  // own, and the two sizes below belong to the crush.
  ASSERT_EQ(pools.size(), 3u);
  EXPECT_FLOAT_EQ(pools[1].a, 1.5f);
  EXPECT_FLOAT_EQ(pools[2].a, 1.1f);
  const std::vector<SpyRequest> splatter = requests(SpyKind::splatter);
  ASSERT_EQ(splatter.size(), 2u);
  // A crush without a direction splatters across -y and +y.
  EXPECT_FLOAT_EQ(splatter[0].d.y, -1.0f);
  EXPECT_FLOAT_EQ(splatter[1].d.y, 1.0f);
  EXPECT_EQ(splatter[0].index, 34);
  EXPECT_EQ(activeDrops() - drops, 90);
  EXPECT_EQ(countLines(crushedLine(ped, "a truck's wheels")), 1);

  clearRequests();
  // Another direction and another cause still count as the same body: neither may get past the
  // mark left by the first crush.
  cars_->crushFlat(as(ped), {1, 0, 0}, "a train");
  EXPECT_EQ(cars_->spy->count, 0) << "a body is crushed flat once";
  EXPECT_EQ(countLines(crushedLine(ped, "a train")), 0);
}

TEST_F(Crush, AKeptCorpseIsCrushedInItsPose) {
  answer(SpyKind::dent, 1);
  const std::uint32_t ped = corpse();
  const PedSlot& s = *slotOf(ped);
  // Copied before the crush from the slot's stored pose, where boneNodes turns a bone into the
  // index of its node. The dent has to be asked for at this place.
  const vok::V3 pelvis = s.pose[s.boneNodes[vok::kPelvis]].pos;
  clearRequests();
  cars_->crushFlat(as(ped), {1, 0, 0}, "a weight came down");
  EXPECT_EQ(stateOf(ped), SlotState::corpse);
  const std::vector<SpyRequest> dents = requests(SpyKind::dent);
  ASSERT_EQ(dents.size(), 1u);
  EXPECT_NEAR(dents[0].p.x, pelvis.x, 1e-5f);
  EXPECT_NEAR(dents[0].e.x, 1.0f, 1e-5f) << "the crushing thing's way";
  EXPECT_EQ(countLines(crushedLine(ped, "a weight came down")), 1);
}

TEST_F(Crush, WithoutBleedingTheBodyIsStillKilledFlattenedAndLogged) {
  answer(SpyKind::dent, 1);
  // Switched off before the ped is shot, so the shot and the crush run under the same setting.
  settings().Bleed = 0;
  const std::uint32_t ped = staggering();
  clearRequests();
  const int drops = activeDrops();
  cars_->crushFlat(as(ped), {0, 1, 0}, "a train");
  EXPECT_EQ(hostsim::pedHealth(ped), 0.0f);
  EXPECT_EQ(requestCount(SpyKind::dent), 1);
  EXPECT_EQ(requestCount(SpyKind::poolOrGame), 0);
  EXPECT_EQ(requestCount(SpyKind::splatter), 0);
  EXPECT_EQ(activeDrops(), drops);
  EXPECT_EQ(countLines(crushedLine(ped, "a train")), 1);
}

// The flattening is asked for before the body is killed: when the pipeline refuses it, the
// ped lives on as it was and the refusal is said (once, though the weight stays on it).
TEST_F(Crush, ARefusedFlatteningKillsNothingAndIsSaidOnce) {
  answer(SpyKind::dent, 0);
  const std::uint32_t ped = staggering();
  cars_->crushFlat(as(ped), {1, 0, 0}, "a truck's wheels");
  // The second call stands for the weight still resting on the ped. It may try again, but it may
  // not add a second refusal line.
  cars_->crushFlat(as(ped), {1, 0, 0}, "a truck's wheels");
  EXPECT_GT(hostsim::pedHealth(ped), 0.0f);
  EXPECT_EQ(stateOf(ped), SlotState::physics);
  EXPECT_FALSE(slotOf(ped)->dead);
  // A refusal leaves no dent flag behind, so the body isn't marked as crushed flat.
  EXPECT_EQ(cars_->dentBudget(as(ped), false)->flags, 0);
  EXPECT_EQ(countLines(literal("ped " + hex(ped) +
                               ": not crushed flat (a truck's wheels): the flattening was refused")),
            1);
  EXPECT_EQ(countLines(crushedLine(ped, "a truck's wheels")), 0);
}

TEST_F(Crush, APedInAFlinchIsNotCrushed) {
  answer(SpyKind::dent, 1);
  settings().Flinch = 0;
  const std::uint32_t ped = standingPed(10, 10);
  shoot(ped, 10);
  // The case depends on this state: in the other tests the crushed peds are in the physics or
  // already corpses, while a ped in handback has to be left alone.
  ASSERT_EQ(stateOf(ped), SlotState::handback);
  cars_->crushFlat(as(ped), {1, 0, 0}, "a train");
  EXPECT_GT(hostsim::pedHealth(ped), 0.0f);
  EXPECT_EQ(requestCount(SpyKind::dent), 0);
}

TEST_F(Crush, WithoutGroundTheDropsStopNowhere) {
  answer(SpyKind::dent, 1);
  const std::uint32_t ped = staggering();
  // Removed after the ped has gone into the physics, so it stands and is hit on normal ground and
  // just the crush finds none.
  hostsim::removeFlatGround();
  // Read before the crush, because the new drops are written from this index on. The table has
  // 2000 entries and wraps round: from 1950, the 90 drops fill 1950 to 1999 and then 0 to 39.
  const int next = *cars_->airDropNext;
  cars_->crushFlat(as(ped), {1, 0, 0}, "a train");
  for (int i = 0; i < 90; ++i) EXPECT_EQ(cars_->airDrops[(next + i) % 2000].stopHeight, -1e9f) << i;
}

// A weight falling onto a ped: the window under its bottom face, its mass and speed, and the
// peds it never falls on.
struct WeightCase {
  const char* name;
  bool object;  // from the object pool, else a vehicle
  float mass;
  float speed;     // falling, m/s
  float below;     // the torso below the bottom face, m
  bool player;     // the player stands there
  bool inVehicle;  // the ped sits in a vehicle
  bool kills;
};

class Weight : public Crush, public testing::WithParamInterface<WeightCase> {};

TEST_P(Weight, ComesDownOnAPedInItsWindow) {
  const WeightCase& c = GetParam();
  const std::uint32_t ped = c.player ? hostsim::playerPed() : standingPed(10, 10);
  if (c.player) hostsim::runFrames(3);
  if (c.inVehicle) {
    // A seated ped's torso moves, so the seating and its frames come before the torso is read and
    // the weight is placed over it.
    const hostsim::Vec3 p = hostsim::entityPosition(ped);
    hostsim::seatPed(ped, hostsim::spawnVehicle(VehicleModel::Bike, p.x, p.y));
    hostsim::runFrames(2);
  }
  const hostsim::VehicleKind& k = hostsim::vehicleKind(VehicleModel::Car);
  const hostsim::Vec3 torso = hostsim::nodeMatrix(ped, hostsim::nodeOfBone(ped, 3)).pos;
  // The scan looks after the game moved the weight on by one frame.
  const float step = c.speed / kFramesPerSecond;
  // The bottom face starts one frame's fall too high. At 10 m/s the step is 0.2 m, so with `below`
  // at 0.5 it starts 0.7 m over the torso and is 0.5 m over it when the scan looks.
  const hostsim::Vec3 at = {torso.x, torso.y, torso.z + c.below - k.boxMin.z + step};
  std::uint32_t weight;
  if (c.object) {
    // The object gets the car's box, so the height worked out from k.boxMin holds for both pools.
    hostsim::defineModel(k.model, k.boxMin, k.boxMax);
    weight = hostsim::createObject(k.model, at, c.mass);
  } else {
    weight = hostsim::spawnVehicle(VehicleModel::Car, at.x, at.y);
    // spawnVehicle() takes neither a height nor a mass, so the first is set through the matrix and
    // the second is written straight into the vehicle's memory.
    hostsim::Mat m = hostsim::matrixOf(weight);
    m.pos = at;
    hostsim::setMatrix(weight, m);
    hostsim::writeHost<float>(weight + 0x8C, c.mass);
  }
  // Falling at the speed in the frame the scan looks: gravity adds one frame's worth before.
  hostsim::dropEntity(weight, -c.speed + 9.81f / kFramesPerSecond);
  // One frame and no more, since height and speed were chosen for it: at 10 m/s the weight is let
  // go at -9.804, and gravity's 0.196 brings it to -10.
  hostsim::runFrame();
  const std::string line =
      "ped " + hex(ped) + ": a weight came down on it (" + (c.object ? "object" : "vehicle");
  // The pattern leaves mass and speed open, so a case that shouldn't kill fails on a line with any
  // numbers.
  EXPECT_EQ(countLines(literal(line) + ".*"), c.kills ? 1 : 0);
  if (!c.kills) {
    EXPECT_GT(hostsim::pedHealth(ped), 0.0f);
    return;
  }
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, ", %.0f kg, %.1f m/s)", c.mass, c.speed);
  EXPECT_EQ(countLines(literal(line + numbers)), 1);
  EXPECT_EQ(hostsim::pedHealth(ped), 0.0f);
  const PedSlot* s = slotOf(ped);
  ASSERT_NE(s, nullptr);
  // Unlike a direct crushFlat(), the falling weight kills the ped but leaves it in the physics.
  // The flattening waits in weightCrushes.
  EXPECT_EQ(s->state, SlotState::physics);
  EXPECT_TRUE(s->dead);
  EXPECT_EQ(cars_->weightCrushes[0].ped, as(ped)) << "queued for the flattening once it lies";
}

// The refusing rows stay clear of the other limits: the 500 kg object falls at 20 m/s, faster than
// the killing ones, and the slow car is at 0.3 m, nearer than the killing 0.5 m.
INSTANTIATE_TEST_SUITE_P(
    Weights, Weight,
    testing::Values(WeightCase{"ACarAtTenOnTheTorsoHalfAMetreUnder", false, 1200, 10, 0.5f, false, false,
                               true},
                    WeightCase{"NotAMetreUnder", false, 1200, 10, 1.0f, false, false, false},
                    WeightCase{"AHeavyObject", true, 1500, 10, 0.5f, false, false, true},
                    WeightCase{"NotFiveHundredKilos", true, 500, 20, 0.5f, false, false, false},
                    WeightCase{"NotFallingAtThree", false, 1200, 3, 0.3f, false, false, false},
                    WeightCase{"NeverThePlayer", false, 1200, 10, 0.5f, true, false, false},
                    WeightCase{"NeverAPedInAVehicle", false, 1200, 10, 0.5f, false, true, false}),
    [](const testing::TestParamInfo<WeightCase>& info) { return info.param.name; });

TEST_F(Crush, AWeightOnABodyThatLiesCrushesItAtOnce) {
  answer(SpyKind::dent, 1);
  // With car contacts off, the crush has to come from the scan for falling weights and not from
  // the car touching the body.
  hostsim::setCarContacts(false);
  const std::uint32_t ped = corpse();
  const PedSlot& s = *slotOf(ped);
  const vok::V3 chest = s.pose[s.boneNodes[vok::kChest]].pos;
  const hostsim::VehicleKind& k = hostsim::vehicleKind(VehicleModel::Car);
  const std::uint32_t car = hostsim::spawnVehicle(VehicleModel::Car, chest.x, chest.y);
  hostsim::Mat m = hostsim::matrixOf(car);
  // The last 0.2 m is one frame's fall at 10 m/s, which leaves the bottom face 0.3 m over the
  // chest when the scan looks.
  m.pos.z = chest.z + 0.3f - k.boxMin.z + 0.2f;
  hostsim::setMatrix(car, m);
  hostsim::dropEntity(car, -10 + 9.81f / kFramesPerSecond);
  hostsim::runFrame();
  EXPECT_EQ(countLines(crushedLine(ped, "a weight came down")), 1);
  // A body that already lies needs no waiting, so the entry that holds a ped killed on its feet
  // stays empty here.
  EXPECT_EQ(cars_->weightCrushes[0].ped, nullptr) << "nothing left for later";
}

}  // namespace
