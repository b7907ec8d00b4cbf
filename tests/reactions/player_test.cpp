// The player's own physics: bail-outs from moving vehicles, long drops and their landings,
// vehicles that hit him, and the game flinging him up.
#include <cmath>
#include <cstdio>
#include <regex>

#include "car_fixture.h"
#include "reactions/world_scans.h"

namespace {

using hostsim::VehicleModel;
using lwtest::literal;
using rxtest::as;

// Move speeds are kept in metres per frame at this rate, so the tests divide m/s by 50 before
// setting one and multiply by 50 after reading one.
constexpr int kFramesPerSecond = 50;
constexpr float kGravityFrame = 9.81f / kFramesPerSecond;  // m/s the game adds in one frame

class Player : public rxtest::CarTest {
 protected:
  // The rules keep a long drop and the line of a fling 1.5 s and 1 s apart from the last, which
  // the clock counts from 0: a game that has run for a while.
  void SetUp() override {
    CarTest::SetUp();
    // 80 frames at 50 a second are 1.6 s, just past the longer of the two waits.
    hostsim::runFrames(80);
  }
  std::uint32_t player() const { return hostsim::playerPed(); }
  // A car at (x, 0) facing +x, driving at `speed` m/s.
  std::uint32_t carDriving(float x, float y, float speed) {
    const std::uint32_t car = hostsim::spawnVehicle(VehicleModel::Car, x, y, -rxtest::kPi / 2);
    const hostsim::Vec3 at = hostsim::entityPosition(car);
    // The target lies 500 m ahead so that the car is still driving when the test ends: 3 s at 30
    // km/h cover only 25 m.
    hostsim::drive(car, {{{at.x + 500, at.y, at.z}, speed}});
    // Gives the car its full speed from the first frame, with no run-up that would change the
    // speed the log line prints.
    hostsim::setMoveSpeed(car, {speed / 50.0f, 0, 0});
    return car;
  }
  // The player at height `z` falling at `speed` m/s when the world update looks at him next,
  // his body drawn up there a frame before.
  void falling(float z, float speed) {
    hostsim::Mat m = hostsim::matrixOf(player());
    // One frame higher than asked, because the next frame moves him down by speed / 50: for 6 m at
    // 10 m/s he starts at 6.2 m.
    m.pos.z = z + speed / kFramesPerSecond;
    hostsim::setMatrix(player(), m);
    hostsim::setMoveSpeed(player(), {});
    hostsim::runFrame();
    // The frame just run let him drop a little, so he is put back before the real speed is given.
    hostsim::setMatrix(player(), m);
    // Gravity adds 0.196 m/s in the coming frame, so -9.804 m/s is set to reach -10. The values
    // hold for that one frame only: the caller must run it straight after.
    hostsim::setMoveSpeed(player(), {0, 0, (-speed + kGravityFrame) / 50.0f});
  }
};

struct BailCase {
  const char* name;
  float kmh;
  float health;
  const char* damage;  // as the line prints it; null: no bail-out
  float healthAfter;
};

class BailOut : public Player, public testing::WithParamInterface<BailCase> {};

TEST_P(BailOut, TumblesOutOfAFastVehicleWithDamageButNeverBelowOne) {
  const BailCase& c = GetParam();
  hostsim::setCarContacts(false);
  const std::uint32_t car = carDriving(20, 0, c.kmh / rxtest::kKmh);
  hostsim::setPedHealth(player(), c.health);
  hostsim::seatPed(player(), car);
  hostsim::runFrames(5);
  hostsim::leaveVehicle(player(), 1);
  hostsim::runFrames(2);
  // A null damage marks a speed too low for a bail-out: he has no slot and no line is logged.
  if (!c.damage) {
    EXPECT_EQ(slotOf(player()), nullptr);
    EXPECT_EQ(countLines("player: out of a vehicle .*"), 0);
    return;
  }
  char line[128];
  std::snprintf(line, sizeof line, "player: out of a vehicle at %.1f km/h - bail-out tumble, damage %s",
                c.kmh, c.damage);
  EXPECT_EQ(countLines(literal(line)), 1);
  EXPECT_NEAR(hostsim::pedHealth(player()), c.healthAfter, 0.01f);
  const PedSlot* s = slotOf(player());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->state, SlotState::physics);
  EXPECT_TRUE(s->wideSafeRange);
  EXPECT_GE(s->timeLimit, 7.0f);
  hostsim::runFrame();
  EXPECT_EQ(*cars_->cjInPhysics, 1) << "no steering while the body is in the physics";
  EXPECT_EQ(cars_->cjWatch->lastBailCar, as<CVehicle>(car));
}

// Damage is 1.5 for each m/s above 9. 35 km/h is 9.72 m/s, so 1.08 is lost and "1" is printed; 25
// km/h is 6.94 m/s, under the 9. 55 km/h gives 9.42, printed as "9" in full although health 5
// stops at 1.
INSTANTIATE_TEST_SUITE_P(Speeds, BailOut,
                         testing::Values(BailCase{"At35", 35.0f, 100.0f, "1",
                                                  100.0f - (35.0f / 3.6f - 9) * 1.5f},
                                         BailCase{"NotAt25", 25.0f, 100.0f, nullptr, 100.0f},
                                         BailCase{"NeverBelowOneHealth", 55.0f, 5.0f, "9", 1.0f}),
                         [](const testing::TestParamInfo<BailCase>& info) { return info.param.name; });

TEST_F(Player, ALongDropGoesIntoThePhysicsAndItsLandingCosts) {
  hostsim::runFrames(3);
  falling(6.0f, 10.0f);
  hostsim::runFrame();
  EXPECT_EQ(countLines(literal("player: long drop (10.0 m/s down, 6.0 m to the ground) - physics")), 1);
  const PedSlot* s = slotOf(player());
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->playerFall);
  hostsim::runFrame();
  EXPECT_EQ(*cars_->cjInPhysics, 1);
  ASSERT_TRUE(runUntil([&] { return countLines("player: landed at .*") == 1; }, 3 * kFramesPerSecond));
  const std::regex re("player: landed at ([0-9.]+) m/s, damage ([0-9]+) -> health ([0-9]+)");
  for (const std::string& l : log()) {
    std::smatch m;
    if (!std::regex_match(l, m, re)) continue;
    const float speed = std::stof(m[1]), damage = std::stof(m[2]), health = std::stof(m[3]);
    EXPECT_GT(speed, 10.0f) << "it fell on from 10 m/s";
    // A landing at 14.0 m/s costs (14 - 8.5) * 9 = 49.5. The tolerance covers the rounding of the
    // printed damage (0.5) and of the printed speed (0.05 m/s * 9 = 0.45).
    EXPECT_NEAR(damage, std::fmax(0.0f, (speed - 8.5f) * 9.0f), 0.5f + 0.45f);
    // Damage and health are both printed as whole numbers, so their rounding errors can add up to
    // 1.
    EXPECT_NEAR(health, 100.0f - damage, 1.0f);
    EXPECT_NEAR(hostsim::pedHealth(player()), health, 0.5f);
  }
  hostsim::runFrames(10);
  EXPECT_EQ(countLines("player: landed at .*"), 1) << "a drop owes one landing";
}

struct DropCase {
  const char* name;
  float height;
  float speed;
  std::int32_t weapon;
  bool water;
};

class NoDrop : public Player, public testing::WithParamInterface<DropCase> {};

TEST_P(NoDrop, StartsNothing) {
  const DropCase& c = GetParam();
  hostsim::runFrames(3);
  // Weapon and water have to be in place before the fall, since the drop is judged in the single
  // frame after it.
  if (c.weapon) hostsim::setPedWeapon(player(), c.weapon);
  if (c.water) hostsim::addWater(-5, -5, 5, 5, 0.1f);
  falling(c.height, c.speed);
  hostsim::runFrame();
  EXPECT_EQ(countLines("player: long drop .*"), 0);
  EXPECT_EQ(slotOf(player()), nullptr);
}

// The cases depart from the drop of 6 m at 10 m/s that does start the physics in the test above,
// by height, speed, water or weapon, so the named condition is what holds it back.
INSTANTIATE_TEST_SUITE_P(Drops, NoDrop,
                         testing::Values(DropCase{"FourMetresIsNoLongDrop", 4.0f, 10.0f, 0, false},
                                         DropCase{"Beyond80msDown", 40.0f, 90.0f, 0, false},
                                         DropCase{"OntoWater", 6.0f, 10.0f, 0, true},
                                         DropCase{"WithTheExemptWeapon", 6.0f, 10.0f, 46, false},
                                         DropCase{"SlowerThanTheFallSpeed", 6.0f, 3.0f, 0, false}),
                         [](const testing::TestParamInfo<DropCase>& info) { return info.param.name; });

struct CarHitCase {
  const char* name;
  float kmh;
  float aside;  // the player's distance from the car's side
  bool hit;
};

class HitByACar : public Player, public testing::WithParamInterface<CarHitCase> {};

TEST_P(HitByACar, InsideTheWidenedBoxAtTheSpeedThatCounts) {
  const CarHitCase& c = GetParam();
  hostsim::setCarContacts(false);
  hostsim::runFrames(3);
  // A car facing +x has its left side toward +y. With its centre at -(boxMax.x + aside), that side
  // runs along y = -aside.
  const hostsim::VehicleKind& k = hostsim::vehicleKind(VehicleModel::Car);
  // Passing the player with its left side `aside` metres from him.
  carDriving(-10, -(k.boxMax.x + c.aside), c.kmh / rxtest::kKmh);
  // In 3 s the car covers 25 m at 30 km/h and 12.5 m at 15 km/h. Starting at x = -10, even the
  // slow one gets past x = 0, so a missing hit is not a car that never arrived.
  hostsim::runFrames(3 * kFramesPerSecond);
  char line[64];
  std::snprintf(line, sizeof line, "player: hit by a vehicle at %.1f km/h", c.kmh);
  EXPECT_EQ(countLines(literal(line)), c.hit ? 1 : 0);
  EXPECT_EQ(countLines(literal("ped " + rxtest::hex(player()) + ": hit, weapon 49") + ".*"), c.hit ? 1 : 0);
}

// The first case is the hit; the others change one value each, the speed or the distance. They
// place the speed limit between 15 and 30 km/h and the widening of the box between 0.2 and 0.5 m.
INSTANTIATE_TEST_SUITE_P(Cars, HitByACar,
                         testing::Values(CarHitCase{"At30JustBesideTheCar", 30.0f, 0.2f, true},
                                         CarHitCase{"NotAt15", 15.0f, 0.2f, false},
                                         CarHitCase{"NotFurtherAside", 30.0f, 0.5f, false}),
                         [](const testing::TestParamInfo<CarHitCase>& info) { return info.param.name; });

TEST_F(Player, FlungUpByTheGameHeIsHeldToThreeMetresASecondSaidOnceASecond) {
  hostsim::runFrames(3);
  for (int i = 0; i < 3; ++i) {
    // Gravity takes 0.196 m/s off in the frame, so he is seen rising at exactly 12.0 m/s, as the
    // line prints it.
    hostsim::setMoveSpeed(player(), {0, 0, (12.0f + kGravityFrame) / 50.0f});
    hostsim::runFrame();
    EXPECT_NEAR(hostsim::readHost<float>(player() + 0x4C) * 50.0f, 3.0f, 1e-4f);
    // Each round takes 11 frames, so the three flings fall within 0.66 s: every one is held to 3
    // m/s, but only the first is logged.
    hostsim::runFrames(10);
  }
  EXPECT_EQ(countLines(literal("player: flung up at 12.0 m/s by the game's collision - held to 3 m/s")), 1);
}

TEST_F(Player, WithoutHisRagdollNothingOfHisOwnStartsOrBlocks) {
  settings().PlayerRagdoll = 0;
  hostsim::runFrames(3);
  // The same drop that starts the physics while the ragdoll is on, so the setting alone makes the
  // difference.
  falling(6.0f, 10.0f);
  hostsim::runFrame();
  EXPECT_EQ(slotOf(player()), nullptr);
  EXPECT_EQ(*cars_->cjInPhysics, 0);
}

}  // namespace
