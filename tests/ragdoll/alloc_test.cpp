// Memory of the private world under a counting allocator of the physics library: nothing
// left behind after release, nothing freed while still in use, and no allocation in the
// frame step once the world has run a frame.
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "poses.h"
#include "ragdoll/ragdoll.h"

using namespace vok;
using vok::testing::kFacingY;
using vok::testing::standingPose;

namespace {

// Every block carries its size in front of it.
constexpr std::size_t kHeader = 16;

struct Heap {
  long long liveBytes = 0;
  long long liveBlocks = 0;
  long long allocations = 0;
  // While set, freed blocks are filled with a pattern and kept, so that a later read of
  // freed memory sees garbage instead of what happened to be left there.
  bool quarantine = false;
  std::vector<void*> held;
};
Heap g_heap;

void* countingAlloc(std::size_t size) {
  auto* raw = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (!raw) return nullptr;
  std::memcpy(raw, &size, sizeof size);
  g_heap.liveBytes += static_cast<long long>(size);
  ++g_heap.liveBlocks;
  ++g_heap.allocations;
  return raw + kHeader;
}

void countingFree(void* p) {
  if (!p) return;
  auto* raw = static_cast<unsigned char*>(p) - kHeader;
  std::size_t size;
  std::memcpy(&size, raw, sizeof size);
  g_heap.liveBytes -= static_cast<long long>(size);
  --g_heap.liveBlocks;
  if (g_heap.quarantine) {
    std::memset(p, 0x5A, size);
    g_heap.held.push_back(raw);
    return;
  }
  std::free(raw);
}

void releaseQuarantine() {
  g_heap.quarantine = false;
  for (void* raw : g_heap.held) std::free(raw);
  g_heap.held.clear();
}

// The plugin's own heap use, counted apart from the library's.
long long g_newCount = 0;

// In place before the physics library allocates anything in this process.
const bool g_installed = [] {
  btAlignedAllocSetCustom(&countingAlloc, &countingFree);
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
  const long long baseBytes = g_heap.liveBytes, baseBlocks = g_heap.liveBlocks;
  long long builtBytes = 0, keptBlocks = -1;
  for (int cycle = 0; cycle < 1000; ++cycle) {
    rd->seed = 0.37f + cycle;
    rd->initFrom(pose.data(), kFacingY);
    builtBytes = g_heap.liveBytes - baseBytes;
    if (cycle % 3 == 0) rd->die(-1.f);
    if (cycle % 3 == 1) rd->blast({-2.f, 0.f, 0.3f}, 7.f, 0.5f, 0.3f);
    if (cycle % 4 == 0) rd->setPedObstacle(cycle % 4, {0.6f, 0.f, 0.f}, {0.6f, 0.f, 1.7f}, true);
    rd->setBlocker(cycle % kBlockerCount, {0.f, 0.8f, 0.5f}, {0.f, -1.f, 0.f}, true);
    for (int i = 0; i < 60; ++i) rd->step(1.f / 60.f);
    rd->release();
    ASSERT_NE(rd->world, nullptr);
    if (cycle < 12) continue;  // the cycle's kinds of reaction repeat every 12
    if (keptBlocks < 0) keptBlocks = g_heap.liveBlocks;
    ASSERT_EQ(g_heap.liveBlocks, keptBlocks) << "cycle " << cycle;
  }
  EXPECT_GT(builtBytes, 0) << "the allocator saw the world";
  // A rebuild of a built ragdoll (a corpse shoved back into the physics) leaves no old body behind.
  rd->initFrom(pose.data(), kFacingY);
  const long long once = g_heap.liveBlocks;
  rd->initFrom(pose.data(), kFacingY);
  EXPECT_EQ(g_heap.liveBlocks, once);
  rd->releaseWorld();
  EXPECT_EQ(rd->world, nullptr);
  EXPECT_EQ(g_heap.liveBytes, baseBytes);
  EXPECT_EQ(g_heap.liveBlocks, baseBlocks);
}

// Every ragdoll's world draws on one set of pools, made with the first world and freed with
// the last.
TEST(WorldMemory, TheWorldsShareOnePoolFreedWithTheLastWorld) {
  const auto pose = standingPose();
  const long long base = g_heap.liveBytes;
  auto a = std::make_unique<Ragdoll>();
  a->initFrom(pose.data(), kFacingY);
  const long long one = g_heap.liveBytes - base;
  auto b = std::make_unique<Ragdoll>();
  b->initFrom(pose.data(), kFacingY);
  const long long two = g_heap.liveBytes - base;
  EXPECT_EQ(a->collisionConfig, b->collisionConfig);
  EXPECT_GT(one, 2 * (two - one)) << "the second world takes far less than the first";
  a->releaseWorld();
  EXPECT_EQ(g_heap.liveBytes - base, one) << "the pools stay while a world is left";
  for (int i = 0; i < 30; ++i) b->step(1.f / 60.f);  // the pools still serve the other world
  b.reset();
  EXPECT_EQ(g_heap.liveBytes, base);
}

TEST(WorldMemory, ReleaseTakesHandPlantAndCarGripsDownBeforeTheirBodies) {
  const auto pose = standingPose();
  {
    // The library's shared fixed body keeps the room its first one-body constraint needed.
    Ragdoll first;
    first.initFrom(pose.data(), kFacingY);
    holdOn(first);
  }
  const long long baseBytes = g_heap.liveBytes, baseBlocks = g_heap.liveBlocks;

  auto rd = std::make_unique<Ragdoll>();
  rd->initFrom(pose.data(), kFacingY);
  holdOn(*rd);
  for (int i = 0; i < 10; ++i) rd->step(1.f / 60.f);
  g_heap.quarantine = true;
  rd->release();
  const bool allNull = !rd->handPlant && !rd->carGrip[0] && !rd->carGrip[1] && !rd->carBody &&
                       !rd->carShape && !rd->carMotion && !rd->carHulls[0];
  releaseQuarantine();
  EXPECT_TRUE(allNull);
  EXPECT_FALSE(rd->carNear);
  rd->releaseWorld();
  EXPECT_EQ(g_heap.liveBytes, baseBytes);
  EXPECT_EQ(g_heap.liveBlocks, baseBlocks);
}

// The world comes with room for a reaction's working arrays and keeps what they grew to: after
// a reaction's first frame no frame allocates, in a slot's first world as in a kept one.
TEST(WorldMemory, AKeptWorldsFramesAllocateNothing) {
  struct Case {
    const char* name;
    int kind;
  } cases[] = {
      {"standing", 0}, {"falling dead, then lying", 1}, {"blasted", 2}, {"high fall", 3}, {"burning", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rd = std::make_unique<Ragdoll>();
    for (int reaction = 0; reaction < 3; ++reaction) {
      SCOPED_TRACE(reaction);
      auto pose = c.kind == 3 ? vok::testing::shifted(standingPose(), {0.f, 0.f, 4.f}) : standingPose();
      rd->seed = 0.37f + reaction;
      rd->initFrom(pose.data(), kFacingY);
      if (c.kind == 1) rd->die(-1.f);
      if (c.kind == 2) rd->blast({-2.f, 0.f, 0.3f}, 7.f, 0.5f, 0.3f);
      if (c.kind == 3) rd->fallStart({0.f, 1.f, 0.f});
      if (c.kind == 4) rd->setBurning(true);
      // A ped walking by at a distance: its capsule moves every frame.
      auto walk = [&](int i) {
        rd->setPedObstacle(0, {-3.f + 0.02f * i, 4.f, 0.f}, {-3.f + 0.02f * i, 4.f, 1.7f}, true);
        rd->setBlocker(i % kBlockerCount, {2.f, 3.f, 0.5f}, {-1.f, 0.f, 0.f}, (i & 1) != 0);
      };
      walk(0);
      rd->step(1.f / 60.f);
      const long long before = g_heap.allocations, news = g_newCount;
      for (int i = 1; i <= 480; ++i) {
        walk(i);
        rd->step(1.f / 60.f);
      }
      EXPECT_EQ(g_newCount - news, 0) << "the plugin's own heap";
      EXPECT_EQ(g_heap.allocations - before, 0) << "the physics library's";
      rd->release();
    }
  }
}
