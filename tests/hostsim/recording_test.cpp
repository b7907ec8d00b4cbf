// Reaction recordings in the stand-in, read back with the recording reader: what one reaction
// writes, the ring of files, and files that two live reactions would share.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/testhooks.h"
#include "plugin_run.h"
#include "reactions/slots.h"
#include "recording/recording_file.h"

namespace {

// Runs the plugin with recording switched on, shoots peds through the host's damage call, steps
// frames, and parses the CSV files to compare them with the live slot table. The fixture's start
// must come first, because it loads the plugin and fetches that table. A non-null recStream in a
// slot means its recording is still open, so tests wait for it to turn null before they read a
// finished file, or flush it by hand.
constexpr std::int32_t kPistol = 22, kTorso = 3;
constexpr float kPi = 3.14159265f;

class Recording : public testing::Test {
 protected:
  // The ini has to be on disk before the plugin starts. The extra lines land inside the
  // [Limpwright] section, so they need no header of their own.
  void start(const std::string& ini) {
    lwtest::prepareHost();
    hostsim::writeFile(folder_.file("Limpwright.ini"), "[Limpwright]\nRecord=1\n" + ini);
    ASSERT_TRUE(lwtest::startPlugin(folder_));
    rx_ = reinterpret_cast<const ReactionEntries* (*)()>(hostsim::pluginSymbol("lwTestReactions"))();
    hostsim::runFrames(2);
  }
  // A ped in front of the player, facing him; the game animates it for a while.
  std::uint32_t place(float x) {
    const std::uint32_t ped = hostsim::createPed(x, 3, hostsim::kRootHeight);
    hostsim::setMatrix(ped, hostsim::placement({x, 3, hostsim::kRootHeight}, kPi));
    return ped;
  }
  // Runs no frame. Tests look at the slot straight afterwards, so they rely on the damage call
  // itself taking the slot and opening the file.
  void hit(std::uint32_t ped, std::int32_t damage = 120, std::int32_t piece = kTorso) {
    hostsim::gameDamage(ped, hostsim::playerPed(), kPistol, damage, piece, 0);
  }
  std::uint32_t shoot(float x, std::int32_t damage = 120, std::int32_t piece = kTorso) {
    const std::uint32_t ped = place(x);
    hostsim::runFrames(25);
    hit(ped, damage, piece);
    return ped;
  }
  // Skips slots in state none whatever ped they name, and returns null when the ped has no
  // reaction. The 32-bit handle is widened through uintptr_t before it becomes a pointer, as
  // pointers may be wider here.
  PedSlot* slotOf(std::uint32_t ped) const {
    for (int i = 0; i < rx_->slotCount; ++i) {
      PedSlot& s = rx_->slots[i];
      if (s.state != SlotState::none && s.ped == reinterpret_cast<CPed*>(static_cast<std::uintptr_t>(ped)))
        return &s;
    }
    return nullptr;
  }
  // Frames until the ped's recording is closed (at most `limit`).
  void untilClosed(std::uint32_t ped, int limit = 600) {
    // Running out of frames is not reported: a test that depends on the end checks recStream
    // itself.
    for (int i = 0; i < limit; ++i) {
      const PedSlot* s = slotOf(ped);
      if (!s || !s->recStream) return;
      hostsim::runFrame();
    }
  }
  std::string file(int number) const {
    char name[40];
    std::snprintf(name, sizeof name, "Limpwright_rec/rec_%03d.csv", number);
    return folder_.file(name);
  }
  recfile::Recording read(int number) const {
    recfile::Recording r;
    std::string error;
    EXPECT_TRUE(recfile::read(file(number), &r, &error)) << error;
    return r;
  }
  // Eight upper-case digits with leading zeros, the form in which the file names its ped: 0x1A2B
  // gives 00001A2B.
  static std::string hex(std::uint32_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "%08X", v);
    return s;
  }

  lwtest::PluginFolder folder_;
  const ReactionEntries* rx_ = nullptr;
};

TEST_F(Recording, AShotPedsFallReadsBackFrameByFrameToItsEnd) {
  start("");
  const std::uint32_t ped = shoot(0);
  const PedSlot* slot = slotOf(ped);
  ASSERT_NE(slot, nullptr);
  ASSERT_NE(slot->recStream, nullptr);
  const int nodes = slot->nodeCount;
  untilClosed(ped);
  ASSERT_EQ(slotOf(ped)->recStream, nullptr) << "the recording ends";
  // The slot outlives its recording, so the frame count can still be read after the file is
  // closed.
  const int framesWritten = slotOf(ped)->recFrames;

  const recfile::Recording r = read(0);
  // problems[0] is evaluated only when the expectation fails, which means the list has an entry.
  EXPECT_TRUE(r.problems.empty()) << r.problems[0];
  EXPECT_EQ(r.ped, hex(ped));
  EXPECT_EQ(r.weapon, kPistol);
  EXPECT_EQ(r.damage, 120);
  EXPECT_EQ(r.piece, kTorso);
  EXPECT_EQ(r.nodeCount, nodes);
  EXPECT_EQ(static_cast<int>(r.boneIds.size()), nodes);
  ASSERT_EQ(r.pointNodes.size(), 17u);
  ASSERT_EQ(r.bodies.size(), 12u);
  EXPECT_EQ(r.bodies[0].a, 0);

  ASSERT_GT(r.frames.size(), 20u);
  EXPECT_EQ(static_cast<int>(r.frames.size()), framesWritten);
  int physicsFrames = 0;
  for (std::size_t i = 0; i < r.frames.size(); ++i) {
    const recfile::Frame& f = r.frames[i];
    // Three values for each of the 17 points make 51; below, six for each of the 12 bodies make
    // 72.
    ASSERT_EQ(f.points.size(), 51u) << i;
    ASSERT_EQ(static_cast<int>(f.nodes.size()), 9 * nodes) << i;
    if (f.state == static_cast<int>(SlotState::physics)) {
      ++physicsFrames;
      EXPECT_EQ(f.bodies.size(), 72u) << "12 bodies in the physics, frame " << i;
    }
    if (i) {
      EXPECT_GT(f.frame, r.frames[i - 1].frame) << "one a frame";
    }
  }
  EXPECT_GT(physicsFrames, 10);
  // A start, at least one state change and an end make three; the check also guards events[1].
  // Comparing rfind(text, 0) with 0 tests for a prefix.
  ASSERT_GE(r.events.size(), 3u);
  EXPECT_EQ(r.events.front().text, "start weapon 22 piece 3 dead 1");
  EXPECT_EQ(r.events[1].text.rfind("state physics ", 0), 0u) << r.events[1].text;
  EXPECT_EQ(r.events.back().text.rfind("end corpse", 0), 0u) << r.events.back().text;
}

TEST_F(Recording, AFlinchRecordsTheAnimationWithoutBodies) {
  start("Flinch=0\n");
  const std::uint32_t ped = shoot(0, 10, kTorso);
  const PedSlot* slot = slotOf(ped);
  ASSERT_NE(slot, nullptr);
  ASSERT_EQ(slot->state, SlotState::handback) << "a light hit: the ped keeps its feet";
  const float startGround = slot->startGround;
  hostsim::runFrames(5);
  // A second update in the same frame (the per-frame world update after the pre-render, say)
  // writes no second frame.
  rx_->updateReaction(reinterpret_cast<CPed*>(static_cast<std::uintptr_t>(ped)), slotOf(ped));
  hostsim::runFrames(5);
  // The recording is still open, so its buffered rows must be flushed before the file is read. If
  // the slot has gone, fflush(nullptr) flushes every open output stream.
  std::fflush(slotOf(ped) ? slotOf(ped)->recStream : nullptr);
  const recfile::Recording r = read(0);
  ASSERT_GE(r.frames.size(), 5u);
  for (std::size_t i = 1; i < r.frames.size(); ++i) EXPECT_GT(r.frames[i].frame, r.frames[i - 1].frame);
  int stateLines = 0;
  for (const recfile::Event& e : r.events) stateLines += e.text.rfind("state ", 0) == 0;
  // The state is logged on a change, not once a frame: over ten frames there is a single line.
  EXPECT_EQ(stateLines, 1);
  for (const recfile::Event& e : r.events) {
    if (e.text.rfind("state ", 0) == 0) {
      EXPECT_EQ(e.text, "state handback -");
    }
  }
  for (const recfile::Frame& f : r.frames) {
    EXPECT_EQ(f.mode, -1);
    EXPECT_FLOAT_EQ(f.strength, -1);
    EXPECT_FLOAT_EQ(f.balancedTime, -1);
    EXPECT_NEAR(f.groundZ, startGround, 0.0005f);
    EXPECT_TRUE(f.bodies.empty());
  }
}

TEST_F(Recording, FilesFormARingOfRecordMax) {
  start("RecordMax=3\n");
  std::vector<std::uint32_t> peds;
  for (int i = 0; i < 5; ++i) {
    peds.push_back(shoot(static_cast<float>(2 * i - 4)));
    untilClosed(peds.back());
  }
  // Five reactions one after the other: 000, 001, 002, 000, 001.
  EXPECT_EQ(read(0).ped, hex(peds[3]));
  EXPECT_EQ(read(1).ped, hex(peds[4]));
  EXPECT_EQ(read(2).ped, hex(peds[2]));
  EXPECT_FALSE(hostsim::fileExists(file(3)));
}

TEST_F(Recording, ALiveRecordingsFileIsPassedOverAndWithEveryFileHeldTheReactionGoesUnrecorded) {
  start("RecordMax=2\nMaxActive=8\nFlinch=0\n");
  // Three at once: the third finds both files held by the others. The second only flinches, and
  // records for the whole clutch time.
  const std::uint32_t a = place(-3), b = place(0), c = place(3), d = place(6);
  hostsim::runFrames(25);
  hit(a);
  hit(b, 10, kTorso);
  // No frame runs between the hits, so a and b still hold 000 and 001 when c asks for a file.
  hit(c);
  ASSERT_NE(slotOf(a)->recStream, nullptr);
  ASSERT_NE(slotOf(b)->recStream, nullptr);
  // c has a slot all the same: the reaction goes on without a file.
  EXPECT_EQ(slotOf(c)->recStream, nullptr);
  EXPECT_EQ(slotOf(a)->recNumber, 0);
  EXPECT_EQ(slotOf(b)->recNumber, 1);
  untilClosed(a);
  ASSERT_NE(slotOf(b)->recStream, nullptr) << "b still holds its wound";
  // The next, while b still records into 001, takes 000 again whatever the ring's turn.
  hit(d);
  ASSERT_NE(slotOf(b)->recStream, nullptr) << "b still records";
  ASSERT_NE(slotOf(d)->recStream, nullptr);
  EXPECT_EQ(slotOf(d)->recNumber, 0);
  untilClosed(b);
  untilClosed(d);
  EXPECT_EQ(read(0).ped, hex(d));
  EXPECT_EQ(read(1).ped, hex(b));
}

}  // namespace
