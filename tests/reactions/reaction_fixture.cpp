/*
 * Brings up the plugin for one test and gives the tests their means to drive and observe it. SetUp
 * prepares the host, writes the ini, starts the plugin and then fetches the reaction entries into
 * rx_. The slot lookups read the plugin's state through rx_, so they work only after SetUp has
 * succeeded. Peds, shots and frames go through the host, and the outcome is read back from slots,
 * matrices and the log.
 */
#include "reaction_fixture.h"

#include <cmath>
#include <cstdio>
#include <regex>

namespace rxtest {

namespace {

bool near(vok::V3 a, hostsim::Vec3 b, float t) {
  return std::fabs(a.x - b.x) <= t && std::fabs(a.y - b.y) <= t && std::fabs(a.z - b.z) <= t;
}
bool near(hostsim::Vec3 a, hostsim::Vec3 b, float t) {
  return std::fabs(a.x - b.x) <= t && std::fabs(a.y - b.y) <= t && std::fabs(a.z - b.z) <= t;
}

}  // namespace

void ReactionTest::SetUp() {
  lwtest::prepareHost();
  // A fatal assertion inside a helper returns only from that helper, so SetUp has to stop by
  // itself.
  if (HasFatalFailure()) return;
  ASSERT_TRUE(folder_.ok());
  ASSERT_TRUE(hostsim::writeFile(folder_.file("Limpwright.ini"), "[Limpwright]\n" + ini()));
  ASSERT_TRUE(lwtest::startPlugin(folder_));
  using Entry = const ReactionEntries* (*)();
  const auto entry = reinterpret_cast<Entry>(hostsim::pluginSymbol("lwTestReactions"));
  ASSERT_NE(entry, nullptr) << "the Linux plugin carries its test entry";
  rx_ = entry();
}

std::uint32_t ReactionTest::standingPed(float x, float y) {
  const std::uint32_t ped = hostsim::createPed(x, y, hostsim::kRootHeight);
  // Heading 0 faces +y; the player stands at the origin.
  const float heading = std::atan2(x, -y);
  // For a ped at (0, 3) the heading is atan2(0, -3), half a turn from +y, so it looks along -y to
  // the origin.
  hostsim::setMatrix(ped, hostsim::placement({x, y, hostsim::kRootHeight}, heading));
  hostsim::runFrames(25);
  return ped;
}

void ReactionTest::shoot(std::uint32_t ped, std::int32_t damage, std::int32_t piece, std::int32_t weapon) {
  hostsim::gameDamage(ped, hostsim::playerPed(), weapon, damage, piece, 0);
}

// The condition is tested before each frame and once more after the last, so one that already
// holds costs no frame.
bool ReactionTest::runUntil(const std::function<bool()>& done, int maxFrames) {
  for (int i = 0; i < maxFrames; ++i) {
    if (done()) return true;
    hostsim::runFrame();
  }
  return done();
}

PedSlot* ReactionTest::slotOf(std::uint32_t ped) const {
  for (int i = 0; i < rx_->slotCount; ++i) {
    PedSlot& s = rx_->slots[i];
    // The state is tested too, since a slot that is none may still hold the pointer of its former
    // ped. The result points into the plugin's own array and follows whatever that slot is used
    // for next.
    if (s.state != SlotState::none && s.ped == as(ped)) return &s;
  }
  return nullptr;
}

SlotState ReactionTest::stateOf(std::uint32_t ped) const {
  const PedSlot* s = slotOf(ped);
  return s ? s->state : SlotState::none;
}

int ReactionTest::countLines(const std::string& pattern) const {
  const std::regex re(pattern);
  int n = 0;
  for (const std::string& line : log()) n += std::regex_match(line, re) ? 1 : 0;
  return n;
}

bool followsShoulders(int node) {
  const hostsim::Humanoid& h = hostsim::humanoid();
  // Climbs from the node through its parents, the node itself included, and ends when the parent
  // index leaves the bone table.
  for (int n = node; n >= 0 && n < static_cast<int>(h.bones.size()); n = h.bones[n].parent) {
    if (h.bones[n].id == 31 || h.bones[n].id == 21) return true;
  }
  return false;
}

std::string hex(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", address);
  return text;
}

bool sameRows(const HostMatrix& a, const hostsim::Mat& b, float t) {
  return near(a.right, b.right, t) && near(a.up, b.up, t) && near(a.at, b.at, t) && near(a.pos, b.pos, t);
}

bool sameRows(const hostsim::Mat& a, const hostsim::Mat& b, float t) {
  return near(a.right, b.right, t) && near(a.up, b.up, t) && near(a.at, b.at, t) && near(a.pos, b.pos, t);
}

}  // namespace rxtest
