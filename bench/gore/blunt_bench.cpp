// The costs of fractures, dents and soft tissue, with the plugin loaded into the stand-in host:
// the worker's fracture job and dent job on an 11,000-vertex ped, and one ped's spring step with
// the soft bones written, as the pre-render and render hooks run them each frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "fight_host.h"
#include "gore/blunt_testhooks.h"
#include "gore/gore_jobs.h"
#include "gore/gore_testhooks.h"
#include "gore/soft_tissue.h"
#include "host_bench.h"
#include "hostsim.h"
#include "layout.h"
#include "memory.h"

namespace {

constexpr std::int32_t kCalf = 42, kFoot = 43, kHead = 8;

const GoreEntries* g_gore = nullptr;
const BluntEntries* g_blunt = nullptr;

CPed* asPed(std::uint32_t p) { return reinterpret_cast<CPed*>(static_cast<std::uintptr_t>(p)); }

bool loadOnce() {
  static bool loaded = [] {
    if (host_bench::loadPlugin("Debug=0\n").empty()) return false;
    g_gore = host_bench::entries<GoreEntries>("lwTestGore");
    g_blunt = host_bench::entries<BluntEntries>("lwTestBlunt");
    hostsim::runFrames(3);
    return g_gore && g_blunt;
  }();
  return loaded;
}

// The blunt benchmarks' peds stand beyond the soft-tissue claims round the player.
std::uint32_t densePed(int vertices) { return host_bench::densePed(vertices, 30.0f).ped; }

void release(GoreJob& job) {
  job.ped = nullptr;
  job.src = flesh::Mesh();
  job.body = flesh::Mesh();
  job.bodyLayers.clear();
  job.report.clear();
  job.state.store(0);
}

int indexOf(const GoreJob& job, std::int32_t id) {
  for (std::size_t i = 0; i < job.skeleton.bones.size(); ++i) {
    if (job.skeleton.bones[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

// The calf broken halfway, the ends pressing out to the front, as startFractureJob fills a job.
GoreJob* fractureJob(std::uint32_t ped) {
  GoreJob* job = g_gore->takeJobSlot(asPed(ped));
  if (!job) return nullptr;
  job->kind = GoreJobKind::fracture;
  job->fracBone = indexOf(*job, kCalf);
  job->fracChild = indexOf(*job, kFoot);
  job->fracAlong = 0.5f;
  job->fracWidth = 0.022f;
  job->fracDir = {0, -1, 0};
  return job;
}

// A club on the head: a dent with a lumpy floor, the split scalp's blood and a bruise.
GoreJob* dentJob(std::uint32_t ped) {
  GoreJob* job = g_gore->takeJobSlot(asPed(ped));
  if (!job) return nullptr;
  const hostsim::Vec3 at = hostsim::bonePosition(ped, kHead);
  job->kind = GoreJobKind::dent;
  job->dent = flesh::DentSpec();
  job->dent.centre = {at.x, at.y, at.z};
  job->dent.inward = {0, 1, 0};
  job->dent.halfU = 0.035f;
  job->dent.halfV = 0.022f;
  job->dent.depth = 0.018f;
  job->dent.rim = 0.15f;
  job->dent.bumps = 0.35f;
  job->flattened = 0;
  job->bruise = 1;
  job->bruiseStage = 7.0f;
  job->bruiseLift = 0.0015f;
  return job;
}

// Whether the job's body differs from the copy it started from (a place or a bone of a vertex):
// a bruise alone is no dent.
bool moved(const std::vector<flesh::Vert>& before, const flesh::Mesh& body) {
  for (std::size_t i = 0; i < before.size() && i < body.verts.size(); ++i) {
    const flesh::Vert &a = before[i], &b = body.verts[i];
    if (std::memcmp(&a.rest, &b.rest, sizeof a.rest) || std::memcmp(&a.pos, &b.pos, sizeof a.pos) ||
        std::memcmp(a.bone, b.bone, sizeof a.bone) || std::memcmp(a.weight, b.weight, sizeof a.weight))
      return true;
  }
  return false;
}

template <GoreJob* (*Fill)(std::uint32_t)>
void workerJob(benchmark::State& state) {
  if (!loadOnce()) return state.SkipWithError("no plugin");
  const std::uint32_t ped = densePed(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    GoreJob* job = Fill(ped);
    if (!job) return state.SkipWithError("the snapshot refused the ped");
    const std::vector<flesh::Vert> before = job->src.verts;
    state.ResumeTiming();
    g_gore->runGoreJob(*job);
    state.PauseTiming();
    if (!job->ok) return state.SkipWithError(job->report.c_str());
    if (!moved(before, job->body)) return state.SkipWithError("the job moved no vertex");
    release(*job);
    state.ResumeTiming();
  }
}

void BM_FractureJob(benchmark::State& state) { workerJob<fractureJob>(state); }
BENCHMARK(BM_FractureJob)->Arg(11000)->Unit(benchmark::kMillisecond);

void BM_DentJob(benchmark::State& state) { workerJob<dentJob>(state); }
BENCHMARK(BM_DentJob)->Arg(11000)->Unit(benchmark::kMillisecond);

// A woman near the player whose springs run; the game's frames until they do.
std::uint32_t swayingPed() {
  static std::uint32_t ped = [] {
    const std::uint32_t p = hostsim::createPed(0, 3, hostsim::kRootHeight);
    hostsim::setMatrix(p, hostsim::placement({0, 3, hostsim::kRootHeight}, 3.14159265f));
    hostsim::setPedType(p, 5);
    for (int i = 0; i < 2000; ++i) {
      const SoftRec* r = g_blunt->findSoftRec(asPed(p));
      if (r && r->ready) return p;
      hostsim::runFrame();
    }
    return 0u;
  }();
  return ped;
}

// One frame's jiggle for one ped: the spring step (with its own write of the soft bones), then
// the render hook's write just before the draw. Each round is a new frame of 20 game ms.
void BM_JiggleStepApply(benchmark::State& state) {
  if (!loadOnce()) return state.SkipWithError("no plugin");
  const std::uint32_t ped = swayingPed();
  if (!ped) return state.SkipWithError("no soft-tissue record became ready");
  CPed* p = asPed(ped);
  for (auto _ : state) {
    state.PauseTiming();
    hostsim::writeHost<std::uint32_t>(hostsim::layout::kFrameCounter, hostsim::frameCounter() + 1);
    hostsim::writeHost<std::uint32_t>(hostsim::layout::kGameTimeMs,
                                      hostsim::gameTimeMs() + hostsim::kFrameMs);
    state.ResumeTiming();
    g_blunt->jiggleStep(p);
    g_blunt->jiggleApply(p);
  }
}
BENCHMARK(BM_JiggleStepApply)->Unit(benchmark::kMicrosecond);

}  // namespace
