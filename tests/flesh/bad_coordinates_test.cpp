// Coordinates that no integer conversion can hold: this binary is built with the undefined
// behaviour sanitizer trapping on every finding (float-to-integer overflow included), so a
// conversion that overflows fails the test instead of passing by luck.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "flesh/mesh.h"
#include "flesh/noise.h"

namespace {

using flesh::V3;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

void setAxis(V3& p, int axis, float value) { (axis == 0 ? p.x : axis == 1 ? p.y : p.z) = value; }

TEST(BadCoordinates, NoiseGivesZero) {
  const float bad[] = {kNaN,          kInf,           -kInf,
                       2147483648.0f, -2147483904.0f, 3e9f,
                       -3e9f,         1e30f,          std::numeric_limits<float>::max()};
  for (float c : bad)
    for (int axis = 0; axis < 3; ++axis) {
      V3 p{0.3f, 0.6f, 0.9f};
      setAxis(p, axis, c);
      for (uint32_t seed : {0u, 1u, 0xFFFFFFFFu})
        EXPECT_EQ(flesh::Noise(seed).at(p), 0.0f) << c << " on axis " << axis;
    }
}

TEST(BadCoordinates, NoiseStillWorksAtTheLargestUsableCoordinates) {
  // The last floats whose floor fits a 32-bit integer, on both sides: the other two
  // coordinates are fractional, so a working sample is not 0.
  int nonZero = 0;
  for (float c : {2147483520.0f, -2147483648.0f})
    for (int axis = 0; axis < 3; ++axis) {
      V3 p{0.3f, 0.6f, 0.9f};
      setAxis(p, axis, c);
      for (uint32_t seed = 0; seed < 8; ++seed) nonZero += flesh::Noise(seed).at(p) != 0.0f;
    }
  EXPECT_GT(nonZero, 40);
}

flesh::Vert vertAt(V3 p) {
  flesh::Vert v;
  v.rest = v.pos = p;
  v.weight[0] = 1.0f;
  return v;
}

TEST(BadCoordinates, WeldingSkipsThem) {
  // An unusable vertex keeps its own id and never captures a later one, not even an
  // identical copy of itself; good vertices around it still weld.
  for (float bad : {kNaN, kInf, -kInf, 1e30f, -1e30f, 5e14f, std::numeric_limits<float>::max()})
    for (int axis = 0; axis < 3; ++axis) {
      SCOPED_TRACE(testing::Message() << bad << " on axis " << axis);
      V3 p{0.1f, 0.2f, 0.3f};
      setAxis(p, axis, bad);
      flesh::Mesh m;
      m.verts = {vertAt({0.1f, 0.2f, 0.3f}), vertAt(p), vertAt(p), vertAt({0.1f, 0.2f, 0.3f})};
      EXPECT_EQ(flesh::weldIds(m), (std::vector<uint32_t>{0, 1, 2, 0}));
    }
}

TEST(BadCoordinates, WeldingKeepsLargeButRoundableOnes) {
  flesh::Mesh m;
  m.verts = {vertAt({4e14f, -4e14f, 1}), vertAt({4e14f, -4e14f, 1})};
  EXPECT_EQ(flesh::weldIds(m), (std::vector<uint32_t>{0, 0}));
}

}  // namespace
