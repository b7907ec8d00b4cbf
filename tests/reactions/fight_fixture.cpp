/*
 * Brings the simulated host to a settled fight and turns its growing call record and log into
 * values a test can assert on. SetUp has to succeed first, as it fills the entry table and player
 * handle that the readers use. A test notes an index, acts, then passes that index so earlier
 * calls or lines are not counted.
 */
#include "fight_fixture.h"

#include <cctype>
#include <cstring>
#include <regex>

namespace rxtest {

std::string caseName(const char* name) {
  std::string out;
  // The cast matters because isalnum is undefined for negative char values; "beyond 9 m" becomes
  // "beyond_9_m".
  for (const char* c = name; *c; ++c) out += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return out;
}

void FightTest::SetUp() {
  ReactionTest::SetUp();
  // A fatal assertion in the base SetUp returns only from that function, so it is checked here.
  if (HasFatalFailure()) return;
  using Entry = const FightEntries* (*)();
  const auto entry = reinterpret_cast<Entry>(hostsim::pluginSymbol("lwTestFight"));
  ASSERT_NE(entry, nullptr) << "the Linux plugin carries its fight entry";
  fe_ = entry();
  player_ = hostsim::playerPed();
  beforeFirstTick();
  hostsim::runFrames(2);
  // A game that has run a while: its first two seconds count as just after a move.
  while (hostsim::gameTimeMs() <= 2100) hostsim::runFrame();
}

std::vector<GivenAnim> FightTest::playerAnims(std::size_t from) const {
  const std::uint32_t manager = hostsim::pedIntelligence(player_) + 4;
  std::vector<GivenAnim> out;
  const std::vector<hostsim::HostCall>& calls = hostsim::hostCalls();
  std::uint32_t built = 0;
  GivenAnim pending{};
  for (std::size_t i = from; i < calls.size(); ++i) {
    const hostsim::HostCall& c = calls[i];
    // A built task is only pending until GiveTask passes the same address to the player's manager;
    // a newer build replaces it.
    if (c.routine == hostsim::Routine::PlayAnimTask && c.result) {
      built = c.result;
      pending.frame = c.frame;
      pending.group = static_cast<std::int32_t>(c.args[0]);
      pending.id = static_cast<std::int32_t>(c.args[1]);
      // Copies the bits, since a cast would convert the integer's value instead.
      std::memcpy(&pending.blend, &c.args[2], 4);
      pending.flag = c.args[3];
    } else if (c.routine == hostsim::Routine::GiveTask && c.self == manager && built && c.args[0] == built) {
      out.push_back(pending);
      built = 0;
    }
  }
  return out;
}

int FightTest::playerTaskClears(std::size_t from) const {
  const std::uint32_t manager = hostsim::pedIntelligence(player_) + 4;
  int n = 0;
  const std::vector<hostsim::HostCall>& calls = hostsim::hostCalls();
  for (std::size_t i = from; i < calls.size(); ++i) {
    const hostsim::HostCall& c = calls[i];
    n += c.routine == hostsim::Routine::GiveTask && c.self == manager && c.args[0] == 0 ? 1 : 0;
  }
  return n;
}

int FightTest::countLinesSince(std::size_t from, const std::string& pattern) const {
  const std::regex re(pattern);
  const std::vector<std::string> lines = log();
  int n = 0;
  for (std::size_t i = from; i < lines.size(); ++i) n += std::regex_match(lines[i], re) ? 1 : 0;
  return n;
}

std::uint32_t FightTest::click(int ticks) {
  key(kLeftButton, true);
  hostsim::runFrames(ticks);
  key(kLeftButton, false);
  // The release needs its own frame, so click(1) runs two.
  hostsim::runFrame();
  return hostsim::frameCounter();
}

}  // namespace rxtest
