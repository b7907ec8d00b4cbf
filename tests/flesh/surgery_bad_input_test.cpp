// Meshes and requests with numbers no body has (NaN and infinite positions from a broken pose,
// coordinates beyond any integer grid, NaN requests): every operation must finish without
// undefined behaviour and leave well-formed skin weights.
// This binary traps on every finding of the undefined behaviour sanitizer.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "fixtures.h"
#include "flesh/blood_layer.h"
#include "flesh/dent.h"
#include "flesh/punch.h"
#include "flesh/soft_weights.h"

namespace {

using flesh::V3;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// A limb whose vertices round the shot point carry broken posed positions.
fixture::Rig brokenLimb(float bad) {
  fixture::Rig rig = fixture::capsule({});
  for (int k = 0; k < 2; ++k) {
    rig.mesh.matValue.push_back(0xFFFFFFFFu);
    rig.mesh.matFlag.push_back(255);
    rig.mesh.matTexRef.push_back(-2 - k);
  }
  int broken = 0;
  for (flesh::Vert& v : rig.mesh.verts)
    if (v.pos.x > 0.03f && v.pos.z > 0.28f && v.pos.z < 0.32f && (broken++ % 3) == 0) v.pos.y = bad;
  return rig;
}

TEST(SurgeryBadInput, BrokenPositionsAreSkipped) {
  for (const float bad : {kNaN, kInf, -kInf, 3e38f}) {
    SCOPED_TRACE(bad);
    fixture::Rig rig = brokenLimb(bad);
    std::string log;
    flesh::rayBody(rig.mesh, rig.mats, {0.7f, 0.001f, 0.3f}, {-1, 0, 0}, 0, 1.4f, true);
    flesh::WoundSpec w;
    w.point = {0.06f, 0.0f, 0.3f};
    w.dir = {1, 0, 0};
    w.inward = {-1, 0, 0};
    w.radius = 0.02f;
    w.roughness = 0.3f;
    w.mat = 1;
    flesh::punch(rig.mesh, rig.mats, w, &log);
    w.exit = 1;
    flesh::punch(rig.mesh, rig.mats, w, &log);
    flesh::BloodLayer layer;
    flesh::addBlood(rig.mesh, rig.mats, {w.point, w.dir, {0, 0, 1}, 0.2f, 0.4f, 0, 2}, {}, 0.05f, layer);
    layer.bruise = 1;
    flesh::addBlood(rig.mesh, rig.mats, {w.point, w.dir, {0, 0, 1}, 0.2f, 0.4f, 0, 2}, {}, 0.05f, layer);
    flesh::DentSpec d;
    d.centre = w.point;
    d.dir = w.dir;
    d.inward = w.inward;
    flesh::dent(rig.mesh, rig.mats, d, &log);
    d.crushed = 1;
    flesh::dent(rig.mesh, rig.mats, d, &log);
    // Vertices made next to a broken one inherit its broken position; the worker puts such
    // vertices back on their bones afterwards. Their skin must still be well formed.
    EXPECT_EQ(fixture::weightError(rig.mesh, rig.skel.bones.size()), "");
  }
}

TEST(SurgeryBadInput, BrokenRequestsChangeNothingOrFail) {
  for (const float bad : {kNaN, kInf}) {
    SCOPED_TRACE(bad);
    fixture::Rig rig = fixture::capsule({});
    rig.mesh.matValue.push_back(0xFFFFFFFFu);
    rig.mesh.matFlag.push_back(255);
    rig.mesh.matTexRef.push_back(-2);
    const std::size_t verts = rig.mesh.verts.size(), tris = rig.mesh.tris.size();
    std::string log;
    EXPECT_FALSE(flesh::rayBody(rig.mesh, rig.mats, {bad, 0, 0.3f}, {-1, 0, 0}, 0, 1.4f, true).hit);
    flesh::WoundSpec w;
    w.point = {bad, 0.0f, 0.3f};
    w.dir = {1, 0, 0};
    w.radius = 0.02f;
    EXPECT_FALSE(flesh::punch(rig.mesh, rig.mats, w, &log));
    flesh::BloodLayer layer;
    layer.stage = bad;
    layer.bruise = 1;
    EXPECT_FALSE(
        flesh::addBlood(rig.mesh, rig.mats, {w.point, w.dir, {0, 0, 1}, 0.2f, 0.4f, 0, 1}, {}, 0.05f, layer));
    flesh::bloodUv(layer, {0.1f, 0.1f}, 0.5f);
    flesh::DentSpec d;
    d.centre = w.point;
    d.dir = {1, 0, 0};
    EXPECT_EQ(flesh::dent(rig.mesh, rig.mats, d, &log), 0);
    EXPECT_EQ(rig.mesh.verts.size(), verts);
    EXPECT_EQ(rig.mesh.tris.size(), tris);
  }
}

TEST(SurgeryBadInput, SoftWeightsOnBrokenRestPositions) {
  fixture::CapsuleParams p;
  p.bones = 3;
  fixture::Rig rig = fixture::capsule(p);
  const int ids[] = {1, 2, 3, 4, 5, 8, 6, 7, 41, 42, 43, 44, 51, 52, 53, 54, 201, 301, 302};
  std::map<int, int> map;
  rig.skel.bones.resize(19);
  for (int i = 0; i < 19; ++i) {
    rig.skel.bones[static_cast<std::size_t>(i)].id = ids[i];
    rig.skel.bones[static_cast<std::size_t>(i)].invBind = fixture::translation(
        {-0.01f * static_cast<float>(i % 3), -0.1f * static_cast<float>(i), -0.1f * static_cast<float>(i)});
    map[ids[i]] = i;
  }
  rig.mats.assign(19, flesh::Mat{});
  for (std::size_t i = 0; i < rig.mesh.verts.size(); i += 7) rig.mesh.verts[i].rest.x = i % 2 ? kNaN : kInf;
  const flesh::SoftResult r = flesh::softWeights(rig.mesh, rig.mats, map, rig.skel, true);
  EXPECT_TRUE(r.fat >= 0.0f && r.fat <= 1.0f);
}

}  // namespace
