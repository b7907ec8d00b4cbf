// The denser humanoid: the humanoid's own surface with more vertices, closed where the humanoid
// is closed, with no sliver, every new vertex on the old surface with its texture coordinates and
// skin weights blended from the old corners.
#include "dense_humanoid.h"

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace {

using hostsim::DenseHumanoid;
using hostsim::HumanoidTriangle;
using hostsim::HumanoidVertex;
using hostsim::Vec3;

using Bits = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;
Bits bitsOf(Vec3 p) {
  std::uint32_t x, y, z;
  std::memcpy(&x, &p.x, 4);
  std::memcpy(&y, &p.y, 4);
  std::memcpy(&z, &p.z, 4);
  return {x, y, z};
}

// How many triangles use each edge of the mesh welded by its positions' bits.
std::map<std::pair<Bits, Bits>, int> weldedEdgeUses(const std::vector<HumanoidVertex>& verts,
                                                    const std::vector<HumanoidTriangle>& tris) {
  std::map<std::pair<Bits, Bits>, int> uses;
  for (const HumanoidTriangle& t : tris) {
    for (int k = 0; k < 3; ++k) {
      Bits a = bitsOf(verts[t.v[k]].pos), b = bitsOf(verts[t.v[(k + 1) % 3]].pos);
      if (b < a) std::swap(a, b);
      ++uses[{a, b}];
    }
  }
  return uses;
}

Vec3 fromBits(const Bits& b) {
  Vec3 p;
  std::memcpy(&p.x, &std::get<0>(b), 4);
  std::memcpy(&p.y, &std::get<1>(b), 4);
  std::memcpy(&p.z, &std::get<2>(b), 4);
  return p;
}

float distanceToSegment(Vec3 p, Vec3 a, Vec3 b) {
  const Vec3 ab = b - a;
  float t = hostsim::dot(p - a, ab) / hostsim::dot(ab, ab);
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  return hostsim::length(p - (a + ab * t));
}

// A triangle's smallest height over its longest side.
float thinness(const std::vector<HumanoidVertex>& verts, const HumanoidTriangle& t) {
  const Vec3 a = verts[t.v[0]].pos, b = verts[t.v[1]].pos, c = verts[t.v[2]].pos;
  const float longest =
      std::fmax(hostsim::length(b - a), std::fmax(hostsim::length(c - b), hostsim::length(a - c)));
  return hostsim::length(hostsim::cross(b - a, c - a)) / (longest * longest);
}

TEST(DenseHumanoid, IsClosedWhereTheHumanoidIsWithoutSliversOrLooseWeights) {
  const hostsim::Humanoid& h = hostsim::humanoid();
  const int base = static_cast<int>(h.vertices.size());
  // The humanoid's own open rims (the neck's tube ends inside the body and the head).
  std::vector<std::pair<Vec3, Vec3>> rims;
  for (const auto& [edge, n] : weldedEdgeUses(h.vertices, h.triangles)) {
    if (n == 1) rims.push_back({fromBits(edge.first), fromBits(edge.second)});
  }
  // No triangle much thinner than the humanoid's thinnest: splits never make slivers.
  float thinnest = 1;
  for (const HumanoidTriangle& t : h.triangles) thinnest = std::fmin(thinnest, thinness(h.vertices, t));
  // Every count of the first splits (the count may stop between the two sides of a seam), and
  // the benchmarks' sizes.
  std::vector<int> sizes;
  for (int i = 1; i <= 48; ++i) sizes.push_back(base + i);
  sizes.insert(sizes.end(), {11000, 22000, 65000});
  for (int size : sizes) {
    SCOPED_TRACE(std::to_string(size) + " vertices");
    const DenseHumanoid d = hostsim::refinedHumanoid(size);
    ASSERT_EQ(static_cast<int>(d.vertices.size()), size);
    for (int i = 0; i < base; ++i) {
      ASSERT_EQ(std::memcmp(&d.vertices[i], &h.vertices[i], sizeof(HumanoidVertex)), 0)
          << "the humanoid's own vertex " << i << " as it was";
    }
    int open = 0;
    for (const auto& [edge, n] : weldedEdgeUses(d.vertices, d.triangles)) {
      if (n == 2) continue;
      ASSERT_EQ(n, 1) << "no edge shared by more than two triangles";
      ++open;
      const Vec3 a = fromBits(edge.first), b = fromBits(edge.second);
      bool onRim = false;
      for (const auto& r : rims) {
        onRim = onRim || (distanceToSegment(a, r.first, r.second) < 1e-6f &&
                          distanceToSegment(b, r.first, r.second) < 1e-6f);
      }
      ASSERT_TRUE(onRim) << "an open edge inside the surface (a T-junction) at " << a.x << " " << a.y << " "
                         << a.z;
    }
    EXPECT_GE(open, static_cast<int>(rims.size()));
    std::vector<bool> used(d.vertices.size());
    for (const HumanoidTriangle& t : d.triangles) {
      ASSERT_GT(thinness(d.vertices, t), 0.5f * thinnest) << "a sliver";
      for (std::uint16_t v : t.v) used[v] = true;
    }
    for (std::size_t i = 0; i < d.vertices.size(); ++i) {
      const HumanoidVertex& v = d.vertices[i];
      ASSERT_TRUE(used[i]) << "vertex " << i << " in no triangle";
      float sum = 0;
      for (int k = 0; k < 4; ++k) {
        sum += v.weight[k];
        if (k > 0) {
          ASSERT_LE(v.weight[k], v.weight[k - 1]) << "heaviest first at vertex " << i;
        }
      }
      ASSERT_NEAR(sum, 1.0f, 1e-5f) << "vertex " << i;
      ASSERT_NEAR(hostsim::length(v.normal), 1.0f, 1e-4f) << "vertex " << i;
    }
  }
}

// Each new triangle lies in one of the humanoid's, facing the same way, in its material, and its
// corners carry that triangle's texture coordinates, normals and (where its corners have four
// bones or fewer between them, so nothing was dropped) skin weights, blended by where they lie.
TEST(DenseHumanoid, LiesOnTheOldSurfaceWithTheOldCornersBlended) {
  const hostsim::Humanoid& h = hostsim::humanoid();
  const DenseHumanoid d = hostsim::refinedHumanoid(11000);
  // The humanoid's triangles by the 2 cm cells their bounds touch.
  const float cell = 0.02f;
  const auto cellOf = [cell](float x) { return static_cast<int>(std::floor(x / cell)); };
  std::map<std::tuple<int, int, int>, std::vector<std::size_t>> grid;
  for (std::size_t t = 0; t < h.triangles.size(); ++t) {
    Vec3 lo = h.vertices[h.triangles[t].v[0]].pos, hi = lo;
    for (std::uint16_t v : h.triangles[t].v) {
      const Vec3 p = h.vertices[v].pos;
      lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
      hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
    }
    for (int x = cellOf(lo.x); x <= cellOf(hi.x); ++x)
      for (int y = cellOf(lo.y); y <= cellOf(hi.y); ++y)
        for (int z = cellOf(lo.z); z <= cellOf(hi.z); ++z) grid[{x, y, z}].push_back(t);
  }
  // Where p lies in triangle t: its barycentric coordinates and its distance from the plane.
  const auto locate = [&](std::size_t t, Vec3 p, float w[3]) {
    const Vec3 a = h.vertices[h.triangles[t].v[0]].pos, b = h.vertices[h.triangles[t].v[1]].pos,
               c = h.vertices[h.triangles[t].v[2]].pos;
    const Vec3 n = hostsim::cross(b - a, c - a);
    const float area = hostsim::dot(n, n);
    w[0] = hostsim::dot(hostsim::cross(c - b, p - b), n) / area;
    w[1] = hostsim::dot(hostsim::cross(a - c, p - c), n) / area;
    w[2] = 1 - w[0] - w[1];
    return std::fabs(hostsim::dot(p - a, n)) / std::sqrt(area);
  };
  int weightsChecked = 0;
  for (std::size_t i = 0; i < d.triangles.size(); ++i) {
    const HumanoidTriangle& r = d.triangles[i];
    const Vec3 centre =
        (d.vertices[r.v[0]].pos + d.vertices[r.v[1]].pos + d.vertices[r.v[2]].pos) * (1.0f / 3);
    std::size_t best = h.triangles.size();
    float bestDistance = 1e-6f;
    for (std::size_t t : grid[{cellOf(centre.x), cellOf(centre.y), cellOf(centre.z)}]) {
      float w[3];
      const float distance = locate(t, centre, w);
      if (w[0] > -1e-4f && w[1] > -1e-4f && w[2] > -1e-4f && distance < bestDistance) {
        best = t;
        bestDistance = distance;
      }
    }
    ASSERT_LT(best, h.triangles.size()) << "triangle " << i << " off the humanoid's surface";
    const HumanoidTriangle& o = h.triangles[best];
    EXPECT_EQ(r.material, o.material) << "triangle " << i;
    const HumanoidVertex* corner[3] = {&h.vertices[o.v[0]], &h.vertices[o.v[1]], &h.vertices[o.v[2]]};
    const Vec3 facing = hostsim::cross(corner[1]->pos - corner[0]->pos, corner[2]->pos - corner[0]->pos);
    const Vec3 own = hostsim::cross(d.vertices[r.v[1]].pos - d.vertices[r.v[0]].pos,
                                    d.vertices[r.v[2]].pos - d.vertices[r.v[0]].pos);
    EXPECT_GT(hostsim::dot(facing, own), 0.0f) << "triangle " << i << " turned over";
    std::map<int, bool> bones;
    for (const HumanoidVertex* c : corner) {
      for (int k = 0; k < 4; ++k) {
        if (c->weight[k] > 0) bones[c->bone[k]] = true;
      }
    }
    for (std::uint16_t vi : r.v) {
      const HumanoidVertex& v = d.vertices[vi];
      float w[3];
      ASSERT_LT(locate(best, v.pos, w), 1e-6f) << "vertex " << vi << " off the plane";
      ASSERT_TRUE(w[0] > -1e-4f && w[1] > -1e-4f && w[2] > -1e-4f) << "vertex " << vi << " outside";
      EXPECT_NEAR(v.u, w[0] * corner[0]->u + w[1] * corner[1]->u + w[2] * corner[2]->u, 1e-4f);
      EXPECT_NEAR(v.v, w[0] * corner[0]->v + w[1] * corner[1]->v + w[2] * corner[2]->v, 1e-4f);
      const Vec3 n =
          hostsim::unit(corner[0]->normal * w[0] + corner[1]->normal * w[1] + corner[2]->normal * w[2]);
      EXPECT_GT(hostsim::dot(v.normal, n), 0.99f) << "vertex " << vi;
      if (bones.size() > 4) continue;
      ++weightsChecked;
      for (const auto& [bone, _] : bones) {
        float want = 0, got = 0;
        for (int c = 0; c < 3; ++c) {
          for (int k = 0; k < 4; ++k) {
            if (corner[c]->bone[k] == bone) want += w[c] * corner[c]->weight[k];
          }
        }
        for (int k = 0; k < 4; ++k) {
          if (v.bone[k] == bone && v.weight[k] > 0) got += v.weight[k];
        }
        ASSERT_NEAR(got, want, 1e-4f) << "vertex " << vi << " bone " << bone;
      }
    }
  }
  EXPECT_GT(weightsChecked, 0);
}

}  // namespace
