#include "flesh/field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "cut_reference.h"
#include "fixtures.h"
#include "mesh_bits.h"

namespace {

using flesh::CutSpec;
using flesh::Field;
using flesh::Mat;
using flesh::Mesh;
using flesh::V3;
using flesh::Vert;

// Bones: 0 the body's root, 1 the cut bone (its child), 2 the far bone (child of 1), 3 another
// piece bone (child of 1) far from the plane point, 4 a far-bone child far from it too.
struct Limb {
  flesh::Skeleton skel;
  std::vector<Mat> mats;
  CutSpec spec;
};

Limb limb(float noiseAmp = 0.0f) {
  Limb l;
  const V3 origins[5] = {{0, 0, 0}, {0, 0, 0.3f}, {0, 0, 0.5f}, {0.5f, 0, 0.6f}, {0, 0, 1.2f}};
  const int parents[5] = {-1, 0, 1, 1, 2};
  for (int i = 0; i < 5; ++i) {
    flesh::Bone b;
    b.parent = parents[i];
    b.invBind = fixture::translation(-origins[i]);
    l.skel.bones.push_back(b);
  }
  l.mats.assign(5, Mat{});
  l.spec.pieceBone = 1;
  l.spec.farBone = 2;
  l.spec.radius = 0.1f;
  l.spec.planePoint = {0, 0, 0.32f};
  l.spec.planeNormal = {0, 0, 1};
  l.spec.noiseAmp = noiseAmp;
  return l;
}

Vert vertex(V3 pos, std::initializer_list<std::pair<int, float>> slots) {
  Vert v;
  v.rest = v.pos = pos;
  v.nrm = {0, 0, 1};
  int k = 0;
  for (const auto& s : slots) {
    v.bone[k] = static_cast<uint8_t>(s.first);
    v.weight[k] = s.second;
    ++k;
  }
  return v;
}

TEST(CutFieldSets, PieceFarAndNearBones) {
  Limb l = limb();
  const Field f(l.spec, l.skel, l.mats);
  EXPECT_EQ(f.piece, (std::vector<bool>{false, true, true, true, true}));
  EXPECT_EQ(f.far, (std::vector<bool>{false, false, true, false, true}));
  // The cut and far bones by their index (the cut bone lies 2 cm away anyway); no other
  // origin lies within 0.6 radius (6 cm).
  EXPECT_EQ(f.near, (std::vector<bool>{false, true, true, false, false}));

  l.spec.radius = 0.6f;  // 0.36 m reaches bone 0 and bone 4 stays out
  const Field wide(l.spec, l.skel, l.mats);
  EXPECT_EQ(wide.near, (std::vector<bool>{true, true, true, false, false}));
}

TEST(CutFieldSets, DefaultBonesGiveEmptySets) {
  Limb l = limb();
  l.spec.pieceBone = -1;
  l.spec.farBone = -1;
  const Field f(l.spec, l.skel, l.mats);
  EXPECT_EQ(f.piece, std::vector<bool>(5, false));
  EXPECT_EQ(f.far, std::vector<bool>(5, false));
  // Bones past the skeleton's end name no subtree either.
  l.spec.pieceBone = 5;
  l.spec.farBone = 1000;
  const Field g(l.spec, l.skel, l.mats);
  EXPECT_EQ(g.piece, std::vector<bool>(5, false));
  EXPECT_EQ(g.far, std::vector<bool>(5, false));
  EXPECT_EQ(g.near, (std::vector<bool>{false, true, false, false, false}));  // bone 1 by its distance
}

TEST(CutFieldValue, WithoutNoiseTheCutBoneKeepsItsPlaneDistance) {
  const Limb l = limb();
  const Field f(l.spec, l.skel, l.mats);
  for (float z : {-2.0f, 0.0f, 0.3f, 0.32f, 0.5f, 3.0f})
    EXPECT_FLOAT_EQ(f.at(vertex({0.2f, 0.1f, z}, {{1, 1.0f}})), z - 0.32f) << z;
}

TEST(CutFieldValue, NoiseRoughensThePlainValueBySeed) {
  const Limb l = limb(0.02f);
  const Field f(l.spec, l.skel, l.mats);
  Limb other = limb(0.02f);
  other.spec.seed = 2;
  const Field g(other.spec, other.skel, other.mats);
  const Vert v = vertex({0.013f, 0.021f, 0.33f}, {{1, 1.0f}});
  EXPECT_NE(f.at(v), 0.01f);
  EXPECT_NE(f.at(v), g.at(v));
  EXPECT_EQ(f.at(v), f.plainValue(v.pos));
  // The noise term is bounded by its amplitude's reach.
  EXPECT_LT(std::fabs(f.at(v) - 0.01f), 0.02f * (1.6f * 1.8f + 0.55f));
}

// Bias rules, with noiseAmp 0 so that the plain value is the plane distance d.
TEST(CutFieldValue, WeightBiasRules) {
  const Limb l = limb();
  const Field f(l.spec, l.skel, l.mats);
  const float R = 1.6f * l.spec.radius;  // 0.16
  struct Case {
    const char* what;
    Vert v;
    float expected;
  };
  const Case cases[] = {
      // Body flesh: at least 3 cm on the body's side, 0.2 m more per unit of body weight above a half.
      {"body bone far on the piece side", vertex({0, 0, 2.0f}, {{0, 1.0f}}), -0.03f - 0.2f * 0.5f},
      {"body bone deep on the body side", vertex({0, 0, -1.0f}, {{0, 1.0f}}), -1.32f - 0.1f},
      {"half body half cut bone", vertex({0, 0, 0.42f}, {{0, 0.5f}, {1, 0.5f}}), -0.03f},
      // The cut bone dominates: plain value at any distance.
      {"cut bone far away", vertex({0, 0, 1.32f}, {{1, 0.6f}, {2, 0.4f}}), 1.0f},
      // The far bone is near: plain within 1.6 radii of the plane point...
      {"far bone inside 1.6 radii", vertex({0.1f, 0, 0.32f}, {{2, 1.0f}}), 0.0f},
      // ...halfway to the piece target 2.5 cm beyond...
      {"far bone 2.5 cm beyond", vertex({R + 0.025f, 0, 0.32f}, {{2, 1.0f}}), 0.5f * 0.13f},
      // ...and at the target from 5 cm beyond (value above 0.03: target value + 0.1).
      {"far bone 5 cm beyond", vertex({0, 0, 0.32f + R + 0.06f}, {{2, 1.0f}}), R + 0.06f + 0.1f},
      // A dominant piece bone that is not near: its side wins outright.
      {"other piece bone, no far weight", vertex({0, 0, 0.5f}, {{3, 1.0f}}), -0.13f},
      {"other piece bone deep on the body side", vertex({0, 0, -0.2f}, {{3, 1.0f}}), -0.52f - 0.1f},
      {"other heavier than cut bone", vertex({0, 0, 0.5f}, {{3, 0.6f}, {1, 0.4f}}), -0.13f},
      {"cut bone at least as heavy as other", vertex({0, 0, 0.5f}, {{3, 0.5f}, {1, 0.5f}}), 0.18f},
      {"far-child bone goes to the piece", vertex({0, 0, 0.33f}, {{4, 1.0f}}), 0.13f},
      {"far-child with an equal cut weight", vertex({0, 0, 0.33f}, {{4, 0.5f}, {1, 0.5f}}), 0.01f},
      // No weight on any piece bone and less than half on the body: plain value.
      {"weights all zero", vertex({0, 0, 0.5f}, {{1, 0.0f}}), 0.18f},
  };
  for (const Case& c : cases) EXPECT_NEAR(f.at(c.v), c.expected, 1e-5f) << c.what;
}

TEST(CutFieldValue, SlotsWithoutWeightOrOutsideTheSkeletonCountAsBody) {
  const Limb l = limb();
  const Field f(l.spec, l.skel, l.mats);
  // Bone 200 is beyond every set: it counts as body, so 0.6 of body weight pushes the vertex.
  EXPECT_NEAR(f.at(vertex({0, 0, 2.0f}, {{200, 0.6f}, {1, 0.4f}})), -0.03f - 0.02f, 1e-6f);
  // A negative weight is ignored like a zero one.
  EXPECT_NEAR(f.at(vertex({0, 0, 0.5f}, {{0, -1.0f}, {1, 1.0f}})), 0.18f, 1e-6f);
}

// Four points at once give each point's noise to the bit: near and far from the origin, on
// lattice points, at the ends of the lattice's range and beyond it, not numbers, in lanes mixed.
TEST(CutFieldNoise, FourPointsAtOnceGiveEachPointsNoise) {
  std::mt19937 rng(0x4015E);
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  const float odd[] = {0.0f,          -0.0f,          1.0f,        -1.0f,      2147483520.0f, -2147483648.0f,
                       2147483648.0f, -2147483904.0f, 16777217.0f, 8388608.5f, NAN,           INFINITY,
                       -INFINITY,     1e-40f,         -0.99999994f};
  for (int round = 0; round < 20000; ++round) {
    const flesh::Noise noise(static_cast<uint32_t>(rng()));
    V3 p[4];
    for (V3& q : p) {
      float c[3];
      for (float& x : c) {
        const unsigned kind = rng() % 8;
        x = kind == 0 ? odd[rng() % (sizeof odd / sizeof odd[0])]
                      : (kind == 1 ? uniform(-3e6f, 3e6f) : uniform(-40.0f, 40.0f));
      }
      q = {c[0], c[1], c[2]};
    }
    float out[4];
    flesh::detail::noise4(noise, p, out);
    for (int k = 0; k < 4; ++k)
      ASSERT_TRUE(meshbits::sameBits(out[k], noise.at(p[k])))
          << round << " lane " << k << ": " << p[k].x << " " << p[k].y << " " << p[k].z;
  }
}

// A random vertex of the limb near its plane, d from it along the normal, with one to four skin
// slots on any of the limb's bones (weights from below 0 to 1, half the time from a few steps,
// so that the rules' ties between weights come up).
Vert randomVertex(std::mt19937& rng, Limb const& l, float d) {
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  Vert v = vertex({uniform(-0.3f, 0.3f), uniform(-0.3f, 0.3f), l.spec.planePoint.z + d}, {});
  const bool steps = rng() % 2 == 0;
  for (int slot = 0; slot < 4; ++slot)
    if (slot == 0 || rng() % 2) {
      v.bone[slot] = static_cast<uint8_t>(rng() % 7);  // now and then a bone the skeleton lacks
      v.weight[slot] = steps ? 0.25f * static_cast<float>(rng() % 5) : uniform(-0.1f, 1.0f);
    }
  return v;
}

// The value, and the value where it is not sure to lie beyond a reach, are the value as first
// written to the bit, over every bias rule, seeds and amplitudes.
TEST(CutFieldValue, GivesTheValueAsFirstWritten) {
  std::mt19937 rng(0xA7F1);
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  for (int round = 0; round < 200; ++round) {
    Limb l = limb(round % 5 == 0 ? -uniform(0.0f, 0.05f) : uniform(0.0f, 0.06f));
    l.spec.seed = static_cast<uint32_t>(rng());
    l.spec.noiseFreq = uniform(4.0f, 90.0f);
    l.spec.radius = uniform(0.02f, 0.2f);
    // Other cut and far bones now and then: the root (all is piece), a far bone off the chain,
    // none, or one the skeleton lacks.
    const int bones[4][2] = {{1, 2}, {0, 4}, {2, -1}, {1, 6}};
    l.spec.pieceBone = bones[round % 4][0];
    l.spec.farBone = bones[round % 4][1];
    const Field f(l.spec, l.skel, l.mats);
    for (int k = 0; k < 200; ++k) {
      const Vert v = randomVertex(rng, l, uniform(-0.6f, 0.6f));
      const float then = reference_cut::detail::fieldAtAsFirst(f, v);
      ASSERT_TRUE(meshbits::sameBits(f.at(v), then)) << round << " " << k;
      bool sure = true;
      const float value = f.atOrBeyond(v, uniform(0.001f, 0.1f), sure);
      if (!sure) {
        ASSERT_TRUE(meshbits::sameBits(value, then)) << round << " " << k;
      }
    }
  }
}

// A value sure to lie beyond a reach on one side does so, over many seeds, amplitudes (also
// negative), frequencies, reaches and skins of every bias rule, with the plane distance spread
// round the reach where the noise decides.
TEST(CutFieldValue, ASideSureBeyondTheReachIsTheValuesSide) {
  std::mt19937 rng(0xF1E1D);
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  int sure[2] = {0, 0};
  for (int round = 0; round < 400; ++round) {
    Limb l = limb(round % 5 == 0 ? -uniform(0.0f, 0.05f) : uniform(0.0f, 0.06f));
    l.spec.seed = static_cast<uint32_t>(rng());
    l.spec.noiseFreq = uniform(4.0f, 90.0f);
    const Field f(l.spec, l.skel, l.mats);
    const float reach = uniform(0.001f, 0.1f);
    for (int k = 0; k < 200; ++k) {
      const Vert v = randomVertex(rng, l, (reach + std::fabs(l.spec.noiseAmp) * 3.0f) * uniform(-2.5f, 2.5f));
      bool isSure = false;
      const float standIn = f.atOrBeyond(v, reach, isSure);
      if (!isSure) continue;
      // The value lies beyond the reach on the stand-in's side, and so does the stand-in.
      const float value = f.at(v);
      ASSERT_GT(std::fabs(standIn), reach) << round << " " << k;
      ASSERT_TRUE(standIn < 0.0f ? value < -reach : value > reach) << round << " " << k;
      ++sure[standIn > 0.0f];
    }
  }
  EXPECT_GT(sure[0], 0);
  EXPECT_GT(sure[1], 0);
  // Without a usable reach or position nothing is sure.
  const Limb l = limb(0.02f);
  const Field f(l.spec, l.skel, l.mats);
  bool isSure = true;
  for (float reach : {0.0f, -1.0f, NAN}) {
    f.atOrBeyond(vertex({0, 0, 5.0f}, {{1, 1.0f}}), reach, isSure);
    EXPECT_FALSE(isSure) << reach;
  }
  for (float z : {NAN, INFINITY}) {
    f.atOrBeyond(vertex({0, 0, z}, {{1, 1.0f}}), 0.05f, isSure);
    EXPECT_FALSE(isSure) << z;
  }
}

// A mesh of one triangle in the plane z = 0.32 (value 0 everywhere with noiseAmp 0).
Mesh triangle(V3 a, V3 b, V3 c, int bone) {
  Mesh m;
  for (V3 p : {a, b, c}) m.verts.push_back(vertex(p, {{bone, 1.0f}}));
  m.tris.push_back({{0, 1, 2}, 3});
  m.matValue = {0xFFFFFFFFu};
  m.matFlag = {0};
  m.matTexRef = {-1};
  return m;
}

TEST(Refine, SplitsOnlyEdgesLongerThanOneAndAHalfMaxEdge) {
  const Limb l = limb();
  const Field f(l.spec, l.skel, l.mats);
  const float limit = 1.5f * l.spec.maxEdge;
  // The first edge has exactly the limit's length (the others are far shorter): no split.
  Mesh exact = triangle({0, 0, 0.32f}, {limit, 0, 0.32f}, {0.5f * limit, 0.001f, 0.32f}, 1);
  EXPECT_EQ(flesh::refine(exact, f, l.spec), 0);
  EXPECT_EQ(exact.tris.size(), 1u);
  // A millimetre more: one midpoint, two triangles.
  Mesh longer = triangle({0, 0, 0.32f}, {limit + 0.001f, 0, 0.32f}, {0.5f * limit, 0.001f, 0.32f}, 1);
  EXPECT_EQ(flesh::refine(longer, f, l.spec), 1);
  ASSERT_EQ(longer.tris.size(), 2u);
  EXPECT_NEAR(longer.verts[3].pos.x, (limit + 0.001f) * 0.5f, 1e-7f);
  for (const flesh::Tri& t : longer.tris) EXPECT_EQ(t.mat, 3);
}

TEST(Refine, LeavesMeshesWithoutTrianglesNearTheCut) {
  const Limb l = limb();
  const Field f(l.spec, l.skel, l.mats);
  Mesh empty;
  EXPECT_EQ(flesh::refine(empty, f, l.spec), 0);
  EXPECT_TRUE(empty.verts.empty());
  // Big, but 20 cm from the plane: outside the band of 1.6 noiseAmp + maxEdge.
  Mesh far = triangle({0, 0, 0.52f}, {0.5f, 0, 0.52f}, {0, 0.5f, 0.52f}, 1);
  const std::size_t before = far.verts.size();
  EXPECT_EQ(flesh::refine(far, f, l.spec), 0);
  EXPECT_EQ(far.verts.size(), before);
}

TEST(Refine, CandidatesNeedMoreThanThreeTenthsOfPieceWeightAtACorner) {
  Limb l = limb();
  l.spec.maxEdge = 0.1f;  // a band of 10 cm reaches the body's -0.08 and -0.05
  const Field f(l.spec, l.skel, l.mats);
  for (float pieceWeight : {0.25f, 0.3f, 0.4f}) {
    Mesh m = triangle({0, 0, 0.32f}, {0.5f, 0, 0.32f}, {0, 0.5f, 0.32f}, 0);
    for (Vert& v : m.verts) {
      v.weight[0] = 1.0f - pieceWeight;
      v.bone[1] = 1;
      v.weight[1] = pieceWeight;
    }
    EXPECT_EQ(flesh::refine(m, f, l.spec) > 0, pieceWeight > 0.3f) << pieceWeight;
  }
}

TEST(Refine, ANonCandidateIsStillSplitAlongAnEdgeItsNeighbourListed) {
  const Limb l = limb();
  Mesh m;
  m.verts.push_back(vertex({0, 0, 0.32f}, {{0, 0.8f}, {1, 0.2f}}));
  m.verts.push_back(vertex({0.05f, 0, 0.32f}, {{0, 0.8f}, {1, 0.2f}}));
  m.verts.push_back(vertex({0.025f, 0.01f, 0.32f}, {{1, 1.0f}}));
  m.verts.push_back(vertex({0.025f, -0.01f, 0.32f}, {{0, 1.0f}}));
  // Vertices 0, 1 and 3 hang mostly on the body (values -0.09 and -0.13): the neighbour is no
  // candidate on either count.
  m.tris.push_back({{0, 1, 2}, 0});
  m.tris.push_back({{0, 3, 1}, 0});
  m.matValue = {0xFFFFFFFFu};
  m.matFlag = {0};
  m.matTexRef = {-1};
  CutSpec spec = l.spec;
  spec.maxEdge = 0.02f;  // only edge 0-1 (5 cm) is longer than 3 cm
  const Field g(spec, l.skel, l.mats);
  EXPECT_EQ(flesh::refine(m, g, spec), 1);
  ASSERT_EQ(m.tris.size(), 4u);
  // The long edge is the neighbour's third edge (c2, c0) = (1, 0): its pieces run round the
  // midpoint 4 in the neighbour's own winding.
  const flesh::Tri& n0 = m.tris[2];
  const flesh::Tri& n1 = m.tris[3];
  EXPECT_EQ((std::vector<uint32_t>{n0.v[0], n0.v[1], n0.v[2]}), (std::vector<uint32_t>{1, 4, 3}));
  EXPECT_EQ((std::vector<uint32_t>{n1.v[0], n1.v[1], n1.v[2]}), (std::vector<uint32_t>{4, 0, 3}));
}

TEST(Refine, MidpointsBlendTheirEnds) {
  Limb l = limb();
  l.spec.maxEdge = 0.02f;  // only the 4 cm edge is longer than 3 cm
  const Field f(l.spec, l.skel, l.mats);
  Mesh m = triangle({0, 0, 0.32f}, {0.04f, 0, 0.32f}, {0.02f, 0.001f, 0.32f}, 1);
  m.verts[0].bone[0] = 2;
  m.verts[0].tag = 7;
  m.verts[1].tag = 9;
  m.verts[0].uv = {0, 0};
  m.verts[1].uv = {1, 0.5f};
  m.verts[1].nrm = {1, 0, 0};
  ASSERT_EQ(flesh::refine(m, f, l.spec), 1);
  const Vert& mid = m.verts[3];
  EXPECT_EQ(mid.tag, 7);  // the lower index's
  EXPECT_EQ(mid.onCut, 0);
  EXPECT_FLOAT_EQ(mid.uv.x, 0.5f);
  EXPECT_FLOAT_EQ(mid.uv.y, 0.25f);
  EXPECT_NEAR(mid.nrm.x, std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(mid.nrm.z, std::sqrt(0.5f), 1e-6f);
  EXPECT_EQ(mid.bone[0], 1);
  EXPECT_EQ(mid.bone[1], 2);
  EXPECT_FLOAT_EQ(mid.weight[0], 0.5f);
  EXPECT_FLOAT_EQ(mid.weight[1], 0.5f);
}

TEST(Refine, StopsAfterSixPassesWithEveryPieceKeepingItsWinding) {
  Limb l = limb();
  l.spec.maxEdge = 1e-4f;  // every edge stays long: only the pass limit stops it
  const Field f(l.spec, l.skel, l.mats);
  Mesh m = triangle({0, 0, 0.32f}, {1, 0, 0.32f}, {0, 1, 0.32f}, 1);
  // Level L of the subdivision has 3 * 2^(L-1) * (2^L + 1) edges; six passes split levels 0 to 5.
  EXPECT_EQ(flesh::refine(m, f, l.spec), 2142);
  EXPECT_EQ(m.tris.size(), 4096u);
  EXPECT_EQ(m.verts.size(), 2145u);
  for (const flesh::Tri& t : m.tris) {
    const V3 n =
        flesh::cross(m.verts[t.v[1]].pos - m.verts[t.v[0]].pos, m.verts[t.v[2]].pos - m.verts[t.v[0]].pos);
    ASSERT_GT(n.z, 0.0f);
    ASSERT_EQ(t.mat, 3);
  }
}

TEST(Refine, KeepsAClosedMeshClosed) {
  fixture::CapsuleParams p;
  p.bones = 3;
  fixture::Rig rig = fixture::capsule(p);
  fixture::pose(rig, fixture::bendAt(rig, 1, 0.4f));
  CutSpec spec;
  spec.pieceBone = 1;
  spec.farBone = 2;
  spec.radius = 0.06f;
  spec.planePoint = flesh::applyPoint(rig.mats[1], {0, 0, p.radius + p.length / 3.0f + 0.02f});
  spec.planeNormal = flesh::norm(flesh::applyDir(rig.mats[1], {0, 0, 1}));
  const Field f(spec, rig.skel, rig.mats);
  Mesh m = rig.mesh;
  EXPECT_GT(flesh::refine(m, f, spec), 0);
  EXPECT_EQ(fixture::closureError(m), "");
  EXPECT_EQ(fixture::orientationError(m), "");
  EXPECT_EQ(fixture::weightError(m, rig.skel.bones.size()), "");
}

}  // namespace
