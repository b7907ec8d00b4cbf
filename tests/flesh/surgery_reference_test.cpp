// The refinement round a point and the blood layer give, over many requests on many meshes,
// exactly the meshes of their code as first written (kept in surgery_reference.h): the same
// vertices, triangles, order, weights and colours, to the bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "body_fixtures.h"
#include "fixtures.h"
#include "flesh/blood_layer.h"
#include "flesh/local_refine.h"
#include "surgery_checks.h"
#include "surgery_reference.h"

namespace {

using flesh::V3;

struct Case {
  const char* name;
  fixture::Rig rig;
};

fixture::Rig bentCapsule(int n) {
  fixture::Rig rig = fixture::capsule(fixture::capsuleOfAbout(n, 3));
  fixture::pose(rig, fixture::bendAt(rig, 2, 0.3f, {0, 1, 0}));
  return rig;
}

// A capsule with a few vertices posed at numbers no mesh should have.
fixture::Rig brokenCapsule() {
  fixture::Rig rig = bentCapsule(2000);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (std::size_t i = 7; i < rig.mesh.verts.size(); i += 97)
    rig.mesh.verts[i].pos.y = (i / 97) % 2 ? nan : inf;
  return rig;
}

std::vector<Case> meshes() {
  std::vector<Case> out;
  out.push_back({"capsule", bentCapsule(4000)});
  out.push_back({"cuffed limb", fixture::cuffedLimb()});
  out.push_back({"collar body", fixture::collarBody(false)});
  out.push_back({"open collar", fixture::collarBody(true)});
  out.push_back({"flap", fixture::flap()});
  fixture::Rig far = fixture::cuffedLimb();
  fixture::placeAt(far, fixture::kFarAway);
  out.push_back({"cuffed limb far away", far});
  out.push_back({"broken capsule", brokenCapsule()});
  return out;
}

float uniform(std::mt19937& rng, float lo, float hi) {
  return std::uniform_real_distribution<float>(lo, hi)(rng);
}

// A point on the posed mesh, a little off it, or (one time in eight) somewhere within its box.
V3 somePoint(fixture::Rig const& rig, std::mt19937& rng) {
  const auto& verts = rig.mesh.verts;
  const V3 p = verts[std::uniform_int_distribution<std::size_t>(0, verts.size() - 1)(rng)].pos;
  if (rng() % 8 == 0)
    return p + V3{uniform(rng, -0.3f, 0.3f), uniform(rng, -0.3f, 0.3f), uniform(rng, -0.3f, 0.3f)};
  return p + V3{uniform(rng, -0.004f, 0.004f), uniform(rng, -0.004f, 0.004f), uniform(rng, -0.004f, 0.004f)};
}

TEST(SurgeryAsFirstWritten, RefinementPassesGiveTheSameMeshes) {
  for (const Case& c : meshes()) {
    std::mt19937 rng(0x5EED + static_cast<unsigned>(c.rig.mesh.verts.size()));
    for (int k = 0; k < 40; ++k) {
      const V3 centre = somePoint(c.rig, rng);
      const float reach = uniform(rng, 0.003f, 0.09f), maxEdge = uniform(rng, 0.002f, 0.03f);
      flesh::Mesh now = c.rig.mesh, then = c.rig.mesh;
      flesh::detail::RefineScratch s;
      reference::detail::RefineScratch r;
      for (int pass = 0; pass < 6; ++pass) {
        const std::size_t a = flesh::detail::splitNear(now, centre, reach, maxEdge, s);
        const std::size_t b = reference::detail::splitNear(then, centre, reach, maxEdge, r);
        ASSERT_EQ(a, b) << c.name << ", request " << k << ", pass " << pass;
        const std::string diff = surgery::meshDifference(now, then);
        ASSERT_EQ(diff, "") << c.name << ", request " << k << ", pass " << pass;
        if (a == 0) break;
      }
    }
  }
}

TEST(SurgeryAsFirstWritten, BloodLayersAreTheSame) {
  for (const Case& c : meshes()) {
    std::mt19937 rng(0xB100D + static_cast<unsigned>(c.rig.mesh.verts.size()));
    for (int k = 0; k < 40; ++k) {
      flesh::BloodSpec spec;
      spec.point = somePoint(c.rig, rng);
      spec.normal = V3{uniform(rng, -1, 1), uniform(rng, -1, 1), uniform(rng, -1, 1)};
      spec.up = rng() % 2 ? V3{0, 0, 1} : V3{uniform(rng, -1, 1), uniform(rng, -1, 1), uniform(rng, -1, 1)};
      spec.r1 = uniform(rng, 0.01f, 0.4f);
      spec.r2 = uniform(rng, 0.01f, 0.5f);
      spec.flip = static_cast<uint8_t>(rng() % 2);
      spec.mat = static_cast<int16_t>(rng() % 4);
      std::vector<bool> mask(rng() % 4);
      for (std::size_t m = 0; m < mask.size(); ++m) mask[m] = rng() % 2 != 0;
      const float growth = uniform(rng, 0.0f, 1.0f);
      flesh::BloodLayer a, b;
      a.bruise = b.bruise = static_cast<uint8_t>(rng() % 3 == 0);
      a.stage = b.stage = uniform(rng, 0.0f, 7.0f);
      flesh::Mesh now = c.rig.mesh, then = c.rig.mesh;
      const bool x = flesh::addBlood(now, c.rig.mats, spec, mask, growth, a);
      const bool y = reference::addBlood(then, c.rig.mats, spec, mask, growth, b);
      ASSERT_EQ(x, y) << c.name << ", request " << k;
      ASSERT_EQ(surgery::meshDifference(now, then), "") << c.name << ", request " << k;
      ASSERT_EQ(a.verts, b.verts) << c.name << ", request " << k;
      ASSERT_EQ(a.planar.size(), b.planar.size());
      for (std::size_t i = 0; i < a.planar.size(); ++i)
        ASSERT_TRUE(surgery::sameBits(a.planar[i].x, b.planar[i].x) &&
                    surgery::sameBits(a.planar[i].y, b.planar[i].y))
            << c.name << ", request " << k << ", entry " << i;
    }
  }
}

}  // namespace
