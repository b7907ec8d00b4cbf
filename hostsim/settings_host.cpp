/*
 * Opens the settings host module once and keeps it, so a later load ignores its path and only sets
 * the mode again; record and save calls go through the entry looked up at load.
 */
#include "settings_host.h"

#include <dlfcn.h>

namespace hostsim {
namespace {

void* g_module = nullptr;
const knobcabinet::Record* (*g_record)() = nullptr;

}  // namespace

bool loadSettingsHost(const std::string& path, knobcabinet::Mode mode, std::string* error) {
  if (!g_module) g_module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!g_module) {
    if (error) *error = dlerror();
    return false;
  }
  auto setMode = reinterpret_cast<void (*)(knobcabinet::Mode)>(dlsym(g_module, "knobcabinetSetMode"));
  g_record = reinterpret_cast<const knobcabinet::Record* (*)()>(dlsym(g_module, "knobcabinetRecord"));
  if (!setMode || !g_record) {
    if (error) *error = "not the stand-in's settings host: " + path;
    return false;
  }
  setMode(mode);
  return true;
}

bool settingsHostLoaded() { return g_module != nullptr; }

const knobcabinet::Record* settingsHostRecord() { return g_record ? g_record() : nullptr; }

int settingsHostSave() {
  const knobcabinet::Record* r = settingsHostRecord();
  // The callback is null until the plugin registers, so saving before that answers -1.
  return r && r->save ? r->save() : -1;
}

}  // namespace hostsim
