/*
 * Maps one shared library into the process, calls its DllMain through the call harness and answers
 * later questions about the mapping. loadPlugin fills a shared record and the entry address;
 * callDllMain, pluginSymbol and inPlugin read that state, so they are useful only after a
 * successful load.
 */
#include "plugin.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "memory.h"

namespace hostsim {
namespace {
LoadedPlugin g_plugin;
std::uint32_t g_dllMain = 0;
}  // namespace

bool loadPlugin(const std::string& path, std::string* error) {
  if (g_plugin.handle) {
    if (error) *error = "the plugin is already loaded in this process";
    return false;
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (error) *error = dlerror();
    return false;
  }
  void* entry = dlsym(handle, "DllMain");
  Dl_info info{};
  if (!entry || !dladdr(entry, &info)) {
    if (error) *error = "no DllMain in " + path;
    dlclose(handle);
    return false;
  }
  g_plugin.handle = handle;
  g_plugin.base = addressOf(info.dli_fbase);
  g_plugin.path = path;
  g_dllMain = addressOf(entry);
  // The base and the entry address must be stored before this call, because callDllMain reads both
  // from the globals. The result is only recorded: loadPlugin returns true whatever DllMain
  // answered.
  g_plugin.attach = callDllMain(kProcessAttach);
  return true;
}

const LoadedPlugin& plugin() { return g_plugin; }

CallResult callDllMain(std::uint32_t reason, std::uint32_t reserved) {
  const std::uint32_t args[3] = {g_plugin.base, reason, reserved};
  return callGame(g_dllMain, Convention::Stdcall, 0, args, 3);
}

void* pluginSymbol(const char* name) { return g_plugin.handle ? dlsym(g_plugin.handle, name) : nullptr; }

void endProcess(int code) {
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  _exit(code);
}

bool inPlugin(std::uint32_t address) {
  Dl_info info{};
  return g_plugin.handle && dladdr(hostPtr(address), &info) && addressOf(info.dli_fbase) == g_plugin.base;
}

}  // namespace hostsim
