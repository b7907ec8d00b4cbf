// The cut gives, over many requests on several meshes, exactly the two meshes of its code as
// first written (kept in cut_reference.h): the same vertices, triangles, order, weights,
// colours and materials, to the bit, the same openings and the same island moves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "cut_reference.h"
#include "fixtures.h"
#include "flesh/cut.h"
#include "surgery_checks.h"

namespace {

using flesh::CutSpec;
using flesh::Mat;
using flesh::V3;

float uniform(std::mt19937& rng, float lo, float hi) {
  return std::uniform_real_distribution<float>(lo, hi)(rng);
}

// Empty when the two sides are the same to the bit; otherwise what differs.
std::string sideDifference(flesh::Mesh const& a, flesh::Mesh const& b) {
  const std::string d = surgery::meshDifference(a, b);
  if (!d.empty()) return d;
  if (a.matValue != b.matValue || a.matFlag != b.matFlag || a.matTexRef != b.matTexRef)
    return "materials differ";
  if (a.genTexs.size() != b.genTexs.size()) return "generated texture counts differ";
  if (a.boneSecs.size() != b.boneSecs.size()) return "bone section counts differ";
  for (std::size_t i = 0; i < a.boneSecs.size(); ++i)
    if (!surgery::sameBits(a.boneSecs[i].centre, b.boneSecs[i].centre) ||
        a.boneSecs[i].id != b.boneSecs[i].id)
      return "bone section " + std::to_string(i) + " differs";
  return {};
}

// The report without its phase times, which are the clock's.
std::string movesOf(std::string const& report) { return report.substr(0, report.find(" [")); }

// Empty when two cuts gave the same sides to the bit, the same openings and splits and the same
// island moves; otherwise the first of them that differs.
template <class A, class B>
std::string cutDifference(A const& a, B const& b) {
  std::string d = sideDifference(a.body, b.body);
  if (!d.empty()) return "body: " + d;
  d = sideDifference(a.piece, b.piece);
  if (!d.empty()) return "piece: " + d;
  if (a.bodyLoops != b.bodyLoops || a.pieceLoops != b.pieceLoops)
    return "openings " + std::to_string(a.bodyLoops) + "/" + std::to_string(a.pieceLoops) + " against " +
           std::to_string(b.bodyLoops) + "/" + std::to_string(b.pieceLoops);
  if (a.splits != b.splits) return std::to_string(a.splits) + " splits against " + std::to_string(b.splits);
  if (movesOf(a.report) != movesOf(b.report))
    return "moves \"" + movesOf(a.report) + "\" against \"" + movesOf(b.report) + "\"";
  return {};
}

TEST(CutAsFirstWritten, GivesTheSameMeshes) {
  std::mt19937 rng(0xC07);
  for (int approx : {1500, 5000, 11000}) {
    fixture::CapsuleParams p = fixture::capsuleOfAbout(approx, 3);
    const fixture::Rig straight = fixture::capsule(p);
    const int requests = approx > 10000 ? 4 : 12;
    for (int k = 0; k < requests; ++k) {
      fixture::Rig rig = straight;
      const float bend = uniform(rng, -0.6f, 0.6f);
      if (k % 3 != 0) fixture::pose(rig, fixture::bendAt(rig, 1, bend));
      const float joint = p.radius + p.length / 3.0f;
      const Mat& m = rig.mats[1];
      CutSpec s;
      s.pieceBone = 1;
      s.farBone = 2;
      s.radius = p.radius;
      s.planePoint = flesh::applyPoint(m, {0, 0, joint + uniform(rng, -0.02f, 0.08f)});
      s.planeNormal =
          flesh::norm(flesh::applyDir(m, {uniform(rng, -0.4f, 0.4f), uniform(rng, -0.4f, 0.4f), 1}));
      s.axisFrom = flesh::applyPoint(m, {0, 0, joint});
      s.axisTo = flesh::applyPoint(rig.mats[2], {0, 0, joint + p.length / 3.0f});
      s.noiseAmp = k % 4 == 0 ? 0.0f : uniform(rng, 0.0f, 0.045f);
      s.maxEdge = uniform(rng, 0.006f, 0.02f);
      s.seed = static_cast<uint32_t>(rng());
      s.region = static_cast<int32_t>(rng() % 6);
      s.capTexMax = 256;
      s.capTexSize = 8;
      const flesh::CutResult now = flesh::cut(rig.mesh, rig.skel, rig.mats, s);
      const reference_cut::CutResult then = reference_cut::cut(rig.mesh, rig.skel, rig.mats, s);
      SCOPED_TRACE("about " + std::to_string(approx) + " vertices, request " + std::to_string(k));
      ASSERT_EQ(cutDifference(now, then), "");
    }
  }
}

// One working storage lent to a run of cuts of differing sizes and requests (a refused one, an
// empty mesh, and a further cut of a body the last cut gave, as the cut job makes) gives every
// cut's meshes as a cut with storage of its own does.
TEST(CutAsFirstWritten, StorageLentFromCutToCutGivesTheSameMeshes) {
  std::mt19937 rng(0x5C7A);
  flesh::CutScratch scratch;
  flesh::Mesh lastBody;
  for (int k = 0; k < 14; ++k) {
    const int approx = k % 7 == 0 ? 5000 : k % 2 == 0 ? 3000 : 1200;
    fixture::CapsuleParams p = fixture::capsuleOfAbout(approx, 3);
    fixture::Rig rig = fixture::capsule(p);
    if (k % 3 != 0) fixture::pose(rig, fixture::bendAt(rig, 1, uniform(rng, -0.6f, 0.6f)));
    const float joint = p.radius + p.length / 3.0f;
    const Mat& m = rig.mats[1];
    CutSpec s;
    s.pieceBone = k == 5 ? -1 : 1;  // refused: the storage is left as it was
    s.farBone = 2;
    s.radius = p.radius;
    s.planePoint = flesh::applyPoint(m, {0, 0, joint + uniform(rng, -0.02f, 0.06f)});
    s.planeNormal =
        flesh::norm(flesh::applyDir(m, {uniform(rng, -0.4f, 0.4f), uniform(rng, -0.4f, 0.4f), 1}));
    s.axisFrom = flesh::applyPoint(m, {0, 0, joint});
    s.axisTo = flesh::applyPoint(rig.mats[2], {0, 0, joint + p.length / 3.0f});
    s.noiseAmp = uniform(rng, 0.0f, 0.04f);
    s.maxEdge = uniform(rng, 0.004f, 0.02f);  // the finest refine the mesh, so the lists grow
    s.seed = static_cast<uint32_t>(rng());
    s.region = static_cast<int32_t>(rng() % 6);
    s.capTexMax = 64;
    s.capTexSize = 8;
    flesh::Mesh input = rig.mesh;
    if (k == 9) input = flesh::Mesh{};
    if (k == 11) {
      // A further cut through the last body, nearer the body's end.
      input = lastBody;
      for (flesh::Vert& v : input.verts) v.onCut = 0;
      s.planePoint = flesh::applyPoint(m, {0, 0, joint - 0.05f});
    }
    const flesh::CutResult lent = flesh::cut(input, rig.skel, rig.mats, s, {}, &scratch);
    const flesh::CutResult own = flesh::cut(input, rig.skel, rig.mats, s);
    SCOPED_TRACE("cut " + std::to_string(k));
    ASSERT_EQ(cutDifference(lent, own), "");
    if (!lent.body.tris.empty()) lastBody = lent.body;
  }
}

// Triangle soups on a handful of vertices, some of them at one place (so that their weld ids
// meet), with triangles that have two or three corners at one place among them.
TEST(CutAsFirstWritten, LabelsTheSameIslands) {
  std::mt19937 rng(0x15A);
  for (int k = 0; k < 600; ++k) {
    flesh::Mesh side;
    const uint32_t verts = 3 + rng() % 14;
    std::vector<uint32_t> weld(verts);
    for (uint32_t v = 0; v < verts; ++v)
      weld[v] = rng() % 3 == 0 ? static_cast<uint32_t>(rng() % (v + 1)) : v;
    for (uint32_t v = 0; v < verts; ++v) weld[v] = weld[weld[v]];  // the first vertex at its place
    const int tris = 1 + static_cast<int>(rng() % 12);
    for (int t = 0; t < tris; ++t)
      side.tris.push_back({{static_cast<uint32_t>(rng() % verts), static_cast<uint32_t>(rng() % verts),
                            static_cast<uint32_t>(rng() % verts)},
                           0});
    side.verts.resize(verts);
    int32_t a = -1, b = -1;
    const std::vector<int32_t> now = flesh::detail::labelIslands(side, weld, a);
    const std::vector<int32_t> then = reference_cut::detail::labelIslands(side, weld, b);
    ASSERT_EQ(a, b) << "soup " << k;
    ASSERT_EQ(now, then) << "soup " << k;
  }
}

// Bands of quads round rings of cut vertices, some of their quads missing (open chains) or
// turned the other way, some ring vertices doubled at their place with the quads on one side
// using the copy (a seam), some rings sharing vertices, with stray triangles among them: the
// openings are those of the code as first written, in the same order and from the same vertex.
TEST(CutAsFirstWritten, FindsTheSameOpenings) {
  std::mt19937 rng(0x100B5);
  for (int k = 0; k < 800; ++k) {
    flesh::Mesh m;
    auto add = [&m](V3 p, bool onCut) {
      flesh::Vert v;
      v.rest = p;
      v.pos = p;
      v.onCut = onCut ? 1 : 0;
      m.verts.push_back(v);
      return static_cast<uint32_t>(m.verts.size() - 1);
    };
    const int rings = 1 + static_cast<int>(rng() % 3);
    for (int r = 0; r < rings; ++r) {
      const int n = 3 + static_cast<int>(rng() % 22);
      std::vector<uint32_t> outer(n), inner(n), seam(n);
      for (int i = 0; i < n; ++i) {
        const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(n);
        const V3 p{std::cos(a) * 0.1f, std::sin(a) * 0.1f, 0.05f * static_cast<float>(r)};
        // A ring now and then reuses the vertices of the one before where they meet.
        outer[i] =
            r > 0 && rng() % 6 == 0 ? static_cast<uint32_t>(rng() % m.verts.size()) : add(p, rng() % 10 != 0);
        seam[i] = rng() % 5 == 0 ? add(p, true) : outer[i];
        inner[i] = add(p * 0.5f, rng() % 4 == 0);
      }
      const bool flip = rng() % 2 == 0;
      for (int i = 0; i < n; ++i) {
        if (rng() % 7 == 0) continue;
        const int j = (i + 1) % n;
        const bool half = i >= n / 2;  // the seam's side uses the copies
        const uint32_t a = half ? seam[i] : outer[i], b = half ? seam[j] : outer[j];
        const bool turn = flip != (rng() % 9 == 0);
        if (turn) {
          m.tris.push_back({{a, inner[i], b}, 0});
          m.tris.push_back({{b, inner[i], inner[j]}, 0});
        } else {
          m.tris.push_back({{a, b, inner[i]}, 0});
          m.tris.push_back({{b, inner[j], inner[i]}, 0});
        }
      }
    }
    const uint32_t nv = static_cast<uint32_t>(m.verts.size());
    for (int t = static_cast<int>(rng() % 6); t > 0; --t)
      m.tris.push_back({{static_cast<uint32_t>(rng() % nv), static_cast<uint32_t>(rng() % nv),
                         static_cast<uint32_t>(rng() % nv)},
                        0});
    ASSERT_EQ(flesh::cutLoops(m), reference_cut::cutLoopsAsFirst(m)) << "mesh " << k;
  }
}

}  // namespace
