// Cost of the ragdoll's frame step with its behaviour controller in each situation,
// against the physics library's own step of the same world (its tick callback removed,
// the same sub-steps, a car moved the same way), and the worst frame: eight ragdolls at
// 20 frames a second, each with a car. Each situation is a window of frames replayed
// from the same start; the frames that reach the start are not timed.
#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <memory>

#include "scenes.h"

using namespace vok;
using namespace vok::testing;

namespace {

enum Situation { kStanding, kStepping, kFalling, kLying, kBurning, kCarSlow, kCarFast, kSituations };

struct SceneDef {
  int warmup;  // frames with the controller before the window
  int window;  // frames timed, then the scene restarts
  float carSpeed;
};

const SceneDef kScenes[kSituations] = {
    {30, 60, 0.f},    // standing: settled on its feet
    {30, 40, 0.f},    // stepping: a push of 1.2 m/s at the window's start
    {0, 60, 0.f},     // falling: the first second of a dead body's collapse
    {240, 120, 0.f},  // lying: four seconds after death
    {0, 120, 0.f},    // burning: the standing act and the fall
    {0, 60, 5.f},     // a car at 5 m/s meets the standing body
    {0, 60, 10.f},    // and at 10 m/s
};

struct SceneRun {
  Situation situation;
  bool plain;
  std::unique_ptr<Ragdoll> rd = std::make_unique<Ragdoll>();
  Car car;
  int frame = 0;

  SceneRun(Situation s, bool plainPhysics, float offset = 0.f) : situation(s), plain(plainPhysics) {
    restart(offset);
  }

  void restart(float offset = 0.f) {
    const SceneDef& d = kScenes[situation];
    rd->seed = 0.37f;
    rd->groundZ = 0.f;
    const Pose pose = shifted(standingPose(), {offset, 0.f, 0.f});
    rd->initFrom(pose.data(), kFacingY);
    if (situation == kFalling || situation == kLying) rd->die(-1.f);
    if (situation == kBurning) rd->setBurning(true);
    const bool withCar = d.carSpeed > 0.f;
    if (withCar) car = Car::driving({offset, 2.2f + 1.f, 0.f}, {0.f, -1.f, 0.f}, d.carSpeed);
    for (int i = 0; i < d.warmup; ++i) advance(false);
    if (situation == kStepping)
      for (btRigidBody* b : rd->bodies)
        b->setLinearVelocity(b->getLinearVelocity() + btVector3(0.f, 1.2f, 0.f));
    // The library's step alone: no guards after the sub-steps.
    if (plain) rd->world->setInternalTickCallback(nullptr, nullptr);
    frame = 0;
  }

  void advance(bool timedPlain) {
    const bool withCar = kScenes[situation].carSpeed > 0.f;
    if (!timedPlain) {
      if (withCar)
        car.frame(*rd);
      else
        rd->step(kFrame);
      return;
    }
    if (!withCar) {
      rd->world->stepSimulation(kFrame, 8, 1.f / 120.f);
      return;
    }
    // The same sub-steps as the frame step takes with a car.
    if (!rd->carBody) car.setOn(*rd);
    const CarSubSteps plan = carSubSteps(vecLength(car.velocity), kFrame);
    rd->world->getSolverInfo().m_numIterations = plan.iterations;
    V3 at = car.origin;
    for (int k = 0; k < plan.n; ++k) {
      at += car.velocity * plan.h;
      rd->carOrigin = at;
      const btTransform t = rd->carTransform();
      rd->carMotion->setWorldTransform(t);
      rd->carBody->setWorldTransform(t);
      rd->world->stepSimulation(plan.h, 1, plan.h);
    }
    rd->world->getSolverInfo().m_numIterations = 24;
    car.origin += car.velocity * kFrame;
  }
};

void runSituation(benchmark::State& state, Situation s, bool plain) {
  SceneRun run(s, plain);
  const int window = kScenes[s].window;
  for (auto _ : state) {
    if (run.frame == window) {
      state.PauseTiming();
      run.restart();
      state.ResumeTiming();
    }
    run.advance(plain);
    ++run.frame;
    benchmark::DoNotOptimize(run.rd->points);
  }
}

// The controller's own call, in the middle of the situation's window, on a world that
// does not move meanwhile: what it adds to a frame, without the physics that follows.
void controllerAlone(benchmark::State& state, Situation s) {
  SceneRun run(s, false);
  for (int i = 0; i < kScenes[s].window / 2; ++i) run.advance(false);
  for (auto _ : state) {
    run.rd->control(kFrame);
    run.rd->world->clearForces();
    benchmark::DoNotOptimize(run.rd->stiffness);
  }
}

#define SITUATION(name, s)                                                        \
  void BM_Plain##name(benchmark::State& st) { runSituation(st, s, true); }        \
  void BM_Controlled##name(benchmark::State& st) { runSituation(st, s, false); }  \
  void BM_ControllerAlone##name(benchmark::State& st) { controllerAlone(st, s); } \
  BENCHMARK(BM_Plain##name)->Unit(benchmark::kMicrosecond);                       \
  BENCHMARK(BM_Controlled##name)->Unit(benchmark::kMicrosecond);                  \
  BENCHMARK(BM_ControllerAlone##name)->Unit(benchmark::kMicrosecond);

SITUATION(Standing, kStanding)
SITUATION(Stepping, kStepping)
SITUATION(Falling, kFalling)
SITUATION(Lying, kLying)
SITUATION(Burning, kBurning)
SITUATION(Car5, kCarSlow)
SITUATION(Car10, kCarFast)

// Eight reacting peds at 20 frames a second: each frame steps every ragdoll three times
// (the reaction code's 1/60 s slices), each with a car at 10 m/s coming at it, at
// different moments of the encounter.
void worstFrame(benchmark::State& state, bool plain) {
  constexpr int kCount = 8;
  std::unique_ptr<SceneRun> runs[kCount];
  for (int k = 0; k < kCount; ++k) {
    runs[k] = std::make_unique<SceneRun>(kCarFast, plain, 3.f * k);
    for (int i = 0; i < 5 * k; ++i) runs[k]->advance(false);
  }
  for (auto _ : state) {
    for (int k = 0; k < kCount; ++k) {
      SceneRun& r = *runs[k];
      if (r.frame >= 120) {
        state.PauseTiming();
        r.restart(3.f * k);
        state.ResumeTiming();
      }
      for (int slice = 0; slice < 3; ++slice) r.advance(plain);
      r.frame += 3;
    }
    benchmark::DoNotOptimize(runs[0]->rd->points);
  }
}
void BM_PlainWorstFrame(benchmark::State& st) { worstFrame(st, true); }
void BM_ControlledWorstFrame(benchmark::State& st) { worstFrame(st, false); }
BENCHMARK(BM_PlainWorstFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ControlledWorstFrame)->Unit(benchmark::kMicrosecond);

// carSet each frame for the same car reuses its hulls; a changed box rebuilds them.
void BM_CarSetSameCar(benchmark::State& state) {
  auto rd = standingRagdoll();
  Car car = Car::driving({0.f, 20.f, 0.f}, {0.f, -1.f, 0.f}, 5.f);
  for (auto _ : state) {
    car.origin += car.velocity * kFrame;
    car.setOn(*rd);
    benchmark::DoNotOptimize(rd->carBody);
  }
}
void BM_CarSetChangedBox(benchmark::State& state) {
  auto rd = standingRagdoll();
  Car car = Car::driving({0.f, 20.f, 0.f}, {0.f, -1.f, 0.f}, 5.f);
  int k = 0;
  for (auto _ : state) {
    car.boxMax.y = 2.2f + 0.1f * (++k & 1);
    car.setOn(*rd);
    benchmark::DoNotOptimize(rd->carBody);
  }
}
BENCHMARK(BM_CarSetSameCar);
BENCHMARK(BM_CarSetChangedBox)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
