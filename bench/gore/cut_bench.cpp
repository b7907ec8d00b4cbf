// The dismemberment's costs, with the plugin loaded into the stand-in host: the worker's whole
// cut job (the cut with its caps, the rebinding, the blood layers) and its application on the
// game's thread (the two geometries, the clone, the ragdoll, the extras) for a ped of 11,000
// vertices, and the drawing of a gore record's extras at their caps (64 strands, 49 bone stubs,
// 130 shards). One plugin load per process.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/testhooks.h"
#include "gore/cut_defs.h"
#include "gore/cut_requests.h"
#include "gore/cut_testhooks.h"
#include "gore/gore_draw.h"
#include "gore/gore_jobs.h"
#include "gore/gore_testhooks.h"
#include "gore/ped_gore.h"
#include "host_bench.h"
#include "hostsim.h"
#include "reactions/slots.h"

namespace {

constexpr int kLeftUpperArm = 5;

const GoreEntries* g_gore = nullptr;
const CutEntries* g_cut = nullptr;
const ReactionEntries* g_rx = nullptr;

CPed* asPed(std::uint32_t p) { return reinterpret_cast<CPed*>(static_cast<std::uintptr_t>(p)); }

bool loadOnce() {
  static bool loaded = [] {
    if (host_bench::loadPlugin("Debug=0\nBleed=0\n").empty()) return false;
    g_gore = host_bench::entries<GoreEntries>("lwTestGore");
    g_cut = host_bench::entries<CutEntries>("lwTestCut");
    g_rx = host_bench::entries<ReactionEntries>("lwTestReactions");
    hostsim::runFrames(3);
    // The benchmarks run the worker's body themselves: the worker never takes a job.
    if (g_gore) g_gore->workerHold->store(1);
    return g_gore && g_cut && g_rx;
  }();
  return loaded;
}

PedGore* findRecord(std::uint32_t ped) {
  for (int i = 0; i < g_cut->pedGoreCount; ++i) {
    if (g_cut->pedGore[i].ped == asPed(ped)) return &g_cut->pedGore[i];
  }
  return nullptr;
}

// A reacting ped of that many vertices, its pose bound, and the geometry it wore at the start.
struct Subject {
  std::uint32_t ped = 0, geometry = 0;
  PedSlot* slot = nullptr;
};
Subject subject(int vertices) {
  static Subject s;
  if (s.ped) return s;
  const host_bench::DensePed d = host_bench::densePed(vertices);
  s.ped = d.ped;
  s.geometry = d.geometry;
  *g_rx->hitForceScale = 0.0f;
  s.slot = g_rx->startReaction(asPed(s.ped), nullptr, 49, 0, 3, true, true, nullptr, nullptr);
  return s;
}

// The ped back as it was before a cut, and a cut of its left upper arm queued into a slot.
GoreJob* queuedCut(const Subject& s) {
  hostsim::setPedGeometry(s.ped, s.geometry);
  if (PedGore* g = findRecord(s.ped)) g_cut->dropPieces(*g, "bench");
  s.slot->partsOff = 0;
  s.slot->dead = 0;
  CutOptions options;
  options.cause = 3;
  if (!g_cut->queueCut(*s.slot, &g_cut->cutDefs[kLeftUpperArm], {1.0f, 0.0f, 0.0f}, &options, nullptr, 0))
    return nullptr;
  for (int i = 0; i < g_gore->jobCount; ++i) {
    GoreJob* j = g_gore->job(i);
    if (j->ped == asPed(s.ped) && j->loadState() == GoreJobState::queued) return j;
  }
  return nullptr;
}

// A cut of the subject run through the worker's job and left done for the game's thread to
// apply; only the job itself is timed when timeJob is set (timing is paused on entry and on
// return). False, with the benchmark's error set, when the cut was refused or cut nothing.
bool ranCut(benchmark::State& state, const Subject& s, bool timeJob) {
  GoreJob* job = queuedCut(s);
  if (!job) {
    state.SkipWithError("the cut was refused");
    return false;
  }
  job->state.store(static_cast<std::int32_t>(GoreJobState::running));
  if (timeJob) state.ResumeTiming();
  g_gore->runGoreJob(*job);
  if (timeJob) state.PauseTiming();
  if (!job->ok) {
    state.SkipWithError("nothing was cut");
    return false;
  }
  job->state.store(static_cast<std::int32_t>(GoreJobState::done));
  *g_gore->lastApplyFrame = 0;
  return true;
}

void BM_CutJob(benchmark::State& state) {
  if (!loadOnce()) return state.SkipWithError("no plugin");
  const Subject s = subject(static_cast<int>(state.range(0)));
  if (!s.slot) return state.SkipWithError("no reaction");
  for (auto _ : state) {
    state.PauseTiming();
    if (!ranCut(state, s, true)) return;
    g_gore->applyGoreJobs();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CutJob)->Arg(11000)->Unit(benchmark::kMillisecond);

void BM_ApplyCut(benchmark::State& state) {
  if (!loadOnce()) return state.SkipWithError("no plugin");
  const Subject s = subject(static_cast<int>(state.range(0)));
  if (!s.slot) return state.SkipWithError("no reaction");
  for (auto _ : state) {
    state.PauseTiming();
    if (!ranCut(state, s, false)) return;
    state.ResumeTiming();
    g_gore->applyGoreJobs();
    if (hostsim::pedGeometry(s.ped) == s.geometry) return state.SkipWithError("no cut was applied");
  }
}
BENCHMARK(BM_ApplyCut)->Arg(11000)->Unit(benchmark::kMillisecond);

// A record at its caps on a standing ped: 64 strands, 49 stubs and 130 shards, every strand
// across the ped's left elbow, the stubs at the elbow, the shards in the air above the ground.
void BM_DrawGoreExtras(benchmark::State& state) {
  if (!loadOnce()) return state.SkipWithError("no plugin");
  static std::uint32_t ped = 0;
  if (!ped) {
    ped = hostsim::createPed(3, 4, hostsim::kRootHeight);
    hostsim::runFrames(2);
  }
  PedGore record;
  record.ped = asPed(ped);
  const int n = hostsim::pedNodeCount(ped);
  const int upper = hostsim::nodeOfBone(ped, 32), fore = hostsim::nodeOfBone(ped, 33);
  for (int i = 0; i < 64; ++i) {
    Strand s;
    s.boneA = upper;
    s.boneB = fore;
    s.anchorA = {0.01f * static_cast<float>(i % 8), 0.0f, 0.0f};
    s.anchorB = {0.01f * static_cast<float>(i % 8), 0.0f, 0.0f};
    s.kind = static_cast<std::uint8_t>(i % 6);
    s.radius = i % 6 == 0 ? 0.0018f : 0.006f;
    s.ribbonWidth = i % 6 == 0 ? 0.008f : 0.0f;
    s.tearLength = 99.0f;
    s.pointCount = i % 6 == 5 ? 16 : 8;
    s.phase = static_cast<float>(i);
    s.sectionRadius = 0.04f;
    record.strands.push_back(s);
  }
  for (int i = 0; i < 49; ++i) {
    BoneStub b;
    b.bone = upper;
    b.axis = {1.0f, 0.0f, 0.0f};
    b.halfAxisU = {0.0f, 0.01f, 0.0f};
    b.halfAxisV = {0.0f, 0.0f, 0.01f};
    b.length = 0.02f;
    b.seed = static_cast<std::uint32_t>(i * 2654435761u);
    record.stubs.push_back(b);
  }
  for (int i = 0; i < 130; ++i) {
    Shard sh;
    sh.pos = {3.0f, 4.0f, 3.0f + 0.01f * static_cast<float>(i)};  // far above: they fly the whole run
    sh.shape[0] = {0.02f, 0.0f, 0.0f};
    sh.shape[1] = {-0.012f, 0.0f, 0.0f};
    sh.shape[2] = {0.0f, 0.014f, 0.0f};
    sh.shape[3] = {0.0f, -0.007f, 0.012f};
    sh.spinRate = 10.0f;
    sh.colour = 0xE2D6BC;
    record.shards.push_back(sh);
  }
  // The ped's node matrices as the game keeps them (the two records share their layout).
  static_assert(sizeof(hostsim::Mat) == sizeof(HostMatrix), "node matrices");
  std::vector<hostsim::Mat> nodes;
  for (int k = 0; k < n; ++k) nodes.push_back(hostsim::nodeMatrix(ped, k));
  const HostMatrix* mats = reinterpret_cast<const HostMatrix*>(nodes.data());
  const std::vector<Shard> start = record.shards;
  for (auto _ : state) {
    state.PauseTiming();
    hostsim::runFrame();                                       // a new frame: the extras step
    if (record.shards[0].pos.z < 1.5f) record.shards = start;  // thrown again before they land
    state.ResumeTiming();
    g_cut->drawGoreExtras(record, mats, n);
  }
  state.counters["vertices"] = static_cast<double>(g_cut->goreBatch->vertices.size());
}
BENCHMARK(BM_DrawGoreExtras)->Unit(benchmark::kMicrosecond);

}  // namespace
