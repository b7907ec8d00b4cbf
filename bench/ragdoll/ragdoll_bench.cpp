// Cost of the ragdoll's frame step against the physics library's own time in the same frames,
// of a reaction's start in a kept world and in a slot's new one, of its release, and of eight
// ragdolls in one frame. The physics
// library's allocations are counted alongside.
#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "physics_clock.h"
#include "poses.h"
#include "ragdoll/ragdoll.h"

using namespace vok;
using vok::testing::kFacingY;
using vok::testing::standingPose;

namespace {

constexpr float kDt = 1.f / 60.f;
constexpr std::size_t kHeader = 16;

long long g_liveBytes = 0;
long long g_allocations = 0;

void* countingAlloc(std::size_t size) {
  auto* raw = static_cast<unsigned char*>(std::malloc(size + kHeader));
  std::memcpy(raw, &size, sizeof size);
  g_liveBytes += static_cast<long long>(size);
  ++g_allocations;
  return raw + kHeader;
}
void countingFree(void* p) {
  if (!p) return;
  auto* raw = static_cast<unsigned char*>(p) - kHeader;
  std::size_t size;
  std::memcpy(&size, raw, sizeof size);
  g_liveBytes -= static_cast<long long>(size);
  std::free(raw);
}
const bool g_installed = [] {
  btAlignedAllocSetCustom(&countingAlloc, &countingFree);
  physics_clock::install(&btSetCustomEnterProfileZoneFunc, &btSetCustomLeaveProfileZoneFunc);
  return true;
}();

enum Scene { kStanding, kFalling };

// A scene is a window of frames replayed from its start: standing is the first half
// second after the build (the body is still upright; nothing holds it up yet), falling
// is the first second of a dead body's collapse onto the ground.
int windowOf(Scene s) { return s == kStanding ? 30 : 60; }

void startScene(Ragdoll& rd, Scene s) {
  rd.seed = 0.37f;
  rd.groundZ = 0.f;
  const auto pose = standingPose();
  rd.initFrom(pose.data(), kFacingY);
  if (s == kFalling) rd.die(-1.f);
}

void runScene(benchmark::State& state, Scene scene) {
  auto rd = std::make_unique<Ragdoll>();
  const int window = windowOf(scene);
  int frame = 0;
  startScene(*rd, scene);
  long long allocations = 0, frames = 0;
  physics_clock::FrameTimer timer;
  for (auto _ : state) {
    if (frame == window) {
      state.PauseTiming();
      startScene(*rd, scene);
      frame = 0;
      state.ResumeTiming();
    }
    const long long before = g_allocations;
    timer.begin();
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

// A body lying still after its fall: the state most of a reaction's frames are in.
void BM_StepLying(benchmark::State& state) {
  auto rd = std::make_unique<Ragdoll>();
  startScene(*rd, kFalling);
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
  long long bytes = 0, allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rd->release();
    const long long b0 = g_liveBytes, a0 = g_allocations;
    state.ResumeTiming();
    rd->initFrom(pose.data(), kFacingY);
    state.PauseTiming();
    bytes = g_liveBytes - b0;
    allocations = g_allocations - a0;
    state.ResumeTiming();
  }
  state.counters["bytes"] = double(bytes);
  state.counters["allocs"] = double(allocations);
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
  long long bytes = 0, allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto rd = std::make_unique<Ragdoll>();
    const long long b0 = g_liveBytes, a0 = g_allocations;
    state.ResumeTiming();
    rd->initFrom(pose.data(), kFacingY);
    state.PauseTiming();
    bytes = g_liveBytes - b0;
    allocations = g_allocations - a0;
    rd.reset();
    state.ResumeTiming();
  }
  state.counters["bytes"] = double(bytes);
  state.counters["allocs"] = double(allocations);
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
    const long long b0 = g_liveBytes;
    state.ResumeTiming();
    rd->release();
    state.PauseTiming();
    freed = b0 - g_liveBytes;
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
BENCHMARK(BM_InitFrom)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InitFromNewWorld)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Release)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EightRagdollsOneFrame)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
