// Cost of the ragdoll's frame step against the physics library's own time in the same frames,
// of a reaction's start in a kept world and in a slot's new one, of its release, and of eight
// ragdolls in one frame. What the physics library takes from the heap is counted alongside, and
// the blocks and bytes it takes from its pool.
#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <cstdlib>
#include <memory>

#include "physics_clock.h"
#include "ragdoll/physics_memory.h"
#include "ragdoll/ragdoll.h"
#include "scenes.h"

using namespace vok;
using vok::testing::Car;
using vok::testing::kFacingY;
using vok::testing::standingPose;

namespace {

constexpr float kDt = 1.f / 60.f;

// Times the pool under the library took memory from the heap.
long long g_allocations = 0;
void* countingAlloc(std::size_t size) {
  ++g_allocations;
  return std::malloc(size);
}
// Under the pool, and under the library's own allocator, which serves it where the pool is not
// in place.
const bool g_installed = [] {
  setPhysicsHeap(&countingAlloc, &std::free);
  btAlignedAllocSetCustom(&countingAlloc, &std::free);
  physics_clock::install(&btSetCustomEnterProfileZoneFunc, &btSetCustomLeaveProfileZoneFunc);
  return true;
}();

// What the library holds from its pool.
long long heldBytes() { return physicsMemoryFigures().bytesInUse; }
long long heldBlocks() { return physicsMemoryFigures().blocksInUse; }

enum Scene { kStanding, kFalling, kCarFast, kCarSlow };

// A scene is a window of frames replayed from its start: standing is the first half
// second after the build (the body is still upright; nothing holds it up yet), falling
// is the first second of a dead body's collapse onto the ground; a car drives at the
// standing body and on for five seconds (its objects made as it comes near, its collision
// pairs found as it meets each body part).
int windowOf(Scene s) { return s == kStanding ? 30 : s == kFalling ? 60 : 300; }

void startScene(Ragdoll& rd, Scene s, Car& car) {
  rd.seed = 0.37f;
  rd.groundZ = 0.f;
  const auto pose = standingPose();
  rd.initFrom(pose.data(), kFacingY);
  if (s == kFalling) rd.die(-1.f);
  car = Car::driving({0.f, 4.f, 0.f}, {0.f, -1.f, 0.f}, s == kCarFast ? 10.f : 5.f);
}

void runScene(benchmark::State& state, Scene scene) {
  auto rd = std::make_unique<Ragdoll>();
  const int window = windowOf(scene);
  const bool withCar = scene == kCarFast || scene == kCarSlow;
  int frame = 0;
  Car car;
  startScene(*rd, scene, car);
  long long allocations = 0, frames = 0;
  physics_clock::FrameTimer timer;
  for (auto _ : state) {
    if (frame == window) {
      state.PauseTiming();
      startScene(*rd, scene, car);
      frame = 0;
      state.ResumeTiming();
    }
    const long long before = g_allocations;
    timer.begin();
    if (withCar)
      car.frame(*rd, kDt);
    else
      rd->step(kDt);
    timer.end();
    if (frame > 0) {
      allocations += g_allocations - before;
      ++frames;
    }
    ++frame;
    benchmark::DoNotOptimize(rd->points);
  }
  state.counters["allocs/frame"] = frames ? double(allocations) / double(frames) : 0.0;
  timer.report(state);
}

void BM_StepStanding(benchmark::State& s) { runScene(s, kStanding); }
void BM_StepFalling(benchmark::State& s) { runScene(s, kFalling); }
void BM_StepCar10(benchmark::State& s) { runScene(s, kCarFast); }
void BM_StepCar5(benchmark::State& s) { runScene(s, kCarSlow); }

// A body lying still after its fall: the state most of a reaction's frames are in.
void BM_StepLying(benchmark::State& state) {
  auto rd = std::make_unique<Ragdoll>();
  Car unused;
  startScene(*rd, kFalling, unused);
  for (int i = 0; i < 240; ++i) rd->step(kDt);
  rd->mode = kModeLimp;
  const long long before = g_allocations;
  long long frames = 0;
  physics_clock::FrameTimer timer;
  for (auto _ : state) {
    timer.begin();
    rd->step(kDt);
    timer.end();
    ++frames;
    benchmark::DoNotOptimize(rd->points);
  }
  state.counters["allocs/frame"] = double(g_allocations - before) / double(frames);
  timer.report(state);
}

void BM_InitFrom(benchmark::State& state) {
  auto rd = std::make_unique<Ragdoll>();
  const auto pose = standingPose();
  long long bytes = 0, blocks = 0, allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rd->release();
    const long long b0 = heldBytes(), k0 = heldBlocks(), a0 = g_allocations;
    state.ResumeTiming();
    rd->initFrom(pose.data(), kFacingY);
    state.PauseTiming();
    bytes = heldBytes() - b0;
    blocks = heldBlocks() - k0;
    allocations = g_allocations - a0;
    state.ResumeTiming();
  }
  state.counters["bytes"] = double(bytes);
  state.counters["blocks"] = double(blocks);
  state.counters["heap allocs"] = double(allocations);
}

// A slot's first reaction, which makes the slot's world (its working arrays grown once); with
// the argument 1 another ragdoll holds the shared pools already, as for every slot but the
// first of the run.
void BM_InitFromNewWorld(benchmark::State& state) {
  std::unique_ptr<Ragdoll> holder;
  const auto pose = standingPose();
  if (state.range(0) == 1) {
    holder = std::make_unique<Ragdoll>();
    holder->initFrom(pose.data(), kFacingY);
  }
  long long bytes = 0, blocks = 0, allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto rd = std::make_unique<Ragdoll>();
    const long long b0 = heldBytes(), k0 = heldBlocks(), a0 = g_allocations;
    state.ResumeTiming();
    rd->initFrom(pose.data(), kFacingY);
    state.PauseTiming();
    bytes = heldBytes() - b0;
    blocks = heldBlocks() - k0;
    allocations = g_allocations - a0;
    rd.reset();
    state.ResumeTiming();
  }
  state.counters["bytes"] = double(bytes);
  state.counters["blocks"] = double(blocks);
  state.counters["heap allocs"] = double(allocations);
}

void BM_Release(benchmark::State& state) {
  auto rd = std::make_unique<Ragdoll>();
  const auto pose = standingPose();
  long long freed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rd->initFrom(pose.data(), kFacingY);
    rd->setPedObstacle(0, {1.f, 0.f, 0.f}, {1.f, 0.f, 1.7f}, true);
    for (int i = 0; i < 10; ++i) rd->step(kDt);
    const long long b0 = heldBytes();
    state.ResumeTiming();
    rd->release();
    state.PauseTiming();
    freed = b0 - heldBytes();
    state.ResumeTiming();
  }
  state.counters["bytes"] = double(freed);
}

// Eight reacting peds in one frame, each in its own world, at different moments of a fall.
void BM_EightRagdollsOneFrame(benchmark::State& state) {
  constexpr int kCount = 8;
  std::unique_ptr<Ragdoll> rds[kCount];
  int frame[kCount];
  auto restart = [&](int k) {
    rds[k]->seed = 0.37f + k;
    rds[k]->groundZ = 0.f;
    const auto pose = vok::testing::shifted(standingPose(), {float(k), 0.f, 0.f});
    rds[k]->initFrom(pose.data(), kFacingY);
    if (k & 1) rds[k]->die(-1.f);
    if (k % 3 == 2) rds[k]->blast({float(k) - 2.f, 0.f, 0.3f}, 6.f, 0.5f, 0.3f);
    frame[k] = 0;
  };
  for (int k = 0; k < kCount; ++k) {
    rds[k] = std::make_unique<Ragdoll>();
    restart(k);
    for (int i = 0; i < k * 15; ++i) rds[k]->step(kDt);
    frame[k] = k * 15;
  }
  physics_clock::FrameTimer timer;
  long long allocations = 0, frames = 0;
  for (auto _ : state) {
    for (int k = 0; k < kCount; ++k) {
      if (frame[k] == 120) {
        state.PauseTiming();
        restart(k);
        state.ResumeTiming();
      }
    }
    const long long before = g_allocations;
    timer.begin();
    for (int k = 0; k < kCount; ++k) rds[k]->step(kDt);
    timer.end();
    // A ragdoll's first frame after its start may still grow the library's arrays.
    bool anyFirst = false;
    for (int k = 0; k < kCount; ++k) anyFirst |= frame[k]++ == 0;
    if (!anyFirst) {
      allocations += g_allocations - before;
      ++frames;
    }
    benchmark::DoNotOptimize(rds[0]->points);
  }
  state.counters["allocs/frame"] = frames ? double(allocations) / double(frames) : 0.0;
  timer.report(state);
}

}  // namespace

BENCHMARK(BM_StepStanding)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepFalling)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepLying)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepCar10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepCar5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InitFrom)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InitFromNewWorld)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Release)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EightRagdollsOneFrame)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
