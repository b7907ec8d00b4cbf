// The gore pipeline's costs, with the plugin loaded into the stand-in host: the copy of a ped into
// a job slot, the host geometry built from a mesh (with its three phases), one wound applied on
// the game's thread, the worker's whole wound job, and the prebuild of the fifteen textures on a
// thread of its own.
//
// Peds of 4,000 to 22,000 vertices wear the stand-in's humanoid cut or with its surface refined
// to that many (a denser body of the same shape, closed as the humanoid is, so that the holes are
// cut as in a game's ped). One plugin load per process: every benchmark shares the loaded plugin
// and the peds.
#include <benchmark/benchmark.h>

#include <thread>

#include "gore/blood_grow.h"
#include "gore/gore_jobs.h"
#include "gore/gore_testhooks.h"
#include "host_bench.h"
#include "hostsim.h"

namespace {

constexpr std::int32_t kChest = 4;

const GoreEntries* g_gore = nullptr;

CPed* asPed(std::uint32_t p) { return reinterpret_cast<CPed*>(static_cast<std::uintptr_t>(p)); }

bool loadOnce() {
  static bool loaded = [] {
    if (host_bench::loadPlugin("Debug=0\n").empty()) return false;
    g_gore = host_bench::entries<GoreEntries>("lwTestGore");
    hostsim::runFrames(3);  // the first enabled frame has passed
    return g_gore != nullptr;
  }();
  return loaded;
}

using Dense = host_bench::DensePed;
using host_bench::densePed;

void release(GoreJob& job) {
  job.ped = nullptr;
  job.src = flesh::Mesh();
  job.body = flesh::Mesh();
  job.bodyLayers.clear();
  job.emitSeeds.clear();
  job.report.clear();
  job.exitSpray = 0;
  job.state.store(0);
}

// A wound job on the chest of the ped, as the wound requests fill one for a pistol's round.
GoreJob* woundJob(const Dense& d) {
  GoreJob* job = g_gore->takeJobSlot(asPed(d.ped));
  if (!job) return nullptr;
  const hostsim::Vec3 at = hostsim::bonePosition(d.ped, kChest);
  job->kind = GoreJobKind::wound;
  job->woundPoint = {at.x, at.y, at.z};
  job->woundDir = {0.0f, 1.0f, 0.0f};
  job->holeRadius = 0.012f;
  job->bloodSize = 0.04f;
  job->penetration = 0.6f;
  job->exitAllowed = 1;
  job->weapon = 24;
  return job;
}

void BM_Snapshot(benchmark::State& state) {
  if (!loadOnce()) return state.SkipWithError("no plugin");
  const Dense d = densePed(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    GoreJob* job = g_gore->takeJobSlot(asPed(d.ped));
    if (!job) return state.SkipWithError("the snapshot refused the ped");
    benchmark::DoNotOptimize(job->src.verts.data());
    job->ped = nullptr;
  }
  release(*g_gore->job(0));
}
BENCHMARK(BM_Snapshot)->Arg(4000)->Arg(11000)->Arg(22000)->Unit(benchmark::kMicrosecond);

// A ped's mesh of that many vertices as a job copies it (its skin materials included), for the
// builds.
flesh::Mesh copiedMesh(int vertices, void** source, void** skin) {
  // The snapshot takes at most 22,000 vertices: a larger body is copied in parts and joined (the
  // build copies the arrays and never looks at how the triangles meet).
  const Dense d = densePed(vertices > 22000 ? 22000 : vertices);
  GoreJob* job = g_gore->takeJobSlot(asPed(d.ped));
  if (!job) return {};
  flesh::Mesh m = job->src;
  *source = job->geometry;
  *skin = job->skin;
  release(*job);
  while (static_cast<int>(m.verts.size()) < vertices) {
    const std::size_t base = m.verts.size();
    const std::size_t take = std::min<std::size_t>(base, static_cast<std::size_t>(vertices) - base);
    for (std::size_t i = 0; i < take; ++i) m.verts.push_back(m.verts[i]);
    const std::size_t tris = m.tris.size();
    for (std::size_t t = 0; t < tris; ++t) {
      flesh::Tri tri = m.tris[t];
      if (tri.v[0] >= take || tri.v[1] >= take || tri.v[2] >= take) continue;
      for (std::uint32_t& c : tri.v) c += static_cast<std::uint32_t>(base);
      m.tris.push_back(tri);
    }
  }
  return m;
}

void BM_BuildGeometry(benchmark::State& state) {
  if (!loadOnce()) return state.SkipWithError("no plugin");
  void* source = nullptr;
  void* skin = nullptr;
  const flesh::Mesh mesh = copiedMesh(static_cast<int>(state.range(0)), &source, &skin);
  double phases[3] = {};
  for (auto _ : state) {
    void* g = g_gore->buildGeometry(mesh, source, skin, 29, nullptr);
    if (!g) return state.SkipWithError("no geometry built");
    for (int i = 0; i < 3; ++i) phases[i] += g_gore->buildPhaseMs[i];
    state.PauseTiming();
    hostsim::callCalled(hostsim::Routine::GeometryDestroy, 0, {hostsim::addressOf(g)});
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["copy_ms"] = phases[0] / n;
  state.counters["skin_ms"] = phases[1] / n;
  state.counters["meshes_ms"] = phases[2] / n;
}
BENCHMARK(BM_BuildGeometry)->Arg(11000)->Arg(22000)->Arg(65000)->Unit(benchmark::kMillisecond);

// One done wound job applied on the game's thread: the build, the swap, the blood and bleeders.
void BM_ApplyWound(benchmark::State& state) {
  if (!loadOnce()) return state.SkipWithError("no plugin");
  const Dense d = densePed(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    hostsim::setPedGeometry(d.ped, d.geometry);  // back to the unwounded mesh
    g_gore->bloodGrow->clear();
    *g_gore->lastApplyFrame = 0;
    GoreJob* job = woundJob(d);
    if (!job) return state.SkipWithError("the snapshot refused the ped");
    g_gore->runGoreJob(*job);
    if (!job->ok) return state.SkipWithError("the wound job made no wound");
    job->state.store(static_cast<std::int32_t>(GoreJobState::done));
    state.ResumeTiming();
    g_gore->applyGoreJobs();
    if (hostsim::pedGeometry(d.ped) == d.geometry) return state.SkipWithError("no wound was applied");
  }
}
BENCHMARK(BM_ApplyWound)->Arg(11000)->Unit(benchmark::kMillisecond);

// The worker's whole wound job: the rays, the entry and exit holes, the blood layers.
void BM_WoundJob(benchmark::State& state) {
  if (!loadOnce()) return state.SkipWithError("no plugin");
  const Dense d = densePed(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    GoreJob* job = woundJob(d);
    if (!job) return state.SkipWithError("the snapshot refused the ped");
    state.ResumeTiming();
    g_gore->runGoreJob(*job);
    state.PauseTiming();
    if (!job->ok) return state.SkipWithError("the wound job made no wound");
    release(*job);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WoundJob)->Arg(4000)->Arg(11000)->Arg(22000)->Unit(benchmark::kMillisecond);

// The prebuild thread as the first enabled frame starts it, from its start to its end.
void BM_TexturePrebuild(benchmark::State& state) {
  if (!loadOnce()) return state.SkipWithError("no plugin");
  for (auto _ : state) {
    std::thread t([] { g_gore->prebuildTextures(nullptr); });
    t.join();
  }
}
BENCHMARK(BM_TexturePrebuild)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
