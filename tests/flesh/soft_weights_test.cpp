#include "flesh/soft_weights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "surgery_checks.h"

namespace {

using flesh::Mesh;
using flesh::SoftResult;
using flesh::V3;
using flesh::Vert;

// A standing body in rest space: z up, facing +y, the root and pelvis at hip height 1 m, the
// chest half a metre above, the bone-41 leg on the body's left (-x).
struct Body {
  flesh::Skeleton skel;
  std::map<int, int> map;
  std::vector<flesh::Mat> mats;
  Mesh mesh;

  int index(int id) const { return map.at(id); }

  void bone(int id, V3 origin) {
    flesh::Bone b;
    b.id = id;
    b.invBind = fixture::translation(-origin);
    map[id] = static_cast<int>(skel.bones.size());
    skel.bones.push_back(b);
    mats.push_back(flesh::Mat{});
  }

  // A vertex at p skinned to game bones {id, weight}.
  std::size_t vert(V3 p, std::vector<std::pair<int, float>> slots) {
    Vert v;
    v.rest = v.pos = p;
    v.nrm = {0, 1, 0};
    for (std::size_t k = 0; k < slots.size(); ++k) {
      v.bone[k] = static_cast<uint8_t>(index(slots[k].first));
      v.weight[k] = slots[k].second;
    }
    mesh.verts.push_back(v);
    return mesh.verts.size() - 1;
  }
};

Body standingBody(std::vector<int> leaveOut = {}) {
  Body b;
  const std::pair<int, V3> bones[] = {
      {1, {0, 0, 1.0f}},           {2, {0, 0, 1.0f}},          {3, {0, 0, 1.2f}},
      {4, {0, 0, 1.5f}},           {5, {0, 0, 1.6f}},          {8, {0, 0, 1.7f}},
      {6, {-0.03f, 0.08f, 1.75f}}, {7, {0.03f, 0.08f, 1.75f}}, {41, {-0.1f, 0, 0.95f}},
      {42, {-0.1f, 0, 0.5f}},      {43, {-0.1f, 0, 0.08f}},    {44, {-0.1f, 0.12f, 0.02f}},
      {51, {0.1f, 0, 0.95f}},      {52, {0.1f, 0, 0.5f}},      {53, {0.1f, 0, 0.08f}},
      {54, {0.1f, 0.12f, 0.02f}},  {201, {0, 0.1f, 1.1f}},     {301, {-0.08f, 0.1f, 1.35f}},
      {302, {0.08f, 0.1f, 1.35f}},
  };
  for (const auto& [id, origin] : bones) {
    bool skip = false;
    for (int out : leaveOut) skip = skip || out == id;
    if (!skip) b.bone(id, origin);
  }
  return b;
}

// Weight on a game bone, summed over the vertex's positive slots.
float weightOn(Body const& b, std::size_t v, int id) {
  float w = 0;
  for (int k = 0; k < 4; ++k)
    if (b.mesh.verts[v].weight[k] > 0 && b.mesh.verts[v].bone[k] == b.index(id))
      w += b.mesh.verts[v].weight[k];
  return w;
}

// Well-formed soft skin: weights finite, not negative, summing to 1, no bone in two positive
// slots. The slots keep the order the transfers give them.
std::string skinError(Mesh const& m) {
  for (std::size_t i = 0; i < m.verts.size(); ++i) {
    const Vert& v = m.verts[i];
    float sum = 0;
    for (int k = 0; k < 4; ++k) {
      if (!(v.weight[k] >= 0)) return "vertex " + std::to_string(i) + ": bad weight";
      sum += v.weight[k];
      for (int j = 0; j < k; ++j)
        if (v.weight[k] > 0 && v.weight[j] > 0 && v.bone[j] == v.bone[k])
          return "vertex " + std::to_string(i) + ": one bone in two slots";
    }
    if (!(std::fabs(sum - 1.0f) <= 1e-5f)) return "vertex " + std::to_string(i) + ": weights do not sum to 1";
  }
  return {};
}

TEST(SoftWeights, MovesBellyAndChestSkinOntoTheSoftBones) {
  Body b = standingBody();
  // Up is the root-to-chest half metre; heights below are fractions of it.
  const std::size_t belly = b.vert({0, 0.15f, 1.15f}, {{2, 1}});        // h 0.3, facing forward
  const std::size_t left = b.vert({-0.08f, 0.12f, 1.35f}, {{3, 1}});    // h 0.7, left of the mid-plane
  const std::size_t right = b.vert({0.08f, 0.12f, 1.35f}, {{3, 1}});    // h 0.7, right
  const std::size_t middle = b.vert({0.005f, 0.12f, 1.35f}, {{3, 1}});  // within 1.5 cm of the mid-plane
  const std::size_t back = b.vert({0, -0.12f, 1.15f}, {{2, 1}});        // facing backward
  const std::size_t leg = b.vert({0, 0.15f, 1.15f}, {{41, 0.6f}, {2, 0.4f}});  // mostly not torso
  const std::size_t shared = b.vert({0, 0.15f, 1.15f}, {{2, 0.6f}, {1, 0.4f}});
  b.mats[b.index(201)] = fixture::translation({0, 0.01f, 0});  // the belly bone swung out 1 cm

  const SoftResult r = flesh::softWeights(b.mesh, b.mats, b.map, b.skel, false);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.count, 4) << "belly, both chest sides and the shared belly vertex";
  EXPECT_EQ(skinError(b.mesh), "");

  // Belly: 0.8 of the bone-2 weight to 201, into the first free slot.
  EXPECT_EQ(b.mesh.verts[belly].bone[1], b.index(201));
  EXPECT_NEAR(b.mesh.verts[belly].weight[1], 0.8f, 1e-6f);
  EXPECT_NEAR(weightOn(b, belly, 2), 0.2f, 1e-6f);
  // Chest: 0.75 of the bone-3 weight; the bone-41 side is the one along up x forward.
  EXPECT_NEAR(weightOn(b, left, 302), 0.75f, 1e-6f);
  EXPECT_NEAR(weightOn(b, left, 3), 0.25f, 1e-6f);
  EXPECT_NEAR(weightOn(b, right, 301), 0.75f, 1e-6f);
  EXPECT_NEAR(weightOn(b, middle, 3), 1.0f, 0.0f);
  EXPECT_NEAR(weightOn(b, back, 2), 1.0f, 0.0f);
  EXPECT_NEAR(weightOn(b, leg, 41), 0.6f, 0.0f);
  EXPECT_NEAR(weightOn(b, leg, 2), 0.4f, 0.0f);
  EXPECT_NEAR(weightOn(b, shared, 201), 0.48f, 1e-6f);
  EXPECT_NEAR(weightOn(b, shared, 1), 0.4f, 0.0f);

  // Posed positions follow the new weights: 0.8 of the belly bone's 1 cm swing.
  EXPECT_NEAR(b.mesh.verts[belly].pos.y, 0.15f + 0.008f, 1e-6f);
  EXPECT_EQ(b.mesh.verts[back].pos.y, -0.12f);
  // The rest of the vertex is left alone.
  EXPECT_EQ(b.mesh.verts[belly].rest.y, 0.15f);
  EXPECT_EQ(b.mesh.verts[belly].nrm.y, 1.0f);

  EXPECT_EQ(r.bones[0], b.index(201));
  EXPECT_EQ(r.bones[1], b.index(301));
  EXPECT_EQ(r.bones[2], b.index(302));
  EXPECT_EQ(r.bones[3], b.index(6));
  EXPECT_EQ(r.bones[6], b.index(54));
}

TEST(SoftWeights, ASecondRunGivesTheSameWeights) {
  Body b = standingBody();
  for (int i = 0; i < 40; ++i) {
    const float a = 0.157f * static_cast<float>(i);
    const float z = 1.02f + 0.012f * static_cast<float>(i);
    b.vert({0.14f * std::cos(a), 0.14f * std::sin(a), z}, {{3, 0.55f}, {2, 0.45f}});
  }
  const SoftResult first = flesh::softWeights(b.mesh, b.mats, b.map, b.skel, true);
  ASSERT_TRUE(first.ok);
  ASSERT_GT(first.count, 0);
  const Mesh once = b.mesh;
  const SoftResult second = flesh::softWeights(b.mesh, b.mats, b.map, b.skel, true);
  EXPECT_EQ(second.count, first.count);
  for (std::size_t i = 0; i < once.verts.size(); ++i)
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(b.mesh.verts[i].bone[k], once.verts[i].bone[k]) << "vertex " << i;
      EXPECT_NEAR(b.mesh.verts[i].weight[k], once.verts[i].weight[k], 1e-6f) << "vertex " << i;
    }
  EXPECT_EQ(skinError(b.mesh), "");
}

TEST(SoftWeights, FullSlotsKeepTheirWeightsUnlessTheTorsoSliverIsTiny) {
  Body b = standingBody();
  const V3 bellyAt{0, 0.15f, 1.15f};
  const std::size_t kept = b.vert(bellyAt, {{2, 0.97f}, {41, 0.01f}, {42, 0.01f}, {43, 0.01f}});
  // 0.8 of a 0.09 slot would leave 0.018 behind: the whole slot goes over instead.
  const std::size_t whole = b.vert(bellyAt, {{1, 0.45f}, {41, 0.36f}, {3, 0.1f}, {2, 0.09f}});
  const Mesh before = b.mesh;
  ASSERT_TRUE(flesh::softWeights(b.mesh, b.mats, b.map, b.skel, false).ok);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(b.mesh.verts[kept].bone[k], before.verts[kept].bone[k]);
    EXPECT_EQ(b.mesh.verts[kept].weight[k], before.verts[kept].weight[k]);
  }
  EXPECT_EQ(b.mesh.verts[whole].bone[3], b.index(201));
  EXPECT_EQ(b.mesh.verts[whole].weight[3], 0.09f);
}

TEST(SoftWeights, TransferLimits) {
  struct Case {
    const char* name;
    float share, weight;
    float moved;
  };
  const Case cases[] = {
      {"at most 0.9 of the slot", 1.0f, 0.5f, 0.45f},
      {"a share as asked", 0.4f, 0.5f, 0.2f},
      {"too little to move", 0.008f, 0.5f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vert v;
    v.bone[0] = 2;
    v.weight[0] = c.weight;
    v.bone[1] = 5;
    v.weight[1] = 1.0f - c.weight;
    flesh::detail::transferShare(v, c.share, 2, 9);
    EXPECT_NEAR(v.weight[0], c.weight - c.moved, 1e-7f);
    if (c.moved > 0) {
      EXPECT_EQ(v.bone[2], 9);
      EXPECT_NEAR(v.weight[2], c.moved, 1e-7f);
    } else {
      EXPECT_EQ(v.weight[2], 0.0f);
    }
  }
}

TEST(SoftWeights, FatFromHowFarTheBellyStandsOut) {
  struct Case {
    const char* name;
    float belly, chest;
    bool female;
    float fat;
  };
  const Case cases[] = {
      {"slim", 0.15f, 0.12f, false, 0.0f},
      {"a little", 0.22f, 0.12f, false, 0.5f},
      {"big chest line", 0.24f, 0.2f, false, 0.5f},  // measured against 1.05 x 0.2 = 0.21
      {"round", 0.4f, 0.12f, true, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Body b = standingBody();
    b.vert({0, c.belly, 1.15f}, {{2, 1}});
    b.vert({0.1f, c.chest, 1.35f}, {{3, 1}});
    b.vert({0.3f, 0.6f, 1.15f}, {{2, 1}});  // far off the mid-plane: not measured
    const SoftResult r = flesh::softWeights(b.mesh, b.mats, b.map, b.skel, c.female);
    ASSERT_TRUE(r.ok);
    EXPECT_NEAR(r.fat, c.fat, 1e-5f);
    EXPECT_EQ(r.female, c.female ? 1.0f : 0.0f);
    EXPECT_NEAR(r.drive[0], 0.25f + 0.4f * c.fat, 1e-6f);
    EXPECT_NEAR(r.drive[1], 0.15f + 0.2f * c.fat + (c.female ? 0.3f : 0.0f), 1e-6f);
    EXPECT_EQ(r.drive[1], r.drive[2]);
    EXPECT_NEAR(r.drive[3], 0.6f + 0.8f * c.fat, 1e-6f);
    EXPECT_NEAR(r.drive[5], 0.45f + 0.8f * c.fat, 1e-6f);
  }
}

TEST(SoftWeights, EmptyMeshIsProcessed) {
  Body b = standingBody();
  const SoftResult r = flesh::softWeights(b.mesh, b.mats, b.map, b.skel, false);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.fat, 0.0f);
  EXPECT_NEAR(r.drive[0], 0.25f, 1e-7f);
}

TEST(SoftWeights, UnusableBodiesAreRefusedAndLeftAlone) {
  struct Case {
    const char* name;
    std::vector<int> leaveOut;
    int moveId;  // a bone put somewhere else, 0 none
    V3 to;
    int missingResult;  // index into bones that is -1, or -1 for none
  };
  const Case cases[] = {
      {"no bone 6", {6}, 0, {}, 3},
      {"no bone 7", {7}, 0, {}, 4},
      {"no bone 52", {52}, 0, {}, -1},
      {"no soft bone", {302}, 0, {}, 2},
      // Feet straight below the ankles: no forward direction.
      {"feet along the up axis", {}, 44, {-0.1f, 0, 0.02f}, -1},
      // Chest on the root: no height to measure against.
      {"chest on the root", {}, 4, {0, 0, 1.0f}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Body b = standingBody(c.leaveOut);
    if (c.moveId) {
      b.skel.bones[static_cast<std::size_t>(b.index(c.moveId))].invBind = fixture::translation(-c.to);
      if (c.moveId == 44)
        b.skel.bones[static_cast<std::size_t>(b.index(54))].invBind =
            fixture::translation({-0.1f, 0, -0.02f});
    }
    b.vert({0, 0.15f, 1.15f}, {{3, 1}});
    const Mesh before = b.mesh;
    const SoftResult r = flesh::softWeights(b.mesh, b.mats, b.map, b.skel, true);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.fat, 0.0f);
    EXPECT_EQ(r.female, 0.0f);
    for (int k = 0; k < 7; ++k) EXPECT_EQ(r.bones[k] < 0, k == c.missingResult) << "bones[" << k << "]";
    EXPECT_EQ(surgery::meshDifference(b.mesh, before), "");
  }

  // A map entry naming a bone the skeleton does not have counts as missing.
  Body b = standingBody();
  b.map[5] = 400;
  EXPECT_FALSE(flesh::softWeights(b.mesh, b.mats, b.map, b.skel, false).ok);
}

}  // namespace
