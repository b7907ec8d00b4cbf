#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "fixtures.h"
#include "flesh/cut.h"
#include "flesh/section_render.h"
#include "varied_meshes.h"

namespace {

// A three-bone capsule of about n vertices, cut across the joint of its first two bones with
// the plugin's cap settings (32-pixel caps during the cut, 256 at most at full size).
struct CutScene {
  fixture::Rig rig;
  flesh::CutSpec spec;
};

CutScene scene(int n, int region) {
  fixture::CapsuleParams p = fixture::capsuleOfAbout(n, 3);
  CutScene s{fixture::capsule(p), {}};
  fixture::pose(s.rig, fixture::bendAt(s.rig, 1, 0.4f));
  const float joint = p.radius + p.length / 3.0f;
  const flesh::Mat& m = s.rig.mats[1];
  s.spec.pieceBone = 1;
  s.spec.farBone = 2;
  s.spec.radius = 0.16f;
  s.spec.planePoint = flesh::applyPoint(m, {0, 0, joint + 0.01f});
  s.spec.planeNormal = flesh::norm(flesh::applyDir(m, {0, 0, 1}));
  s.spec.axisFrom = flesh::applyPoint(m, {0, 0, joint});
  s.spec.axisTo = flesh::applyPoint(s.rig.mats[2], {0, 0, joint + p.length / 3.0f});
  s.spec.region = region;
  s.spec.capTexMax = 256;
  s.spec.capTexSize = 32;
  return s;
}

// Cuts the meshes in turn, one call each, with the scene's request; the counters are the
// phase times per cut and the mean of the splits.
void cutInTurn(benchmark::State& state, CutScene const& s, std::vector<flesh::Mesh> const& meshes) {
  double refine = 0, split = 0, islands = 0, caps = 0, splits = 0;
  flesh::CutScratch scratch;  // kept from cut to cut, as the cut job keeps its slot's
  // A mesh that the request does not cut in two, capped on both sides, would time another job.
  for (const flesh::Mesh& m : meshes) {
    const flesh::CutResult r = flesh::cut(m, s.rig.skel, s.rig.mats, s.spec, {}, &scratch);
    if (r.bodyLoops != 1 || r.pieceLoops != 1 || r.body.genTexs.empty() || r.piece.genTexs.empty()) {
      state.SkipWithError("a mesh is not cut in two with a cap on each side");
      return;
    }
  }
  std::size_t k = 0;
  for (auto _ : state) {
    // The phase times as measured: the report rounds them to whole milliseconds.
    double ms[4] = {0, 0, 0, 0};
    flesh::CutResult r = flesh::detail::cutTimed(meshes[k++ % meshes.size()], s.rig.skel, s.rig.mats, s.spec,
                                                 {}, ms, &scratch);
    refine += ms[0];
    split += ms[1];
    islands += ms[2];
    caps += ms[3];
    splits += r.splits;
    benchmark::DoNotOptimize(r);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["verts"] = static_cast<double>(meshes[0].verts.size());
  state.counters["splits"] = splits / n;
  state.counters["refine_ms"] = refine / n;
  state.counters["split_ms"] = split / n;
  state.counters["islands_ms"] = islands / n;
  state.counters["caps_ms"] = caps / n;
}

void BM_Cut(benchmark::State& state) {
  const CutScene s = scene(static_cast<int>(state.range(0)), 1);
  cutInTurn(state, s, {s.rig.mesh});
}
BENCHMARK(BM_Cut)->Arg(5000)->Arg(11000)->Arg(30000)->Unit(benchmark::kMillisecond);

// The scene's capsule in eight copies whose rest positions are moved under a millimetre, each
// posed as the scene is, cut in turn: the same request on meshes whose vertices fall elsewhere
// on the weld grid, so that no cut's branches are learnt from the one before. At 30,000 vertices
// most copies also leave small islands along the cut that change sides, which the one mesh
// never does: these rows time the island moves too.
void BM_CutVaried(benchmark::State& state) {
  CutScene s = scene(static_cast<int>(state.range(0)), 1);
  std::vector<flesh::Mesh> meshes = bench_mesh::variedCopies(s.rig.mesh);
  for (flesh::Mesh& m : meshes) {
    s.rig.mesh.verts.swap(m.verts);
    fixture::pose(s.rig, s.rig.mats);
    s.rig.mesh.verts.swap(m.verts);
  }
  cutInTurn(state, s, meshes);
}
BENCHMARK(BM_CutVaried)->Arg(5000)->Arg(11000)->Arg(30000)->Unit(benchmark::kMillisecond);

// The splits' weld map made for the scene's vertices, as the cut makes it before its splits
// (with room for them), its storage kept.
void BM_CutWeldMap(benchmark::State& state) {
  const CutScene s = scene(static_cast<int>(state.range(0)), 1);
  const std::vector<flesh::Vert>& verts = s.rig.mesh.verts;
  flesh::detail::GrowingWelds welds;
  for (auto _ : state) {
    welds.reset(verts.size() + verts.size() / 8 + 1024);
    welds.extend(verts);
    benchmark::DoNotOptimize(welds.ids().data());
  }
  state.counters["verts"] = static_cast<double>(verts.size());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(verts.size()));
}
BENCHMARK(BM_CutWeldMap)->Arg(5000)->Arg(11000)->Arg(30000)->Unit(benchmark::kMicrosecond);

// The full-size render of a cap: the body cap's recipe of a real cut of a limb.
void BM_RenderSection(benchmark::State& state) {
  const CutScene s = scene(11000, static_cast<int>(state.range(1)));
  const flesh::CutResult r = flesh::cut(s.rig.mesh, s.rig.skel, s.rig.mats, s.spec);
  if (r.body.genTexs.empty() || !r.body.genTexs[0].recipe) {
    state.SkipWithError("the cut made no cap");
    return;
  }
  const flesh::TexRecipe& recipe = *r.body.genTexs[0].recipe;
  const int size = static_cast<int>(state.range(0));
  flesh::GenTex tex;
  for (auto _ : state) {
    flesh::renderSection(recipe, size, tex);
    benchmark::DoNotOptimize(tex.px.data());
  }
  state.counters["outline"] = static_cast<double>(recipe.outline.size());
  state.SetItemsProcessed(state.iterations() * size * size);
}
BENCHMARK(BM_RenderSection)
    ->ArgsProduct({{128, 256, 512}, {1}})
    ->Args({256, 7})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
