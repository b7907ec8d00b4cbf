// Broken numbers reaching the cut (a pose that is not a number, an opening of impossible size)
// must be stepped round, not merely survived: this binary aborts on any undefined conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fixtures.h"
#include "flesh/cap.h"
#include "flesh/cut.h"
#include "flesh/section.h"
#include "flesh/section_render.h"

namespace {

using flesh::V3;

// Ordered comparisons with NaN are false, so a range test written as x < lo || x > hi lets it
// through, and converting it or infinity to an integer is undefined.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

fixture::Rig limb() {
  fixture::CapsuleParams p;
  p.bones = 3;
  return fixture::capsule(p);
}

flesh::CutSpec across(fixture::Rig const&) {
  flesh::CutSpec s;
  s.pieceBone = 1;
  s.farBone = 2;
  s.radius = 0.06f;
  // The plane lies at z = 0.06 + 0.1667 = 0.2267, between the axis ends at 0.1 and 0.4, so the
  // axis crosses it about 42% of the way along.
  s.planePoint = {0, 0, 0.06f + 0.5f / 3.0f};
  s.planeNormal = {0, 0, 1};
  s.axisFrom = {0, 0, 0.1f};
  s.axisTo = {0, 0, 0.4f};
  s.capTexSize = 16;
  return s;
}

// A failed ASSERT returns from this helper only; the calling test goes on to its next check.
void expectWellFormed(flesh::Mesh const& m) {
  for (const flesh::Tri& t : m.tris) {
    for (uint32_t v : t.v) ASSERT_LT(v, m.verts.size());
    ASSERT_GE(t.mat, 0);
    ASSERT_LT(static_cast<std::size_t>(t.mat), m.matValue.size());
  }
  ASSERT_EQ(m.matFlag.size(), m.matValue.size());
  ASSERT_EQ(m.matTexRef.size(), m.matValue.size());
  // Negative references name no generated texture, so only those from 0 up are checked against
  // genTexs.
  for (int32_t r : m.matTexRef) {
    if (r >= 0) {
      ASSERT_LT(static_cast<std::size_t>(r), m.genTexs.size());
    }
  }
}

TEST(CutBadInput, PosesThatAreNotNumbersGiveWellFormedMeshes) {
  struct Case {
    const char* what;
    V3 pos;
  };
  const Case cases[] = {
      {"not a number", {kNaN, kNaN, kNaN}}, {"infinite", {0, 0, kInf}}, {"huge", {3e38f, -3e38f, 1e30f}}};
  for (const Case& c : cases) {
    // Each case needs a fresh limb, since the loop below overwrites posed positions; rest
    // positions stay sound.
    fixture::Rig rig = limb();
    // A vertex on the cut and one beside it, so that the broken numbers reach the split,
    // the opening and the cap.
    for (std::size_t i = 0; i < rig.mesh.verts.size(); ++i)
      if (std::fabs(rig.mesh.verts[i].pos.z - (0.06f + 0.5f / 3.0f)) < 0.02f && i % 5 == 0)
        rig.mesh.verts[i].pos = c.pos;
    const flesh::CutResult r = flesh::cut(rig.mesh, rig.skel, rig.mats, across(rig));
    SCOPED_TRACE(c.what);
    expectWellFormed(r.body);
    expectWellFormed(r.piece);
  }
}

TEST(CutBadInput, BrokenMatricesGiveWellFormedMeshes) {
  fixture::Rig rig = limb();
  // Only the matrices break here: the limb is not posed again, so its vertices keep the positions
  // they were built with.
  for (flesh::Mat& m : rig.mats) m.origin = {kNaN, 0, 0};
  const flesh::CutResult r = flesh::cut(rig.mesh, rig.skel, rig.mats, across(rig));
  expectWellFormed(r.body);
  expectWellFormed(r.piece);
}

TEST(CutBadInput, ACapOnAnOpeningWithBrokenPoints) {
  // 1e30 is finite, but its square exceeds the float range, so lengths and areas computed from it
  // can still turn infinite.
  for (V3 bad : {V3{kNaN, 0, 0}, V3{kInf, kInf, 0}, V3{1e30f, 0, 0}}) {
    fixture::Rig rig = limb();
    flesh::Mesh m;
    std::vector<uint32_t> loop;
    for (int i = 0; i < 12; ++i) {
      const float a = 6.2831853f * static_cast<float>(i) / 12.0f;
      flesh::Vert v;
      // Point 4, at 120 degrees on the 5 cm ring, is the broken one; its neighbours stay sound.
      v.rest = v.pos = i == 4 ? bad : V3{0.05f * std::cos(a), 0.05f * std::sin(a), 0};
      v.weight[0] = 1;
      loop.push_back(static_cast<uint32_t>(m.verts.size()));
      m.verts.push_back(v);
    }
    m.matValue = {0xFFFFFFFFu};
    m.matFlag = {0};
    m.matTexRef = {-1};
    flesh::CutSpec spec = across(rig);
    for (int region : {1, 6, 7, 8}) {
      spec.region = region;
      // capLoop appends to the mesh it is given, so each region starts from a copy and m keeps the
      // count before the cap.
      flesh::Mesh side = m;
      std::vector<flesh::CapTexCache> cache;
      const flesh::Field field(spec, rig.skel, rig.mats);
      flesh::capLoop(side, loop, {0, 0, 1}, spec, field, rig.mats, 1, false, cache);
      // The cap adds 12 + 1 + 1344 = 1357 vertices to the ring's 12, and a broken point must not
      // change that count.
      EXPECT_EQ(side.verts.size(), m.verts.size() + 12 + 1 + 14 * 96);
      expectWellFormed(side);
    }
  }
}

TEST(CutBadInput, SectionsAndRendersOfImpossibleOpenings) {
  for (float bad : {kNaN, kInf, -kInf, 1e30f, -1.0f}) {
    for (int region = 0; region <= 10; ++region) {
      flesh::TexRecipe r;
      r.section =
          flesh::buildSection(static_cast<flesh::Region>(region), bad, 0.05f, bad, 0.05f, bad, bad, 1);
      r.outline = {{0, 0}, {bad, 0}, {0.05f, 0.05f}, {0, bad}};
      r.x0 = bad;
      // Even regions keep a sound extent, so the broken outline and x0 are also tried without a
      // broken scale.
      r.extent = region % 2 ? bad : 0.1f;
      flesh::GenTex t;
      flesh::renderSection(r, 24, t);
      EXPECT_EQ(t.px.size(), 24u * 24u);
      (void)flesh::tissueAt(r.section, bad, 0.01f, bad, flesh::Noise(1));
      (void)flesh::sectionColor(r.section, 0.01f, bad, 0.02f, flesh::Noise(1));
    }
  }
}

}  // namespace
