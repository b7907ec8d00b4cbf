// The vehicle scan of the world update: braces and pushes by peds ahead of a car, wheels over
// lying bodies, crushing vehicles, and the player's wheels spinning on a body.
#include <cmath>

#include "blood/blood_ops.h"
#include "car_fixture.h"
#include "gore/dents.h"
#include "gore/ped_gore.h"
#include "reactions/car_scan.h"

namespace {

using hostsim::VehicleModel;
using lwtest::literal;
using rxtest::as;
using rxtest::hex;

constexpr int kFramesPerSecond = 50;
constexpr float kBumperInset = 0.2f;  // the default CarBumperInset: the scan's box is that much shorter

class CarScan : public rxtest::CarTest {
 protected:
  void SetUp() override {
    CarTest::SetUp();
    // The scan alone decides here: the game reports no contacts.
    hostsim::setCarContacts(false);
  }

  // A car facing +x whose leading end lies `ahead` metres short of the ped when the scan of the
  // next frame looks (the car moves first in a frame). Negative speeds reverse: the back leads.
  std::uint32_t carAhead(std::uint32_t ped, VehicleModel kind, float ahead, float speed) {
    const hostsim::VehicleKind& k = hostsim::vehicleKind(kind);
    const hostsim::Vec3 p = hostsim::entityPosition(ped);
    const float front = k.boxMax.y - kBumperInset, back = k.boxMin.y + kBumperInset;
    const float move = speed / kFramesPerSecond;
    const float x = speed >= 0 ? p.x - front - ahead - move : p.x - back + ahead - move;
    const std::uint32_t car = hostsim::spawnVehicle(kind, x, p.y, -rxtest::kPi / 2);
    const hostsim::Vec3 at = hostsim::entityPosition(car);
    hostsim::drive(car, {{{speed >= 0 ? at.x + 100 : at.x - 100, at.y, at.z}, speed}});
    hostsim::setMoveSpeed(car, {speed / 50.0f, 0, 0});
    return car;
  }

  // A ped shot dead and come to rest as a corpse.
  std::uint32_t corpse(float x, float y) {
    const std::uint32_t ped = standingPed(x, y);
    shoot(ped, 200);
    EXPECT_TRUE(runUntil([&] { return stateOf(ped) == SlotState::corpse; }, 12 * kFramesPerSecond));
    return ped;
  }
  vok::V3 posePoint(std::uint32_t ped, int point) {
    const PedSlot& s = *slotOf(ped);
    return s.pose[s.boneNodes[point]].pos;
  }

  // A vehicle facing +x whose rear left wheel stands over the point when the next scan looks,
  // driving on at `speed`.
  std::uint32_t wheelOver(vok::V3 point, VehicleModel kind, float speed, float mass = 0) {
    const hostsim::VehicleKind& k = hostsim::vehicleKind(kind);
    const float y0 = k.boxMin.y + kBumperInset, y1 = k.boxMax.y - kBumperInset;
    const float length = y1 - y0;
    const float axle = y0 + 0.18f * length;
    const float mid = (k.boxMin.x + k.boxMax.x) * 0.5f;
    const bool singleTrack = k.type == 9 || k.type == 10;
    const float column = singleTrack ? mid : mid - 0.78f * (k.boxMax.x - k.boxMin.x) * 0.5f;
    // Facing +x, the car's right is -y: its local x is the world's -y.
    const std::uint32_t car = hostsim::spawnVehicle(kind, point.x - axle - speed / kFramesPerSecond,
                                                    point.y + column, -rxtest::kPi / 2);
    if (mass > 0) hostsim::writeHost<float>(car + 0x8C, mass);
    const hostsim::Vec3 at = hostsim::entityPosition(car);
    hostsim::drive(car, {{{at.x + 100, at.y, at.z}, speed}});
    hostsim::setMoveSpeed(car, {speed / 50.0f, 0, 0});
    return car;
  }
};

// A standing ped ahead of a car faster than a push: it braces when the car will be on it within
// CarBraceTime and does not stop short.
struct BraceCase {
  const char* name;
  float braceTime;
  float ahead;
  bool braces;
};

class Brace : public CarScan, public testing::WithParamInterface<BraceCase> {};

TEST_P(Brace, WhenTheCarIsOnItWithinTheBraceTime) {
  const BraceCase& c = GetParam();
  settings().CarBraceTime = c.braceTime;
  const std::uint32_t ped = standingPed(10, 10);
  const float speed = 20.0f / rxtest::kKmh;
  const std::uint32_t car = carAhead(ped, VehicleModel::Car, c.ahead, speed);
  hostsim::runFrame();
  const PedSlot* s = slotOf(ped);
  ASSERT_EQ(s != nullptr, c.braces);
  if (!s) return;
  EXPECT_EQ(s->state, SlotState::physics);
  EXPECT_EQ(s->contactCar, as<CVehicle>(car));
  EXPECT_FLOAT_EQ(s->timeLimit, 4.0f);
  char text[96];
  std::snprintf(text, sizeof text, ": braces for a car at 5.6 m/s (%.1f m)", c.ahead);
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + text)), 1);
}

INSTANTIATE_TEST_SUITE_P(Ahead, Brace,
                         testing::Values(BraceCase{"TwoMetresIsBeyondAFifteenthOfASecond", 0.15f, 2.0f,
                                                   false},
                                         BraceCase{"OneMetreIsWithinThreeTenths", 0.3f, 1.0f, true},
                                         BraceCase{"TooCloseToBrace", 0.3f, 0.25f, false}),
                         [](const testing::TestParamInfo<BraceCase>& info) { return info.param.name; });

// A car braking hard enough to stop short of the ped never makes it brace; the same car not
// braking does.
TEST_F(CarScan, ACarThatStopsShortIsNotBracedFor) {
  settings().CarBraceTime = 0.5f;
  for (bool brakes : {true, false}) {
    const std::uint32_t ped = standingPed(brakes ? 10.0f : -30.0f, 10);
    // From 6 m/s at 6 m/s2 the car stops 0.5 m short; it comes within half a second of the ped
    // only once it brakes.
    const float s0 = 6.0f, a = 6.0f;
    const std::uint32_t car = carAhead(ped, VehicleModel::Car, 0.5f + s0 * s0 / (2 * a), s0);
    if (brakes) {
      const hostsim::Vec3 at = hostsim::entityPosition(car);
      hostsim::drive(car, {{{at.x + 100, at.y, at.z}, 0.0f, a}});
    }
    bool braced = false;
    for (int f = 0; f < 2 * kFramesPerSecond && !braced; ++f) {
      hostsim::runFrame();
      braced = slotOf(ped) != nullptr;
    }
    EXPECT_EQ(braced, !brakes) << (brakes ? "braking" : "not braking");
    EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": braces for a car at ") + ".*"), brakes ? 0 : 1);
  }
}

// A slow car nosing into a standing ped pushes it; a ped that runs is not pushed.
struct PushCase {
  const char* name;
  float speed;     // the car's, negative reversing
  float ahead;     // of the leading end
  float pedSpeed;  // the ped's own, across the car's way
  bool pushed;
};

class Push : public CarScan, public testing::WithParamInterface<PushCase> {};

TEST_P(Push, StartsWithTheTimeLimitOfTheWayTheBodyTakesIt) {
  const PushCase& c = GetParam();
  const std::uint32_t ped = standingPed(10, 10);
  const std::uint32_t car = carAhead(ped, VehicleModel::Car, c.ahead, c.speed);
  if (c.pedSpeed > 0) hostsim::setMoveSpeed(ped, {0, c.pedSpeed / 50.0f, 0});
  hostsim::runFrame();
  const PedSlot* s = slotOf(ped);
  ASSERT_EQ(s != nullptr, c.pushed);
  if (!s) return;
  EXPECT_EQ(s->contactCar, as<CVehicle>(car));
  const bool rides = s->ragdoll.legFilterOn;
  EXPECT_FLOAT_EQ(s->timeLimit, rides ? 30.0f : 12.0f);
  const char* word = rides ? (s->ragdoll.carGrabbing ? "pushed (grabber)" : "pushed") : "knocked";
  char text[96];
  std::snprintf(text, sizeof text, ": %s by a car at %.1f m/s", word, std::fabs(c.speed));
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + text)), 1);
}

INSTANTIATE_TEST_SUITE_P(SlowCars, Push,
                         testing::Values(PushCase{"NosingIntoAStandingPed", 1.0f, 0.05f, 0, true},
                                         PushCase{"NotARunningOne", 1.0f, 0.05f, 3.0f, false},
                                         PushCase{"ReversingTheBackLeads", -2.0f, 0.05f, 0, true},
                                         PushCase{"NotBeyondTheHands", 1.0f, 1.0f, 0, false}),
                         [](const testing::TestParamInfo<PushCase>& info) { return info.param.name; });

// Wheels over a lying body: what each vehicle does to the chest.
struct WheelCase {
  const char* name;
  VehicleModel kind;
  float speed;
  float mass;        // 0: the kind's own
  const char* line;  // after "ped <ped>: "; null for none
  bool crushes;
};

class Wheels : public CarScan, public testing::WithParamInterface<WheelCase> {};

TEST_P(Wheels, OverTheChest) {
  const WheelCase& c = GetParam();
  answer(SpyKind::dent, 1);
  const std::uint32_t ped = corpse(10, 10);
  hostsim::setPedHealth(ped, 100);  // to see the wheel kill
  clearRequests();
  wheelOver(posePoint(ped, vok::kChest), c.kind, c.speed, c.mass);
  hostsim::runFrame();
  if (!c.line) {
    EXPECT_EQ(requestCount(SpyKind::wheelOver), 0);
    EXPECT_EQ(requestCount(SpyKind::dent), 0);
    return;
  }
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": " + c.line)), 1);
  EXPECT_EQ(hostsim::pedHealth(ped), 0.0f);
  const DentCount* d = cars_->dentBudget(as(ped), false);
  ASSERT_NE(d, nullptr);
  if (c.crushes) {
    EXPECT_EQ(d->flags & kDentCrushedFlat, kDentCrushedFlat);
    return;
  }
  const std::vector<SpyRequest> dents = requests(SpyKind::dent);
  const SpyRequest* chest = nullptr;
  for (const SpyRequest& q : dents) {
    if (q.index == 3) chest = &q;
  }
  ASSERT_NE(chest, nullptr) << "a dent of the chest bone";
  EXPECT_NEAR(chest->depth, 0.056f, 1e-5f);
  EXPECT_FLOAT_EQ(chest->halfU, 0.26f);
  EXPECT_FLOAT_EQ(chest->halfV, 0.13f);
  EXPECT_EQ(chest->crushed, 1);
  EXPECT_EQ(chest->flag2, 0) << "not the whole body flattened";
  EXPECT_NEAR(chest->d.z, -1.0f, 1e-5f) << "pressed down along the car's up";
  EXPECT_EQ(d->flags & kDentChestRunOver, kDentChestRunOver);
}

INSTANTIATE_TEST_SUITE_P(
    Vehicles, Wheels,
    testing::Values(WheelCase{"ACarDentsTheChestAndKills", VehicleModel::Car, 5.0f, 0,
                              "chest under a wheel (1200 kg, 5.0 m/s)", false},
                    WheelCase{"ATruckCrushesTheBodyFlat", VehicleModel::Truck, 5.0f, 0,
                              "crushed flat (a truck's wheels)", true},
                    WheelCase{"FiveTonnesIsATruck", VehicleModel::Car, 5.0f, 5000,
                              "crushed flat (a truck's wheels)", true},
                    WheelCase{"ATrain", VehicleModel::Train, 5.0f, 0, "crushed flat (a train)", true},
                    WheelCase{"FasterThan70IsIgnored", VehicleModel::Car, 72.0f, 0, nullptr, false},
                    WheelCase{"SlowerThanWalkingIsNot", VehicleModel::Car, 0.5f, 0, nullptr, false}),
    [](const testing::TestParamInfo<WheelCase>& info) { return info.param.name; });

TEST_F(CarScan, ALightVehicleOverAHeadOnlyMarksItOnce) {
  const std::uint32_t ped = corpse(10, 10);
  clearRequests();
  wheelOver(posePoint(ped, vok::kHead), VehicleModel::Car, 3.0f, 400);
  hostsim::runFrame();
  const DentCount* d = cars_->dentBudget(as(ped), false);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->flags & kDentHeadRunOver, kDentHeadRunOver);
  EXPECT_EQ(requestCount(SpyKind::dent), 0);
  const int wheels = requestCount(SpyKind::wheelOver);
  EXPECT_GE(wheels, 1);
  hostsim::runFrames(3);
  int headWheels = 0;
  for (const SpyRequest& q : requests(SpyKind::wheelOver)) headWheels += q.a == 1.6f ? 1 : 0;
  EXPECT_EQ(headWheels, 1) << "the head is not run over twice";
}

// Wheels of the vehicle types the game gives no wheels on bodies, and a bike's one column.
TEST_F(CarScan, VehicleTypesThreeToFiveNeverRunOverBodiesAndABikeRunsItsOneColumn) {
  const std::uint32_t ped = corpse(10, 10);
  // Cut-off pieces keep the corpse from being set moving by the cars that come near it.
  rx_->pedGore[0].ped = as(ped);
  rx_->pedGore[0].clump = as<void>(hostsim::pedClump(ped));
  for (std::int32_t type : {3, 4, 5}) {
    clearRequests();
    const std::uint32_t car = wheelOver(posePoint(ped, vok::kChest), VehicleModel::Car, 3.0f);
    hostsim::writeHost<std::int32_t>(car + 0x590, type);
    hostsim::runFrame();
    EXPECT_EQ(requestCount(SpyKind::wheelOver), 0) << "type " << type;
    hostsim::freeVehicle(car);
  }
  clearRequests();
  wheelOver(posePoint(ped, vok::kChest), VehicleModel::Bike, 3.0f);
  hostsim::runFrame();
  const std::vector<SpyRequest> wheels = requests(SpyKind::wheelOver);
  ASSERT_GE(wheels.size(), 1u);
  EXPECT_EQ(wheels[0].p.x, 0.0f) << "the bike's one column runs along its middle";
  EXPECT_EQ(wheels[0].flag, 1) << "single track";
}

// The player's wheels spinning on a body under a driven wheel.
struct BurnoutCase {
  const char* name;
  char drive;
  std::int16_t pad;
  int burnouts;  // in ten frames
};

class Burnout : public CarScan, public testing::WithParamInterface<BurnoutCase> {};

TEST_P(Burnout, FlingsBloodAtMostEvery55ms) {
  const BurnoutCase& c = GetParam();
  const std::uint32_t ped = corpse(10, 10);
  const std::uint32_t car = wheelOver(posePoint(ped, vok::kChest), VehicleModel::Car, 0.0f);
  hostsim::setDriveLetter(car, c.drive);
  hostsim::seatPed(hostsim::playerPed(), car);
  hostsim::setPad(0, c.pad);
  clearRequests();
  // The wheel over the body makes its own bloody wheel; told to do nothing, only the burnout's
  // requests are counted. Drops fly and land meanwhile: those written are counted.
  answer(SpyKind::wheelOver, 0);
  const int dropsBefore = *cars_->airDropNext;
  hostsim::runFrames(10);
  EXPECT_EQ(requestCount(SpyKind::bloodyWheel), c.burnouts);
  EXPECT_EQ(requestCount(SpyKind::mist), 2 * c.burnouts);
  EXPECT_EQ(requestCount(SpyKind::pool), c.burnouts);
  EXPECT_EQ(requestCount(SpyKind::softHit), c.burnouts);
  EXPECT_EQ((*cars_->airDropNext - dropsBefore + kAirDropCount) % kAirDropCount, 26 * c.burnouts);
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": a burnout on the body - blood flung off the tyre")),
            c.burnouts ? 1 : 0);
  if (!c.burnouts) return;
  hostsim::runFrames(100);  // 2.2 s in all
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": a burnout on the body - blood flung off the tyre")), 2);
}

INSTANTIATE_TEST_SUITE_P(Wheels, Burnout,
                         testing::Values(BurnoutCase{"RearDriveOnTheRearWheel", 'R', 100, 4},
                                         BurnoutCase{"AllWheelDrive", '4', 100, 4},
                                         BurnoutCase{"FrontDriveLeavesTheRearWheelStill", 'F', 100, 0},
                                         BurnoutCase{"APadBarelyPressed", 'R', 40, 0}),
                         [](const testing::TestParamInfo<BurnoutCase>& info) { return info.param.name; });

}  // namespace
