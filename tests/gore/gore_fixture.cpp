#include "gore_fixture.h"

#include <chrono>
#include <cmath>
#include <regex>
#include <thread>

#include "worked_frames.h"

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

bool GoreTest::runUntilWorked(const std::function<bool()>& done, double seconds) {
  // Frames run at the game's pace would race ahead of a worker the machine starves: a ped whose
  // reaction ends before its job lands drops the result, and the wait then holds for nothing.
  // So each frame is followed by the worker finishing what it holds.
  hostsim::WorkedFrames worked;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    hostsim::runFrame();
    const double left = std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
    hostsim::waitForWorker(left > 0.0 ? left : 0.0);
  }
  return done();
}

bool GoreTest::waitFor(const std::function<bool()>& done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return done();
}

std::uint32_t GoreTest::standingPed(float x, float y) {
  const std::uint32_t ped = hostsim::createPed(x, y, hostsim::kRootHeight);
  const float heading = std::atan2(x, -y);  // heading 0 faces +y; the player stands at the origin
  hostsim::setMatrix(ped, hostsim::placement({x, y, hostsim::kRootHeight}, heading));
  hostsim::runFrames(5);
  return ped;
}

hostsim::ShotHit GoreTest::shootAt(std::uint32_t ped, std::int32_t boneId, std::int32_t weapon,
                                   std::int32_t damage, hostsim::Vec3 offset) {
  const hostsim::Vec3 at = hostsim::bonePosition(ped, boneId) + offset;
  const hostsim::Vec3 pos = hostsim::entityPosition(ped);
  hostsim::Vec3 back = hostsim::unit(hostsim::Vec3{-pos.x, -pos.y, 0.0f});
  const hostsim::Vec3 from = at + back * 3.0f;
  return hostsim::gameShot(hostsim::playerPed(), ped, weapon, from, at + (at - from) * 0.5f, damage);
}

const ReactionEntries* GoreTest::rx() const {
  using Entry = const ReactionEntries* (*)();
  return reinterpret_cast<Entry>(hostsim::pluginSymbol("lwTestReactions"))();
}

int GoreTest::countLines(const std::string& pattern) const {
  const std::regex re(pattern);
  int n = 0;
  for (const std::string& line : log()) n += std::regex_match(line, re) ? 1 : 0;
  return n;
}

}  // namespace goretest
