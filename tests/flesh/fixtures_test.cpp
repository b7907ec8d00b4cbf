// The shared fixtures are test equipment for every later flesh test: these make sure they are
// what they claim (closed, outward, well weighted) and that the checks catch what they name.
#include "fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

using flesh::V3;

// The name is a string literal, so the pointer stays valid when the struct is copied into and out
// of the vector.
struct NamedRig {
  const char* name;
  fixture::Rig rig;
};

std::vector<NamedRig> closedRigs() {
  fixture::CapsuleParams three;
  three.bones = 3;
  three.rings = 30;
  fixture::CapsuleParams noSeam;
  noSeam.seam = false;
  return {
      {"capsule, two bones", fixture::capsule({})},
      {"capsule, three bones", fixture::capsule(three)},
      {"capsule without seam", fixture::capsule(noSeam)},
      {"sphere", fixture::sphere(0.1f, 9, 12)},
  };
}

TEST(Fixtures, ClosedMeshesAreClosedOutwardAndWellWeighted) {
  // The vector is a temporary, but the range-for keeps it alive until the loop ends, so the
  // reference to each rig holds.
  for (const NamedRig& c : closedRigs()) {
    SCOPED_TRACE(c.name);
    const flesh::Mesh& m = c.rig.mesh;
    EXPECT_EQ(fixture::closureError(m), "");
    EXPECT_EQ(fixture::orientationError(m), "");
    EXPECT_EQ(fixture::weightError(m, c.rig.skel.bones.size()), "");
    EXPECT_EQ(c.rig.mats.size(), c.rig.skel.bones.size());
    // The winding agrees with the normals, so triOut never has to flip a triangle.
    for (const flesh::Tri& t : m.tris) {
      // The cross product follows the stored corner order, while triOut turns its answer to the
      // skinned normals. An inward-wound triangle would therefore give a dot product near -1, and
      // 0.99 leaves room for rounding only.
      const V3 a = m.verts[t.v[0]].pos, b = m.verts[t.v[1]].pos, d = m.verts[t.v[2]].pos;
      const V3 n = flesh::norm(flesh::cross(b - a, d - a));
      const V3 out = flesh::triOut(m, c.rig.mats, t);
      ASSERT_GT(flesh::dot(n, out), 0.99f);
    }
  }
}

TEST(Fixtures, CapsuleHasTheAdvertisedSizeAndShape) {
  fixture::CapsuleParams p;
  const fixture::Rig rig = fixture::capsule(p);
  EXPECT_EQ(static_cast<int>(rig.mesh.verts.size()), p.vertexCount());
  float zmin = 1e9f, zmax = -1e9f, rmax = 0.0f;
  for (const flesh::Vert& v : rig.mesh.verts) {
    zmin = std::min(zmin, v.rest.z);
    zmax = std::max(zmax, v.rest.z);
    rmax = std::max(rmax, std::hypot(v.rest.x, v.rest.y));
    const float r = std::hypot(v.rest.x, v.rest.y);
    // On the surface: the cylinder, or a hemisphere round one of its end centres.
    const float zc = std::min(std::max(v.rest.z, p.radius), p.radius + p.length);
    // zc is z clamped to the cylinder's span, so one formula covers all three parts. At the lower
    // pole z is 0 and r is 0, zc becomes the radius, and the distance is again the radius.
    ASSERT_NEAR(std::hypot(r, v.rest.z - zc), p.radius, 1e-5f);
    // The rest normal is the surface's outward normal there.
    const V3 out = (v.rest - V3{0, 0, zc}) * (1.0f / p.radius);
    // The offset from zc has just been shown to be one radius long, so dividing by the radius
    // gives a unit vector to compare with.
    ASSERT_NEAR(flesh::length(v.nrm - out), 0.0f, 1e-5f);
  }
  EXPECT_FLOAT_EQ(zmin, 0.0f);
  EXPECT_FLOAT_EQ(zmax, p.length + 2 * p.radius);
  EXPECT_NEAR(rmax, p.radius, 1e-6f);
}

TEST(Fixtures, BenchmarkCapsulesComeInTheirSizes) {
  for (int n : {5000, 11000, 30000}) {
    SCOPED_TRACE(n);
    const fixture::CapsuleParams p = fixture::capsuleOfAbout(n);
    const fixture::Rig rig = fixture::capsule(p);
    // The tolerance is 3 percent of the size asked for: 150 vertices at 5000, 900 at 30000.
    EXPECT_NEAR(static_cast<double>(rig.mesh.verts.size()), n, 0.03 * n);
    EXPECT_EQ(fixture::closureError(rig.mesh), "");
  }
}

TEST(Fixtures, CapsuleJointsBlendTwoBones) {
  fixture::CapsuleParams p;
  p.bones = 3;
  // With even spacing, 61 rings leave 60 gaps, a multiple of 3, so both joints fall on a ring and
  // the exact-joint branch below has vertices to test.
  p.rings = 61;  // one ring on each joint
  const fixture::Rig rig = fixture::capsule(p);
  const float span = p.length / 3;
  int onJoint = 0, blended = 0;
  for (const flesh::Vert& v : rig.mesh.verts) {
    // Height is counted from the foot of the cylinder, so joint j lies at span * j and the lower
    // cap is negative.
    const float z = v.rest.z - p.radius;
    for (int j = 1; j < 3; ++j) {
      const float d = z - span * j;
      if (std::fabs(d) < 1e-5f) {
        ++onJoint;
        // A sum of 2j - 1 and a difference of 1 leave only bones j - 1 and j, in either order. The
        // order is left open because rounding may make either of the two near-equal weights the
        // larger. For joint 2 the pair is 1 and 2, with sum 3.
        EXPECT_EQ(v.bone[0] + v.bone[1], 2 * j - 1);
        EXPECT_EQ(std::abs(v.bone[0] - v.bone[1]), 1);
        EXPECT_NEAR(v.weight[0], 0.5f, 1e-3f);
      } else if (std::fabs(d) < p.blend - 1e-4f) {
        ++blended;
        EXPECT_GT(v.weight[1], 0.0f);
        // Past the joint bone j is the heavier and holds slot 0; before it, bone j - 1 leads and j
        // drops to slot 1.
        EXPECT_EQ(d > 0 ? v.bone[0] : v.bone[1], j);
      } else if (std::fabs(d) > p.blend + 1e-4f && std::fabs(d) < span / 2) {
        // Outside the blend band, but still nearer to this joint than to the next, a vertex is
        // rigid. The 1e-4 left out on either side of the band's edge is where rounding could
        // decide whether a trace of weight remains.
        EXPECT_EQ(v.weight[1], 0.0f);
        EXPECT_EQ(v.bone[0], d > 0 ? j : j - 1);
      }
    }
  }
  // Each joint ring has segments + 1 vertices, since the seam repeats its first one. The count
  // also proves that the branch for exact joints ran.
  EXPECT_EQ(onJoint, 2 * (p.segments + 1));
  EXPECT_GT(blended, 0);
  EXPECT_EQ(rig.skel.bones[0].parent, -1);
  EXPECT_EQ(rig.skel.bones[2].parent, 1);
  EXPECT_EQ(rig.skel.bones[2].id, 3);
}

TEST(Fixtures, SeamVerticesShareTheirPositionButNotTheirUv) {
  const fixture::Rig rig = fixture::capsule({});
  const std::vector<uint32_t> ids = flesh::weldIds(rig.mesh);
  int seamCopies = 0;
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (ids[i] != i) {
      // weldIds gives a vertex its own index unless an earlier one shares its rest position, so
      // this counts only the later copies.
      ++seamCopies;
      EXPECT_NE(rig.mesh.verts[i].uv.x, rig.mesh.verts[ids[i]].uv.x);
    }
  EXPECT_EQ(seamCopies, 16 + 2 * 4);  // one per ring
}

TEST(Fixtures, BendMovesOnlyTheSubtreeAndKeepsRigidShapes) {
  fixture::CapsuleParams p;
  p.bones = 3;
  fixture::Rig rig = fixture::capsule(p);
  fixture::pose(rig, fixture::bendAt(rig, 1, 0.8f));
  const float joint = p.radius + p.length / 3;
  for (const flesh::Vert& v : rig.mesh.verts) {
    // Blended vertices are skipped because averaging two poses does not keep distances to the
    // pivot.
    if (v.weight[0] < 1.0f) continue;
    if (v.bone[0] == 0) {
      ASSERT_EQ(v.pos.z, v.rest.z);
    } else {
      // Rigid on a turned bone: same distance from the joint's pivot as at rest.
      const V3 pivot{0, 0, joint};
      ASSERT_NEAR(flesh::length(v.pos - pivot), flesh::length(v.rest - pivot), 1e-5f);
      // An unmoved vertex would also pass the distance check, so this shows that the turn took
      // place. A turn of 0.8 moves a point by about 0.78 times its distance from the axis.
      ASSERT_GT(flesh::length(v.pos - v.rest), 1e-3f);
    }
  }
}

TEST(Fixtures, GridIsOpenAlongItsBorder) {
  const fixture::Rig rig = fixture::grid(4, 3, 1.0f);
  // Four by three cells have 5 * 4 = 20 corners and 4 * 3 * 2 = 24 triangles.
  EXPECT_EQ(rig.mesh.verts.size(), 20u);
  EXPECT_EQ(rig.mesh.tris.size(), 24u);
  EXPECT_EQ(fixture::weightError(rig.mesh, 1), "");
  const std::string err = fixture::closureError(rig.mesh);
  EXPECT_NE(err.find("used 1 times"), std::string::npos) << err;
  EXPECT_NE(err.find("triangle 0"), std::string::npos) << err;
  for (const flesh::Tri& t : rig.mesh.tris) EXPECT_GT(flesh::triOut(rig.mesh, rig.mats, t).z, 0.99f);
}

TEST(ClosureCheck, NamesTheFirstBadEdge) {
  const fixture::Rig rig = fixture::capsule({});
  {
    flesh::Mesh holed = rig.mesh;
    // Each block damages its own copy of the capsule. Without triangle 40, its three edges keep
    // one user each.
    holed.tris.erase(holed.tris.begin() + 40);
    const std::string err = fixture::closureError(holed);
    EXPECT_NE(err.find("used 1 times"), std::string::npos) << err;
  }
  {
    flesh::Mesh doubled = rig.mesh;
    doubled.tris.push_back(doubled.tris[40]);
    const std::string err = fixture::closureError(doubled);
    EXPECT_NE(err.find("used 3 times"), std::string::npos) << err;
  }
  {
    flesh::Mesh flipped = rig.mesh;
    // Swapping two corners reverses the winding but keeps the same edges, so closureError has
    // nothing to report. Only orientationError sees it: neighbours normally run along a shared
    // edge in opposite directions, and now both run the same way.
    std::swap(flipped.tris[40].v[1], flipped.tris[40].v[2]);
    EXPECT_EQ(fixture::closureError(flipped), "");
    const std::string err = fixture::orientationError(flipped);
    EXPECT_NE(err.find("2 times"), std::string::npos) << err;
  }
  {
    // A triangle that collapses when welded adds nothing and takes nothing away.
    flesh::Mesh slivered = rig.mesh;
    // Taken by value, since tris[40] is overwritten below and push_back may move the array.
    const flesh::Tri t = slivered.tris[40];
    flesh::Vert mid = slivered.verts[t.v[0]];
    // The new point sits a hundred-thousandth of the way along the edge. On a 1 cm edge that is
    // 0.0001 mm, far below the 0.05 mm weld step.
    mid.rest = mid.rest + (slivered.verts[t.v[1]].rest - mid.rest) * 1e-5f;
    const uint32_t m = static_cast<uint32_t>(slivered.verts.size());
    slivered.verts.push_back(mid);
    slivered.tris[40] = {{t.v[0], m, t.v[2]}, 0};
    // The two pieces split the old triangle. Once m welds to corner 0 the first has no area, and
    // the second has the old corners again.
    slivered.tris.push_back({{m, t.v[1], t.v[2]}, 0});
    EXPECT_EQ(fixture::closureError(slivered), "");
  }
}

TEST(WeightCheck, CatchesEachKindOfBadSkin) {
  // A null fault marks a skin that must pass; otherwise the text must appear in the message. A row
  // can break two rules: in "negative", -0.2 followed by 0 is not descending either, so the
  // negative weight has to be reported first.
  const struct {
    const char* name;
    uint8_t bone[4];
    float weight[4];
    const char* fault;
  } cases[] = {
      {"good", {2, 1, 0, 0}, {0.7f, 0.3f, 0, 0}, nullptr},
      {"rigid", {3, 0, 0, 0}, {1, 0, 0, 0}, nullptr},
      {"tie in bone order", {1, 2, 0, 0}, {0.5f, 0.5f, 0, 0}, nullptr},
      {"tie out of bone order", {2, 1, 0, 0}, {0.5f, 0.5f, 0, 0}, "ascending bone order"},
      {"ascending", {1, 2, 0, 0}, {0.3f, 0.7f, 0, 0}, "descending"},
      {"gap", {1, 0, 2, 0}, {0.7f, 0, 0.3f, 0}, "descending"},
      {"short", {1, 0, 0, 0}, {0.9f, 0, 0, 0}, "sum to 1"},
      {"negative", {1, 2, 0, 0}, {1.2f, -0.2f, 0, 0}, "negative"},
      {"not a number", {1, 0, 0, 0}, {std::nanf(""), 0, 0, 0}, "not finite"},
      {"twice", {1, 1, 0, 0}, {0.5f, 0.5f, 0, 0}, "two slots"},
      {"outside", {4, 0, 0, 0}, {1, 0, 0, 0}, "outside the skeleton"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    flesh::Mesh m;
    // Vertex 0 is given a sound skin, so a message naming vertex 1 shows that the index is right.
    m.verts.resize(2);
    m.verts[0].weight[0] = 1.0f;
    for (int i = 0; i < 4; ++i) {
      m.verts[1].bone[i] = c.bone[i];
      m.verts[1].weight[i] = c.weight[i];
    }
    // With four bones, index 3 in "rigid" is the last one allowed and 4 in "outside" is the first
    // one refused.
    const std::string err = fixture::weightError(m, 4);
    if (!c.fault) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find("vertex 1: "), std::string::npos) << err;
      EXPECT_NE(err.find(c.fault), std::string::npos) << err;
    }
  }
}

}  // namespace
