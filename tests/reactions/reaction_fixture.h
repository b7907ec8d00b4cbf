#pragma once
// A started plugin in the stand-in host with its reaction entries at hand, and the small
// helpers the reaction tests share: peds that stand facing the player, shots, running frames
// until something holds, and the plugin's log.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/testhooks.h"
#include "plugin_run.h"
#include "reactions/slots.h"

namespace rxtest {

constexpr std::int32_t kPistol = 22;
constexpr std::int32_t kTorso = 3;
constexpr std::int32_t kLeftLeg = 7;
constexpr std::int32_t kHead = 9;
constexpr float kPi = 3.14159265f;

class ReactionTest : public testing::Test {
 protected:
  // The ini's keys, one "Key=value" a line, written before the plugin starts.
  virtual std::string ini() const { return "Debug=1\n"; }
  void SetUp() override;

  // A ped standing at (x, y) facing the player at the origin, posed by a few frames of the
  // game's animation.
  std::uint32_t standingPed(float x, float y);
  // A round from the player, as the game's damage routine gets it.
  void shoot(std::uint32_t ped, std::int32_t damage, std::int32_t piece = kTorso,
             std::int32_t weapon = kPistol);
  // Runs frames until `done` holds, at most `maxFrames`; true when it held.
  bool runUntil(const std::function<bool()>& done, int maxFrames);

  PedSlot* slotOf(std::uint32_t ped) const;
  SlotState stateOf(std::uint32_t ped) const;
  Settings& settings() const { return lwtest::pluginSettings(); }
  std::vector<std::string> log() const { return lwtest::logLines(folder_); }
  // The log's lines that match the pattern (an ECMAScript regular expression, whole line).
  int countLines(const std::string& pattern) const;
  int faults() const { return *rx_->faultCount; }

  lwtest::PluginFolder folder_;
  const ReactionEntries* rx_ = nullptr;
};

// The pointer as the log prints it.
std::string hex(std::uint32_t address);

template <class T = CPed>
T* as(std::uint32_t address) {
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(address));
}

// The collarbones and the arms that hang on them: the render turns them a little after the
// pose is copied, so what is drawn there is the pose with the shoulders' follow.
bool followsShoulders(int node);

// The three floats of each row of two matrices agree.
bool sameRows(const HostMatrix& a, const hostsim::Mat& b, float tolerance = 1e-5f);
bool sameRows(const hostsim::Mat& a, const hostsim::Mat& b, float tolerance = 1e-5f);

}  // namespace rxtest
