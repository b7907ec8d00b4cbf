// Memory of the private world, the library's pool counted and a counting heap under it:
// nothing left behind after release, nothing freed while still in use, and no allocation from
// the heap in the frame step once the world has run a frame.
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "ragdoll/physics_memory.h"
#include "ragdoll/ragdoll.h"
#include "scenes.h"

using namespace vok;
using vok::testing::Car;
using vok::testing::kFacingY;
using vok::testing::standingPose;

namespace {

// What the library holds, from its pool.
struct Held {
  long long bytes, blocks;
};
Held held() {
  const PhysicsMemoryFigures& f = physicsMemoryFigures();
  return {f.bytesInUse, f.blocksInUse};
}

// The heap under the pool.
long long g_heapAllocations = 0;
void* countingAlloc(std::size_t size) {
  ++g_heapAllocations;
  return std::malloc(size);
}

// The plugin's own heap use, counted apart from the library's.
long long g_newCount = 0;

// In place before the physics library allocates anything in this process: under the pool,
// and under the library's own allocator, which serves it where the pool is not in place.
const bool g_installed = [] {
  setPhysicsHeap(&countingAlloc, &std::free);
  btAlignedAllocSetCustom(&countingAlloc, &std::free);
  return true;
}();

btRigidBody* addCar(Ragdoll& rd) {
  auto* hull = new btConvexHullShape();
  for (int i = 0; i < 8; ++i)
    hull->addPoint(btVector3(i & 1 ? 0.9f : -0.9f, i & 2 ? 2.2f : -2.2f, i & 4 ? 1.4f : 0.2f));
  auto* shape = new btCompoundShape();
  shape->addChildShape(btTransform::getIdentity(), hull);
  rd.carHulls[0] = hull;
  rd.carShape = shape;
  rd.carOrigin = {0.f, 3.f, 0.f};
  rd.carMotion = new btDefaultMotionState(rd.carTransform());
  rd.carBody = new btRigidBody(0.f, rd.carMotion, shape);
  rd.carBody->setCollisionFlags(rd.carBody->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
  rd.world->addRigidBody(rd.carBody, 1, 2);
  rd.carNear = 1;
  return rd.carBody;
}

// A hand on a wall and both hands on the car, as the controller makes them.
void holdOn(Ragdoll& rd) {
  rd.handPlant = new btPoint2PointConstraint(*rd.bodies[kBodyLForearm], btVector3(0.12f, 0.f, 0.f));
  rd.world->addConstraint(rd.handPlant, true);
  btRigidBody* car = addCar(rd);
  for (int k = 0; k < 2; ++k) {
    btRigidBody* arm = rd.bodies[k == 0 ? kBodyLForearm : kBodyRForearm];
    rd.carGrip[k] =
        new btPoint2PointConstraint(*arm, *car, btVector3(0.12f, 0.f, 0.f),
                                    car->getCenterOfMassTransform().invXform(arm->getCenterOfMassPosition()));
    rd.world->addConstraint(rd.carGrip[k], true);
  }
}

}  // namespace

void* operator new(std::size_t size) {
  ++g_newCount;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

// Release takes a reaction's objects out and keeps the world with its working arrays: once
// every kind of reaction of the cycle has run, the blocks live after a release stay as many,
// whatever the reactions did (an array that grows swaps its block for a larger one), and
// releaseWorld gives back everything.
TEST(WorldMemory, AThousandReactionsLeaveOnlyTheKeptWorld) {
  ASSERT_TRUE(g_installed);
  auto rd = std::make_unique<Ragdoll>();
  const auto pose = standingPose();
  const Held base = held();
  long long builtBytes = 0, keptBlocks = -1;
  for (int cycle = 0; cycle < 1000; ++cycle) {
    rd->seed = 0.37f + cycle;
    rd->initFrom(pose.data(), kFacingY);
    builtBytes = held().bytes - base.bytes;
    if (cycle % 3 == 0) rd->die(-1.f);
    if (cycle % 3 == 1) rd->blast({-2.f, 0.f, 0.3f}, 7.f, 0.5f, 0.3f);
    if (cycle % 4 == 0) rd->setPedObstacle(cycle % 4, {0.6f, 0.f, 0.f}, {0.6f, 0.f, 1.7f}, true);
    rd->setBlocker(cycle % kBlockerCount, {0.f, 0.8f, 0.5f}, {0.f, -1.f, 0.f}, true);
    for (int i = 0; i < 60; ++i) rd->step(1.f / 60.f);
    rd->release();
    ASSERT_NE(rd->world, nullptr);
    if (cycle < 12) continue;  // the cycle's kinds of reaction repeat every 12
    if (keptBlocks < 0) keptBlocks = held().blocks;
    ASSERT_EQ(held().blocks, keptBlocks) << "cycle " << cycle;
  }
  EXPECT_GT(builtBytes, 0) << "the allocator saw the world";
  // A rebuild of a built ragdoll (a corpse shoved back into the physics) leaves no old body behind.
  rd->initFrom(pose.data(), kFacingY);
  const long long once = held().blocks;
  rd->initFrom(pose.data(), kFacingY);
  EXPECT_EQ(held().blocks, once);
  rd->releaseWorld();
  EXPECT_EQ(rd->world, nullptr);
  EXPECT_EQ(held().bytes, base.bytes);
  EXPECT_EQ(held().blocks, base.blocks);
}

// Every ragdoll's world draws on one set of pools, made with the first world and freed with
// the last.
TEST(WorldMemory, TheWorldsShareOnePoolFreedWithTheLastWorld) {
  const auto pose = standingPose();
  const long long base = held().bytes;
  auto a = std::make_unique<Ragdoll>();
  a->initFrom(pose.data(), kFacingY);
  const long long one = held().bytes - base;
  auto b = std::make_unique<Ragdoll>();
  b->initFrom(pose.data(), kFacingY);
  const long long two = held().bytes - base;
  EXPECT_EQ(a->collisionConfig, b->collisionConfig);
  EXPECT_GT(one, 2 * (two - one)) << "the second world takes far less than the first";
  a->releaseWorld();
  EXPECT_EQ(held().bytes - base, one) << "the pools stay while a world is left";
  for (int i = 0; i < 30; ++i) b->step(1.f / 60.f);  // the pools still serve the other world
  b.reset();
  EXPECT_EQ(held().bytes, base);
}

TEST(WorldMemory, ReleaseTakesHandPlantAndCarGripsDownBeforeTheirBodies) {
  const auto pose = standingPose();
  {
    // The library's shared fixed body keeps the room its first one-body constraint needed.
    Ragdoll first;
    first.initFrom(pose.data(), kFacingY);
    holdOn(first);
  }
  const Held base = held();

  auto rd = std::make_unique<Ragdoll>();
  rd->initFrom(pose.data(), kFacingY);
  holdOn(*rd);
  for (int i = 0; i < 10; ++i) rd->step(1.f / 60.f);
  setPhysicsFreedFill(true);
  rd->release();
  const bool allNull = !rd->handPlant && !rd->carGrip[0] && !rd->carGrip[1] && !rd->carBody &&
                       !rd->carShape && !rd->carMotion && !rd->carHulls[0];
  setPhysicsFreedFill(false);
  EXPECT_TRUE(allNull);
  EXPECT_FALSE(rd->carNear);
  rd->releaseWorld();
  EXPECT_EQ(held().bytes, base.bytes);
  EXPECT_EQ(held().blocks, base.blocks);
}

// The world comes with room for a reaction's working arrays and keeps what they grew to, and
// the library's pool keeps every block it gave: after a reaction's first frame no frame takes
// memory from the heap, in a slot's first world as in a kept one, where a car comes and goes
// (its objects made and its collision pairs found anew) and where a ped's capsule is used for
// the first time. The first case runs on the pool as the world's making left it.
TEST(WorldMemory, AKeptWorldsFramesAllocateNothing) {
  enum Kind { kCarFast, kCapsule, kStanding, kFalling, kBlasted, kHighFall, kBurning, kCarSlow };
  struct Case {
    const char* name;
    Kind kind;
  } cases[] = {{"car at 10 m/s", kCarFast}, {"a ped's capsule first used against the body", kCapsule},
               {"standing", kStanding},     {"falling dead, then lying", kFalling},
               {"blasted", kBlasted},       {"high fall", kHighFall},
               {"burning", kBurning},       {"car at 5 m/s", kCarSlow}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rd = std::make_unique<Ragdoll>();
    for (int reaction = 0; reaction < 3; ++reaction) {
      SCOPED_TRACE(reaction);
      auto pose =
          c.kind == kHighFall ? vok::testing::shifted(standingPose(), {0.f, 0.f, 4.f}) : standingPose();
      rd->seed = 0.37f + reaction;
      rd->groundZ = 0.f;
      rd->initFrom(pose.data(), kFacingY);
      if (c.kind == kFalling) rd->die(-1.f);
      if (c.kind == kBlasted) rd->blast({-2.f, 0.f, 0.3f}, 7.f, 0.5f, 0.3f);
      if (c.kind == kHighFall) rd->fallStart({0.f, 1.f, 0.f});
      if (c.kind == kBurning) rd->setBurning(true);
      Car car = Car::driving({0.f, 6.f, 0.f}, {0.f, -1.f, 0.f}, c.kind == kCarFast ? 10.f : 5.f);
      // A ped walking by at a distance: its capsule moves every frame.
      auto frame = [&](int i) {
        rd->setPedObstacle(0, {-3.f + 0.02f * i, 4.f, 0.f}, {-3.f + 0.02f * i, 4.f, 1.7f}, true);
        rd->setBlocker(i % kBlockerCount, {2.f, 3.f, 0.5f}, {-1.f, 0.f, 0.f}, (i & 1) != 0);
        // Another ped walks into the body: its capsule is made in this frame.
        if (c.kind == kCapsule && i >= 60)
          rd->setPedObstacle(2, {0.9f - 0.01f * (i - 60), 0.f, 0.f}, {0.9f - 0.01f * (i - 60), 0.f, 1.7f},
                             true);
        if (c.kind == kCarFast || c.kind == kCarSlow) {
          // It comes near after the first frame, goes by and goes away again.
          if (i < 200)
            car.setOn(*rd);
          else
            rd->carRemove();
          car.origin += car.velocity * (1.f / 60.f);
        }
        rd->step(1.f / 60.f);
      };
      frame(0);
      const long long before = g_heapAllocations, news = g_newCount;
      const Held holding = held();
      float fastest = 0.f;
      for (int i = 1; i <= 480; ++i) {
        frame(i);
        if (i < 200) fastest = std::max(fastest, rd->bodies[kBodyPelvis]->getLinearVelocity().length());
      }
      EXPECT_EQ(g_newCount - news, 0) << "the plugin's own heap";
      EXPECT_EQ(g_heapAllocations - before, 0) << "the physics library's";
      if (c.kind == kCarFast || c.kind == kCarSlow) {
        EXPECT_GT(fastest, 2.f) << "the car hit the body";
      }
      if (c.kind == kCapsule) {
        EXPECT_GT(held().blocks, holding.blocks) << "the capsule came from the pool";
      }
      rd->release();
    }
  }
}

// The pool itself: blocks of every band and of the heap's size, as the library asks for them
// (with 16-byte alignment, or more), come aligned, zeroed and apart; a freed block serves the
// next request of its class without the heap, and a large block goes back to the heap.
TEST(PhysicsPool, GivesAlignedZeroedBlocksAndServesAFreedClassAgainWithoutTheHeap) {
  struct Case {
    std::size_t size;
    int alignment;
  } cases[] = {{1, 16},    {16, 16},    {17, 16},    {256, 16},    {257, 16}, {1000, 16},
               {4097, 16}, {65536, 16}, {65537, 16}, {300000, 16}, {48, 64},  {5000, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    SCOPED_TRACE(c.alignment);
    const PhysicsMemoryFigures f0 = physicsMemoryFigures();
    unsigned char* blocks[3];
    for (unsigned char*& b : blocks) {
      b = static_cast<unsigned char*>(btAlignedAlloc(c.size, c.alignment));
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % static_cast<std::uintptr_t>(c.alignment), 0u);
      EXPECT_EQ(physicsBlockSize(b), c.size);
      for (std::size_t i = 0; i < c.size; ++i) ASSERT_EQ(b[i], 0) << "byte " << i;
    }
    for (unsigned char* b : blocks) std::memset(b, 0xA7, c.size);
    for (int k = 0; k < 3; ++k) {
      for (int j = k + 1; j < 3; ++j) {
        EXPECT_TRUE(blocks[j] + c.size <= blocks[k] || blocks[k] + c.size <= blocks[j]) << "blocks apart";
      }
    }
    EXPECT_EQ(physicsMemoryFigures().blocksInUse - f0.blocksInUse, 3);
    EXPECT_EQ(physicsMemoryFigures().bytesInUse - f0.bytesInUse, static_cast<long long>(3 * c.size));

    btAlignedFree(blocks[1]);
    const long long heapBefore = g_heapAllocations;
    auto* again = static_cast<unsigned char*>(btAlignedAlloc(c.size, c.alignment));
    for (std::size_t i = 0; i < c.size; ++i) ASSERT_EQ(again[i], 0) << "a recycled block comes zeroed";
    const bool pooled = c.size <= 65536 && c.alignment == 16;
    if (pooled) {
      EXPECT_EQ(again, blocks[1]);
      EXPECT_EQ(g_heapAllocations, heapBefore);
    }
    btAlignedFree(again);
    btAlignedFree(blocks[0]);
    btAlignedFree(blocks[2]);
    const PhysicsMemoryFigures& f = physicsMemoryFigures();
    EXPECT_EQ(f.blocksInUse, f0.blocksInUse);
    EXPECT_EQ(f.bytesInUse, f0.bytesInUse);
    if (!pooled) {
      EXPECT_EQ(f.heapBytes, f0.heapBytes) << "a large block goes back to the heap";
    }
  }
}
