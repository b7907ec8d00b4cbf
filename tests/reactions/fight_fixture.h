#pragma once
// The reaction fixture with the fight's entries at hand: the player's fight record, the unstick
// watch, and the animations the plugin gave the player, read from the stand-in's record of calls.
#include <cstdint>
#include <string>
#include <vector>

#include "reaction_fixture.h"
#include "reactions/fight.h"
#include "reactions/fight_moves.h"
#include "reactions/fight_testhooks.h"

namespace rxtest {

constexpr int kLeftButton = 0x01, kRightButton = 0x02, kSpace = 0x20;

// An animation task the plugin handed to a ped's task manager.
struct GivenAnim {
  std::uint32_t frame;
  std::int32_t group, id;
  float blend;
  std::uint32_t flag;
};

// A case's name as a test name: letters and digits, the rest as underscores.
std::string caseName(const char* name);
struct ByName {
  template <class P>
  std::string operator()(const testing::TestParamInfo<P>& info) const {
    return caseName(info.param.name);
  }
};

class FightTest : public ReactionTest {
 protected:
  void SetUp() override;
  // What the game holds in memory before the fight's first tick asks for its blocks.
  virtual void beforeFirstTick() {}

  PlayerFight& fight() const { return *fe_->playerFight; }
  UnstickWatch& unstick() const { return *fe_->unstick; }
  // The player's animation tasks in the call record, from call index `from` on.
  std::vector<GivenAnim> playerAnims(std::size_t from = 0) const;
  // How many times the player's current task was cleared, from call index `from` on.
  int playerTaskClears(std::size_t from = 0) const;
  std::size_t mark() const { return hostsim::hostCalls().size(); }
  // The log's lines from line `from` on that match the pattern whole.
  int countLinesSince(std::size_t from, const std::string& pattern) const;
  // A press of the left button held for `ticks` ticks, then let go: the tick of the release.
  std::uint32_t click(int ticks);
  void key(int vk, bool down) { hostsim::setKeyDown(vk, down); }

  const FightEntries* fe_ = nullptr;
  std::uint32_t player_ = 0;
};

}  // namespace rxtest
