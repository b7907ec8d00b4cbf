#include "flesh/blood_layer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "fixtures.h"
#include "surgery_checks.h"

namespace {

using flesh::BloodLayer;
using flesh::BloodSpec;
using flesh::Mesh;
using flesh::V2;
using flesh::V3;
using flesh::Vert;

constexpr int16_t kBloodMat = 1;

void addMaterial(Mesh& m) {
  m.matValue.push_back(0xFFFFFFFFu);
  m.matFlag.push_back(255);
  m.matTexRef.push_back(-4);
}

// A flat patch facing +z with "up" along +y: the stain runs toward -y and spans x.
BloodSpec wallStain() {
  BloodSpec s;
  s.point = {0.0f, 0.0f, 0.0f};
  s.normal = {0.0f, 0.0f, 1.0f};
  s.up = {0.0f, 1.0f, 0.0f};
  s.r1 = 0.2f;
  s.r2 = 0.4f;
  s.mat = kBloodMat;
  return s;
}

// Index of the source vertex that decal vertex `copy` was made from: the original whose rest
// position, lifted 2.2 mm along its normal, is the copy's.
std::size_t sourceOf(Mesh const& m, std::size_t sourceCount, std::size_t copy) {
  const V3 p = m.verts[copy].rest;
  for (std::size_t i = 0; i < sourceCount; ++i)
    if (flesh::length(m.verts[i].rest + flesh::norm(m.verts[i].nrm) * 0.0022f - p) < 1e-6f) return i;
  return sourceCount;
}

// ---------------------------------------------------------------------------------------------
// The texture mapping

struct UvCase {
  const char* name;
  uint8_t flip, bruise;
  float growth;
  V2 planar, uv;
};

TEST(BloodUv, PlainAndBruiseStripTables) {
  const UvCase cases[] = {
      // Plain: scales (0.55 s + 0.45) r1 and (0.88 s + 0.12) r2, top edge at v 0.12.
      {"full size", 0, 0, 1.0f, {0.05f, 0.1f}, {0.75f, 0.37f}},
      {"full size flipped", 1, 0, 1.0f, {0.05f, 0.1f}, {0.25f, 0.37f}},
      {"first growth", 0, 0, 0.05f, {0.05f, 0.1f}, {0.5f + 0.05f / 0.0955f, 0.12f + 0.1f / 0.0656f}},
      {"the wound itself", 0, 0, 0.05f, {0.0f, 0.0f}, {0.5f, 0.12f}},
      // Bruise strip of eight cells: stage 7 and growth 0.05 is cell 0 at scale 0.755.
      {"bruise, first cell",
       0,
       1,
       0.05f,
       {0.05f, 0.1f},
       {(0.5f + 0.05f / 1.51f) / 8.0f, 0.5f + 0.1f / 1.51f}},
      {"bruise, last cell", 0, 1, 1.0f, {0.05f, 0.1f}, {(7.5f + 0.025f) / 8.0f, 0.55f}},
      {"bruise, clamped in its cell", 0, 1, 1.0f, {3.0f, -3.0f}, {(7.5f + 0.47f) / 8.0f, 0.03f}},
  };
  for (const UvCase& c : cases) {
    SCOPED_TRACE(c.name);
    BloodLayer layer;
    layer.r1 = 0.2f;
    layer.r2 = 0.4f;
    layer.flip = c.flip;
    layer.bruise = c.bruise;
    layer.stage = 7.0f;
    const V2 uv = flesh::bloodUv(layer, c.planar, c.growth);
    EXPECT_NEAR(uv.x, c.uv.x, 1e-5f);
    EXPECT_NEAR(uv.y, c.uv.y, 1e-5f);
  }
}

// ---------------------------------------------------------------------------------------------
// Laying a layer

TEST(AddBlood, CopiesTheSkinUnderTheStainAndLaysItOut) {
  fixture::Rig rig = fixture::grid(60, 60, 0.6f);  // 1 cm squares
  addMaterial(rig.mesh);
  const Mesh source = rig.mesh;
  const BloodSpec spec = wallStain();
  BloodLayer layer;
  ASSERT_TRUE(flesh::addBlood(rig.mesh, rig.mats, spec, {}, 0.05f, layer));
  const Mesh& m = rig.mesh;

  // The source mesh is untouched; everything new is appended.
  Mesh head = m;
  head.verts.resize(source.verts.size());
  head.tris.resize(source.tris.size());
  EXPECT_EQ(surgery::meshDifference(head, source), "");
  EXPECT_EQ(layer.r1, spec.r1);
  EXPECT_EQ(layer.r2, spec.r2);
  ASSERT_EQ(layer.verts.size(), layer.planar.size());
  ASSERT_EQ(layer.verts.size(), m.verts.size() - source.verts.size()) << "each source vertex copied once";

  std::set<std::size_t> sources;
  for (std::size_t j = 0; j < layer.verts.size(); ++j) {
    const std::size_t copy = layer.verts[j];
    EXPECT_EQ(copy, source.verts.size() + j) << "layer vertices in the order made";
    const std::size_t src = sourceOf(m, source.verts.size(), copy);
    ASSERT_LT(src, source.verts.size());
    EXPECT_TRUE(sources.insert(src).second) << "vertex " << src << " copied twice";
    const Vert& v = m.verts[copy];
    // Lifted 2.2 mm along the rest normal; x across the run, y down it (here -y).
    EXPECT_NEAR(v.rest.z, 0.0022f, 1e-7f);
    EXPECT_EQ(layer.planar[j].x, source.verts[src].pos.x);
    EXPECT_EQ(layer.planar[j].y, -source.verts[src].pos.y);
    const V2 uv = flesh::bloodUv(layer, layer.planar[j], 0.05f);
    EXPECT_EQ(v.uv.x, uv.x);
    EXPECT_EQ(v.uv.y, uv.y);
    EXPECT_EQ(v.onCut, 0);
  }
  // Decal triangles keep the source winding, take the blood material and use only copies.
  std::size_t decals = 0;
  for (std::size_t t = source.tris.size(); t < m.tris.size(); ++t) {
    ++decals;
    EXPECT_EQ(m.tris[t].mat, kBloodMat);
    for (uint32_t v : m.tris[t].v) EXPECT_GE(v, source.verts.size());
    const V3 a = m.verts[m.tris[t].v[0]].pos, b = m.verts[m.tris[t].v[1]].pos,
             c = m.verts[m.tris[t].v[2]].pos;
    EXPECT_GT(flesh::cross(b - a, c - a).z, 0.0f);
  }
  EXPECT_GT(decals, 100u);
}

TEST(AddBlood, TakesOnlyTrianglesUnderTheFullSizeStain) {
  fixture::Rig rig = fixture::grid(60, 60, 0.6f);
  addMaterial(rig.mesh);
  const std::size_t sourceTris = rig.mesh.tris.size();
  const std::size_t sourceVerts = rig.mesh.verts.size();
  BloodLayer layer;
  ASSERT_TRUE(flesh::addBlood(rig.mesh, rig.mats, wallStain(), {}, 0.05f, layer));
  // At full size the stain spans x in [-0.1, 0.1] and runs from 0.048 above the wound to
  // 0.352 below it; a copied triangle reaches into that box, so none of its corners lies
  // farther out than one grid diagonal.
  const float cell = 0.0142f;
  bool centre = false;
  for (std::size_t t = sourceTris; t < rig.mesh.tris.size(); ++t)
    for (uint32_t v : rig.mesh.tris[t].v) {
      const V3 p = rig.mesh.verts[v].pos;
      EXPECT_LE(std::fabs(p.x), 0.1f + cell);
      EXPECT_LE(p.y, 0.048f + cell);
      EXPECT_GE(p.y, -0.352f - cell);
      if (std::fabs(p.x) < 0.011f && std::fabs(p.y) < 0.011f) centre = true;
    }
  EXPECT_TRUE(centre) << "the skin round the wound is covered";
  EXPECT_GT(rig.mesh.verts.size(), sourceVerts);
}

TEST(AddBlood, EligibilityFollowsFacingAndHeight) {
  // A limb shot from +x: its back faces away and is never covered, even within reach.
  fixture::Rig rig = fixture::capsule({});
  addMaterial(rig.mesh);
  const std::size_t sourceVerts = rig.mesh.verts.size();
  BloodSpec s;
  s.point = {0.06f, 0.0f, 0.3f};
  s.normal = {1.0f, 0.0f, 0.0f};
  s.up = {0.0f, 0.0f, 1.0f};
  s.r1 = 0.2f;
  s.r2 = 0.4f;
  s.mat = kBloodMat;
  BloodLayer layer;
  ASSERT_TRUE(flesh::addBlood(rig.mesh, rig.mats, s, {}, 0.05f, layer));
  for (std::size_t j = 0; j < layer.verts.size(); ++j) {
    const Vert& v = rig.mesh.verts[layer.verts[j]];
    EXPECT_GE(v.nrm.x, -0.35f - 1e-6f) << "decal vertex " << j;
    // Down the run is -z here, across is n x v = (0, 1, 0).
    const std::size_t src = sourceOf(rig.mesh, sourceVerts, layer.verts[j]);
    ASSERT_LT(src, sourceVerts);
    EXPECT_NEAR(layer.planar[j].x, rig.mesh.verts[src].pos.y, 1e-6f);
    EXPECT_NEAR(layer.planar[j].y, 0.3f - rig.mesh.verts[src].pos.z, 1e-6f);
  }
}

TEST(AddBlood, SkinFacingUpRunsAcrossItsOwnAxes) {
  // Facing straight up there is no downhill: the run falls back to n x (1, 0, 0) = (0, 1, 0).
  fixture::Rig rig = fixture::grid(40, 40, 0.4f);
  addMaterial(rig.mesh);
  const std::size_t sourceVerts = rig.mesh.verts.size();
  BloodSpec s = wallStain();
  s.up = {0.0f, 0.0f, 1.0f};
  BloodLayer layer;
  ASSERT_TRUE(flesh::addBlood(rig.mesh, rig.mats, s, {}, 1.0f, layer));
  for (std::size_t j = 0; j < layer.verts.size(); ++j) {
    const std::size_t src = sourceOf(rig.mesh, sourceVerts, layer.verts[j]);
    ASSERT_LT(src, sourceVerts);
    EXPECT_EQ(layer.planar[j].x, -rig.mesh.verts[src].pos.x);
    EXPECT_EQ(layer.planar[j].y, rig.mesh.verts[src].pos.y);
  }
}

TEST(AddBlood, MaskedMaterialsAreNeverCovered) {
  fixture::Rig rig = fixture::grid(40, 40, 0.4f);
  for (int k = 0; k < 3; ++k) addMaterial(rig.mesh);
  // Left half material 2 (masked), right half material 3 (beyond the mask, so allowed).
  for (flesh::Tri& t : rig.mesh.tris) t.mat = rig.mesh.verts[t.v[0]].pos.x < -0.001f ? 2 : 3;
  const std::vector<bool> mask = {false, false, true};
  BloodLayer layer;
  const std::size_t sourceTris = rig.mesh.tris.size();
  ASSERT_TRUE(flesh::addBlood(rig.mesh, rig.mats, wallStain(), mask, 0.05f, layer));
  for (std::size_t t = sourceTris; t < rig.mesh.tris.size(); ++t)
    for (uint32_t v : rig.mesh.tris[t].v) EXPECT_GT(rig.mesh.verts[v].pos.x, -0.002f);

  // Everything masked: no layer, nothing added.
  fixture::Rig all = fixture::grid(40, 40, 0.4f);
  addMaterial(all.mesh);
  const Mesh before = all.mesh;
  BloodLayer none;
  none.verts = {7};
  none.planar = {{1, 1}};
  EXPECT_FALSE(flesh::addBlood(all.mesh, all.mats, wallStain(), {true}, 0.05f, none));
  EXPECT_TRUE(none.verts.empty());
  EXPECT_TRUE(none.planar.empty());
  EXPECT_EQ(surgery::meshDifference(all.mesh, before), "");
}

TEST(AddBlood, LiftsAlongTheRestNormalAndPosesThroughTheBones) {
  fixture::CapsuleParams cp;
  cp.bones = 3;
  fixture::Rig rig = fixture::capsule(cp);
  addMaterial(rig.mesh);
  fixture::pose(rig, fixture::bendAt(rig, 1, 0.6f));
  const Mesh source = rig.mesh;
  BloodSpec s;
  s.point = rig.mesh.verts[rig.mesh.verts.size() / 2].pos;
  s.normal = flesh::norm(flesh::skinnedNormal(rig.mats, rig.mesh.verts[rig.mesh.verts.size() / 2]));
  s.up = {0, 0, 1};
  s.r1 = 0.2f;
  s.r2 = 0.3f;
  s.mat = kBloodMat;
  BloodLayer layer;
  ASSERT_TRUE(flesh::addBlood(rig.mesh, rig.mats, s, {}, 0.05f, layer));
  EXPECT_EQ(fixture::weightError(rig.mesh, rig.skel.bones.size()), "");
  for (uint32_t i : layer.verts) {
    const Vert& c = rig.mesh.verts[i];
    // The copy's source is the original at its rest position minus the lift.
    std::size_t src = source.verts.size();
    for (std::size_t k = 0; k < source.verts.size(); ++k)
      if (flesh::length(source.verts[k].rest + flesh::norm(source.verts[k].nrm) * 0.0022f - c.rest) < 1e-7f &&
          source.verts[k].weight[0] == c.weight[0])
        src = k;
    ASSERT_LT(src, source.verts.size()) << "decal vertex " << i;
    const Vert& o = source.verts[src];
    EXPECT_EQ(c.tag, o.tag);
    EXPECT_TRUE(surgery::sameBits(c.nrm, o.nrm));
    // Posed through the blended bones: 2.2 mm out along the skinned normal.
    const V3 out = c.pos - o.pos;
    EXPECT_NEAR(flesh::length(out), 0.0022f, 1.5e-4f);  // a blend of turned bones is a little short
    EXPECT_GT(flesh::dot(flesh::norm(out), flesh::norm(flesh::skinnedNormal(rig.mats, o))), 0.99f);
  }
}

TEST(AddBlood, ASecondCallStartsTheLayerAfresh) {
  fixture::Rig rig = fixture::grid(40, 40, 0.4f);
  addMaterial(rig.mesh);
  BloodLayer layer;
  ASSERT_TRUE(flesh::addBlood(rig.mesh, rig.mats, wallStain(), {}, 0.05f, layer));
  const std::size_t firstTris = rig.mesh.tris.size();
  const std::size_t firstCount = layer.verts.size();
  BloodSpec second = wallStain();
  second.r1 = 0.1f;
  second.flip = 1;
  ASSERT_TRUE(flesh::addBlood(rig.mesh, rig.mats, second, {}, 0.05f, layer));
  EXPECT_EQ(layer.r1, 0.1f);
  EXPECT_EQ(layer.flip, 1);
  EXPECT_GT(rig.mesh.tris.size(), firstTris) << "the first call's triangles stay, the second adds its own";
  for (uint32_t v : layer.verts) EXPECT_GE(v, 41u * 41u + firstCount) << "only the second call's vertices";
}

}  // namespace
