// What becomes of a living body in the physics whose car stopped: it lets go of the car with
// both hands and the game has it back.
#include <btBulletDynamicsCommon.h>

#include "reaction_fixture.h"

namespace {

using lwtest::literal;
using rxtest::hex;
using rxtest::ReactionTest;

class CarOutcome : public ReactionTest {};

TEST_F(CarOutcome, AStoppedCarIsLetGoAndTheStandingBodyHandedBack) {
  const std::uint32_t ped = standingPed(0, 3);
  shoot(ped, 25, rxtest::kLeftLeg);  // staggers on its feet in the physics
  PedSlot* s = slotOf(ped);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->state, SlotState::physics);
  vok::Ragdoll& r = s->ragdoll;
  ASSERT_TRUE(r.mode == vok::kModeStand || r.mode == vok::kModeStep);
  // Both hands hold the car's bonnet, which has come to a stop.
  for (int side = 0; side < 2; ++side) {
    btRigidBody* forearm = r.bodies[side == 0 ? vok::kBodyLForearm : vok::kBodyRForearm];
    r.carGrip[side] = new btPoint2PointConstraint(*forearm, btVector3(0.f, 0.f, 0.f));
    r.world->addConstraint(r.carGrip[side], true);
  }
  const int constraints = r.world->getNumConstraints();
  r.legFilterOn = 1;
  r.carStopped = 1;
  hostsim::runFrame();
  EXPECT_EQ(stateOf(ped), SlotState::handback);
  EXPECT_EQ(
      countLines(literal("ped " + hex(ped) +
                         ": hand-back to the game (car stopped or stepped aside), blend 0.45s, clutch 0")),
      1);
  EXPECT_EQ(s->contactCar, nullptr);
  EXPECT_EQ(r.carGrip[0], nullptr);
  EXPECT_EQ(r.carGrip[1], nullptr);
  EXPECT_GT(constraints, 2);
  EXPECT_FALSE(r.built) << "the ragdoll is let go at the hand-back";
  EXPECT_EQ(hostsim::handBacks().size(), 1u);
}

}  // namespace
