#include "flesh/cap.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "flesh/cut.h"
#include "mesh_bits.h"
#include "surgery_checks.h"

namespace {

using flesh::CapTexCache;
using flesh::CutSpec;
using flesh::Mesh;
using flesh::V3;
using flesh::Vert;

constexpr std::size_t kDiscVerts = 1 + 14 * 96;
constexpr std::size_t kDiscTris = 96 + 13 * 96 * 2;

// An open cup: a bottom point and a rim of n vertices round `centre` in the plane z = centre.z,
// counter-clockwise seen from +z, marked as cut; the cap closes it facing +z.
struct Cup {
  Mesh mesh;
  std::vector<uint32_t> loop;
  flesh::Skeleton skel;
  std::vector<flesh::Mat> mats;
  CutSpec spec;
};

Cup cup(int n, float radius, V3 centre = {0, 0, 0}, int region = 1) {
  Cup c;
  Vert bottom;
  bottom.rest = bottom.pos = centre - V3{0, 0, radius};
  bottom.nrm = {0, 0, -1};
  bottom.weight[0] = 1;
  c.mesh.verts.push_back(bottom);
  for (int i = 0; i < n; ++i) {
    const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(n);
    Vert v;
    v.rest = v.pos = centre + V3{radius * std::cos(a), radius * std::sin(a), 0};
    v.nrm = {std::cos(a), std::sin(a), 0};
    v.uv = {0.25f, 0.75f};
    v.bone[0] = 0;
    v.weight[0] = 0.75f;
    v.bone[1] = 1;
    v.weight[1] = 0.25f;
    v.onCut = 1;
    c.mesh.verts.push_back(v);
    c.loop.push_back(static_cast<uint32_t>(i + 1));
  }
  for (int i = 0; i < n; ++i)
    c.mesh.tris.push_back({{0, static_cast<uint32_t>((i + 1) % n + 1), static_cast<uint32_t>(i + 1)}, 0});
  c.mesh.matValue = {0xFFFFFFFFu};
  c.mesh.matFlag = {0};
  c.mesh.matTexRef = {-1};
  for (int i = 0; i < 2; ++i) {
    flesh::Bone b;
    b.parent = i - 1;
    c.skel.bones.push_back(b);
  }
  c.mats.assign(2, flesh::Mat{});
  c.spec.pieceBone = 1;
  c.spec.planePoint = centre;
  c.spec.planeNormal = {0, 0, 1};
  c.spec.axisFrom = centre + V3{0.01f, 0.005f, -0.1f};
  c.spec.axisTo = centre + V3{0.01f, 0.005f, 0.1f};
  c.spec.region = region;
  c.spec.capTexSize = 16;
  return c;
}

void cap(Cup& c, std::vector<CapTexCache>& cache, bool pieceSide = false, V3 outward = {0, 0, 1},
         int bone = 1) {
  const flesh::Field field(c.spec, c.skel, c.mats);
  flesh::capLoop(c.mesh, c.loop, outward, c.spec, field, c.mats, bone, pieceSide, cache);
}

// The area that the triangles of material `mat` cover more than once, seen along `normal`: the
// sum over every pair of triangles of the area they share (pairs that only touch share none).
double doublyCovered(Mesh const& m, int mat, V3 normal) {
  struct P2 {
    double x, y;
  };
  auto twice = [](P2 a, P2 b, P2 c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); };
  struct T {
    P2 p[3];  // counter-clockwise
    double x0, x1, y0, y1;
  };
  const V3 n = flesh::norm(normal);
  const V3 a = flesh::norm(flesh::cross(n, std::fabs(n.x) < 0.9f ? V3{1, 0, 0} : V3{0, 1, 0}));
  const V3 b = flesh::cross(n, a);
  std::vector<T> ts;
  for (const flesh::Tri& t : m.tris) {
    if (t.mat != mat) continue;
    T q;
    for (int k = 0; k < 3; ++k) {
      const V3 v = m.verts[t.v[k]].pos;
      q.p[k] = {static_cast<double>(flesh::dot(v, a)), static_cast<double>(flesh::dot(v, b))};
    }
    const double turn = twice(q.p[0], q.p[1], q.p[2]);
    if (turn == 0.0) continue;
    if (turn < 0.0) std::swap(q.p[1], q.p[2]);
    q.x0 = std::min({q.p[0].x, q.p[1].x, q.p[2].x});
    q.x1 = std::max({q.p[0].x, q.p[1].x, q.p[2].x});
    q.y0 = std::min({q.p[0].y, q.p[1].y, q.p[2].y});
    q.y1 = std::max({q.p[0].y, q.p[1].y, q.p[2].y});
    ts.push_back(q);
  }
  // One triangle clipped by the other's three edges.
  auto shared = [&](T const& s, T const& t) {
    std::vector<P2> poly(s.p, s.p + 3), next;
    for (int e = 0; e < 3 && !poly.empty(); ++e) {
      const P2 p = t.p[e], q = t.p[(e + 1) % 3];
      next.clear();
      for (std::size_t i = 0; i < poly.size(); ++i) {
        const P2 u = poly[i], w = poly[(i + 1) % poly.size()];
        const double du = twice(p, q, u), dw = twice(p, q, w);
        if (du >= 0.0) next.push_back(u);
        if ((du >= 0.0) != (dw >= 0.0)) {
          const double f = du / (du - dw);
          next.push_back({u.x + f * (w.x - u.x), u.y + f * (w.y - u.y)});
        }
      }
      poly.swap(next);
    }
    double area = 0.0;
    for (std::size_t i = 0; i + 2 < poly.size(); ++i) area += twice(poly[0], poly[i + 1], poly[i + 2]);
    return 0.5 * std::fabs(area);
  };
  std::sort(ts.begin(), ts.end(), [](T const& p, T const& q) { return p.x0 < q.x0; });
  double sum = 0.0;
  for (std::size_t i = 0; i < ts.size(); ++i)
    for (std::size_t j = i + 1; j < ts.size() && ts[j].x0 < ts[i].x1; ++j)
      if (ts[j].y0 < ts[i].y1 && ts[i].y0 < ts[j].y1) sum += shared(ts[i], ts[j]);
  return sum;
}

TEST(CapLoop, AddsADiscStitchedToCopiesOfTheLoop) {
  for (int n : {3, 8, 40, 150}) {
    Cup c = cup(n, 0.05f);
    const Mesh before = c.mesh;
    std::vector<CapTexCache> cache;
    cap(c, cache);
    const std::size_t n0 = before.verts.size(), t0 = before.tris.size();
    ASSERT_EQ(c.mesh.verts.size(), n0 + static_cast<std::size_t>(n) + kDiscVerts) << n;
    // The stitch: one triangle per rim edge and one per ray passed over, 96 for one turn.
    ASSERT_EQ(c.mesh.tris.size(), t0 + kDiscTris + static_cast<std::size_t>(n) + 96) << n;
    for (std::size_t i = 0; i < n0; ++i)
      ASSERT_EQ(meshbits::vertDifference(c.mesh.verts[i], before.verts[i]), "") << n;
    for (std::size_t t = 0; t < t0; ++t) {
      const flesh::Tri &x = c.mesh.tris[t], &y = before.tris[t];
      ASSERT_TRUE(x.v[0] == y.v[0] && x.v[1] == y.v[1] && x.v[2] == y.v[2] && x.mat == y.mat) << n;
    }
    // One material with its texture.
    ASSERT_EQ(c.mesh.matValue.size(), 2u);
    EXPECT_EQ(c.mesh.matValue[1], 0xFFFFFFFFu);
    EXPECT_EQ(c.mesh.matFlag[1], 255);
    EXPECT_EQ(c.mesh.matTexRef[1], 0);
    ASSERT_EQ(c.mesh.genTexs.size(), 1u);
    EXPECT_NE(c.mesh.genTexs[0].recipe, nullptr);
    for (std::size_t t = t0; t < c.mesh.tris.size(); ++t) ASSERT_EQ(c.mesh.tris[t].mat, 1);
  }
}

TEST(CapLoop, RimCopiesKeepTheirSkinAndTheDiscHangsOnTheBone) {
  Cup c = cup(24, 0.05f);
  std::vector<CapTexCache> cache;
  cap(c, cache);
  const std::size_t first = 25;
  for (std::size_t i = 0; i < 24; ++i) {
    const Vert& rim = c.mesh.verts[first + i];
    const Vert& src = c.mesh.verts[c.loop[i]];
    EXPECT_EQ(std::memcmp(&rim.pos, &src.pos, sizeof(V3)), 0);
    EXPECT_EQ(std::memcmp(&rim.rest, &src.rest, sizeof(V3)), 0);
    EXPECT_EQ(std::memcmp(rim.bone, src.bone, 4), 0);
    EXPECT_EQ(std::memcmp(rim.weight, src.weight, sizeof rim.weight), 0);
    EXPECT_EQ(rim.tag, 0);
    EXPECT_EQ(rim.onCut, 0);
    EXPECT_NE(rim.uv.x, 0.25f);
  }
  for (std::size_t i = first + 24; i < c.mesh.verts.size(); ++i) {
    const Vert& v = c.mesh.verts[i];
    ASSERT_EQ(v.tag, flesh::kCapTag);
    ASSERT_EQ(v.onCut, 0);
    ASSERT_EQ(v.bone[0], 1);
    ASSERT_EQ(v.weight[0], 1.0f);
    ASSERT_EQ(v.weight[1] + v.weight[2] + v.weight[3], 0.0f);
  }
}

TEST(CapLoop, EveryTriangleAndNormalFacesOutward) {
  for (V3 outward : {V3{0, 0, 1}, V3{0, 0, -1}}) {
    Cup c = cup(40, 0.05f);
    // A bent bone: the rest normals must come back through its inverse.
    c.mats[1] = fixture::rotationAbout({0, 0, 0}, {1, 0, 0}, 0.7f);
    std::vector<CapTexCache> cache;
    cap(c, cache, outward.z < 0, outward);
    const std::size_t t0 = 40, v0 = 41;
    for (std::size_t t = t0; t < c.mesh.tris.size(); ++t) {
      const uint32_t* k = c.mesh.tris[t].v;
      const V3 n = flesh::cross(c.mesh.verts[k[1]].pos - c.mesh.verts[k[0]].pos,
                                c.mesh.verts[k[2]].pos - c.mesh.verts[k[0]].pos);
      ASSERT_GE(flesh::dot(n, outward), 0.0f) << t;
    }
    const flesh::Mat& m = c.mats[1];
    for (std::size_t i = v0; i < c.mesh.verts.size(); ++i) {
      const V3 posed = flesh::norm(flesh::applyDir(m, c.mesh.verts[i].nrm));
      // Rough bone tilts the disc steeply, but a sum of outward faces faces outward.
      ASSERT_GT(flesh::dot(posed, outward), 0.0f) << i;
    }
  }
}

TEST(CapLoop, TextureCoordinatesStayInTheSquare) {
  for (V3 centre : {V3{0, 0, 0}, V3{0.3f, -0.2f, 1.0f}}) {
    Cup c = cup(60, 0.07f, centre);
    std::vector<CapTexCache> cache;
    cap(c, cache);
    const flesh::TexRecipe& r = *c.mesh.genTexs[0].recipe;
    for (std::size_t i = 61; i < c.mesh.verts.size(); ++i) {
      const flesh::V2 uv = c.mesh.verts[i].uv;
      ASSERT_GE(uv.x, 0.0f);
      ASSERT_LE(uv.x, 1.0f);
      ASSERT_GE(uv.y, 0.0f);
      ASSERT_LE(uv.y, 1.0f);
    }
    // The rim sits on the outline of the recipe, at the same texture coordinates.
    for (std::size_t i = 0; i < 60; ++i) {
      const flesh::V2 uv = c.mesh.verts[61 + i].uv;
      EXPECT_NEAR(uv.x, (r.outline[i].x - r.x0) / r.extent, 1e-6f);
      EXPECT_NEAR(uv.y, (r.outline[i].y - r.y0) / r.extent, 1e-6f);
    }
  }
}

TEST(CapLoop, TextureSizeTiersUnderTheLargestSize) {
  struct Case {
    float radius;
    int capTexMax;
    int expected;
  };
  const Case cases[] = {
      {0.01f, 512, 128},   // reaches of 2 cm at least: a square of 4.4 cm
      {0.04f, 512, 128},   // extent 0.084
      {0.05f, 512, 256},   // 0.104
      {0.095f, 512, 256},  // 0.194
      {0.11f, 512, 512},   // 0.224
      {0.11f, 256, 256},  {0.05f, 100, 100},
  };
  for (const Case& k : cases) {
    Cup c = cup(64, k.radius);
    c.spec.capTexMax = k.capTexMax;
    std::vector<CapTexCache> cache;
    cap(c, cache);
    const flesh::GenTex& tex = c.mesh.genTexs[0];
    const flesh::TexRecipe& r = *tex.recipe;
    EXPECT_EQ(r.size, k.expected) << k.radius;
    EXPECT_EQ(tex.w, 16) << k.radius;  // rendered at the request's size during the cut
    const float reach = std::fmax(k.radius, 0.02f);
    EXPECT_NEAR(r.x0, -reach - 0.002f, 1e-6f);
    EXPECT_NEAR(r.y0, -reach - 0.002f, 1e-6f);
    EXPECT_NEAR(r.extent, 0.004f + 2.0f * reach, 1e-6f);
    EXPECT_EQ(r.seed, 1u * 31u + 5u);
  }
  // With no size of its own the request renders the full size at once.
  Cup c = cup(64, 0.03f);
  c.spec.capTexSize = 0;
  std::vector<CapTexCache> cache;
  cap(c, cache);
  EXPECT_EQ(c.mesh.genTexs[0].w, 128);
  EXPECT_EQ(c.mesh.genTexs[0].px.size(), 128u * 128u);
}

TEST(CapLoop, AnOpeningsSecondCapReusesItsTexture) {
  std::vector<CapTexCache> cache;
  Cup body = cup(50, 0.05f);
  cap(body, cache);
  ASSERT_EQ(cache.size(), 1u);
  Cup piece = cup(50, 0.05f);
  cap(piece, cache, true, {0, 0, -1});
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(piece.mesh.genTexs[0].recipe, body.mesh.genTexs[0].recipe);
  EXPECT_EQ(piece.mesh.genTexs[0].px, body.mesh.genTexs[0].px);
  EXPECT_NE(piece.mesh.genTexs[0].px.data(), cache[0].tex.px.data());  // copied, not shared

  // Centroids strictly closer than 3 mm share; 3 mm apart do not.
  Cup near = cup(50, 0.05f, {0.0029f, 0, 0});
  cap(near, cache);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(near.mesh.genTexs[0].recipe, body.mesh.genTexs[0].recipe);
  Cup far = cup(50, 0.05f, {0.0031f, 0, 0});
  cap(far, cache);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_NE(far.mesh.genTexs[0].recipe, body.mesh.genTexs[0].recipe);
  // The last entry near the centroid wins.
  Cup again = cup(50, 0.05f, {0.0016f, 0, 0});
  cap(again, cache);
  EXPECT_EQ(again.mesh.genTexs[0].recipe, far.mesh.genTexs[0].recipe);
}

TEST(CapLoop, BoneSectionsOnTheBodySideOnly) {
  struct Case {
    int region;
    std::vector<int32_t> ids;
    std::vector<int32_t> kinds;
  };
  std::vector<int32_t> chestIds{50, 51, 49, 50}, chestKinds{1, 2, 0, 1};
  chestIds.insert(chestIds.end(), 14, 48);
  chestKinds.insert(chestKinds.end(), 14, 1);
  const Case cases[] = {
      {1, {50}, {1}}, {2, {50, 49}, {1, 1}}, {5, {50, 51, 49}, {1, 2, 0}}, {7, chestIds, chestKinds},
      {8, {}, {}},
  };
  for (const Case& k : cases) {
    Cup c = cup(64, 0.06f, {0, 0, 0}, k.region);
    std::vector<CapTexCache> cache;
    cap(c, cache);
    std::vector<int32_t> ids, kinds;
    for (const flesh::BoneSec& b : c.mesh.boneSecs) {
      ids.push_back(b.id);
      kinds.push_back(b.kind);
      EXPECT_FLOAT_EQ(b.xAxis.x, 1.0f);
      EXPECT_FLOAT_EQ(b.yAxis.y, 1.0f);
      EXPECT_FLOAT_EQ(b.xAxis.y + b.xAxis.z + b.yAxis.x + b.yAxis.z, 0.0f);
    }
    EXPECT_EQ(ids, k.ids) << k.region;
    EXPECT_EQ(kinds, k.kinds) << k.region;

    Cup p = cup(64, 0.06f, {0, 0, 0}, k.region);
    cap(p, cache, true, {0, 0, -1});
    EXPECT_TRUE(p.mesh.boneSecs.empty()) << k.region;
  }
  // The thigh's bone sits where the limb axis crosses the plane.
  Cup c = cup(64, 0.06f, {0.2f, 0.1f, 0.5f}, 1);
  std::vector<CapTexCache> cache;
  cap(c, cache);
  ASSERT_EQ(c.mesh.boneSecs.size(), 1u);
  const flesh::BoneSec& b = c.mesh.boneSecs[0];
  EXPECT_NEAR(b.centre.x, 0.21f, 1e-6f);
  EXPECT_NEAR(b.centre.y, 0.105f, 1e-6f);
  EXPECT_NEAR(b.centre.z, 0.5f, 1e-6f);
  EXPECT_FLOAT_EQ(b.rx, 0.0125f);
  EXPECT_FLOAT_EQ(b.ry, 0.0125f);
}

TEST(CapLoop, ARayThatMeetsNoEdgeKeepsItsRingsOnTheCentre) {
  // A horseshoe open towards -x: the ray at 180 degrees from its centroid leaves through the gap.
  Cup c = cup(3, 0.05f);
  c.mesh.verts.resize(1);
  c.loop.clear();
  auto add = [&](float r, float deg) {
    Vert v = Vert{};
    const float a = deg * 0.01745329f;
    v.rest = v.pos = {r * std::cos(a), r * std::sin(a), 0};
    v.weight[0] = 1;
    v.onCut = 1;
    c.loop.push_back(static_cast<uint32_t>(c.mesh.verts.size()));
    c.mesh.verts.push_back(v);
  };
  for (int d = -120; d <= 120; d += 10) add(0.05f, static_cast<float>(d));
  for (int d = 120; d >= -120; d -= 10) add(0.045f, static_cast<float>(d));
  c.mesh.tris.clear();
  const std::size_t n = c.loop.size();
  std::vector<CapTexCache> cache;
  cap(c, cache);
  V3 C{0, 0, 0};
  for (uint32_t i : c.loop) C += c.mesh.verts[i].pos;
  C = C * (1.0f / static_cast<float>(n));
  const std::size_t centre = 1 + 2 * n;  // after the bottom, the loop and its rim copies
  for (int j = 1; j <= 14; ++j) {
    const V3 p = c.mesh.verts[centre + 1 + static_cast<std::size_t>((j - 1) * 96 + 48)].pos;
    EXPECT_NEAR(p.x, C.x, 1e-7f) << j;
    EXPECT_NEAR(p.y, C.y, 1e-7f) << j;
  }
  // A ray towards the band reaches it.
  const V3 edge = c.mesh.verts[centre + 1 + 13 * 96 + 0].pos;
  EXPECT_GT(edge.x - C.x, 0.01f);
}

// Whatever way the rim runs round the centre, the stitch is one band between the rim and the
// outer ring: each rim edge borders one cap triangle, every other edge of the cap two.
TEST(CapLoop, TheStitchCoversTheRingOnceWhateverTheRimDoes) {
  struct Polar {
    float r, deg;
  };
  auto round = [](bool clockwise) {
    std::vector<Polar> out;
    for (int d = 0; d < 360; d += 9) out.push_back({0.05f, static_cast<float>(clockwise ? -d : d)});
    return out;
  };
  // From 100 degrees a notch runs back to 80 at 4 cm and out again past 100 at 3 cm.
  std::vector<Polar> notch;
  for (int d = 0; d <= 100; d += 10) notch.push_back({0.05f, static_cast<float>(d)});
  for (Polar q : {Polar{0.04f, 100}, Polar{0.04f, 80}, Polar{0.03f, 80}, Polar{0.03f, 110}})
    notch.push_back(q);
  for (int d = 110; d < 360; d += 10) notch.push_back({0.05f, static_cast<float>(d)});
  // A horseshoe open towards -x does not surround its own centroid.
  std::vector<Polar> horseshoe;
  for (int d = -120; d <= 120; d += 10) horseshoe.push_back({0.05f, static_cast<float>(d)});
  for (int d = 120; d >= -120; d -= 10) horseshoe.push_back({0.045f, static_cast<float>(d)});
  // A thin chevron whose corners all lie on one side of their centroid, seen within a narrow
  // angle from it: the rim hardly turns round the centre at all.
  std::vector<Polar> chevron;
  for (V3 p : {V3{-0.05f, 0.002f, 0}, V3{0.0f, 0.03f, 0}, V3{0.05f, 0.002f, 0}, V3{0.0f, 0.028f, 0}}) {
    const V3 q = p - V3{0.0f, 0.0155f, 0};
    chevron.push_back({std::hypot(q.x, q.y), std::atan2(q.y, q.x) * 57.29578f});
  }
  struct Case {
    const char* name;
    std::vector<Polar> rim;
  };
  for (const Case& k :
       {Case{"round", round(false)}, Case{"round, clockwise", round(true)}, Case{"notch turning back", notch},
        Case{"horseshoe", horseshoe}, Case{"chevron", chevron}}) {
    SCOPED_TRACE(k.name);
    Cup c = cup(3, 0.05f);
    c.mesh.verts.resize(1);
    c.mesh.tris.clear();
    c.loop.clear();
    for (Polar q : k.rim) {
      Vert v;
      const float a = q.deg * 0.01745329f;
      v.rest = v.pos = {q.r * std::cos(a), q.r * std::sin(a), 0};
      v.weight[0] = 1;
      v.onCut = 1;
      c.loop.push_back(static_cast<uint32_t>(c.mesh.verts.size()));
      c.mesh.verts.push_back(v);
    }
    std::vector<CapTexCache> cache;
    cap(c, cache);
    const std::size_t n = c.loop.size(), firstRim = 1 + n;
    std::map<std::pair<uint32_t, uint32_t>, int> uses;
    for (const flesh::Tri& t : c.mesh.tris)
      for (int e = 0; e < 3; ++e) {
        const uint32_t a = t.v[e], b = t.v[(e + 1) % 3];
        ++uses[{std::min(a, b), std::max(a, b)}];
      }
    for (const auto& [edge, count] : uses) {
      const bool rimEdge = edge.first >= firstRim && edge.second < firstRim + n &&
                           (edge.second - edge.first == 1 || edge.second - edge.first == n - 1);
      ASSERT_EQ(count, rimEdge ? 1 : 2) << "edge " << edge.first << "-" << edge.second;
    }
  }
}

// The stitch's rays when the rim gives them no order: every rim point at one ray (a frame whose
// directions fall onto the plane's normal projects the whole rim onto the centre). The turn is
// shared out so that no rim point's fan goes all the way round, where its first and last
// triangles would meet its neighbours' on one ring vertex.
TEST(CapLoop, AStitchWithoutOrderSharesOutTheTurn) {
  for (std::size_t n : {3u, 4u, 40u}) {
    for (int at : {0, 84}) {
      const std::vector<flesh::V2> P(n, flesh::V2{0.0f, 0.0f});
      std::vector<int> alpha(n, at), steps(n, 0);
      const int way = flesh::detail::stitchRays(P, alpha, steps);
      int total = 0;
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_LT(steps[i], 96) << n << " rim points, edge " << i;
        ASSERT_GE(steps[i], 0);
        EXPECT_EQ(alpha[(i + 1) % n], ((alpha[i] + way * steps[i]) % 96 + 96) % 96) << "fans meet";
        total += steps[i];
      }
      EXPECT_EQ(total, 96) << "one turn round the ring";
    }
  }
}

// Ragged cuts across a limb: the cut surface's noise makes the opening zigzag round the skin, so
// that seen along the plane's normal the rim runs back over stretches it has just passed. The cap
// covers each point of the opening once (the stitch by rays folded its triangles over their
// neighbours there, up to a few hundred mm² a cap), and it stays closed to the rim.
TEST(CapLoop, ARaggedRimThatRunsBackIsCoveredOnce) {
  std::mt19937 rng(7);
  for (int k = 0; k < 80; ++k) {
    fixture::CapsuleParams p = k % 3 == 1 ? fixture::capsuleOfAbout(2000, 3) : fixture::CapsuleParams{};
    p.bones = 3;
    const fixture::Rig rig = fixture::capsule(p);
    const float joint = p.radius + p.length / 3.0f;
    CutSpec spec;
    spec.pieceBone = 1;
    spec.farBone = 2;
    spec.radius = p.radius;
    spec.planePoint = {0, 0, joint + std::uniform_real_distribution<float>(0.0f, 0.06f)(rng)};
    spec.planeNormal = {0, 0, 1};
    spec.axisFrom = {0, 0, joint};
    spec.axisTo = {0, 0, joint + p.length / 3.0f};
    spec.noiseAmp = std::uniform_real_distribution<float>(0.01f, 0.045f)(rng);
    spec.seed = static_cast<uint32_t>(rng());
    spec.region = static_cast<int32_t>(rng() % 12);
    spec.capTexMax = 256;
    spec.capTexSize = 4;
    const flesh::CutResult r = flesh::cut(rig.mesh, rig.skel, rig.mats, spec);
    for (const Mesh* m : {&r.body, &r.piece}) {
      SCOPED_TRACE("cut " + std::to_string(k) + (m == &r.body ? ", body" : ", piece"));
      ASSERT_GT(m->matValue.size(), rig.mesh.matValue.size());
      for (std::size_t mat = rig.mesh.matValue.size(); mat < m->matValue.size(); ++mat)
        EXPECT_LT(doublyCovered(*m, static_cast<int>(mat), spec.planeNormal), 1e-8) << "cap " << mat;
      EXPECT_EQ(surgery::newEdgeFaults(rig.mesh, *m, false, true), "");
    }
  }
}

TEST(CapLoop, RaysThroughLoopVerticesStillReachTheRim) {
  // A regular 64-gon and 96 rays: every third ray runs exactly through a loop vertex.
  for (int n : {32, 48, 64, 96}) {
    Cup c = cup(n, 0.06f);
    std::vector<CapTexCache> cache;
    cap(c, cache);
    const std::size_t centre = static_cast<std::size_t>(1 + 2 * n);
    for (int k = 0; k < 96; ++k) {
      const V3 p = c.mesh.verts[centre + 1 + 13 * 96 + static_cast<std::size_t>(k)].pos;
      ASSERT_NEAR(std::hypot(p.x, p.y), 0.97f * 0.06f, 0.003f) << n << " ray " << k;
    }
  }
}

TEST(CapLoop, LeavesTheMeshAloneWithoutALoopOrABone) {
  for (int variant = 0; variant < 4; ++variant) {
    Cup c = cup(12, 0.05f);
    if (variant == 0) c.loop.resize(2);
    if (variant == 3) c.loop[5] = 99;                             // no such vertex
    const int bone = variant == 1 ? -1 : (variant == 2 ? 2 : 1);  // 2 has no matrix
    const Mesh before = c.mesh;
    std::vector<CapTexCache> cache;
    cap(c, cache, false, {0, 0, 1}, bone);
    EXPECT_EQ(c.mesh.verts.size(), before.verts.size()) << variant;
    EXPECT_EQ(c.mesh.tris.size(), before.tris.size()) << variant;
    EXPECT_EQ(c.mesh.matValue.size(), 1u) << variant;
    EXPECT_TRUE(c.mesh.genTexs.empty()) << variant;
    EXPECT_TRUE(c.mesh.boneSecs.empty()) << variant;
    EXPECT_TRUE(cache.empty()) << variant;
  }
}

TEST(CapLoop, TheDiscFloatsOnTheTissueReliefAndBendsToTheRim) {
  Cup c = cup(64, 0.06f, {0, 0, 0}, 1);
  std::vector<CapTexCache> cache;
  cap(c, cache);
  const std::size_t centre = 65 + 64;
  auto ring = [&](int j, int k) {
    return c.mesh.verts[centre + 1 + static_cast<std::size_t>((j - 1) * 96 + k)].pos.z;
  };
  // Inside three quarters of the radius (rings 1 to 9) the disc is the relief plus 2 mm: from
  // the artery's lumen (-8 mm) to rough bone (12 to 28 mm).
  float lo = 1.0f, hi = -1.0f;
  for (int j = 1; j <= 9; ++j)
    for (int k = 0; k < 96; ++k) {
      lo = std::fmin(lo, ring(j, k));
      hi = std::fmax(hi, ring(j, k));
    }
  EXPECT_GE(lo, -0.006f - 1e-6f);
  EXPECT_LT(lo, 0.005f);
  EXPECT_GT(hi, 0.012f);
  EXPECT_LE(hi, 0.030f + 1e-6f);
  // The outer ring is 88 % of the way to the cut surface (0 here): 12 % of the rim's relief.
  for (int k = 0; k < 96; ++k) {
    EXPECT_GE(ring(14, k), 0.0f) << k;
    EXPECT_LE(ring(14, k), 0.12f * (0.001f + 0.002f) + 1e-6f) << k;
  }
}

}  // namespace

// The muscle shift's paired noise against the noise itself, bit for bit: runs of near points
// (the cache's hits), far jumps (its misses and slot clashes), points on the lattice, below zero,
// beyond the lattice's range and not numbers (0 for both).
TEST(ShiftNoise, GivesTheNoiseAtBothShiftPlanesToTheBit) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float odd[][2] = {
      {0.0f, 0.0f}, {-0.0f, 3.0f},    {-1.0f, -1.0f},           {2.5f, -7.0f}, {1e-30f, -1e-30f},
      {3e9f, 1.0f}, {1.0f, -3e9f},    {2147483520.0f, 1},       {nan, 1.0f},   {1.0f, inf},
      {-inf, -inf}, {16777215.5f, 0}, {-0.9999999f, 0.9999999f}};
  std::mt19937 rng(23);
  for (uint32_t seed : {5u, 36u * 31u + 5u, 0xFFFFFFFFu}) {
    const flesh::Noise plain(seed);
    const flesh::detail::ShiftNoise paired(seed);
    auto expectSame = [&](float a, float b) {
      float got[2];
      paired.at(a, b, got[0], got[1]);
      for (int k = 0; k < 2; ++k) {
        const float want = plain.at({a, b, 21.0f + static_cast<float>(k)});
        ASSERT_EQ(std::memcmp(&want, &got[k], sizeof want), 0)
            << seed << " at " << a << ", " << b << " plane " << k;
      }
    };
    for (auto const& p : odd) expectSame(p[0], p[1]);
    float a = 0.0f, b = 0.0f;
    for (int i = 0; i < 60000; ++i) {
      if (i % 40 == 0) {
        a = std::uniform_real_distribution<float>(-300.0f, 300.0f)(rng);
        b = std::uniform_real_distribution<float>(-300.0f, 300.0f)(rng);
      }
      const float step = 0.315f;  // a relief neighbour's offset, in lattice units
      const int turn = static_cast<int>(rng() % 5);
      const float x = a + (turn == 1 ? step : turn == 2 ? -step : 0.0f);
      const float y = b + (turn == 3 ? step : turn == 4 ? -step : 0.0f);
      expectSame(i % 13 == 0 ? std::floor(x) : x, y);
      if (HasFatalFailure()) return;
      a += 0.05f;
      b -= 0.03f;
    }
  }
}
