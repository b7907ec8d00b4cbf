// The cap builder gives, over many openings, sections and frames, exactly the disc of its code
// as first written (kept in cap_reference.h): the same vertices, triangles, order, weights,
// normals and texture coordinates, to the bit, the same material and the same bone sections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cap_reference.h"
#include "flesh/cap.h"
#include "mesh_bits.h"

namespace {

using flesh::CapTexCache;
using flesh::CutSpec;
using flesh::Mat;
using flesh::Mesh;
using flesh::V3;
using flesh::Vert;

float uniform(std::mt19937& rng, float lo, float hi) {
  return std::uniform_real_distribution<float>(lo, hi)(rng);
}

V3 unitVector(std::mt19937& rng) {
  for (;;) {
    const V3 v{uniform(rng, -1, 1), uniform(rng, -1, 1), uniform(rng, -1, 1)};
    const float l = flesh::length(v);
    if (l > 0.1f && l < 1.0f) return v * (1.0f / l);
  }
}

// A rigid bone matrix: a random rotation and origin.
Mat boneMat(std::mt19937& rng) {
  const V3 x = unitVector(rng);
  const V3 y = flesh::norm(flesh::cross(unitVector(rng), x));
  Mat m;
  m.xAxis = x;
  m.yAxis = y;
  m.zAxis = flesh::cross(x, y);
  m.origin = {uniform(rng, -1, 1), uniform(rng, -1, 1), uniform(rng, -1, 1)};
  return m;
}

// The shapes an opening takes: round, squashed, ragged (notches that turn back in angle),
// a crescent not star-shaped about its centroid, a loop that runs round twice, and one with
// repeated and collinear points.
enum class Shape { Round, Squashed, Ragged, Crescent, Twice, Repeats, kCount };

struct Opening {
  Mesh mesh;
  std::vector<uint32_t> loop;
  CutSpec spec;
  std::vector<Mat> mats;
  V3 outward;
};

Opening opening(std::mt19937& rng, Shape shape, int n, V3 centre) {
  Opening o;
  o.spec.planeNormal = unitVector(rng);
  o.spec.planePoint = centre;
  const V3 N = o.spec.planeNormal;
  const V3 a = flesh::norm(flesh::cross(N, unitVector(rng)));
  const V3 b = flesh::cross(N, a);
  const float radius = uniform(rng, 0.015f, 0.13f);
  const float squash = shape == Shape::Squashed ? uniform(rng, 0.2f, 0.7f) : 1.0f;
  const float jitter = uniform(rng, 0.0f, 0.006f);
  const float phase = uniform(rng, 0.0f, 6.3f);
  for (int i = 0; i < n; ++i) {
    float t = 6.2831853f * static_cast<float>(i) / static_cast<float>(n);
    if (shape == Shape::Twice) t *= 2.0f;
    float r = radius;
    if (shape == Shape::Ragged) r *= 1.0f + 0.45f * std::sin(7.0f * t + phase) * std::cos(3.0f * t);
    if (shape == Shape::Ragged && i % 5 == 2) t -= 0.25f;  // turns back in angle
    float px = r * std::cos(t), py = squash * r * std::sin(t);
    if (shape == Shape::Crescent) {
      const float inner = t > 3.14159265f ? 0.55f : 1.0f;
      px = radius * inner * std::cos(t) + (inner < 1.0f ? 0.35f * radius : 0.0f);
      py = radius * inner * std::sin(t);
    }
    if (shape == Shape::Repeats && i % 4 == 1) px = py = 0.0f;  // back through the middle
    Vert v;
    v.pos = centre + a * px + b * py + N * uniform(rng, -jitter, jitter);
    if (shape == Shape::Repeats && i % 6 == 3) v.pos = o.mesh.verts.back().pos;
    v.rest = v.pos;
    v.nrm = flesh::norm(a * px + b * py + V3{0, 0, 1e-3f});
    v.uv = {uniform(rng, 0, 1), uniform(rng, 0, 1)};
    v.bone[0] = 0;
    v.weight[0] = 0.6f;
    v.bone[1] = 1;
    v.weight[1] = 0.4f;
    v.onCut = 1;
    o.mesh.verts.push_back(v);
    o.loop.push_back(static_cast<uint32_t>(i));
  }
  if (rng() % 2) std::reverse(o.loop.begin(), o.loop.end());
  o.outward = rng() % 2 ? N : -N;
  o.mats = {boneMat(rng), boneMat(rng)};
  // The bone axis mostly crosses the plane near the centre; now and then it runs along it.
  const V3 off = a * uniform(rng, -0.3f, 0.3f) * radius + b * uniform(rng, -0.3f, 0.3f) * radius;
  o.spec.axisFrom = centre + off - N * 0.1f;
  o.spec.axisTo = rng() % 6 == 0 ? centre + off + a * 0.2f : centre + off + N * 0.1f;
  o.spec.region = static_cast<int32_t>(rng() % 12);
  o.spec.seed = static_cast<uint32_t>(rng());
  o.spec.capRefU = unitVector(rng);
  o.spec.capRefV = unitVector(rng);
  o.spec.capTexMax = 256;
  o.spec.capTexSize = 4;
  return o;
}

// Empty when the two meshes are the same to the bit; otherwise what differs.
std::string difference(Mesh const& a, Mesh const& b) {
  const std::string d = meshbits::meshDifference(a, b);
  if (!d.empty()) return d;
  if (a.matValue != b.matValue || a.matFlag != b.matFlag || a.matTexRef != b.matTexRef)
    return "materials differ";
  if (a.genTexs.size() != b.genTexs.size()) return "generated texture counts differ";
  for (std::size_t i = 0; i < a.genTexs.size(); ++i)
    if (a.genTexs[i].px != b.genTexs[i].px) return "texture " + std::to_string(i) + " differs";
  if (a.boneSecs.size() != b.boneSecs.size()) return "bone section counts differ";
  for (std::size_t i = 0; i < a.boneSecs.size(); ++i) {
    const flesh::BoneSec &p = a.boneSecs[i], &q = b.boneSecs[i];
    if (!meshbits::sameBits(p.centre, q.centre) || !meshbits::sameBits(p.xAxis, q.xAxis) ||
        !meshbits::sameBits(p.yAxis, q.yAxis) || p.rx != q.rx || p.ry != q.ry || p.kind != q.kind ||
        p.id != q.id)
      return "bone section " + std::to_string(i) + " differs";
  }
  return {};
}

// Both builders cap the opening, then cap it again from the other side with the texture
// cache the first cap filled, as a cut does for its body and its piece.
void expectSameCaps(Opening const& o, std::string const& what) {
  SCOPED_TRACE(what);
  const flesh::Skeleton skel;
  const flesh::Field field(o.spec, skel, o.mats);
  Mesh now = o.mesh, then = o.mesh;
  std::vector<CapTexCache> nowCache, thenCache;
  for (int side = 0; side < 2; ++side) {
    const V3 outward = side == 0 ? o.outward : -o.outward;
    std::vector<uint32_t> loop = o.loop;
    if (side == 1) std::reverse(loop.begin(), loop.end());
    flesh::capLoop(now, loop, outward, o.spec, field, o.mats, 1, side == 1, nowCache);
    reference_cap::capLoop(then, loop, outward, o.spec, field, o.mats, 1, side == 1, thenCache);
    ASSERT_EQ(difference(now, then), "") << "side " << side;
  }
}

TEST(CapAsFirstWritten, GivesTheSameDiscs) {
  std::mt19937 rng(0xCA9);
  for (int k = 0; k < 240; ++k) {
    const Shape shape = static_cast<Shape>(k % static_cast<int>(Shape::kCount));
    const int sizes[] = {3, 5, 9, 24, 60, 175, 420};
    const int n = sizes[rng() % 7];
    // Now and then far out, where the coordinates round coarsely.
    const V3 centre = k % 11 == 5 ? V3{2000.0f, -1500.0f, 40.0f}
                                  : V3{uniform(rng, -2, 2), uniform(rng, -2, 2), uniform(rng, 0, 2)};
    Opening o = opening(rng, shape, n, centre);
    if (k % 8 == 0) o.spec.capTexSize = 32;  // the size a cut renders, with its exact distances
    expectSameCaps(o, "opening " + std::to_string(k) + " of " + std::to_string(n) + " vertices, shape " +
                          std::to_string(k % static_cast<int>(Shape::kCount)) + ", region " +
                          std::to_string(o.spec.region));
    if (HasFatalFailure()) return;
  }
}

// A rim that runs twice over the same points of the cut plane, at other depths the second time:
// a ray meets two edges at the very same distance, and the first of them in the loop's order
// gives the rim's depth there. In a plain frame the repeated points are the same to the bit.
TEST(CapAsFirstWritten, GivesTheSameDiscsWhereTheRimRunsTwiceOverItsPoints) {
  std::mt19937 rng(0x2CE);
  for (int corners : {3, 4, 5, 7}) {
    Opening o = opening(rng, Shape::Round, corners, {0.0f, 0.0f, 0.0f});
    o.mesh.verts.clear();
    o.loop.clear();
    for (int pass = 0; pass < 2; ++pass)
      for (int i = 0; i < corners; ++i) {
        const float t = 6.2831853f * static_cast<float>(i) / static_cast<float>(corners);
        Vert v;
        v.pos = {0.04f * std::cos(t) + 0.003f, 0.035f * std::sin(t), pass == 0 ? 0.001f : -0.002f};
        v.rest = v.pos;
        v.nrm = {std::cos(t), std::sin(t), 0.0f};
        v.weight[0] = 1.0f;
        v.onCut = 1;
        o.loop.push_back(static_cast<uint32_t>(o.mesh.verts.size()));
        o.mesh.verts.push_back(v);
      }
    o.spec.planeNormal = {0.0f, 0.0f, 1.0f};
    o.spec.planePoint = {0.0f, 0.0f, 0.0f};
    o.spec.capRefU = {0.0f, 1.0f, 0.0f};
    o.spec.capRefV = {1.0f, 0.0f, 0.0f};
    o.outward = {0.0f, 0.0f, 1.0f};
    expectSameCaps(o, "a rim of " + std::to_string(corners) + " corners run twice");
    if (HasFatalFailure()) return;
  }
}

// Outlines that no real cut makes: every point at one place, a straight line, points that are
// not numbers or are infinite. The disc may be of no use; it must still be the same disc.
TEST(CapAsFirstWritten, GivesTheSameDiscsOnBrokenOutlines) {
  std::mt19937 rng(0xBAD);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (int k = 0; k < 24; ++k) {
    Opening o = opening(rng, Shape::Round, 12 + k, {0.1f, 0.2f, 0.3f});
    for (std::size_t i = 0; i < o.mesh.verts.size(); ++i) {
      V3& p = o.mesh.verts[i].pos;
      switch (k % 4) {
        case 0: p = {0.1f, 0.2f, 0.3f}; break;                                  // one place
        case 1: p = {0.1f + 0.01f * static_cast<float>(i), 0.2f, 0.3f}; break;  // a line
        case 2:
          if (i == 3) p.y = nan;
          break;
        default:
          if (i == 2) p.x = inf;
          break;
      }
    }
    expectSameCaps(o, "broken outline " + std::to_string(k));
    if (HasFatalFailure()) return;
  }
}

}  // namespace
