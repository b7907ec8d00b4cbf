// The stand-in's settings host module (see knobcabinet.h). Built as its own shared object named as
// the real host's file is, so that the plugin finds it by module name.
#include "knobcabinet.h"

#include <cstddef>
#include <cstring>

#define KC_EXPORT extern "C" __attribute__((visibility("default")))
#define KC_CDECL __attribute__((cdecl))

namespace {

using knobcabinet::Mode;
using knobcabinet::Record;

constexpr std::uint32_t kBoundSettings = 0x20;
// The two halves differ, 0x0000ABCD high and 0x00001234 low, so a caller that swaps or drops one
// is noticed.
constexpr std::uint64_t kHandle = 0x0000ABCD00001234ull;
constexpr int kRefused = 7;

Mode g_mode = Mode::AcceptAll;
Record g_record;

// Null is kept as the word "(null)", which tells it from an empty text. Longer text is cut to size
// - 1 characters, 95 for most fields, and the last byte is set because strncpy may leave it
// unterminated.
void copyText(char* out, std::size_t size, const char* text) {
  if (!text) text = "(null)";
  std::strncpy(out, text, size - 1);
  out[size - 1] = 0;
}

// Checks the half-open range from `from` up to but not including `to`.
bool zero(const std::uint8_t* p, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i)
    if (p[i]) return false;
  return true;
}

// Copies the bytes out instead of casting the pointer, so the offset needs no alignment for T.
template <class T>
T at(const void* record, std::size_t offset) {
  T v;
  std::memcpy(&v, static_cast<const std::uint8_t*>(record) + offset, sizeof v);
  return v;
}

int KC_CDECL registerPlugin(const void* info, std::uint64_t* handle) {
  ++g_record.registerCalls;
  const auto* p = static_cast<const std::uint8_t*>(info);
  g_record.infoSize = at<std::uint32_t>(info, 0x00);
  g_record.infoVersion = at<std::uint32_t>(info, 0x04);
  // Text pointers sit four bytes apart, so the record is laid out for a 32-bit process.
  copyText(g_record.id, sizeof g_record.id, at<const char*>(info, 0x08));
  copyText(g_record.name, sizeof g_record.name, at<const char*>(info, 0x0C));
  copyText(g_record.author, sizeof g_record.author, at<const char*>(info, 0x10));
  copyText(g_record.description, sizeof g_record.description, at<const char*>(info, 0x14));
  copyText(g_record.version, sizeof g_record.version, at<const char*>(info, 0x18));
  copyText(g_record.category, sizeof g_record.category, at<const char*>(info, 0x1C));
  // The gap from 0x38 to 0x3C is left out because it holds the save callback, read next.
  g_record.infoZerosZero = zero(p, 0x20, 0x38) && zero(p, 0x3C, 0x40);
  g_record.save = at<int(KC_CDECL*)()>(info, 0x38);
  // Everything above is recorded even for a refused plugin; only the handle is left unwritten.
  if (g_mode == Mode::RefusePlugin) return kRefused;
  *handle = kHandle;
  g_record.handle = kHandle;
  return 0;
}

// The 64-bit handle arrives as two 32-bit words. They are only noted: the rows and the save
// callback stay in the record.
void KC_CDECL unregisterPlugin(std::uint32_t low, std::uint32_t high) {
  ++g_record.unregisterCalls;
  g_record.unregisterLow = low;
  g_record.unregisterHigh = high;
}

// With duplicate ids the first row registered wins.
knobcabinet::Setting* settingById(const char* id) {
  for (int i = 0; i < g_record.settingCount; ++i)
    if (!std::strcmp(g_record.settings[i].id, id)) return &g_record.settings[i];
  return nullptr;
}

void KC_CDECL setValue(std::uint32_t low, std::uint32_t high, const char* id, const void* value) {
  // Past 64 calls nothing more is recorded, but the overwriting below still happens.
  if (g_record.setValueCount < knobcabinet::kMaxSettings) {
    knobcabinet::SetValue& v = g_record.setValues[g_record.setValueCount++];
    v.handleLow = low;
    v.handleHigh = high;
    copyText(v.id, sizeof v.id, id);
    // All three words are read whatever the type says, so the value record must be at least 12
    // bytes long.
    v.type = at<std::uint32_t>(value, 0);
    v.intValue = at<std::int32_t>(value, 4);
    v.floatValue = at<float>(value, 8);
  }
  if (g_mode != Mode::OverwriteOnSet) return;
  // The host's own stored value goes into the bound field, as a host that restores its settings would.
  const knobcabinet::Setting* s = settingById(id);
  if (!s || !s->field) return;
  // Width is tested before type: a one-byte field given four bytes would have its neighbours
  // overwritten. Of the wider fields, type 2 is written as an integer and the rest as float.
  if (s->bindingWidth == 1) {
    *static_cast<std::uint8_t*>(s->field) = static_cast<std::uint8_t>(s->minimum);
  } else if (s->bindingType == 2) {
    *static_cast<std::int32_t*>(s->field) = static_cast<std::int32_t>(s->minimum);
  } else {
    *static_cast<float*>(s->field) = static_cast<float>(s->minimum);
  }
}

// The API record at the offsets the plugin reads.
struct Api {
  std::uint8_t bytes[0x38];
} g_api;

void buildApi() {
  std::memset(&g_api, 0, sizeof g_api);
  // The flags word is 0x21 when bound settings are offered and 0x1 when they are not.
  const std::uint32_t flags = g_mode == Mode::NoBoundSettings ? 0x1u : (0x1u | kBoundSettings);
  auto put = [](std::size_t offset, const void* value, std::size_t size) {
    std::memcpy(g_api.bytes + offset, value, size);
  };
  put(0x08, &flags, 4);
  auto reg = g_mode == Mode::NoRegisterEntry ? nullptr : &registerPlugin;
  auto unreg = &unregisterPlugin;
  auto set = g_mode == Mode::NoSetValue ? nullptr : &setValue;
  // Each entry is copied as four bytes, the size of a pointer here; a null one stays as zeros for
  // the plugin to test.
  put(0x0C, &reg, 4);
  put(0x10, &unreg, 4);
  put(0x34, &set, 4);
}

}  // namespace

KC_EXPORT void* KC_CDECL Knobcabinet_GetApi(std::int32_t version, std::int32_t size) {
  ++g_record.getApiCalls;
  g_record.getApiArgs[0] = version;
  g_record.getApiArgs[1] = size;
  if (g_mode == Mode::NullApi) return nullptr;
  // Built anew at each request, so the mode must be set before the plugin asks. Every caller gets
  // the same static record, and a later request rewrites it in place.
  buildApi();
  return &g_api;
}

KC_EXPORT int KC_CDECL Knobcabinet_RegisterBoundSetting(std::uint32_t low, std::uint32_t high,
                                                        const void* setting, const void* binding) {
  // Both halves must match the handle given at registration; otherwise the row is turned down with
  // 3 and not recorded.
  if (low != static_cast<std::uint32_t>(kHandle) || high != static_cast<std::uint32_t>(kHandle >> 32))
    return 3;
  if (g_record.settingCount >= knobcabinet::kMaxSettings) return 2;
  knobcabinet::Setting& s = g_record.settings[g_record.settingCount++];
  s.size = at<std::uint32_t>(setting, 0x000);
  copyText(s.id, sizeof s.id, at<const char*>(setting, 0x004));
  copyText(s.label, sizeof s.label, at<const char*>(setting, 0x008));
  copyText(s.section, sizeof s.section, at<const char*>(setting, 0x00C));
  s.type = at<std::uint32_t>(setting, 0x01C);
  s.typeAgain = at<std::uint32_t>(setting, 0x024);
  s.intDefault = at<std::int32_t>(setting, 0x028);
  s.floatDefault = at<float>(setting, 0x02C);
  s.minimum = at<double>(setting, 0x130);
  s.maximum = at<double>(setting, 0x138);
  s.step = at<double>(setting, 0x140);
  const auto* p = static_cast<const std::uint8_t*>(setting);
  // These ranges are the gaps between the fields read above, up to the record's end at 336
  // (0x150).
  s.otherBytesZero =
      zero(p, 0x010, 0x01C) && zero(p, 0x020, 0x024) && zero(p, 0x030, 0x130) && zero(p, 0x148, 336);
  s.bindingSize = at<std::uint32_t>(binding, 0);
  s.bindingType = at<std::uint32_t>(binding, 4);
  // The plugin's own address is kept, and setValue may write through it later, so the field must
  // outlive the registration.
  s.field = at<void*>(binding, 8);
  s.bindingWidth = at<std::uint32_t>(binding, 12);
  return 0;
}

// Only the answers change: the record and its counts go on from where they were.
KC_EXPORT void knobcabinetSetMode(Mode mode) { g_mode = mode; }
KC_EXPORT const Record* knobcabinetRecord() { return &g_record; }
