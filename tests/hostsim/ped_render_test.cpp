// The stand-in's drawing of a ped: the geometry its atomic wears now, posed by its skeleton, in
// its materials' colours, through the one rasteriser.
#include <gtest/gtest.h>

#include "plugin_run.h"

namespace {

class PedRender : public testing::Test {
 protected:
  void SetUp() override { lwtest::prepareHost(); }

  // The ped from its front, with its chest at the picture's centre.
  static hostsim::raster::Target draw(std::uint32_t ped) {
    hostsim::raster::Target t = hostsim::raster::makeTarget(64, 96, true);
    hostsim::raster::clear(t, 0xFF000000u);
    const hostsim::Vec3 chest = hostsim::bonePosition(ped, 4);
    EXPECT_TRUE(hostsim::drawPed(t, hostsim::pedView(ped, chest, 3.0f, 0.0f, 0.8f, 64, 96), ped));
    return t;
  }
};

TEST_F(PedRender, DrawsTheGeometryItsAtomicWearsInItsMaterialsColours) {
  const std::uint32_t ped = hostsim::createPed(0, 3, hostsim::kRootHeight);
  hostsim::setMatrix(ped, hostsim::placement({0, 3, hostsim::kRootHeight}, 3.14159265f));
  hostsim::runFrames(2);
  const hostsim::raster::Target own = draw(ped);
  EXPECT_NE(own.at(32, 48), 0xFF000000u) << "the chest covers the centre";
  EXPECT_EQ(own.at(2, 2), 0xFF000000u) << "and not the corner";

  // Another geometry with every material green: the picture follows what the atomic wears.
  const std::uint32_t g = hostsim::makeSkinnedGeometry({});
  const std::uint8_t green[4] = {0, 255, 0, 255};
  const std::uint32_t material = hostsim::makeMaterial(green);
  const std::uint32_t list = hostsim::readHost<std::uint32_t>(g + 0x20);
  for (int i = 0; i < hostsim::readHost<std::int32_t>(g + 0x24); ++i)
    hostsim::writeHost<std::uint32_t>(list + 4u * static_cast<std::uint32_t>(i), material);
  hostsim::setPedGeometry(ped, g);
  const hostsim::raster::Target now = draw(ped);
  const std::uint32_t c = now.at(32, 48);
  EXPECT_EQ((c >> 16) & 0xFF, 0u);
  EXPECT_GT((c >> 8) & 0xFF, 64u);
  EXPECT_EQ(c & 0xFF, 0u);

  // Posed by the skeleton: the body moved half a metre aside is drawn aside.
  for (int n = 0; n < hostsim::pedNodeCount(ped); ++n) {
    hostsim::Mat m = hostsim::nodeMatrix(ped, n);
    m.pos.x += 0.5f;
    hostsim::setNodeMatrix(ped, n, m);
  }
  hostsim::raster::Target t = hostsim::raster::makeTarget(64, 96, true);
  hostsim::raster::clear(t, 0xFF000000u);
  hostsim::drawPed(t, hostsim::pedView(ped, {0, 3, 1.3f}, 3.0f, 0.0f, 0.8f, 64, 96), ped);
  EXPECT_EQ(t.at(32, 48), 0xFF000000u) << "nothing where it stood";
}

}  // namespace
