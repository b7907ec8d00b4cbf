// Cost of every generated texture and of the whole set of fifteen, one core, one texture
// at a time as the background builder makes them.
#include <benchmark/benchmark.h>

#include <cstddef>

#include "flesh/bfx_fields.h"
#include "flesh/noise.h"
#include "texture_kinds.h"

namespace {

void BM_Texture(benchmark::State& state) {
  const texkinds::Kind& kind = texkinds::all()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(kind.name);
  flesh::Noise::table();
  flesh::GenTex out;
  for (auto _ : state) {
    kind.make(out);
    benchmark::DoNotOptimize(out.px.data());
  }
  state.SetItemsProcessed(state.iterations() * kind.w * kind.h);
}
BENCHMARK(BM_Texture)->DenseRange(0, 14)->Unit(benchmark::kMillisecond);

void BM_WholeSet(benchmark::State& state) {
  flesh::Noise::table();
  flesh::GenTex set[15];
  for (auto _ : state) {
    for (std::size_t k = 0; k < 15; ++k) texkinds::all()[k].make(set[k]);
    benchmark::DoNotOptimize(set[14].px.data());
  }
}
BENCHMARK(BM_WholeSet)->Unit(benchmark::kMillisecond);

// The shading of one 256 cell alone, the step that every atlas cell ends with.
void BM_ShadeField(benchmark::State& state) {
  flesh::bfx::Field f(256);
  for (int k = 0; k < 60; ++k)
    f.blob(0.2f + 0.01f * k, 0.3f + 0.006f * k, 0.05f, 0.03f, 0.1f * k, 0.8f, 1.2f);
  std::vector<uint32_t> px(256 * 256);
  for (auto _ : state) {
    flesh::bfx::shadeField(f, px.data(), 256, 0.5f, 0.7f, 0, 0, 300);
    benchmark::DoNotOptimize(px.data());
  }
}
BENCHMARK(BM_ShadeField)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
