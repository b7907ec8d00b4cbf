// The ini reader on a file whose bytes are the fuzzer's input: readIni through the platform
// layer's profile functions, then one write of a key and what it may change.
//
// After every read each setting must hold a value of its kind within its range, whatever the
// file says; after a write the key must read back as written and every other key must read as
// before, so that a menu save never loses or corrupts what the player wrote by hand.

// Compiled into this file, so that the checks walk the reader's own key table.
#include "core/settings.cpp"

#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

[[noreturn]] void fail(const char* what, const char* key) {
  std::fprintf(stderr, "ini fuzz: %s (%s)\n", what, key);
  std::abort();
}

// One folder for the process: the plugin's folder, holding only Limpwright.ini.
const char* folder() {
  static char dir[kMaxPath] = {};
  if (!dir[0]) {
    std::snprintf(dir, sizeof dir, "%s/lw-ini-fuzz-XXXXXX",
                  std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    if (!mkdtemp(dir)) fail("no temporary folder", dir);
    std::atexit([] { rmdir(dir); });
  }
  return dir;
}

void writeFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) fail("cannot write the ini", path.c_str());
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
    fail("short write", path.c_str());
  std::fclose(f);
}

template <class T>
T fieldOf(const IniKey& key) {
  T value;
  std::memcpy(&value, reinterpret_cast<const unsigned char*>(&S) + key.offset, sizeof value);
  return value;
}

void checkRecord() {
  for (const IniKey& key : kIniKeys) {
    switch (key.kind) {
      case SettingKind::toggle: {
        const uint8_t v = fieldOf<uint8_t>(key);
        if (v > 1) fail("toggle neither 0 nor 1", key.name);
        break;
      }
      case SettingKind::integer: {
        const int32_t v = fieldOf<int32_t>(key);
        if (key.range != Range::none && (v < key.low || v > key.high))
          fail("count outside its range", key.name);
        break;
      }
      case SettingKind::real: {
        const float v = fieldOf<float>(key);
        if (!std::isfinite(v)) fail("amount not finite", key.name);
        if (key.range == Range::clamped && (v < key.low || v > key.high))
          fail("amount outside its range", key.name);
        break;
      }
    }
  }
  if (!(g_hitImpulse >= kHitImpulseKey.low && g_hitImpulse <= kHitImpulseKey.high))
    fail("hit impulse outside its range", "HitImpulse");
  if (S.DeadPhysicsTime != kDeadPhysicsTime) fail("dead physics time not reset", "DeadPhysicsTime");
  if (vok::g_jointGuard != S.JointGuard) fail("joint guard copy differs", "JointGuard");
}

std::string readKeyText(const char* path, const char* key) {
  char value[256];
  const DWORD n = GetPrivateProfileStringA(kSection, key, "<absent>", value, sizeof value, path);
  if (n >= sizeof value) fail("value longer than its buffer", key);
  if (value[n] != 0) fail("value not terminated at its length", key);
  return std::string(value, n);
}

// Key names the write may use: the reader's own keys in any case, or a made-up one.
std::string pickKey(FuzzedDataProvider& in) {
  const size_t count = sizeof kIniKeys / sizeof kIniKeys[0];
  const size_t which = in.ConsumeIntegralInRange<size_t>(0, count);
  if (which == count) {
    std::string made;
    for (int n = in.ConsumeIntegralInRange(1, 12); n > 0; --n)
      made += static_cast<char>('a' + in.ConsumeIntegralInRange(0, 25));
    return made;
  }
  std::string name = kIniKeys[which].name;
  if (in.ConsumeBool())
    for (char& c : name) c = static_cast<char>(c ^ 0x20);  // the other case
  return name;
}

// A value as the menu writes one: digits, a sign and a point, never blank at its ends.
std::string pickValue(FuzzedDataProvider& in) {
  static const char kChars[] = "0123456789.-e";
  std::string value;
  for (int n = in.ConsumeIntegralInRange(1, 12); n > 0; --n)
    value += kChars[in.ConsumeIntegralInRange<size_t>(0, sizeof kChars - 2)];
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string key = pickKey(in);
  const std::string value = pickValue(in);
  const std::string text = in.ConsumeRemainingBytesAsString();

  std::snprintf(g_pluginDir, sizeof g_pluginDir, "%s/", folder());
  char path[kMaxPath];
  if (!joinPath(path, g_pluginDir, kIniName)) fail("folder too long", g_pluginDir);
  writeFile(path, text);

  S = Settings{};
  g_hitImpulse = kHitImpulseDefault;
  readIni();
  checkRecord();

  // A write changes its own key and nothing else.
  const size_t count = sizeof kIniKeys / sizeof kIniKeys[0];
  std::string before[count];
  for (size_t i = 0; i < count; ++i) before[i] = readKeyText(path, kIniKeys[i].name);
  if (!WritePrivateProfileStringA(kSection, key.c_str(), value.c_str(), path))
    fail("write refused", key.c_str());
  if (readKeyText(path, key.c_str()) != value) fail("written value does not read back", key.c_str());
  for (size_t i = 0; i < count; ++i)
    if (strcasecmp(kIniKeys[i].name, key.c_str()) != 0 && readKeyText(path, kIniKeys[i].name) != before[i])
      fail("a write changed another key", kIniKeys[i].name);

  readIni();
  checkRecord();
  unlink(path);
  return 0;
}
