// The mesh operations leave a closed skin closed: after welding by rest position, every edge of
// a cut's sides and of a dented limb is used by exactly two triangles. Checked over tables of
// seeds, noise amplitudes, bends, plane offsets and impact points on a limb with a texture seam,
// where a fault along the seam or in a ragged cap shows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "flesh/cut.h"
#include "flesh/dent.h"

namespace {

using flesh::CutSpec;
using flesh::DentSpec;
using flesh::Mat;
using flesh::V3;

// The test capsule (16 columns and a duplicated seam column at angle 0) on three bones, bent
// at the joint of the first two.
fixture::Rig seamedLimb(float bend) {
  fixture::CapsuleParams p;
  p.bones = 3;
  fixture::Rig rig = fixture::capsule(p);
  if (bend != 0.0f) fixture::pose(rig, fixture::bendAt(rig, 1, bend));
  return rig;
}

// A cut across the joint of bones 1 and 2, the plane following bone 1, `offset` metres along
// the limb from a centimetre past the joint.
CutSpec jointCut(fixture::Rig const& rig, float noiseAmp, float offset, uint32_t seed) {
  const fixture::CapsuleParams p;
  const float joint = p.radius + p.length / 3.0f;
  const Mat& m = rig.mats[1];
  CutSpec s;
  s.pieceBone = 1;
  s.farBone = 2;
  s.radius = p.radius;
  s.planePoint = flesh::applyPoint(m, {0, 0, joint + 0.01f + offset});
  s.planeNormal = flesh::norm(flesh::applyDir(m, {0, 0, 1}));
  s.axisFrom = flesh::applyPoint(m, {0, 0, joint});
  s.axisTo = flesh::applyPoint(rig.mats[2], {0, 0, joint + p.length / 3.0f});
  s.noiseAmp = noiseAmp;
  s.seed = seed;
  s.capTexMax = 256;
  s.capTexSize = 8;  // the texture is not looked at here
  return s;
}

class CutClosure : public ::testing::TestWithParam<float> {};

TEST_P(CutClosure, BothSidesOfASeamedLimbAreClosed) {
  const float noiseAmp = GetParam();
  int cuts = 0;
  for (float bend : {0.0f, 0.3f, 0.5f}) {
    const fixture::Rig rig = seamedLimb(bend);
    for (float offset : {-0.03f, -0.01f, 0.0f, 0.02f})
      for (uint32_t seed = 1; seed <= 8; ++seed) {
        const CutSpec spec = jointCut(rig, noiseAmp, offset, seed * 7919u);
        const flesh::CutResult r = flesh::cut(rig.mesh, rig.skel, rig.mats, spec);
        SCOPED_TRACE("bend " + std::to_string(bend) + ", offset " + std::to_string(offset) + ", seed " +
                     std::to_string(spec.seed));
        ASSERT_FALSE(r.body.tris.empty());
        ASSERT_FALSE(r.piece.tris.empty());
        EXPECT_EQ(fixture::closureError(r.body), "") << "body";
        EXPECT_EQ(fixture::closureError(r.piece), "") << "piece";
        ++cuts;
      }
  }
  EXPECT_EQ(cuts, 96);
}

// From a plain plane to the cut definitions' most ragged surface.
INSTANTIATE_TEST_SUITE_P(NoiseAmplitudes, CutClosure, ::testing::Values(0.0f, 0.025f, 0.035f, 0.045f),
                         [](auto const& info) {
                           return "amp" + std::to_string(int(info.param * 1000.0f + 0.5f));
                         });

struct DentCase {
  const char* name;
  float halfU, halfV, depth;
  uint8_t crushed;
};

void PrintTo(DentCase const& c, std::ostream* os) { *os << c.name; }

class DentClosure : public ::testing::TestWithParam<DentCase> {};

// Blows at points round the limb, several of them across its seam (at angle 0), each into a
// fresh copy of the bent limb.
TEST_P(DentClosure, ADentedSeamedLimbStaysClosed) {
  const DentCase& c = GetParam();
  const fixture::CapsuleParams p;
  const fixture::Rig start = seamedLimb(0.3f);
  ASSERT_EQ(fixture::closureError(start.mesh), "");
  int dents = 0;
  for (float degrees : {-30.0f, -9.0f, 0.0f, 4.0f, 11.25f, 25.0f, 100.0f, 200.0f})
    for (float along : {0.12f, 0.2f, 0.27f, 0.4f})
      for (uint32_t seed : {3u, 40u}) {
        fixture::Rig rig = start;
        const float a = degrees * fixture::kPi / 180.0f;
        // The blow's bone: the capsule's section under the impact.
        const int bone =
            along < p.radius + p.length / 3.0f ? 0 : (along < p.radius + 2 * p.length / 3 ? 1 : 2);
        const Mat& m = rig.mats[static_cast<std::size_t>(bone)];
        DentSpec s;
        s.centre = flesh::applyPoint(m, {p.radius * std::cos(a), p.radius * std::sin(a), along});
        s.dir = flesh::applyDir(m, {std::cos(a), std::sin(a), 0.0f});
        s.inward = -s.dir;
        s.axisU = flesh::applyDir(m, {0, 0, 1});
        s.halfU = c.halfU;
        s.halfV = c.halfV;
        s.depth = c.depth;
        s.crushed = c.crushed;
        s.bumps = seed == 40u ? 0.4f : 0.0f;
        s.seed = seed;
        flesh::dent(rig.mesh, rig.mats, s, nullptr);
        SCOPED_TRACE(std::string("at ") + std::to_string(degrees) + " degrees, " + std::to_string(along) +
                     " m along, seed " + std::to_string(seed));
        EXPECT_EQ(fixture::closureError(rig.mesh), "");
        ++dents;
      }
  EXPECT_EQ(dents, 64);
}

INSTANTIATE_TEST_SUITE_P(Footprints, DentClosure,
                         ::testing::Values(DentCase{"blow", 0.04f, 0.03f, 0.015f, 0},
                                           DentCase{"small_blow", 0.015f, 0.01f, 0.01f, 0},
                                           DentCase{"crush", 0.09f, 0.05f, 0.03f, 1}),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
