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

// `reserved` is the entry point's third argument: at process detach, non-zero when the process ends.
CallResult callDllMain(std::uint32_t reason, std::uint32_t reserved = 0);
void* pluginSymbol(const char* name);

// Ends the process as the game's does for the plugin: on Windows no other thread of the game runs
// any more when a module's exit handlers do, while here the plugin's own threads would still run
// beside them. So the stand-in ends without them: output flushed, the leak check of the sanitized
// build run, then _exit.
[[noreturn]] void endProcess(int code);

// Whether the address lies in the plugin's own mapped image.
bool inPlugin(std::uint32_t address);

}  // namespace hostsim
