#pragma once
// A started plugin in the stand-in host with the gore pipeline's test entry at hand.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/testhooks.h"
#include "gore/gore_jobs.h"
#include "gore/gore_testhooks.h"
#include "plugin_run.h"

namespace goretest {

class GoreTest : public testing::Test {
 protected:
  // The ini's keys, one "Key=value" a line, written before the plugin starts. The soft-tissue
  // jiggle, which copies a ped near the player into a slot of its own, is off unless a test
  // asks for it.
  virtual std::string ini() const { return "Debug=1\nJiggle=0\n"; }
  void SetUp() override;

  // Runs frames until `done` holds, at most `maxFrames`; true when it held.
  bool runUntil(const std::function<bool()>& done, int maxFrames);
  // Runs frames, the worker finishing what it holds after each, until `done` holds or `seconds`
  // of real time went by; true when it held. A job queued in a frame so lands in the next however
  // busy the machine.
  bool runUntilWorked(const std::function<bool()>& done, double seconds = 10.0);
  // Real time for the worker with no frame run, until `done` holds; true when it held.
  static bool waitFor(const std::function<bool()>& done, double seconds = 10.0);

  // A ped standing at (x, y) facing the player at the origin, posed by a few frames of the
  // game's animation.
  std::uint32_t standingPed(float x, float y);
  // A round from the player at the ped's node of that bone id, from 3 m in front of it at the
  // bone's height, as the game fires it (bullet impact, then damage).
  hostsim::ShotHit shootAt(std::uint32_t ped, std::int32_t boneId, std::int32_t weapon = 22,
                           std::int32_t damage = 10, hostsim::Vec3 offset = {});
  GoreJob& job(int i) const { return *gore_->job(i); }
  GoreJobState stateOf(int i) const { return job(i).loadState(); }
  const ReactionEntries* rx() const;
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

// The lines one to a line, for a failure's message.
inline std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

}  // namespace goretest
