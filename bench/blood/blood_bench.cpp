// The blood's cost on the game's thread: the scene render with every blood table full against
// the same scene render with the plugin off, each drawer's share of a frame, one segment against
// the drawn parts of a car of 10,000 triangles, and the splatter rays of one shotgun round.
//
// One plugin load per process: the benchmarks share the loaded plugin and refill the tables
// (between timings) when their game time has run on far enough to age them.
#include <benchmark/benchmark.h>

#include <cmath>

#include "blood/test_entries.h"
#include "core/settings.h"
#include "host_bench.h"
#include "hostsim.h"

namespace {

const BloodEntries* g_b = nullptr;
Settings* g_settings = nullptr;
std::uint32_t g_peds[8];
std::uint32_t g_bigCar = 0;
constexpr std::uint32_t kGameMs = 0xB7CB84;

template <class T>
T* as(std::uint32_t a) {
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(a));
}

bool loadOnce() {
  static bool loaded = [] {
    if (host_bench::loadPlugin("Debug=0\nBloodMist=1\n").empty()) return false;
    g_b = host_bench::entries<BloodEntries>("lwTestBlood");
    g_settings = static_cast<Settings*>(hostsim::pluginSymbol("S"));
    for (int i = 0; i < 8; ++i)
      g_peds[i] = hostsim::createPed(3.0f * static_cast<float>(i), 8, hostsim::kRootHeight);
    hostsim::addBlock({-20, 12, 0}, {20, 12.5f, 4});  // a wall behind the peds
    hostsim::defineModel(410, {-1, -2.2f, -0.5f}, {1, 2.2f, 1});
    g_bigCar = hostsim::createVehicle(410, {0, -10, 0.5f});
    hostsim::addCarPart(g_bigCar, "chassis", hostsim::identity(), {-1, -2.2f, -0.5f}, {1, 2.2f, 1}, 29);
    hostsim::runFrames(3);
    return g_b && g_settings;
  }();
  return loaded;
}

std::uint32_t now() { return hostsim::readHost<std::uint32_t>(kGameMs); }

// Every table full, as a long fight leaves them.
void fillTables() {
  const std::uint32_t t = now();
  for (int i = 0; i < kSplashCount; ++i) {
    Splash& s = g_b->splashes[i];
    s = Splash{};
    s.active = 1;
    s.laid = 1;
    s.kind = i % 4 == 0 ? kSplashSmear : kSplashBlood;
    s.position = {static_cast<float>(i % 20) - 10, static_cast<float>(i / 20), 0.0f};
    s.normal = {0, 0, 1};
    s.tangent = {1, 0, 0};
    s.size = 0.12f;
    s.aspect = 1.3f;
    s.visibleFrom = t;
    s.runs = static_cast<std::uint8_t>(i % 4);
    for (float& r : s.runLength) r = 0.1f;
    for (int k = 0; k < kSplashPoints; ++k) {
      s.points[k] =
          s.position + vok::V3{0.05f * static_cast<float>(k % 6), 0.05f * static_cast<float>(k / 6), 0};
      s.hits[k] = 1;
    }
    if (i % 3 == 0) s.normal = {0, -1, 0};  // a wall with runs
  }
  for (int i = 0; i < kPoolCount; ++i) {
    BloodPool& p = g_b->pools[i];
    p = BloodPool{};
    p.active = p.settled = 1;
    p.probed = kPoolPoints;
    p.centre = {static_cast<float>(i % 8) * 3 - 12, static_cast<float>(i / 8) * 3, 0};
    p.size = 1.0f;
    p.growth = 5;
    p.start = t;
    for (int k = 0; k < kPoolPoints; ++k) {
      p.points[k] =
          p.centre + vok::V3{static_cast<float>(k % 7) / 3 - 1, static_cast<float>(k / 7) / 3 - 1, 0.011f};
      p.hits[k] = 1;
    }
  }
  for (int i = 0; i < kStainCount; ++i) {
    g_b->stains[i] = Stain{{static_cast<float>(i % 25), static_cast<float>(i / 25), 0},
                           0.05f,
                           0.3f,
                           t,
                           1,
                           static_cast<std::uint8_t>(i % 16)};
  }
  for (int i = 0; i < kFootprintCount; ++i) {
    Footprint& f = g_b->footprints[i];
    f = Footprint{};
    f.active = 1;
    f.position = {static_cast<float>(i % 16) * 0.4f, static_cast<float>(i / 16) * 0.4f, 0.017f};
    f.direction = {0, 1, 0};
    f.wetness = 0.8f;
    f.start = t;
  }
  for (int i = 0; i < kTyreMarkCount; ++i) {
    TyreMark& m = g_b->tyreMarks[i];
    m = TyreMark{};
    m.active = 1;
    m.from = {static_cast<float>(i % 30), static_cast<float>(i / 30), 0.015f};
    m.to = m.from + vok::V3{0, 0.5f, 0};
    m.halfWidth = 0.12f;
    m.intensityFrom = m.intensityTo = 1;
    m.start = t;
  }
  for (int i = 0; i < kMistCount; ++i) {
    MistPuff& m = g_b->mist[i];
    m = MistPuff{1, {static_cast<float>(i % 10), 5, 1.5f}, {0, 0, 0.2f}, 0.05f, 0.1f, 1000.0f, 0.5f, t};
  }
  for (int i = 0; i < kAirDropCount; ++i) {
    g_b->airDrops[i] = AirDrop{{static_cast<float>(i % 40) * 0.3f, 5, 1000}, {0.5f, 0, 2}, 0.003f, -1e6f, 1};
  }
  for (int i = 0; i < kBleederCount; ++i) {
    g_b->addBleeder(as<CPed>(g_peds[i % 8]), 4, {0, 0, 0}, {0, 1, 0}, i % 3, 1.0f, 1e6f);
  }
}

// The whole scene render: with the plugin on every blood table advances and is probed; with it
// off the same frames reach only the game's own routine.
void BM_SceneRenderFullTables(benchmark::State& state) {
  if (!loadOnce()) {
    state.SkipWithError("no plugin");
    return;
  }
  g_settings->Enabled = state.range(0) ? 1 : 0;
  fillTables();
  int frames = 0;
  for (auto _ : state) {
    hostsim::writeHost<std::uint32_t>(kGameMs, now() + 16);
    hostsim::gameSceneRender();
    if (++frames % 500 == 0) {
      state.PauseTiming();
      fillTables();
      state.ResumeTiming();
    }
  }
  g_settings->Enabled = 1;
  state.SetLabel(state.range(0) ? "plugin on, every table full" : "plugin off: the same frames");
}
BENCHMARK(BM_SceneRenderFullTables)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// Each drawer over its full table into an emptied batch, as the draw stage runs it.
void BM_Drawer(benchmark::State& state) {
  if (!loadOnce()) {
    state.SkipWithError("no plugin");
    return;
  }
  fillTables();
  g_b->bloodLight();
  const int which = static_cast<int>(state.range(0));
  static const char* const kNames[] = {"pools",      "stains",     "blood splashes", "smears",
                                       "footprints", "tyre marks", "mist",           "drops"};
  for (auto _ : state) {
    const std::uint32_t t = now();
    g_b->fxBatch->clear();
    g_b->runBatch->clear();
    switch (which) {
      case 0: g_b->drawPools(t); break;
      case 1: g_b->drawStains(t); break;
      case 2: *g_b->splashPass = kSplashBlood, g_b->drawSplashes(t); break;
      case 3: *g_b->splashPass = kSplashSmear, g_b->drawSplashes(t); break;
      case 4: g_b->drawFootprints(t); break;
      case 5: g_b->drawTyreMarks(t); break;
      case 6: g_b->updateMist(t, 0.0f); break;
      case 7: g_b->drawDrops(); break;
    }
    benchmark::DoNotOptimize(g_b->fxBatch->vertices.data());
  }
  state.SetLabel(kNames[which]);
}
BENCHMARK(BM_Drawer)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);

// One segment through the roof of a car whose drawn body has 10,092 triangles.
void BM_VehicleMeshHit(benchmark::State& state) {
  if (!loadOnce()) {
    state.SkipWithError("no plugin");
    return;
  }
  vok::V3 p, n;
  int hits = 0;
  for (auto _ : state) {
    hits += g_b->vehicleMeshHit(as<CVehicle>(g_bigCar), {0.3f, -9.6f, 3}, {0.3f, -9.6f, 0}, p, n);
  }
  if (hits != static_cast<int>(state.iterations())) state.SkipWithError("the ray missed the car");
  state.SetLabel("10,092 triangles");
}
BENCHMARK(BM_VehicleMeshHit)->Unit(benchmark::kMicrosecond);

// The seven rays of a round of weapon 34 behind a ped, against the wall and the ground.
void BM_SplatterRays34(benchmark::State& state) {
  if (!loadOnce()) {
    state.SkipWithError("no plugin");
    return;
  }
  for (auto _ : state) {
    g_b->splatterRays({0, 9, 1.2f}, {0, 1, 0}, 1.0f, 34, as<CPed>(g_peds[0]));
  }
}
BENCHMARK(BM_SplatterRays34)->Unit(benchmark::kMicrosecond);

}  // namespace
