// The ragdoll's surroundings: the nearest peds as capsules, walls and steps from the game's line
// tests as blockers, the hand-plant wall, struck objects, and a ground that follows a lower
// surface under a body that lies.
#include <cmath>

#include <BulletDynamics/Dynamics/btRigidBody.h>

#include "hit_fixture.h"
#include "reactions/surroundings.h"

namespace {

using lwtest::literal;
using rxtest::as;
using rxtest::hex;
using rxtest::HitTest;

constexpr float kParkedBelow = -1000.0f;  // a proxy parked out of the world lies far below it
// Model numbers used by these tests alone. Each test that needs one gives it its box through
// defineModel before creating anything from it.
constexpr std::uint16_t kBoxModel = 3100;
constexpr std::uint16_t kCarModel = 3101;

vok::V3 fromBt(const btVector3& v) { return {v.x(), v.y(), v.z()}; }

// Most tests here put a ped in the physics, set up what stands around it, call pedObstacles or
// worldCollide directly and read the proxy bodies at once. No frame runs between the set-up and
// the check unless the test asks for one.
class Surroundings : public HitTest {
 protected:
  // A ped in the physics at (x, y), held up, its ragdoll built.
  PedSlot* inPhysics(std::uint32_t ped) {
    PedSlot* s = rx_->startReaction(as(ped), nullptr, 22, 1, 3, false, true, nullptr, nullptr);
    // Puts the give-up time out of reach, so that the body does not let itself fall while a test
    // runs frames.
    if (s) s->ragdoll.giveUpTime = 1e9f;
    return s;
  }
  // A proxy that has not been made yet counts as parked too, so the tests need not know when the
  // bodies are created.
  static bool parked(const btRigidBody* b) {
    return !b || b->getWorldTransform().getOrigin().z() < kParkedBelow;
  }
  // The point a blocker stands for: its box's top face lies in the plane through it.
  static vok::V3 blockerPoint(const btRigidBody* b) {
    // The box reaches 0.5 m from its centre along its own z axis, which points out of the surface.
    // For a wall at x = 2 facing -x the centre is at 2.5 and the axis is (-1, 0, 0), which gives 2
    // again.
    const btTransform& t = b->getWorldTransform();
    return fromBt(t.getOrigin() + t.getBasis().getColumn(2) * 0.5f);
  }
  int largeBlockersOn(const vok::Ragdoll& r) const {
    int n = 0;
    // The large blockers are the first 14 entries of blockerBodies.
    for (int i = 0; i < 14; ++i) n += parked(r.blockerBodies[i]) ? 0 : 1;
    return n;
  }
  // All three wall probes' points moved to one height, so that a test can aim them.
  static void probesAt(vok::Ragdoll& r, float z) {
    // Moves only the points the probes start from. The bodies stay where they are, so this holds
    // until a frame writes the points again.
    for (int p : {vok::kPelvis, vok::kChest, vok::kLKnee}) r.points[p].z = z;
  }
};

// ---- Peds --------------------------------------------------------------------------------

struct NeighbourCase {
  // `dx` and `dz` are offsets from the pelvis, in metres, and `capsule` says whether the ped there
  // should get one.
  const char* name;
  float dx, dz;
  bool capsule;
};

class PedNeighbours : public Surroundings, public testing::WithParamInterface<NeighbourCase> {};

// Half the height difference goes into the distance: 4 m below counts as 2, inside the 2.4 m
// limit, while 5 m below counts as 2.5, outside it.
TEST_P(PedNeighbours, AreCapsulesWithinTwoPointFourMetresCountingHeightHalf) {
  const NeighbourCase& c = GetParam();
  const std::uint32_t ped = standingPed(0, 3);
  PedSlot* s = inPhysics(ped);
  ASSERT_NE(s, nullptr);
  // Measured from the pelvis, not from the ped's own position, so that the offsets are the exact
  // distances the rule sees.
  const vok::V3 pelvis = s->ragdoll.points[vok::kPelvis];
  const std::uint32_t other = hostsim::createPed(pelvis.x + c.dx, pelvis.y, pelvis.z + c.dz);
  hits_->pedObstacles(*s);
  // Comparing two truth values checks both directions: a near ped must have the capsule and a far
  // one must not.
  EXPECT_EQ(s->contactPed[0] == as(other), c.capsule);
  EXPECT_EQ(!parked(s->ragdoll.pedBodies[0]), c.capsule);
}

INSTANTIATE_TEST_SUITE_P(Distances, PedNeighbours,
                         testing::Values(NeighbourCase{"AtTwoPointThreeMetres", 2.3f, 0, true},
                                         NeighbourCase{"AtTwoPointFiveMetres", 2.5f, 0, false},
                                         NeighbourCase{"FourMetresBelowCountsAsTwo", 0.0f, -4.0f, true},
                                         NeighbourCase{"FiveMetresBelowIsTooFar", 0.0f, -5.0f, false}),
                         [](const testing::TestParamInfo<NeighbourCase>& info) { return info.param.name; });

TEST_F(Surroundings, FivePedsNearGiveTheFourNearestCapsulesInOrderAlongTheirBodies) {
  const std::uint32_t ped = standingPed(0, 3);
  // Deliberately out of order. Sorted, they are 0.7, 1.1, 1.5, 1.9 and 2.2, that is peds 1, 3, 4,
  // 0 and 2. All lie within 2.4 m, so ped 2 loses out only because there are four capsules.
  const float at[5] = {1.9f, 0.7f, 2.2f, 1.1f, 1.5f};
  std::uint32_t peds[5];
  for (int i = 0; i < 5; ++i) peds[i] = standingPed(at[i], 3);
  PedSlot* s = inPhysics(ped);
  ASSERT_NE(s, nullptr);
  for (int i = 0; i < 5; ++i) {
    const vok::V3 c = s->ragdoll.points[vok::kPelvis];
    // Lines the peds up with the pelvis of the built ragdoll, so that the distances along x are
    // those in the table.
    hostsim::setMatrix(peds[i], hostsim::placement({c.x + at[i], c.y, c.z}, 0));
  }
  // The skeletons take up the new places in a frame, and the bone positions read below depend on
  // that.
  hostsim::runFrames(1);
  s->contactPed[0] = nullptr;  // another neighbour than the nearest, with a contact summed
  s->contactSum[0] = 5.0f;
  s->contactSum[1] = 7.0f;
  // Remembers who held the second capsule, to tell below whether its contact sum should have been
  // kept.
  const CPed* second = s->contactPed[1];
  hits_->pedObstacles(*s);
  const int order[4] = {1, 3, 4, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s->contactPed[i], as(peds[order[i]])) << "capsule " << i;
    const std::uint32_t p = peds[order[i]];
    // The capsule runs from the neck to the point midway between the feet, so its centre is the
    // mean of those two.
    const hostsim::Vec3 neck = hostsim::nodeMatrix(p, hostsim::nodeOfBone(p, 5)).pos;
    const hostsim::Vec3 lf = hostsim::nodeMatrix(p, hostsim::nodeOfBone(p, 43)).pos;
    const hostsim::Vec3 rf = hostsim::nodeMatrix(p, hostsim::nodeOfBone(p, 53)).pos;
    const vok::V3 middle = {(neck.x + (lf.x + rf.x) / 2) / 2, (neck.y + (lf.y + rf.y) / 2) / 2,
                            (neck.z + (lf.z + rf.z) / 2) / 2};
    EXPECT_LT(vecLength(fromBt(s->ragdoll.pedBodies[i]->getWorldTransform().getOrigin()) - middle), 1e-3f);
  }
  EXPECT_EQ(s->contactSum[0], 0.0f) << "a new neighbour starts a new contact window";
  // The frame may have given the second capsule to another ped, whose sum would rightly start
  // afresh, so the check applies just when it is the same one.
  if (second == s->contactPed[1]) {
    EXPECT_EQ(s->contactSum[1], 7.0f) << "the same one keeps its window";
  }
  for (int i = 0; i < 4; ++i) EXPECT_NE(s->contactPed[i], as(peds[2])) << "the farthest has none";
}

TEST_F(Surroundings, APedWithoutASkeletonStandsAsAnUprightCapsuleAndOneInAVehicleIsNone) {
  const std::uint32_t ped = standingPed(0, 3);
  const std::uint32_t bare = standingPed(1.0f, 3);
  // Placed nearer than the bare ped, 0.8 m against 1.0, so that a driver wrongly counted would
  // compete for the first capsule.
  const std::uint32_t driver = standingPed(-0.8f, 3);
  PedSlot* s = inPhysics(ped);
  ASSERT_NE(s, nullptr);
  const vok::V3 c = s->ragdoll.points[vok::kPelvis];
  hostsim::setBodyLink(bare, hostsim::BodyLink::Hierarchy);
  hostsim::defineModel(kCarModel, {-0.9f, -2.0f, -0.6f}, {0.9f, 2.0f, 0.8f});
  hostsim::setPedInVehicle(driver, hostsim::createVehicle(kCarModel, {c.x - 0.8f, c.y + 10, 0.6f}));
  hits_->pedObstacles(*s);
  EXPECT_EQ(s->contactPed[0], as(bare));
  EXPECT_EQ(s->contactPed[1], nullptr);
  const hostsim::Vec3 p = hostsim::entityPosition(bare);
  const vok::V3 centre = fromBt(s->ragdoll.pedBodies[0]->getWorldTransform().getOrigin());
  // With no bones to go by, the capsule spans from 0.85 m below the ped's position to 0.7 m above
  // it, so its centre lies 0.075 m below.
  EXPECT_NEAR(centre.z, p.z + (0.7f - 0.85f) / 2, 1e-3f);
}

// Between frames a body in the physics keeps the game's standing matrices in its skeleton; its
// capsule lies along the body as the reaction holds it.
TEST_F(Surroundings, ANeighbourOnTheGroundIsACapsuleAlongItsBodyNotItsGameAnimation) {
  const std::uint32_t lying = standingPed(0, 3);
  const std::uint32_t ped = standingPed(1.5f, 3);
  shoot(lying, 120, rxtest::kTorso);
  ASSERT_TRUE(
      runUntil([&] { return slotOf(lying) && slotOf(lying)->ragdoll.points[vok::kHead].z < 0.4f; }, 150));
  const PedSlot* theirs = slotOf(lying);
  ASSERT_EQ(theirs->state, SlotState::physics);
  // The test means something only while the two poses differ: with the skeleton down as well, a
  // capsule built from either would lie flat.
  ASSERT_GT(hostsim::nodeMatrix(lying, hostsim::nodeOfBone(lying, 5)).pos.z, 0.6f)
      << "the skeleton holds the game's animation between frames, not the body on the ground";
  PedSlot* s = inPhysics(ped);
  ASSERT_NE(s, nullptr);
  hits_->pedObstacles(*s);
  // Looks the neighbour up in all four places, as its rank among them does not matter here.
  int i = 0;
  while (i < 4 && s->contactPed[i] != as(lying)) ++i;
  ASSERT_LT(i, 4);
  const btTransform& t = s->ragdoll.pedBodies[i]->getWorldTransform();
  // The z part of the capsule's axis is 1 when it stands upright and 0 when it lies flat. Below
  // 0.5 it leans more than 60 degrees from upright.
  EXPECT_LT(std::fabs(t.getBasis().getColumn(2).z()), 0.5f) << "the capsule lies";
  EXPECT_LT(t.getOrigin().z(), 0.5f);
}

TEST_F(Surroundings, ARagdollFallingBesideAnotherPedMeetsIt) {
  const std::uint32_t ped = standingPed(0, 3);
  // Set 0.8 m behind the ped along +y, and a little to one side.
  const std::uint32_t other = standingPed(0.25f, 3.8f);
  hostsim::runFrames(2);
  shoot(ped, 120, rxtest::kTorso);
  ASSERT_EQ(stateOf(ped), SlotState::physics);
  bool met = false;
  for (int frame = 0; frame < 100 && !met; ++frame) {
    hostsim::runFrame();
    const PedSlot* s = slotOf(ped);
    if (!s) break;
    // Either sign will do: a contact summed on the first capsule, or the other ped already knocked
    // into the physics itself.
    met = s->contactPed[0] == as(other) && (s->contactSum[0] > 0.0f || stateOf(other) == SlotState::physics);
  }
  EXPECT_TRUE(met) << "the falling body strikes the ped behind it";
}

// ---- Walls and steps ----------------------------------------------------------------------

struct WallCase {
  const char* name;
  float distance;  // from the chest to the wall, m
  bool handWall;
};

class Walls : public Surroundings, public testing::WithParamInterface<WallCase> {};

// The block's near face stands at the given distance from the chest along +x, tall and wide enough
// for the probes to meet. The reach for a hand ends between 0.6 and 0.75 m, but the blocker is
// wanted in both cases.
TEST_P(Walls, AreBlockersAndANearOneBesideTheChestTakesAHand) {
  const WallCase& c = GetParam();
  const std::uint32_t ped = standingPed(0, 3);
  PedSlot* s = inPhysics(ped);
  ASSERT_NE(s, nullptr);
  const vok::V3 chest = s->ragdoll.points[vok::kChest];
  hostsim::addBlock({chest.x + c.distance, chest.y - 2, 0}, {chest.x + c.distance + 0.3f, chest.y + 2, 2.5f});
  hits_->worldCollide(*s);
  EXPECT_EQ(s->ragdoll.wallNear, c.handWall ? 1 : 0);
  // Must stop the test on failure, as the next check reads the first blocker's transform and needs
  // it in place.
  ASSERT_GE(largeBlockersOn(s->ragdoll), 1);
  EXPECT_NEAR(blockerPoint(s->ragdoll.blockerBodies[0]).x, chest.x + c.distance, 1e-3f);
  if (c.handWall) {
    EXPECT_NEAR(s->ragdoll.wallPoint.x, chest.x + c.distance, 1e-3f);
    // The normal points out of the wall, back towards the body.
    EXPECT_NEAR(s->ragdoll.wallNormal.x, -1.0f, 1e-4f);
  }
  EXPECT_TRUE(parked(s->ragdoll.blockerBodies[12]) && parked(s->ragdoll.blockerBodies[13]))
      << "the last two large blockers are never used";
}

INSTANTIATE_TEST_SUITE_P(Distances, Walls,
                         testing::Values(WallCase{"SixTenthsAway", 0.6f, true},
                                         WallCase{"ThreeQuartersAway", 0.75f, false}),
                         [](const testing::TestParamInfo<WallCase>& info) { return info.param.name; });

TEST_F(Surroundings, ACurbIsNoWallButAWallAMetreHighIs) {
  const std::uint32_t ped = standingPed(0, 3);
  PedSlot* s = inPhysics(ped);
  ASSERT_NE(s, nullptr);
  vok::Ragdoll& r = s->ragdoll;
  probesAt(r, 0.1f);  // a body low over the ground
  const vok::V3 c = r.points[vok::kChest];
  hostsim::addBlock({c.x + 0.4f, c.y - 2, 0}, {c.x + 0.7f, c.y + 2, 0.2f});
  hits_->worldCollide(*s);
  EXPECT_EQ(largeBlockersOn(r), 0) << "the probe behind the curb finds its top 0.2 m up: a step";
  // A wall a metre high beside a body half a metre up: the probe behind its face finds its top.
  hostsim::addBlock({c.x - 0.7f, c.y - 2, 0}, {c.x - 0.4f, c.y + 2, 1.0f});
  // The curb still stands on the +x side, but its top at 0.2 m is now below the probes, so the
  // blocker should come from the new wall.
  probesAt(r, 0.5f);
  hits_->worldCollide(*s);
  EXPECT_GE(largeBlockersOn(r), 1);
  EXPECT_LT(blockerPoint(r.blockerBodies[0]).x, c.x) << "the wall on the other side";
}

TEST_F(Surroundings, WithACarInContactTheProbesPassThroughVehicles) {
  const std::uint32_t ped = standingPed(0, 3);
  PedSlot* s = inPhysics(ped);
  ASSERT_NE(s, nullptr);
  const vok::V3 c = s->ragdoll.points[vok::kChest];
  hostsim::defineModel(kCarModel, {-0.9f, -2.0f, -0.6f}, {0.9f, 2.0f, 0.8f});
  // The car is 0.9 m wide to each side of its centre, so its flank stands 0.5 m from the chest, as
  // near as a wall would be.
  const std::uint32_t car = hostsim::createVehicle(kCarModel, {c.x + 1.4f, c.y, 0.9f}, 0);
  hits_->worldCollide(*s);
  EXPECT_GE(largeBlockersOn(s->ragdoll), 1) << "without a contact car, a car is a wall";
  // Nothing but this pointer changes between the two calls, so the car's blockers must go because
  // of it.
  s->contactCar = as<CVehicle>(car);
  hits_->worldCollide(*s);
  EXPECT_EQ(largeBlockersOn(s->ragdoll), 0);
  // The contact was made up for the test, so it is taken back before the reaction goes on or is
  // ended.
  s->contactCar = nullptr;
}

TEST_F(Surroundings, ALyingBodysGroundFollowsALedgeBelowItAndAStandingOnesDoesNot) {
  hostsim::addBlock({-5, 0, 0}, {0.0f, 8, 0.3f});
  // The block ends at x = 0, so the ped stands 2 cm past its edge, with the lower floor at 0
  // beneath its middle.
  const std::uint32_t ped = standingPed(0.02f, 3);
  // Lifted to 1 m above the top of the ledge, as if the ped stood on it.
  hostsim::setMatrix(ped, hostsim::placement({0.02f, 3, 1.3f}, 0));
  hostsim::runFrames(2);
  PedSlot* s = inPhysics(ped);
  ASSERT_NE(s, nullptr);
  vok::Ragdoll& r = s->ragdoll;
  r.groundZ = 0.3f;
  s->groundGap = 0.0f;
  hits_->worldCollide(*s);
  EXPECT_FLOAT_EQ(r.groundZ, 0.3f) << "standing: the ground stays";
  // Only the mode changes. The same place that kept its ground at 0.3 while standing must now find
  // the floor at 0.
  r.mode = vok::kModeGround;
  hits_->worldCollide(*s);
  EXPECT_NEAR(r.groundZ, 0.0f, 1e-4f) << "lying over the ledge: its foot";
}

// A body staggering beside a wall plants a hand on it; when the reaction is over, nothing of the
// plant is left in the physics library's memory.
TEST_F(Surroundings, AHandPlantedOnAWallLeavesNoPhysicsMemoryBehind) {
  using Entry = const SoakEntries* (*)();
  // The plugin is looked up by symbol name, so the compiler cannot check the type: the cast must
  // match the function it exports.
  const SoakEntries* soak = reinterpret_cast<Entry>(hostsim::pluginSymbol("lwTestSoak"))();
  ASSERT_NE(soak, nullptr);
  const std::uint32_t ped = standingPed(0, 3);
  const hostsim::Vec3 at = hostsim::entityPosition(ped);
  hostsim::addBlock({at.x + 0.45f, at.y - 3, 0}, {at.x + 0.8f, at.y + 3, 2.5f});
  // The worlds made ahead go before the count starts, so that it starts from none and ends at
  // none; the next frame makes them again.
  soak->freeKeptWorlds();
  soak->countPhysicsAllocations();
  // Read after the kept worlds are freed and the count has begun, so the same state can be reached
  // again at the end and compared exactly.
  const std::int64_t before = soak->physicsAllocations->liveBlocks;
  bool planted = false;
  // One stagger need not bring a hand to the wall, so the ped is hit up to six times, stopping
  // after the first plant.
  for (int round = 0; round < 6 && !planted; ++round) {
    // Restores what the earlier rounds took, so that every hit meets the same health.
    hostsim::setPedHealth(ped, 100.0f);
    hit(ped, hostsim::playerPed(), 22, 1, rxtest::kTorso);
    for (int f = 0; f < 60 && slotOf(ped); ++f) {
      hostsim::runFrame();
      // The flag is sticky: a hand let go before the reaction ends still counts.
      if (const PedSlot* s = slotOf(ped)) planted = planted || s->ragdoll.handPlant;
    }
    if (PedSlot* s = slotOf(ped)) rx_->endReaction(*s, "test");
    hostsim::runFrames(60);
  }
  ASSERT_TRUE(planted) << "a hand went to the wall";
  // Ends the reactions of any other ped too, since a world still in use would be counted as left
  // behind.
  for (int i = 0; i < rx_->slotCount; ++i) {
    if (rx_->slots[i].state != SlotState::none) rx_->endReaction(rx_->slots[i], "test");
  }
  // The slots keep their ragdolls' worlds for the next reactions; the exit handler frees them.
  soak->freeKeptWorlds();
  EXPECT_EQ(soak->physicsAllocations->liveBlocks, before);
}

// ---- Struck objects -----------------------------------------------------------------------

struct ObjectCase {
  const char* name;
  float mass;
  // `pushed` and `blocks` are separate because a middling mass does both.
  bool pushed, blocks;
};

class StruckObjects : public Surroundings, public testing::WithParamInterface<ObjectCase> {};

TEST_P(StruckObjects, TakeTheGamesPushByMassAndBlockWhenHeavy) {
  const ObjectCase& c = GetParam();
  const std::uint32_t ped = standingPed(0, 3);
  PedSlot* s = inPhysics(ped);
  ASSERT_NE(s, nullptr);
  vok::Ragdoll& r = s->ragdoll;
  const vok::V3 chest = r.points[vok::kChest];
  hostsim::defineModel(kBoxModel, {-0.1f, -0.3f, -0.1f}, {0.1f, 0.3f, 0.1f});
  // The box reaches 0.1 m towards the chest, so its near face is 0.3 m away, in the path of the 2
  // m/s given below.
  const std::uint32_t box = hostsim::createObject(kBoxModel, {chest.x + 0.4f, chest.y, chest.z}, c.mass);
  r.bodies[vok::kBodyChest]->setLinearVelocity(btVector3(2, 0, 0));
  hits_->worldCollide(*s);
  const hostsim::StruckObject struck = hostsim::struckObject(box);
  EXPECT_EQ(struck.hits, c.pushed ? 1u : 0u);
  EXPECT_EQ(largeBlockersOn(r) > 0, c.blocks);
  if (c.pushed) {
    // 35 is the chest's weight and 2 its speed; with the factor 2.5 the damage comes to 175.
    EXPECT_NEAR(struck.damage, 35.0f * 2.0f * 2.5f, 1e-2f) << "the chest's weight times the speed into it";
    EXPECT_EQ(struck.by, ped);
    EXPECT_EQ(struck.weapon, 49);
    EXPECT_EQ(struck.struck, 1u);
    const hostsim::HostCall* push = hostsim::lastCall(hostsim::Routine::ObjectPush);
    ASSERT_NE(push, nullptr);
    float x, z;
    // The host records call arguments as raw 32-bit words. Copying the bytes gives the float back,
    // where a plain conversion would turn its bit pattern into a number.
    std::memcpy(&x, &push->args[0], 4);
    std::memcpy(&z, &push->args[2], 4);
    // The push along x is 0.7 x 35 x 2 / 50 = 0.98. The upward part, 35 x 0.6 / 50 = 0.42, has no
    // speed in it.
    EXPECT_NEAR(x, 0.7f * 35.0f * 2.0f / 50.0f, 1e-3f);
    EXPECT_NEAR(z, 35.0f * 0.6f / 50.0f, 1e-3f);
    EXPECT_EQ(countLines(literal("ped " + hex(ped) + ": body knocked an object " + hex(box) + " (mass ") +
                         "[0-9]+" + literal(") at 2.0 m/s")),
              1);
    // The position changes when the host runs a frame with the push in effect, not during
    // worldCollide.
    hostsim::runFrame();
    EXPECT_GT(hostsim::entityPosition(box).x, chest.x + 0.4f) << "and slides away";
  }
  // Again within 349 ms: not pushed a second time.
  r.bodies[vok::kBodyChest]->setLinearVelocity(btVector3(2, 0, 0));
  hits_->worldCollide(*s);
  EXPECT_EQ(hostsim::struckObject(box).hits, c.pushed ? 1u : 0u);
}

// The limit for blocking lies between 100 and 300, and the one for being pushed between 300 and
// 1000, so the middle case shows both at once.
INSTANTIATE_TEST_SUITE_P(Masses, StruckObjects,
                         testing::Values(ObjectCase{"AHundredKilogramsGivesWay", 100, true, false},
                                         ObjectCase{"ThreeHundredAlsoBlocks", 300, true, true},
                                         ObjectCase{"ATonneIsNeverPushed", 1000, false, true}),
                         [](const testing::TestParamInfo<ObjectCase>& info) { return info.param.name; });

TEST_F(Surroundings, AnObjectTouchedSlowlyIsOnlyABlocker) {
  const std::uint32_t ped = standingPed(0, 3);
  PedSlot* s = inPhysics(ped);
  ASSERT_NE(s, nullptr);
  const vok::V3 chest = s->ragdoll.points[vok::kChest];
  hostsim::defineModel(kBoxModel, {-0.1f, -0.3f, -0.1f}, {0.1f, 0.3f, 0.1f});
  const std::uint32_t box = hostsim::createObject(kBoxModel, {chest.x + 0.4f, chest.y, chest.z}, 100);
  // Half the speed that pushed the same 100 kg box above. Not being pushed, the box must now
  // block, which it did not do when it gave way.
  s->ragdoll.bodies[vok::kBodyChest]->setLinearVelocity(btVector3(1.0f, 0, 0));
  hits_->worldCollide(*s);
  EXPECT_EQ(hostsim::struckObject(box).hits, 0u);
  EXPECT_GE(largeBlockersOn(s->ragdoll), 1);
}

}  // namespace
