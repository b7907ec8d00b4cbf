#include "gore_fixture.h"

#include <regex>

namespace goretest {

void GoreTest::SetUp() {
  lwtest::prepareHost();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(folder_.ok());
  ASSERT_TRUE(hostsim::writeFile(folder_.file("Limpwright.ini"), "[Limpwright]\n" + ini()));
  ASSERT_TRUE(lwtest::startPlugin(folder_));
  using Entry = const GoreEntries* (*)();
  const auto entry = reinterpret_cast<Entry>(hostsim::pluginSymbol("lwTestGore"));
  ASSERT_NE(entry, nullptr) << "the Linux plugin carries its gore test entry";
  gore_ = entry();
}

bool GoreTest::runUntil(const std::function<bool()>& done, int maxFrames) {
  for (int i = 0; i < maxFrames; ++i) {
    if (done()) return true;
    hostsim::runFrame();
  }
  return done();
}

int GoreTest::countLines(const std::string& pattern) const {
  const std::regex re(pattern);
  int n = 0;
  for (const std::string& line : log()) n += std::regex_match(line, re) ? 1 : 0;
  return n;
}

}  // namespace goretest
