#include "flesh/cut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "fixtures.h"
#include "mesh_bits.h"

namespace {

using flesh::CutResult;
using flesh::CutSpec;
using flesh::Mat;
using flesh::Mesh;
using flesh::Tri;
using flesh::V3;
using flesh::Vert;

// A three-bone capsule cut across the joint of its first two bones, the plane following bone 1.
struct Scene {
  fixture::Rig rig;
  CutSpec spec;
};

Scene capsuleCut(float noiseAmp, float bend = 0.0f, int approxVerts = 0) {
  fixture::CapsuleParams p = approxVerts ? fixture::capsuleOfAbout(approxVerts, 3) : fixture::CapsuleParams{};
  p.bones = 3;
  Scene s{fixture::capsule(p), {}};
  if (bend != 0.0f) fixture::pose(s.rig, fixture::bendAt(s.rig, 1, bend));
  const float joint = p.radius + p.length / 3.0f;
  const Mat& m = s.rig.mats[1];
  s.spec.pieceBone = 1;
  s.spec.farBone = 2;
  s.spec.radius = p.radius;
  s.spec.planePoint = flesh::applyPoint(m, {0, 0, joint + 0.01f});
  s.spec.planeNormal = flesh::norm(flesh::applyDir(m, {0, 0, 1}));
  s.spec.axisFrom = flesh::applyPoint(m, {0, 0, joint});
  s.spec.axisTo = flesh::applyPoint(s.rig.mats[2], {0, 0, joint + p.length / 3.0f});
  s.spec.noiseAmp = noiseAmp;
  s.spec.capTexMax = 256;
  s.spec.capTexSize = 32;
  return s;
}

CutResult cutScene(Scene const& s) { return flesh::cut(s.rig.mesh, s.rig.skel, s.rig.mats, s.spec); }

float area(Mesh const& m, Tri const& t) {
  const V3 a = m.verts[t.v[0]].pos, b = m.verts[t.v[1]].pos, c = m.verts[t.v[2]].pos;
  return 0.5f * flesh::length(flesh::cross(b - a, c - a));
}

// Area of the triangles of the materials below `materials` (the skin, not the caps).
double skinArea(Mesh const& m, std::size_t materials) {
  double sum = 0;
  for (const Tri& t : m.tris)
    if (static_cast<std::size_t>(t.mat) < materials) sum += area(m, t);
  return sum;
}

std::size_t trianglesOf(Mesh const& m, int mat) {
  std::size_t n = 0;
  for (const Tri& t : m.tris) n += t.mat == mat;
  return n;
}

TEST(CutCapsule, BothSidesClosedWithOneCapEach) {
  struct Case {
    const char* what;
    float noiseAmp, bend;
  };
  for (const Case& c : {Case{"straight, plane", 0.0f, 0.0f}, Case{"straight, ragged", 0.02f, 0.0f},
                        Case{"bent, plane", 0.0f, 0.5f}}) {
    const Scene s = capsuleCut(c.noiseAmp, c.bend);
    const CutResult r = cutScene(s);
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(r.body.tris.empty());
    ASSERT_FALSE(r.piece.tris.empty());
    EXPECT_EQ(fixture::closureError(r.body), "");
    EXPECT_EQ(fixture::closureError(r.piece), "");
    EXPECT_EQ(r.bodyLoops, 1);
    EXPECT_EQ(r.pieceLoops, 1);
    EXPECT_GT(r.splits, 0);
    const std::size_t mats = s.rig.mesh.matValue.size();
    for (const Mesh* side : {&r.body, &r.piece}) {
      // One material and one texture more: the cap's, on one cap's worth of triangles.
      ASSERT_EQ(side->matValue.size(), mats + 1);
      ASSERT_EQ(side->matFlag.size(), mats + 1);
      ASSERT_EQ(side->matTexRef.size(), mats + 1);
      ASSERT_EQ(side->genTexs.size(), 1u);
      EXPECT_EQ(side->matFlag[mats], 255);
      EXPECT_EQ(side->matTexRef[mats], 0);
      EXPECT_EQ(side->matTexRef[0], -1);
      EXPECT_GE(trianglesOf(*side, static_cast<int>(mats)), 2592u + 96u);
      EXPECT_EQ(side->genTexs[0].w, 32);
      EXPECT_EQ(fixture::weightError(*side, s.rig.skel.bones.size()), "");
    }
    // Both caps show one section: the piece's reuses the body's recipe.
    ASSERT_NE(r.body.genTexs[0].recipe, nullptr);
    EXPECT_EQ(r.piece.genTexs[0].recipe, r.body.genTexs[0].recipe);
    EXPECT_EQ(r.piece.genTexs[0].px, r.body.genTexs[0].px);
    // The body keeps the cut bone's cross-section; the piece none.
    EXPECT_EQ(r.body.boneSecs.size(), 1u);
    EXPECT_TRUE(r.piece.boneSecs.empty());
  }
}

TEST(CutCapsule, SkinAreaOfBothSidesIsTheRefinedInputs) {
  for (float noise : {0.0f, 0.02f}) {
    const Scene s = capsuleCut(noise, 0.3f);
    const CutResult r = cutScene(s);
    Mesh refined = s.rig.mesh;
    const flesh::Field f(s.spec, s.rig.skel, s.rig.mats);
    flesh::refine(refined, f, s.spec);
    double input = 0;
    for (const Tri& t : refined.tris) input += area(refined, t);
    const std::size_t mats = s.rig.mesh.matValue.size();
    EXPECT_NEAR(skinArea(r.body, mats) + skinArea(r.piece, mats), input, input * 1e-5) << noise;
  }
}

TEST(CutCapsule, WithoutNoiseEverySideIsConsistentlyWound) {
  for (float bend : {0.0f, 0.5f}) {
    const CutResult r = cutScene(capsuleCut(0.0f, bend));
    EXPECT_EQ(fixture::orientationError(r.body), "") << bend;
    EXPECT_EQ(fixture::orientationError(r.piece), "") << bend;
  }
}

TEST(CutCapsule, ThePieceHangsOnlyOnItsOwnBonesWhereItLies) {
  const Scene s = capsuleCut(0.02f, 0.5f);
  const CutResult r = cutScene(s);
  for (const Vert& v : r.piece.verts) {
    for (int k = 0; k < 4; ++k)
      if (v.weight[k] > 0.0f) {
        ASSERT_TRUE(v.bone[k] == 1 || v.bone[k] == 2) << int(v.bone[k]);
      }
    // Skinning the rest position gives the posed one back.
    V3 p{0, 0, 0};
    for (int k = 0; k < 4; ++k)
      if (v.weight[k] > 0.0f) p += flesh::applyPoint(s.rig.mats[v.bone[k]], v.rest) * v.weight[k];
    ASSERT_NEAR(flesh::length(p - v.pos), 0.0f, 1e-5f);
  }
  // The body's vertices keep their skins; the cap's are on the cut bone.
  bool blended = false;
  for (const Vert& v : r.body.verts) blended |= v.weight[0] > 0.0f && v.weight[0] < 1.0f;
  EXPECT_TRUE(blended);
}

TEST(CutCapsule, SameInputSameMeshesTwice) {
  const Scene s = capsuleCut(0.02f, 0.4f);
  const CutResult a = cutScene(s), b = cutScene(s);
  for (auto sides : {std::pair<const Mesh*, const Mesh*>{&a.body, &b.body}, {&a.piece, &b.piece}}) {
    const Mesh& x = *sides.first;
    const Mesh& y = *sides.second;
    ASSERT_EQ(meshbits::meshDifference(x, y), "");
    EXPECT_EQ(x.matValue, y.matValue);
    EXPECT_EQ(x.matFlag, y.matFlag);
    EXPECT_EQ(x.matTexRef, y.matTexRef);
    ASSERT_EQ(x.genTexs.size(), y.genTexs.size());
    for (std::size_t i = 0; i < x.genTexs.size(); ++i) EXPECT_EQ(x.genTexs[i].px, y.genTexs[i].px);
    ASSERT_EQ(x.boneSecs.size(), y.boneSecs.size());
    for (std::size_t i = 0; i < x.boneSecs.size(); ++i) {
      const flesh::BoneSec &p = x.boneSecs[i], &q = y.boneSecs[i];
      EXPECT_TRUE(meshbits::sameBits(p.centre, q.centre) && meshbits::sameBits(p.xAxis, q.xAxis) &&
                  meshbits::sameBits(p.yAxis, q.yAxis) && p.rx == q.rx && p.ry == q.ry && p.kind == q.kind &&
                  p.id == q.id);
    }
  }
  EXPECT_EQ(a.splits, b.splits);
  EXPECT_EQ(a.report.substr(0, a.report.find('[')), b.report.substr(0, b.report.find('[')));
}

TEST(CutReport, IslandCountsThenPhaseTimesOnOneLine) {
  const CutResult r = cutScene(capsuleCut(0.02f));
  EXPECT_TRUE(std::regex_match(
      r.report,
      std::regex(
          R"(islands piece->body \d+ body->piece \d+ \[refine \d+ split \d+ islands \d+ caps \d+ ms\])")))
      << r.report;
}

TEST(CutReport, AMeshWhollyOnOneSideGivesAnEmptyOtherSide) {
  Scene s = capsuleCut(0.02f);
  for (Vert& v : s.rig.mesh.verts) {  // all body flesh: no triangle near the cut
    v.bone[0] = 0;
    v.weight[0] = 1;
    v.weight[1] = v.weight[2] = v.weight[3] = 0;
  }
  const CutResult r = cutScene(s);
  EXPECT_EQ(r.body.tris.size(), s.rig.mesh.tris.size());
  EXPECT_TRUE(r.piece.tris.empty());
  EXPECT_TRUE(r.piece.verts.empty());
  EXPECT_EQ(r.bodyLoops, 0);
  EXPECT_EQ(r.pieceLoops, 0);
  EXPECT_EQ(r.report.rfind("islands piece->body 0 body->piece 0 [", 0), 0u) << r.report;

  const CutResult empty = flesh::cut(Mesh{}, s.rig.skel, s.rig.mats, s.spec);
  EXPECT_TRUE(empty.body.verts.empty());
  EXPECT_TRUE(empty.piece.verts.empty());
  EXPECT_EQ(empty.report.rfind("islands piece->body 0 body->piece 0 [", 0), 0u) << empty.report;
}

TEST(CutRequest, APieceBoneOutsideTheSkeletonCutsNothing) {
  const Scene s = capsuleCut(0.02f);
  for (int bone : {-1, 3, 1000}) {
    CutSpec spec = s.spec;
    spec.pieceBone = bone;
    const CutResult r = flesh::cut(s.rig.mesh, s.rig.skel, s.rig.mats, spec);
    EXPECT_TRUE(r.body.verts.empty() && r.body.tris.empty()) << bone;
    EXPECT_TRUE(r.piece.verts.empty() && r.piece.tris.empty()) << bone;
    EXPECT_EQ(r.bodyLoops + r.pieceLoops + r.splits, 0);
    EXPECT_EQ(r.report, "no cut: piece bone " + std::to_string(bone) + " is not one of the 3 bones");
  }
  const std::vector<Mat> short2(2);
  const CutResult r = flesh::cut(s.rig.mesh, s.rig.skel, short2, s.spec);
  EXPECT_TRUE(r.body.verts.empty());
  EXPECT_EQ(r.report, "no cut: 2 matrices for 3 bones");
}

// ---- splitting, on small meshes whose vertices all hang on the cut bone (plain values) ----

struct Small {
  Mesh mesh;
  flesh::Skeleton skel;
  std::vector<Mat> mats;
  CutSpec spec;
};

Small small(std::vector<V3> points, std::vector<Tri> tris) {
  Small s;
  for (V3 p : points) {
    Vert v;
    v.rest = v.pos = p;
    v.nrm = {0, 0, 1};
    v.bone[0] = 1;
    v.weight[0] = 1;
    s.mesh.verts.push_back(v);
  }
  s.mesh.tris = std::move(tris);
  s.mesh.matValue = {0xFFFFFFFFu};
  s.mesh.matFlag = {0};
  s.mesh.matTexRef = {-1};
  for (int i = 0; i < 2; ++i) {
    flesh::Bone b;
    b.parent = i - 1;
    s.skel.bones.push_back(b);
  }
  s.mats.assign(2, Mat{});
  s.spec.pieceBone = 1;
  s.spec.radius = 1.0f;
  s.spec.planeNormal = {1, 0, 0};  // the piece is x > 0
  s.spec.noiseAmp = 0.0f;
  s.spec.maxEdge = 1.0f;  // no refinement
  return s;
}

std::vector<const Vert*> cutVerts(Mesh const& m) {
  std::vector<const Vert*> out;
  for (const Vert& v : m.verts)
    if (v.onCut) out.push_back(&v);
  return out;
}

TEST(CutSplit, ALonePieceCornerGivesOneTriangleThereAndTwoOnTheBody) {
  // Two triangles, each with corner C alone on the piece's side, sharing the edge A-C.
  Small s = small({{-0.1f, 0, 0}, {-0.1f, 0.1f, 0}, {0.1f, 0.05f, 0}, {-0.1f, -0.1f, 0}},
                  {{{0, 2, 1}, 0}, {{0, 3, 2}, 0}});
  const CutResult r = flesh::cut(s.mesh, s.skel, s.mats, s.spec);
  EXPECT_EQ(r.piece.tris.size(), 2u);
  EXPECT_EQ(r.body.tris.size(), 4u);
  // Three crossed edges, each split once: the shared one serves both triangles.
  EXPECT_EQ(cutVerts(r.piece).size(), 3u);
  EXPECT_EQ(cutVerts(r.body).size(), 3u);
  for (const Vert* v : cutVerts(r.body)) EXPECT_NEAR(v->pos.x, 0.0f, 1e-6f);
  // Every piece keeps its triangle's winding (+z here).
  for (const Mesh* m : {&r.body, &r.piece})
    for (const Tri& t : m->tris) {
      const V3 n = flesh::cross(m->verts[t.v[1]].pos - m->verts[t.v[0]].pos,
                                m->verts[t.v[2]].pos - m->verts[t.v[0]].pos);
      EXPECT_GT(n.z, 0.0f);
    }
  EXPECT_EQ(r.bodyLoops, 0);  // an open chain of three stays open
  EXPECT_EQ(r.report.rfind("islands piece->body 0 body->piece 0", 0), 0u);
}

TEST(CutSplit, TheSplitParameterStaysOffTheEnds) {
  struct Case {
    float loneX, otherX, t;
  };
  // 0.01 of the way from the lone corner becomes 0.02; 0.99 becomes 0.98.
  for (const Case c : {Case{0.001f, -0.099f, 0.02f}, Case{-0.099f, 0.001f, 0.98f}}) {
    Small s = small({{c.loneX, 0, 0}, {c.otherX, 0.1f, 0}, {c.otherX, -0.1f, 0}}, {{{0, 2, 1}, 0}});
    const CutResult r = flesh::cut(s.mesh, s.skel, s.mats, s.spec);
    const Mesh& lone = c.loneX > 0 ? r.piece : r.body;
    ASSERT_EQ(cutVerts(lone).size(), 2u);
    for (const Vert* v : cutVerts(lone))
      EXPECT_NEAR(v->pos.x, c.loneX + (c.otherX - c.loneX) * c.t, 1e-6f) << c.t;
  }
}

TEST(CutSplit, ACrossingInTheWeldCellOfAVertexMovesIntoACellOfItsOwn) {
  struct Case {
    const char* what;
    float loneX, otherX;  // the edge runs along x; the field crosses 0 at x = 0
    bool bystander;       // a vertex of another edge at the crossing, 0.01 mm off the edge
    bool moves;
  };
  const Case cases[] = {
      // 0.98 of the way along a 1 mm edge is 0.02 mm from its far end.
      {"beside the other end", 0.001f, -0.00001f, false, true},
      {"beside the lone end", 0.00001f, -0.0004f, false, true},
      {"beside another vertex", 0.0004f, -0.0006f, true, true},
      {"clear of every vertex", 0.0004f, -0.0006f, false, false},
      // Kept 2 % off its ends, the split of an edge over 2.5 mm long is out of their cells.
      {"a long edge", 0.00001f, -0.01f, false, false},
      // Both ends in one cell: the edge is flat on the weld grid, wherever it is split.
      {"an edge within one cell", 0.00001f, -0.00001f, false, false},
  };
  for (const Case& c : cases) {
    std::vector<V3> points = {{c.loneX, 0, 0}, {c.otherX, 0, 0}};
    if (c.bystander) points.push_back({0, 0.00001f, 0});
    Small s = small(points, {});
    const flesh::Field f(s.spec, s.skel, s.mats);
    std::vector<float> values;
    for (V3 p : points) values.push_back(p.x);
    flesh::detail::GrowingWelds welds(8);
    welds.extend(s.mesh.verts);
    flesh::detail::EdgeSplitter split(s.mesh, f, values, welds);
    const V3 at = s.mesh.verts[split.split(0, 1)].rest;
    // Where the clamped false position puts it.
    const float t = std::fmin(std::fmax(c.loneX / (c.loneX - c.otherX), 0.02f), 0.98f);
    const float plain = c.loneX + (c.otherX - c.loneX) * t;
    if (c.moves) {
      uint64_t key, near;
      ASSERT_TRUE(flesh::detail::weldKey(at, key)) << c.what;
      for (V3 p : points) {
        ASSERT_TRUE(flesh::detail::weldKey(p, near));
        EXPECT_NE(key, near) << c.what;
      }
      // Off the crossing, but no further than it takes to leave the cell.
      EXPECT_GT(std::fabs(at.x - plain), 0.00001f) << c.what;
      EXPECT_LT(std::fabs(at.x - plain), 0.00006f) << c.what;
    } else {
      EXPECT_NEAR(at.x, plain, 1e-9f) << c.what;
    }
    EXPECT_EQ(welds.ids().size(), s.mesh.verts.size()) << c.what;  // the split has its weld id
  }
}

TEST(CutSplit, AnExactZeroIsOnTheBodysSideWhileTheBracketIsKept) {
  Small s = small({{-0.06f, 0, 0}, {0.04f, 0, 0}}, {});
  const flesh::Field f(s.spec, s.skel, s.mats);
  struct Case {
    const char* what;
    float lone, other;
    float expectedX, tol;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The ends' values as the classification saw them; the field itself crosses 0 at x = 0.
  const Case cases[] = {
      // The lone corner was seen at exactly 0 (the body's side) while the field just off it is
      // negative: the trial there is on the lone corner's side, and the search goes on.
      {"exact zero at the lone corner", 0.0f, 0.04f, 0.0f, 1e-5f},
      {"plain values", -0.06f, 0.04f, 0.0f, 1e-6f},
      {"lone value not a number", nan, 0.04f, -0.06f + 0.1f * 0.98f, 1e-6f},
      {"both values not numbers", nan, nan, -0.06f + 0.1f * 0.98f, 1e-6f},
  };
  for (const Case& c : cases) {
    Mesh m = s.mesh;
    std::vector<float> values = {c.lone, c.other};
    flesh::detail::GrowingWelds welds(4);
    welds.extend(m.verts);
    flesh::detail::EdgeSplitter split(m, f, values, welds);
    const uint32_t v = split.split(0, 1);
    ASSERT_EQ(v, 2u) << c.what;
    EXPECT_EQ(split.split(1, 0), v) << c.what;  // one vertex per edge, whichever way
    ASSERT_EQ(m.verts.size(), 3u);
    EXPECT_NEAR(m.verts[v].pos.x, c.expectedX, c.tol) << c.what;
    EXPECT_EQ(m.verts[v].onCut, 1);
    EXPECT_EQ(values.size(), 3u);
    EXPECT_EQ(values[2], 0.0f);
  }
}

// ---- the splits' weld ids ----

// Vertices appended in runs (one at a time, as the splits come, or many), many of them at one
// place, within a cell of it or further along x (keys that differ only in their high half),
// some without a weld key: the weld ids and keys are those of the
// whole mesh so far, and each cell's first vertex is found by its key. One table is kept from
// mesh to mesh and reset for fewer vertices than come, as many, or more.
TEST(CutWelds, GrowingWeldIdsAreTheMeshsSoFar) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float cell = 1.0f / 20000.0f;
  flesh::detail::GrowingWelds welds;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    std::vector<V3> places(1 + rng() % 300);
    for (V3& p : places) p = {uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)};
    const std::size_t count = 1 + rng() % 3000;
    Mesh m;
    std::vector<Vert> all(count);
    for (Vert& v : all) {
      const int kind = static_cast<int>(rng() % 10);
      V3 p = places[rng() % places.size()];
      if (kind < 3) p.x += uniform(-0.4f, 0.4f) * cell;                // most likely the same cell
      if (kind == 6) p.x += static_cast<float>(1 + rng() % 8) * cell;  // keys apart in their high half only
      if (kind == 7) p.x = uniform(-1, 1);
      if (kind == 3) p = {uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)};
      if (kind == 4) p.y = nan;
      if (kind == 5) p.z = 3e30f;
      v.rest = p;
    }
    const std::size_t expected = seed % 4 == 0 ? 0 : rng() % (2 * count);
    welds.reset(expected);
    for (std::size_t at = 0; at < count;) {
      const std::size_t run = rng() % 2 ? 1 : 1 + rng() % 500;
      for (std::size_t k = 0; k < run && at < count; ++k) m.verts.push_back(all[at++]);
      welds.extend(m.verts);
    }
    ASSERT_EQ(welds.ids(), flesh::weldIds(m));
    ASSERT_EQ(welds.keys().size(), count);
    std::map<uint64_t, uint32_t> firstOf;  // weld key -> its first vertex
    for (std::size_t i = 0; i < count; ++i) {
      uint64_t key;
      if (!flesh::detail::weldKey(m.verts[i].rest, key)) {
        ASSERT_EQ(welds.keys()[i], flesh::detail::kNoWeldKey) << i;
        continue;
      }
      ASSERT_EQ(welds.keys()[i], key) << i;
      firstOf.insert({key, static_cast<uint32_t>(i)});
    }
    // Each vertex's cell, the next ones along x and z and one anywhere along x, which hold a
    // vertex or not.
    for (std::size_t i = 0; i < count; ++i)
      for (V3 off : {V3{0, 0, 0}, V3{cell, 0, 0}, V3{0, 0, -cell}, V3{uniform(-1, 1), 0, 0}}) {
        uint64_t key;
        if (!flesh::detail::weldKey(m.verts[i].rest + off, key)) continue;
        const auto f = firstOf.find(key);
        ASSERT_EQ(welds.firstAt(key), f == firstOf.end() ? flesh::detail::KeyMap::kEmpty : f->second) << i;
      }
  }
}

// ---- islands ----

// Appends a strip of `count` triangles in one island, away from everything else at height y;
// when `touches`, one of its vertices is marked as cut.
void strip(Mesh& m, int count, float y, bool touches) {
  const uint32_t base = static_cast<uint32_t>(m.verts.size());
  const int columns = count / 2 + 2;
  for (int row = 0; row < 2; ++row)
    for (int c = 0; c < columns; ++c) {
      Vert v;
      v.rest = v.pos = {0.01f * static_cast<float>(c), y + 0.01f * static_cast<float>(row), 0};
      v.weight[0] = 1;
      m.verts.push_back(v);
    }
  if (touches) m.verts[base].onCut = 1;
  auto at = [&](int row, int c) { return base + static_cast<uint32_t>(row * columns + c); };
  for (int k = 0; k < count; ++k) {
    const int c = k / 2;
    // Upper half of each quad first, so that every prefix of the strip is connected.
    if (k % 2 == 0)
      m.tris.push_back({{at(0, c), at(1, c + 1), at(1, c)}, 0});
    else
      m.tris.push_back({{at(0, c), at(0, c + 1), at(1, c + 1)}, 0});
  }
}

TEST(CutIslands, SmallIslandsTouchingTheCutChangeSides) {
  struct Case {
    int mainSize, islandSize;
    bool touches, moves;
  };
  const Case cases[] = {
      {2000, 50, true, true},                           // limit 2000 / 25 = 80
      {1000, 50, true, false},                          // limit 40
      {2000, 80, true, false},                          // exactly the limit stays
      {2000, 79, true, true},  {1024, 39, true, true},  // 1024 is not above 1024: limit 40
      {1024, 40, true, false}, {1025, 40, true, true},  // limit 41
      {2000, 1, false, false},                          // never without touching the cut
  };
  for (const Case& c : cases) {
    Mesh side, other;
    strip(side, c.mainSize, 0.0f, true);
    strip(side, c.islandSize, 1.0f, c.touches);
    other.verts = side.verts;
    const std::vector<uint32_t> weld = flesh::weldIds(side);
    const int moved = flesh::detail::moveIslands(side, other, weld);
    EXPECT_EQ(moved, c.moves ? c.islandSize : 0) << c.mainSize << " " << c.islandSize;
    EXPECT_EQ(side.tris.size(), static_cast<std::size_t>(c.mainSize + (c.moves ? 0 : c.islandSize)));
    EXPECT_EQ(other.tris.size(), static_cast<std::size_t>(c.moves ? c.islandSize : 0));
  }
}

TEST(CutIslands, WeldedSeamsJoinAndAnEmptySideIsSkipped) {
  Mesh side, other;
  strip(side, 200, 0.0f, true);
  // A strip along the first one's edge with its own copies of the shared vertices (a seam).
  Mesh seam;
  strip(seam, 30, -0.01f, true);
  const uint32_t base = static_cast<uint32_t>(side.verts.size());
  side.verts.insert(side.verts.end(), seam.verts.begin(), seam.verts.end());
  for (Tri t : seam.tris) {
    for (uint32_t& v : t.v) v += base;
    side.tris.push_back(t);
  }
  const std::vector<uint32_t> weld = flesh::weldIds(side);
  int32_t islands = 0;
  flesh::detail::labelIslands(side, weld, islands);
  EXPECT_EQ(islands, 1);
  EXPECT_EQ(flesh::detail::moveIslands(side, other, weld), 0);

  Mesh none;
  const std::size_t before = other.tris.size();
  EXPECT_EQ(flesh::detail::moveIslands(none, other, flesh::weldIds(none)), 0);
  EXPECT_EQ(other.tris.size(), before);
}

// ---- openings ----

TEST(CutLoops, ClosedOpeningsOfThreeAndOpenChainsOfEight) {
  // A tetrahedron without its base: the base's three vertices bound one opening.
  {
    Mesh m;
    for (V3 p : {V3{0, 0, 0}, V3{1, 0, 0}, V3{0, 1, 0}, V3{0.3f, 0.3f, 1}}) {
      Vert v;
      v.rest = v.pos = p;
      v.onCut = p.z == 0 ? 1 : 0;
      m.verts.push_back(v);
    }
    m.tris = {{{3, 0, 1}, 0}, {{3, 1, 2}, 0}, {{3, 2, 0}, 0}};
    const auto loops = flesh::cutLoops(m);
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops[0].size(), 3u);
  }
  // A row of quads whose top edge is cut: an open chain of as many entries as quads.
  for (int quads : {7, 8, 12}) {
    fixture::Rig g = fixture::grid(quads, 1, 1.0f);
    for (std::size_t i = static_cast<std::size_t>(quads + 1); i < g.mesh.verts.size(); ++i)
      g.mesh.verts[i].onCut = 1;
    const auto loops = flesh::cutLoops(g.mesh);
    if (quads < 8) {
      EXPECT_TRUE(loops.empty()) << quads;
    } else {
      ASSERT_EQ(loops.size(), 1u) << quads;
      EXPECT_EQ(loops[0].size(), static_cast<std::size_t>(quads));
    }
  }
}

TEST(CutLoops, TheWalkFollowsWeldedVerticesAcrossASeam) {
  // The capsule's seam repeats a column of vertices: an opening across it is still one loop.
  const CutResult r = cutScene(capsuleCut(0.0f));
  Mesh open = r.body;
  const int capMat = static_cast<int>(open.matValue.size()) - 1;
  std::vector<Tri> skin;
  for (const Tri& t : open.tris)
    if (t.mat != capMat) skin.push_back(t);
  open.tris = skin;
  const auto loops = flesh::cutLoops(open);
  ASSERT_EQ(loops.size(), 1u);
  for (uint32_t v : loops[0]) EXPECT_EQ(open.verts[v].onCut, 1);
  EXPECT_GE(loops[0].size(), 16u);
}

Mesh ringsMesh(std::vector<std::pair<V3, float>> rings, std::vector<std::vector<uint32_t>>& loops) {
  Mesh m;
  for (const auto& [c, radius] : rings) {
    std::vector<uint32_t> loop;
    for (int i = 0; i < 24; ++i) {
      const float a = 6.2831853f * static_cast<float>(i) / 24.0f;
      Vert v;
      v.rest = v.pos = c + V3{radius * std::cos(a), radius * std::sin(a), 0};
      loop.push_back(static_cast<uint32_t>(m.verts.size()));
      m.verts.push_back(v);
    }
    loops.push_back(loop);
  }
  return m;
}

TEST(CutLoops, TheCappedOpeningIsTheOneTheLimbAxisCrosses) {
  std::vector<std::vector<uint32_t>> loops;
  // The limb's opening, small, round the axis; a loose flap's, larger, beside it.
  const Mesh m = ringsMesh({{{0, 0, 0}, 0.05f}, {{0.3f, 0, 0}, 0.08f}}, loops);
  CutSpec spec;
  spec.planeNormal = {0, 0, 1};
  spec.axisFrom = {0, 0, -0.2f};
  spec.axisTo = {0, 0, 0.2f};
  EXPECT_EQ(flesh::detail::sectionLoops(m, loops, spec), (std::vector<bool>{true, false}));
  // Axis through neither: the larger opening.
  spec.axisFrom = {0.15f, 0.2f, -0.2f};
  spec.axisTo = {0.15f, 0.2f, 0.2f};
  EXPECT_EQ(flesh::detail::sectionLoops(m, loops, spec), (std::vector<bool>{false, true}));
  // An axis parallel to the plane: the plane point decides.
  spec.axisFrom = {0, 0, 0};
  spec.axisTo = {1, 0, 0};
  spec.planePoint = {0.3f, 0, 0};
  EXPECT_EQ(flesh::detail::sectionLoops(m, loops, spec), (std::vector<bool>{false, true}));
  // Of two nested openings round the axis, the smaller.
  std::vector<std::vector<uint32_t>> nested;
  const Mesh n = ringsMesh({{{0, 0, 0}, 0.09f}, {{0.01f, 0, 0}, 0.04f}}, nested);
  spec.planePoint = {0, 0, 0};
  EXPECT_EQ(flesh::detail::sectionLoops(n, nested, spec), (std::vector<bool>{false, true}));
  EXPECT_TRUE(flesh::detail::sectionLoops(n, {}, spec).empty());
}

// ---- the piece's bones ----

TEST(CutRebind, PieceVerticesLeaveTheBodysBones) {
  flesh::Skeleton skel;
  for (int i = 0; i < 3; ++i) {
    flesh::Bone b;
    b.parent = i - 1;
    skel.bones.push_back(b);
  }
  std::vector<Mat> mats = {fixture::translation({0, 0, 1}),
                           fixture::rotationAbout({0, 0, 0.5f}, {1, 0, 0}, 0.6f),
                           fixture::translation({0.2f, 0, 0})};
  const std::vector<bool> piece = flesh::subtree(skel, 1);
  Mesh m;
  auto add = [&](std::initializer_list<std::pair<int, float>> slots) {
    Vert v;
    v.pos = {0.1f, 0.2f, 0.7f};
    v.rest = {9, 9, 9};
    int k = 0;
    for (const auto& s : slots) {
      v.bone[k] = static_cast<uint8_t>(s.first);
      v.weight[k++] = s.second;
    }
    m.verts.push_back(v);
  };
  add({{0, 0.6f}, {1, 0.4f}});             // body and piece bone: rigid on the piece bone
  add({{0, 0.5f}, {2, 0.3f}, {1, 0.2f}});  // the heaviest piece bone wins
  add({{0, 1.0f}});                        // body only: onto the cut bone
  add({{1, 0.5f}, {2, 0.5f}});             // piece only: untouched
  const Mesh before = m;
  flesh::detail::rebindPiece(m, piece, mats, 1);
  const int expectBone[4] = {1, 2, 1, -1};
  for (std::size_t i = 0; i < 3; ++i) {
    const Vert& v = m.verts[i];
    EXPECT_EQ(v.bone[0], expectBone[i]);
    EXPECT_EQ(v.weight[0], 1.0f);
    EXPECT_EQ(v.weight[1] + v.weight[2] + v.weight[3], 0.0f);
    const V3 back = flesh::applyPoint(mats[v.bone[0]], v.rest);
    EXPECT_NEAR(flesh::length(back - v.pos), 0.0f, 1e-6f) << i;
    EXPECT_EQ(std::memcmp(&v.pos, &before.verts[i].pos, sizeof(V3)), 0);
  }
  EXPECT_EQ(meshbits::vertDifference(m.verts[3], before.verts[3]), "");
}

// Made rigid where they are posed, vertices that never welded can land in one weld cell (a fold
// of the skin, a body far out in the world): they must stay apart, and vertices that welded
// must stay welded. Each case's vertices are posed on one point P; bone 0 is the body's, bone 1
// the piece's.
TEST(CutRebind, RigidVerticesWeldAsTheyDidBefore) {
  const std::vector<Mat> mats = {fixture::translation({0.3f, 0, 0}),
                                 fixture::rotationAbout({0, 0, 0.5f}, {0, 1, 0}, 1.1f)};
  const std::vector<bool> piece = {false, true};
  const V3 P = {0.1f, 0.2f, 0.7f};
  const V3 onPieceBone = flesh::applyPoint(flesh::inverse(mats[1]), P);  // where a rigid vertex at P rests
  struct Kind {
    V3 rest;
    bool blended;  // on the body's bone too, so rebound
  };
  const Kind blendedA{{0.0f, 0.0f, 0.0f}, true}, blendedB{{0.001f, 0.0f, 0.0f}, true};
  const Kind pieceOnly{onPieceBone, false};
  const struct {
    const char* what;
    std::vector<Kind> verts;
  } cases[] = {
      {"two blended vertices", {blendedA, blendedB}},
      {"seam twins and another", {blendedA, blendedA, blendedB}},
      {"onto a vertex of the piece's bone", {pieceOnly, blendedA}},
      {"after a twin, onto a vertex of the piece's bone", {blendedB, pieceOnly, blendedA, blendedA}},
      {"alone", {blendedA}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Mesh m;
    for (const Kind& k : c.verts) {
      Vert v;
      v.pos = P;
      v.rest = k.rest;
      v.bone[0] = 1;
      v.weight[0] = k.blended ? 0.6f : 1.0f;
      v.bone[1] = 0;
      v.weight[1] = k.blended ? 0.4f : 0.0f;
      m.verts.push_back(v);
    }
    const std::vector<uint32_t> before = flesh::weldIds(m);
    flesh::detail::rebindPiece(m, piece, mats, 1);
    const std::vector<uint32_t> after = flesh::weldIds(m);
    for (std::size_t i = 0; i < m.verts.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j)
        EXPECT_EQ(after[i] == after[j], before[i] == before[j]) << "vertices " << j << " and " << i;
      // Where it is posed, within a few cells of the grid.
      EXPECT_LT(flesh::length(flesh::applyPoint(mats[1], m.verts[i].rest) - P), 0.0002f) << i;
      EXPECT_EQ(std::memcmp(&m.verts[i].pos, &P, sizeof P), 0);
    }
  }
}

}  // namespace
