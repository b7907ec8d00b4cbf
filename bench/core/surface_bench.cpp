// The plugin's own surface on the game's thread, in the stand-in: the HUD hook with the menu
// closed (every HUD frame) and open (the whole draw, the stand-in's recording of it included),
// with the stand-in's own HUD routine alone as the baseline both stand on; one frame-time scope;
// and one recorded frame of one slot in the physics.
//
// One plugin load per process: every benchmark shares it.
#include <benchmark/benchmark.h>

#include <string>

#include "core/settings.h"
#include "core/testhooks.h"
#include "host_bench.h"
#include "hostsim.h"
#include "layout.h"
#include "reactions/slots.h"

namespace {

constexpr int kMenuKey = 122;
const SurfaceEntries* g_ui = nullptr;
const ReactionEntries* g_rx = nullptr;
std::string g_dir;

bool loadOnce() {
  static bool loaded = [] {
    g_dir = host_bench::loadPlugin("Record=1\n");
    if (g_dir.empty()) return false;
    g_ui = host_bench::entries<SurfaceEntries>("lwTestSurface");
    g_rx = host_bench::entries<ReactionEntries>("lwTestReactions");
    hostsim::runFrames(3);
    return g_ui && g_rx;
  }();
  return loaded;
}

// A HUD call of a new frame, as the game makes one a frame (the stand-in's record of the screen
// keeps the latest frame only).
void hudFrame() {
  hostsim::writeHost<std::uint32_t>(hostsim::layout::kFrameCounter, hostsim::frameCounter() + 1);
  hostsim::gameHudDraw();
}

void setMenu(bool open) {
  if ((*g_ui->menuOpen != 0) == open) return;
  hostsim::setKeyDown(kMenuKey, true);
  hostsim::gameHudDraw();
  hostsim::setKeyDown(kMenuKey, false);
  hostsim::gameHudDraw();
}

// The game's HUD routine without the plugin's hook in front of it: what every HUD call costs in
// the stand-in anyway.
void BM_HudRoutineAlone(benchmark::State& state) {
  if (!loadOnce()) return state.SkipWithError("the stand-in or the plugin did not start");
  const std::uint32_t entry = hostsim::addressOf(hostsim::routineEntry(hostsim::Routine::HudDraw));
  for (auto _ : state) {
    hostsim::writeHost<std::uint32_t>(hostsim::layout::kFrameCounter, hostsim::frameCounter() + 1);
    hostsim::callGame(entry, hostsim::Convention::Cdecl, 0, nullptr, 0);
  }
}
BENCHMARK(BM_HudRoutineAlone);

void BM_HudWithMenuClosed(benchmark::State& state) {
  if (!loadOnce()) return state.SkipWithError("the stand-in or the plugin did not start");
  setMenu(false);
  for (auto _ : state) hudFrame();
}
BENCHMARK(BM_HudWithMenuClosed);

void BM_HudWithMenuOpen(benchmark::State& state) {
  if (!loadOnce()) return state.SkipWithError("the stand-in or the plugin did not start");
  setMenu(true);
  for (auto _ : state) hudFrame();
  state.counters["draws"] = static_cast<double>(hostsim::screenDraws().size());
  setMenu(false);
}
BENCHMARK(BM_HudWithMenuOpen)->Unit(benchmark::kMicrosecond);

// What a scope stands on: the two counter reads of the platform (here the stand-in's clock).
extern "C" std::int64_t lwStandInPerformanceCounter();
void BM_TwoCounterReads(benchmark::State& state) {
  if (!loadOnce()) return state.SkipWithError("the stand-in or the plugin did not start");
  for (auto _ : state) {
    benchmark::DoNotOptimize(lwStandInPerformanceCounter());
    benchmark::DoNotOptimize(lwStandInPerformanceCounter());
  }
}
BENCHMARK(BM_TwoCounterReads);

void BM_OneFrameTimeScope(benchmark::State& state) {
  if (!loadOnce()) return state.SkipWithError("the stand-in or the plugin did not start");
  for (auto _ : state) g_ui->oneScope();
}
BENCHMARK(BM_OneFrameTimeScope);

// One slot in the physics with its recording open; each iteration is a new host frame, so that
// the once-a-frame rule lets every call write.
void BM_OneRecordedFrame(benchmark::State& state) {
  if (!loadOnce()) return state.SkipWithError("the stand-in or the plugin did not start");
  const std::uint32_t ped = hostsim::createPed(0, 3, hostsim::kRootHeight);
  hostsim::runFrames(25);
  hostsim::gameDamage(ped, hostsim::playerPed(), 22, 120, 3, 0);
  hostsim::runFrames(5);
  PedSlot* slot = nullptr;
  for (int i = 0; i < g_rx->slotCount; ++i)
    if (g_rx->slots[i].ped == reinterpret_cast<CPed*>(static_cast<std::uintptr_t>(ped)))
      slot = &g_rx->slots[i];
  if (!slot || slot->state != SlotState::physics || !slot->recStream)
    return state.SkipWithError("no recorded physics reaction");
  std::uint32_t frame = hostsim::frameCounter();
  for (auto _ : state) {
    hostsim::writeHost<std::uint32_t>(hostsim::layout::kFrameCounter, ++frame);
    slot->recFrames = 1;  // never "too long"
    g_ui->recFrame(*slot, slot->ped, slot->ragdoll.points, 1.0f);
  }
  state.counters["nodes"] = slot->nodeCount;
}
BENCHMARK(BM_OneRecordedFrame)->Unit(benchmark::kMicrosecond)->Iterations(3000);

}  // namespace
