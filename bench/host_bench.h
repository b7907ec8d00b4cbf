#pragma once
// The plugin loaded into the stand-in host for a benchmark program (one load per process: the
// benchmarks of a program share it).
//
//   static bool loaded = [] {
//     if (host_bench::loadPlugin("Debug=0\n").empty()) return false;
//     g_rx = host_bench::entries<ReactionEntries>("lwTestReactions");
//     ...
//   }();
#include <cstdint>
#include <string>

#include "hostsim.h"

namespace host_bench {

// A fresh stand-in host, the game's thread entered, and a copy of the plugin loaded from a new temp
// folder whose Limpwright.ini holds `keys` under its section. The folder, or an empty string when
// any step failed (the reason is on stderr).
std::string loadPlugin(const std::string& keys);

// The table the plugin's exported test entry `name` returns, or null when the plugin has no such
// entry.
template <typename Table>
const Table* entries(const char* name) {
  using Entry = const Table* (*)();
  void* symbol = hostsim::pluginSymbol(name);
  return symbol ? reinterpret_cast<Entry>(symbol)() : nullptr;
}

// A ped standing at (x, 4) and facing the player, wearing the stand-in's humanoid with its surface
// refined to `vertices` vertices (a denser body of the same shape, closed as the humanoid is), and
// that geometry, its pose bound by two frames. Made once per vertex count after loadPlugin: the
// first at x = `firstX`, each new count 3 m further along x.
struct DensePed {
  std::uint32_t ped = 0, geometry = 0;
};
DensePed densePed(int vertices, float firstX = 0.0f);

}  // namespace host_bench
