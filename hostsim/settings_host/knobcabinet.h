#pragma once
// The stand-in's settings host: a module of its own, loaded beside the plugin under the settings
// host's file name, with the host's two entry points. How it answers is chosen by the stand-in
// (see settings_host.h, which drives it); what it was given is kept in a record the stand-in reads.
#include <cstdint>

namespace knobcabinet {

enum class Mode : std::int32_t {
  AcceptAll = 0,
  NoBoundSettings = 1,  // the API lacks the bound-settings flag
  NullApi = 2,          // the API entry gives none
  RefusePlugin = 3,     // the registration answers 7
  NoSetValue = 4,       // accepts all, but the API has no set-value entry
  OverwriteOnSet = 5,   // accepts all, and the set-value entry writes its own stored value (the row's
                        // minimum) into the bound field
  NoRegisterEntry = 6,  // an API whose register entry is null
};

constexpr int kMaxSettings = 64;
constexpr int kText = 96;

struct Setting {
  char id[kText], label[kText], section[kText];
  std::uint32_t size, type, typeAgain;
  std::int32_t intDefault;
  float floatDefault;
  double minimum, maximum, step;
  bool otherBytesZero;
  std::uint32_t bindingSize, bindingType, bindingWidth;
  void* field;
};

struct SetValue {
  std::uint32_t handleLow, handleHigh;
  char id[kText];
  std::uint32_t type;
  std::int32_t intValue;
  float floatValue;
};

struct Record {
  int getApiCalls;
  std::int32_t getApiArgs[2];
  int registerCalls;
  std::uint32_t infoSize, infoVersion;
  char id[kText], name[kText], author[kText], description[160], version[kText], category[kText];
  bool infoZerosZero;
  int(__attribute__((cdecl)) * save)();
  std::uint64_t handle;  // the one handed out
  int settingCount;
  Setting settings[kMaxSettings];
  int setValueCount;
  SetValue setValues[kMaxSettings];
  int unregisterCalls;
  std::uint32_t unregisterLow, unregisterHigh;
};

}  // namespace knobcabinet

extern "C" {
void knobcabinetSetMode(knobcabinet::Mode mode);
const knobcabinet::Record* knobcabinetRecord();
}
