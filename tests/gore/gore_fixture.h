#pragma once
// A started plugin in the stand-in host with the gore pipeline's test entry at hand.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gore/gore_testhooks.h"
#include "plugin_run.h"

namespace goretest {

class GoreTest : public testing::Test {
 protected:
  // The ini's keys, one "Key=value" a line, written before the plugin starts.
  virtual std::string ini() const { return "Debug=1\n"; }
  void SetUp() override;

  // Runs frames until `done` holds, at most `maxFrames`; true when it held.
  bool runUntil(const std::function<bool()>& done, int maxFrames);
  std::vector<std::string> log() const { return lwtest::logLines(folder_); }
  // The log's lines that match the pattern (an ECMAScript regular expression, whole line).
  int countLines(const std::string& pattern) const;

  lwtest::PluginFolder folder_;
  const GoreEntries* gore_ = nullptr;
};

template <class T = void>
T* as(std::uint32_t address) {
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(address));
}
inline std::uint32_t addr(const void* p) { return hostsim::addressOf(p); }

}  // namespace goretest
