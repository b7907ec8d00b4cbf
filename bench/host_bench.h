#pragma once
// The plugin loaded into the stand-in host for a benchmark program (one load per process: the
// benchmarks of a program share it).
//
//   static bool loaded = [] {
//     if (host_bench::loadPlugin("Debug=0\n").empty()) return false;
//     g_rx = host_bench::entries<ReactionEntries>("lwTestReactions");
//     ...
//   }();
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

}  // namespace host_bench
