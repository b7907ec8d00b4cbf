// Handing a car to a ragdoll: the cars that are refused, and the bonnet measured once per
// model from its collision data.
#include <cmath>
#include <limits>

#include "car_fixture.h"
#include "reactions/car_contact.h"

namespace {

using hostsim::VehicleModel;
using lwtest::literal;
using rxtest::as;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class CarContact : public rxtest::CarTest {
 protected:
  // A dead ped in the physics, and a car beside it that the test hands to its ragdoll.
  void SetUp() override {
    CarTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be checked
    // before anything relies on the fixture.
    if (HasFatalFailure()) return;
    // The simulated game's own contacts are switched off, so a car reaches the ragdoll only
    // through contact() below.
    hostsim::setCarContacts(false);
    ped_ = standingPed(10, 10);
    shoot(ped_, 200);
    slot_ = slotOf(ped_);
    ASSERT_NE(slot_, nullptr);
    ASSERT_EQ(slot_->state, SlotState::physics);
  }
  // Places the vehicle on the -x side of the pelvis and turns it by -90 degrees, so its forward
  // row points along +x, at the ped.
  std::uint32_t carBeside(VehicleModel kind, float distance = 3.0f) {
    const vok::V3 pelvis = slot_->ragdoll.points[vok::kPelvis];
    return hostsim::spawnVehicle(kind, pelvis.x - distance, pelvis.y, -rxtest::kPi / 2);
  }
  // Sets the car the slot is touching and runs the hand-over at once, without a frame in between.
  // The result tells whether the car was taken.
  bool contact(std::uint32_t car) {
    slot_->contactCar = as<CVehicle>(car);
    return cars_->carContact(*slot_);
  }

  std::uint32_t ped_ = 0;
  PedSlot* slot_ = nullptr;
};

TEST_F(CarContact, HandsTheCarsFrameSpeedAndBoxToTheRagdoll) {
  const std::uint32_t car = carBeside(VehicleModel::Car);
  hostsim::setMoveSpeed(car, {0.1f, 0, 0});
  ASSERT_TRUE(contact(car));
  const vok::Ragdoll& r = slot_->ragdoll;
  const hostsim::Mat m = hostsim::matrixOf(car);
  EXPECT_NEAR(r.carOrigin.x, m.pos.x, 1e-5f);
  EXPECT_NEAR(r.carAxisY.x, 1.0f, 1e-5f) << "the car's forward row";
  // The game's move speed is in metres per frame at 50 frames a second, so 0.1 becomes 5 m/s in
  // the ragdoll.
  EXPECT_NEAR(r.carVelocity.x, 5.0f, 1e-5f);
  EXPECT_NEAR(r.carBoxMax.y, 2.1f, 1e-5f) << "the box with its bumpers pulled in";
  EXPECT_EQ(r.carNotRoadCar, 0);
}

// Every value of the car's frame and speed goes into the ragdoll's world: one that is not a
// number refuses the car, wherever it stands.
class NonFinite : public CarContact, public testing::WithParamInterface<int> {};

TEST_P(NonFinite, ValueRefusesTheCarAndLeavesTheRagdollAsItWas) {
  // The quotient by 3 selects the matrix row and the remainder the component: index 7 is row 2,
  // component 1, which is at.y. Index 13 is the y of the speed.
  const int index = GetParam();  // 0..11 the matrix rows' floats, 12..14 the move speed
  const std::uint32_t car = carBeside(VehicleModel::Car);
  for (float bad : {kNaN, kInf}) {
    const vok::V3 before = slot_->ragdoll.carOrigin;
    if (index < 12) {
      hostsim::Mat m = hostsim::matrixOf(car);
      float* rows[4] = {&m.right.x, &m.up.x, &m.at.x, &m.pos.x};
      const float saved = rows[index / 3][index % 3];
      rows[index / 3][index % 3] = bad;
      hostsim::setMatrix(car, m);
      EXPECT_FALSE(contact(car)) << "matrix float " << index;
      // The good value goes back before the next bad one is tried, so each refusal has a single
      // cause.
      rows[index / 3][index % 3] = saved;
      hostsim::setMatrix(car, m);
    } else {
      hostsim::Vec3 v{};
      (&v.x)[index - 12] = bad;
      hostsim::setMoveSpeed(car, v);
      EXPECT_FALSE(contact(car)) << "speed " << index - 12;
      hostsim::setMoveSpeed(car, {});
    }
    // A refused car must not be half copied: the origin in the ragdoll is still the one from
    // before the call.
    EXPECT_EQ(slot_->ragdoll.carOrigin.x, before.x);
  }
  // Shows that the refusals came from the bad values and not from the car or where it stands.
  EXPECT_TRUE(contact(car)) << "with every value finite again";
}

INSTANTIATE_TEST_SUITE_P(EveryValue, NonFinite, testing::Range(0, 15));

struct LimitCase {
  const char* name;
  float distance;  // of the car's position from the pelvis
  float speed;
  bool accepted;
};

class Limits : public CarContact, public testing::WithParamInterface<LimitCase> {};

TEST_P(Limits, AreTwelveMetresAndEightyMetresASecond) {
  const LimitCase& c = GetParam();
  const std::uint32_t car = carBeside(VehicleModel::Train, c.distance);
  // The cases are in metres a second, so they are divided by 50 for the game's speed per frame.
  // The limit of 80 is 1.6 a frame; 79 passes and 81 is refused.
  hostsim::setMoveSpeed(car, {c.speed / 50.0f, 0, 0});
  EXPECT_EQ(contact(car), c.accepted);
}

INSTANTIATE_TEST_SUITE_P(Cars, Limits,
                         testing::Values(LimitCase{"Near", 11.5f, 0, true},
                                         LimitCase{"TooFar", 12.5f, 0, false},
                                         LimitCase{"Fast", 5, 79.0f, true},
                                         LimitCase{"TooFast", 5, 81.0f, false}),
                         [](const testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

TEST_F(CarContact, AVehicleThatIsNoRoadCarHasNoBonnetButIsStillTaken) {
  const std::uint32_t train = carBeside(VehicleModel::Train);
  ASSERT_TRUE(contact(train));
  EXPECT_EQ(slot_->ragdoll.carNotRoadCar, 1);
  // A very large negative height stands for no bonnet. The test asks only for something below
  // -1e8, not for the exact value.
  EXPECT_LE(slot_->ragdoll.bonnetTop, -1e8f);
  // The model's entry stays unmeasured, which differs from measured without a bonnet: no
  // measurement was tried, so there is no log line either.
  EXPECT_EQ(cars_->bonnetTops[hostsim::vehicleKind(VehicleModel::Train).model], kBonnetUnmeasured);
  EXPECT_EQ(countLines("model .*"), 0);
}

// The bonnet, from a model's mesh, boxes or spheres, once per model.
struct BonnetCase {
  const char* name;
  VehicleModel kind;
  float top;
  int samples;
};

class Bonnet : public CarContact, public testing::WithParamInterface<BonnetCase> {};

TEST_P(Bonnet, IsMeasuredOncePerModelWithItsLine) {
  const BonnetCase& c = GetParam();
  const std::uint32_t car = carBeside(c.kind);
  const hostsim::VehicleKind& k = hostsim::vehicleKind(c.kind);
  ASSERT_TRUE(contact(car));
  EXPECT_NEAR(slot_->ragdoll.bonnetTop, c.top, 0.01f);
  EXPECT_NEAR(cars_->bonnetTops[k.model], c.top, 0.01f);
  char line[128];
  // The line prints two decimals, so the measured top has to round to exactly the expected value.
  // That is stricter than the tolerance of 0.01 above.
  std::snprintf(line, sizeof line, "model %d: bonnet top %.2f (box %.2f..%.2f, %d samples)", k.model, c.top,
                k.boxMin.z, k.boxMax.z, c.samples);
  EXPECT_EQ(countLines(literal(line)), 1);
  ASSERT_TRUE(contact(car));
  EXPECT_EQ(countLines("model .*"), 1) << "a model measured is not measured again";
}

INSTANTIATE_TEST_SUITE_P(Models, Bonnet,
                         testing::Values(BonnetCase{"CarFromItsMesh", VehicleModel::Car, 0.15f, 9},
                                         BonnetCase{"VanFromItsBoxes", VehicleModel::Van, 0.35f, 1}),
                         [](const testing::TestParamInfo<BonnetCase>& info) { return info.param.name; });

TEST_F(CarContact, AModelWhoseOnlyTopIsItsRoofHasNoBonnetAndIsNotMeasuredAgain) {
  const std::uint32_t car = carBeside(VehicleModel::Car);
  const std::uint16_t model = hostsim::vehicleKind(VehicleModel::Car).model;
  hostsim::CollisionShapes roof;
  // A single box from floor to roof. Its top at 0.75 is taken as a sample, which is why the line
  // reports 1, but it is rejected as a bonnet.
  roof.boxes.push_back({{-0.95f, -2.3f, -0.65f}, {0.95f, 2.3f, 0.75f}});
  hostsim::setCollisionData(model, roof);
  ASSERT_TRUE(contact(car)) << "the contact is made without a bonnet";
  EXPECT_LE(slot_->ragdoll.bonnetTop, -1e8f);
  EXPECT_EQ(cars_->bonnetTops[model], kBonnetNone);
  EXPECT_EQ(countLines(literal("model 600: bonnet top -1000000000.00 (box -0.65..0.75, 1 samples)")), 1);
  // The usual shapes are back, and measuring them would give a bonnet at 0.15. The stored result
  // is used instead, so the height stays negative and no second line appears.
  hostsim::setCollisionData(model, hostsim::collisionShapes(VehicleModel::Car));
  ASSERT_TRUE(contact(car));
  EXPECT_LE(slot_->ragdoll.bonnetTop, -1e8f) << "its first measurement stands";
  EXPECT_EQ(countLines("model .*"), 1);
}

TEST_F(CarContact, AModelWithoutCollisionDataHasNoBonnetAndNoLine) {
  const std::uint32_t car = carBeside(VehicleModel::Car);
  const std::uint16_t model = hostsim::vehicleKind(VehicleModel::Car).model;
  hostsim::removeCollisionData(model);
  ASSERT_TRUE(contact(car));
  EXPECT_LE(slot_->ragdoll.bonnetTop, -1e8f);
  // Missing data is stored as no bonnet too, so a model without any is not left marked as
  // unmeasured.
  EXPECT_EQ(cars_->bonnetTops[model], kBonnetNone);
  EXPECT_EQ(countLines("model .*"), 0);
}

TEST_F(CarContact, TheMeasurementReadsEveryVertexUpToTheLargestIndexTheFacesUse) {
  const std::uint16_t model = hostsim::vehicleKind(VehicleModel::Car).model;
  carBeside(VehicleModel::Car);
  hostsim::CollisionShapes s;
  // One face over three low vertices; a fourth vertex, in the bonnet's strip and higher, is
  // used by no face but lies below the largest index.
  s.vertices = {{0, 1.2f, 0.1f}, {0, 1.3f, 0.2f}, {0, -2, 0.1f}, {0.2f, 1.4f, 0.3f}, {0, 1.5f, 0.1f}};
  s.faces = {0, 1, 4};
  hostsim::setCollisionData(model, s);
  int samples = 0;
  const float top = cars_->measureBonnet(model, {-0.95f, -2.1f, -0.65f}, {0.95f, 2.1f, 0.75f}, &samples);
  EXPECT_NEAR(top, 0.3f, 0.01f);
  // The largest index is 4, so five vertices are read. Vertex 2, at y = -2, is outside the
  // bonnet's strip, which leaves four samples. The highest is vertex 3 at 0.3; looking only at the
  // face's own vertices would give 0.2.
  EXPECT_EQ(samples, 4);
}

}  // namespace
