#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "flesh/noise.h"

namespace {

// Points spread over many cells, as a per-vertex or per-pixel caller samples them.
std::vector<flesh::V3> points(float spread) {
  std::vector<flesh::V3> pts;
  uint32_t s = 1;
  auto next = [&] {
    s = s * 1664525u + 1013904223u;
    return static_cast<float>(s >> 8) / 16777216.0f;
  };
  for (int i = 0; i < 4096; ++i) pts.push_back({next() * spread, next() * spread, next() * spread});
  return pts;
}

void BM_NoiseAt(benchmark::State& state) {
  const std::vector<flesh::V3> pts = points(static_cast<float>(state.range(0)));
  const flesh::Noise noise(913);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(noise.at(pts[i]));
    i = (i + 1) & 4095;
  }
  state.SetItemsProcessed(state.iterations());
}
// Within a few cells (cached corners of one neighbourhood) and over a wide range.
BENCHMARK(BM_NoiseAt)->Arg(4)->Arg(1000);

// Three octaves of a fractal sum, the shape most callers use per sample.
void BM_NoiseFractal3(benchmark::State& state) {
  const std::vector<flesh::V3> pts = points(40.0f);
  const flesh::Noise noise(7);
  std::size_t i = 0;
  for (auto _ : state) {
    flesh::V3 q = pts[i];
    float sum = 0, amp = 1, norm = 0;
    for (int k = 0; k < 3; ++k) {
      sum += amp * noise.at(q);
      norm += amp;
      q = q * 2.03f + flesh::V3{17.1f, 3.7f, 9.2f};
      amp *= 0.5f;
    }
    benchmark::DoNotOptimize(sum / norm);
    i = (i + 1) & 4095;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NoiseFractal3);

void BM_NoiseTable(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(flesh::Noise::table());
}
BENCHMARK(BM_NoiseTable);

}  // namespace

BENCHMARK_MAIN();
