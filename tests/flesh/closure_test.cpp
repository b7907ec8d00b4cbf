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

#include "body_fixtures.h"
#include "fixtures.h"
#include "flesh/cut.h"
#include "flesh/dent.h"
#include "surgery_checks.h"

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

// The first skin triangle of `m` (a material below `skinMats`) with two corners welded
// together: a triangle folded flat, or laid over its neighbour.
std::string foldedSkin(flesh::Mesh const& m, std::size_t skinMats) {
  const std::vector<uint32_t> w = flesh::weldIds(m);
  for (std::size_t t = 0; t < m.tris.size(); ++t) {
    const uint32_t* c = m.tris[t].v;
    if (static_cast<std::size_t>(m.tris[t].mat) < skinMats &&
        (w[c[0]] == w[c[1]] || w[c[1]] == w[c[2]] || w[c[2]] == w[c[0]]))
      return "triangle " + std::to_string(t) + " folds flat";
  }
  return {};
}

// Where the cut passes within a fraction of a millimetre of a vertex, the edges from it are
// crossed within its weld cell, or within one cell of each other. Two small limbs side by side
// on one bone, cut once near one of their rings of vertices, give each side two openings, one
// of them left uncapped: its rim must still run between vertices marked as on the cut, and no
// triangle may fold flat. Also the thin flap, grazed by a ragged cut that leaves two openings on
// each side, and cut beside a vertex of its knife-edge rim.
TEST(CutClosure, ACrossingBesideAVertexFoldsNothing) {
  struct Case {
    std::string what;
    fixture::Rig rig;
    CutSpec spec;
  };
  std::vector<Case> cases;
  fixture::CapsuleParams p;
  p.radius = 0.003f;
  p.length = 0.006f;  // rings 1 mm apart
  p.rings = 7;
  p.segments = 8;
  p.capRings = 2;
  p.bones = 1;
  fixture::Rig pair = fixture::capsule(p);
  {
    const std::size_t nv = pair.mesh.verts.size(), nt = pair.mesh.tris.size();
    for (std::size_t i = 0; i < nv; ++i) {
      flesh::Vert v = pair.mesh.verts[i];
      v.rest.x += 0.01f;
      v.pos.x += 0.01f;
      pair.mesh.verts.push_back(v);
    }
    for (std::size_t t = 0; t < nt; ++t) {
      flesh::Tri tri = pair.mesh.tris[t];
      for (uint32_t& c : tri.v) c += static_cast<uint32_t>(nv);
      pair.mesh.tris.push_back(tri);
    }
  }
  const float ring = p.radius + 0.003f;
  for (int offset = -8; offset <= 8; ++offset)
    for (float tilt : {0.0f, 0.008f, 0.02f}) {
      CutSpec s;
      s.pieceBone = 0;
      s.radius = 0.05f;
      s.noiseAmp = 0.0f;
      s.maxEdge = 0.05f;
      s.planeNormal = flesh::norm(V3{tilt, 0.3f * tilt, 1.0f});
      s.planePoint = {0.0f, 0.0f, ring + 0.000005f * static_cast<float>(offset)};
      s.axisFrom = {0.0f, 0.0f, 0.0f};
      s.axisTo = {0.0f, 0.0f, 0.02f};
      s.capTexMax = 8;
      s.capTexSize = 8;
      cases.push_back(
          {"two limbs, plane " + std::to_string(5 * offset) + " um from a ring, tilt " + std::to_string(tilt),
           pair, s});
    }
  {
    // The flap turned and moved off the origin; the cut's plane passes beside it and only the
    // noise reaches into it.
    Case c{"thin flap, ragged", fixture::flap(0.0258823521f, 0.0025580423f, 4), {}};
    Mat m;
    m.xAxis = {0.596396148f, 0.731423795f, -0.330652267f};
    m.yAxis = {-0.324347794f, 0.596396208f, 0.734241188f};
    m.zAxis = {0.734241247f, -0.330652177f, 0.592924118f};
    m.origin = {-0.109408438f, 0.109411776f, -0.109411761f};
    fixture::pose(c.rig, {m});
    CutSpec& s = c.spec;
    s.pieceBone = 0;
    s.farBone = 0;
    s.radius = 0.108941182f;
    s.noiseFreq = 27.2938938f;
    s.noiseAmp = 0.0127058821f;
    s.maxEdge = 0.0080633685f;
    s.seed = 4294967203u;
    s.capTexMax = 39;
    s.capTexSize = 8;
    s.axisFrom = s.axisTo = m.origin;
    s.planeNormal = {-0.577350259f, -0.577350259f, -0.577350259f};
    s.planePoint = {-0.120349616f, 0.0984705985f, -0.120352939f};
    cases.push_back(std::move(c));
  }
  {
    Case c{"thin flap, beside its rim", fixture::flap(0.0203918554f, 0.00355119957f, 4), {}};
    CutSpec& s = c.spec;
    s.pieceBone = 0;
    s.farBone = 0;
    s.radius = 0.0983628631f;
    s.noiseAmp = 0.00195133348f;
    s.noiseFreq = 30.1898174f;
    s.maxEdge = 0.00921029598f;
    s.seed = 831447995u;
    s.planeNormal = {0.925613701f, -0.295546532f, 0.236414f};
    s.planePoint = {-0.00332902558f, 0.00943176728f, 0.0f};
    s.capTexMax = 4;
    s.capTexSize = 4;
    cases.push_back(std::move(c));
  }
  int uncapped = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const flesh::CutResult r = flesh::cut(c.rig.mesh, c.rig.skel, c.rig.mats, c.spec);
    ASSERT_FALSE(r.body.tris.empty());
    ASSERT_FALSE(r.piece.tris.empty());
    uncapped += (r.bodyLoops > 1) + (r.pieceLoops > 1);
    const std::size_t skinMats = c.rig.mesh.matValue.size();
    for (const flesh::Mesh* side : {&r.body, &r.piece}) {
      EXPECT_EQ(surgery::newEdgeFaults(c.rig.mesh, *side, true, true), "");
      EXPECT_EQ(foldedSkin(*side, skinMats), "");
    }
  }
  // Most cuts leave an opening uncapped on a side, where a rim off the cut would show.
  EXPECT_GT(uncapped, static_cast<int>(cases.size()));
}

// Where a short weight blend meets a sharp turn of the joint, the skin folds: vertices of the cut's
// rim a millimetre apart at rest are posed a fraction of a millimetre apart, and 3 km out in the
// world posed positions keep only a quarter of a millimetre, so two of them are posed on one
// point. The piece, made rigid on its bone from where its vertices are posed, must keep them
// apart: welded into one they would use the edges round them four times. A small three-sided
// limb on two bones cut across its joint, 3 km out as found, and moved back to the origin.
TEST(CutClosure, APieceRigidOnItsBoneWeldsNoTwoRimVertices) {
  fixture::CapsuleParams p;
  p.radius = 0.14850831f;
  p.length = 0.0882347524f;
  p.rings = 6;
  p.segments = 3;
  p.capRings = 1;
  p.bones = 2;
  p.blend = 0.00546874432f;
  p.seam = false;
  const fixture::Rig start = fixture::capsule(p);
  Mat m0, m1;
  m0.xAxis = {-0.309558451f, 0.807589531f, 0.501968741f};
  m0.yAxis = {0.501968741f, -0.309558451f, 0.807589531f};
  m0.zAxis = {0.807589531f, 0.501968741f, -0.309558451f};
  m0.origin = {-2977.05713f, 2878.02832f, -31.7329674f};
  m1.xAxis = {-0.179945767f, 0.958404303f, 0.221541256f};
  m1.yAxis = {0.221541256f, -0.179945767f, 0.958404303f};
  m1.zAxis = {0.958404303f, 0.221541256f, -0.179945767f};
  m1.origin = {-2977.09375f, 2877.56152f, -32.1989861f};
  CutSpec s;
  s.pieceBone = 1;
  s.farBone = 0;
  s.axisFrom = {-2976.90918f, 2877.60425f, -32.2336464f};
  s.axisTo = {-2976.93726f, 2878.10278f, -31.7789402f};
  s.planeNormal = {-0.0415734239f, 0.738199413f, 0.673300266f};
  s.planePoint = {-2976.9375f, 2877.60278f, -32.2404633f};
  s.radius = 0.02f;
  s.noiseAmp = 0.0f;
  s.maxEdge = 0.06f;
  s.capTexMax = -4;
  s.capTexSize = -4;
  s.capRefU = s.capRefV = {-0.577350259f, -0.577350259f, -0.577350259f};
  const struct {
    const char* what;
    V3 shift;
  } cases[] = {{"3 km out", {0.0f, 0.0f, 0.0f}}, {"at the origin", {2977.0f, -2877.6f, 32.2f}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fixture::Rig rig = start;
    Mat a = m0, b = m1;
    a.origin += c.shift;
    b.origin += c.shift;
    fixture::pose(rig, {a, b});
    CutSpec cs = s;
    cs.axisFrom += c.shift;
    cs.axisTo += c.shift;
    cs.planePoint += c.shift;
    const flesh::CutResult r = flesh::cut(rig.mesh, rig.skel, rig.mats, cs);
    ASSERT_FALSE(r.piece.tris.empty());
    for (const flesh::Mesh* side : {&r.body, &r.piece})
      EXPECT_EQ(surgery::newEdgeFaults(rig.mesh, *side, true, true), "");
  }
}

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
