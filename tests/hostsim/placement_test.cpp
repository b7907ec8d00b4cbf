// Moving and turning peds, vehicle boxes and the frames splashes hang on, against the
// stand-in's records and its calls of the game's routines.
#include <cmath>
#include <limits>
#include <vector>

#include "blood/splash.h"
#include "host_access.h"
#include "reactions/slots.h"

namespace {

using hostsim::Routine;
using lwtest::as;
using lwtest::expectNear;
using lwtest::HostAccessTest;
using lwtest::v3;

constexpr float kPi = 3.14159265f;

// Each test gets one ped at the origin, standing at root height, and the fourth slot record. The
// recorded game calls are emptied last, so the counts a test checks begin with its own first move.
class Moves : public HostAccessTest {
 protected:
  void SetUp() override {
    HostAccessTest::SetUp();
    // A fatal assertion leaves only the function it stands in, so a failed base set-up would
    // otherwise run on into this one.
    if (HasFatalFailure()) return;
    ped_ = hostsim::createPed(0, 0, hostsim::kRootHeight);
    slot_ = &api_->slots[3];  // as the plugin built it: never used yet
    hostsim::clearHostCalls();
  }
  // Reads the modelling matrix of the ped's frame, which is stored apart from the entity's own
  // position, so that a test can tell which of the two a move has changed.
  vok::V3 framePosition() const {
    return v3(
        hostsim::readHost<hostsim::Mat>(hostsim::pedFrame(ped_) + hostsim::layout::kFrameModelling).pos);
  }
  std::uint32_t ped_ = 0;
  PedSlot* slot_ = nullptr;
};

// A fresh slot's last told position lies about 1e9 m away, so its first move counts as a long one.
// Later moves reach SetPosition only when they end far enough from the last told position.
TEST_F(Moves, AFreshSlotsFirstMoveIsToldToTheGameThenOnlyLongOnes) {
  api_->movePedTo(*slot_, as(ped_), 2, 3, 1.1f);
  expectNear(framePosition(), {2, 3, 1.1f});
  ASSERT_EQ(hostsim::callCount(Routine::EntityMoved), 1u);
  EXPECT_EQ(hostsim::lastCall(Routine::EntityMoved)->self, ped_);
  ASSERT_EQ(hostsim::callCount(Routine::SetPosition), 1u);
  const hostsim::HostCall* told = hostsim::lastCall(Routine::SetPosition);
  EXPECT_EQ(told->self, ped_);
  EXPECT_EQ(lwtest::argFloat(*told, 0), 2.0f);
  EXPECT_EQ(lwtest::argFloat(*told, 1), 3.0f);
  EXPECT_EQ(lwtest::argFloat(*told, 2), 1.1f);
  expectNear(slot_->lastToldPos, {2, 3, 1.1f});
  expectNear(v3(hostsim::entityPosition(ped_)), {2, 3, 1.1f});

  // Distance is taken from the last told position, not from the previous move: the step from 2.7
  // to 2.76 is only 0.06 m, but 2.76 is 0.76 m from the told 2, so it is told. The last row is
  // then measured from 2.76 and is about 0.31 m away.
  const struct {
    vok::V3 to;
    bool told;
  } moves[] = {
      {{2.5f, 3, 1.1f}, false},  // 0.5 m from the last told
      {{2.7f, 3, 1.1f}, false},  // 0.7 m
      {{2.76f, 3, 1.1f}, true},  // 0.76 m
      {{3.0f, 3.2f, 1.1f}, false},
  };
  std::size_t tellings = 1;
  for (const auto& m : moves) {
    api_->movePedTo(*slot_, as(ped_), m.to.x, m.to.y, m.to.z);
    expectNear(framePosition(), m.to);
    // The flag adds 0 or 1, so the expected total runs 1, 1, 2, 2 over the four rows.
    tellings += m.told;
    EXPECT_EQ(hostsim::callCount(Routine::SetPosition), tellings) << m.to.x;
  }
  // EntityMoved comes with every move, told or not: one for the first and four from the table.
  EXPECT_EQ(hostsim::callCount(Routine::EntityMoved), 5u);
  expectNear(slot_->lastToldPos, {2.76f, 3, 1.1f});
}

// When the frame cannot be reached, the move falls back to SetPosition alone, and EntityMoved is
// not called.
TEST_F(Moves, WithoutAUsableFrameOnlyTheGamesPositionIsSet) {
  // The link is not null here but points at memory that cannot be read, so a null check alone
  // would not catch it.
  const std::uint32_t closed = 0x00C10000;  // a page of the image the test closes
  hostsim::setHostPageAccessible(closed, false);
  hostsim::setBodyLink(ped_, hostsim::BodyLink::Frame, closed);
  api_->movePedTo(*slot_, as(ped_), 5, 5, 1);
  EXPECT_EQ(hostsim::callCount(Routine::EntityMoved), 0u);
  EXPECT_EQ(hostsim::callCount(Routine::SetPosition), 1u);
  hostsim::setHostPageAccessible(closed, true);

  hostsim::setBodyLink(ped_, hostsim::BodyLink::Clump);
  // 4 m from the position told just before, so the distance rule cannot be what decides this call.
  api_->movePedTo(*slot_, as(ped_), 9, 5, 1);
  EXPECT_EQ(hostsim::callCount(Routine::EntityMoved), 0u);
  EXPECT_EQ(hostsim::callCount(Routine::SetPosition), 2u);
  expectNear(v3(hostsim::entityPosition(ped_)), {9, 5, 1});
}

// One bad coordinate refuses the whole move, and infinity counts as bad just like NaN. Neither the
// frame, the game nor the slot changes: 1e9 is still the fresh slot's starting value.
TEST_F(Moves, APositionThatIsNotANumberMovesNothing) {
  const vok::V3 before = framePosition();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  api_->movePedTo(*slot_, as(ped_), nan, 1, 1);
  api_->movePedTo(*slot_, as(ped_), 1, 1, std::numeric_limits<float>::infinity());
  expectNear(framePosition(), before);
  EXPECT_TRUE(hostsim::hostCalls().empty());
  expectNear(slot_->lastToldPos, {1e9f, 0, 0});
}

TEST_F(Moves, HeadingsTurnTheMatrixAndSetBothAngles) {
  const struct {
    float dx, dy;
    bool turns;
    float heading;
    vok::V3 right;
  } cases[] = {
      {0, 1, true, 0.0f, {1, 0, 0}},
      {0, 25, true, 0.0f, {1, 0, 0}},
      {1, 0, true, -kPi / 2, {0, -1, 0}},
      {-2, 0, true, kPi / 2, {0, 1, 0}},
      {3, 4, true, std::atan2(-0.6f, 0.8f), {0.8f, -0.6f, 0}},
      {0, -0.1f, true, kPi, {-1, 0, 0}},
      {0.05f, 0.05f, false, 0, {}},  // shorter than 0.1
      {0, 0.0999f, false, 0, {}},
      {std::numeric_limits<float>::quiet_NaN(), 1, false, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.dx) + ", " + std::to_string(c.dy));
    // Starting at 0.3 makes the rows that expect heading 0 prove a real turn.
    hostsim::Mat start = hostsim::placement({1, 2, 1}, 0.3f);
    start.rightW = start.upW = start.atW = 0xA5A5A5A5;  // the fourth words are the game's
    hostsim::setMatrix(ped_, start);
    // No row expects 7, so a value of 7 afterwards means the angle was not written.
    hostsim::writeHost<float>(ped_ + hostsim::layout::kPedHeadingA, 7.0f);
    hostsim::writeHost<float>(ped_ + hostsim::layout::kPedHeadingB, 7.0f);
    api_->setPedHeading(as(ped_), c.dx, c.dy);
    const hostsim::Mat m = hostsim::matrixOf(ped_);
    const float a = hostsim::readHost<float>(ped_ + hostsim::layout::kPedHeadingA),
                b = hostsim::readHost<float>(ped_ + hostsim::layout::kPedHeadingB);
    if (!c.turns) {
      EXPECT_EQ(std::memcmp(&m, &start, sizeof m), 0);
      EXPECT_EQ(a, 7.0f);
      EXPECT_EQ(b, 7.0f);
      continue;
    }
    expectNear(v3(m.right), c.right);
    // Up is the right axis turned a quarter to the left, which is the direction asked for: (0.6,
    // 0.8) for (3, 4).
    expectNear(v3(m.up), {-c.right.y, c.right.x, 0});
    expectNear(v3(m.at), {0, 0, 1});
    expectNear(v3(m.pos), {1, 2, 1});
    EXPECT_EQ(m.rightW, 0xA5A5A5A5u);
    EXPECT_EQ(m.atW, 0xA5A5A5A5u);
    // Pi and -pi are the same heading, and atan2 may give either for the row facing -y. The
    // remainder folds a difference of a full turn to 0.
    EXPECT_NEAR(std::remainder(a - c.heading, 2 * kPi), 0.0f, 1e-5f);
    EXPECT_EQ(a, b);
  }
  hostsim::removeMatrix(ped_);
  api_->setPedHeading(as(ped_), 0, 1);  // no matrix: nothing to turn
  // The table's last row writes 7 and then turns nothing, so that 7 must still be here.
  EXPECT_EQ(hostsim::readHost<float>(ped_ + hostsim::layout::kPedHeadingA), 7.0f);
}

TEST_F(Moves, VehicleBoxesAreTrimmedAtTheBumpersWhenTheyLookLikeVehicles) {
  const struct {
    const char* what;
    hostsim::Vec3 min, max;
    float inset;
    bool vehicle;
    float trim;
  } cases[] = {
      {"a 4 m car", {-0.9f, -2, -0.6f}, {0.9f, 2, 0.8f}, 0.2f, true, 0.2f},
      {"a 4 m car, a large inset", {-0.9f, -2, -0.6f}, {0.9f, 2, 0.8f}, 0.7f, true, 0.48f},
      {"a 1.5 m kart", {-0.6f, -0.75f, -0.3f}, {0.6f, 0.75f, 0.3f}, 0.2f, true, 0.18f},
      {"a bicycle", {-0.3f, -0.6f, -0.5f}, {0.3f, 0.6f, 0.6f}, 0.2f, false, 0},
      {"a train", {-1.5f, -47.5f, -1}, {1.5f, 47.5f, 3}, 0.2f, false, 0},
      {"a plank", {-0.15f, -2, -0.4f}, {0.15f, 2, 0.4f}, 0.2f, false, 0},
      {"a flat slab", {-1, -2, -0.2f}, {1, 2, 0.2f}, 0.2f, false, 0},
  };
  std::uint16_t model = 400;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hostsim::defineModel(model, c.min, c.max);
    // Each row takes a model number of its own, so no box defined for an earlier row is read
    // again.
    const std::uint32_t v = hostsim::createVehicle(model++, {0, 10, 1});
    lwtest::pluginSettings().CarBumperInset = c.inset;
    vok::V3 min{}, max{};
    EXPECT_EQ(api_->vehicleBox(as<Entity>(v), min, max), c.vehicle);
    expectNear(min, v3(c.min) + vok::V3{0, c.trim, 0});
    expectNear(max, v3(c.max) - vok::V3{0, c.trim, 0});
  }
}

// Without a box to read, the check returns false and leaves both outputs as they were, which the
// nines show. A shape that is merely not a vehicle's does fill them.
TEST_F(Moves, EntitiesWithoutModelOrCollisionHaveNoBox) {
  hostsim::defineModel(500, {-1, -2, -0.5f}, {1, 2, 1});
  const std::uint32_t car = hostsim::createVehicle(500, {0, 0, 1});
  const std::uint32_t crate =
      hostsim::createObject(501, {3, 0, 0});  // a model the game has no information for
  vok::V3 min = {9, 9, 9}, max = {9, 9, 9};
  EXPECT_FALSE(api_->vehicleBox(as<Entity>(crate), min, max));
  hostsim::removeCollisionModel(500);
  EXPECT_FALSE(api_->vehicleBox(as<Entity>(car), min, max));
  hostsim::writeHost<std::uint16_t>(car + hostsim::layout::kEntityModelIndex, 20000);  // past the model table
  EXPECT_FALSE(api_->vehicleBox(as<Entity>(car), min, max));
  EXPECT_FALSE(api_->vehicleBox(nullptr, min, max));
  expectNear(min, {9, 9, 9});
  expectNear(max, {9, 9, 9});
}

// The address is kept past the free, so both calls meet an entry that no longer holds a live
// vehicle.
TEST_F(Moves, AFreedVehicleHasNeitherBoxNorFrame) {
  hostsim::defineModel(420, {-1, -2, -0.5f}, {1, 2, 1});
  const std::uint32_t stale = hostsim::createVehicle(420, {0, 0, 1});
  hostsim::freeVehicle(stale);
  vok::V3 min{}, max{}, right, up, at, pos;
  EXPECT_FALSE(api_->vehicleBox(as<Entity>(stale), min, max)) << "its model index reads 0 now";
  Splash s;
  s.entity = as<Entity>(stale);
  EXPECT_FALSE(api_->entityBounds(s, right, up, at, pos));
}

// A splash without a part frame takes the entity's own matrix and makes no game call. With one,
// the game's routine works out the part's world matrix.
TEST_F(Moves, SplashesHangOnTheirPartsFrameOrTheirEntitysMatrix) {
  hostsim::defineModel(410, {-1, -2, -0.5f}, {1, 2, 1});
  const std::uint32_t car = hostsim::createVehicle(410, {10, 20, 1}, kPi / 2);
  const std::uint32_t door = hostsim::addPartFrame(car, hostsim::translation({0.9f, 0.4f, 0.2f}));
  vok::V3 right, up, at, pos;

  Splash onCar;
  onCar.entity = as<Entity>(car);
  ASSERT_TRUE(api_->entityBounds(onCar, right, up, at, pos));
  const hostsim::Mat m = hostsim::matrixOf(car);
  expectNear(right, v3(m.right));
  expectNear(up, v3(m.up));
  expectNear(at, v3(m.at));
  expectNear(pos, {10, 20, 1});
  EXPECT_EQ(hostsim::callCount(Routine::FrameWorldMatrix), 0u);

  Splash onDoor = onCar;
  onDoor.partFrame = as<void>(door);
  hostsim::runFrame();  // the car's frame follows its matrix
  ASSERT_TRUE(api_->entityBounds(onDoor, right, up, at, pos));
  EXPECT_EQ(hostsim::lastCall(Routine::FrameWorldMatrix)->args[0], door);
  // The door sits 0.9 m to the car's right and 0.4 m ahead; the car faces -x, its right is +y.
  expectNear(pos, {10 - 0.4f, 20 + 0.9f, 1.2f});
  // The door's offset is a pure translation, so its axes stay the car's.
  expectNear(right, v3(m.right));
}

// Refusal covers a failed game call, a NaN position, an infinite one and an entity without a
// matrix.
TEST_F(Moves, SplashFramesThatCannotBeReadAreRefused) {
  const std::uint32_t car = hostsim::createVehicle(410, {0, 0, 1});
  const std::uint32_t part = hostsim::addPartFrame(car, hostsim::identity());
  Splash s;
  s.entity = as<Entity>(car);
  s.partFrame = as<void>(part);
  vok::V3 right{}, up{}, at{}, pos{};

  hostsim::failNextCalls(Routine::FrameWorldMatrix);
  EXPECT_FALSE(api_->entityBounds(s, right, up, at, pos));

  hostsim::Mat broken = hostsim::identity();
  broken.pos = {std::numeric_limits<float>::quiet_NaN(), 0, 0};
  hostsim::setFrameModelling(part, broken);
  EXPECT_FALSE(api_->entityBounds(s, right, up, at, pos));
  // The two infinities have opposite signs, so adding the coordinates up would give NaN rather
  // than infinity.
  broken.pos = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 0};
  hostsim::setFrameModelling(part, broken);
  EXPECT_FALSE(api_->entityBounds(s, right, up, at, pos));

  // With the part gone, the lookup turns to the entity's matrix, which the next line removes.
  s.partFrame = nullptr;
  hostsim::removeMatrix(car);
  EXPECT_FALSE(api_->entityBounds(s, right, up, at, pos));
  EXPECT_FALSE(api_->entityBounds(Splash{}, right, up, at, pos));
}

}  // namespace
