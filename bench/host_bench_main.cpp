// The main of every benchmark that runs the plugin in the stand-in host: the game's image range
// must be mapped before the plugin is loaded, and the process ends as the game's does, without the
// plugin's threads running beside the exit handlers.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "hostsim.h"

int main(int argc, char** argv) {
  std::string error;
  if (!hostsim::mapHostRange(&error)) {
    std::fprintf(stderr, "cannot map the game's image range: %s\n", error.c_str());
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  hostsim::endProcess(0);
}
