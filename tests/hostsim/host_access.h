#pragma once
// The plugin's host helpers driven against the stand-in: a fixture that starts the plugin and
// takes its test entry, and small conversions between the two sides' vectors.
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "core/testhooks.h"
#include "layout.h"
#include "plugin_run.h"

namespace lwtest {

class HostAccessTest : public testing::Test {
 protected:
  void SetUp() override {
    prepareHost();
    ASSERT_TRUE(startPlugin(folder_));
    using Entry = const HostAccessEntries* (*)();
    const auto entry = reinterpret_cast<Entry>(hostsim::pluginSymbol("lwTestHostAccess"));
    ASSERT_NE(entry, nullptr) << "the Linux plugin carries its test entry";
    api_ = entry();
    hostsim::clearHostCalls();
  }

  PluginFolder folder_;
  const HostAccessEntries* api_ = nullptr;
};

template <class T = CPed>
T* as(std::uint32_t address) {
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(address));
}

inline vok::V3 v3(hostsim::Vec3 v) { return {v.x, v.y, v.z}; }

inline void expectNear(vok::V3 got, vok::V3 want, float tolerance = 1e-5f) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
}

inline float argFloat(const hostsim::HostCall& c, unsigned i) { return hostsim::bitsFloat(c.args[i]); }

}  // namespace lwtest
