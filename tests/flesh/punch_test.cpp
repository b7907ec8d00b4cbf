#include "flesh/punch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "body_fixtures.h"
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

// The smallest limb of the fixtures: 2 cm thick, three segments round, one bone.
fixture::CapsuleParams fingerLimbParams(float length) {
  fixture::CapsuleParams cp;
  cp.radius = 0.02f;
  cp.length = length;
  cp.rings = 2;
  cp.segments = 3;
  cp.capRings = 3;
  cp.bones = 1;
  cp.blend = 0.0f;
  cp.seam = false;
  return cp;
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

// Where a punched wound's own vertices and triangles are: its tunnel (rings 0 to 4 of n
// vertices each, then the centre, and 9n triangles), then the fill between the tunnel's first
// ring and the outline in the skin, all after everything else.
struct Wound {
  std::size_t firstVert = 0, centre = 0, firstTri = 0, fillTri = 0;
};

Wound woundOf(Mesh const& m, std::size_t n) {
  Wound w;
  // The centre is the last vertex at the bottom of the tunnel's texture; the fill's copies of
  // the outline lie at its top.
  w.centre = m.verts.size() - 1;
  while (w.centre > 0 && !(m.verts[w.centre].uv.x == 0.5f && m.verts[w.centre].uv.y == 1.0f)) --w.centre;
  w.firstVert = w.centre - 5 * n;
  while (w.firstTri < m.tris.size() && m.tris[w.firstTri].mat != kWoundMat) ++w.firstTri;
  w.fillTri = w.firstTri + 9 * n;
  return w;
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

  // The wound is the last vertices and triangles, and nothing else: 5n + 1 vertices and 9n
  // triangles of tunnel, then the fill, which copies the outline's other crossings.
  const Wound w = woundOf(m, n);
  const std::size_t tunnelFirstVert = w.firstVert, tunnelFirstTri = w.firstTri;
  ASSERT_GE(m.tris.size(), w.fillTri);
  for (std::size_t t = 0; t < m.tris.size(); ++t) {
    const bool tunnel = t >= tunnelFirstTri;
    EXPECT_EQ(m.tris[t].mat == kWoundMat, tunnel) << "triangle " << t;
    for (uint32_t v : m.tris[t].v) EXPECT_EQ(v >= tunnelFirstVert, tunnel) << "triangle " << t;
  }
  for (std::size_t v = w.centre + 1; v < m.verts.size(); ++v) {
    EXPECT_EQ(m.verts[v].uv.y, 0.0f) << "the fill lies at the tunnel's mouth";
    EXPECT_EQ(m.verts[v].onCut, 0);
  }
  EXPECT_GE(tunnelFirstTri + static_cast<std::size_t>(p.opened), trisBefore)
      << "every triangle that was not opened is still there";

  // Ring 0 sits on the skin's outline: each of its vertices is a copy of a crossing, or of a
  // vertex of the skin that the outline runs through, in the same place at rest and posed.
  for (std::size_t j = 0; j < n; ++j) {
    const Vert& r = m.verts[tunnelFirstVert + j];
    bool found = false;
    for (std::size_t i = 0; i < tunnelFirstVert && !found; ++i)
      found = surgery::sameBits(m.verts[i].rest, r.rest) && surgery::sameBits(m.verts[i].pos, r.pos);
    EXPECT_TRUE(found) << "ring 0 vertex " << j;
  }

  // Every tunnel face looks at the point just outside the hole on its axis. (The fill, in the
  // skin's own surface, runs with the skin's winding; the windings are checked below.)
  const V3 look = s.point + flesh::norm(s.dir) * 0.08f;
  for (std::size_t t = tunnelFirstTri; t < w.fillTri; ++t) {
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
  // The hole is sealed: the tunnel and its fill meet the skin all round the outline.
  EXPECT_EQ(fixture::closureError(m), "");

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
  const Wound w = woundOf(m, n);
  const std::size_t first = w.firstVert;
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
  const Vert& centre = m.verts[w.centre];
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
  const Punched p = punchWith(rig, s);
  ASSERT_TRUE(p.ok);
  const V3 k = flesh::norm({1, 0, -0.6f});
  const V3 centre = rig.mesh.verts[woundOf(rig.mesh, static_cast<std::size_t>(p.rim)).centre].pos;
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

// Skin of bones that share no vertex with the hole's bone near the hole stays closed, though it
// lies inside the outline and is joined to the hole's skin: a patch whose right half hangs on
// a bone of its own, the hole on the left half reaching over the line between them. One vertex
// on both bones within three of the hole's reaches (5.4 cm: 10 cm off) opens the other bone's
// skin too; one farther off (19 cm, though within 16 cm along each axis) does not.
TEST(Punch, OtherBonesBesideTheHoleStayClosed) {
  struct Case {
    const char* name;
    uint8_t rightBone;
    float sharedX, sharedY;  // where a vertex of the right half is on both bones; x 0 for none
    bool opens;              // whether the right half's skin opens
  };
  const Case cases[] = {
      {"right half on a bone of its own", 1, 0.0f, 0.0f, false},
      {"one bone for the whole patch", 0, 0.0f, 0.0f, true},
      {"a vertex on both bones 10 cm off", 1, 0.09f, 0.0f, true},
      {"a vertex on both bones 19 cm off", 1, 0.13f, 0.13f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::Rig rig = fixture::grid(80, 80, 0.4f);
    for (Vert& v : rig.mesh.verts) {
      if (v.rest.x > 0.001f) v.bone[0] = c.rightBone;
      if (c.sharedX > 0.0f && std::fabs(v.rest.x - c.sharedX) < 1e-4f &&
          std::fabs(v.rest.y - c.sharedY) < 1e-4f)
        fixture::detail::setSkin(v, 1, 0.5f, 0, 0.5f);
    }
    flesh::Bone b;
    b.id = 9;
    rig.skel.bones.push_back(b);
    rig.mats.assign(2, flesh::Mat{});
    addWoundMaterial(rig.mesh);
    const Mesh before = rig.mesh;
    WoundSpec s;
    s.point = {-0.012f, 0.0007f, 0.0f};
    s.dir = {0, 0, 1};
    s.inward = {0, 0, -1};
    s.radius = 0.02f;
    s.mat = kWoundMat;
    ASSERT_TRUE(punchWith(rig, s).ok);
    float reach = -1.0f;
    for (const Vert& v : rig.mesh.verts)
      if (v.onCut) reach = std::fmax(reach, v.pos.x);
    if (c.opens) {
      EXPECT_GT(reach, 0.006f);
    } else {
      EXPECT_LT(reach, 0.005f) << "the other bone's skin begins 5 mm right of the line";
    }
    EXPECT_EQ(surgery::newEdgeFaults(before, rig.mesh), "");
  }
}

// An arm beside a torso: the torso's skin lies in the hole's path, on the arm's bone or on its
// own, but it is another sheet of skin than the one the shot hit (as the far face of a thin
// flap is), so it stays closed whatever its bone.
TEST(Punch, AnotherSheetInTheHolesPathStaysClosed) {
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
      v.uv = v.uv * 0.5f + flesh::V2{2.0f, 2.0f};  // a texture part of its own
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
    const Mesh before = rig.mesh;

    WoundSpec s;
    s.point = {0.0f, -0.04f, 0.3f};
    s.dir = {0, -1, 0};
    s.inward = {0, 1, 0};
    s.radius = 0.02f;
    s.mat = kWoundMat;
    ASSERT_GT(2.2f * s.radius + 0.01f, 0.005f + 0.02f) << "the torso is within the hole's reach";
    ASSERT_TRUE(punchWith(rig, s).ok);
    std::size_t torsoTris = 0;
    for (const flesh::Tri& t : rig.mesh.tris)
      if (t.v[0] >= offset && t.v[0] < offset + torso.mesh.verts.size() && t.mat == 0) ++torsoTris;
    EXPECT_EQ(torsoTris, torso.mesh.tris.size()) << "the torso is not opened";
    EXPECT_EQ(surgery::newEdgeFaults(before, rig.mesh), "");
  }
}

// Where a game's seam has two vertices at one rest position, their skins can differ a little,
// so the two sides' crossings of one edge are computed apart; the hole must still weld across
// the seam. The capsule's seam column at angle 0 takes 3 % of its weight from the next bone
// on its second copy, and the limb is bent at that joint.
TEST(Punch, ASeamWhoseSidesDifferALittleStaysSealed) {
  fixture::CapsuleParams cp;
  cp.rings = 30;
  cp.segments = 20;
  cp.blend = 0.12f;
  fixture::Rig start = fixture::capsule(cp);
  for (Vert& v : start.mesh.verts)
    if (v.uv.x == 1.0f && v.weight[1] > 0.0f) {
      v.weight[0] -= 0.03f;
      v.weight[1] += 0.03f;
    }
  fixture::pose(start, fixture::bendAt(start, 1, 0.5f, {0, 1, 0}));
  addWoundMaterial(start.mesh);
  int made = 0;
  for (float z : {0.25f, 0.28f, 0.31f, 0.34f})
    for (float deg : {-6.0f, 0.0f, 5.0f})
      for (uint32_t seed : {1u, 2u}) {
        fixture::Rig rig = start;
        const float a = deg * fixture::kPi / 180.0f;
        const V3 D{-std::cos(a), -std::sin(a), 0.0f};
        const flesh::RayHit hit =
            flesh::rayBody(rig.mesh, rig.mats, V3{0, 0, z} - D * 0.7f, D, 0, 1.4f, true);
        ASSERT_TRUE(hit.hit);
        WoundSpec s;
        s.point = hit.point;
        s.dir = hit.normal;
        s.inward = D;
        s.radius = 0.02f;
        s.roughness = 0.3f;
        s.seed = seed;
        s.mat = kWoundMat;
        const Mesh before = rig.mesh;
        made += punchWith(rig, s).ok ? 1 : 0;
        EXPECT_EQ(surgery::newEdgeFaults(before, rig.mesh), "") << "at " << z << " m, " << deg << " degrees";
        // The two sides' crossings of a seam edge are at the very same rest position, so no
        // rounding can ever weld them apart.
        const std::vector<uint32_t> w = flesh::weldIds(rig.mesh);
        for (std::size_t i = before.verts.size(); i < rig.mesh.verts.size(); ++i)
          if (rig.mesh.verts[i].onCut && w[i] != i) {
            EXPECT_TRUE(surgery::sameBits(rig.mesh.verts[i].rest, rig.mesh.verts[w[i]].rest))
                << "crossing " << i;
          }
      }
  EXPECT_EQ(made, 24);
}

// An outline that passes a vertex closer than the weld grid, outside or inside: the crossings
// there must not weld with it (or with each other) by chance.
TEST(Punch, AnOutlineGrazingAVertexStaysSealed) {
  const V3 point{0.0011f, 0.0007f, 0.0f};
  const V3 vertex{0.02f, 0.0f, 0.0f};  // a vertex of the 5 mm grid
  const float d = std::hypot(vertex.x - point.x, vertex.y - point.y);
  for (float off : {-4e-5f, -2e-5f, -7e-6f, 7e-6f, 2e-5f, 4e-5f}) {
    SCOPED_TRACE("vertex " + std::to_string(off) + " m inside the outline");
    fixture::Rig rig = fixture::grid(40, 40, 0.2f);
    addWoundMaterial(rig.mesh);
    const Mesh before = rig.mesh;
    WoundSpec s;
    s.point = point;
    s.dir = {0, 0, 1};
    s.inward = {0, 0, -1};
    s.radius = d + off;
    s.mat = kWoundMat;
    ASSERT_TRUE(punchWith(rig, s).ok);
    EXPECT_EQ(surgery::newEdgeFaults(before, rig.mesh), "");
    // No crossing is left within two weld steps of a vertex of the skin: it is that vertex, or
    // at its very place.
    for (std::size_t i = before.verts.size(); i < rig.mesh.verts.size(); ++i) {
      if (!rig.mesh.verts[i].onCut) continue;
      for (std::size_t k = 0; k < before.verts.size(); ++k) {
        const float gap = flesh::length(rig.mesh.verts[i].rest - before.verts[k].rest);
        ASSERT_FALSE(gap > 0.0f && gap < 1e-4f)
            << "crossing " << i << " is " << gap << " m from vertex " << k;
      }
    }
  }
}

// Skin that the hole surrounds but does not open (a patch of another bone in the middle of the
// hole's outline) is cut loose and goes with the hole, which is then sealed to the skin round it.
TEST(Punch, SkinCutLooseInsideTheHoleGoesWithIt) {
  fixture::Rig rig = fixture::grid(40, 40, 0.2f);
  for (Vert& v : rig.mesh.verts)
    if (std::fabs(v.rest.x - 0.006f) < 0.003f && std::fabs(v.rest.y - 0.004f) < 0.003f) v.bone[0] = 1;
  flesh::Bone b;
  b.id = 9;
  rig.skel.bones.push_back(b);
  rig.mats.assign(2, flesh::Mat{});
  addWoundMaterial(rig.mesh);
  const Mesh before = rig.mesh;
  WoundSpec s;
  s.point = {0.0011f, 0.0007f, 0.0f};
  s.dir = {0, 0, 1};
  s.inward = {0, 0, -1};
  s.radius = 0.02f;
  s.mat = kWoundMat;
  ASSERT_TRUE(punchWith(rig, s).ok);
  EXPECT_EQ(surgery::newEdgeFaults(before, rig.mesh), "");
  for (const flesh::Tri& t : rig.mesh.tris) {
    if (t.mat != 0) continue;
    for (uint32_t v : t.v) ASSERT_NE(int(rig.mesh.verts[v].bone[0]), 1) << "the loose patch stayed";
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

flesh::Mat matrix(V3 x, V3 y, V3 z, V3 o) {
  flesh::Mat m;
  m.xAxis = x;
  m.yAxis = y;
  m.zAxis = z;
  m.origin = o;
  return m;
}

WoundSpec shot(V3 point, V3 dir, V3 inward, float radius, float roughness, uint8_t exit, uint32_t seed,
               float depthScale) {
  WoundSpec s;
  s.point = point;
  s.dir = dir;
  s.inward = inward;
  s.radius = radius;
  s.roughness = roughness;
  s.exit = exit;
  s.seed = seed;
  s.mat = kWoundMat;
  s.depthScale = depthScale;
  return s;
}

// Shots on which the outline comes back to within a weld step of itself, at points far apart
// along it. Where the opening runs out along a sliver of skin and back (a hole wider than a
// finger-thin limb, on its side), two rim points a few hundredths of a millimetre apart must
// not both get a column of the tunnel: drawn in towards the axis, their ring vertices would
// weld, or their edges' midpoints would when a second shot refines them. Beside vertices well
// outside the hole (the far side, here of a limb posed so that its skin is stretched three
// ways) the crossings lie a hair from their inside end, and two of them on a thin fan weld with
// skin between them. Where the opening turns in sharply, the tunnel's first ring must not run
// along an edge of the skin that stays. The wound is made and the skin stays closed after every
// shot.
TEST(Punch, OutlineComingBackToItselfLeavesTheSkinClosed) {
  const auto mat = matrix;
  const auto spec = shot;
  auto fingerLimb = [](float length) { return fixture::capsule(fingerLimbParams(length)); };
  const V3 side{std::cos(1.0f), std::sin(1.0f), 0.0f};

  struct Case {
    const char* name;
    fixture::Rig rig;
    std::vector<WoundSpec> shots;  // the first makes a wound
  };
  std::vector<Case> cases;
  cases.push_back({"a hole wider than the limb, on its side",
                   fingerLimb(0.05f),
                   {spec(V3{0.0f, 0.0f, 0.07f} + side * 0.02f, side, -side, 0.03f, 0.0f, 0, 1, 1.0f)}});
  {
    fixture::Rig rig = fingerLimb(0.0514419563f);  // a little longer, turned, far out in the world
    fixture::pose(
        rig,
        {mat({0.19635427f, 0.950579345f, 0.240507811f}, {0.219860256f, 0.196354568f, -0.955565989f},
             {-0.955566049f, 0.240507543f, -0.170439526f}, {-0.280549943f, -0.304810166f, 0.0128205605f})});
    fixture::placeAt(rig, fixture::kFarAway);
    const V3 d{0.191426605f, 0.665776789f, -0.721177638f};
    cases.push_back(
        {"the same limb far out, a shot in and out",
         rig,
         {spec({1829.65051f, -905.280579f, 20.9931774f}, d, {-0.577350318f, -0.577350318f, -0.577350318f},
               0.0313411616f, 0.494117647f, 0, 2122219134u, 1.48235297f),
          spec({1829.6449f, -905.300293f, 21.014534f}, {-0.289229482f, -0.922112346f, -0.25701195f}, d,
               0.0306588225f, 0.494117647f, 1, 2122219134u, 1.44719672f)}});
  }
  {
    fixture::Rig rig = fixture::cuffedLimb(0.481859595f, 4);
    fixture::pose(
        rig,
        {mat({-0.978422105f, 0.186335042f, -0.0892720371f}, {0.205065563f, 0.928594232f, -0.309290588f},
             {0.0252658278f, -0.320923388f, -0.946768105f}, {0.0504214726f, 0.0462062694f, 0.119369283f}),
         mat({0.340995789f, 0.784920812f, -0.517320991f}, {-0.517320991f, 0.616166115f, 0.593900681f},
             {0.784920812f, 0.0651033819f, 0.616166115f}, {-0.278160632f, -0.0622394197f, -0.223232955f}),
         mat({-0.740863204f, 0.563241243f, -0.365897447f}, {-0.365897447f, 0.118382871f, 0.923094928f},
             {0.563241243f, 0.817768037f, 0.118382871f}, {0.00176233053f, -0.100048393f, 0.579705715f})});
    cases.push_back(
        {"a wide hole on a sleeved limb bent three ways",
         rig,
         {spec({0.207539499f, 0.145502746f, 0.500709414f}, {-0.42904526f, -0.719814956f, 0.545698166f},
               {0.577350259f, 0.577350259f, 0.577350259f}, 0.0529490188f, 0.87843138f, 0, 3772834016u,
               2.6352942f)}});
  }
  {
    // A short sleeved limb bent three ways: where the opening turns in sharply two rim points the
    // spacing leaves next to each other are the ends of an edge the skin keeps on both sides.
    fixture::Rig rig = fixture::cuffedLimb(0.0600011908f, 4);
    fixture::pose(
        rig,
        {mat({0.99502939f, 0.0701161996f, 0.0707140788f}, {0.0707089826f, -0.997479439f, -0.0059117591f},
             {0.0701213256f, 0.010882494f, -0.997479081f}, {-0.0137436884f, -0.0110779405f, -0.0917954296f}),
         mat({-0.331798911f, 0.699894667f, 0.632500529f}, {0.632500529f, -0.332395434f, 0.699611545f},
             {0.699894667f, 0.632187247f, -0.332395434f}, {-0.143480763f, -0.129966855f, 0.262948602f}),
         mat({0.999337554f, 0.0351497978f, -0.00943242945f}, {-0.035057582f, 0.999337554f, 0.00976958685f},
             {0.00976958685f, -0.00943242945f, 0.999907792f},
             {-0.0144959744f, -0.00091451616f, -0.151148885f})});
    const V3 d{-0.725796163f, 0.676497936f, 0.124781556f};
    cases.push_back({"a sharp turn of the opening on a sleeved limb",
                     rig,
                     {spec({-0.0311688185f, 0.0144831836f, 0.497119516f}, d, -d, 0.0265647061f, 0.42198208f,
                           0, 44728320u, 2.91213584f)}});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    addWoundMaterial(c.rig.mesh);
    const Mesh before = c.rig.mesh;
    for (std::size_t k = 0; k < c.shots.size(); ++k) {
      SCOPED_TRACE(k);
      const Punched p = punchWith(c.rig, c.shots[k]);
      if (k == 0) {
        EXPECT_TRUE(p.ok) << p.log;
      }
      EXPECT_EQ(surgery::newEdgeFaults(before, c.rig.mesh, false, true), "");
    }
  }
}

// A second bullet on or beside a first wound refines the skin and the tunnel there again. Close
// vertices of the first wound (a rim point and its tunnel copy, the columns of the tunnel's
// narrow end) have edges whose splits round into one weld cell, or into the cell of a vertex
// lying on the edge; the second outline's crossings come that close to vertices and to crossings
// they are not next to along it. Welded, those fold the skin over itself. Game-sized shots (5 to
// 12 mm) on small limbs and a plate, each a case where one of them would weld: the wounds are
// made (both, where the second hole finds its rim) and the skin stays closed after each shot.
TEST(Punch, ASecondShotOnAWoundLeavesTheSkinClosed) {
  auto limb = [](float radius, float length, int rings, int segments) {
    fixture::CapsuleParams p = fingerLimbParams(length);
    p.radius = radius;
    p.rings = rings;
    p.segments = segments;
    p.capRings = 2;
    return fixture::capsule(p);
  };
  // In at a point of a limb's side, and out again from inside through the same hole.
  auto inAndOut = [](V3 point, V3 out, float r0, uint32_t seed0, float depth0, float r1, uint32_t seed1,
                     float depth1) {
    return std::vector<WoundSpec>{shot(point, out, -out, r0, 0.18f, 0, seed0, depth0),
                                  shot(point, -out, out, r1, 0.42f, 1, seed1, depth1)};
  };
  struct Case {
    const char* name;
    fixture::Rig rig;
    std::vector<WoundSpec> shots;
    std::size_t wounds;  // the first so many shots make their wound
  };
  std::vector<Case> cases;
  cases.push_back(
      {"splits of the first tunnel's edges in one cell", limb(0.0427459106f, 0.24296771f, 3, 6),
       inAndOut({0.0277919043f, -0.0324780382f, 0.109301187f}, {0.6501652f, -0.759792864f, 0.0f},
                0.00727472454f, 1962885205u, 1.96167684f, 0.0071815569f, 3709857144u, 1.14601088f),
       2});
  cases.push_back(
      {"a rim edge and its tunnel chord split into two cells", limb(0.0529510677f, 0.278795242f, 2, 5),
       inAndOut({0.0474494807f, 0.0235023927f, 0.182671681f}, {0.896100521f, 0.443851143f, 0.0f},
                0.0105169667f, 1321413313u, 2.08319449f, 0.00730890781f, 3807167420u, 0.940293014f),
       1});
  cases.push_back(
      {"crossings in the cells of vertices they are not next to", limb(0.0281366389f, 0.207159504f, 4, 6),
       inAndOut({-0.0162976105f, 0.0229359604f, 0.204466075f}, {-0.579230905f, 0.815163493f, 0.0f},
                0.0109663662f, 1386498731u, 1.76418304f, 0.0108144414f, 3776632250u, 1.22584641f),
       2});
  {
    fixture::Rig plate = fixture::grid(5, 5, 0.615632892f);
    fixture::pose(
        plate, {matrix({0.971383452f, 0.218090668f, -0.0940777063f},
                       {-0.193146601f, 0.95583725f, 0.22151655f}, {0.138233647f, -0.197006732f, 0.970607996f},
                       {0.0471734405f, 0.0692425966f, -0.0309070647f})});
    const V3 n{0.138233706f, -0.197006762f, 0.970607996f}, side{0.379844308f, 0.908866286f, 0.17227982f};
    cases.push_back({"beside a tunnel, where its narrow end's edges and the crossings lie closer than a cell",
                     plate,
                     {shot({0.266930103f, -0.121439733f, -0.100908011f}, n, -n, 0.00742574222f, 0.18f, 0,
                           863058849u, 2.41703224f),
                      shot({0.255743295f, -0.107688121f, -0.173440099f}, side, -side, 0.00547609292f, 0.42f,
                           1, 1591299244u, 1.02694762f)},
                     2});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    addWoundMaterial(c.rig.mesh);
    const Mesh before = c.rig.mesh;
    for (std::size_t k = 0; k < c.shots.size(); ++k) {
      SCOPED_TRACE(k);
      const Punched p = punchWith(c.rig, c.shots[k]);
      if (k < c.wounds) {
        EXPECT_TRUE(p.ok) << p.log;
      }
      EXPECT_EQ(surgery::newEdgeFaults(before, c.rig.mesh, false, true), "");
    }
  }
}

// Game-sized holes whose tunnel columns, a few hundredths of a millimetre apart at the deepest
// ring, would round into one cell of the weld grid with a column across the tunnel: far out in
// the world, where posed positions step by an eighth of a millimetre, and on skin stretched
// between bones posed apart, where rest space is narrower than posed space. Such a column is
// left to the fill: the wound is made and the skin stays closed.
TEST(Punch, TunnelColumnsThatWouldWeldAcrossTheTunnelAreLeftToTheFill) {
  struct Case {
    const char* name;
    fixture::Rig rig;
    WoundSpec shot;
  };
  std::vector<Case> cases;
  {
    fixture::Rig plate = fixture::grid(6, 5, 0.584316969f);
    fixture::pose(
        plate,
        {matrix({0.848629236f, 0.0930777341f, 0.520735145f}, {-0.515237391f, 0.368429422f, 0.773815393f},
                {-0.119829118f, -0.924984455f, 0.360617071f}, {1830.01343f, -904.968018f, 20.9451828f})});
    cases.push_back(
        {"a plate 2 km out", plate,
         shot({1829.94873f, -904.921814f, 21.0421524f}, {-0.1195025f, -0.925023437f, 0.360625684f},
              {0.830228567f, 0.489118099f, -0.267365098f}, 0.00591326272f, 0.850301743f, 0, 3594677982u,
              1.9621954f)});
  }
  {
    fixture::CapsuleParams cp = fingerLimbParams(0.333474755f);
    cp.radius = 0.0235245358f;
    cp.rings = 6;
    cp.segments = 7;
    cp.bones = 4;
    cp.blend = 0.0498111993f;
    cp.seam = true;
    fixture::Rig limb = fixture::capsule(cp);
    fixture::pose(
        limb,
        {matrix({0.834364295f, 0.276588976f, -0.476796418f}, {-0.146387264f, 0.945119977f, 0.292094201f},
                {0.531419873f, -0.173916042f, 0.829063416f},
                {-0.0421938822f, -0.0596048683f, -0.0486179367f}),
         matrix({0.660555482f, 0.108690694f, 0.742867827f}, {-0.604889631f, 0.663151383f, 0.440838575f},
                {-0.444718838f, -0.740551472f, 0.503794253f}, {0.0358690321f, 0.0340953879f, 0.0401352867f}),
         matrix({0.943588674f, 0.330531597f, -0.019730404f}, {-0.281501591f, 0.769391537f, -0.573405206f},
                {-0.174348146f, 0.546612799f, 0.819034278f}, {0.11473158f, -0.160173327f, 0.130491227f}),
         matrix({0.993092895f, -0.0294509232f, -0.113574341f}, {0.0846656933f, 0.850022912f, 0.519896865f},
                {0.0812293589f, -0.525921702f, 0.846645236f}, {0.069055289f, 0.161255762f, 0.105233409f})});
    const V3 n{-0.493148834f, -0.866403103f, -0.0784212649f};
    cases.push_back({"skin stretched between bones", limb,
                     shot({-0.0385703892f, -0.0822570324f, -0.034255743f}, n, -n, 0.00560358679f,
                          0.549345553f, 0, 1068686667u, 1.43625402f)});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    addWoundMaterial(c.rig.mesh);
    const Mesh before = c.rig.mesh;
    const Punched p = punchWith(c.rig, c.shot);
    EXPECT_TRUE(p.ok) << p.log;
    EXPECT_EQ(surgery::newEdgeFaults(before, c.rig.mesh, false, true), "");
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

// A limb small enough to lie wholly within the hole's reach (a finger-thin capsule, a hole wider
// than it at its end): the outline runs round the limb in two loops with a band of skin
// between them, and that band, which holds the tunnel's opening, is no loose skin inside the
// hole. The punch fails with the skin closed instead of dropping the band and leaving the
// tunnel's rim open.
TEST(Punch, HoleRoundTheEndOfASmallLimbFailsWithTheSkinClosed) {
  struct Case {
    const char* name;
    float elevation, azimuth;  // where on the top hemisphere the hole is, radians
    float radius, roughness;
    uint32_t seed;
  };
  for (const Case c : {Case{"on the hemisphere", 0.4f, 3.0f, 0.03f, 0.5f, 1},
                       Case{"where the hemisphere meets the cylinder", 0.0f, 3.0f, 0.02f, 0.5f, 1}}) {
    SCOPED_TRACE(c.name);
    const fixture::CapsuleParams cp = fingerLimbParams(0.05f);
    fixture::Rig rig = fixture::capsule(cp);
    addWoundMaterial(rig.mesh);
    const Mesh before = rig.mesh;
    const V3 out{std::cos(c.elevation) * std::cos(c.azimuth), std::cos(c.elevation) * std::sin(c.azimuth),
                 std::sin(c.elevation)};
    WoundSpec s;
    s.point = V3{0.0f, 0.0f, cp.radius + cp.length} + out * cp.radius;
    s.dir = out;
    s.inward = -out;
    s.radius = c.radius;
    s.roughness = c.roughness;
    s.seed = c.seed;
    s.mat = kWoundMat;
    const float reach = 2.2f * s.radius * (1.0f + s.roughness) + 0.01f;
    for (const Vert& v : before.verts)
      EXPECT_LT(flesh::length(v.pos - s.point), reach) << "not all within reach";
    std::string log;
    EXPECT_FALSE(flesh::punch(rig.mesh, rig.mats, s, &log)) << log;
    EXPECT_EQ(surgery::newEdgeFaults(before, rig.mesh), "");
    int tunnel = 0;
    for (const flesh::Tri& t : rig.mesh.tris) tunnel += t.mat == kWoundMat;
    EXPECT_EQ(tunnel, 0) << "triangles of a tunnel were left";
  }
}

// A hole wider than a finger-thin limb bent at its joints, towards its end: the outline cuts
// loose skin that runs on round the limb's end past the hole's reach. The punch fails with the
// skin closed instead of dropping the part of that skin within the reach, which left the rest
// round the limb's end hanging by open edges.
TEST(Punch, LooseSkinRunningPastTheReachFailsWithTheSkinClosed) {
  fixture::CapsuleParams cp = fingerLimbParams(0.0514419563f);
  cp.capRings = 1;
  cp.bones = 3;
  cp.blend = 0.0494117662f;
  fixture::Rig rig = fixture::capsule(cp);
  fixture::pose(
      rig,
      {matrix({-0.998093545f, -0.0602108613f, -0.0135598015f}, {0.0391695797f, -0.448171616f, -0.893088996f},
              {0.0476965457f, -0.891917527f, 0.449675381f}, {-0.300949544f, 0.00725012086f, 0.000418263488f}),
       matrix({0.305044949f, 0.924347281f, -0.229193896f}, {-0.229992718f, 0.305044949f, 0.924148798f},
              {0.924148798f, -0.229193896f, 0.305645585f}, {-0.0449178815f, -0.00207428914f, 0.255205184f}),
       matrix({0.999975443f, 0.00528366258f, -0.00460166717f}, {-0.00460166717f, 0.990513504f, 0.137338564f},
              {0.00528366258f, -0.137314007f, 0.990513504f}, {-0.0108751031f, 0.0097991582f, -0.29948467f})});
  addWoundMaterial(rig.mesh);
  const Mesh before = rig.mesh;
  const WoundSpec s = shot(
      {-0.0320984721f, -0.0170476139f, 0.230871707f}, {-0.874616265f, 0.251706719f, -0.41435504f},
      {-0.688560367f, -0.687965512f, 0.229320675f}, 0.0306588225f, 0.494117647f, 0, 2122219134u, 1.50290644f);
  int beyond = 0;
  for (const Vert& v : before.verts)
    beyond += flesh::length(v.pos - s.point) > 2.2f * s.radius * (1.0f + s.roughness) + 0.01f;
  ASSERT_GT(beyond, 0) << "the limb's end lies within reach";
  const Punched p = punchWith(rig, s);
  EXPECT_FALSE(p.ok) << p.log;
  EXPECT_EQ(surgery::newEdgeFaults(before, rig.mesh), "");
  int tunnel = 0;
  for (const flesh::Tri& t : rig.mesh.tris) tunnel += t.mat == kWoundMat;
  EXPECT_EQ(tunnel, 0) << "triangles of a tunnel were left";
}

// A hole on an open collar 2 km out whose outline runs through a vertex of the skin right beside
// a crossing: the fill's fan from the nearest column would have a chord along an edge the skin
// keeps on both sides, and lie over the skin beside it. The punch fails with the skin closed.
TEST(Punch, AFillAlongAnEdgeTheSkinKeepsFailsWithTheSkinClosed) {
  fixture::Rig rig = fixture::collarBody(true, 8);
  fixture::pose(
      rig, {matrix({0.872335672f, -0.488378525f, 0.022736825f}, {0.43811959f, 0.80151093f, 0.406978488f},
                   {-0.216983318f, -0.345060408f, 0.913154721f}, {1829.96606f, -904.924744f, 21.0566425f}),
            matrix({0.980455041f, 0.126465484f, 0.150712863f}, {-0.149927154f, 0.976293027f, 0.156121045f},
                   {-0.127395973f, -0.175665617f, 0.97617203f}, {1830.01831f, -904.853882f, 20.9571056f}),
            matrix({0.361843169f, 0.82510221f, 0.433907926f}, {-0.273437411f, 0.538910985f, -0.796747804f},
                   {-0.891236007f, 0.169651091f, 0.420615047f}, {1830.39563f, -905.033936f, 21.2895908f}),
            matrix({0.474997938f, -0.130435824f, 0.870266259f}, {0.19997865f, 0.97907871f, 0.0375947915f},
                   {-0.85696286f, 0.156177238f, 0.491144747f}, {1830.57935f, -905.185669f, 21.2830086f})});
  addWoundMaterial(rig.mesh);
  const int16_t wound = static_cast<int16_t>(rig.mesh.matValue.size() - 1);
  const Mesh before = rig.mesh;
  WoundSpec s = shot({1830.0636f, -905.011475f, 21.410244f}, {0.96342206f, -0.256445736f, 0.0778048784f},
                     {-0.985940695f, -0.0762131959f, 0.148702234f}, 0.0312141888f, 0.78928864f, 0,
                     1702728157u, 2.0224483f);
  s.mat = wound;
  const Punched p = punchWith(rig, s);
  EXPECT_FALSE(p.ok) << p.log;
  EXPECT_EQ(surgery::newEdgeFaults(before, rig.mesh, false, true), "");
  int tunnel = 0;
  for (const flesh::Tri& t : rig.mesh.tris) tunnel += t.mat == wound;
  EXPECT_EQ(tunnel, 0) << "triangles of a tunnel were left";
}

// Tunnel columns a few tenths of a millimetre apart whose ring vertices would weld with a column
// other than their neighbour, where the check can only give up: no wound, and the skin as the
// punch found it. That is the skin a punch of the same shot leaves when no rim point counts (every
// triangle on a material that gives none): refined round the hole, its crossings made and unused,
// its triangles back as they were. On a 2 mm hole with a ragged outline on a flat plate the
// outline zig-zags right after the first column, so that the third column's deepest vertex rounds
// into the first column's weld cell across the second, and the fourth leaves that cell: the
// deepest ring would fold between them.
TEST(Punch, ColumnsThatCanOnlyFoldTheTunnelFailWithTheSkinAsItWas) {
  struct Case {
    const char* name;
    fixture::Rig rig;
    WoundSpec shot;
  };
  std::vector<Case> cases;
  cases.push_back({"a column joined to the first, in the middle of the ring", fixture::grid(8, 8, 0.1f),
                   shot({-0.00834191404f, -0.00660845917f, 0.0f}, {0, 0, 1}, {0, 0, -1}, 0.00219752477f,
                        0.841807127f, 0, 4079703520u, 0.38251853f)});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    addWoundMaterial(c.rig.mesh);
    fixture::Rig noRim = c.rig;
    WoundSpec skipAll = c.shot;
    skipAll.skipMat = 0;
    std::string noRimLog;
    ASSERT_FALSE(flesh::punch(noRim.mesh, noRim.mats, skipAll, &noRimLog));
    ASSERT_EQ(noRimLog, "wound: no hole (0 rim verts)\n");
    ASSERT_GT(noRim.mesh.verts.size(), c.rig.mesh.verts.size()) << "the shot makes no crossing";

    const Mesh before = c.rig.mesh;
    std::string log;
    EXPECT_FALSE(flesh::punch(c.rig.mesh, c.rig.mats, c.shot, &log));
    EXPECT_EQ(log, "") << "these failures have no line";
    EXPECT_EQ(surgery::meshDifference(c.rig.mesh, noRim.mesh), "");
    EXPECT_EQ(surgery::newEdgeFaults(before, c.rig.mesh), "");
  }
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
