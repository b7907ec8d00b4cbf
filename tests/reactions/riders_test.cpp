// Riders knocked off bikes: followed until the game has them on foot with the skeleton where the
// ped is, or thrown from the seat; then the physics reaction starts.
#include <cmath>

#include <BulletDynamics/Dynamics/btRigidBody.h>

#include "car_fixture.h"
#include "reactions/car_hits.h"
#include "reactions/render_hook.h"
#include "reactions/riders.h"

namespace {

using hostsim::VehicleModel;
using lwtest::literal;
using rxtest::as;
using rxtest::hex;

constexpr int kFramesPerSecond = 50;

class Riders : public rxtest::CarTest {
 protected:
  void SetUp() override {
    CarTest::SetUp();
    hostsim::setCarContacts(false);
  }
  // A rider on a bike at (10, 10) facing +x, riding at `speed` m/s.
  std::uint32_t rider(float speed) {
    bike_ = hostsim::spawnVehicle(VehicleModel::Bike, 10, 10, -rxtest::kPi / 2);
    const hostsim::Vec3 at = hostsim::entityPosition(bike_);
    if (speed > 0) {
      hostsim::drive(bike_, {{{at.x + 500, at.y, at.z}, speed}});
      hostsim::setMoveSpeed(bike_, {speed / 50.0f, 0, 0});
    }
    const std::uint32_t ped = hostsim::createPed(10, 10, hostsim::kRootHeight);
    hostsim::seatPed(ped, bike_);
    hostsim::runFrames(5);
    return ped;
  }
  // The shot that knocks him off, and the record the damage hook leaves of it (written here as
  // the hook's record would be, when the hook left none).
  RiderKnockRec& knock(std::uint32_t ped, bool seated) {
    shoot(ped, 10);
    for (int i = 0; i < kRiderKnockCount; ++i) {
      RiderKnockRec& r = cars_->riderKnocks[i];
      if (r.ped != as(ped)) continue;
      // The hook keeps the seated pose of a rider whose skeleton sits where he does, and hides him
      // meanwhile; a rider whose pose it did not keep is drawn and followed until he is on foot.
      if (!seated && r.inSeat) {
        r.inSeat = 0;
        for (int k = 0; k < kHiddenPedCount; ++k) {
          if (cars_->hiddenPeds[k].ped == as(ped)) cars_->hiddenPeds[k].ped = nullptr;
        }
      }
      return r;
    }
    RiderKnockRec& r = cars_->riderKnocks[0];
    r = RiderKnockRec{};
    r.ped = as(ped);
    r.attacker = as(hostsim::playerPed());
    r.weapon = rxtest::kPistol;
    r.damage = 10;
    r.piece = rxtest::kTorso;
    r.dir = {1, 0, 0};
    r.ms = hostsim::gameTimeMs();
    const hostsim::Vec3 p = hostsim::entityPosition(ped);
    r.knockPos = r.trackedPos = {p.x, p.y, p.z};
    r.vehicle = as<CVehicle>(bike_);
    const float v = hostsim::vehicleSpeed(bike_);
    r.velocity = {v, 0, 0};
    if (seated) {
      r.nodeCount = hostsim::pedNodeCount(ped);
      for (int i = 0; i < r.nodeCount; ++i) {
        const hostsim::Mat m = hostsim::nodeMatrix(ped, i);
        r.savedPose[i].right = {m.right.x, m.right.y, m.right.z};
        r.savedPose[i].up = {m.up.x, m.up.y, m.up.z};
        r.savedPose[i].at = {m.at.x, m.at.y, m.at.z};
        r.savedPose[i].pos = {m.pos.x, m.pos.y, m.pos.z};
      }
      r.inSeat = 1;
    }
    return r;
  }
  std::uint32_t bike_ = 0;
};

TEST_F(Riders, AnUnseatedRiderWaitsForTheGameThenReacts) {
  const std::uint32_t ped = rider(0);
  RiderKnockRec& r = knock(ped, false);
  hostsim::runFrames(4);
  EXPECT_EQ(slotOf(ped), nullptr) << "still on the bike";
  EXPECT_EQ(r.ped, as(ped));
  ASSERT_TRUE(runUntil([&] { return slotOf(ped) != nullptr; }, 20));
  EXPECT_EQ(stateOf(ped), SlotState::physics);
  EXPECT_GE(slotOf(ped)->timeLimit, 6.0f);
  EXPECT_EQ(r.ped, nullptr);
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": off the bike, physics")), 1);
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": off the bike - waiting") + ".*"), 0);
}

TEST_F(Riders, AnAttackerTheGameRemovedMeanwhileIsNotHandedOn) {
  const std::uint32_t shooter = hostsim::createPed(20, 20, hostsim::kRootHeight);
  const std::uint32_t ped = rider(0);
  RiderKnockRec& r = knock(ped, false);
  r.attacker = as(shooter);
  hostsim::freePed(shooter);
  ASSERT_TRUE(runUntil([&] { return slotOf(ped) != nullptr; }, 20));
  EXPECT_EQ(slotOf(ped)->attacker, nullptr);
}

TEST_F(Riders, APoseThatNeverComesRightIsLeftToTheGame) {
  hostsim::setRiderSkeletonStuck(true);
  hostsim::setRiderPutOnFoot(4, 2.5f);
  const std::uint32_t ped = rider(0);
  RiderKnockRec& r = knock(ped, false);
  hostsim::runFrames(60);
  EXPECT_EQ(r.ped, nullptr);
  EXPECT_EQ(slotOf(ped), nullptr);
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": off the bike - waiting: bones ") + "2\\.[0-9]" +
                       literal(" m from the ped, ped 0.0 m from where it rode")),
            1);
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": off the bike - the pose never came right (bones ") +
                       ".*" + literal(": left to the game")),
            1);
}

TEST_F(Riders, ARiderFarFromWhereHeWasKnockedOffIsDropped) {
  const std::uint32_t ped = rider(0);
  RiderKnockRec& r = knock(ped, false);
  r.knockPos.x -= 30;
  hostsim::runFrames(20);
  EXPECT_EQ(r.ped, nullptr);
  EXPECT_EQ(slotOf(ped), nullptr);
}

TEST_F(Riders, ARiderWithAReactionOfHisOwnWaitsAndExpires) {
  const std::uint32_t ped = rider(0);
  RiderKnockRec& r = knock(ped, false);
  hostsim::runFrames(10);
  settings().Flinch = 0;
  hostsim::setPedInVehicle(ped, 0);
  r.ped = as(ped);  // he is on foot now with a reaction of another trigger
  shoot(ped, 10);
  ASSERT_NE(slotOf(ped), nullptr);
  const int frames = r.waitCount;
  hostsim::runFrames(20);
  EXPECT_EQ(r.waitCount, frames);
  ASSERT_TRUE(runUntil([&] { return r.ped == nullptr; }, 3 * kFramesPerSecond));
}

TEST_F(Riders, ASeatedRiderIsThrownFromTheSeatAlongTheBikesWay) {
  const float speed = 40.0f / rxtest::kKmh;
  const std::uint32_t ped = rider(speed);
  RiderKnockRec& r = knock(ped, true);
  const vok::V3 knockPos = r.knockPos;
  const std::uint32_t knockMs = r.ms;
  ASSERT_TRUE(runUntil([&] { return slotOf(ped) != nullptr; }, 30));
  const std::uint32_t thrownMs = hostsim::gameTimeMs();
  const PedSlot* s = slotOf(ped);
  EXPECT_EQ(s->state, SlotState::physics);
  EXPECT_LE(thrownMs - knockMs, 600u);
  // Its start moved along the bike's path for the time since the knock.
  EXPECT_NEAR(s->startPelvis.x - knockPos.x, speed * (thrownMs - knockMs) / 1000.0f, 0.5f);
  // 85 % of the bike's speed and the kick along the shot; up by 1.2 m/s at least, less a frame's
  // gravity (0.2 m/s) and what the joints hand on of the kick into the chest.
  const btVector3 v = s->ragdoll.bodies[vok::kBodyPelvis]->getLinearVelocity();
  EXPECT_GT(v.x(), 0.85f * speed);
  EXPECT_GE(v.z(), 0.9f);
  EXPECT_LE(v.z(), 3.4f);
  EXPECT_EQ(s->ragdoll.mode, vok::kModeFall);
  EXPECT_TRUE(s->woundDecided);
  char line[96];
  std::snprintf(line, sizeof line, ": thrown off the bike from the seat (%.1f m/s)", speed);
  EXPECT_EQ(countLines(literal("ped " + hex(ped) + line)), 1);
  bool paused = false;
  for (int i = 0; i < kCarHitPauseCount; ++i) {
    const CarHitPause& p = cars_->carHitPause[i];
    // The world update that threw him ran before the game's clock moved on to this frame's.
    paused |= p.ped == as(ped) && p.vehicle == as<CVehicle>(bike_) &&
              static_cast<std::uint32_t>(p.until) == thrownMs - hostsim::kFrameMs + 2500;
  }
  EXPECT_TRUE(paused) << "his own bike does not hit him for 2.5 s";
}

}  // namespace
