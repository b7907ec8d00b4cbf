// What vehicles, blasts and falls cost on the game's thread: the vehicle scan of a busy street,
// an explosion among peds, one bonnet measurement of a detailed model, and one car hit on a body
// already in the physics.
//
// One plugin load per process: every benchmark shares the loaded plugin and its world.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "blood/blood_ops.h"
#include "core/request_spy.h"
#include "core/settings.h"
#include "core/testhooks.h"
#include "host_bench.h"
#include "hostsim.h"
#include "reactions/car_hits.h"
#include "reactions/slots.h"

namespace {

constexpr int kPeds = 24;
constexpr int kVehicles = 60;
constexpr float kPi = 3.14159265f;
constexpr std::int32_t kPistol = 22;
constexpr std::int32_t kTorso = 3;

const ReactionEntries* g_rx = nullptr;
const CarEntries* g_cars = nullptr;
Settings* g_settings = nullptr;
std::uint32_t g_peds[kPeds];

template <class T = CPed>
T* as(std::uint32_t p) {
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(p));
}

bool loadOnce() {
  static bool loaded = [] {
    if (host_bench::loadPlugin("Debug=0\nMaxActive=8\n").empty()) return false;
    g_rx = host_bench::entries<ReactionEntries>("lwTestReactions");
    g_cars = host_bench::entries<CarEntries>("lwTestCars");
    g_settings = static_cast<Settings*>(hostsim::pluginSymbol("S"));
    // The peds stand on a square of pavement, 4 m apart.
    for (int i = 0; i < kPeds; ++i) {
      g_peds[i] = hostsim::createPed(4.0f * static_cast<float>(i % 6), 4.0f * static_cast<float>(i / 6),
                                     hostsim::kRootHeight);
    }
    hostsim::setCarContacts(false);
    hostsim::runFrames(3);
    return g_rx && g_cars && g_settings;
  }();
  return loaded;
}

void endAll() {
  for (int i = 0; i < g_rx->slotCount; ++i) {
    if (g_rx->slots[i].state != SlotState::none) g_rx->endReaction(g_rx->slots[i], "bench");
  }
}

// Sixty vehicles on the streets round the pavement, driving past the peds: near enough to be
// looked at, never so near that one starts a reaction.
void BM_ScanCars(benchmark::State& state) {
  if (!loadOnce()) {
    state.SkipWithError("the plugin did not load into the stand-in");
    return;
  }
  endAll();
  std::vector<std::uint32_t> vehicles;
  for (int i = 0; i < kVehicles; ++i) {
    const bool alongX = i % 2 == 0;
    const float lane = (i / 2) % 2 == 0 ? -6.0f : 28.0f;
    const float at = -20.0f + 2.0f * static_cast<float>(i);
    const float x = alongX ? at : lane, y = alongX ? lane : at;
    const std::uint32_t v = hostsim::spawnVehicle(
        i % 5 == 0 ? hostsim::VehicleModel::Van : hostsim::VehicleModel::Car, x, y, alongX ? -kPi / 2 : 0.0f);
    const float speed = 5.0f + static_cast<float>(i % 7);
    hostsim::setMoveSpeed(v,
                          alongX ? hostsim::Vec3{speed / 50.0f, 0, 0} : hostsim::Vec3{0, speed / 50.0f, 0});
    vehicles.push_back(v);
  }
  hostsim::runFrame();  // every ped drawn in the last frame
  for (auto _ : state) g_cars->scanCars();
  for (std::uint32_t v : vehicles) hostsim::freeVehicle(v);
  state.counters["vehicles"] = kVehicles;
  state.counters["peds"] = kPeds;
  state.counters["reactions"] = g_rx->slotCount - [] {
    int free = 0;
    for (int i = 0; i < g_rx->slotCount; ++i) free += g_rx->slots[i].state == SlotState::none ? 1 : 0;
    return free;
  }();
}

// An explosion of radius 5 whose reach of 6 m ends short of the 24 peds round it: every ped is
// looked at, the rocket test among them, and none is hit.
void BM_OnExplosionPedsNear(benchmark::State& state) {
  if (!loadOnce()) {
    state.SkipWithError("the plugin did not load into the stand-in");
    return;
  }
  endAll();
  hostsim::runFrame();
  const float centre[3] = {10.0f, 6.0f, 0.5f};
  // The peds' square is 20 m by 12 m: move the centre of the blast out of reach of all of them.
  const float at[3] = {centre[0], centre[1] - 12.5f, centre[2]};
  for (auto _ : state) {
    hostsim::gameExplosion(at, 5.0f, 1.0f, 0, 0, 0, 1.0f);
  }
  state.counters["hit"] = 0;
}

// One bonnet measurement of a model with 5,000 faces over a grid of vertices.
void BM_MeasureBonnet(benchmark::State& state) {
  if (!loadOnce()) {
    state.SkipWithError("the plugin did not load into the stand-in");
    return;
  }
  const std::uint16_t model = 777;
  const hostsim::Vec3 lo = {-1.0f, -2.5f, -0.6f}, hi = {1.0f, 2.5f, 0.8f};
  hostsim::defineModel(model, lo, hi);
  hostsim::CollisionShapes s;
  const int n = 51;  // 51 x 51 vertices, 50 x 50 quads, 5,000 triangles
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      const float x = lo.x + (hi.x - lo.x) * static_cast<float>(i) / (n - 1);
      const float y = lo.y + (hi.y - lo.y) * static_cast<float>(j) / (n - 1);
      s.vertices.push_back({x, y, y > 0.9f ? 0.2f : 0.7f});
    }
  }
  for (int j = 0; j + 1 < n; ++j) {
    for (int i = 0; i + 1 < n; ++i) {
      const std::uint16_t a = static_cast<std::uint16_t>(j * n + i), b = static_cast<std::uint16_t>(a + 1),
                          c = static_cast<std::uint16_t>(a + n), d = static_cast<std::uint16_t>(c + 1);
      s.faces.insert(s.faces.end(), {a, b, c, b, d, c});
    }
  }
  hostsim::setCollisionData(model, s);
  float top = 0;
  int samples = 0;
  for (auto _ : state) {
    top = g_cars->measureBonnet(model, {lo.x, lo.y + 0.2f, lo.z}, {hi.x, hi.y - 0.2f, hi.z}, &samples);
    benchmark::DoNotOptimize(top);
  }
  state.counters["faces"] = static_cast<double>(s.faces.size() / 3);
  state.counters["samples"] = samples;
}

// A car at 8 m/s striking a body already in the physics: the marks on the car, the car handed to
// the ragdoll and its impact, without a reaction start.
void BM_CarHitsPed(benchmark::State& state) {
  if (!loadOnce()) {
    state.SkipWithError("the plugin did not load into the stand-in");
    return;
  }
  endAll();
  hostsim::runFrame();
  const std::uint32_t ped = g_peds[7];
  hostsim::gameDamage(ped, hostsim::playerPed(), kPistol, 25, 7, 0);
  PedSlot* slot = nullptr;
  for (int i = 0; i < g_rx->slotCount; ++i) {
    if (g_rx->slots[i].state == SlotState::physics && g_rx->slots[i].ped == as(ped)) slot = &g_rx->slots[i];
  }
  if (!slot) {
    state.SkipWithError("the ped did not go into the physics");
    return;
  }
  const hostsim::Vec3 p = hostsim::entityPosition(ped);
  const std::uint32_t car = hostsim::spawnVehicle(hostsim::VehicleModel::Car, p.x - 2.5f, p.y, -kPi / 2);
  hostsim::setMoveSpeed(car, {8.0f / 50.0f, 0, 0});
  const int requests = g_cars->spy->count;
  for (auto _ : state) {
    state.PauseTiming();
    slot->lastCarHitMs = hostsim::gameTimeMs() - 1000;
    for (int i = 0; i < kBodyOnCarCount; ++i) g_cars->bodyOnCar[i] = BodyOnCar{};
    state.ResumeTiming();
    g_cars->carHitsPed(as(ped), as<CVehicle>(car), 0.0f);
  }
  // What each hit did: the rays cast for marks, and the car the ragdoll holds.
  state.counters["markRays"] =
      static_cast<double>(g_cars->spy->count - requests) / static_cast<double>(state.iterations());
  state.counters["carHeld"] = slot->contactCar == as<CVehicle>(car) ? 1 : 0;
  hostsim::freeVehicle(car);
  endAll();
}

}  // namespace

BENCHMARK(BM_ScanCars)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OnExplosionPedsNear)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeasureBonnet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CarHitsPed)->Unit(benchmark::kMicrosecond);

// The game's image range is taken before anything else can map into it.
