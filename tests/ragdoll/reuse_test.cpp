// A ragdoll keeps its physics world from one reaction to the next: a reaction in a kept world
// must run exactly as in a new one, whatever the world went through before.
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "scenes.h"

using namespace vok;
using namespace vok::testing;

namespace {

enum Scene { kFall, kBlast, kBurning, kCarFast, kCarSlow, kHighFall, kStandAmongObstacles, kBail, kScenes };
const char* const kNames[kScenes] = {
    "fall", "blast", "burning", "car 10 m/s", "car 5 m/s", "high fall", "standing among obstacles", "bail"};
constexpr int kFrames = 120;

// Every body's transform and velocities after every frame, as raw bits.
using Trace = std::vector<float>;

void record(const Ragdoll& rd, Trace& t) {
  for (const btRigidBody* b : rd.bodies) {
    const btTransform& x = b->getWorldTransform();
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) t.push_back(x.getBasis()[r][c]);
    for (int k = 0; k < 3; ++k) t.push_back(x.getOrigin()[k]);
    for (int k = 0; k < 3; ++k) t.push_back(b->getLinearVelocity()[k]);
    for (int k = 0; k < 3; ++k) t.push_back(b->getAngularVelocity()[k]);
  }
}

// One reaction of the scene from its start; the trace gets every frame when given.
void play(Ragdoll& rd, Scene s, float seed, Trace* trace) {
  rd.seed = seed;
  rd.groundZ = 0.f;
  const Pose pose = s == kHighFall ? shifted(standingPose(), {0.f, 0.f, 4.f}) : standingPose();
  rd.initFrom(pose.data(), kFacingY);
  Car car = Car::driving({0.f, 3.2f, 0.f}, {0.f, -1.f, 0.f}, s == kCarFast ? 10.f : 5.f);
  if (s == kFall) rd.die(-1.f);
  if (s == kBlast) rd.blast({-2.f, 0.f, 0.3f}, 7.f, 0.5f, 0.3f);
  if (s == kBurning) rd.setBurning(true);
  if (s == kHighFall) rd.fallStart({0.f, 1.f, 0.f});
  if (s == kBail) rd.bail({0.f, 6.f, 0.5f}, {0.f, 0.f, 1.f}, 2.f);
  for (int i = 0; i < kFrames; ++i) {
    if (s == kStandAmongObstacles) {
      rd.setPedObstacle(i % kPedObstacleCount, {-3.f + 0.02f * i, 0.5f, 0.f}, {-3.f + 0.02f * i, 0.5f, 1.7f},
                        true);
      rd.setBlocker(i % kBlockerCount, {0.f, 0.7f, 0.5f}, {0.f, -1.f, 0.f}, (i & 1) != 0);
    }
    // The stand-in's frame of 1/50 s leaves the world's sub-step clock a remainder.
    if (s == kCarFast || s == kCarSlow)
      car.frame(rd);
    else
      rd.step(s == kStandAmongObstacles || s == kBail ? 0.02f : kFrame);
    if (trace) record(rd, *trace);
  }
}

void expectSameTrace(const Trace& fresh, const Trace& kept) {
  ASSERT_EQ(fresh.size(), kept.size());
  const std::size_t perFrame = fresh.size() / kFrames;
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    if (std::memcmp(&fresh[i], &kept[i], sizeof(float)) != 0) {
      FAIL() << "frame " << i / perFrame << ", body " << (i % perFrame) / 18 << ", value " << i % 18 << ": "
             << fresh[i] << " in a new world, " << kept[i] << " in a kept one";
    }
  }
}

}  // namespace

TEST(KeptWorld, AReactionRunsBitForBitAsInANewWorld) {
  for (int s = 0; s < kScenes; ++s) {
    SCOPED_TRACE(kNames[s]);
    const float seed = 0.37f + 0.1f * s;
    Trace fresh;
    {
      auto rd = std::make_unique<Ragdoll>();
      play(*rd, Scene(s), seed, &fresh);
    }
    // Histories: the scene before it in the table, released; two others, the second built over
    // the first without a release (a corpse shoved back into the physics); the scene itself.
    const std::vector<std::vector<int>> histories = {
        {(s + kScenes - 1) % kScenes}, {(s + 3) % kScenes, (s + 5) % kScenes}, {s}};
    for (std::size_t h = 0; h < histories.size(); ++h) {
      SCOPED_TRACE(h);
      auto rd = std::make_unique<Ragdoll>();
      for (std::size_t k = 0; k < histories[h].size(); ++k) {
        play(*rd, Scene(histories[h][k]), 0.91f + k, nullptr);
        if (k + 1 < histories[h].size() || h != 1) rd->release();
      }
      Trace kept;
      play(*rd, Scene(s), seed, &kept);
      expectSameTrace(fresh, kept);
    }
    // The world another ragdoll kept, taken over by one that has none.
    SCOPED_TRACE("taken over");
    auto other = std::make_unique<Ragdoll>();
    play(*other, Scene((s + 1) % kScenes), 0.91f, nullptr);
    other->release();
    auto rd = std::make_unique<Ragdoll>();
    rd->takeWorldOf(*other);
    ASSERT_NE(rd->world, nullptr);
    EXPECT_EQ(other->world, nullptr);
    Trace taken;
    play(*rd, Scene(s), seed, &taken);
    expectSameTrace(fresh, taken);
  }
}
