#pragma once
// A started plugin in the stand-in host with the blood's test entry at hand, and what the blood
// tests share: host pointers as plugin types, the game clock, and the plugin's log.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blood/test_entries.h"
#include "core/testhooks.h"
#include "plugin_run.h"

namespace bloodtest {

class BloodTest : public testing::Test {
 protected:
  virtual std::string ini() const { return "Debug=1\nBloodMist=1\n"; }
  void SetUp() override;
  // Between the host's build and the plugin's start (a test that takes the clocks over).
  virtual void beforeStart() {}

  Settings& settings() const { return lwtest::pluginSettings(); }
  std::vector<std::string> log() const { return lwtest::logLines(folder_); }
  int countLines(const std::string& pattern) const;
  std::uint32_t now() const { return hostsim::gameTimeMs(); }
  // Moves the game's clock on (or back) without running a frame.
  void setTime(std::uint32_t ms) const;
  int activeDrops() const;
  int activeMist() const;
  int activeSplashes() const;

  lwtest::PluginFolder folder_;
  const BloodEntries* b_ = nullptr;
  const ReactionEntries* rx_ = nullptr;
};

template <class T>
T* as(std::uint32_t address) {
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(address));
}
inline vok::V3 v3(hostsim::Vec3 v) { return {v.x, v.y, v.z}; }
inline float len(vok::V3 v) { return std::sqrt(vok::dot(v, v)); }

}  // namespace bloodtest
