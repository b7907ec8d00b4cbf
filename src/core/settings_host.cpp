#include "core/settings_host.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "core/log.h"
#include "core/menu.h"
#include "core/settings.h"

std::uint8_t g_hostTried = 0;
std::int32_t g_hostMisses = 0;
std::uint32_t g_hostNextPoll = 0;
HostApi* g_hostApi = nullptr;
std::uint64_t g_hostHandle = 0;
std::uint8_t g_detachAtProcessExit = 0;

namespace {

constexpr char kHostModule[] = "Knobcabinet.asi";
constexpr char kGetApiName[] = "Knobcabinet_GetApi";
constexpr char kRegisterSettingName[] = "Knobcabinet_RegisterBoundSetting";
constexpr std::int32_t kApiVersion = 1;
constexpr std::int32_t kApiSize = 56;
constexpr std::uint32_t kPollEveryMs = 2000;
constexpr std::int32_t kMaxMisses = 10;  // the eleventh miss ends the search
constexpr int kRefusedNoApi = 1;
constexpr int kKeyChars = 40;
constexpr float kPutBackAbove = 0.0001f;  // in the setting's own unit

// The setting ids given to the host, which must stay valid for the process.
char g_hostKeys[kMenuItemCount][kKeyChars];
// The first poll comes at the first call, whatever the tick count is then: a machine up for more
// than 24.9 days reads as negative against a first poll at 0.
bool g_pollStarted = false;
HostPluginInfo g_hostInfo;

// An exported entry as the function it is; through void* so that the compiler accepts the change of type.
template <class Fn>
Fn entryAs(FARPROC entry) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(entry));
}

std::uint32_t low(std::uint64_t h) { return static_cast<std::uint32_t>(h); }
std::uint32_t high(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 32); }

void fillInfo() {
  std::memset(&g_hostInfo, 0, sizeof g_hostInfo);
  g_hostInfo.size = sizeof g_hostInfo;
  g_hostInfo.version = 1;
  g_hostInfo.id = "tarnwick5.limpwright";
  g_hostInfo.name = "Limpwright";
  g_hostInfo.author = "tarnwick5";
  g_hostInfo.description =
      "Physical reactions for peds, with VOK Flesh injuries, VOK Blood effects and VOK Fight melee";
  g_hostInfo.pluginVersion = kPluginVersion;
  g_hostInfo.category = "Gameplay";
  g_hostInfo.save = hostSaveCallback;
}

HostType hostType(MenuItemKind kind) {
  switch (kind) {
    case MenuItemKind::toggle: return HostType::toggle;
    case MenuItemKind::integer: return HostType::integer;
    default: return HostType::real;
  }
}

HostRegisterSettingFn registerSettingEntry() {
  HMODULE module = GetModuleHandleA(kHostModule);
  return module ? entryAs<HostRegisterSettingFn>(GetProcAddress(module, kRegisterSettingName)) : nullptr;
}

// One menu row offered to the host with its binding; true when the host took it.
bool registerRow(int row, const char* section) {
  const MenuItem& item = g_menuItems[row];
  char* key = g_hostKeys[row];
  int n = 0;
  for (; n < kKeyChars - 1 && item.iniKey[n]; ++n)
    key[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(item.iniKey[n])));
  key[n] = 0;

  const float value = menuRowValue(row);
  const HostType type = hostType(item.kind);
  HostSetting setting;
  std::memset(&setting, 0, sizeof setting);
  setting.size = sizeof setting;
  setting.id = key;
  setting.label = item.labelEn;
  setting.section = section;
  setting.type = setting.typeAgain = type;
  if (type == HostType::real) {
    setting.floatDefault = item.defaultValue;
  } else {
    setting.intDefault = static_cast<std::int32_t>(item.defaultValue);
  }
  setting.minimum = item.min;
  setting.maximum = item.max;
  setting.step = item.step;
  const HostBinding binding = {sizeof(HostBinding), type, item.target, type == HostType::toggle ? 1u : 4u};

  if (!(g_hostApi->flags & kHostBoundSettings) || !g_hostHandle) return false;
  const HostRegisterSettingFn registerSetting = registerSettingEntry();
  if (!registerSetting || registerSetting(low(g_hostHandle), high(g_hostHandle), &setting, &binding) != 0)
    return false;

  // The host may hold a value of its own for the setting: the plugin's is sent, and put back when
  // the host overwrote the field with another while taking it.
  HostValue sent;
  std::memset(&sent, 0, sizeof sent);
  sent.type = type;
  if (type == HostType::real) {
    sent.floatValue = value;
  } else {
    sent.intValue = static_cast<std::int32_t>(value);
  }
  if (g_hostApi->setValue) {
    g_hostApi->setValue(low(g_hostHandle), high(g_hostHandle), key, &sent);
    if (std::fabs(menuRowValue(row) - value) > kPutBackAbove) applySettingValue(row, value);
  } else {
    applySettingValue(row, value);
  }
  return true;
}

}  // namespace

void registerWithHost() {
  if (g_hostTried || (g_hostApi && g_hostHandle)) return;
  const std::uint32_t now = GetTickCount();
  if (!g_pollStarted) {
    g_pollStarted = true;
    g_hostNextPoll = now;
  }
  if (static_cast<std::int32_t>(now - g_hostNextPoll) < 0) return;
  g_hostNextPoll = now + kPollEveryMs;
  if (!GetModuleHandleA(kHostModule)) {
    if (++g_hostMisses > kMaxMisses) g_hostTried = 1;
    return;
  }

  g_hostTried = 1;
  fillInfo();
  if (g_hostApi && g_hostHandle && g_hostApi->unregisterPlugin)
    g_hostApi->unregisterPlugin(low(g_hostHandle), high(g_hostHandle));
  g_hostApi = nullptr;
  g_hostHandle = 0;

  HMODULE module = GetModuleHandleA(kHostModule);
  const auto getApi = module ? entryAs<HostGetApiFn>(GetProcAddress(module, kGetApiName)) : nullptr;
  HostApi* api = getApi ? getApi(kApiVersion, kApiSize) : nullptr;
  // An API without its register entry is no API: calling through it would crash the game.
  if (!api || !api->registerPlugin) {
    logLine("Knobcabinet found, registration refused (%d)", kRefusedNoApi);
    return;
  }
  g_hostApi = api;
  const int result = api->registerPlugin(&g_hostInfo, &g_hostHandle);
  if (result != 0) {
    g_hostApi = nullptr;
    g_hostHandle = 0;
    logLine("Knobcabinet found, registration refused (%d)", result);
    return;
  }

  const char* section = "General";
  int registered = 0;
  bool refused = false;
  for (int row = 0; row < kMenuItemCount; ++row) {
    const MenuItem& item = g_menuItems[row];
    if (item.kind == MenuItemKind::heading) {
      section = item.labelEn;
      continue;
    }
    if (!item.iniKey) continue;
    if (registerRow(row, section)) {
      ++registered;
    } else {
      refused = true;
    }
  }
  applySettings();
  logLine("Knobcabinet: Limpwright registered (%d settings%s)", registered, refused ? ", some refused" : "");
}

int LW_CDECL hostSaveCallback() {
  writeIni();
  return 1;
}

void unregisterSettings() {
  if (!g_hostApi || !g_hostHandle || !g_hostApi->unregisterPlugin) return;
  // At process exit the host's module may already be gone; at an unload its module is looked for
  // again first.
  if (g_detachAtProcessExit || !GetModuleHandleA(kHostModule)) return;
  g_hostApi->unregisterPlugin(low(g_hostHandle), high(g_hostHandle));
}
