// How a hit lands, timed on the game's thread in the stand-in host:
//   - the damage hook's own work for one hit that starts no reaction (a round into a body already
//     in the physics, a light blow on a ped that stays in its animation), against the game's
//     damage routine alone with the plugin switched off;
//   - applyHitToBodies on a built ragdoll;
//   - the three pose deformers of one ped at render (bone springs, a fracture bend, the reach),
//     frame after frame, against the same frames with nothing to deform;
//   - the surroundings of one ragdoll (pedObstacles and worldCollide) with 20 peds near and walls
//     around, against the same calls with both settings off.
//
// One plugin load per process: the benchmarks share it and a small cast of peds.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/settings.h"
#include "core/testhooks.h"
#include "gore/fractures.h"
#include "host_bench.h"
#include "hostsim.h"
#include "reactions/hit_testhooks.h"
#include "reactions/injuries.h"
#include "reactions/slots.h"
#include "reactions/stability.h"

namespace {

constexpr std::int32_t kPistol = 22;
constexpr std::int32_t kFist = 0;
constexpr std::int32_t kTorso = 3;
constexpr int kRestartEvery = 40;  // hits on one body in the physics before it is started again

const ReactionEntries* g_rx = nullptr;
const HitEntries* g_hits = nullptr;
Settings* g_settings = nullptr;
std::uint32_t g_target = 0, g_thug = 0, g_bent = 0, g_still = 0;

CPed* asPed(std::uint32_t p) { return reinterpret_cast<CPed*>(static_cast<std::uintptr_t>(p)); }

std::uint32_t standing(float x, float y) {
  const std::uint32_t ped = hostsim::createPed(x, y, hostsim::kRootHeight);
  hostsim::setMatrix(ped, hostsim::placement({x, y, hostsim::kRootHeight}, 3.14159f));
  return ped;
}

bool loadOnce() {
  static bool loaded = [] {
    // No fracture from a round, no disarm: each hit takes the same path.
    if (host_bench::loadPlugin("Debug=0\nFractures=1\nDisarm=0\n").empty()) return false;
    g_rx = host_bench::entries<ReactionEntries>("lwTestReactions");
    g_hits = host_bench::entries<HitEntries>("lwTestHits");
    g_settings = static_cast<Settings*>(hostsim::pluginSymbol("S"));
    g_target = standing(0, 3);
    g_thug = standing(0, 2);
    g_bent = standing(4, 3);
    g_still = standing(-4, 3);
    hostsim::runFrames(20);
    return g_rx && g_hits && g_settings;
  }();
  return loaded;
}

void endAll() {
  for (int i = 0; i < g_rx->slotCount; ++i) {
    if (g_rx->slots[i].state != SlotState::none) g_rx->endReaction(g_rx->slots[i], "bench");
  }
}

// A living body in the physics, standing and held up.
PedSlot* inPhysics(std::uint32_t ped) {
  endAll();
  hostsim::setPedHealth(ped, 1e6f);
  PedSlot* s = g_rx->startReaction(asPed(ped), asPed(hostsim::playerPed()), kPistol, 1, kTorso, false, true,
                                   nullptr, nullptr);
  if (s) s->ragdoll.giveUpTime = 1e9f;
  return s;
}

void BM_DamageHook_RoundIntoABodyInThePhysics(benchmark::State& state) {
  if (!loadOnce()) return state.SkipWithError("the plugin did not load");
  g_settings->Enabled = 1;
  g_settings->Fractures = 0;
  int hits = 0;
  for (auto _ : state) {
    if (hits++ % kRestartEvery == 0) {
      state.PauseTiming();
      if (!inPhysics(g_target)) return state.SkipWithError("no reaction started");
      state.ResumeTiming();
    }
    hostsim::gameDamage(g_target, hostsim::playerPed(), kPistol, 1, kTorso, 0);
  }
  g_settings->Fractures = 1;
  endAll();
}

void BM_DamageHook_LightBlowOnAnAnimatedPed(benchmark::State& state) {
  if (!loadOnce()) return state.SkipWithError("the plugin did not load");
  g_settings->Enabled = 1;
  endAll();
  hostsim::setPedHealth(g_target, 1e6f);
  for (auto _ : state) {
    hostsim::gameDamage(g_target, g_thug, kFist, 1, kTorso, 0);
    // The daze must never fill: a knock-out would start a reaction.
    for (int i = 0; i < g_hits->dazeCount; ++i) g_hits->daze[i].daze = 0.0f;
  }
}

void BM_DamageHook_GameRoutineAlone(benchmark::State& state) {
  if (!loadOnce()) return state.SkipWithError("the plugin did not load");
  endAll();
  g_settings->Enabled = 0;
  // The victim lives through every hit, as in the hooked runs (a dead ped's damage skips the game's
  // hit reaction): its health is given back now and then, before millions of hits could end it.
  int hits = 0;
  for (auto _ : state) {
    if (hits++ % kRestartEvery == 0) hostsim::setPedHealth(g_target, 1e6f);
    hostsim::gameDamage(g_target, hostsim::playerPed(), kPistol, 1, kTorso, 0);
  }
  g_settings->Enabled = 1;
}

void BM_ApplyHitToBodies(benchmark::State& state) {
  if (!loadOnce()) return state.SkipWithError("the plugin did not load");
  g_settings->Enabled = 1;
  int hits = 0;
  PedSlot* s = nullptr;
  for (auto _ : state) {
    if (hits++ % kRestartEvery == 0) {
      state.PauseTiming();
      s = inPhysics(g_target);
      if (!s) return state.SkipWithError("no reaction started");
      state.ResumeTiming();
    }
    g_hits->applyHitToBodies(s->ragdoll, 1.0f, 2, 0.0f, 1.0f, 0.0f);
  }
  endAll();
}

// The deformers of one ped for a frame: springs kept swinging, an active fracture and a reach.
void deform(benchmark::State& state, bool anything) {
  if (!loadOnce()) return state.SkipWithError("the plugin did not load");
  g_settings->Enabled = 1;
  endAll();
  const std::uint32_t ped = anything ? g_bent : g_still;
  if (anything && g_hits->breakBone(asPed(ped), 23, 1.0f, {0, 1, 0})) {
    for (int i = 0; i < g_hits->fractureCount; ++i) {
      if (g_hits->fractures[i].ped == asPed(ped)) g_hits->fractures[i].meshDone = 1;
    }
  }
  const hostsim::Vec3 chest = hostsim::nodeMatrix(ped, hostsim::nodeOfBone(ped, 4)).pos;
  int frames = 0;
  for (auto _ : state) {
    hostsim::passFrame(hostsim::kFrameMs);
    if (anything && frames++ % 10 == 0)
      g_hits->boneSprings(asPed(ped), 1.0f, {chest.x, chest.y, chest.z}, {0, 1, 0}, 1);
    g_hits->boneSpringStep(asPed(ped));
    g_hits->fractureBend(asPed(ped));
    if (anything) {
      g_hits->reachLimb(asPed(ped), 24, 1.0f, {chest.x + 1.0f, chest.y - 1.0f, chest.z});
    } else {
      g_hits->strikeReach(asPed(ped));
    }
  }
}

// One body in the physics among 20 peds (four of them within reach) and three walls.
void surroundings(benchmark::State& state, bool on) {
  if (!loadOnce()) return state.SkipWithError("the plugin did not load");
  static std::vector<std::uint32_t> crowd;
  static bool walls = false;
  if (crowd.empty()) {
    for (int i = 0; i < 20; ++i) {
      const float a = 0.314159f * static_cast<float>(i), d = 1.2f + 0.15f * static_cast<float>(i);
      crowd.push_back(standing(20.0f + d * std::cos(a), 20.0f + d * std::sin(a)));
    }
  }
  if (!walls) {
    walls = true;
    hostsim::addBlock({21.2f, 17, 0}, {21.6f, 23, 2.5f});
    hostsim::addBlock({17, 21.3f, 0}, {23, 21.6f, 2.5f});
    hostsim::addBlock({18.6f, 18.4f, 0}, {18.9f, 22, 0.15f});
  }
  g_settings->Enabled = 1;
  const std::uint32_t ped = g_still;
  hostsim::setMatrix(ped, hostsim::placement({20, 20, hostsim::kRootHeight}, 0));
  hostsim::runFrames(2);
  PedSlot* s = inPhysics(ped);
  if (!s) return state.SkipWithError("no reaction started");
  g_settings->PedCollide = on ? 1 : 0;
  g_settings->CollideWorld = on ? 1 : 0;
  for (auto _ : state) {
    g_hits->worldCollide(*s);
    g_hits->pedObstacles(*s);
  }
  g_settings->PedCollide = g_settings->CollideWorld = 1;
  endAll();
  hostsim::setMatrix(ped, hostsim::placement({-4, 3, hostsim::kRootHeight}, 3.14159f));
}

void BM_Surroundings_TwentyPedsNear(benchmark::State& state) { surroundings(state, true); }
void BM_Surroundings_Off(benchmark::State& state) { surroundings(state, false); }

void BM_Deformers_OnePedAtRender(benchmark::State& state) { deform(state, true); }
void BM_Deformers_NothingToDeform(benchmark::State& state) { deform(state, false); }

}  // namespace

BENCHMARK(BM_DamageHook_RoundIntoABodyInThePhysics);
BENCHMARK(BM_DamageHook_LightBlowOnAnAnimatedPed);
BENCHMARK(BM_DamageHook_GameRoutineAlone);
BENCHMARK(BM_ApplyHitToBodies);
BENCHMARK(BM_Deformers_OnePedAtRender);
BENCHMARK(BM_Deformers_NothingToDeform);
BENCHMARK(BM_Surroundings_TwentyPedsNear);
BENCHMARK(BM_Surroundings_Off);
