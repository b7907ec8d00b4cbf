// Frame-time reports from a scripted clock: frames of a chosen length, with a chosen share of it
// spent inside the plugin (an explosion whose game routine takes that long, inside the plugin's
// "blast" section).
#include <dlfcn.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/testhooks.h"
#include "plugin_run.h"

namespace {

using hostsim::Routine;

class FrameReport : public testing::Test {
 protected:
  void SetUp() override {
    lwtest::prepareHost();
    hostsim::scriptClocks();
    ASSERT_TRUE(lwtest::startPlugin(folder_));
    auto entry = reinterpret_cast<const SurfaceEntries* (*)()>(hostsim::pluginSymbol("lwTestSurface"));
    ASSERT_NE(entry, nullptr);
    surface_ = entry();
  }

  // One frame of `ms` on the wall clock, `ownMs` of it in the plugin's blast section.
  void frame(double ms, double ownMs = 0) {
    if (ownMs > 0) {
      hostsim::setRoutineCost(Routine::Explosion, ownMs);
      hostsim::gameExplosion(nullptr, 0, 0, 0, 0, 0, 0);
      hostsim::setRoutineCost(Routine::Explosion, 0);
    }
    hostsim::setFrameCost(ms - ownMs);
    hostsim::runFrame();
  }
  void frames(int n, double ms = 20) {
    for (int i = 0; i < n; ++i) frame(ms);
  }

  std::vector<std::string> perfLines() const {
    std::vector<std::string> out;
    for (const std::string& line : lwtest::logLines(folder_))
      if (line.rfind("perf: ", 0) == 0) out.push_back(line);
    return out;
  }

  lwtest::PluginFolder folder_;
  const SurfaceEntries* surface_ = nullptr;
};

TEST_F(FrameReport, SlowFramesMostlyOursLogAHitchAtMostOnceIn500GameMs) {
  frames(30);  // past the first 500 game-ms
  frame(100, 40);
  frames(14);
  frame(100, 40);  // 300 game-ms after the first line: quiet
  frames(14);
  frame(100, 40);  // 600 game-ms after it
  frames(30);
  frame(100, 30);  // slow, but mostly the game's
  frames(30);
  frame(70, 40);  // not slow
  frames(30);
  frame(71, 40);
  lwtest::expectLinesMatch(perfLines(),
                           {
                               lwtest::literal("perf: HITCH - frame 100 ms, ours 40 ms: blast 40.0"),
                               lwtest::literal("perf: HITCH - frame 100 ms, ours 40 ms: blast 40.0"),
                               lwtest::literal("perf: HITCH - frame 71 ms, ours 40 ms: blast 40.0"),
                           });
}

TEST_F(FrameReport, TheGorePipelinesBudgetedWorkIsListedButNotCountedAsOurs) {
  frames(30);
  // 50 ms of mesh copy and 30 of our own: counted, the mesh copy would make it a hitch.
  surface_->perfMs[12] = 50;
  frame(100, 30);
  frames(30);
  surface_->perfMs[13] = 20;
  surface_->perfMs[12] = 0.5;  // below a millisecond: not listed
  frame(100, 40);
  lwtest::expectLinesMatch(perfLines(),
                           {lwtest::literal("perf: HITCH - frame 100 ms, ours 40 ms: blast 40.0, geometry "
                                            "rebuilt 20.0")});
}

TEST_F(FrameReport, SummaryEvery15GameSecondsNamesTheWorstFrame) {
  const std::uint32_t start = hostsim::gameTimeMs();
  ASSERT_LT(start, 1000u);
  frames(2);  // the world update of frame number 0 does nothing: the first report closes frame 1
  frame(20, 2);
  frame(20, 3);  // the worst
  frame(20, 2.5);
  // The first summary comes with the first world update past 15000 game-ms; until then, none.
  while (hostsim::gameTimeMs() <= 15000) {
    frame(20);
    ASSERT_TRUE(perfLines().empty()) << perfLines()[0];
  }
  frame(20);
  const std::vector<std::string> first = perfLines();
  ASSERT_EQ(first.size(), 1u);
  // Every frame 20 ms, the first counted one 0 (nothing before it to measure from): just over 50 fps.
  lwtest::expectLinesMatch(first, {R"(perf: \d+ frames \(50 fps\), ours 0\.01 ms a frame, worst 3\.0 ms )"
                                   R"(\(blast 3\.0\), frames over 70 ms: 0)"});
  // The next period starts afresh: its worst frame is its own.
  frame(90, 1);
  while (hostsim::gameTimeMs() <= 30100) frame(20);
  lwtest::expectLinesMatch(
      perfLines(), {lwtest::literal(first[0]), R"(perf: 75\d frames \(\d\d fps\), ours 0\.00 ms a frame, )"
                                               R"(worst 1\.0 ms \(blast 1\.0\), frames over 70 ms: 1)"});
}

TEST_F(FrameReport, SwitchedOffTheReportStopsAndTheNextFrameSpansTheGap) {
  frames(30);
  lwtest::pluginSettings().Enabled = 0;
  frames(10);
  lwtest::pluginSettings().Enabled = 1;
  // The ten frames off and this one: had they been counted, this would be a frame of 160 ms.
  frame(160, 150);
  lwtest::expectLinesMatch(perfLines(),
                           {lwtest::literal("perf: HITCH - frame 360 ms, ours 150 ms: blast 150.0")});
}

}  // namespace
