// Vehicles meeting peds through the game's ped-hit-by-vehicle routine: which contacts the
// plugin takes over, the blood marks on the car, and the restarts of bodies.
#include <cmath>

#include "car_fixture.h"
#include "gore/dents.h"
#include "gore/ped_gore.h"
#include "reactions/car_hits.h"

namespace {

using hostsim::Routine;
using hostsim::VehicleModel;
using lwtest::literal;
using rxtest::as;
using rxtest::hex;

constexpr int kFramesPerSecond = 50;

class CarHits : public rxtest::CarTest {
 protected:
  // A car standing with its nose at the ped, its move speed `speed` m/s toward it. The game's
  // contacts stay off: the test reports them itself.
  std::uint32_t carTouching(std::uint32_t ped, float speed) {
    hostsim::setCarContacts(false);
    const hostsim::Vec3 p = hostsim::entityPosition(ped);
    const std::uint32_t car = hostsim::spawnVehicle(VehicleModel::Car, p.x - 2.3f, p.y, -rxtest::kPi / 2);
    hostsim::setMoveSpeed(car, {speed / 50.0f, 0, 0});
    return car;
  }
  void touch(std::uint32_t ped, std::uint32_t car, float impulse = 9.0f) {
    hostsim::gamePedHitByVehicle(ped, car, impulse, 0);
  }
};

// The hook: a slow car goes to the ragdoll first and the game's routine stays out of it; a
// creeping car is the game's alone; a fast one is the game's first and the ragdoll's after.
struct HookCase {
  const char* name;
  float speed;
  bool reaction;
  std::size_t gameCalls;
};

class VehicleHook : public CarHits, public testing::WithParamInterface<HookCase> {};

TEST_P(VehicleHook, HandsTheContactOverByItsSpeed) {
  const HookCase& c = GetParam();
  const std::uint32_t ped = standingPed(10, 10);
  const std::uint32_t car = carTouching(ped, c.speed);
  hostsim::clearHostCalls();
  touch(ped, car);
  EXPECT_EQ(hostsim::callCount(Routine::PedHitByVehicle), c.gameCalls);
  const PedSlot* s = slotOf(ped);
  ASSERT_EQ(s != nullptr, c.reaction);
  if (!s) return;
  EXPECT_EQ(s->state, SlotState::physics);
  EXPECT_EQ(s->contactCar, as<CVehicle>(car));
  // The following contacts of the same car are the ragdoll's as long as it holds the car.
  hostsim::runFrames(5);
  touch(ped, car);
  EXPECT_EQ(hostsim::callCount(Routine::PedHitByVehicle), c.gameCalls);
}

INSTANTIATE_TEST_SUITE_P(Speeds, VehicleHook,
                         testing::Values(HookCase{"WalkingPaceIsTheRagdolls", 3.0f, true, 0},
                                         HookCase{"CreepingIsTheGames", 0.2f, false, 1},
                                         HookCase{"FastIsTheGamesFirst", 8.0f, true, 1}),
                         [](const testing::TestParamInfo<HookCase>& info) { return info.param.name; });

TEST_F(CarHits, TheSameCarAgainWithin600msIsIgnoredAndAfterItHitsAgain) {
  const std::uint32_t ped = standingPed(10, 10);
  const std::uint32_t car = carTouching(ped, 3.0f);
  touch(ped, car);
  PedSlot* s = slotOf(ped);
  ASSERT_NE(s, nullptr);
  const std::uint32_t first = s->lastCarHitMs;
  hostsim::runFrames(15);  // 300 ms
  ASSERT_EQ(s->contactCar, as<CVehicle>(car));
  cars_->carHitsPed(as(ped), as<CVehicle>(car), 0);
  EXPECT_EQ(s->lastCarHitMs, first);
  hostsim::runFrames(20);  // 700 ms after the first
  ASSERT_EQ(s->contactCar, as<CVehicle>(car));
  cars_->carHitsPed(as(ped), as<CVehicle>(car), 0);
  EXPECT_EQ(s->lastCarHitMs, hostsim::gameTimeMs());
}

TEST_F(CarHits, ACreepingCarStartsNothingAndLeavesTheGamesRoutineToIt) {
  const std::uint32_t ped = standingPed(10, 10);
  const std::uint32_t car = carTouching(ped, 0.2f);
  cars_->carHitsPed(as(ped), as<CVehicle>(car), 0);
  EXPECT_EQ(slotOf(ped), nullptr);
}

// Blood marks on the car: only above 4 m/s, once per ped and car in 1.5 s, the body ignored by
// the line test while the rays are cast and the game's ignore word put back after.
TEST_F(CarHits, MarksTheCarOnlyAbove4msAndOncePerPedAndCarIn1500ms) {
  settings().ReactCars = 0;  // the marks need no reaction
  const std::uint32_t ped = standingPed(10, 10);
  const std::uint32_t car = carTouching(ped, 4.0f);
  const std::uint32_t sentinel = hostsim::playerPed();
  hostsim::writeHost<std::uint32_t>(0xB7CD68, sentinel);
  cars_->carHitsPed(as(ped), as<CVehicle>(car), 0);
  EXPECT_EQ(requestCount(SpyKind::carMark), 0) << "4 m/s is not above 4";
  EXPECT_EQ(cars_->bodyOnCar[0].ped, nullptr);

  hostsim::setMoveSpeed(car, {4.5f / 50.0f, 0, 0});
  // The blood effects are told to lay nothing, so that every ray is cast: two body rays, and
  // three at the front the car drives with.
  answer(SpyKind::carMark, 0);
  cars_->carHitsPed(as(ped), as<CVehicle>(car), 0);
  const std::vector<SpyRequest> marks = requests(SpyKind::carMark);
  ASSERT_EQ(marks.size(), 5u);
  for (const SpyRequest& m : marks) {
    EXPECT_EQ(m.ped, as(ped)) << "the line test passes the body by";
    EXPECT_EQ(m.vehicle, as<CVehicle>(car));
  }
  EXPECT_EQ(hostsim::readHost<std::uint32_t>(0xB7CD68), sentinel);
  EXPECT_EQ(cars_->bodyOnCar[0].ped, as(ped));
  EXPECT_NEAR(cars_->bodyOnCar[0].speed, 4.5f, 1e-4f);
  EXPECT_EQ(slotOf(ped), nullptr) << "ReactCars off: no reaction";

  clearRequests();
  hostsim::runFrames(74);  // 1480 ms
  hostsim::setMoveSpeed(car, {4.5f / 50.0f, 0, 0});
  cars_->carHitsPed(as(ped), as<CVehicle>(car), 0);
  EXPECT_EQ(requestCount(SpyKind::carMark), 0);
  hostsim::runFrames(2);
  cars_->carHitsPed(as(ped), as<CVehicle>(car), 0);
  EXPECT_GT(requestCount(SpyKind::carMark), 0) << "1520 ms later";
}

TEST_F(CarHits, AFirstRayThatLaysAMarkIsTheOnlyBodyRay) {
  settings().ReactCars = 0;
  const std::uint32_t ped = standingPed(10, 10);
  const std::uint32_t car = carTouching(ped, 6.0f);
  answer(SpyKind::carMark, 1);
  cars_->carHitsPed(as(ped), as<CVehicle>(car), 0);
  EXPECT_EQ(requestCount(SpyKind::carMark), 4);
  EXPECT_EQ(
      countLines(literal("ped " + hex(ped) + ": hit by car " + hex(car) + " at 22 km/h - 4 marks on it")), 1);
}

TEST_F(CarHits, APedKilledByTheHitDiesOnceWithTheDeadTime) {
  const std::uint32_t ped = standingPed(10, 10);
  const std::uint32_t car = carTouching(ped, 3.0f);
  touch(ped, car);
  PedSlot* s = slotOf(ped);
  ASSERT_NE(s, nullptr);
  hostsim::runFrames(15);
  hostsim::setPedHealth(ped, 0);
  s->contactCar = nullptr;
  cars_->carHitsPed(as(ped), as<CVehicle>(car), 0);
  ASSERT_EQ(slotOf(ped), s);
  EXPECT_TRUE(s->dead);
  EXPECT_TRUE(s->ragdoll.dead);
  EXPECT_GE(s->timeLimit, s->clock + settings().DeadPhysicsTime - 1e-4f);
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": hit by a car at 3.0 m/s (impulse 0), ") + ".*dead 1"),
            1);
}

// Kept corpses struck by a car are set moving again, unless something keeps them as they are.
struct CorpseCase {
  const char* name;
  void (*prepare)(const CarEntries&, const ReactionEntries&, std::uint32_t ped);
  bool restarts;
};

class CorpseStruck : public CarHits, public testing::WithParamInterface<CorpseCase> {};

TEST_P(CorpseStruck, IsSetMovingOnlyWhenNothingKeepsIt) {
  const CorpseCase& c = GetParam();
  const std::uint32_t ped = standingPed(10, 10);
  shoot(ped, 200);
  ASSERT_TRUE(runUntil([&] { return stateOf(ped) == SlotState::corpse; }, 12 * kFramesPerSecond));
  const std::uint32_t car = carTouching(ped, 5.0f);
  if (c.prepare) c.prepare(*cars_, *rx_, ped);
  cars_->carHitsPed(as(ped), as<CVehicle>(car), 0);
  if (!c.restarts) {
    EXPECT_EQ(stateOf(ped), SlotState::corpse);
    return;
  }
  ASSERT_EQ(stateOf(ped), SlotState::physics);
  const PedSlot& s = *slotOf(ped);
  EXPECT_TRUE(s.ragdoll.ignoreAnim) << "put down before the car's hit";
  EXPECT_TRUE(s.dead);
  EXPECT_EQ(s.contactCar, as<CVehicle>(car));
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": reaction ends (corpse hit by a car) after ") + ".*"),
            1);
}

INSTANTIATE_TEST_SUITE_P(
    Corpses, CorpseStruck,
    testing::Values(CorpseCase{"APlainCorpse", nullptr, true},
                    CorpseCase{"WithCutOffPieces",
                               [](const CarEntries&, const ReactionEntries& rx, std::uint32_t ped) {
                                 rx.pedGore[0].ped = as(ped);
                                 rx.pedGore[0].clump = as<void>(hostsim::pedClump(ped));
                               },
                               false},
                    CorpseCase{"CrushedFlat",
                               [](const CarEntries& cars, const ReactionEntries&, std::uint32_t ped) {
                                 cars.dentBudget(as(ped), true)->flags |= kDentCrushedFlat;
                               },
                               false},
                    // No reaction could start for it: it stays the corpse it is rather than
                    // being ended for nothing.
                    CorpseCase{"NoRoomForAReaction",
                               [](const CarEntries&, const ReactionEntries&, std::uint32_t) {
                                 // One living ragdoll fills the only active place.
                                 lwtest::pluginSettings().MaxActive = 1;
                                 const std::uint32_t other = hostsim::createPed(14, 10, hostsim::kRootHeight);
                                 hostsim::runFrames(3);
                                 hostsim::gameDamage(other, hostsim::playerPed(), rxtest::kPistol, 25,
                                                     rxtest::kLeftLeg, 0);
                               },
                               false},
                    CorpseCase{"ItsSkeletonChanged",
                               [](const CarEntries&, const ReactionEntries&, std::uint32_t ped) {
                                 hostsim::setBodyLink(ped, hostsim::BodyLink::Hierarchy,
                                                      hostsim::makeSpareHierarchy());
                               },
                               false}),
    [](const testing::TestParamInfo<CorpseCase>& info) { return info.param.name; });

TEST_F(CarHits, AFlinchIsEndedByACarAndTheBodyGoesIntoThePhysics) {
  const std::uint32_t ped = standingPed(10, 10);
  settings().Flinch = 0;
  shoot(ped, 10);
  ASSERT_EQ(stateOf(ped), SlotState::handback);
  const std::uint32_t car = carTouching(ped, 2.0f);
  cars_->carHitsPed(as(ped), as<CVehicle>(car), 0);
  EXPECT_EQ(stateOf(ped), SlotState::physics);
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": reaction ends (hit by a car) after ") + ".*"), 1);
}

TEST_F(CarHits, APausedRiderIsNotHitByItsOwnBike) {
  const std::uint32_t ped = standingPed(10, 10);
  const std::uint32_t car = carTouching(ped, 3.0f);
  cars_->carHitPause[3] = {as(ped), as<CVehicle>(car),
                           static_cast<std::int32_t>(hostsim::gameTimeMs() + 100)};
  cars_->carHitsPed(as(ped), as<CVehicle>(car), 0);
  EXPECT_EQ(slotOf(ped), nullptr);
  hostsim::runFrames(6);
  cars_->carHitsPed(as(ped), as<CVehicle>(car), 0);
  EXPECT_NE(slotOf(ped), nullptr) << "the pause is over";
}

}  // namespace
