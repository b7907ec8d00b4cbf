// The game's image range is mapped before GoogleTest or anything else can take it.
#include <cstdio>

#include <gtest/gtest.h>

#include "hostsim.h"

int main(int argc, char** argv) {
  std::string error;
  if (!hostsim::mapHostRange(&error)) {
    std::fprintf(stderr, "cannot map the game's image range: %s\n", error.c_str());
    return 2;
  }
  testing::InitGoogleTest(&argc, argv);
  // The process ends as the game's does: the plugin's exit handlers do not run beside its threads.
  hostsim::endProcess(RUN_ALL_TESTS());
}
