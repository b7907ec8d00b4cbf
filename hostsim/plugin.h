#pragma once
// Loading the plugin as the game's loader does: the library is mapped, then its entry point
// is called with process attach on the game's thread.
#include <cstdint>
#include <string>

#include "callharness.h"

namespace hostsim {

constexpr std::uint32_t kProcessDetach = 0;
constexpr std::uint32_t kProcessAttach = 1;
constexpr std::uint32_t kThreadAttach = 2;

struct LoadedPlugin {
  void* handle = nullptr;
  std::uint32_t base = 0;  // the module handle passed to DllMain: the load base
  std::string path;
  CallResult attach;  // the DllMain call at process attach
};

// Opens the library at `path` and calls DllMain(base, process attach, 0). One load per
// process: the plugin's hooks and static state cannot be undone.
bool loadPlugin(const std::string& path, std::string* error = nullptr);
const LoadedPlugin& plugin();

CallResult callDllMain(std::uint32_t reason);
void* pluginSymbol(const char* name);

// Whether the address lies in the plugin's own mapped image.
bool inPlugin(std::uint32_t address);

}  // namespace hostsim
