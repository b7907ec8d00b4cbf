// Blood spreading on rebuilt skin, stepped by the plugin's own frames: steps at least 350 ms
// apart, at most two stains written a step and each only when it grew enough, the last write at
// full size before the entry leaves, every write between a lock and an unlock, and entries
// whose ped or geometry went erased without a write.
#include <cmath>

#include "gore/blood_grow.h"
#include "gore_fixture.h"

namespace {

using goretest::addr;
using goretest::as;
using goretest::GoreTest;

constexpr float kR1 = 0.2f, kR2 = 0.4f, kX = 0.1f, kY = 0.05f;

class BloodGrowth : public GoreTest {
 protected:
  // A ped wearing a geometry of its own, and an entry on it that indexes `verts`.
  struct Stain {
    std::uint32_t ped, geometry;
  };
  Stain wearer(float x) {
    const std::uint32_t ped = standingPed(x, 4);
    const std::uint32_t g = hostsim::makeSkinnedGeometry({});
    hostsim::setPedGeometry(ped, g);
    hostsim::callCalled(hostsim::Routine::GeometryDestroy, 0, {g});
    return {ped, g};
  }
  Stain stain(float x, float seconds, std::vector<std::uint32_t> verts = {0, 1, 2}) {
    return stainOn(wearer(x), seconds, verts);
  }
  // `agoMs`: made that long ago.
  Stain stainOn(Stain w, float seconds, std::vector<std::uint32_t> verts = {0, 1, 2},
                std::uint32_t agoMs = 0) {
    const std::uint32_t ped = w.ped, g = w.geometry;
    BloodGrow e;
    e.owner = as<void>(ped);
    e.atomic = as<void>(hostsim::pedSkinnedAtomic(ped));
    e.geometry = as<void>(g);
    e.layer.verts = verts;
    e.layer.planar.assign(verts.size(), flesh::V2{kX, kY});
    e.layer.r1 = kR1;
    e.layer.r2 = kR2;
    e.startMs = hostsim::gameTimeMs() - agoMs;
    e.duration = seconds;
    gore_->bloodGrow->push_back(e);
    return {ped, g};
  }
  // The growth that the first vertex's coordinate shows.
  static float growthOf(std::uint32_t geometry) {
    const std::uint32_t uv = hostsim::readHost<std::uint32_t>(geometry + 0x34);
    const float u = hostsim::readHost<float>(uv);
    return (kX / (u - 0.5f) / kR1 - 0.45f) / 0.55f;
  }
  static int writesOn(std::uint32_t geometry) { return hostsim::geometryInfo(geometry).locks; }
};

TEST_F(BloodGrowth, AStainGrowsInStepsAndLeavesAfterItsLastWriteAtFullSize) {
  const Stain s = stain(0, 7.0f);
  std::vector<float> written;
  std::vector<std::uint32_t> at;
  for (int frame = 0; frame < 500 && !gore_->bloodGrow->empty(); ++frame) {
    const int before = writesOn(s.geometry);
    hostsim::runFrame();
    if (writesOn(s.geometry) == before) continue;
    ASSERT_EQ(writesOn(s.geometry), before + 1) << "one write a step";
    written.push_back(growthOf(s.geometry));
    at.push_back(hostsim::gameTimeMs());
  }
  ASSERT_TRUE(gore_->bloodGrow->empty());
  ASSERT_GE(written.size(), 3u);
  EXPECT_NEAR(written.front(), 0.0f, 0.1f) << "written small in its first step";
  EXPECT_NEAR(written.back(), 1.0f, 1e-4f) << "and once at full size before it leaves";
  for (std::size_t i = 1; i < written.size(); ++i) {
    EXPECT_GE(at[i] - at[i - 1], 350u);
    if (i + 1 < written.size()) {
      EXPECT_GT(written[i] - written[i - 1], 0.06f - 1e-4f);
    }
  }
  const hostsim::GeometryInfo g = hostsim::geometryInfo(s.geometry);
  EXPECT_EQ(g.writesWhileUnlocked, 0) << "every write inside a lock";
  EXPECT_EQ(g.locks, g.unlocks);
  EXPECT_EQ(g.lockFlags, 0);
}

TEST_F(BloodGrowth, AStepWritesTwoStainsAndTheThirdKeepsItsEntryForItsLastWrite) {
  // Three stains all past their time: each owes its final write.
  const Stain a = wearer(-2), b = wearer(0), c = wearer(2);
  for (const Stain& w : {a, b, c}) stainOn(w, 0.1f, {0, 1, 2}, 500);
  ASSERT_TRUE(runUntil([&] { return writesOn(a.geometry) > 0; }, 25));
  ASSERT_EQ(gore_->bloodGrow->size(), 1u);
  EXPECT_EQ(writesOn(a.geometry), 1);
  EXPECT_EQ(writesOn(b.geometry), 1);
  EXPECT_EQ(writesOn(c.geometry), 0) << "the third waits for the next step";
  hostsim::runFrames(17);
  EXPECT_EQ(writesOn(c.geometry), 0) << "not before 350 ms";
  hostsim::runFrames(2);
  EXPECT_TRUE(gore_->bloodGrow->empty());
  EXPECT_EQ(writesOn(c.geometry), 1);
  EXPECT_NEAR(growthOf(c.geometry), 1.0f, 1e-4f);
}

TEST_F(BloodGrowth, IndicesPastTheVerticesAreSkippedAndTheRestWritten) {
  const Stain s = stainOn(wearer(0), 0.1f, {999999, 0, 70000}, 500);
  hostsim::runFrames(25);
  EXPECT_TRUE(gore_->bloodGrow->empty());
  EXPECT_EQ(writesOn(s.geometry), 1);
  EXPECT_NEAR(growthOf(s.geometry), 1.0f, 1e-4f);
}

TEST_F(BloodGrowth, AStainWhosePedOrGeometryWentIsErasedWithoutAWrite) {
  const Stain gone = wearer(-2), rebuilt = wearer(2);
  stainOn(gone, 7.0f);
  stainOn(rebuilt, 7.0f);
  hostsim::freePed(gone.ped);
  hostsim::setPedGeometry(rebuilt.ped, hostsim::humanoidGeometry());  // the game rebuilt it
  hostsim::runFrames(25);
  EXPECT_TRUE(gore_->bloodGrow->empty());
  EXPECT_EQ(writesOn(rebuilt.geometry), 0);
}

}  // namespace
