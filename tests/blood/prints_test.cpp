// Bloody feet and footprints, bloody wheels and tyre marks.
#include <cmath>

#include "blood_fixture.h"
#include "hostsim.h"

namespace bloodtest {
namespace {

class Prints : public BloodTest {
 protected:
  // A settled pool of size 1 at (x, y) on the ground.
  void poolAt(float x, float y) {
    // One call probes 40 of the pool's 49 points, so it takes two to settle it.
    b_->addPool({x, y, 0}, 1.0f, 0.5f);
    b_->probePools();
    b_->probePools();
  }
  // One frame of the game, then the feet step of the draw stage.
  void frame() {
    hostsim::runFrame();
    b_->bloodFootprints(now());
  }
  // Returns the prints in table order, which is the order they were laid in as long as the table
  // has not wrapped. The walker test relies on that when it compares neighbours.
  std::vector<const Footprint*> printsOfSide(int side) const {
    std::vector<const Footprint*> out;
    for (int i = 0; i < kFootprintCount; ++i) {
      const Footprint& f = b_->footprints[i];
      if (f.active && f.side == side) out.push_back(&f);
    }
    return out;
  }
};

// A print leaves 0.8 of the wetness for the next one: the 15th has 0.8^14, about 0.044, and a 16th
// would have 0.035, below the limit of 0.04. In 24 s at 1.4 m/s the ped walks over 33 m, enough
// for both feet to run dry.
TEST_F(Prints, AWalkerThroughAPoolPrintsFadingStepsUntilItsFeetAreDry) {
  poolAt(0, 0);
  const std::uint32_t ped = hostsim::createPed(0, -2, hostsim::kRootHeight);
  hostsim::walkPed(ped, {0, 1, 0}, 1.4f);
  for (int i = 0; i < 1200; ++i) frame();  // 24 s: far past the pool and dry
  for (int side : {0, 1}) {
    SCOPED_TRACE(side);
    const std::vector<const Footprint*> prints = printsOfSide(side);
    ASSERT_EQ(prints.size(), 15u) << "1, 0.8, 0.64 ... down to the last at or above 0.04";
    for (std::size_t i = 0; i < prints.size(); ++i) {
      EXPECT_NEAR(prints[i]->wetness, std::pow(0.8f, static_cast<float>(i)), 1e-4f);
      EXPECT_NEAR(prints[i]->position.z, 0.017f, 1e-5f);
      EXPECT_NEAR(prints[i]->direction.y, 1.0f, 0.05f) << "along the walk";
      if (i > 0) {
        EXPECT_GT(prints[i]->position.y, prints[i - 1]->position.y);
      }
    }
    EXPECT_GT(prints.front()->position.y, 0.3f) << "the first print outside the pool";
  }
}

TEST_F(Prints, AFootLiftedOnlyPartWayPrintsOnce) {
  const std::uint32_t ped = hostsim::createPed(0, 0, hostsim::kRootHeight);
  poolAt(20, 20);  // a pool somewhere keeps the feet step awake
  hostsim::runFrame();
  BloodyFeet& feet = b_->bloodyFeet[0];
  // Only the first foot is wet, and its prints are the ones stored as side 1.
  feet = BloodyFeet{as<CPed>(ped), {1.0f, 0.0f}, {0, 0}, now(), 0};
  const int heel = hostsim::nodeOfBone(ped, 43), toe = hostsim::nodeOfBone(ped, 44);
  int printed = 0;
  // The heights of the foot's lower end above the ground, frame by frame.
  for (float h : {0.05f, 0.13f, 0.05f, 0.13f, 0.05f, 0.2f, 0.05f}) {
    for (int node : {heel, toe}) {
      hostsim::Mat m = hostsim::nodeMatrix(ped, node);
      m.pos.z = h + (node == toe ? 0.02f : 0.05f);
      hostsim::setNodeMatrix(ped, node, m);
    }
    const int before = printsOfSide(1).size();
    b_->bloodFootprints(now());
    printed += static_cast<int>(printsOfSide(1).size()) - before;
    // Moves the game's clock on by one frame of 20 ms by hand, so that no full frame is run
    // between the poses set here.
    hostsim::writeHost<std::uint32_t>(0xB7CB84, now() + 20);
  }
  EXPECT_EQ(printed, 2) << "printed at the first step and after the lift above 0.15 m only";
}

TEST_F(Prints, PedsThatCannotWalkNeverPrint) {
  poolAt(0, 0);
  struct Case {
    const char* name;
    void (*make)(std::uint32_t ped);
  };
  for (Case c : {Case{"dead", [](std::uint32_t p) { hostsim::setPedHealth(p, 0); }},
                 Case{"in a car", [](std::uint32_t p) {
                        hostsim::defineModel(400, {-1, -2, -0.5f}, {1, 2, 1});
                        hostsim::setPedInVehicle(p, hostsim::createVehicle(400, {30, 30, 0.5f}));
                      }}}) {
    SCOPED_TRACE(c.name);
    const std::uint32_t ped = hostsim::createPed(0, -2, hostsim::kRootHeight);
    c.make(ped);
    hostsim::walkPed(ped, {0, 1, 0}, 1.4f);
    // 300 frames are 6 s, or 8.4 m at this speed: a ped able to walk would have crossed the pool
    // and left prints.
    for (int i = 0; i < 300; ++i) frame();
    EXPECT_TRUE(printsOfSide(0).empty());
    EXPECT_TRUE(printsOfSide(1).empty());
    hostsim::freePed(ped);
  }
}

class Tracks : public BloodTest {
 protected:
  // A car whose model reaches 0.5 below its origin, placed at 0.5 so that it stands on the ground.
  // `step` is its travel along y in metres a frame.
  std::uint32_t car(float step) {
    hostsim::defineModel(400, {-0.9f, -2.2f, -0.5f}, {0.9f, 2.2f, 0.9f});
    const std::uint32_t v = hostsim::createVehicle(400, {0, 0, 0.5f});
    hostsim::setMoveSpeed(v, {0, step, 0});
    return v;
  }
  float trackLength() const {
    float sum = 0;
    for (int i = 0; i < kTyreMarkCount; ++i) {
      const TyreMark& t = b_->tyreMarks[i];
      if (!t.active) continue;
      sum += std::hypot(t.to.x - t.from.x, t.to.y - t.from.y);
    }
    return sum;
  }
  int marks() const {
    int n = 0;
    for (int i = 0; i < kTyreMarkCount; ++i) n += b_->tyreMarks[i].active;
    return n;
  }
};

// An amount of 1 gives 22 + 6 = 28 m of track. The car covers 120 m in 400 frames, so the blood
// runs out on the way. Marks are 0.6 m long, hence the tolerance: the last one may overrun the
// end.
TEST_F(Tracks, AWheelThatTookUpBloodLaysATrackOfTwentyTwoMetresAnAmountAndSix) {
  const std::uint32_t v = car(0.3f);
  b_->markBloodyWheel(as<CVehicle>(v), {0.8f, 1.4f, -0.5f}, 0.25f, 1.0f);
  EXPECT_FLOAT_EQ(b_->bloodyWheels[0].trackLeft, 28.0f);
  int frames = 0;
  for (; frames < 400; ++frames) {
    hostsim::runFrame();
    b_->stepWheelTracks();
  }
  EXPECT_NEAR(trackLength(), 28.0f, 0.6f);
  EXPECT_LE(b_->bloodyWheels[0].trackLeft, 0.0f);
  for (int i = 0; i < kTyreMarkCount; ++i) {
    const TyreMark& t = b_->tyreMarks[i];
    if (!t.active) continue;
    EXPECT_GE(std::hypot(t.to.x - t.from.x, t.to.y - t.from.y), 0.35f);
    EXPECT_NEAR(t.from.z, 0.015f, 1e-5f);
  }
  // Full intensity over the first 23 %, then fading.
  EXPECT_FLOAT_EQ(b_->tyreMarks[0].intensityFrom, 1.0f);
}

// One frame's 0.3 m is below the shortest mark of 0.35 m, so the wheel waits for the second frame
// and lays 0.6 m. In 21 frames that makes 10 marks.
TEST_F(Tracks, ACarMovingThreeTenthsAFrameLaysAMarkEverySecondFrameAndAStandingOneNone) {
  const std::uint32_t v = car(0.3f);
  b_->markBloodyWheel(as<CVehicle>(v), {0.8f, 1.4f, -0.5f}, 0.25f, 1.0f);
  for (int i = 0; i < 21; ++i) {
    hostsim::runFrame();
    b_->stepWheelTracks();
  }
  EXPECT_EQ(marks(), 10);
  hostsim::setMoveSpeed(v, {0, 0, 0});
  for (int i = 0; i < 20; ++i) {
    hostsim::runFrame();
    b_->stepWheelTracks();
  }
  EXPECT_EQ(marks(), 10);
}

// The step before the jump fixes the wheel at its old place. The 10 m to the next one are far more
// than a frame's travel, and joining them would draw a track where no wheel rolled.
TEST_F(Tracks, AWheelThatJumpsLaysNothingAcrossTheGapAndAGoneCarFreesItsWheel) {
  const std::uint32_t v = car(0.0f);
  b_->markBloodyWheel(as<CVehicle>(v), {0.8f, 1.4f, -0.5f}, 0.25f, 1.0f);
  b_->stepWheelTracks();
  hostsim::setMatrix(v, hostsim::placement({0, 10, 0.5f}, 0));
  b_->stepWheelTracks();
  EXPECT_EQ(marks(), 0);
  hostsim::freeVehicle(v);
  // The step has to notice by itself that the car is gone and clear the pointer, or later steps
  // would read a vehicle that no longer exists.
  b_->stepWheelTracks();
  EXPECT_EQ(b_->bloodyWheels[0].vehicle, nullptr);
}

}  // namespace
}  // namespace bloodtest
