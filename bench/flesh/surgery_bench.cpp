// Costs of the mesh surgery that the gore worker runs per job: a whole bullet wound, a dent, a
// crush and the soft-tissue weights, on ped-sized meshes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "fixtures.h"
#include "flesh/blood_layer.h"
#include "flesh/dent.h"
#include "flesh/punch.h"
#include "flesh/soft_weights.h"

namespace {

using flesh::V3;

// A torso-sized capsule on three bones with about n vertices: 15 cm radius, 1.4 m long, so that
// its edges are as long as a ped's of the same vertex count (1 to 2 cm at 11,000).
fixture::Rig torso(int n) {
  fixture::CapsuleParams p;
  p.radius = 0.15f;
  p.length = 1.4f;
  p.bones = 3;
  p.blend = 0.08f;
  const float ringsPerSegment = p.length / (2.0f * fixture::kPi * p.radius);
  p.segments = static_cast<int>(std::lround(std::sqrt(static_cast<float>(n) / (ringsPerSegment + 0.5f))));
  p.capRings = p.segments / 4;
  p.rings = static_cast<int>(std::lround(static_cast<float>(n - 2) / static_cast<float>(p.segments + 1))) -
            2 * p.capRings;
  fixture::Rig rig = fixture::capsule(p);
  for (int k = 0; k < 3; ++k) {  // wound, exit wound and blood materials
    rig.mesh.matValue.push_back(0xFFFFFFFFu);
    rig.mesh.matFlag.push_back(255);
    rig.mesh.matTexRef.push_back(-2 - k);
  }
  fixture::pose(rig, fixture::bendAt(rig, 2, 0.3f, {0, 1, 0}));
  return rig;
}

// The wound body of a gore job: entry and exit rays, both holes, both blood layers.
bool wound(fixture::Rig& rig) {
  const V3 D{-1, 0, 0};
  const flesh::RayHit r1 = flesh::rayBody(rig.mesh, rig.mats, {0.7f, 0.013f, 0.62f}, D, 0, 1.4f, true);
  if (!r1.hit) return false;
  const flesh::RayHit r2 = flesh::rayBody(rig.mesh, rig.mats, r1.point + D * 0.01f, D, 0, 0.8f, false);
  if (!r2.hit) return false;
  std::string report;
  flesh::WoundSpec in;
  in.point = r1.point;
  in.dir = r1.normal;
  in.inward = D;
  in.radius = 0.02f;
  in.roughness = 0.18f;
  in.seed = 1234;
  in.mat = 1;
  in.skipMat = 3;
  if (!flesh::punch(rig.mesh, rig.mats, in, &report)) return false;
  flesh::WoundSpec out = in;
  out.point = r2.point;
  out.dir = r2.normal;
  out.inward = -D;
  out.radius = 0.026f;
  out.roughness = 0.42f;
  out.exit = 1;
  out.seed = 777;
  out.mat = 2;
  flesh::punch(rig.mesh, rig.mats, out, &report);
  const std::vector<bool> mask = {false, true, true, true};
  flesh::BloodLayer a, b;
  flesh::addBlood(rig.mesh, rig.mats, {r1.point, r1.normal, {0, 0, 1}, 0.23f, 0.5f, 1, 3}, mask, 0.05f, a);
  flesh::addBlood(rig.mesh, rig.mats, {r2.point, r2.normal, {0, 0, 1}, 0.28f, 0.6f, 0, 3}, mask, 0.05f, b);
  return true;
}

void BM_Wound(benchmark::State& state) {
  const fixture::Rig start = torso(static_cast<int>(state.range(0)));
  fixture::Rig rig;
  for (auto _ : state) {
    state.PauseTiming();
    rig = start;
    state.ResumeTiming();
    if (!wound(rig)) state.SkipWithError("the wound missed");
    benchmark::DoNotOptimize(rig.mesh.verts.data());
  }
  state.counters["verts"] = static_cast<double>(start.mesh.verts.size());
}
BENCHMARK(BM_Wound)->Arg(11000)->Arg(30000)->Unit(benchmark::kMillisecond);

// A blow with the default footprint, and a weight pressing a wide patch flat.
void BM_Dent(benchmark::State& state) {
  const bool crush = state.range(1) != 0;
  const fixture::Rig start = torso(static_cast<int>(state.range(0)));
  flesh::DentSpec s;
  s.centre = {0.15f, 0.0f, 0.62f};
  s.dir = {1, 0, 0};
  s.inward = {-1, 0, 0};
  s.axisU = {0, 0, 1};
  s.seed = 99;
  if (crush) {
    s.halfU = 0.3f;
    s.halfV = 0.15f;
    s.depth = 0.08f;
    s.crushed = 1;
  }
  fixture::Rig rig;
  int moved = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rig = start;
    state.ResumeTiming();
    moved = flesh::dent(rig.mesh, rig.mats, s, nullptr);
    benchmark::DoNotOptimize(rig.mesh.verts.data());
  }
  state.counters["verts"] = static_cast<double>(start.mesh.verts.size());
  state.counters["after"] = static_cast<double>(rig.mesh.verts.size());
  state.counters["moved"] = moved;
}
BENCHMARK(BM_Dent)->Args({30000, 0})->Args({34000, 0})->Args({34000, 1})->Unit(benchmark::kMillisecond);

void BM_SoftWeights(benchmark::State& state) {
  fixture::Rig start = torso(static_cast<int>(state.range(0)));
  // The torso's three bones are the game's 1, 2 and 3; the rest of a body at its rest places.
  const std::pair<int, V3> more[] = {
      {4, {0, 0, 0.85f}},           {5, {0, 0, 1.4f}},       {8, {0, 0, 1.5f}},
      {6, {0, 0.08f, 1.55f}},       {7, {0, 0.08f, 1.55f}},  {41, {-0.1f, 0, 0.1f}},
      {42, {-0.1f, 0, -0.35f}},     {43, {-0.1f, 0, -0.8f}}, {44, {-0.1f, 0.12f, -0.85f}},
      {51, {0.1f, 0, 0.1f}},        {52, {0.1f, 0, -0.35f}}, {53, {0.1f, 0, -0.8f}},
      {54, {0.1f, 0.12f, -0.85f}},  {201, {0, 0.12f, 0.4f}}, {301, {-0.08f, 0.12f, 0.75f}},
      {302, {0.08f, 0.12f, 0.75f}},
  };
  std::map<int, int> map = {{1, 0}, {2, 1}, {3, 2}};
  for (const auto& [id, origin] : more) {
    flesh::Bone b;
    b.id = id;
    b.invBind = fixture::translation(-origin);
    map[id] = static_cast<int>(start.skel.bones.size());
    start.skel.bones.push_back(b);
  }
  start.mats.resize(start.skel.bones.size());
  fixture::Rig rig;
  flesh::SoftResult r;
  for (auto _ : state) {
    state.PauseTiming();
    rig = start;
    state.ResumeTiming();
    r = flesh::softWeights(rig.mesh, rig.mats, map, rig.skel, false);
    benchmark::DoNotOptimize(r);
  }
  if (!r.ok) state.SkipWithError("the body was refused");
  state.counters["verts"] = static_cast<double>(start.mesh.verts.size());
  state.counters["soft"] = r.count;
}
BENCHMARK(BM_SoftWeights)->Arg(11000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
