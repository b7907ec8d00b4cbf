// The model information the plugin reads in place lies at word boundaries, as the game's does:
// the plugin reads the collision-model pointer and the box as words and floats.
#include <gtest/gtest.h>

#include "layout.h"
#include "plugin_run.h"

namespace {

TEST(ModelRecords, SitAtWordBoundaries) {
  lwtest::prepareHost();
  for (std::uint16_t model = 400; model < 404; ++model) {
    hostsim::defineModel(model, {-1, -2, 0}, {1, 2, 1.5f});
    const std::uint32_t info = hostsim::readHost<std::uint32_t>(hostsim::layout::kModelInfos + 4u * model);
    ASSERT_NE(info, 0u);
    EXPECT_EQ(info % 4, 0u) << "model " << model;
    const std::uint32_t collision =
        hostsim::readHost<std::uint32_t>(info + hostsim::layout::kModelInfoCollision);
    EXPECT_EQ((info + hostsim::layout::kModelInfoCollision) % 4, 0u);
    EXPECT_EQ(collision % 4, 0u) << "model " << model;
  }
}

}  // namespace
