// VirtualQuery on Linux, asked once per physics ped per frame about the host's records: by
// address where the kernel answers that, and from the whole list of mappings as before.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/posix/region_query.h"
#include "platform/win32.h"

namespace {

void queryHeap(benchmark::State& state, bool wholeList) {
  lwposix::forceMapsParsing(wholeList);
  void* record = std::malloc(256);
  MEMORY_BASIC_INFORMATION info;
  for (auto _ : state) {
    benchmark::DoNotOptimize(VirtualQuery(record, &info, sizeof info));
    benchmark::DoNotOptimize(info);
  }
  std::free(record);
  lwposix::forceMapsParsing(false);
  state.counters["by address"] = lwposix::regionsFromKernelQuery() && !wholeList;
}

void BM_VirtualQueryHeap(benchmark::State& state) { queryHeap(state, false); }
void BM_VirtualQueryHeapWholeList(benchmark::State& state) { queryHeap(state, true); }

}  // namespace

BENCHMARK(BM_VirtualQueryHeap);
BENCHMARK(BM_VirtualQueryHeapWholeList)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
