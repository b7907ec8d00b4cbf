// Cost of the ragdoll's frame step with its behaviour controller in each situation, against
// the physics library's own time in the same frames (its sub-steps, timed apart from the
// controller, the guards and the rest of the step), and the worst frame: eight ragdolls at
// 20 frames a second, each with a car. Each situation is a window of frames replayed from
// the same start; the frames that reach the start are not timed.
#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <memory>

#include "physics_clock.h"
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

const bool g_clockInstalled = [] {
  physics_clock::install(&btSetCustomEnterProfileZoneFunc, &btSetCustomLeaveProfileZoneFunc);
  return true;
}();

struct SceneRun {
  Situation situation;
  std::unique_ptr<Ragdoll> rd = std::make_unique<Ragdoll>();
  Car car;
  int frame = 0;

  explicit SceneRun(Situation s, float offset = 0.f) : situation(s) { restart(offset); }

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
    for (int i = 0; i < d.warmup; ++i) advance();
    if (situation == kStepping)
      for (btRigidBody* b : rd->bodies)
        b->setLinearVelocity(b->getLinearVelocity() + btVector3(0.f, 1.2f, 0.f));
    frame = 0;
  }

  void advance() {
    if (kScenes[situation].carSpeed > 0.f)
      car.frame(*rd);
    else
      rd->step(kFrame);
  }
};

void runSituation(benchmark::State& state, Situation s) {
  SceneRun run(s);
  const int window = kScenes[s].window;
  physics_clock::FrameTimer timer;
  for (auto _ : state) {
    if (run.frame == window) {
      state.PauseTiming();
      run.restart();
      state.ResumeTiming();
    }
    timer.begin();
    run.advance();
    timer.end();
    ++run.frame;
    benchmark::DoNotOptimize(run.rd->points);
  }
  timer.report(state);
}

// The controller's own call, in the middle of the situation's window, on a world that
// does not move meanwhile: what it adds to a frame, without the physics that follows.
void controllerAlone(benchmark::State& state, Situation s) {
  SceneRun run(s);
  for (int i = 0; i < kScenes[s].window / 2; ++i) run.advance();
  for (auto _ : state) {
    run.rd->control(kFrame);
    run.rd->world->clearForces();
    benchmark::DoNotOptimize(run.rd->stiffness);
  }
}

#define SITUATION(name, s)                                                        \
  void BM_Controlled##name(benchmark::State& st) { runSituation(st, s); }         \
  void BM_ControllerAlone##name(benchmark::State& st) { controllerAlone(st, s); } \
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
void BM_ControlledWorstFrame(benchmark::State& state) {
  constexpr int kCount = 8;
  std::unique_ptr<SceneRun> runs[kCount];
  for (int k = 0; k < kCount; ++k) {
    runs[k] = std::make_unique<SceneRun>(kCarFast, 3.f * k);
    for (int i = 0; i < 5 * k; ++i) runs[k]->advance();
  }
  physics_clock::FrameTimer timer;
  for (auto _ : state) {
    for (int k = 0; k < kCount; ++k) {
      if (runs[k]->frame >= 120) {
        state.PauseTiming();
        runs[k]->restart(3.f * k);
        state.ResumeTiming();
      }
    }
    timer.begin();
    for (int k = 0; k < kCount; ++k)
      for (int slice = 0; slice < 3; ++slice) runs[k]->advance();
    timer.end();
    for (int k = 0; k < kCount; ++k) runs[k]->frame += 3;
    benchmark::DoNotOptimize(runs[0]->rd->points);
  }
  timer.report(state);
}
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
