// The player's fight tick, timed on the game's thread in the stand-in host: frames of a fight
// (the player striking, blocking and dodging in turn beside two peds) against the same frames
// with the fight switched off, so that the difference is the tick's own work; frames of six peds
// fighting him against the same frames with the fight off; and the six fighters' step alone,
// timed inside those frames.
//
// One plugin load per process: the benchmarks share it and its peds.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/settings.h"
#include "reactions/fight.h"
#include "reactions/fight_testhooks.h"
#include "host_bench.h"
#include "hostsim.h"

namespace {

Settings* g_settings = nullptr;

bool loadOnce() {
  static bool loaded = [] {
    if (host_bench::loadPlugin("Debug=0\n").empty()) return false;
    g_settings = static_cast<Settings*>(hostsim::pluginSymbol("S"));
    for (float x : {-0.6f, 0.7f}) {
      const std::uint32_t ped = hostsim::createPed(x, 1.5f, hostsim::kRootHeight);
      hostsim::setMatrix(ped, hostsim::placement({x, 1.5f, hostsim::kRootHeight}, 3.14159f));
    }
    hostsim::runFrames(20);
    return g_settings != nullptr;
  }();
  return loaded;
}

// The keys of frame i of a 60-frame round: taps, a hold, a block, a dodge.
void keysOf(int i) {
  const int f = i % 60;
  hostsim::setKeyDown(0x01, f % 12 < 2 || (f >= 36 && f < 52));
  hostsim::setKeyDown(0x02, f >= 24 && f < 34);
  hostsim::setKeyDown(0x20, f == 55);
}

void frames(benchmark::State& state, bool fight) {
  if (!loadOnce()) return state.SkipWithError("the plugin did not load");
  g_settings->VokFight = fight ? 1 : 0;
  int i = 0;
  for (auto _ : state) {
    keysOf(i++);
    hostsim::runFrame();
  }
  hostsim::releaseAllKeys();
  g_settings->VokFight = 1;
}

void BM_FightFrame_FightRunning(benchmark::State& state) { frames(state, true); }
void BM_FightFrame_FightOff(benchmark::State& state) { frames(state, false); }

// Six peds in a ring around the player who fight him, kept in the fight by a fist blow of each
// on him every 100 frames.
class Ring {
 public:
  Ring() {
    for (int i = 0; i < 6; ++i) {
      const float a = 6.2832f * static_cast<float>(i) / 6.0f;
      const float x = 1.4f * std::sin(a), y = 1.4f * std::cos(a);
      const std::uint32_t ped = hostsim::createPed(x, y, hostsim::kRootHeight);
      hostsim::setMatrix(ped, hostsim::placement({x, y, hostsim::kRootHeight}, std::atan2(x, -y)));
      hostsim::setPedType(ped, 7);
      hostsim::setPedHealth(ped, 1e9f);
      peds_.push_back(ped);
    }
    hostsim::setPedHealth(hostsim::playerPed(), 1e9f);
  }
  ~Ring() {
    for (std::uint32_t ped : peds_) hostsim::freePed(ped);
    hostsim::runFrame();
  }
  void frame() {
    if (frames_++ % 100 == 0) {
      for (std::uint32_t ped : peds_) hostsim::gameDamage(hostsim::playerPed(), ped, 0, 1, 3, 0);
    }
    hostsim::runFrame();
  }

 private:
  std::vector<std::uint32_t> peds_;
  int frames_ = 0;
};

// The whole frames of the ring with the fight on and off. The frames are the same; the work in
// them is not only the fight's tick and the fighters' step: with the fight on the peds fight (the
// host plays their moves, their blows land on the player through the damage hook, and its
// hit-stops slow the game's clock), and many of the ring's own blows come while a fighter is in a
// move and are swallowed; with the fight off the peds stand, and every one of those blows takes
// the damage hook's whole path into the game's damage routine. The step's own cost is
// BM_FighterStep_SixFighters.
void sixFighters(benchmark::State& state, bool fight) {
  if (!loadOnce()) return state.SkipWithError("the plugin did not load");
  Ring ring;
  g_settings->VokFight = fight ? 1 : 0;
  for (auto _ : state) ring.frame();
  g_settings->VokFight = 1;
}

void BM_FightFrame_SixFighters(benchmark::State& state) { sixFighters(state, true); }
void BM_FightFrame_SixPedsFightOff(benchmark::State& state) { sixFighters(state, false); }

// The timer runs only inside the fighters' step of each frame's fight tick: the plugin's test
// build calls the watch on entering and leaving it.
benchmark::State* g_stepState = nullptr;
long long g_steps = 0;

void stepWatch(bool entering) {
  if (!g_stepState) return;
  if (entering) {
    g_stepState->ResumeTiming();
  } else {
    g_stepState->PauseTiming();
    ++g_steps;
  }
}

// The six fighters' step alone, in the frames of BM_FightFrame_SixFighters.
void BM_FighterStep_SixFighters(benchmark::State& state) {
  if (!loadOnce()) return state.SkipWithError("the plugin did not load");
  const FightEntries* fight = host_bench::entries<FightEntries>("lwTestFight");
  if (!fight) return state.SkipWithError("the plugin has no fight entries");
  Ring ring;
  g_steps = 0;
  g_stepState = &state;
  fight->setFighterStepWatch(&stepWatch);
  for (auto _ : state) {
    state.PauseTiming();
    ring.frame();
    state.ResumeTiming();
  }
  fight->setFighterStepWatch(nullptr);
  g_stepState = nullptr;
  int fighters = 0;
  for (int i = 0; i < fight->fighterCount; ++i) fighters += fight->fighters[i].ped != nullptr;
  if (g_steps == 0) return state.SkipWithError("no fight tick stepped the fighters");
  state.counters["steps/frame"] = static_cast<double>(g_steps) / static_cast<double>(state.iterations());
  state.counters["fighters"] = fighters;
}

}  // namespace

BENCHMARK(BM_FightFrame_FightRunning);
BENCHMARK(BM_FightFrame_FightOff);
BENCHMARK(BM_FightFrame_SixFighters);
BENCHMARK(BM_FightFrame_SixPedsFightOff);
// 20,000 frames a run: the step takes a few microseconds of each frame.
BENCHMARK(BM_FighterStep_SixFighters)->Unit(benchmark::kMicrosecond)->Iterations(20000);
