#include "flesh/punch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fixtures.h"
#include "surgery_checks.h"

namespace {

using flesh::Mesh;
using flesh::V3;
using flesh::Vert;
using flesh::WoundSpec;

constexpr int16_t kWoundMat = 1;

// Material 1 for the tunnel, as the wound texture's material of a rebuilt ped.
void addWoundMaterial(Mesh& m) {
  m.matValue.push_back(0xFFFFFFFFu);
  m.matFlag.push_back(255);
  m.matTexRef.push_back(-2);
}

struct Punched {
  bool ok = false;
  std::string log;
  int opened = -1;
  int rim = -1;
};

Punched punchWith(fixture::Rig& rig, WoundSpec const& spec) {
  Punched p;
  p.ok = flesh::punch(rig.mesh, rig.mats, spec, &p.log);
  char word[8];
  if (std::sscanf(p.log.c_str(), "%5s wound r %*f: %d tris opened, rim %d", word, &p.opened, &p.rim) != 3)
    p.opened = p.rim = -1;
  return p;
}

// Radial distance of a posed position from the hole's axis.
float fromAxis(V3 pos, WoundSpec const& s) {
  const V3 d = pos - s.point;
  const V3 dir = flesh::norm(s.dir);
  return flesh::length(d - dir * flesh::dot(d, dir));
}

// ---------------------------------------------------------------------------------------------
// rayBody

struct RayCase {
  const char* name;
  V3 origin, dir;
  float tmax;
  bool front;
  bool hit;
  float x;  // expected x of the hit point
  float t;
};

TEST(RayBody, FindsTheFacingSideItIsAskedFor) {
  const fixture::Rig rig = fixture::capsule({});  // radius 0.06 along z
  const RayCase cases[] = {
      {"entry from outside", {0.7f, 0.001f, 0.3f}, {-1, 0, 0}, 1.4f, true, true, 0.06f, 0.64f},
      {"exit from inside", {0.05f, 0.001f, 0.3f}, {-1, 0, 0}, 0.8f, false, true, -0.06f, 0.11f},
      // From outside with front false, the entry side is passed over for the far side.
      {"far side from outside", {0.7f, 0.001f, 0.3f}, {-1, 0, 0}, 1.4f, false, true, -0.06f, 0.76f},
      {"too short", {0.7f, 0.001f, 0.3f}, {-1, 0, 0}, 0.5f, true, false, 0, 0.5f},
      {"direction not unit", {0.7f, 0.001f, 0.3f}, {-2, 0, 0}, 1.4f, true, true, 0.06f, 0.32f},
      {"wrong way", {0.7f, 0.001f, 0.3f}, {1, 0, 0}, 1.4f, true, false, 0, 1.4f},
  };
  for (const RayCase& c : cases) {
    SCOPED_TRACE(c.name);
    const flesh::RayHit h = flesh::rayBody(rig.mesh, rig.mats, c.origin, c.dir, 0.0f, c.tmax, c.front);
    EXPECT_EQ(h.hit, c.hit);
    // Facets of the 16-sided capsule lie up to 1.2 mm inside the round surface.
    EXPECT_NEAR(h.t, c.t, c.hit ? 0.002f : 0.0f);
    if (c.hit) {
      EXPECT_NEAR(h.point.x, c.x, 0.0013f);
      EXPECT_NEAR(h.normal.x, c.x > 0 ? 1.0f : -1.0f, 0.03f);
      EXPECT_NEAR(flesh::length(h.normal), 1.0f, 1e-5f);
    } else {
      EXPECT_TRUE(surgery::sameBits(h.point, V3{}));
      EXPECT_TRUE(surgery::sameBits(h.normal, V3{}));
    }
  }
}

TEST(RayBody, EmptyMeshAndNaNOriginMiss) {
  const Mesh empty;
  const flesh::RayHit a = flesh::rayBody(empty, {}, {0, 0, 0}, {1, 0, 0}, 0, 2, true);
  EXPECT_FALSE(a.hit);
  EXPECT_EQ(a.t, 2.0f);

  const fixture::Rig rig = fixture::capsule({});
  const flesh::RayHit b = flesh::rayBody(rig.mesh, rig.mats, {NAN, 0, 0.3f}, {-1, 0, 0}, 0, 2, true);
  EXPECT_FALSE(b.hit);
}

// ---------------------------------------------------------------------------------------------
// A hole on a closed mesh

struct HoleCase {
  const char* name;
  bool exit;
  float radius;
};

class HoleOnCapsule : public ::testing::TestWithParam<HoleCase> {};

TEST_P(HoleOnCapsule, CutsTheOutlineAndLinesItWithATunnel) {
  const HoleCase& c = GetParam();
  fixture::CapsuleParams cp;
  cp.rings = 40;
  cp.segments = 40;
  fixture::Rig rig = fixture::capsule(cp);
  addWoundMaterial(rig.mesh);
  // The whole limb tilted, so that posed and rest space differ at the hole.
  fixture::pose(rig, fixture::bendAt(rig, 0, 0.4f, {0, 1, 0}));

  const flesh::RayHit hit =
      flesh::rayBody(rig.mesh, rig.mats, {0.7f, 0.004f, 0.25f}, {-1, 0, 0}, 0, 1.4f, true);
  ASSERT_TRUE(hit.hit);
  WoundSpec s;
  s.point = hit.point;
  s.dir = hit.normal;
  s.inward = c.exit ? V3{1, 0, 0} : V3{-1, 0, 0};
  s.radius = c.radius;
  s.roughness = 0.0f;  // a round outline, so "inside" can be checked by distance alone
  s.exit = c.exit;
  s.seed = 77;
  s.mat = kWoundMat;
  const std::size_t trisBefore = rig.mesh.tris.size();

  const Punched p = punchWith(rig, s);
  ASSERT_TRUE(p.ok) << p.log;
  char radius[32];
  std::snprintf(radius, sizeof radius, "%f", static_cast<double>(c.radius));
  EXPECT_TRUE(std::regex_match(p.log, std::regex(std::string(c.exit ? "exit" : "entry") + " wound r " +
                                                 radius + ": [0-9]+ tris opened, rim [0-9]+\n")))
      << p.log;
  ASSERT_GT(p.rim, 5);
  ASSERT_GT(p.opened, 0);
  const std::size_t n = static_cast<std::size_t>(p.rim);
  const Mesh& m = rig.mesh;

  // The tunnel is the last 5n + 1 vertices and the last 9n triangles, and nothing else.
  const std::size_t tunnelFirstVert = m.verts.size() - (5 * n + 1);
  const std::size_t tunnelFirstTri = m.tris.size() - 9 * n;
  for (std::size_t t = 0; t < m.tris.size(); ++t) {
    const bool tunnel = t >= tunnelFirstTri;
    EXPECT_EQ(m.tris[t].mat == kWoundMat, tunnel) << "triangle " << t;
    for (uint32_t v : m.tris[t].v) EXPECT_EQ(v >= tunnelFirstVert, tunnel) << "triangle " << t;
  }
  EXPECT_GE(tunnelFirstTri + static_cast<std::size_t>(p.opened), trisBefore)
      << "every triangle that was not opened is still there";

  // Ring 0 sits on the skin's outline: each of its vertices is at a crossing vertex.
  std::vector<V3> crossings;
  for (std::size_t i = 0; i < tunnelFirstVert; ++i)
    if (m.verts[i].onCut) crossings.push_back(m.verts[i].pos);
  ASSERT_GE(crossings.size(), n);
  for (std::size_t j = 0; j < n; ++j) {
    float nearest = 1e9f;
    for (V3 q : crossings) nearest = std::fmin(nearest, flesh::length(q - m.verts[tunnelFirstVert + j].pos));
    EXPECT_LT(nearest, 1e-6f) << "ring 0 vertex " << j;
  }

  // Every tunnel face looks at the point just outside the hole on its axis.
  const V3 look = s.point + flesh::norm(s.dir) * 0.08f;
  for (std::size_t t = tunnelFirstTri; t < m.tris.size(); ++t) {
    const V3 a = m.verts[m.tris[t].v[0]].pos, b = m.verts[m.tris[t].v[1]].pos,
             d = m.verts[m.tris[t].v[2]].pos;
    const V3 centroid = (a + b + d) * (1.0f / 3.0f);
    EXPECT_GE(flesh::dot(flesh::cross(b - a, d - a), look - centroid), 0.0f) << "tunnel triangle " << t;
  }

  // Nothing of the skin inside the outline stays, and the skin has no gap but the hole's.
  const float reach = 2.2f * c.radius + 0.01f;
  for (std::size_t t = 0; t < tunnelFirstTri; ++t)
    for (uint32_t v : m.tris[t].v) {
      const V3 pos = m.verts[v].pos;
      if (!(flesh::length(pos - s.point) <= reach)) continue;
      // Crossings are interpolated along edges, so they sit on the outline only closely.
      const float slack = m.verts[v].onCut ? 0.02f : 1e-5f;
      EXPECT_GE(fromAxis(pos, s), c.radius * (1.0f - slack)) << "vertex " << v;
    }
  // Crossings and the tunnel's first ring do not weld exactly, so the outline itself may show
  // open edges; nowhere else may the skin have one.
  for (const auto& e : surgery::openEdges(m))
    for (uint32_t v : {e.first, e.second})
      EXPECT_NEAR(fromAxis(m.verts[v].pos, s), c.radius, 0.02f * c.radius)
          << "open edge away from the outline at vertex " << v;

  // The refined skin keeps one winding. (Tunnel faces are each turned toward the opening, so
  // an exit's flaring lip may turn neighbours apart.)
  Mesh skin = m;
  skin.tris.resize(tunnelFirstTri);
  EXPECT_EQ(surgery::misorientedEdges(skin), 0u);
  if (!c.exit) {
    EXPECT_EQ(surgery::misorientedEdges(m), 0u) << "an entry tunnel keeps the skin's winding";
  }
  EXPECT_EQ(fixture::weightError(m, rig.skel.bones.size()), "");
}

INSTANTIATE_TEST_SUITE_P(EntryAndExit, HoleOnCapsule,
                         ::testing::Values(HoleCase{"entry", false, 0.02f}, HoleCase{"exit", true, 0.026f}),
                         [](auto const& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The rings against the rim tables, on a flat patch where the axis is z and the tunnel runs -z.

struct RingCase {
  const char* name;
  bool exit;
  float depthScale;
  float table[4][2];
  float centreDepth;
};

class RingTable : public ::testing::TestWithParam<RingCase> {};

TEST_P(RingTable, RingsFollowTheTable) {
  const RingCase& c = GetParam();
  fixture::Rig rig = fixture::grid(40, 40, 0.2f);  // 5 mm squares
  addWoundMaterial(rig.mesh);
  WoundSpec s;
  s.point = {0.0011f, 0.0007f, 0.0f};
  s.dir = {0, 0, 1};
  s.inward = {0, 0, -1};
  s.radius = 0.02f;
  s.exit = c.exit;
  s.seed = 5;
  s.mat = kWoundMat;
  s.depthScale = c.depthScale;
  const Punched p = punchWith(rig, s);
  ASSERT_TRUE(p.ok) << p.log;
  const std::size_t n = static_cast<std::size_t>(p.rim);
  const Mesh& m = rig.mesh;
  const std::size_t first = m.verts.size() - (5 * n + 1);
  auto ring = [&](int i, std::size_t j) -> Vert const& {
    return m.verts[first + static_cast<std::size_t>(i) * n + j];
  };

  float lastAngle = -10.0f;
  for (std::size_t j = 0; j < n; ++j) {
    const V3 r0 = ring(0, j).pos - s.point;
    const float rad0 = std::hypot(r0.x, r0.y);
    EXPECT_NEAR(rad0, s.radius, 0.02f * s.radius) << "the rim lies on the round outline";
    EXPECT_EQ(r0.z, 0.0f);
    // The frame's first axis is +y and its second -x here: angles ascend from +y toward -x.
    const float angle = std::atan2(-r0.x, r0.y);
    EXPECT_GT(angle, lastAngle);
    lastAngle = angle;
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE("ring " + std::to_string(i) + " vertex " + std::to_string(j));
      const Vert& v = ring(i, j);
      const V3 d = v.pos - s.point;
      const float f = i == 0 ? 1.0f : c.table[i - 1][0];
      const float depth = i == 0 ? 0.0f : c.table[i - 1][1];
      // The exit lip's ring is scaled by a noise factor, the same for width and height.
      const float scale = std::hypot(d.x, d.y) / (f * rad0);
      if (c.exit && i == 1) {
        EXPECT_GT(scale, 0.7f);
        EXPECT_LT(scale, 1.3f);
      } else {
        EXPECT_NEAR(scale, 1.0f, 1e-5f);
      }
      EXPECT_NEAR(d.z, -depth * c.depthScale * scale, 1e-7f);
      EXPECT_NEAR(std::atan2(-d.x, d.y), angle, 1e-4f) << "a ring keeps its rim point's angle";
      EXPECT_NEAR(v.uv.x, 0.5f - 0.45f * r0.x / rad0, 1e-5f);
      EXPECT_FLOAT_EQ(v.uv.y, static_cast<float>(i) / 5.0f);
      EXPECT_EQ(v.onCut, 0);
      EXPECT_EQ(v.tag, 0);
      // Walls lean in: the rim's normal leans 0.3 toward the axis, deeper rings 0.8.
      const float lean = i == 0 ? 0.3f : 0.8f;
      const V3 e{r0.x / rad0, r0.y / rad0, 0.0f};
      const V3 want = flesh::norm(V3{0, 0, 0.75f} - e * lean);
      EXPECT_NEAR(flesh::dot(v.nrm, want), 1.0f, 1e-5f);
    }
  }
  const Vert& centre = m.verts.back();
  EXPECT_NEAR(centre.pos.x, s.point.x, 1e-7f);
  EXPECT_NEAR(centre.pos.y, s.point.y, 1e-7f);
  EXPECT_NEAR(centre.pos.z, -c.centreDepth * c.depthScale, 1e-7f);
  EXPECT_EQ(centre.uv.x, 0.5f);
  EXPECT_EQ(centre.uv.y, 1.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, RingTable,
    ::testing::Values(RingCase{"entry",
                               false,
                               0.5f,
                               {{0.8f, 0.0012f}, {0.58f, 0.007f}, {0.36f, 0.018f}, {0.16f, 0.032f}},
                               0.042f},
                      RingCase{"exit",
                               true,
                               0.5f,
                               {{1.16f, -0.0035f}, {0.82f, 0.004f}, {0.52f, 0.016f}, {0.24f, 0.034f}},
                               0.05f},
                      // Without depth the rings only draw in toward the axis and the centre sits on the skin.
                      RingCase{"flat",
                               false,
                               0.0f,
                               {{0.8f, 0.0012f}, {0.58f, 0.007f}, {0.36f, 0.018f}, {0.16f, 0.032f}},
                               0.042f}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(Punch, TunnelBendsAwayFromTheSkinWhenTheShotGrazes) {
  fixture::Rig rig = fixture::grid(40, 40, 0.2f);
  addWoundMaterial(rig.mesh);
  WoundSpec s;
  s.point = {0.0011f, 0.0007f, 0.0f};
  s.dir = {0, 0, 1};
  s.inward = {1, 0, 0};  // along the skin: bent to normalise((1, 0, 0) - 0.6 dir)
  s.radius = 0.02f;
  s.mat = kWoundMat;
  ASSERT_TRUE(punchWith(rig, s).ok);
  const V3 k = flesh::norm({1, 0, -0.6f});
  const V3 centre = rig.mesh.verts.back().pos;
  EXPECT_NEAR(centre.x, s.point.x + 0.042f * k.x, 1e-6f);
  EXPECT_NEAR(centre.z, 0.042f * k.z, 1e-6f);
}

// ---------------------------------------------------------------------------------------------
// What a hole leaves alone

TEST(Punch, ThinLimbKeepsItsFarSideClosed) {
  fixture::CapsuleParams cp;
  cp.radius = 0.025f;  // the search sphere reaches through the limb
  cp.rings = 40;
  cp.segments = 24;
  fixture::Rig rig = fixture::capsule(cp);
  addWoundMaterial(rig.mesh);
  WoundSpec s;
  s.point = {0.025f, 0.0f, 0.3f};
  s.dir = {1, 0, 0};
  s.inward = {-1, 0, 0};
  s.radius = 0.02f;
  s.roughness = 0.18f;
  s.seed = 3;
  s.mat = kWoundMat;
  ASSERT_GT(2.2f * s.radius * (1 + s.roughness) + 0.01f, 2 * cp.radius);
  ASSERT_TRUE(punchWith(rig, s).ok);
  for (const Vert& v : rig.mesh.verts)
    if (v.onCut) {
      EXPECT_GT(v.pos.x, 0.0f);
    }
  for (const auto& e : surgery::openEdges(rig.mesh)) {
    EXPECT_GT(rig.mesh.verts[e.first].pos.x, 0.0f);
    EXPECT_GT(rig.mesh.verts[e.second].pos.x, 0.0f);
  }
}

// An arm beside a torso: the torso's skin lies in the hole's path but shares no vertex with
// the arm's bone, so it stays closed. On the arm's own bone the same skin is opened.
TEST(Punch, OtherBonesBesideTheHoleStayClosed) {
  for (const uint8_t torsoBone : {uint8_t{1}, uint8_t{0}}) {
    SCOPED_TRACE(torsoBone == 1 ? "torso on its own bone" : "torso on the arm's bone");
    fixture::CapsuleParams cp;
    cp.radius = 0.04f;
    cp.bones = 1;
    cp.rings = 26;
    fixture::Rig rig = fixture::capsule(cp);
    // A torso patch 5 mm behind the arm's skin, facing the shot.
    fixture::Rig torso = fixture::grid(30, 30, 0.15f);
    const uint32_t offset = static_cast<uint32_t>(rig.mesh.verts.size());
    for (Vert v : torso.mesh.verts) {
      v.rest = v.pos = {v.rest.x + 0.085f, -0.035f, v.rest.y + 0.3f};
      v.nrm = {0, -1, 0};
      v.bone[0] = torsoBone;
      rig.mesh.verts.push_back(v);
    }
    for (flesh::Tri t : torso.mesh.tris) {
      for (uint32_t& i : t.v) i += offset;
      rig.mesh.tris.push_back(t);
    }
    flesh::Bone b;
    b.id = 9;
    rig.skel.bones.push_back(b);
    rig.mats.assign(2, flesh::Mat{});
    addWoundMaterial(rig.mesh);

    WoundSpec s;
    s.point = {0.0f, -0.04f, 0.3f};
    s.dir = {0, -1, 0};
    s.inward = {0, 1, 0};
    s.radius = 0.02f;
    s.mat = kWoundMat;
    ASSERT_TRUE(punchWith(rig, s).ok);
    bool torsoOpened = false;
    for (const Vert& v : rig.mesh.verts)
      if (v.onCut && v.bone[0] == 1) torsoOpened = true;
    std::size_t torsoTris = 0;
    for (const flesh::Tri& t : rig.mesh.tris)
      if (t.v[0] >= offset && t.v[0] < offset + torso.mesh.verts.size() && t.mat == 0) ++torsoTris;
    if (torsoBone == 1) {
      EXPECT_FALSE(torsoOpened);
      EXPECT_EQ(torsoTris, torso.mesh.tris.size());
    } else {
      EXPECT_LT(torsoTris, torso.mesh.tris.size());
    }
  }
}

// A second layer of skin behind the hole, facing the same way, lies beyond the search sphere
// and stays closed although it is within the radius of the axis.
TEST(Punch, SkinBeyondTheSearchSphereStaysClosed) {
  fixture::Rig rig = fixture::grid(40, 40, 0.2f);
  const fixture::Rig behind = fixture::grid(40, 40, 0.2f);
  const uint32_t offset = static_cast<uint32_t>(rig.mesh.verts.size());
  for (Vert v : behind.mesh.verts) {
    v.rest.z = v.pos.z = -0.06f;
    rig.mesh.verts.push_back(v);
  }
  for (flesh::Tri t : behind.mesh.tris) {
    for (uint32_t& i : t.v) i += offset;
    rig.mesh.tris.push_back(t);
  }
  addWoundMaterial(rig.mesh);
  WoundSpec s;
  s.point = {0.0011f, 0.0007f, 0.0f};
  s.dir = {0, 0, 1};
  s.inward = {0, 0, -1};
  s.radius = 0.02f;
  s.mat = kWoundMat;
  ASSERT_LT(2.2f * s.radius + 0.01f, 0.06f);
  ASSERT_TRUE(punchWith(rig, s).ok);
  for (const Vert& v : rig.mesh.verts)
    if (v.onCut) {
      EXPECT_EQ(v.pos.z, 0.0f);
    }
}

// ---------------------------------------------------------------------------------------------
// Failures

TEST(Punch, EmptyMeshFailsWithItsLine) {
  Mesh m;
  std::string log;
  WoundSpec s;
  s.radius = 0.02f;
  EXPECT_FALSE(flesh::punch(m, {}, s, &log));
  EXPECT_EQ(log, "wound: no hole (0 rim verts)\n");
  EXPECT_TRUE(m.verts.empty());
  EXPECT_TRUE(m.tris.empty());
  EXPECT_FALSE(flesh::punch(m, {}, s, nullptr));
}

TEST(Punch, MissingTheSkinChangesNothingButTheRefinement) {
  fixture::Rig rig = fixture::capsule({});
  WoundSpec s;
  s.point = {0.5f, 0.0f, 0.3f};  // well off the limb
  s.dir = {1, 0, 0};
  s.inward = {-1, 0, 0};
  s.radius = 0.02f;
  std::string log;
  const Mesh before = rig.mesh;
  EXPECT_FALSE(flesh::punch(rig.mesh, rig.mats, s, &log));
  EXPECT_EQ(log, "wound: no hole (0 rim verts)\n");
  EXPECT_EQ(surgery::meshDifference(rig.mesh, before), "");
}

// A rim that thins out below a usable ring (most of the outline on a material that gives no
// rim points) fails without a line and must not leave the hole open: the triangles are put
// back as they were before the cut.
TEST(Punch, RimTooThinFailsWithTheSkinClosed) {
  struct Case {
    const char* name;
    float window;  // half height of the strip of rim-giving skin across the outline
  };
  for (const Case c : {Case{"two or fewer kept", 0.008f}, Case{"five or fewer kept", 0.014f}}) {
    SCOPED_TRACE(c.name);
    fixture::Rig rig = fixture::grid(120, 120, 0.6f);  // 5 mm squares, no refinement for this hole
    addWoundMaterial(rig.mesh);
    rig.mesh.matValue.push_back(0xFFFFFFFFu);
    rig.mesh.matFlag.push_back(255);
    rig.mesh.matTexRef.push_back(-4);
    for (flesh::Tri& t : rig.mesh.tris) {
      const V3 centroid =
          (rig.mesh.verts[t.v[0]].pos + rig.mesh.verts[t.v[1]].pos + rig.mesh.verts[t.v[2]].pos) *
          (1.0f / 3.0f);
      const bool strip = std::fabs(centroid.y) < c.window && centroid.x > 0.08f && centroid.x < 0.12f;
      t.mat = strip ? 0 : 2;
    }
    const std::vector<flesh::Tri> before = rig.mesh.tris;
    WoundSpec s;
    s.point = {0.0003f, 0.0002f, 0.0f};
    s.dir = {0, 0, 1};
    s.inward = {0, 0, -1};
    s.radius = 0.1f;  // rim points closer than 8 mm collapse
    s.mat = kWoundMat;
    s.skipMat = 2;
    std::string log;
    EXPECT_FALSE(flesh::punch(rig.mesh, rig.mats, s, &log));
    // No line also means the cut found more than five rim points: this is the later test.
    EXPECT_EQ(log, "") << "these failures have no line";
    ASSERT_EQ(rig.mesh.tris.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i)
      for (int k = 0; k < 3; ++k) ASSERT_EQ(rig.mesh.tris[i].v[k], before[i].v[k]) << "triangle " << i;
  }
}

}  // namespace
