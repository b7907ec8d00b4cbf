// The player's fight tick, timed on the game's thread in the stand-in host: frames of a fight
// (the player striking, blocking and dodging in turn beside two peds) against the same frames
// with the fight switched off, so that the difference is the tick's own work; and frames of six
// peds fighting him against the same frames with the fight off, for the fighters' step.
//
// One plugin load per process: the benchmarks share it and its peds.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/settings.h"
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

// Six peds in a ring around the player who fight him, kept in the fight by a fist blow now and
// then; against the same ring and blows with the fight off.
void sixFighters(benchmark::State& state, bool fight) {
  if (!loadOnce()) return state.SkipWithError("the plugin did not load");
  std::vector<std::uint32_t> ring;
  for (int i = 0; i < 6; ++i) {
    const float a = 6.2832f * static_cast<float>(i) / 6.0f;
    const float x = 1.4f * std::sin(a), y = 1.4f * std::cos(a);
    const std::uint32_t ped = hostsim::createPed(x, y, hostsim::kRootHeight);
    hostsim::setMatrix(ped, hostsim::placement({x, y, hostsim::kRootHeight}, std::atan2(x, -y)));
    hostsim::setPedType(ped, 7);
    hostsim::setPedHealth(ped, 1e9f);
    ring.push_back(ped);
  }
  hostsim::setPedHealth(hostsim::playerPed(), 1e9f);
  g_settings->VokFight = fight ? 1 : 0;
  int i = 0;
  for (auto _ : state) {
    if (i++ % 100 == 0) {
      for (std::uint32_t ped : ring) hostsim::gameDamage(hostsim::playerPed(), ped, 0, 1, 3, 0);
    }
    hostsim::runFrame();
  }
  g_settings->VokFight = 1;
  for (std::uint32_t ped : ring) hostsim::freePed(ped);
  hostsim::runFrame();
}

void BM_FightFrame_SixFighters(benchmark::State& state) { sixFighters(state, true); }
void BM_FightFrame_SixPedsFightOff(benchmark::State& state) { sixFighters(state, false); }

}  // namespace

BENCHMARK(BM_FightFrame_FightRunning);
BENCHMARK(BM_FightFrame_FightOff);
BENCHMARK(BM_FightFrame_SixFighters);
BENCHMARK(BM_FightFrame_SixPedsFightOff);
