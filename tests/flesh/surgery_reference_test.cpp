// The refinement round a point and the blood layer give, over many requests on many meshes,
// exactly the meshes of their code as first written (kept in surgery_reference.h): the same
// vertices, triangles, order, weights and colours, to the bit; and the ray into the body finds
// the same hit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "body_fixtures.h"
#include "fixtures.h"
#include "flesh/blood_layer.h"
#include "flesh/local_refine.h"
#include "flesh/punch.h"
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

// Whether a pass of the refinement as first written (its vertices from `base` on, split as
// `r` holds) put a split into the weld cell of a vertex other than the splits between the same
// two points (an end of its edge too), or put two splits between the same two points into
// different cells. Such a split welds with that vertex and folds the triangles between them, or
// opens a seam; the refinement now steps it into a cell of its own, gives it its twin's point, or
// leaves its edge whole, so only such a pass may give another mesh.
bool splitLandsInATakenCell(flesh::Mesh const& after, std::size_t base,
                            reference::detail::RefineScratch const& r) {
  auto key = [&](uint32_t v) {
    uint64_t k;
    return flesh::detail::weldKey(after.verts[v].rest, k) ? k : ~static_cast<uint64_t>(v);
  };
  std::map<uint64_t, std::vector<uint32_t>> at;
  for (uint32_t v = 0; v < after.verts.size(); ++v) at[key(v)].push_back(v);
  auto ends = [&](std::size_t e) {
    const uint64_t edge = r.order[e];
    return std::make_pair(static_cast<uint32_t>(edge >> 32), static_cast<uint32_t>(edge & 0xFFFFFFFFu));
  };
  auto samePoints = [&](std::size_t e, std::size_t f) {
    const auto [a, b] = ends(e);
    const auto [c, d] = ends(f);
    return (key(a) == key(c) && key(b) == key(d)) || (key(a) == key(d) && key(b) == key(c));
  };
  for (std::size_t e = 0; e < r.order.size(); ++e) {
    const uint32_t v = static_cast<uint32_t>(base + e);
    for (uint32_t w : at[key(v)]) {
      const bool splitHere = w >= base && w < base + r.order.size();
      if (w != v && !(splitHere && samePoints(e, w - base))) return true;
    }
    for (std::size_t f = 0; f < e; ++f)
      if (samePoints(e, f) && key(v) != key(static_cast<uint32_t>(base + f))) return true;
  }
  return false;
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
        const std::size_t base = then.verts.size();
        const std::size_t a = flesh::detail::splitNear(now, centre, reach, maxEdge, s);
        const std::size_t b = reference::detail::splitNear(then, centre, reach, maxEdge, r);
        if (a != b || surgery::meshDifference(now, then) != "") {
          // Where the first-written pass welded a split with another vertex, the passes from
          // there on keep the skin as closed as it came.
          ASSERT_TRUE(splitLandsInATakenCell(then, base, r))
              << c.name << ", request " << k << ", pass " << pass;
          for (int more = pass + 1; more < 6 && a != 0; ++more)
            if (flesh::detail::splitNear(now, centre, reach, maxEdge, s) == 0) break;
          EXPECT_EQ(surgery::newEdgeFaults(c.rig.mesh, now), "") << c.name << ", request " << k;
          break;
        }
        if (a == 0) break;
      }
    }
  }
}

// With storage of its own, and with storage lent again and again across meshes and requests.
TEST(SurgeryAsFirstWritten, BloodLayersAreTheSame) {
  flesh::BloodScratch lent;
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
      flesh::BloodLayer a, b, r;
      a.bruise = b.bruise = r.bruise = static_cast<uint8_t>(rng() % 3 == 0);
      a.stage = b.stage = r.stage = uniform(rng, 0.0f, 7.0f);
      flesh::Mesh now = c.rig.mesh, then = c.rig.mesh, reused = c.rig.mesh;
      const bool x = flesh::addBlood(now, c.rig.mats, spec, mask, growth, a);
      const bool y = reference::addBlood(then, c.rig.mats, spec, mask, growth, b);
      const bool z = flesh::addBlood(reused, c.rig.mats, spec, mask, growth, r, &lent);
      ASSERT_EQ(x, y) << c.name << ", request " << k;
      ASSERT_EQ(z, y) << c.name << ", request " << k;
      ASSERT_EQ(surgery::meshDifference(now, then), "") << c.name << ", request " << k;
      ASSERT_EQ(surgery::meshDifference(reused, then), "") << c.name << ", request " << k << ", lent storage";
      ASSERT_EQ(a.verts, b.verts) << c.name << ", request " << k;
      ASSERT_EQ(r.verts, b.verts) << c.name << ", request " << k << ", lent storage";
      ASSERT_EQ(a.planar.size(), b.planar.size());
      ASSERT_EQ(r.planar.size(), b.planar.size());
      for (std::size_t i = 0; i < a.planar.size(); ++i)
        ASSERT_TRUE(surgery::sameBits(a.planar[i].x, b.planar[i].x) &&
                    surgery::sameBits(a.planar[i].y, b.planar[i].y) &&
                    surgery::sameBits(r.planar[i].x, b.planar[i].x) &&
                    surgery::sameBits(r.planar[i].y, b.planar[i].y))
            << c.name << ", request " << k << ", entry " << i;
    }
  }
}

// Rays as the wounds and blows cast them, into the body and out of it, and rays that cut it
// close: along a triangle's edge (in its plane), through a corner, grazing the skin, from far off,
// with a direction of any length and a stretch that starts beyond the origin.
TEST(SurgeryAsFirstWritten, RaysFindTheSameHits) {
  for (const Case& c : meshes()) {
    std::mt19937 rng(0x4A7 + static_cast<unsigned>(c.rig.mesh.verts.size()));
    const flesh::Mesh& mesh = c.rig.mesh;
    int hits = 0;
    for (int k = 0; k < 400; ++k) {
      const V3 aim = somePoint(c.rig, rng);
      V3 dir = flesh::norm(V3{uniform(rng, -1, 1), uniform(rng, -1, 1), uniform(rng, -1, 1)});
      V3 from = aim - dir * uniform(rng, 0.0f, 0.8f);
      const flesh::Tri& tri = mesh.tris[rng() % mesh.tris.size()];
      const V3 a = mesh.verts[tri.v[0]].pos, b = mesh.verts[tri.v[1]].pos, d = mesh.verts[tri.v[2]].pos;
      switch (k % 5) {
        case 1:  // along an edge, in the triangle's plane
          dir = flesh::norm(b - a);
          from = a - dir * 0.3f;
          break;
        case 2:  // through a corner
          dir = flesh::norm(a - from);
          break;
        case 3: {  // grazing the triangle, a hair off its plane
          const V3 n = flesh::norm(flesh::cross(b - a, d - a));
          dir = flesh::norm((d - a) + n * uniform(rng, -1e-5f, 1e-5f));
          from = (a + b) * 0.5f - dir * 0.4f;
          break;
        }
        default: break;
      }
      if (k % 7 == 0) dir = dir * uniform(rng, 0.2f, 5.0f);
      const float tmin = k % 3 == 0 ? uniform(rng, 0.0f, 0.3f) : 0.0f;
      const float tmax = uniform(rng, 0.05f, 1.6f);
      for (bool front : {true, false}) {
        const flesh::RayHit x = flesh::rayBody(mesh, c.rig.mats, from, dir, tmin, tmax, front);
        const reference::RayHit y = reference::rayBody(mesh, c.rig.mats, from, dir, tmin, tmax, front);
        ASSERT_EQ(x.hit, y.hit) << c.name << ", ray " << k << (front ? " front" : " back");
        ASSERT_TRUE(surgery::sameBits(x.t, y.t) && surgery::sameBits(x.point, y.point) &&
                    surgery::sameBits(x.normal, y.normal))
            << c.name << ", ray " << k << (front ? " front" : " back");
        hits += x.hit;
      }
    }
    EXPECT_GT(hits, 100) << c.name;
  }
}

}  // namespace
