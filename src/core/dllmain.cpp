// The plugin's entry: at process attach it opens the log, adds the crash guard, reads the
// settings, checks that the host is the supported executable and installs the hooks.
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "core/hooks.h"
#include "core/host/access.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/settings_host.h"
#include "platform/win32.h"

namespace {

// Another executable need not map the virtual table's page at all: reading it blind would
// crash the game at load instead of reporting an unsupported executable.
bool hostWordReadable(host::Address address) {
  MEMORY_BASIC_INFORMATION info{};
  if (!VirtualQuery(reinterpret_cast<LPCVOID>(address), &info, sizeof info)) return false;
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
  return info.State == MEM_COMMIT && !(info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) &&
         end >= address + sizeof(std::uint32_t);
}

// The host check reads two words of the CPed virtual table before any byte is changed.
bool hostMatches() {
  for (host::Address slot : {host::vtable::kPedSlot0, host::vtable::kPedSlot7}) {
    if (!hostWordReadable(slot)) return false;
  }
  return host::pedVtableWord(host::vtable::kPedSlot0) == host::vtable::kPedSlot0Expected &&
         host::pedVtableWord(host::vtable::kPedSlot7) == host::vtable::kPedSlot7Expected;
}

void attach(HMODULE module) {
  DisableThreadLibraryCalls(module);

  // A module path or log path that does not fit leaves the folder unknown: then no file of
  // the plugin is opened, read or written, and every setting keeps its default.
  moduleFolder(module, g_pluginDir);
  char logPath[kMaxPath];
  if (joinPath(logPath, g_pluginDir, "Limpwright.log")) g_log = std::fopen(logPath, "w");

  if (!moduleImageRange(module, &g_imageBase, &g_imageSize)) {
    g_imageBase = reinterpret_cast<uintptr_t>(module);
    g_imageSize = 0;
  }
  AddVectoredExceptionHandler(1, crashGuard);

  logLine("Limpwright 0.13.2 (VOK Flesh, VOK Fight, menu) starting");
  readIni();
  logLine(
      "settings: enabled=%d debug=%d maxActive=%d shots=%d melee=%d blast=%d getup=%d "
      "corpses=%d/%d force=%.2f strength=%.2f",
      S.Enabled, S.Debug, S.MaxActive, S.ReactShots, S.ReactMelee, S.ReactExplosion, S.GetUp, S.KeepCorpses,
      S.MaxCorpses, static_cast<double>(S.ShotForce), static_cast<double>(S.Strength));

  const std::uint8_t iniEnabled = S.Enabled;
  S.Enabled = 1;

  if (!hostMatches()) {
    logLine("unsupported game executable (CPed vtable does not match). Plugin disabled.");
    S.Enabled = 0;
    g_hooksMissing = 1;
  } else {
    installHooks();
    if (g_origDamage && g_origPreRender && g_origRender) {
      logLine("hooks installed");
      // A crash or the fault budget during the installation keeps the plugin off.
      if (S.Enabled) S.Enabled = iniEnabled;
    } else {
      logLine("hook installation incomplete (damage %p, prerender %p, render %p). Plugin disabled.",
              reinterpret_cast<void*>(g_origDamage), reinterpret_cast<void*>(g_origPreRender),
              reinterpret_cast<void*>(g_origRender));
      S.Enabled = 0;
      g_hooksMissing = 1;
    }
  }
  applySettings();
}

}  // namespace

// Windows finds the entry point through the image's header; the stand-in host looks it up
// by name, so only the Linux build exports it.
#if defined(_WIN32)
#define LW_ENTRY_EXPORT
#else
#define LW_ENTRY_EXPORT LW_EXPORT
#endif

extern "C" LW_ENTRY_EXPORT BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) attach(static_cast<HMODULE>(module));
  // The exit handlers run after this call; they must know whether the whole process is ending.
  if (reason == DLL_PROCESS_DETACH) g_detachAtProcessExit = reserved != nullptr;
  return TRUE;
}
