#include "flesh/dent.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "body_fixtures.h"
#include "dent_reference.h"
#include "fixtures.h"
#include "surgery_checks.h"

namespace {

using flesh::DentSpec;
using flesh::Mesh;
using flesh::V3;
using flesh::Vert;

// A blow straight into a patch facing +z at the origin, with the default footprint of a blow:
// 8 by 6 cm, 1.5 cm deep, a 12 % ridge.
DentSpec blow() {
  DentSpec s;
  s.centre = {0, 0, 0};
  s.dir = {0, 0, 1};
  s.inward = {0, 0, -1};
  return s;
}

// Elliptical radius of a point in the footprint (1 on its edge).
float footprintRadius(V3 p, DentSpec const& s) { return std::hypot(p.x / s.halfU, p.y / s.halfV); }

TEST(Dent, LogLineAndCountOfAPatchInsideTheFloor) {
  // 19 by 3 vertices 0.8 mm and 7.2 mm apart, all well inside the flat floor, edges too short
  // to refine: every vertex moves.
  for (const uint8_t crushed : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(crushed ? "crush" : "dent");
    fixture::Rig rig = fixture::grid(18, 2, 0.0144f);
    ASSERT_EQ(rig.mesh.verts.size(), 57u);
    DentSpec s = blow();
    s.crushed = crushed;
    std::string log;
    EXPECT_EQ(flesh::dent(rig.mesh, rig.mats, s, &log), 57);
    EXPECT_EQ(log, crushed ? "crushed 8x6 cm, 1.5 cm deep: 57 vertices\n"
                           : "dent 8x6 cm, 1.5 cm deep: 57 vertices\n");
    EXPECT_EQ(rig.mesh.verts.size(), 57u);
    if (!crushed) {
      for (const Vert& v : rig.mesh.verts) EXPECT_NEAR(v.pos.z, -0.015f, 1e-7f);
    }
    EXPECT_EQ(fixture::weightError(rig.mesh, rig.skel.bones.size()), "");
  }
}

TEST(Dent, NothingInReachStillWritesItsLine) {
  fixture::Rig rig = fixture::grid(10, 10, 0.1f);
  DentSpec s = blow();
  s.centre = {1, 1, 1};
  std::string log;
  const Mesh before = rig.mesh;
  EXPECT_EQ(flesh::dent(rig.mesh, rig.mats, s, &log), 0);
  EXPECT_EQ(log, "dent 8x6 cm, 1.5 cm deep: 0 vertices\n");
  EXPECT_EQ(surgery::meshDifference(rig.mesh, before), "");

  Mesh empty;
  log.clear();
  EXPECT_EQ(flesh::dent(empty, {}, blow(), &log), 0);
  EXPECT_EQ(log, "dent 8x6 cm, 1.5 cm deep: 0 vertices\n");
  EXPECT_EQ(flesh::dent(empty, {}, blow(), nullptr), 0);
}

TEST(Dent, FlatFloorSmoothWallAndRidge) {
  fixture::Rig rig = fixture::grid(150, 150, 0.3f);  // 2 mm squares: no refinement
  const Mesh before = rig.mesh;
  const DentSpec s = blow();
  std::string log;
  const int moved = flesh::dent(rig.mesh, rig.mats, s, &log);
  ASSERT_EQ(rig.mesh.verts.size(), before.verts.size());
  int changed = 0;
  bool ridge = false;
  for (std::size_t i = 0; i < before.verts.size(); ++i) {
    const V3 p0 = before.verts[i].pos, p = rig.mesh.verts[i].pos;
    const float rho = footprintRadius(p0, s);
    if (!surgery::sameBits(p0, p)) ++changed;
    EXPECT_EQ(p.x, p0.x);
    EXPECT_EQ(p.y, p0.y);
    // The outline's noise moves the radius by at most 12 %.
    if (rho < 0.55f / 1.13f) {
      EXPECT_NEAR(p.z, -s.depth, 1e-7f) << "the floor is flat at full depth";
    }
    if (rho > 1.4f / 0.87f) {
      EXPECT_EQ(p.z, 0.0f) << "nothing moves past the ridge";
    }
    EXPECT_GE(p.z, -s.depth - 1e-7f);
    EXPECT_LE(p.z, s.rim * s.depth + 1e-7f) << "the ridge rises at most rim times the depth";
    if (rho > 1.14f && rho < 1.26f && p.z > 0.5f * s.rim * s.depth) ridge = true;
  }
  EXPECT_TRUE(ridge) << "a ridge stands round the dent near 1.2";
  EXPECT_EQ(moved, changed);
  EXPECT_EQ(log, "dent 8x6 cm, 1.5 cm deep: " + std::to_string(moved) + " vertices\n");

  // The shading follows the new shape: on the wall the normals lean toward the centre,
  // while the untouched skin far off keeps its normal.
  for (std::size_t i = 0; i < before.verts.size(); ++i) {
    const V3 p0 = before.verts[i].pos;
    const V3 n = rig.mesh.verts[i].nrm;
    EXPECT_NEAR(flesh::length(n), 1.0f, 1e-5f);
    const float rho = footprintRadius(p0, s);
    if (std::fabs(p0.y) < 1e-4f && rho > 0.7f && rho < 0.8f) {
      EXPECT_LT(n.x * p0.x, -0.05f * std::fabs(p0.x));
    }
    if (footprintRadius(p0, s) > 2.2f) {
      EXPECT_TRUE(surgery::sameBits(n, before.verts[i].nrm));
    }
  }
}

TEST(Dent, VerticesOfOneSeamShareTheirCorrection) {
  // A texture seam down x = 1 cm: the columns left and right of it use their own copies of
  // the seam's vertices, as game meshes do.
  fixture::Rig rig = fixture::grid(60, 60, 0.12f);  // 2 mm squares
  Mesh& m = rig.mesh;
  const uint32_t first = static_cast<uint32_t>(m.verts.size());
  std::vector<uint32_t> twin(m.verts.size(), 0xFFFFFFFFu);
  for (uint32_t i = 0; i < first; ++i)
    if (std::fabs(m.verts[i].pos.x - 0.01f) < 1e-4f) {
      twin[i] = static_cast<uint32_t>(m.verts.size());
      Vert v = m.verts[i];
      v.uv.x += 0.5f;
      m.verts.push_back(v);
    }
  for (flesh::Tri& t : m.tris) {
    const float cx = (m.verts[t.v[0]].pos.x + m.verts[t.v[1]].pos.x + m.verts[t.v[2]].pos.x) / 3.0f;
    if (cx > 0.01f)
      for (uint32_t& c : t.v)
        if (twin[c] != 0xFFFFFFFFu) c = twin[c];
  }
  const Mesh before = m;
  ASSERT_GT(flesh::dent(m, rig.mats, blow(), nullptr), 0);
  int tilted = 0;
  for (uint32_t i = 0; i < first; ++i) {
    if (twin[i] == 0xFFFFFFFFu) continue;
    EXPECT_TRUE(surgery::sameBits(m.verts[i].nrm, m.verts[twin[i]].nrm)) << "seam vertex " << i;
    EXPECT_TRUE(surgery::sameBits(m.verts[i].pos, m.verts[twin[i]].pos)) << "seam vertex " << i;
    if (m.verts[i].nrm.z < 0.999f) ++tilted;
  }
  EXPECT_GT(tilted, 0) << "the seam crosses the dent's wall";

  // Unmoved vertices next to moved ones get new normals too.
  int unmovedTurned = 0;
  for (std::size_t i = 0; i < before.verts.size(); ++i)
    if (surgery::sameBits(before.verts[i].pos, m.verts[i].pos) &&
        !surgery::sameBits(before.verts[i].nrm, m.verts[i].nrm))
      ++unmovedTurned;
  EXPECT_GT(unmovedTurned, 0);
}

TEST(Dent, PushDirection) {
  struct Case {
    const char* name;
    V3 inward, push;
  };
  const V3 slanted = flesh::norm({0.6f, 0.0f, -0.8f});
  const Case cases[] = {
      {"straight in", {0, 0, -1}, {0, 0, -1}},
      {"slanted in", slanted, slanted},
      // Pointing out of the body or along the skin: pushed along -dir instead.
      {"out of the body", {0, 0, 1}, {0, 0, -1}},
      {"along the skin", {1, 0, 0}, {0, 0, -1}},
      {"zero", {0, 0, 0}, {0, 0, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::Rig rig = fixture::grid(18, 2, 0.0144f);
    DentSpec s = blow();
    s.inward = c.inward;
    ASSERT_EQ(flesh::dent(rig.mesh, rig.mats, s, nullptr), 57);
    const V3 d = rig.mesh.verts[28].pos;  // the patch's centre vertex, at the origin before
    EXPECT_NEAR(d.x, c.push.x * s.depth, 1e-6f);
    EXPECT_NEAR(d.y, c.push.y * s.depth, 1e-6f);
    EXPECT_NEAR(d.z, c.push.z * s.depth, 1e-6f);
  }
}

TEST(Dent, CrushPressesFlatAndSqueezesSideways) {
  fixture::Rig rig = fixture::grid(150, 150, 0.3f);
  const Mesh before = rig.mesh;
  DentSpec s = blow();
  s.crushed = 1;
  s.inward = {1, 0, 0};  // ignored by a crush
  ASSERT_GT(flesh::dent(rig.mesh, rig.mats, s, nullptr), 0);
  const float c = s.depth * s.crush;  // full strength on skin at the impact height
  for (std::size_t i = 0; i < before.verts.size(); ++i) {
    const V3 p0 = before.verts[i].pos, p = rig.mesh.verts[i].pos;
    const float a = p0.x / s.halfU, b = p0.y / s.halfV;
    if (std::fabs(a) <= 0.9f && std::fabs(b) <= 0.8f) {
      // Full weight: pressed down by c (give or take the 8 % lumps), pushed out along the
      // first axis by 0.45 c, in full beyond |a| = 2/3 and less toward the centre line.
      EXPECT_NEAR(p.z, -c, 0.08f * c * 1.01f);
      const float side = 0.45f * c * std::fmin(1.5f * std::fabs(a), 1.0f) * (a < 0 ? -1.0f : 1.0f);
      EXPECT_NEAR(p.x - p0.x, side, 1e-6f) << "at a " << a;
      EXPECT_EQ(p.y, p0.y);
    }
    if (std::fabs(a) >= 1.25f || std::fabs(b) >= 1.3f) {
      EXPECT_TRUE(surgery::sameBits(p, p0)) << "outside the footprint";
    }
  }
}

// Two patches 1 mm apart on different bones: a dent on one leaves the other alone, a crush
// presses both.
TEST(Dent, OnlyADentKeepsToTheBonesItHits) {
  for (const uint8_t crushed : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(crushed ? "crush" : "dent");
    fixture::Rig rig = fixture::grid(40, 80, 0.08f);
    for (Vert& v : rig.mesh.verts) v.rest.x = v.pos.x = v.pos.x * 0.5f - 0.0205f;
    fixture::Rig other = fixture::grid(40, 80, 0.08f);
    const uint32_t offset = static_cast<uint32_t>(rig.mesh.verts.size());
    for (Vert v : other.mesh.verts) {
      v.rest.x = v.pos.x = v.pos.x * 0.5f + 0.0205f;
      v.bone[0] = 1;
      rig.mesh.verts.push_back(v);
    }
    for (flesh::Tri t : other.mesh.tris) {
      for (uint32_t& c : t.v) c += offset;
      rig.mesh.tris.push_back(t);
    }
    rig.skel.bones.push_back(rig.skel.bones[0]);
    rig.mats.assign(2, flesh::Mat{});
    const Mesh before = rig.mesh;
    DentSpec s = blow();
    s.centre = {-0.004f, 0, 0};
    s.crushed = crushed;
    ASSERT_GT(flesh::dent(rig.mesh, rig.mats, s, nullptr), 0);
    int otherMoved = 0;
    for (std::size_t i = offset; i < offset + other.mesh.verts.size(); ++i)
      if (!surgery::sameBits(before.verts[i].pos, rig.mesh.verts[i].pos)) ++otherMoved;
    if (crushed) {
      EXPECT_GT(otherMoved, 0);
    } else {
      EXPECT_EQ(otherMoved, 0);
    }
  }
}

TEST(Dent, FarSideOfALimbIsSpared) {
  for (const uint8_t crushed : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(crushed ? "crush" : "dent");
    fixture::CapsuleParams cp;
    cp.radius = 0.03f;
    cp.rings = 60;
    cp.segments = 32;
    fixture::Rig rig = fixture::capsule(cp);
    const Mesh before = rig.mesh;
    DentSpec s = blow();
    s.centre = {0.03f, 0.0f, 0.3f};
    s.dir = {1, 0, 0};
    s.inward = {-1, 0, 0};
    s.axisU = {0, 0, 1};
    s.crushed = crushed;
    ASSERT_GT(flesh::dent(rig.mesh, rig.mats, s, nullptr), 0);
    for (std::size_t i = 0; i < before.verts.size(); ++i)
      if (before.verts[i].pos.x < -0.01f) {
        EXPECT_TRUE(surgery::sameBits(before.verts[i].pos, rig.mesh.verts[i].pos));
      }
    EXPECT_EQ(fixture::weightError(rig.mesh, rig.skel.bones.size()), "");
  }
}

// A blow deeper than a slim limb is thick. On a limb of square section, 4 cm across, a blow
// along one face's normal drags the two side walls down along themselves toward the far side,
// whose skin faces away and is spared; at these depths a vertex sliding down a wall comes to rest
// in the weld cell of a spared one further down, and the dent as first written leaves edges used
// four times there. Every place of the skin stays apart: the limb stays closed, each vertex is
// where that dent put it or where it was, and the blow still presses in. With a seam down the
// dented face, the vertices of each seam place move or stay together.
TEST(Dent, ABlowDeeperThanASlimLimbFoldsNoSkinOntoItself) {
  for (const bool seam : {false, true})
    for (const float depth : {0.0101f, 0.0145f, 0.0193f}) {
      SCOPED_TRACE(::testing::Message() << (seam ? "seamed" : "plain") << " limb, " << depth << " m deep");
      fixture::CapsuleParams cp;
      cp.radius = 0.02f;
      cp.length = 0.08f;
      cp.rings = 5;
      cp.segments = 4;
      cp.capRings = 1;
      cp.bones = 1;
      cp.blend = 0.0f;
      cp.seam = seam;
      const fixture::Rig limb = fixture::capsule(cp);
      DentSpec s;
      s.centre = {0.01f, 0.01f, 0.06f};  // the middle of the face between the columns at 0 and 90 degrees
      s.dir = flesh::norm(V3{1, 1, 0});
      s.inward = -s.dir;
      s.axisU = {0, 0, 1};
      s.halfU = 0.1f;
      s.halfV = 0.03f;
      s.depth = depth;
      s.rim = 0.0f;
      fixture::Rig first = limb, refined = limb, rig = limb;
      const int firstMoved = dent_reference::dent(first.mesh, first.mats, s, nullptr);
      ASSERT_NE(fixture::closureError(first.mesh), "") << "the case no longer folds";
      DentSpec still = s;
      still.depth = 0.0f;  // the same refinement, nothing moved
      ASSERT_EQ(flesh::dent(refined.mesh, refined.mats, still, nullptr), 0);

      const int moved = flesh::dent(rig.mesh, rig.mats, s, nullptr);
      EXPECT_EQ(fixture::closureError(rig.mesh), "");
      ASSERT_EQ(rig.mesh.verts.size(), first.mesh.verts.size());
      int back = 0;
      for (std::size_t i = 0; i < rig.mesh.verts.size(); ++i) {
        const V3 p = rig.mesh.verts[i].pos;
        if (surgery::sameBits(p, first.mesh.verts[i].pos)) continue;
        EXPECT_TRUE(surgery::sameBits(p, refined.mesh.verts[i].pos)) << "vertex " << i;
        ++back;
      }
      EXPECT_GT(back, 0);
      EXPECT_EQ(moved + back, firstMoved);
      EXPECT_EQ(fixture::weightError(rig.mesh, rig.skel.bones.size()), "");
    }
}

// A limb whose two bones are posed far apart stretches the skin of its joint a hundredfold:
// its posed edges there are centimetres long and their rest lengths a few cells of the weld
// grid. A first blow presses that skin, a second one refines it again and presses it. A split
// that rounded into the weld cell of an end of its edge once left a sliver lying on the
// triangle's other split edge; later passes split the sliver's edges out of step with the edges
// they weld with (the first three cases). And the refined skin holds vertices a fraction of a
// cell apart in cells of their own, which the second blow's moves rounded into one (the last
// three). Either way the skin folded over itself: edges used 4, 6 or 8 times.
TEST(Dent, SecondBlowOnSkinStretchedBetweenBonesPosedFarApartLeavesItClosed) {
  struct Case {
    const char* name;
    fixture::CapsuleParams limb;
    std::vector<flesh::Mat> mats;
    DentSpec blows[2];
  };
  auto slimLimb = [](float radius, float length, float blend) {
    fixture::CapsuleParams p;
    p.radius = radius;
    p.length = length;
    p.rings = 5;
    p.segments = 4;
    p.capRings = 1;
    p.bones = 2;
    p.blend = blend;
    p.seam = false;
    return p;
  };
  auto blowAt = [](V3 centre, V3 dir, V3 inward, V3 axisU, float halfU, float halfV, float depth) {
    DentSpec s;
    s.centre = centre;
    s.dir = dir;
    s.inward = inward;
    s.axisU = axisU;
    s.halfU = halfU;
    s.halfV = halfV;
    s.depth = depth;
    s.rim = 0.0f;
    return s;
  };
  auto apart = [](float y) { return std::vector<flesh::Mat>{flesh::Mat{}, fixture::translation({0, y, 0})}; };
  const V3 tip{0, 0, 1}, ring{0, -0.707106829f, 0.707106829f}, axis{0, 0, 1};
  std::vector<Case> cases;
  cases.push_back(
      {"bones 62 cm apart",
       slimLimb(0.02f, 0.08f, 0.0035f),
       apart(0.622027099f),
       {blowAt({0, 0.622027099f, 0.12f}, tip, -tip, axis, 0.0906683952f, 0.0912277028f, 0.0176051445f),
        blowAt({0, 0.607884943f, 0.114142127f}, ring, -ring, axis, 0.02855842f, 0.0355777591f,
               0.00258420641f)}});
  const V3 side{0.707106829f, 0, 0.707106829f};
  cases.push_back(
      {"bones 52 cm apart, the second blow from the side",
       slimLimb(0.02f, 0.08f, 0.0035f),
       apart(0.524219394f),
       {blowAt({0, 0.524219394f, 0.12f}, tip, -tip, axis, 0.023044128f, 0.0187114961f, 0.042821683f),
        blowAt({0.0141421352f, 0.524219394f, 0.114142127f}, side, -side, axis, 0.024535697f, 0.0373774022f,
               0.00475046504f)}});
  {
    // Both bones turned alike and 80 cm apart; a deep blow pushed in aslant, then a narrow one.
    const V3 x{-0.332196534f, 0.632395864f, 0.699800611f}, y{0.699800611f, -0.332196534f, 0.632395864f},
        z{0.632395864f, 0.699800611f, -0.332196534f};
    const V3 x1{-0.332230687f, 0.632921457f, 0.699308991f}, y1{0.699308991f, -0.332230687f, 0.632921457f},
        z1{0.632921457f, 0.699308991f, -0.332230687f};
    const V3 aslant{-0.577350259f, -0.577350259f, -0.577350259f};
    DentSpec first = blowAt(
        {-0.322259933f, -0.308927476f, -0.275518507f}, {0.0716965944f, 0.00701097632f, 0.997401834f}, aslant,
        {-0.694724321f, -0.691233695f, 0.198881894f}, 0.0982549116f, 0.0982549116f, 0.038588237f);
    first.rim = 0.321568638f;
    first.bumps = 0.643137276f;
    first.seed = 2762253312u;
    DentSpec second = blowAt(
        {-0.317882329f, -0.323996067f, -0.283355683f}, {-0.414283007f, -0.496533483f, 0.762773991f}, aslant,
        {-0.926914692f, 0.265357286f, 0.265357286f}, 0.0982549116f, 0.0101176482f, 0.00211764709f);
    second.rim = 6.89327717e-05f;
    second.seed = 4294860806u;
    cases.push_back({"bones turned and 80 cm apart",
                     slimLimb(0.0200000536f, 0.0764705911f, 0.00352941151f),
                     {flesh::Mat{x, y, z, {-0.312647969f, -0.313996077f, -0.273355693f}},
                      flesh::Mat{x1, y1, z1, {-0.336858422f, 0.259275436f, 0.277093679f}}},
                     {first, second}});
  }
  const V3 front{0, -1, 0}, back{0, 1, 0}, flank{1, 0, 0};
  cases.push_back(
      {"bones 44 cm apart, blown on either side of the joint",
       slimLimb(0.02f, 0.08f, 0.0035f),
       apart(0.440702528f),
       {blowAt({0, -0.02f, 0.04f}, front, -front, axis, 0.0396118425f, 0.0530272722f, 0.0218599886f),
        blowAt({0, 0.02f, 0.04f}, back, -back, axis, 0.0184000302f, 0.0936454535f, 0.00166539394f)}});
  cases.push_back(
      {"bones 49 cm apart, the second blow on the joint",
       slimLimb(0.02f, 0.08f, 0.0035f),
       apart(0.488553762f),
       {blowAt({0, 0.488553762f, 0.12f}, tip, -tip, axis, 0.0828722417f, 0.0915456116f, 0.0195323937f),
        blowAt({0, 0.468553752f, 0.08f}, front, -front, axis, 0.0721695349f, 0.0214413051f, 0.002819899f)}});
  cases.push_back(
      {"bones 92 cm apart, blown from the flank and the front",
       slimLimb(0.02f, 0.08f, 0.0035f),
       apart(0.91892004f),
       {blowAt({0.02f, 0.45946002f, 0.06f}, flank, -flank, axis, 0.0287330709f, 0.0586333722f, 0.0343349576f),
        blowAt({0, 0.439460039f, 0.06f}, front, -front, axis, 0.0414976329f, 0.0173673499f,
               0.00134630955f)}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::Rig rig = fixture::capsule(c.limb);
    fixture::pose(rig, c.mats);
    ASSERT_EQ(fixture::closureError(rig.mesh), "");
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(k == 0 ? "first blow" : "second blow");
      const std::size_t before = rig.mesh.verts.size();
      EXPECT_GT(flesh::dent(rig.mesh, rig.mats, c.blows[k], nullptr), 0);
      EXPECT_GT(rig.mesh.verts.size(), before);
      EXPECT_EQ(fixture::closureError(rig.mesh), "");
      EXPECT_EQ(fixture::weightError(rig.mesh, rig.skel.bones.size()), "");
    }
  }
}

// A blow drives the skin of a two-bone capsule through itself and leaves walls a fraction of a
// weld cell apart, each in a cell of its own; a crush over it, hard or light, would round them
// into one cell, and welded, edges would be used four times. A crush moves the skin by
// centimetres, so taking back only the moves into such a cell would leave spikes standing out of
// the pressed skin: the crush is held as a whole to a fraction of itself that keeps the walls
// apart. Every vertex moves by that fraction of what the crush as first written moves it, the
// skin stays closed, and the log says how far the crush was held.
TEST(Dent, ACrushThatWouldPressSkinIntoSkinIsHeldAsAWhole) {
  auto limb = [](float radius, float length, int rings, int capRings, float blend) {
    fixture::CapsuleParams p;
    p.radius = radius;
    p.length = length;
    p.rings = rings;
    p.segments = 4;
    p.capRings = capRings;
    p.bones = 2;
    p.blend = blend;
    p.seam = false;
    return p;
  };
  auto press = [](V3 centre, V3 dir, V3 inward, V3 axisU, float halfU, float halfV, float depth, float rim,
                  float bumps, uint32_t seed) {
    DentSpec s;
    s.centre = centre;
    s.dir = dir;
    s.inward = inward;
    s.axisU = axisU;
    s.halfU = halfU;
    s.halfV = halfV;
    s.depth = depth;
    s.rim = rim;
    s.bumps = bumps;
    s.seed = seed;
    return s;
  };
  struct Case {
    const char* name;
    fixture::CapsuleParams limb;
    std::vector<flesh::Mat> mats;
    DentSpec blow, crush;
    const char* line;
    float heldTo;
  };
  std::vector<Case> cases;
  {
    Case c{"a blow 1.3 cm deep, then a crush at 0.87",
           limb(0.0295666084f, 0.104715943f, 6, 1, 0.00795198698f),
           {flesh::Mat{{-0.670600653f, -0.582257509f, -0.459642202f},
                       {0.218812302f, 0.436788559f, -0.872546256f},
                       {0.708813071f, -0.685705483f, -0.165505588f},
                       {0.0469788052f, 0.292749345f, -0.0784621015f}},
            flesh::Mat{{0.784383833f, 0.197953314f, 0.587840557f},
                       {-0.520488739f, 0.725550652f, 0.450186312f},
                       {-0.337392271f, -0.659083188f, 0.672142684f},
                       {-0.258906633f, 0.208133891f, 0.310583472f}}},
           press({-0.306406081f, 0.149846375f, 0.365250796f}, {-0.922684371f, 0.37306717f, -0.097336635f},
                 {0.922684371f, -0.37306717f, 0.097336635f}, {-0.499791622f, -0.441419989f, -0.745222569f},
                 0.138903484f, 0.0281847976f, 0.0127746398f, 0.160305977f, 0.553135455f, 2237337370u),
           press({-0.281601638f, 0.121818304f, 0.402590126f}, {0.922685087f, -0.373066097f, 0.0973343253f},
                 {-0.922685087f, 0.373066097f, -0.0973343253f}, {-0.431161314f, 0.680727303f, 0.592207968f},
                 0.10187082f, 0.0855710655f, 0.0173174962f, 0.274299562f, 0.0f, 3447847620u),
           "crushed 20x17 cm, 1.7 cm deep: 595 vertices\n",
           63.0f / 64.0f};
    c.crush.crushed = 1;
    c.crush.crush = 0.867388666f;
    cases.push_back(c);
  }
  {
    Case c{"a blow 2 cm deep, then a crush at 0.015",
           limb(0.0230567008f, 0.642398536f, 6, 1, 0.0218193308f),
           {flesh::Mat{{-0.0804581046f, 0.991291046f, -0.104250968f},
                       {0.654991508f, 0.131419063f, 0.74412024f},
                       {0.751340389f, -0.0084130168f, -0.659861147f},
                       {0.20157057f, 0.290736467f, 0.232445419f}},
            flesh::Mat{{0.553786635f, -0.0963826478f, 0.827061474f},
                       {0.603832126f, 0.730410933f, -0.319196641f},
                       {-0.573329747f, 0.676173151f, 0.4626908f},
                       {0.212703139f, 0.0157938451f, 0.150368944f}}},
           press({0.3130472f, 0.308497012f, 0.157607138f}, {0.406256706f, 0.793875873f, 0.452456057f},
                 {0.251064926f, -0.598952234f, 0.760409534f}, {0.976565301f, -0.212546706f, -0.0338246599f},
                 0.0517242774f, 0.112209879f, 0.0200689491f, 0.279441923f, 0.0f, 3184602714u),
           press({0.337901056f, 0.288517982f, 0.116883144f}, {0.133564398f, -0.499117643f, -0.85617882f},
                 {-0.133564398f, 0.499117643f, 0.85617882f}, {0.595451951f, -0.406783879f, 0.692794144f},
                 0.0194357876f, 0.0483732969f, 0.0369207636f, 0.213905931f, 0.0f, 3581074166u),
           "crushed 4x10 cm, 3.7 cm deep: 5325 vertices\n",
           17.0f / 64.0f};
    c.crush.crushed = 1;
    c.crush.crush = 0.0148169193f;
    cases.push_back(c);
  }
  {
    Case c{"a blow 2.8 cm deep, then a wide crush at 0.76",
           limb(0.0406370871f, 0.317727f, 4, 2, 0.011718438f),
           {flesh::Mat{{-0.423313081f, -0.84983021f, -0.313998282f},
                       {-0.454298317f, -0.100749612f, 0.885134339f},
                       {-0.783849061f, 0.517337918f, -0.343427479f},
                       {-0.0961873829f, 0.125579432f, 0.26089853f}},
            flesh::Mat{{-0.419510663f, -0.811276674f, 0.407235622f},
                       {-0.739792347f, 0.0455795527f, -0.671289563f},
                       {0.526040018f, -0.582882881f, -0.619297445f},
                       {-0.315105438f, 0.0854466036f, 0.359343082f}}},
           press({-0.149683714f, 0.18249619f, 0.222394601f}, {0.620564938f, 0.67216146f, -0.403854102f},
                 {-0.620564938f, -0.67216146f, 0.403854102f}, {-0.73031044f, 0.678530574f, -0.0790131465f},
                 0.0587926246f, 0.0400183797f, 0.0278856754f, 0.0781515464f, 0.287043333f, 4158954877u),
           press({-0.177730352f, 0.20064272f, 0.218271881f}, {-0.160872176f, -0.81976831f, 0.549636126f},
                 {-0.234415159f, 0.5330019f, -0.812993526f}, {0.0512940139f, 0.536715508f, -0.842202723f},
                 0.113478459f, 0.114623658f, 0.00836983882f, 0.107232459f, 0.0f, 1921819030u),
           "crushed 23x23 cm, 0.8 cm deep: 1542 vertices\n",
           42.0f / 64.0f};
    c.crush.crushed = 1;
    c.crush.crush = 0.764054537f;
    cases.push_back(c);
  }
  {
    // The walls lie so close that any press at all would round them together.
    Case c{"a blow 5.8 cm deep, then a crush at 0.36 that presses nothing",
           limb(0.0210577026f, 0.450691998f, 6, 1, 0.0226903372f),
           {flesh::Mat{{0.91868341f, -0.267225027f, -0.29088071f},
                       {0.204351589f, 0.951747596f, -0.228947446f},
                       {0.338025481f, 0.150888309f, 0.928962588f},
                       {0.235856354f, 0.201020882f, -0.294812024f}},
            flesh::Mat{{-0.955942333f, -0.121747635f, -0.26711759f},
                       {-0.151719689f, -0.57407999f, 0.804620028f},
                       {-0.251307458f, 0.80969739f, 0.530315995f},
                       {-0.0949001312f, -0.189587355f, 0.32441479f}}},
           press({0.273352385f, 0.226163208f, -0.182865858f}, {-0.505108714f, 0.86194396f, 0.0437931418f},
                 {-0.533029795f, 0.410259783f, 0.739977181f}, {-0.743563652f, -0.0266343579f, -0.668134511f},
                 0.0838067904f, 0.0776366293f, 0.0578730926f, 0.343901515f, 0.754414499f, 15056035u),
           press({0.3029522f, 0.225115716f, -0.108347923f}, {-0.554398239f, 0.222276226f, -0.802019954f},
                 {-0.559817255f, 0.68073982f, -0.472438335f}, {-0.293229729f, -0.873805165f, 0.387918681f},
                 0.110369608f, 0.0257924534f, 0.0539638251f, 0.255745918f, 0.870555222f, 1294170511u),
           "crushed 22x5 cm, 5.4 cm deep: 0 vertices\n",
           0.0f};
    c.crush.crushed = 1;
    c.crush.crush = 0.357343554f;
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::Rig rig = fixture::capsule(c.limb);
    ASSERT_EQ(rig.mesh.verts.size(), 34u);
    fixture::pose(rig, c.mats);
    ASSERT_GT(flesh::dent(rig.mesh, rig.mats, c.blow, nullptr), 0);
    ASSERT_EQ(fixture::closureError(rig.mesh), "");
    fixture::Rig first = rig, refined = rig;
    const int firstMoved = dent_reference::dent(first.mesh, first.mats, c.crush, nullptr);
    ASSERT_NE(fixture::closureError(first.mesh), "") << "the case no longer folds";
    DentSpec still = c.crush;
    still.crush = 0.0f;  // the same refinement, nothing moved
    ASSERT_EQ(flesh::dent(refined.mesh, refined.mats, still, nullptr), 0);

    std::string log;
    EXPECT_EQ(flesh::dent(rig.mesh, rig.mats, c.crush, &log), c.heldTo > 0.0f ? firstMoved : 0);
    EXPECT_EQ(log, c.line);
    EXPECT_EQ(fixture::closureError(rig.mesh), "");
    ASSERT_EQ(rig.mesh.verts.size(), refined.mesh.verts.size());
    for (std::size_t i = 0; i < rig.mesh.verts.size(); ++i) {
      const V3 from = refined.mesh.verts[i].pos;
      const V3 held = from + (first.mesh.verts[i].pos - from) * c.heldTo;
      ASSERT_LT(flesh::length(rig.mesh.verts[i].pos - held), 2e-6f) << "vertex " << i;
    }
    // Held to nothing, the skin is its refinement to the bit, rest positions and normals too.
    if (c.heldTo == 0.0f) {
      EXPECT_EQ(surgery::meshDifference(rig.mesh, refined.mesh), "");
    }
  }
}

// A crush presses four vertices of a thin flap's rim into one weld cell, an edge pressed to a
// point, with every edge still used twice; a blow after it moves one of them out of that cell
// again. The triangles the crush collapsed open up once more, now along an edge of the others:
// welded, it was used 4 times. The blow keeps the place whole: the moves that would part it are
// taken back, and the flap stays closed.
TEST(Dent, ABlowPartsNoPlaceACrushPressedToAPoint) {
  fixture::Rig rig = fixture::flap(0.0284417551f, 0.0060261623f, 4);
  fixture::pose(rig, {flesh::Mat{{-0.900131285f, -0.0803635865f, -0.428141832f},
                                 {-0.430780351f, 0.310291886f, 0.847435594f},
                                 {0.0647459924f, 0.947238326f, -0.313922644f},
                                 {0.0902285874f, 0.196847707f, 0.0958886445f}}});
  fixture::placeAt(rig, fixture::kFarAway);
  DentSpec crush;
  crush.centre = {1830.09583f, -904.812927f, 21.1054802f};
  crush.dir = {-0.0479017459f, -0.930754125f, 0.362494498f};
  crush.inward = {-0.390272796f, -0.884195268f, 0.256682694f};
  crush.axisU = {-0.437824517f, 0.84163475f, 0.316165298f};
  crush.halfU = 0.0176155753f;
  crush.halfV = 0.115011424f;
  crush.depth = 0.0537871085f;
  crush.rim = 0.179075241f;
  crush.bumps = 0.0f;
  crush.crushed = 1;
  crush.crush = 0.931311786f;
  crush.seed = 1847501054u;
  DentSpec blow;
  blow.centre = {1830.10461f, -904.803528f, 21.1159821f};
  blow.dir = {0.0531318597f, -0.794160306f, 0.605381191f};
  blow.inward = {-0.0531318597f, 0.794160306f, -0.605381191f};
  blow.axisU = {0.812968969f, -0.0729782581f, 0.834768772f};
  blow.halfU = 0.0135007752f;
  blow.halfV = 0.0661353469f;
  blow.depth = 0.0211687516f;
  blow.rim = 0.205263451f;
  blow.bumps = 0.0f;
  blow.seed = 487060138u;

  const Mesh flap = rig.mesh;
  ASSERT_GT(flesh::dent(rig.mesh, rig.mats, crush, nullptr), 0);
  ASSERT_EQ(surgery::newEdgeFaults(flap, rig.mesh), "");
  const Mesh pressed = rig.mesh;
  fixture::Rig first = rig;
  const int firstMoved = dent_reference::dent(first.mesh, first.mats, blow, nullptr);
  ASSERT_NE(surgery::newEdgeFaults(pressed, first.mesh), "") << "the case no longer folds";

  const int moved = flesh::dent(rig.mesh, rig.mats, blow, nullptr);
  EXPECT_EQ(surgery::newEdgeFaults(pressed, rig.mesh), "");
  EXPECT_GT(moved, 0);
  EXPECT_LT(moved, firstMoved);
}

// The refinement alone, on a tetrahedron whose corner q lies 10 m from the others where it is
// posed and r, at rest, less than a cell of the weld grid from q (but in a cell of its own), so
// that the middle of q-r rounds into q's cell. In the triangle p-q-r both q's edges split. Split
// at its middle, q-r welds its split with q, and the triangle's pieces are itself and a sliver
// along p-q; the next pass splits the sliver's edges and the skin folds. No split may weld with
// a vertex that is not its twin: q-r stays whole, and every pass keeps the tetrahedron closed.
TEST(Dent, RefinementWeldsNoSplitWithAnEndOfItsEdge) {
  constexpr float kCell = 1.0f / 20000.0f;
  const struct {
    const char* name;
    V3 r;  // r's rest position from q's, in cells
  } rows[] = {{"along x", {0.8f, 0, 0}},
              {"against x", {-0.8f, 0, 0}},
              {"along y", {0, 0.6f, 0}},
              {"along z", {0, 0, 0.8f}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Mesh m;
    auto corner = [&](V3 rest, V3 pos) {
      Vert v;
      v.rest = rest;
      v.pos = pos;
      v.nrm = {0, 0, 1};
      v.weight[0] = 1;
      m.verts.push_back(v);
    };
    const V3 q{0.01f, 0.01f, 0.01f};                                 // the middle of a cell
    corner(q + V3{0, 200 * kCell, 0}, {0, 0, 0});                    // p
    corner(q, {0.25f, 10, 0});                                       // q
    corner(q + row.r * kCell, {0.5f, 0, 0});                         // r
    corner(q + V3{0, 100 * kCell, 100 * kCell}, {0.25f, 0, -0.5f});  // s
    for (const auto& t : {std::array<uint32_t, 3>{0, 1, 2}, {1, 0, 3}, {2, 1, 3}, {0, 2, 3}}) {
      flesh::Tri tri;
      for (int k = 0; k < 3; ++k) tri.v[k] = t[static_cast<std::size_t>(k)];
      m.tris.push_back(tri);
    }
    m.matValue = {0xFFFFFFFFu};
    m.matFlag = {0};
    m.matTexRef = {-1};
    ASSERT_EQ(fixture::orientationError(m), "");
    flesh::detail::RefineScratch scratch;
    std::size_t splits = 0;
    for (int pass = 0; pass < 6; ++pass) {
      SCOPED_TRACE(pass);
      const std::size_t n = flesh::detail::splitNear(m, {0.25f, 0, 0}, 100.0f, 1.0f, scratch);
      EXPECT_EQ(fixture::closureError(m), "");
      if (n == 0) break;
      splits += n;
    }
    EXPECT_GT(splits, 20u);
  }
}

// The refinement splits the skin round the impact without opening or folding it.
TEST(Dent, RefinementKeepsAClosedLimbClosed) {
  fixture::CapsuleParams cp;
  cp.bones = 3;
  fixture::Rig rig = fixture::capsule(cp);  // edges of 2 to 3 cm
  fixture::pose(rig, fixture::bendAt(rig, 1, 0.4f));
  ASSERT_EQ(fixture::orientationError(rig.mesh), "");
  const std::size_t before = rig.mesh.verts.size();
  DentSpec s = blow();
  s.centre = rig.mesh.verts[before / 2].pos;
  s.dir = flesh::norm(flesh::skinnedNormal(rig.mats, rig.mesh.verts[before / 2]));
  s.inward = -s.dir;
  ASSERT_GT(flesh::dent(rig.mesh, rig.mats, s, nullptr), 0);
  EXPECT_GT(rig.mesh.verts.size(), before + 50);
  EXPECT_EQ(fixture::orientationError(rig.mesh), "");
  EXPECT_EQ(fixture::weightError(rig.mesh, rig.skel.bones.size()), "");
}

// Refinement runs only while the mesh is below 34000 vertices (and 5000 above its start).
TEST(Dent, RefinementKeepsToTheVertexBudget) {
  auto newVertices = [](std::size_t padding) {
    fixture::Rig rig = fixture::grid(10, 10, 0.2f);  // 2 cm squares: refined several times
    Vert far;
    far.rest = far.pos = {5, 5, 5};
    far.weight[0] = 1;
    rig.mesh.verts.insert(rig.mesh.verts.end(), padding, far);
    const std::size_t start = rig.mesh.verts.size();
    flesh::dent(rig.mesh, rig.mats, blow(), nullptr);
    EXPECT_EQ(fixture::weightError(rig.mesh, 1), "");
    return rig.mesh.verts.size() - start;
  };
  const std::size_t free = newVertices(0);
  EXPECT_GT(free, 0u);
  EXPECT_EQ(newVertices(34000 - 121), 0u) << "at the cap no pass begins";
  const std::size_t onePass = newVertices(34000 - 122);
  EXPECT_GT(onePass, 0u) << "one below the cap one pass runs, and may end above it";
  EXPECT_LT(onePass, free);
}

}  // namespace
