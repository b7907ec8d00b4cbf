// The frame step: how it divides a slice into physics sub-steps, its guards, and the
// operations around it (ground box, water, lifting out, landing, sliding, lying still,
// read-back, animation pose and motion, muscle torque).
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "poses.h"
#include "ragdoll/ragdoll.h"

using namespace vok;
using vok::testing::kFacingY;
using vok::testing::Pose;
using vok::testing::shifted;
using vok::testing::standingPose;

namespace {

std::unique_ptr<Ragdoll> standing(const Pose& p = standingPose()) {
  auto rd = std::make_unique<Ragdoll>();
  rd->groundZ = 0.f;
  rd->initFrom(p.data(), kFacingY);
  return rd;
}

// Counts the internal sub-steps of the physics and the solver iterations each ran with.
struct TickLog {
  int ticks = 0;
  // The minima start high and the maxima at zero, so the first tick sets both. With no tick they
  // keep these values and mean nothing.
  int minIterations = 1 << 30, maxIterations = 0;
  float minStep = 1e9f, maxStep = 0.f;
  // Bullet takes a plain function pointer and the world's user pointer is already the ragdoll, so
  // the callback finds its log through this static. Only the log attached last is filled, and it
  // must live as long as its world is stepped.
  static TickLog* current;
  static void pre(btDynamicsWorld* w, btScalar h) {
    TickLog& t = *current;
    ++t.ticks;
    // Read inside the tick because step() puts the count back before it returns; afterwards a
    // reduced count could no longer be seen.
    int it = w->getSolverInfo().m_numIterations;
    t.minIterations = std::min(t.minIterations, it);
    t.maxIterations = std::max(t.maxIterations, it);
    t.minStep = std::min(t.minStep, h);
    t.maxStep = std::max(t.maxStep, h);
  }
  void attach(Ragdoll& rd) {
    current = this;
    // The last argument picks the pre-tick slot, which is separate from the post-tick one. Bullet
    // keeps a single user pointer for both, so it has to stay the ragdoll: Ragdoll::tickCB is
    // given the same world, and another pointer here would replace the one stored there.
    rd.world->setInternalTickCallback(&TickLog::pre, &rd, true);
  }
};
TickLog* TickLog::current = nullptr;

// A box-shaped kinematic car put into the world the way the vehicle contact does it, far
// enough away that it touches nothing.
void addCar(Ragdoll& rd, float speed) {
  auto* hull = new btConvexHullShape();
  // The bits of i choose the corner: bit 0 the side, bit 1 the end, bit 2 the height. For i = 5
  // that is (0.9, -2.2, 1.4).
  for (int i = 0; i < 8; ++i)
    hull->addPoint(btVector3(i & 1 ? 0.9f : -0.9f, i & 2 ? 2.2f : -2.2f, i & 4 ? 1.4f : 0.2f));
  auto* shape = new btCompoundShape();
  shape->addChildShape(btTransform::getIdentity(), hull);
  rd.carHulls[0] = hull;
  rd.carShape = shape;
  // The origin is filled in before the motion state is made, since that takes its start from
  // carTransform() and the body in turn starts where the motion state says.
  rd.carOrigin = {40.f, 0.f, 0.f};
  rd.carVelocity = {0.f, speed, 0.f};
  rd.carBoxMin = {-0.9f, -2.2f, 0.2f};
  rd.carBoxMax = {0.9f, 2.2f, 1.4f};
  rd.carMotion = new btDefaultMotionState(rd.carTransform());
  rd.carBody = new btRigidBody(0.f, rd.carMotion, shape);
  // Zero mass alone would make the body static. The kinematic flag tells Bullet that it is moved
  // from outside, and disabled deactivation keeps it from falling asleep between moves.
  rd.carBody->setCollisionFlags(rd.carBody->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
  rd.carBody->setActivationState(DISABLE_DEACTIVATION);
  // The car is in collision group 1 and accepts only group 2, so it meets just the bodies that
  // carry that bit and accept group 1 in return.
  rd.world->addRigidBody(rd.carBody, 1, 2);
  rd.carNear = 1;
}

float horizontal(const btVector3& v) { return std::sqrt(v.x() * v.x() + v.y() * v.y()); }

}  // namespace

TEST(SubSteps, CarPlanIsACeilingThatToleratesRounding) {
  // The rows fit 240 sub-steps a second up to 8 m/s and 360 above, kept between 2 and 24. At 3
  // m/s, 0.2 s asks for 48 and gets 24; at 5 m/s, 1/240 s asks for one and gets two. Rows with up
  // to six sub-steps run 24 iterations, those with eight or more run 12.
  struct Case {
    float speed, dt;
    int n, iterations;
  } cases[] = {
      {10.f, 1.f / 60.f, 6, 24},  // 360 x 1/60 is 6.0000005 in single precision
      {10.f, 0.05f, 18, 12},     {5.f, 1.f / 120.f, 2, 24},
      {5.f, 1.f / 60.f, 4, 24},  {5.f, 1.f / 240.f, 2, 24},  // fewer than three: always two
      {8.f, 1.f / 30.f, 8, 12},                              // 8 m/s is not yet fast
      {8.5f, 1.f / 45.f, 8, 12}, {3.f, 0.2f, 24, 12},        // capped
      {3.f, 1e30f, 24, 12},      {20.f, 1.f / 60.f / 3.f, 2, 24},
  };
  for (const Case& c : cases) {
    CarSubSteps plan = carSubSteps(c.speed, c.dt);
    EXPECT_EQ(plan.n, c.n) << c.speed << " m/s, dt " << c.dt;
    EXPECT_EQ(plan.iterations, c.iterations) << c.speed << " m/s, dt " << c.dt;
    // The sub-steps share out the whole slice even when their number is capped, so no time is
    // dropped: 0.2 s in 24 parts gives 8.3 ms each.
    EXPECT_FLOAT_EQ(plan.h, c.dt / c.n);
  }
}

TEST(SubSteps, EachSituationRunsItsSubStepsAndIterationsOnAFreshWorld) {
  enum Situation { kCalm, kThrown, kFast, kCar };
  struct Case {
    const char* name;
    Situation situation;
    float carSpeed;
    float dt;
    int ticks, iterations;
    float subStep;
  } cases[] = {
      {"calm", kCalm, 0.f, 1.f / 60.f, 2, 24, 1.f / 120.f},
      {"calm, long frame", kCalm, 0.f, 1.f / 30.f, 4, 24, 1.f / 120.f},
      {"thrown", kThrown, 0.f, 1.f / 60.f, 4, 12, 1.f / 240.f},
      {"faster than 14 m/s", kFast, 0.f, 1.f / 60.f, 4, 12, 1.f / 240.f},
      {"car at 10 m/s", kCar, 10.f, 1.f / 60.f, 6, 24, 1.f / 360.f},
      {"car at 10 m/s, long frame", kCar, 10.f, 0.05f, 18, 12, 0.05f / 18.f},
      {"car at 5 m/s, short slice", kCar, 5.f, 1.f / 120.f, 2, 24, 1.f / 240.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rd = standing();
    if (c.situation == kThrown) rd->blast({-3.f, 0.f, 0.f}, 2.f, 0.f, 0.f);
    // The speed is set directly and no blast is used, so the finer sub-steps here come from speed
    // alone and not from the body being thrown.
    if (c.situation == kFast)
      for (btRigidBody* b : rd->bodies) b->setLinearVelocity(btVector3(15.f, 0.f, 0.f));
    if (c.situation == kCar) addCar(*rd, c.carSpeed);
    TickLog log;
    log.attach(*rd);
    const V3 carBefore = rd->carOrigin;
    rd->step(c.dt);
    EXPECT_EQ(log.ticks, c.ticks);
    EXPECT_EQ(log.minIterations, c.iterations);
    EXPECT_EQ(log.maxIterations, c.iterations);
    // Smallest and largest are both compared with the same length, which proves that the sub-steps
    // within a frame are equal.
    EXPECT_NEAR(log.minStep, c.subStep, 1e-7f);
    EXPECT_NEAR(log.maxStep, c.subStep, 1e-7f);
    EXPECT_EQ(rd->world->getSolverInfo().m_numIterations, 24) << "iterations are set back";
    if (c.situation == kCar) {
      // The car must cover the distance of the whole slice, however it was divided: 10 m/s over
      // 1/60 s is 0.167 m. Its body in the world has to end at the same place as the stored
      // origin.
      EXPECT_NEAR(rd->carOrigin.y - carBefore.y, c.carSpeed * c.dt, 1e-5f);
      EXPECT_NEAR(rd->carBody->getWorldTransform().getOrigin().y(), rd->carOrigin.y, 1e-6f);
      // The clock starts at 9 and only gains the slice, so no contact with the distant car
      // restarted it.
      EXPECT_NEAR(rd->carHitTime, 9.f + c.dt, 1e-5f);
    }
  }
}

TEST(FrameStep, IgnoresSlicesWithoutUsableTime) {
  // NaN fails every comparison, so a plain test for zero or less would let it through, and
  // positive infinity passes as a time greater than zero. Each needs its own row.
  const float bad[] = {0.f, -1.f / 60.f, std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
  for (float dt : bad) {
    SCOPED_TRACE(dt);
    auto rd = standing();
    // A knock is made active so that its clock would run in a normal step; without one, a
    // knockTime of zero would prove nothing.
    rd->knockActive = 1;
    TickLog log;
    log.attach(*rd);
    const V3 before = rd->points[kHead];
    rd->step(dt);
    EXPECT_EQ(log.ticks, 0);
    EXPECT_EQ(rd->modeTime, 0.f);
    EXPECT_EQ(rd->knockTime, 0.f);
    EXPECT_EQ(rd->carClearTime, 9.f);
    EXPECT_EQ(rd->points[kHead].z, before.z);
  }
}

TEST(FrameStep, RunsItsClocksAndKeepsTheGroundBoxUnderTheBody) {
  auto rd = standing();
  rd->knockActive = 1;
  // One frame takes this to 12.007 s, just past the limit at which the knock is dropped.
  rd->knockTime = 11.99f;
  rd->groundZ = 0.02f;  // within 3 cm: the box stays
  rd->step(1.f / 60.f);
  EXPECT_NEAR(rd->modeTime, 1.f / 60.f, 1e-7f);
  EXPECT_FALSE(rd->knockActive) << "a knock is forgotten after 12 s";
  EXPECT_NEAR(rd->carClearTime, 9.f + 1.f / 60.f, 1e-5f);
  EXPECT_EQ(rd->groundBoxZ, 0.f);
  // The box's centre lies 1 m below its top, so a top at 0 means a centre at -1, and the top at
  // 0.05 further down means -0.95.
  EXPECT_NEAR(rd->groundBody->getWorldTransform().getOrigin().z(), -1.f, 1e-6f);

  rd->groundZ = 0.05f;
  rd->step(1.f / 60.f);
  EXPECT_EQ(rd->groundBoxZ, 0.05f);
  EXPECT_NEAR(rd->groundBody->getWorldTransform().getOrigin().z(), -0.95f, 1e-6f);

  // Far away horizontally: recentred under the pelvis.
  auto far = standing(shifted(standingPose(), {31.f, 0.f, 0.f}));
  // The recorded centre is overwritten so that the box seems to have been left 31 m behind. The
  // step must then move both the record and the body in the world.
  far->groundBoxX = 0.f;
  far->groundBoxY = 0.f;
  far->step(1.f / 60.f);
  EXPECT_NEAR(far->groundBoxX, 31.f, 1e-5f);
  EXPECT_NEAR(far->groundBody->getWorldTransform().getOrigin().x(), 31.f, 1e-5f);
}

TEST(Water, BuoyancyGrowsWithDepthUpToTwiceTheRadius) {
  // The pelvis capsule: centre 1.025 m, radius 0.12 m, 14 kg, 990 kg/m3.
  const float lowest = 1.025f - 0.12f;
  // Mass over density is the capsule's volume, about 0.0141 m3, which gives 138.7 N when fully
  // under. That is slightly more than its weight of 137.3 N, so the pelvis only just floats.
  const float full = 9810.f * 14.f / 990.f;
  struct Case {
    const char* name;
    float waterZ;
    float wantLift;
  } cases[] = {
      {"no water", -1e9f, 0.f},
      {"at the lowest point", lowest, 0.f},
      {"a radius deep", lowest + 0.12f, 0.5f * full},
      {"twice the radius", lowest + 0.24f, full},
      {"deeper", lowest + 2.f, full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rd = standing();
    rd->waterZ = c.waterZ;
    // Called without stepping the world, so the force read below is the water's alone: Bullet
    // applies gravity within stepSimulation and clears the forces at its end.
    rd->applyWater();
    EXPECT_NEAR(rd->bodies[kBodyPelvis]->getTotalForce().z(), c.wantLift, 1e-2f);
    // The lift acts through the centre of mass, so it must not turn the body.
    EXPECT_EQ(rd->bodies[kBodyPelvis]->getTotalTorque().length(), 0.f);
  }
  // Moving and spinning in water: drag and spin drag, full depth.
  auto rd = standing();
  rd->waterZ = 5.f;
  rd->bodies[kBodyPelvis]->setLinearVelocity(btVector3(1.f, 0.f, -2.f));
  rd->bodies[kBodyPelvis]->setAngularVelocity(btVector3(0.f, 3.f, 0.f));
  rd->applyWater();
  const btVector3 f = rd->bodies[kBodyPelvis]->getTotalForce();
  EXPECT_NEAR(f.x(), -3.5f * 14.f, 1e-3f);
  // Vertical motion is braked twice. At 2 m/s downwards the general drag gives 98 N and the extra
  // vertical drag 56 N, both upwards on top of the lift, about 292.7 N in all. Sideways only the
  // general drag acts.
  EXPECT_NEAR(f.z(), full + 3.5f * 14.f * 2.f + 2.f * 14.f * 2.f, 1e-2f);
  EXPECT_NEAR(rd->bodies[kBodyPelvis]->getTotalTorque().y(), -0.15f * 14.f * 3.f, 1e-4f);
}

TEST(Water, ALivingSwimmerKeepsItsHeadUp) {
  auto rd = standing();
  rd->waterZ = 5.f;  // the head deep under
  // step() normally keeps this flag. It is set by hand here because applyWater() is called on its
  // own.
  rd->inWater = 1;
  rd->applyWater();
  // The head's own lift is about 47.2 N against a weight of 49 N, so it would sink without help.
  // The swimmer's extra 98.1 N on the head and 29.43 N on the chest are what the checks below add.
  const float head = 9810.f * 5.f / 1040.f;
  const float chest = 9810.f * 12.f / 560.f;
  EXPECT_NEAR(rd->bodies[kBodyHead]->getTotalForce().z(), head + 98.1f, 1e-2f);
  EXPECT_NEAR(rd->bodies[kBodyChest]->getTotalForce().z(), chest + 29.43f, 1e-2f);
  // Weak or dead bodies get no help.
  for (int variant = 0; variant < 2; ++variant) {
    auto weak = standing();
    weak->waterZ = 5.f;
    weak->inWater = 1;
    if (variant == 0)
      weak->strength = 0.2f;
    else
      weak->dead = 1;
    weak->applyWater();
    EXPECT_NEAR(weak->bodies[kBodyHead]->getTotalForce().z(), head, 1e-2f);
  }
}

TEST(LiftOut, RaisesASunkenBodyAndCutsUnexplainedLaunches) {
  struct Case {
    const char* name;
    float sink;  // how far the lowest body's clearance goes below the ground
    // The raise is the sink plus 1 cm, so the lowest body ends just clear of the ground: 10 cm
    // under is lifted by 11 cm. The rows at 5 and 7 cm bracket the depth from which it acts.
    float wantRaise;
  } cases[] = {
      {"10 cm under", 0.10f, 0.11f},
      {"just over the margin", 0.07f, 0.08f},
      {"within the margin", 0.05f, 0.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The calves have the smallest clearance: centre 0.285 m less radius 0.065 m.
    auto rd = standing(shifted(standingPose(), {0.f, 0.f, -(0.22f + c.sink)}));
    // A sideways and a downward part together show that a lift cuts only the fall, from -3 to -0.5
    // m/s, and leaves the slide alone.
    for (btRigidBody* b : rd->bodies) b->setLinearVelocity(btVector3(1.f, 0.f, -3.f));
    const btVector3 pelvis = rd->bodies[kBodyPelvis]->getCenterOfMassPosition();
    const float head = rd->points[kHead].z;
    rd->liftOut();
    EXPECT_NEAR(rd->bodies[kBodyPelvis]->getCenterOfMassPosition().z() - pelvis.z(), c.wantRaise, 1e-5f);
    // The points must move along at once, since nothing here calls readBack() after the lift.
    EXPECT_NEAR(rd->points[kHead].z - head, c.wantRaise, 1e-5f);
    const btVector3 v = rd->bodies[kBodyLCalf]->getLinearVelocity();
    EXPECT_FLOAT_EQ(v.z(), c.wantRaise > 0.f ? -0.5f : -3.f);
    EXPECT_FLOAT_EQ(v.x(), 1.f);
    btTransform m;
    // The motion state holds a transform of its own. If the lift moved only the body, the two
    // would disagree by the height of the raise.
    rd->motions[kBodyPelvis]->getWorldTransform(m);
    EXPECT_EQ(m.getOrigin(), rd->bodies[kBodyPelvis]->getCenterOfMassPosition());
  }

  struct Launch {
    const char* name;
    bool thrown;
    float carHitTime;
    float wantCalf, wantHead;  // bodies below and above 0.6 m
  } launches[] = {
      {"nothing explains it", false, 9.f, 3.f, 8.f},
      {"thrown", true, 9.f, 8.f, 8.f},
      {"just hit by a car", false, 0.3f, 8.f, 8.f},
  };
  for (const Launch& l : launches) {
    SCOPED_TRACE(l.name);
    auto rd = standing();
    rd->thrown = l.thrown;
    rd->carHitTime = l.carHitTime;
    // All bodies shoot up at 8 m/s. With no cause on record, the calf, centred at 0.285 m, is cut
    // to 3 m/s while the head, above 0.6 m, keeps its speed. Being thrown or a recent car hit
    // explains the launch and lifts the limit.
    for (btRigidBody* b : rd->bodies) b->setLinearVelocity(btVector3(0.f, 0.f, 8.f));
    rd->liftOut();
    EXPECT_FLOAT_EQ(rd->bodies[kBodyLCalf]->getLinearVelocity().z(), l.wantCalf);
    EXPECT_FLOAT_EQ(rd->bodies[kBodyHead]->getLinearVelocity().z(), l.wantHead);
  }
}

TEST(Landing, AHighFallLandsOnceAndSettlesForTwoSeconds) {
  auto rd = standing(shifted(standingPose(), {0.f, 0.f, 0.1f}));
  rd->highFall = 1;
  for (btRigidBody* b : rd->bodies) b->setLinearVelocity(btVector3(0.f, 0.f, -9.f));
  const float dt = 1.f / 60.f;
  rd->step(dt);
  EXPECT_NEAR(rd->landingSpeed, 9.f, 1e-4f);
  EXPECT_FALSE(rd->highFall);
  // The clock has restarted from zero and already gained this frame, where it would otherwise have
  // run on from 9.
  EXPECT_NEAR(rd->landingTime, dt, 1e-7f);
  // Landing limits the fall to 5 m/s, and one frame of gravity may add 0.16 m/s afterwards. The
  // last 0.01 is tolerance.
  for (const btRigidBody* b : rd->bodies) EXPECT_GT(b->getLinearVelocity().z(), -5.f - 9.81f * dt - 0.01f);
  int landings = 0;
  float prev = rd->landingTime;
  for (int i = 0; i < 180; ++i) {
    rd->step(dt);
    // The clock only goes backwards when a landing restarts it, so a drop in its value is how a
    // second landing would be noticed.
    if (rd->landingTime < prev) ++landings;
    prev = rd->landingTime;
    // For the whole settling time no body may bounce up faster than 1.2 m/s.
    for (const btRigidBody* b : rd->bodies) EXPECT_LE(b->getLinearVelocity().z(), 1.2f + 1e-5f);
  }
  EXPECT_EQ(landings, 0);
  EXPECT_GE(rd->landingTime, 2.f);
  // The run lasts 181 frames, about 3 s, yet the clock must stand within a frame of 2 s: it stops
  // once it has passed that mark.
  EXPECT_LT(rd->landingTime, 2.f + dt + 1e-5f);

  // Without a high fall nothing is detected.
  auto plain = standing(shifted(standingPose(), {0.f, 0.f, 0.1f}));
  for (btRigidBody* b : plain->bodies) b->setLinearVelocity(btVector3(0.f, 0.f, -9.f));
  plain->step(dt);
  EXPECT_EQ(plain->landingTime, 9.f);
  EXPECT_EQ(plain->landingSpeed, 0.f);
}

namespace {

// Two ragdolls laid down the same way; they stay bit-identical until told apart.
struct LyingPair {
  // One of the pair serves as the control. Both get the same calls in the same order, so a later
  // difference can only come from what a test changes on one of them.
  std::unique_ptr<Ragdoll> a = standing(), b = standing();
  LyingPair() {
    a->die(-1.f);
    b->die(-1.f);
    for (int i = 0; i < 180; ++i) {
      a->step(1.f / 60.f);
      b->step(1.f / 60.f);
    }
  }
  // Replaces the velocities and does so on both, so the two still enter the next step in the same
  // state of motion.
  void push(btVector3 v) {
    for (btRigidBody* r : a->bodies) r->setLinearVelocity(v);
    for (btRigidBody* r : b->bodies) r->setLinearVelocity(v);
  }
  static float clearance(const Ragdoll& rd, int i) {
    return rd.bodies[i]->getCenterOfMassPosition().z() - rd.groundZ - g_bodyDefs[i].radius;
  }
};

}  // namespace

TEST(Lying, AThrownBodySlidesToAStop) {
  LyingPair pair;
  pair.b->thrown = 1;
  pair.b->thrownTime = 0.7f;  // past the fine sub-steps, so the physics is the same for both
  pair.b->groundFriction = 0.35f;
  pair.push(btVector3(3.f, 0.f, 0.f));
  const float dt = 1.f / 60.f;
  pair.a->step(dt);
  pair.b->step(dt);
  // The speed that friction takes in one frame: 0.9 x 9.81 / 60 is about 0.147 m/s, so a body
  // sliding at 3 m/s goes on at about 2.85.
  const float loss = (0.35f + 0.55f) * 9.81f * dt;
  int grounded = 0;
  for (int i = 0; i < kBodyCount; ++i) {
    const float sa = horizontal(pair.a->bodies[i]->getLinearVelocity());
    const float sb = horizontal(pair.b->bodies[i]->getLinearVelocity());
    // Only bodies within 8 cm of the ground and moving at 0.05 m/s or more are slowed. The
    // untouched ragdoll supplies both values, because its physics was the same.
    if (LyingPair::clearance(*pair.a, i) <= 0.08f && sa >= 0.05f) {
      ++grounded;
      // The loss is limited to the speed itself, so a slow body stops and is never pushed
      // backwards.
      EXPECT_NEAR(sb, sa - std::min(sa, loss), 1e-4f) << "body " << i;
    } else {
      EXPECT_FLOAT_EQ(sb, sa) << "body " << i;
    }
  }
  // Makes sure that the slowing was really tested on more than six bodies and did not pass on the
  // untouched branch alone.
  EXPECT_GT(grounded, 6);
}

namespace {

// The bodies' velocities right after the physics' last sub-step of a frame step, before
// the step's own treatment of them.
struct AfterPhysics {
  static btVector3 v[kBodyCount];
  static void tick(btDynamicsWorld* w, btScalar h) {
    // Registering this callback takes the post-tick slot, so the ragdoll's own handler has to be
    // called from here or its work would be lost. The velocities are stored afterwards and
    // overwritten on each sub-step, which leaves those of the last one.
    Ragdoll::tickCB(w, h);
    const auto* rd = static_cast<const Ragdoll*>(w->getWorldUserInfo());
    for (int i = 0; i < kBodyCount; ++i) v[i] = rd->bodies[i]->getLinearVelocity();
  }
};
btVector3 AfterPhysics::v[kBodyCount];

}  // namespace

TEST(Lying, ALimpBodyOnTheGroundComesToRest) {
  // The controller lays a dead body down limp; only lying modes are damped.
  struct Case {
    const char* name;
    int mode;
    bool damped;
  } cases[] = {{"lying limp", kModeLimp, true}, {"still falling", kModeFall, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rd = standing();
    rd->die(-1.f);
    for (int i = 0; i < 180; ++i) rd->step(1.f / 60.f);
    ASSERT_EQ(rd->mode, kModeLimp) << "three seconds after death the body lies limp";
    // The mode is forced and its clock restarted, so the two cases differ only in mode. The
    // assertion after the step confirms that the controller did not change it within that frame.
    rd->mode = c.mode;
    rd->modeTime = 0.f;
    for (btRigidBody* r : rd->bodies) r->setLinearVelocity(btVector3(0.3f, 0.f, 0.f));
    // The ragdoll is passed as the user pointer because the callback casts that pointer back to a
    // Ragdoll.
    rd->world->setInternalTickCallback(&AfterPhysics::tick, rd.get());
    rd->step(1.f / 60.f);
    ASSERT_EQ(rd->mode, c.mode);
    int damped = 0;
    for (int i = 0; i < kBodyCount; ++i) {
      const btVector3 va = AfterPhysics::v[i];
      const btVector3 vb = rd->bodies[i]->getLinearVelocity();
      // Damping needs a lying mode, a clearance of at most 7 cm and a speed below 0.5 m/s. It then
      // takes a fifth of the velocity, 0.3 m/s becoming 0.24. In every other case the velocity
      // must equal the one the physics left, bit for bit.
      if (c.damped && LyingPair::clearance(*rd, i) <= 0.07f && va.length() < 0.5f) {
        ++damped;
        EXPECT_NEAR((vb - va * 0.8f).length(), 0.f, 1e-5f) << "body " << i;
      } else {
        EXPECT_EQ(vb, va) << "body " << i;
      }
    }
    if (c.damped) {
      EXPECT_GT(damped, 4);
    }
  }
}

TEST(ReadBack, PointsFollowTheBodies) {
  auto rd = standing();
  // Move and turn the whole body; every point must follow it rigidly.
  btTransform move(btQuaternion(btVector3(0, 0, 1), 0.7f), btVector3(2.f, -1.f, 0.3f));
  for (int i = 0; i < kBodyCount; ++i) {
    btRigidBody* b = rd->bodies[i];
    // Each body is moved by the same transform about the world's origin, so their relative places
    // stay as they were. Bullet does not pass this on to the motion states, so the points have to
    // be taken from the bodies.
    b->setCenterOfMassTransform(move * b->getCenterOfMassTransform());
  }
  rd->readBack();
  const Pose p = standingPose();
  for (int k = 0; k < kPointCount; ++k) {
    btVector3 want = move * btVector3(p[k].x, p[k].y, p[k].z);
    EXPECT_NEAR(rd->points[k].x, want.x(), 1e-5f) << k;
    EXPECT_NEAR(rd->points[k].y, want.y(), 1e-5f) << k;
    EXPECT_NEAR(rd->points[k].z, want.z(), 1e-5f) << k;
  }
}

TEST(AnimationInput, PoseTargetsAreInTheAnimationsOwnTorsoFrame) {
  auto rd = standing();
  // The same pose turned and moved elsewhere gives the same targets.
  Pose turnedPose = standingPose();
  const float c = std::cos(1.f), s = std::sin(1.f);
  for (V3& v : turnedPose) v = {c * v.x - s * v.y + 5.f, s * v.x + c * v.y - 3.f, v.z + 0.4f};
  V3 before[kPointCount];
  // A copy is needed because setAnimPose() overwrites the targets it is compared with.
  for (int k = 0; k < kPointCount; ++k) before[k] = rd->animPose[k];
  rd->setAnimPose(turnedPose.data());
  for (int k = 0; k < kPointCount; ++k) {
    EXPECT_NEAR(rd->animPose[k].x, before[k].x, 1e-5f) << k;
    EXPECT_NEAR(rd->animPose[k].y, before[k].y, 1e-5f) << k;
    EXPECT_NEAR(rd->animPose[k].z, before[k].z, 1e-5f) << k;
  }
  // A head leaning forward shows as a forward neck direction in torso coordinates.
  Pose leaning = standingPose();
  leaning[kNeck].y += 0.1f;
  leaning[kHead].y += 0.2f;
  rd->setAnimPose(leaning.data());
  EXPECT_GT(rd->headFwd.x, 0.4f);
  EXPECT_NEAR(vecLength(rd->headFwd), 1.f, 1e-5f);
  // Ignored while the body acts on its own.
  const V3 kept = rd->animPose[kHead];
  rd->ignoreAnim = 1;
  rd->setAnimPose(standingPose().data());
  EXPECT_EQ(rd->animPose[kHead].y, kept.y);
}

TEST(AnimationInput, PointVelocitiesBecomeBodyVelocitiesWithinTheirCaps) {
  struct Case {
    const char* name;
    V3 all;           // every point's velocity
    V3 wristExtra;    // added to the left wrist
    float wantSpeed;  // of every body; < 0: not checked
    bool forearm;     // check the forearm's spin and speed
  } cases[] = {
      {"walking", {1.f, 0.5f, 0.f}, {}, std::sqrt(1.25f), false},
      {"thrown", {20.f, 0.f, 0.f}, {}, 12.f, false},
      {"swinging forearm", {}, {0.f, 2.5f, 0.f}, -1.f, true},
      {"flailing forearm: both capped", {}, {0.f, 50.f, 0.f}, -1.f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rd = standing();
    V3 vel[kPointCount];
    for (V3& v : vel) v = c.all;
    // Only one end of the forearm gets the extra velocity. With both ends moving alike there is no
    // spin, as the first two rows check.
    vel[kLWrist] += c.wristExtra;
    rd->setPointVelocities(vel);
    if (c.wantSpeed >= 0.f) {
      for (const btRigidBody* b : rd->bodies) {
        EXPECT_NEAR(b->getLinearVelocity().length(), c.wantSpeed, 1e-4f);
        EXPECT_EQ(b->getAngularVelocity().length(), 0.f);
      }
    }
    if (c.forearm) {
      const V3 d = rd->points[kLWrist] - rd->points[kLElbow];
      // The spin that carries the wrist around the elbow, d x v / |d|^2. With a forearm of about
      // 0.25 m, 2.5 m/s gives some 10 rad/s, while 50 m/s would give 200 and is held at 20.
      const V3 w = cross(d, c.wristExtra) * (1.f / dot(d, d));
      const float want = std::min(vecLength(w), 20.f);
      EXPECT_NEAR(rd->bodies[kBodyLForearm]->getAngularVelocity().length(), want, 1e-3f);
      // The body moves at the mean of its two ends, and the elbow is at rest: 2.5 m/s at the wrist
      // becomes 1.25, and 50 would become 25 but is capped at 12.
      EXPECT_NEAR(rd->bodies[kBodyLForearm]->getLinearVelocity().length(),
                  std::min(vecLength(c.wristExtra) / 2.f, 12.f), 1e-4f);
    }
  }
}

TEST(MuscleDrive, TurnsABodyAgainstItsParentWithinItsCap) {
  // Left forearm: 1.8 kg, 0.2502 m; its bone points down, the target sideways.
  auto probe = standing();
  const float L = probe->segLen[kBodyLForearm];
  const float I = 1.8f * L * L / 12.f + 0.018f;
  struct Case {
    const char* name;
    float kp, kd, gain;
    bool cut;
    float want;  // torque size
  } cases[] = {
      {"plain", 100.f, 0.f, 1.f, false, 100.f * I},
      {"capped", 100.f, 0.f, 10.f, false, 400.f * I},
      {"stiff muscle raises the cap", 240.f, 0.f, 10.f, false, 400.f * I * 2.f},
      {"gain at the floor", 100.f, 0.f, 0.001f, false, 0.f},
      {"limb cut off", 100.f, 0.f, 1.f, true, 0.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rd = standing();
    rd->limbOff[kBodyLForearm] = c.cut;
    const btVector3 x = rd->bodies[kBodyLForearm]->getCenterOfMassTransform().getBasis().getColumn(0);
    // A horizontal direction at right angles to the bone, so the cross product of bone and target
    // has length one and the expected torque is simply stiffness x gain x inertia.
    const btVector3 t = x.cross(btVector3(0, 0, 1)).normalized();
    rd->drive(kBodyLForearm, {t.x(), t.y(), t.z()}, c.kp, c.kd, c.gain);
    const btVector3 T = rd->bodies[kBodyLForearm]->getTotalTorque();
    EXPECT_NEAR(T.length(), c.want, 1e-3f * std::max(1.f, c.want));
    // The parent takes the opposite torque, so the pair's total spin is unchanged and the muscle
    // cannot turn the body as a whole.
    EXPECT_NEAR((rd->bodies[kBodyLUpperArm]->getTotalTorque() + T).length(), 0.f, 1e-4f)
        << "equal and opposite";
    if (c.want > 0.f) {
      // The size alone would also pass for a torque the wrong way; this checks that it turns the
      // bone towards the target.
      EXPECT_GT(T.dot(x.cross(t)), 0.f);
    }
  }
  // Damping works on the spin relative to the parent: a limb turning with its parent gets none.
  auto rd = standing();
  rd->bodies[kBodyLForearm]->setAngularVelocity(btVector3(0, 0, 2));
  rd->bodies[kBodyLUpperArm]->setAngularVelocity(btVector3(0, 0, 2));
  const btVector3 x = rd->bodies[kBodyLForearm]->getCenterOfMassTransform().getBasis().getColumn(0);
  // The target is the bone's present direction, which leaves no angle to correct, so any torque
  // would have to come from damping.
  rd->drive(kBodyLForearm, {x.x(), x.y(), x.z()}, 100.f, 10.f, 1.f);
  EXPECT_LT(rd->bodies[kBodyLForearm]->getTotalTorque().length(), 1e-4f);
  // The root has no parent to push against.
  rd->drive(kBodyPelvis, {1, 0, 0}, 100.f, 0.f, 1.f);
  EXPECT_GT(rd->bodies[kBodyPelvis]->getTotalTorque().length(), 0.f);
  // Indices just outside the body range at either end must be ignored. There is nothing to
  // compare, so returning normally is the test.
  rd->drive(-1, {1, 0, 0}, 100.f, 0.f, 1.f);
  rd->drive(kBodyCount, {1, 0, 0}, 100.f, 0.f, 1.f);
}

TEST(MuscleDrive, ShortestArcTurnsAVector) {
  auto rd = standing();
  struct Case {
    const char* name;
    V3 from, to, v, want;
  } cases[] = {
      {"quarter turn", {1, 0, 0}, {0, 2, 0}, {3, 0, 0}, {0, 3, 0}},
      {"vector on the axis stays", {1, 0, 0}, {0, 1, 0}, {0, 0, 2}, {0, 0, 2}},
      {"same direction", {0, 0, 1}, {0, 0, 5}, {1, 2, 3}, {1, 2, 3}},
      {"opposite directions flip", {0, 0, 1}, {0, 0, -1}, {1, 2, 3}, {-1, -2, -3}},
      {"no from direction", {0, 0, 0}, {0, 0, 1}, {1, 2, 3}, {1, 2, 3}},
      {"no to direction", {1, 0, 0}, {1e-7f, 0, 0}, {1, 2, 3}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    // Only the directions of the first two vectors matter: a target of length 2 still turns (3, 0,
    // 0) into (0, 3, 0). Opposite directions have no single shortest arc, and there the whole
    // vector is negated. A zero or tiny direction, such as 1e-7, leaves it unchanged.
    V3 got = rd->rotArc(c.from, c.to, c.v);
    EXPECT_NEAR(vecLength(got - c.want), 0.f, 1e-5f) << c.name;
  }
}
