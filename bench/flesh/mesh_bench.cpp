#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "fixtures.h"
#include "flesh/mesh.h"
#include "varied_meshes.h"

namespace {

// Welding runs once per loop search on the whole ped mesh. Its time should grow as the mesh
// does, from limb to body size.
void BM_WeldIds(benchmark::State& state) {
  const fixture::Rig rig = fixture::capsule(fixture::capsuleOfAbout(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(flesh::weldIds(rig.mesh));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rig.mesh.verts.size()));
  state.counters["verts"] = static_cast<double>(rig.mesh.verts.size());
}
BENCHMARK(BM_WeldIds)->Arg(5000)->Arg(11000)->Arg(30000)->Unit(benchmark::kMicrosecond);

// The weld's floor: only reading every vertex and making its weld key, which any weld must do.
// BM_WeldIds over this at each size is what the table itself costs.
void BM_WeldKeysOnly(benchmark::State& state) {
  const fixture::Rig rig = fixture::capsule(fixture::capsuleOfAbout(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    uint64_t all = 0;
    for (const flesh::Vert& v : rig.mesh.verts) {
      uint64_t key;
      if (flesh::detail::weldKey(v.rest, key)) all ^= key;
    }
    benchmark::DoNotOptimize(all);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rig.mesh.verts.size()));
  state.counters["verts"] = static_cast<double>(rig.mesh.verts.size());
}
BENCHMARK(BM_WeldKeysOnly)->Arg(5000)->Arg(11000)->Arg(30000)->Unit(benchmark::kMicrosecond);

// The capsule's varied copies, cycled call by call (see varied_meshes.h).
std::vector<flesh::Mesh> variedCapsules(int about) {
  return bench_mesh::variedCopies(fixture::capsule(fixture::capsuleOfAbout(about)).mesh);
}

void BM_WeldIdsVaried(benchmark::State& state) {
  const std::vector<flesh::Mesh> meshes = variedCapsules(static_cast<int>(state.range(0)));
  std::size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(flesh::weldIds(meshes[k++ % meshes.size()]));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(meshes[0].verts.size()));
  state.counters["verts"] = static_cast<double>(meshes[0].verts.size());
}
BENCHMARK(BM_WeldIdsVaried)->Arg(5000)->Arg(11000)->Arg(30000)->Unit(benchmark::kMicrosecond);

void BM_WeldKeysOnlyVaried(benchmark::State& state) {
  const std::vector<flesh::Mesh> meshes = variedCapsules(static_cast<int>(state.range(0)));
  std::size_t k = 0;
  for (auto _ : state) {
    uint64_t all = 0;
    for (const flesh::Vert& v : meshes[k++ % meshes.size()].verts) {
      uint64_t key;
      if (flesh::detail::weldKey(v.rest, key)) all ^= key;
    }
    benchmark::DoNotOptimize(all);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(meshes[0].verts.size()));
  state.counters["verts"] = static_cast<double>(meshes[0].verts.size());
}
BENCHMARK(BM_WeldKeysOnlyVaried)->Arg(5000)->Arg(11000)->Arg(30000)->Unit(benchmark::kMicrosecond);

// Weight blending runs for every vertex that refinement and cutting make.
void BM_MergeWeights(benchmark::State& state) {
  fixture::CapsuleParams p;
  p.bones = 3;
  const fixture::Rig rig = fixture::capsule(p);
  const std::vector<flesh::Vert>& v = rig.mesh.verts;
  flesh::Vert out;
  std::size_t i = 0;
  for (auto _ : state) {
    flesh::detail::mergeWeights(v[i], v[(i * 7 + 13) % v.size()], 0.37f, out);
    benchmark::DoNotOptimize(out);
    if (++i == v.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MergeWeights);

void BM_SetRestPosed(benchmark::State& state) {
  fixture::CapsuleParams p;
  p.bones = 3;
  fixture::Rig rig = fixture::capsule(p);
  fixture::pose(rig, fixture::bendAt(rig, 1, 0.6f));
  std::vector<flesh::Vert> v = rig.mesh.verts;
  std::size_t i = 0;
  for (auto _ : state) {
    flesh::setRestPosed(rig.mats, v[i], v[i].pos, {0, 0, 1});
    benchmark::DoNotOptimize(v[i]);
    if (++i == v.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetRestPosed);

}  // namespace

BENCHMARK_MAIN();
