// The plugin's own cost per frame on the game's thread with 1, 8 and 24 slots in use, measured
// as a whole stand-in frame with the plugin on against the same frame with the plugin off; the
// physics library's own time inside those very frames (its sub-steps, timed through its profile
// zones in the plugin's copy of it); what the physics library takes from the heap per frame; and one
// reaction start with what it allocates.
//
// One plugin load per process: every benchmark shares the loaded plugin and a fixed cast of
// 24 peds, and sets its scene up again (between timings) when it has run its window.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/settings.h"
#include "core/testhooks.h"
#include "host_bench.h"
#include "hostsim.h"
#include "physics_clock.h"
#include "reactions/slots.h"

namespace {

constexpr int kPeds = 24;
constexpr int kWindow = 60;       // frames of a scene: the first 1.2 s after the shots, the fall
constexpr float kSpacing = 4.0f;  // m between peds: no body touches another
constexpr std::int32_t kPistol = 22;
constexpr std::int32_t kTorso = 3;

const ReactionEntries* g_rx = nullptr;
const SoakEntries* g_soak = nullptr;
Settings* g_settings = nullptr;
std::uint32_t g_peds[kPeds];

CPed* asPed(std::uint32_t p) { return reinterpret_cast<CPed*>(static_cast<std::uintptr_t>(p)); }

bool loadOnce() {
  static bool loaded = [] {
    if (host_bench::loadPlugin("Debug=0\nMaxActive=8\nMaxCorpses=16\n").empty()) return false;
    g_rx = host_bench::entries<ReactionEntries>("lwTestReactions");
    g_settings = static_cast<Settings*>(hostsim::pluginSymbol("S"));
    g_soak = host_bench::entries<SoakEntries>("lwTestSoak");
    const PhysicsProfileEntries* profile = host_bench::entries<PhysicsProfileEntries>("lwTestPhysicsProfile");
    if (!g_rx || !g_settings || !g_soak || !profile) return false;
    g_soak->countPhysicsAllocations();
    physics_clock::install(profile->setEnterZone, profile->setLeaveZone);
    for (int i = 0; i < kPeds; ++i) {
      const float x = kSpacing * static_cast<float>(i % 6 - 3),
                  y = 6.0f + kSpacing * static_cast<float>(i / 6);
      g_peds[i] = hostsim::createPed(x, y, hostsim::kRootHeight);
    }
    return true;
  }();
  return loaded;
}

// Every reaction ended and every ped standing again, as the game's animation poses it.
void standAll() {
  for (int i = 0; i < g_rx->slotCount; ++i) {
    if (g_rx->slots[i].state != SlotState::none) g_rx->endReaction(g_rx->slots[i], "bench");
  }
  for (std::uint32_t ped : g_peds) {
    const hostsim::Vec3 at = hostsim::entityPosition(ped);
    hostsim::setMatrix(ped, hostsim::placement({at.x, at.y, hostsim::kRootHeight}, 3.14159f));
    hostsim::setPedHealth(ped, 100.0f);
  }
  hostsim::runFrames(3);
}

// `falling` peds shot dead and falling, `corpses` more kept as corpses.
void scene(int falling, int corpses) {
  g_settings->Enabled = 1;
  standAll();
  // At most MaxActive bodies fall at once: the corpses are made eight at a time.
  for (int first = 0; first < corpses; first += 8) {
    for (int i = first; i < corpses && i < first + 8; ++i) {
      hostsim::gameDamage(g_peds[falling + i], hostsim::playerPed(), kPistol, 120, kTorso, 0);
    }
    hostsim::runFrame();
    for (int i = 0; i < g_rx->slotCount; ++i) {
      PedSlot& s = g_rx->slots[i];
      if (s.state == SlotState::physics) g_rx->keepCorpse(s);
    }
  }
  for (int i = 0; i < falling; ++i)
    hostsim::gameDamage(g_peds[i], hostsim::playerPed(), kPistol, 120, kTorso, 0);
}

int slotsIn(SlotState state) {
  int n = 0;
  for (int i = 0; i < g_rx->slotCount; ++i) n += g_rx->slots[i].state == state ? 1 : 0;
  return n;
}

void frames(benchmark::State& state, int falling, int corpses, bool pluginOn) {
  if (!loadOnce()) {
    state.SkipWithError("the plugin did not load into the stand-in");
    return;
  }
  int frame = 0;
  const auto setUp = [&] {
    scene(falling, corpses);
    if (!pluginOn) g_settings->Enabled = 0;
    frame = 0;
  };
  scene(falling, corpses);
  const int physics = slotsIn(SlotState::physics), kept = slotsIn(SlotState::corpse);
  setUp();
  physics_clock::FrameTimer timer;
  long long allocations = 0, counted = 0;
  for (auto _ : state) {
    if (frame == kWindow) {
      state.PauseTiming();
      setUp();
      state.ResumeTiming();
    }
    const std::int64_t before = g_soak->physicsAllocations->allocations;
    timer.begin();
    hostsim::runFrame();
    timer.end();
    // The reactions' first frame may still size the library's arrays.
    if (frame > 0) {
      allocations += g_soak->physicsAllocations->allocations - before;
      ++counted;
    }
    ++frame;
  }
  // The slots in use in the scene with the plugin on (with it off, none are).
  state.counters["physics"] = physics;
  state.counters["corpses"] = kept;
  state.counters["allocs/frame"] =
      counted ? static_cast<double>(allocations) / static_cast<double>(counted) : 0.0;
  if (pluginOn) timer.report(state);
  g_settings->Enabled = 1;
}

void BM_FramePluginOn(benchmark::State& state) {
  frames(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), true);
}
void BM_FramePluginOff(benchmark::State& state) {
  frames(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), false);
}

void BM_StartReaction(benchmark::State& state) {
  if (!loadOnce()) {
    state.SkipWithError("the plugin did not load into the stand-in");
    return;
  }
  g_settings->Enabled = 1;
  standAll();
  CPed* ped = asPed(g_peds[0]);
  CPed* player = asPed(hostsim::playerPed());
  std::int64_t bytes = 0, blocks = 0, allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < g_rx->slotCount; ++i) {
      if (g_rx->slots[i].state != SlotState::none) g_rx->endReaction(g_rx->slots[i], "bench");
    }
    const PhysicsAllocCounts before = *g_soak->physicsAllocations;
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        g_rx->startReaction(ped, player, kPistol, 50, kTorso, false, true, nullptr, nullptr));
    state.PauseTiming();
    bytes = g_soak->physicsAllocations->liveBytes - before.liveBytes;
    blocks = g_soak->physicsAllocations->liveBlocks - before.liveBlocks;
    allocations = g_soak->physicsAllocations->allocations - before.allocations;
    state.ResumeTiming();
  }
  // What the physics library holds more after the start, and what its pool took from the heap.
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["blocks"] = static_cast<double>(blocks);
  state.counters["heap allocs"] = static_cast<double>(allocations);
  standAll();
}

}  // namespace

BENCHMARK(BM_FramePluginOn)->Args({1, 0})->Args({8, 0})->Args({8, 16})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FramePluginOff)->Args({1, 0})->Args({8, 0})->Args({8, 16})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StartReaction)->Unit(benchmark::kMicrosecond);

// The game's image range is taken before anything else can map into it.
