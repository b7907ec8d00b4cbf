#pragma once
// Registration with the settings host, another plugin of the game that offers a shared settings
// screen. It is optional and outside this system: it is found by module name at run time, and the
// plugin binds every menu setting that has an ini key to it, so that it can show, change and save
// them. Game thread only.
#include <cstddef>
#include <cstdint>

#include "core/host/callconv.h"

// The records exchanged with the settings host: 32-bit, little-endian, fixed offsets. The entry
// points are called with the C convention.
struct HostApi {
  std::uint32_t reserved0[2];
  std::uint32_t flags;                                                     // +0x08
  int(LW_CDECL* registerPlugin)(const void* info, std::uint64_t* handle);  // +0x0C
  void(LW_CDECL* unregisterPlugin)(std::uint32_t handleLow, std::uint32_t handleHigh);
  std::uint32_t reserved1[8];
  void(LW_CDECL* setValue)(std::uint32_t handleLow, std::uint32_t handleHigh, const char* id,
                           const void* value);  // +0x34, may be null
};
static_assert(offsetof(HostApi, flags) == 0x08 && offsetof(HostApi, registerPlugin) == 0x0C &&
                  offsetof(HostApi, unregisterPlugin) == 0x10 && offsetof(HostApi, setValue) == 0x34,
              "the settings host's API record");
constexpr std::uint32_t kHostBoundSettings = 0x20;

struct HostPluginInfo {
  std::uint32_t size;     // 64
  std::uint32_t version;  // 1
  const char* id;
  const char* name;
  const char* author;
  const char* description;
  const char* pluginVersion;
  const char* category;
  std::uint8_t zero[0x38 - 0x20];
  int(LW_CDECL* save)();  // +0x38
  std::uint32_t zeroEnd;
};
static_assert(sizeof(HostPluginInfo) == 64 && offsetof(HostPluginInfo, id) == 0x08 &&
                  offsetof(HostPluginInfo, category) == 0x1C && offsetof(HostPluginInfo, save) == 0x38,
              "the settings host's plugin record");

enum class HostType : std::uint32_t { toggle = 1, integer = 2, real = 3 };

struct HostSetting {
  std::uint32_t size;  // 336
  const char* id;
  const char* label;
  const char* section;
  std::uint8_t zero1[0x1C - 0x10];
  HostType type;  // +0x1C
  std::uint8_t zero2[0x24 - 0x20];
  HostType typeAgain;       // +0x24
  std::int32_t intDefault;  // +0x28
  float floatDefault;       // +0x2C
  std::uint8_t zero3[0x130 - 0x30];
  double minimum;  // +0x130
  double maximum;  // +0x138
  double step;     // +0x140
  std::uint8_t zero4[336 - 0x148];
};
static_assert(sizeof(HostSetting) == 336 && offsetof(HostSetting, type) == 0x1C &&
                  offsetof(HostSetting, typeAgain) == 0x24 && offsetof(HostSetting, intDefault) == 0x28 &&
                  offsetof(HostSetting, floatDefault) == 0x2C && offsetof(HostSetting, minimum) == 0x130 &&
                  offsetof(HostSetting, step) == 0x140,
              "the settings host's setting record");

struct HostBinding {
  std::uint32_t size;  // 16
  HostType type;
  void* field;
  std::uint32_t width;  // bytes: 1 for a toggle, 4 for an int or a float
};
static_assert(sizeof(HostBinding) == 16, "the settings host's binding record");

struct HostValue {
  HostType type;
  std::int32_t intValue;  // a toggle (0 or 1) or an int
  float floatValue;
  std::uint8_t zero[268 - 12];
};
static_assert(sizeof(HostValue) == 268 && offsetof(HostValue, floatValue) == 8, "the settings host's value");

using HostGetApiFn = HostApi*(LW_CDECL*)(std::int32_t, std::int32_t);
using HostRegisterSettingFn = int(LW_CDECL*)(std::uint32_t handleLow, std::uint32_t handleHigh,
                                             const HostSetting* setting, const HostBinding* binding);

extern std::uint8_t g_hostTried;
extern std::int32_t g_hostMisses;
extern std::uint32_t g_hostNextPoll;
extern HostApi* g_hostApi;
extern std::uint64_t g_hostHandle;

// Polled by the player-control hook on every call; cheap once the attempt is made.
void registerWithHost();
// The host's save request: writes the ini; 1.
int LW_CDECL hostSaveCallback();
// Exit handler: withdraws the registration, unless the process is ending (then the host's
// module may be gone already) or the host's module is no longer loaded.
void unregisterSettings();
// Set by DllMain at process detach: the process is ending rather than the plugin unloaded.
extern std::uint8_t g_detachAtProcessExit;
