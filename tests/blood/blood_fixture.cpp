/*
 * Starts the plugin in the simulated host from settings written into the test's folder, then
 * fetches the two entry tables through which tests reach its internals. The counting helpers read
 * those tables and the log, so they need a completed SetUp.
 */
#include "blood_fixture.h"

#include <regex>

#include "hostsim.h"

namespace bloodtest {

void BloodTest::SetUp() {
  lwtest::prepareHost();
  // A fatal assertion inside prepareHost returns only from the function it fails in, so SetUp has
  // to stop here itself.
  if (HasFatalFailure()) return;
  beforeStart();
  ASSERT_TRUE(folder_.ok());
  ASSERT_TRUE(hostsim::writeFile(folder_.file("Limpwright.ini"), "[Limpwright]\n" + ini()));
  ASSERT_TRUE(lwtest::startPlugin(folder_));
  using Entry = const BloodEntries* (*)();
  const auto entry = reinterpret_cast<Entry>(hostsim::pluginSymbol("lwTestBlood"));
  ASSERT_NE(entry, nullptr) << "the Linux plugin carries its blood entry";
  b_ = entry();
  using RxEntry = const ReactionEntries* (*)();
  const auto rx = reinterpret_cast<RxEntry>(hostsim::pluginSymbol("lwTestReactions"));
  ASSERT_NE(rx, nullptr);
  rx_ = rx();
}

// regex_match must cover the whole line, so a pattern for part of a line needs .* around it.
int BloodTest::countLines(const std::string& pattern) const {
  const std::regex re(pattern);
  int n = 0;
  for (const std::string& line : log()) n += std::regex_match(line, re) ? 1 : 0;
  return n;
}

void BloodTest::setTime(std::uint32_t ms) const { hostsim::writeHost<std::uint32_t>(0xB7CB84, ms); }

int BloodTest::activeDrops() const {
  int n = 0;
  for (int i = 0; i < kAirDropCount; ++i) n += b_->airDrops[i].active;
  return n;
}

int BloodTest::activeMist() const {
  int n = 0;
  for (int i = 0; i < kMistCount; ++i) n += b_->mist[i].active;
  return n;
}

int BloodTest::activeSplashes() const {
  int n = 0;
  for (int i = 0; i < kSplashCount; ++i) n += b_->splashes[i].active;
  return n;
}

}  // namespace bloodtest
