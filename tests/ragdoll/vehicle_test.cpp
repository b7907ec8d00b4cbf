// Contact with a vehicle: what a hit does, a fast car throwing a standing body, a slow
// car pushing a bracing one until it stops, wheels rolling over a lying body, sliding
// off a still car, the car's hulls and basis, the grips, and the leg filter's pairs.
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "scenes.h"

using namespace vok;
using namespace vok::testing;

namespace {

const V3 kAhead = {0.f, 1.f, 0.f};  // the standing body faces +y
const V3 kBack = {0.f, -1.f, 0.f};

// A car 20 m away: set, but touching nothing.
Car farCar(float speed = 0.f) { return Car::driving({0.f, 20.f, 0.f}, kBack, speed); }

// A seed whose next draw falls below (or at or above) the given value.
float seedDrawing(bool below, float value) {
  // Tries 0.37, 0.383, 0.396 and so on up to about 13.36. The seed is saved before the draw, so
  // the caller gets the value that leads to that draw and not the state left after it.
  for (int k = 0; k < 1000; ++k) {
    Ragdoll probe;
    probe.seed = 0.37f + 0.013f * k;
    const float s = probe.seed;
    if ((probe.rnd() < value) == below) return s;
  }
  // With no match in 1000 tries the first candidate comes back, and the caller gets no sign of it.
  return 0.37f;
}

// Reads the dispatcher's manifolds, so it tells of contact as the last step left it. This is
// stricter than carLegPairs, which needs no more than overlapping bounding boxes.
bool carLegContact(const Ragdoll& rd) {
  const int n = rd.dispatcher->getNumManifolds();
  for (int i = 0; i < n; ++i) {
    const btPersistentManifold* m = rd.dispatcher->getManifoldByIndexInternal(i);
    const btCollisionObject *a = m->getBody0(), *b = m->getBody1();
    // The car may be either body of a manifold. A manifold without the car gives null and is
    // skipped.
    const btCollisionObject* other = a == rd.carBody ? b : b == rd.carBody ? a : nullptr;
    // Bullet keeps a manifold for a near pair even when it holds no points, so its mere presence
    // is not yet contact.
    if (!other || m->getNumContacts() == 0) continue;
    for (int leg : {kBodyLThigh, kBodyLCalf, kBodyRThigh, kBodyRCalf})
      if (other == rd.bodies[leg]) return true;
  }
  return false;
}

// Asks the broadphase and not the dispatcher, so it can be checked straight after a car is set,
// without a step. The result runs from 0 to 4, one for each thigh and calf paired with the car.
// The car body must exist.
int carLegPairs(const Ragdoll& rd) {
  btOverlappingPairCache* cache = rd.broadphase->getOverlappingPairCache();
  int n = 0;
  for (int leg : {kBodyLThigh, kBodyLCalf, kBodyRThigh, kBodyRCalf})
    n += cache->findPair(rd.carBody->getBroadphaseHandle(), rd.bodies[leg]->getBroadphaseHandle()) != nullptr;
  return n;
}

// Dot product in the ground plane, with height left out. It is a speed along d as long as d has
// unit length: a velocity of (3, -8, 1) along kBack gives 8.
float along(V3 v, V3 d) { return v.x * d.x + v.y * d.y; }

}  // namespace

// Calls carHit directly with the car parked far off, so the outcome comes from the speed, the draw
// and the body's state, with no contact or step mixed in.
TEST(CarHit, KnocksBracesGrabsOrLetsTheCarPassByTheCase) {
  enum Outcome { kKnock, kGrab, kPush, kNothing, kRollOver };
  // One seed for each side of the 0.45 grab chance. The same speed can then be run once as a grab
  // and once as a push or a knock.
  const float low = seedDrawing(true, 0.45f), high = seedDrawing(false, 0.45f);
  // Neighbouring rows bracket the limits. With a high draw, 1.5 m/s pushes and 2 m/s knocks, and a
  // body that already braces shrugs off 3.7 m/s but falls at 3.9 m/s.
  struct Case {
    const char* name;
    float speed;
    float seed;
    // Puts the body in its special state just before the hit. Null leaves it standing, alive and
    // not bracing.
    std::function<void(Ragdoll&)> set;
    Outcome want;
  } cases[] = {
      {"2 m/s, draw under the grab chance", 2.f, low, nullptr, kGrab},
      {"2 m/s, draw over it: too fast to push", 2.f, high, nullptr, kKnock},
      {"1.5 m/s, draw under: grab", 1.5f, low, nullptr, kGrab},
      {"1.5 m/s, draw over: push", 1.5f, high, nullptr, kPush},
      {"4 m/s always knocks", 4.f, low, nullptr, kKnock},
      {"a dead body is knocked", 1.f, low, [](Ragdoll& rd) { rd.dead = 1; }, kKnock},
      {"a small hit on a braced body does nothing", 3.7f, low, [](Ragdoll& rd) { rd.legFilterOn = 1; },
       kNothing},
      {"a big one knocks it", 3.9f, low, [](Ragdoll& rd) { rd.legFilterOn = 1; }, kKnock},
      {"a lying body is knocked", 1.f, low, [](Ragdoll& rd) { rd.mode = kModeGround; }, kKnock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rd = standingRagdoll(standingPose(), c.seed);
    farCar().setOn(*rd);
    // Seeded again after the setup, so that the first draw inside carHit is the chosen one
    // whatever was drawn before.
    rd->seed = c.seed;
    if (c.set) c.set(*rd);
    // Kept for the case where nothing may happen: there the filter is already on and has to stay
    // on.
    const bool filterBefore = rd->legFilterOn;
    const int modeBefore = rd->mode;
    rd->carHit(kBack * c.speed);
    EXPECT_EQ(rd->carHitTime, 0.f);
    EXPECT_FLOAT_EQ(rd->impactSpeed, c.speed);
    switch (c.want) {
      case kKnock:
        EXPECT_EQ(rd->mode, kModeFall);
        EXPECT_FALSE(rd->legFilterOn);
        EXPECT_TRUE(rd->thrown);
        EXPECT_TRUE(rd->knockActive);
        EXPECT_EQ(rd->knockKind, 0);
        // The size grows with speed and levels off at 10 m/s: 2 m/s gives 0.2 + 0.6 = 0.8, 4 m/s
        // gives 1.0, and 10 m/s or more gives 1.6.
        EXPECT_NEAR(rd->knockSize, std::min(c.speed / 10.f, 1.f) + 0.6f, 1e-5f);
        EXPECT_NEAR(rd->thrownDir.y, -1.f, 1e-5f);
        break;
      case kGrab:
      // Grab and push start the same way, standing with the leg filter on, and differ here in
      // carGrabbing alone.
      case kPush: {
        EXPECT_EQ(rd->mode, modeBefore);
        EXPECT_TRUE(rd->legFilterOn);
        EXPECT_EQ(rd->carGrabbing, c.want == kGrab);
        EXPECT_EQ(rd->braceTime, 9.f);
        // Which hand goes first is left open. The smaller delay must be 0 and the larger, despite
        // its name here, is the later hand's 0.1 to 0.3 s.
        const float first = std::max(rd->handReachDelay[0], rd->handReachDelay[1]);
        EXPECT_EQ(std::min(rd->handReachDelay[0], rd->handReachDelay[1]), 0.f) << "one hand at once";
        EXPECT_GE(first, 0.1f);
        EXPECT_LE(first, 0.3f);
        break;
      }
      case kNothing:
        EXPECT_EQ(rd->mode, modeBefore);
        EXPECT_EQ(rd->legFilterOn, filterBefore);
        EXPECT_FALSE(rd->thrown);
        break;
      case kRollOver: break;
    }
  }
}

TEST(CarHit, AFlatBodyIsRolledOverAndACornerHitSpins) {
  {
    SCOPED_TRACE("lying flat");
    auto rd = standingRagdoll(lyingPose());
    rd->mode = kModeLimp;
    farCar().setOn(*rd);
    // Cleared so that the check after the hit can pass only if carHit itself turns it on.
    rd->carActive = 0;
    rd->carHit(kBack * 8.f);
    EXPECT_TRUE(rd->carActive);
    EXPECT_EQ(rd->mode, kModeLimp);
    EXPECT_FALSE(rd->thrown);
  }
  // Both corners expect the same loss of speed and opposite spins. At 8 m/s the spin is min(0.6 *
  // 8, 9) = 4.8 rad/s, below its cap of 9.
  struct Case {
    const char* name;
    float across;  // pelvis across the car's width, car space
    float keep;    // share of the car's velocity a low body takes
    float spin;    // yaw added, rad/s
  } cases[] = {
      {"square on", 0.f, 1.f, 0.f},
      {"at the right corner", 0.9f, 0.6f, -std::min(0.6f * 8.f, 9.f)},
      {"at the left corner", -0.9f, 0.6f, std::min(0.6f * 8.f, 9.f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rd = standingRagdoll();
    // The car drives along -y: its right is -x.
    Car car = Car::driving({c.across * -1.f, 20.f, 0.f}, kBack, 0.f);
    // Moves the car so that the pelvis sits at `across` in car space. For 0.9 the pelvis is 0.9 m
    // to the car's -x side, which is its right.
    car.origin.x = rd->points[kPelvis].x + c.across;
    car.setOn(*rd);
    // Velocities from before the hit, because a corner hit blends them with the car's and the
    // expected values need the old share.
    const btVector3 shin = rd->bodies[kBodyLCalf]->getLinearVelocity();
    const btVector3 spinBefore = rd->bodies[kBodyLCalf]->getAngularVelocity();
    rd->carHit(kBack * 8.f);
    const btVector3 v = rd->bodies[kBodyLCalf]->getLinearVelocity();
    // Blend of old and car velocity. A calf at rest would leave at -8 m/s when hit square on and
    // at -4.8 m/s at a corner.
    EXPECT_NEAR(v.y(), shin.y() * (1.f - c.keep) - 8.f * c.keep, 1e-4f);
    // The lift is 0.08 of the car's speed, 0.64 m/s here, and is the same at a corner as square
    // on.
    EXPECT_NEAR(v.z(), shin.z() * (1.f - c.keep) + 0.08f * 8.f, 1e-4f) << "a low body is lifted";
    EXPECT_NEAR(rd->bodies[kBodyLCalf]->getAngularVelocity().z() - spinBefore.z(), c.spin, 1e-4f);
    // The head, above the bonnet, takes less of the car's speed.
    EXPECT_GT(rd->bodies[kBodyHead]->getLinearVelocity().y(), v.y());
  }
}

TEST(CarContact, ACarAtTenMetresASecondThrowsAStandingBodyAlongItsTravel) {
  auto rd = standingRagdoll();
  // The front face is 2.2 m ahead of the origin, so it starts at y = 1.4 and needs about 0.14 s to
  // reach y = 0.
  Car car = Car::driving({0.f, 3.6f, 0.f}, kBack, 10.f);
  float hitAt = -1.f, speedAfter = 0.f;
  for (int i = 0; i < 120; ++i) {
    car.frame(*rd);
    ASSERT_TRUE(finiteState(*rd)) << "frame " << i;
    const float t = (i + 1) * kFrame;
    // carHitTime counts up from the hit, so taking it from the current time gives the moment of
    // the hit. It is caught once, on the first frame where the count is under a second.
    if (hitAt < 0.f && rd->carHitTime < 1.f) hitAt = t - rd->carHitTime;
    // Overwritten each frame until 0.3 s after the hit, so the last value kept is the one at that
    // moment. The small margin keeps rounding from dropping the final frame.
    if (hitAt > 0.f && t <= hitAt + 0.3f + 1e-4f) speedAfter = along(rd->meanVelocity(), kBack);
  }
  ASSERT_GT(hitAt, 0.f);
  EXPECT_GT(speedAfter, 6.f) << "0.3 s after the hit it flies with the car";
  EXPECT_EQ(rd->knockKind, 0);
  EXPECT_TRUE(rd->thrown);
  EXPECT_NEAR(rd->thrownDir.y, -1.f, 0.05f);
  EXPECT_NE(rd->mode, kModeStand);
  EXPECT_LT(rd->points[kPelvis].y, -5.f) << "carried off along the travel";
}

TEST(CarContact, ASlowCarPushesABracingBodyThatWalksBackUntilTheCarStops) {
  auto rd = standingRagdoll(standingPose(), seedDrawing(false, 0.45f));
  // Rules out a grab in addition to the high draw, so the body pushes with its hands and makes no
  // grips.
  rd->carGrabChance = 0.f;
  // Puts the front face 0.7 m ahead of y = 0, so the contact comes from the car driving up and not
  // from the setup.
  Car car = Car::driving({0.f, 2.2f + 0.5f + 0.2f, 0.f}, kBack, 1.f);
  const float startY = rd->points[kPelvis].y;
  int pushedFrames = 0, slowFrames = 0, stoppedAt = -1;
  for (int i = 0; i < 300; ++i) {
    if (i == 200) car.velocity = {};
    car.frame(*rd);
    ASSERT_TRUE(finiteState(*rd)) << "frame " << i;
    // Frames before the first contact say nothing about a push. The count of over 250 pushed
    // frames afterwards makes sure this skip does not hide a push that ended early.
    if (!rd->legFilterOn) continue;
    ++pushedFrames;
    EXPECT_TRUE(rd->mode == kModeStand) << "a push walks the body back standing, frame " << i;
    // Never under the car: its pelvis stays ahead of the car's front face.
    const float ahead = car.origin.y - 2.2f - rd->points[kPelvis].y;
    EXPECT_GT(ahead, -0.1f) << "frame " << i;
    if (i >= 200) ++slowFrames;
    // Keeps the first frame alone. Left at -1, or set while the car was still moving, it fails the
    // lower bound below.
    if (stoppedAt < 0 && rd->carStopped) stoppedAt = i;
  }
  EXPECT_GT(pushedFrames, 250);
  EXPECT_LT(rd->points[kPelvis].y, startY - 1.5f) << "walked back with the car";
  // The car stood still from frame 200: stopped once that lasted 0.3 s.
  EXPECT_GE(stoppedAt, 200 + static_cast<int>(0.3f / kFrame) - 1);
  // The window of a few frames takes up the rounding of 0.3 s to whole frames and the order in
  // which the speed and the timer are updated.
  EXPECT_LE(stoppedAt, 200 + static_cast<int>(0.3f / kFrame) + 2);
  EXPECT_LT(widestJointGap(*rd), 0.05f);
}

TEST(CarContact, AGrabberHoldsTheCarThenLetsGoAndIsKnockedWhenItIsStillFast) {
  auto rd = standingRagdoll(standingPose(), seedDrawing(true, 0.45f));
  // Makes the grab certain. With the low draw as well, the outcome does not hang on one of the
  // two.
  rd->carGrabChance = 1.f;
  // Grips are constraints in the same world as the body's own joints. This count, taken before any
  // grip, shows later whether both were removed.
  const int joints = rd->world->getNumConstraints();
  Car car = Car::driving({0.f, 2.2f + 0.4f + 0.2f, 0.f}, kBack, 2.f);
  bool gripped = false, letGo = false;
  float hold = 0.f;
  for (int i = 0; i < 400 && !letGo; ++i) {
    car.frame(*rd);
    ASSERT_TRUE(finiteState(*rd)) << "frame " << i;
    const bool holding = rd->carGrip[0] || rd->carGrip[1];
    // Runs once, on the first frame with either hand on the car, and reads the hold time chosen
    // for this grip while it is still in force.
    if (holding && !gripped) {
      gripped = true;
      hold = rd->carGripHold;
      EXPECT_GT(rd->carPushTime, 0.18f);
    }
    if (gripped && !holding) {
      letGo = true;
      // The grip must end because its time ran out. A grip broken early would leave carGripTime
      // below the hold.
      EXPECT_GT(rd->carGripTime, hold);
    }
  }
  ASSERT_TRUE(gripped);
  ASSERT_TRUE(letGo);
  // The hold is 2.5 s varied by a quarter either way, so from 1.875 to 3.125 s.
  EXPECT_GE(hold, 2.5f * 0.75f);
  EXPECT_LE(hold, 2.5f * 1.25f);
  EXPECT_EQ(rd->carGrip[0], nullptr);
  EXPECT_EQ(rd->carGrip[1], nullptr);
  EXPECT_EQ(rd->world->getNumConstraints(), joints) << "both grips left the world";
  EXPECT_FALSE(rd->carGrabbing);
  EXPECT_FALSE(rd->legFilterOn) << "let go of a car at 2 m/s: knocked over";
  EXPECT_EQ(rd->mode, kModeFall);
}

TEST(CarContact, GripsAreGoneWhicheverWayThePushEnds) {
  // A hard hit and taking the car away must drop the grips within the call itself. Death and the
  // filter being switched off are given one step to do it.
  struct Case {
    const char* name;
    std::function<void(Ragdoll&)> end;
  } cases[] = {
      {"a hard hit",
       [](Ragdoll& rd) {
         rd.carHit({0.f, -8.f, 0.f});
       }},
      {"the car taken away", [](Ragdoll& rd) { rd.carRemove(); }},
      {"death",
       [](Ragdoll& rd) {
         rd.die(-1.f);
         rd.step(kFrame);
       }},
      {"the filter switched off",
       [](Ragdoll& rd) {
         rd.legFilterOn = 0;
         rd.step(kFrame);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rd = standingRagdoll(standingPose(), seedDrawing(true, 0.45f));
    rd->carGrabChance = 1.f;
    const int joints = rd->world->getNumConstraints();
    Car car = Car::driving({0.f, 2.2f + 0.4f + 0.2f, 0.f}, kBack, 2.f);
    // Stops at the first grip, so each ending meets a body that is holding on at that moment. The
    // assertion after it fails if no hand got there in 120 frames.
    for (int i = 0; i < 120 && !(rd->carGrip[0] || rd->carGrip[1]); ++i) car.frame(*rd);
    ASSERT_TRUE(rd->carGrip[0] || rd->carGrip[1]);
    c.end(*rd);
    EXPECT_EQ(rd->carGrip[0], nullptr);
    EXPECT_EQ(rd->carGrip[1], nullptr);
    // Null pointers alone would not show that the constraints left the world. The count has to
    // return to the joints there were before the grips.
    EXPECT_EQ(rd->world->getNumConstraints(), joints);
    for (int i = 0; i < 10; ++i) car.frame(*rd);  // nothing left that a later step could touch
    EXPECT_TRUE(finiteState(*rd));
  }
}

TEST(CarContact, WheelsRollingOverALyingBodyCountOncePerPass) {
  auto rd = standingRagdoll();
  rd->die(-1.f);
  // Lets the dead body fall and come to rest, since the pass needs it limp on the ground and its
  // pelvis position is read afterwards.
  for (int i = 0; i < 180; ++i) rd->step(kFrame);
  ASSERT_EQ(rd->mode, kModeLimp);
  const V3 pelvis = rd->points[kPelvis];
  // Across the body, the car's left wheels over the trunk.
  Car car = Car::driving({pelvis.x - 5.f, pelvis.y, 0.f}, {1.f, 0.f, 0.f}, 5.f);
  int newlyOn = 0;
  unsigned char before[4] = {};
  for (int i = 0; i < 150; ++i) {
    car.frame(*rd);
    ASSERT_TRUE(finiteState(*rd));
    for (int w = 0; w < 4; ++w) {
      // Counts the frames where a wheel goes from off to on. A wheel that stays on the body for
      // ten frames adds 1, and it adds another only after leaving and coming back.
      newlyOn += rd->wheelOnBody[w] && !before[w];
      before[w] = rd->wheelOnBody[w];
    }
  }
  EXPECT_TRUE(rd->carActive) << "the car was set over a body that lies";
  EXPECT_GE(rd->wheelOverCount, 2) << "a front and a rear wheel";
  EXPECT_LE(rd->wheelOverCount, 4);
  EXPECT_EQ(rd->wheelOverCount, newlyOn) << "once per wheel and pass";
  EXPECT_NEAR(rd->wheelOverVelocity.x, 5.f, 1e-5f);
  EXPECT_LT(rd->points[kPelvis].z, 0.35f) << "still down";

  // Back over it again: the same wheels count again.
  const int first = rd->wheelOverCount;
  // Drives backwards from where it stands without turning, so the same wheels come over the body
  // in the opposite order.
  car.velocity = {-5.f, 0.f, 0.f};
  for (int i = 0; i < 150; ++i) car.frame(*rd);
  EXPECT_GE(rd->wheelOverCount, first + 2);

  // A car creeping at walking pace does not count.
  const int second = rd->wheelOverCount;
  // At 0.45 m/s, 600 frames are needed to get the wheels to the body. The front face starts 0.4 m
  // short of the pelvis.
  car = Car::driving({rd->points[kPelvis].x - 2.6f, rd->points[kPelvis].y, 0.f}, {1.f, 0.f, 0.f}, 0.45f);
  for (int i = 0; i < 600; ++i) car.frame(*rd);
  EXPECT_EQ(rd->wheelOverCount, second);
}

TEST(CarContact, ABodyLyingOnAStillCarIsPushedOffAfterHalfASecond) {
  // A dead body across the bonnet of a still car (its top at 0.73 m) facing +y.
  Pose onBonnet = lyingPose(0.13f + 0.74f);
  // A quarter turn about the vertical with the heights kept: a point at (0, 1) goes to (1, 0).
  for (V3& p : onBonnet) p = {p.y, -p.x, p.z};
  auto rd = standingRagdoll(onBonnet);
  rd->die(0.f);
  // The front face stands at y = 0.7, so from a body around y = 0 the front is the nearest edge
  // and the push is expected along +y.
  Car car = Car::driving({0.f, -1.5f, 0.f}, kAhead, 0.f);
  int onCarFrames = 0, pushedFrames = 0, offAt = -1;
  float strongest = 0.f;
  for (int i = 0; i < 300; ++i) {
    car.frame(*rd);
    ASSERT_TRUE(finiteState(*rd));
    if (rd->onCar) {
      ++onCarFrames;
      const float push = vecLength(rd->carPush);
      // No push at all for the first half second of rest. After that it must be there on each
      // frame on the car.
      if (rd->carRestTime <= 0.5f) {
        EXPECT_EQ(push, 0.f) << "frame " << i;
      } else {
        ++pushedFrames;
        EXPECT_GT(push, 0.f) << "frame " << i;
        // `strongest` holds the push of the last pushed frame, so this compares neighbours. The
        // small margin allows for rounding once the push has reached its cap of 22.
        EXPECT_GE(push, strongest - 1e-4f) << "the push only grows";
        EXPECT_LE(push, 22.f + 1e-4f);
        EXPECT_GT(rd->carPush.y, 0.f) << "off the nearer edge: the front";
        strongest = push;
      }
    } else if (onCarFrames > 0 && offAt < 0) {
      // Notes the first frame off the car. Being off before it ever lay there does not count.
      offAt = i;
    }
  }
  EXPECT_GT(onCarFrames, 30) << "it lay on the car";
  EXPECT_GT(pushedFrames, 0);
  EXPECT_GT(offAt, 0) << "and slid off";
  EXPECT_LT(rd->points[kPelvis].z, 0.45f) << "onto the ground";
  EXPECT_GT(rd->points[kPelvis].y, 0.5f) << "in front of the car";
}

TEST(CarSet, BuildsTheHullsOnlyWhenTheCarChanges) {
  auto rd = standingRagdoll();
  Car car = farCar();
  car.setOn(*rd);
  ASSERT_TRUE(rd->carBody);
  EXPECT_TRUE(rd->carNear);
  EXPECT_EQ(rd->carShape->getNumChildShapes(), 4);
  // Bullet starts a new shape with user index -1, so a 7 still there later means the same shape
  // was kept. Comparing addresses could mislead, since a new shape may get the old one's memory.
  rd->carShape->setUserIndex(7);  // marks this build
  // The changes add up from step to step. The 4 cm growth is still in place when 20 cm more come
  // on top, and 0.91 is compared with the bonnet of 0.9 built just before.
  struct Step {
    const char* name;
    std::function<void(Ragdoll&, Car&)> change;
    bool rebuilds;
  } steps[] = {
      {"the same car", [](Ragdoll&, Car&) {}, false},
      {"moved and turned",
       [](Ragdoll&, Car& c) {
         c.origin += V3{3.f, 1.f, 0.f};
       },
       false},
      {"its box within 5 cm", [](Ragdoll&, Car& c) { c.boxMax.y += 0.04f; }, false},
      {"its box grown", [](Ragdoll&, Car& c) { c.boxMax.y += 0.2f; }, true},
      {"a bonnet height given", [](Ragdoll& rd, Car&) { rd.bonnetTop = 0.9f; }, true},
      {"the same bonnet", [](Ragdoll& rd, Car&) { rd.bonnetTop = 0.91f; }, false},
      {"run-over state", [](Ragdoll& rd, Car&) { rd.carActive = 1; }, true},
      {"not a road car", [](Ragdoll& rd, Car&) { rd.carNotRoadCar = 1; }, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.change(*rd, car);
    car.setOn(*rd);
    ASSERT_TRUE(rd->carBody);
    EXPECT_EQ(rd->carShape->getUserIndex() != 7, s.rebuilds);
    // Marks the current shape again, so the next step is judged against this build and not against
    // an earlier one.
    rd->carShape->setUserIndex(7);
    const btVector3 at = rd->carBody->getWorldTransform().getOrigin();
    // The body has to follow the car's origin whether or not its hulls were built anew.
    EXPECT_NEAR(at.x(), car.origin.x, 1e-5f);
    EXPECT_NEAR(at.y(), car.origin.y, 1e-5f);
  }
  EXPECT_EQ(rd->carShape->getNumChildShapes(), 1) << "one box for a vehicle that is not a road car";
  // 0.6 * 1.4 = 0.84 m. The bonnet height of 0.91 from an earlier step is still set, so the single
  // box takes no notice of it.
  EXPECT_NEAR(rd->carTopZ, 0.6f * 1.4f, 1e-5f);
}

TEST(CarSet, RebuildsAnOrthonormalBasisOrLeavesTheCarUnset) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Two usable directions are enough: a missing right axis is forward cross up, (0, 1, 0) x (0, 0,
  // 1) = (1, 0, 0). With a skewed right axis, forward is kept and right is straightened. With
  // fewer than two directions, or NaN in them, the car stays unset.
  struct Case {
    const char* name;
    V3 x, y, z;
    bool set;
    V3 wantX, wantY, wantZ;
  } cases[] = {
      {"a proper basis", {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}, true, {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
      {"scaled axes", {-3, 0, 0}, {0, -2, 0}, {0, 0, 0.5f}, true, {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
      {"no right axis", {0, 0, 0}, {0, 1, 0}, {0, 0, 1}, true, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {"no up axis", {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, true, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {"no forward axis", {1, 0, 0}, {0, 0, 0}, {0, 0, 1}, true, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {"a skewed right axis", {1, 0.5f, 0}, {0, 1, 0}, {0, 0, 1}, true, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {"right along forward", {0, 2, 0}, {0, 1, 0}, {0, 0, 1}, true, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {"only forward", {0, 0, 0}, {0, 1, 0}, {0, 0, 0}, false, {}, {}, {}},
      {"right along forward, no up", {0, 2, 0}, {0, 1, 0}, {0, 0, 0}, false, {}, {}, {}},
      {"nothing", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, false, {}, {}, {}},
      {"not a number", {nan, 0, 0}, {0, nan, 0}, {0, 0, 1}, false, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rd = standingRagdoll();
    rd->carSet({0.f, 10.f, 0.f}, c.x, c.y, c.z, {}, {-0.9f, -2.2f, 0.f}, {0.9f, 2.2f, 1.4f});
    EXPECT_EQ(rd->carNear != 0, c.set);
    EXPECT_EQ(rd->carBody != nullptr, c.set);
    // A refused car has no body, so the checks below would follow a null pointer.
    if (!c.set) continue;
    EXPECT_LT(vecLength(rd->carAxisX - c.wantX), 1e-5f);
    EXPECT_LT(vecLength(rd->carAxisY - c.wantY), 1e-5f);
    EXPECT_LT(vecLength(rd->carAxisZ - c.wantZ), 1e-5f);
    const btMatrix3x3& r = rd->carBody->getWorldTransform().getBasis();
    EXPECT_NEAR(r.determinant(), 1.f, 1e-5f) << "a proper rotation in the world";
    // For a rotation this product is the identity: ones mean unit axes, zeros mean right angles. A
    // mirrored basis would pass that too, which is why the determinant has to be +1 as well.
    const btMatrix3x3 rtR = r.transpose() * r;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(rtR[i][j], i == j ? 1.f : 0.f, 1e-5f);
  }

  // A car already set stays where it was through a call that cannot place it.
  auto rd = standingRagdoll();
  farCar().setOn(*rd);
  const V3 origin = rd->carOrigin;
  // Gives just the up axis, too little for a basis. The new origin must be refused along with it,
  // or the car would jump to (5, 5).
  rd->carSet({5.f, 5.f, 5.f}, {0, 0, 0}, {0, 0, 0}, {0, 0, 1}, {}, {-0.9f, -2.2f, 0.f}, {0.9f, 2.2f, 1.4f});
  EXPECT_TRUE(rd->carNear);
  EXPECT_EQ(rd->carOrigin.y, origin.y);
  EXPECT_NEAR(rd->carBody->getWorldTransform().getOrigin().y(), origin.y, 1e-6f);
}

TEST(LegFilter, NoContactJoinsTheCarAndTheLegsWhileItIsOnEvenWhenSwitchedOnInContact) {
  auto rd = standingRagdoll();
  // A still car behind the body, its bumper touching the calves; the body faces away
  // from it, so its hands stay off the car.
  Car car = Car::driving({0.f, -2.2f - 0.03f, 0.f}, kAhead, 0.f);
  auto frame = [&] {
    rd->carHitTime = 0.f;  // keeps the impact test from deciding for the test
    car.frame(*rd);
  };
  frame();
  // Proves that the legs and the car do meet without the filter. Otherwise the zeros further down
  // would hold for a car that is simply out of reach.
  ASSERT_GT(carLegPairs(*rd), 0) << "the legs touch the car";
  ASSERT_TRUE(carLegContact(*rd));

  // Switched on while pairs and contacts already exist. Refusing new pairs is not enough here: the
  // old ones have to go too.
  rd->legFilterOn = 1;
  for (int i = 0; i < 20; ++i) {
    frame();
    ASSERT_TRUE(rd->legFilterOn);
    EXPECT_EQ(carLegPairs(*rd), 0) << "frame " << i;
    EXPECT_FALSE(carLegContact(*rd)) << "frame " << i;
  }
  // Put into the calves and left there: still no contact.
  car.origin.y = bodyCentre(*rd, kBodyLCalf).y - 2.2f - 0.03f;
  for (int i = 0; i < 3; ++i) {
    frame();
    EXPECT_FALSE(carLegContact(*rd)) << "frame " << i;
  }
  // Makes sure the scene is still the intended one. The front was put 0.03 m short of the calf's
  // centre, so this fails once the calf has moved more than 0.035 m ahead of it.
  ASSERT_GT(car.origin.y + 2.2f, bodyCentre(*rd, kBodyLCalf).y - 0.065f) << "the bumper is in the calves";
  EXPECT_EQ(carLegPairs(*rd), 0);

  // Off again: the legs meet the still car at once, not when its box next moves.
  rd->legFilterOn = 0;
  frame();
  EXPECT_GT(carLegPairs(*rd), 0);
}

TEST(LegFilter, ARebuiltCarStartsWithTheFilterAsItStands) {
  auto rd = standingRagdoll();
  Car car = Car::driving({0.f, -2.2f - 0.03f, 0.f}, kAhead, 0.f);
  // On before the first car exists, so both this car and its replacement are made under the filter
  // and neither sees it being switched.
  rd->legFilterOn = 1;
  car.setOn(*rd);
  car.boxMax.x += 0.2f;  // a new car: new hulls, new body
  car.setOn(*rd);
  rd->carHitTime = 0.f;
  // Pairs and contacts between the new body and the legs would form in this step if the rebuild
  // had lost the filter.
  rd->step(kFrame);
  EXPECT_EQ(carLegPairs(*rd), 0);
  EXPECT_FALSE(carLegContact(*rd));
}

TEST(LegFilter, SwitchingItMendsTheCarsPairsWithTheLegsAtOnce) {
  // No physics step in between: only the switch itself can change the pairs.
  auto rd = standingRagdoll();
  Car car = Car::driving({0.f, -2.2f + 0.1f, 0.f}, kAhead, 0.f);  // its front reaches into the legs
  car.setOn(*rd);
  ASSERT_EQ(carLegPairs(*rd), 4) << "made with the car";
  // Setting the flag changes no pairs by itself. The next setOn carries it over to the broadphase,
  // in this direction and when it is cleared again.
  rd->legFilterOn = 1;
  car.setOn(*rd);
  EXPECT_EQ(carLegPairs(*rd), 0);
  rd->legFilterOn = 0;
  car.setOn(*rd);
  EXPECT_EQ(carLegPairs(*rd), 4);
}

// What the contacts between a ped capsule and the bodies took in the step just made, read from the
// world's manifolds as the physics left them: the impulse summed over every point of every
// manifold whose summed impulse is positive, the direction from the last such body to the capsule,
// and the fastest such body's speed.
struct CapsuleContacts {
  float impulse = 0.f;
  V3 dir{};
  bool hasDir = false;
  float speed = 0.f;
  int manifolds = 0;
  int points = 0;  // of those manifolds
};

// An independent recount for the test to compare with the ragdoll's own totals. It must run after
// a step and before the next one, which rewrites the impulses in the manifolds.
CapsuleContacts contactsOf(const Ragdoll& rd, int ped) {
  CapsuleContacts c;
  const btRigidBody* capsule = rd.pedBodies[ped];
  for (int i = 0; i < rd.dispatcher->getNumManifolds(); ++i) {
    const btPersistentManifold* m = rd.dispatcher->getManifoldByIndexInternal(i);
    const btCollisionObject* other = m->getBody0() == capsule ? m->getBody1() : m->getBody0();
    // When the capsule is neither body, `other` above is just the first of the two, so the
    // manifold has to be dropped before it is used.
    if (m->getBody0() != capsule && m->getBody1() != capsule) continue;
    const btRigidBody* body = nullptr;
    // Looks the other body up among the ragdoll's own. The ground, a car or another capsule is not
    // found and adds nothing.
    for (const btRigidBody* b : rd.bodies) body = b == other ? b : body;
    if (!body) continue;
    float sum = 0.f;
    for (int p = 0; p < m->getNumContacts(); ++p) sum += m->getContactPoint(p).getAppliedImpulse();
    // Points that are near but carry no load have zero impulse and do not count as pressing.
    // Written this way round, the test drops a NaN sum too.
    if (!(sum > 0.f)) continue;
    ++c.manifolds;
    c.points += m->getNumContacts();
    c.impulse += sum;
    const btVector3 d = capsule->getCenterOfMassPosition() - body->getCenterOfMassPosition();
    const float flat = std::sqrt(d.x() * d.x() + d.y() * d.y());
    // A body right above or below the capsule has no usable flat direction, so an earlier one
    // stays. Otherwise an offset of (0.3, 0.4) is divided by 0.5 and gives (0.6, 0.8), and the
    // last manifold wins.
    if (flat >= 0.001f) {
      c.dir = {d.x() / flat, d.y() / flat, 0.f};
      c.hasDir = true;
    }
    c.speed = std::max(c.speed, body->getLinearVelocity().length());
  }
  return c;
}

TEST(PedContacts, EachStepAddsWhatTheBodiesPressingOnAPedCapsuleTook) {
  struct Scene {
    const char* name;
    bool lying;
    V3 capsuleFoot;  // a ped of 1.6 m standing there
    float towardX;   // the push direction's x at the end: from the body toward the ped
  } scenes[] = {
      {"standing against its right side", false, {0.4f, 0.f, 0.1f}, 0.7f},
      {"lying across its feet", true, {0.25f, -0.3f, 0.f}, 0.2f},
  };
  int twoPoints = 0;
  for (const Scene& sc : scenes) {
    SCOPED_TRACE(sc.name);
    auto rd = sc.lying ? standingRagdoll(lyingPose()) : standingRagdoll();
    rd->setPedObstacle(1, sc.capsuleFoot, sc.capsuleFoot + V3{0.f, 0.f, 1.6f}, true);
    // A second ped out of reach, to show that the impulse goes to the capsule that was touched and
    // not to all that are set.
    rd->setPedObstacle(2, {5.f, 5.f, 0.1f}, {5.f, 5.f, 1.7f}, true);  // far away
    int touching = 0;
    float maxSpeed = 0.f;
    for (int i = 0; i < 40; ++i) {
      // The ragdoll's totals run on from step to step, so the expected value is the old total plus
      // what this step's manifolds hold.
      const float before = rd->pedImpulse[1];
      const V3 dirBefore = rd->pedPushDir[1];
      rd->step(kFrame);
      const CapsuleContacts c = contactsOf(*rd, 1);
      touching += c.manifolds > 0 ? 1 : 0;
      // Each counted manifold has at least one point, so more points than manifolds means that one
      // of them has several: 2 manifolds with 3 points, for example.
      twoPoints += c.points > c.manifolds ? 1 : 0;
      maxSpeed = std::max(maxSpeed, c.speed);
      // The tolerance grows with the total, as float rounding does: a total of 99 allows 0.01.
      EXPECT_NEAR(rd->pedImpulse[1], before + c.impulse, 1e-4f * (1.f + before)) << "step " << i;
      // A step without a pressing body must leave the last direction as it was, not reset it to
      // zero.
      const V3 dir = c.hasDir ? c.dir : dirBefore;
      EXPECT_NEAR(rd->pedPushDir[1].x, dir.x, 1e-5f) << "step " << i;
      EXPECT_NEAR(rd->pedPushDir[1].y, dir.y, 1e-5f) << "step " << i;
      EXPECT_EQ(rd->pedPushDir[1].z, 0.f);
      EXPECT_NEAR(rd->pedMaxSpeed[1], maxSpeed, 1e-5f) << "the fastest touching body so far";
      EXPECT_EQ(contactsOf(*rd, 2).manifolds, 0);
    }
    // Without some touching steps the comparisons above would hold trivially, with zero on both
    // sides.
    EXPECT_GE(touching, 3) << "the body presses on the ped";
    EXPECT_GT(rd->pedImpulse[1], 0.f);
    EXPECT_GT(rd->pedPushDir[1].x, sc.towardX);
    for (int k : {0, 2, 3}) {
      EXPECT_EQ(rd->pedImpulse[k], 0.f) << k;
      EXPECT_EQ(rd->pedMaxSpeed[k], 0.f) << k;
    }
  }
  EXPECT_GE(twoPoints, 1) << "a manifold with more than one point was summed whole";
}
