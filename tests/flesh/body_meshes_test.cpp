// Cuts, wounds and dents on meshes shaped like a game's characters (body_fixtures.h): seams
// through a limb, two sub-meshes at a welded collar, a head tucked open into its collar, a thin
// flap and a thin tail, each at the origin and 2 km out in the world. After every operation the
// mesh has no open edge and no edge used more than twice (after welding) that it did not have
// before, apart from the openings of a cut that the cut leaves uncapped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "body_fixtures.h"
#include "dent_reference.h"
#include "flesh/cut.h"
#include "flesh/dent.h"
#include "flesh/punch.h"
#include "surgery_checks.h"

namespace {

using flesh::CutSpec;
using flesh::DentSpec;
using flesh::Mat;
using flesh::Mesh;
using flesh::V3;
using flesh::WoundSpec;

struct Body {
  const char* name;
  std::function<fixture::Rig()> make;
  int cutBone;              // the bone a cut takes off (with everything below it)
  std::vector<float> cutZ;  // rest heights of the cut planes on that bone
  float radius;             // of the limb there
  bool open;                // the fixture has openings of its own
  float low, high;          // the heights the shots and blows aim at
};

const std::vector<Body>& bodies() {
  static const std::vector<Body> all = {
      {"cuffed_limb",
       [] { return fixture::cuffedLimb(); },
       1,
       {0.195f, 0.215f, 0.24f},
       0.045f,
       false,
       0.08f,
       0.6f},
      {"collar",
       [] { return fixture::collarBody(false); },
       2,
       {0.565f, 0.58f, 0.6f},
       0.05f,
       false,
       0.42f,
       0.78f},
      {"open_collar",
       [] { return fixture::collarBody(true); },
       2,
       {0.59f, 0.6f, 0.615f},
       0.05f,
       true,
       0.42f,
       0.78f},
  };
  return all;
}

struct Place {
  const char* name;
  V3 offset;
};
const Place kPlaces[] = {{"at_origin", {0, 0, 0}}, {"far_away", fixture::kFarAway}};

struct Case {
  const Body* body;
  Place place;
};

void PrintTo(Case const& c, std::ostream* os) { *os << c.body->name << " " << c.place.name; }

std::vector<Case> allCases() {
  std::vector<Case> out;
  for (const Body& b : bodies())
    for (const Place& p : kPlaces) out.push_back({&b, p});
  return out;
}

std::string caseName(::testing::TestParamInfo<Case> const& info) {
  return std::string(info.param.body->name) + "_" + info.param.place.name;
}

// The body, bent at the bone a cut takes off, and placed.
fixture::Rig posed(Case const& c, float bend) {
  fixture::Rig rig = c.body->make();
  if (bend != 0.0f) fixture::pose(rig, fixture::bendAt(rig, c.body->cutBone, bend, {1, 0.3f, 0}));
  fixture::placeAt(rig, c.place.offset);
  return rig;
}

void addWoundMaterials(Mesh& m) {
  for (int k = 0; k < 2; ++k) {
    m.matValue.push_back(0xFFFFFFFFu);
    m.matFlag.push_back(255);
    m.matTexRef.push_back(-2 - k);
  }
}

// ---- cuts ----

class BodyCuts : public ::testing::TestWithParam<Case> {};

TEST_P(BodyCuts, LeaveNoOpeningButTheirOwn) {
  const Case& c = GetParam();
  const int bone = c.body->cutBone;
  int cuts = 0;
  for (float bend : {0.0f, 0.35f}) {
    const fixture::Rig rig = posed(c, bend);
    for (float z : c.body->cutZ)
      for (float amp : {0.0f, 0.025f, 0.045f})
        for (uint32_t seed : {3u, 1234u, 99991u}) {
          const Mat& m = rig.mats[static_cast<std::size_t>(bone)];
          CutSpec s;
          s.pieceBone = bone;
          s.farBone = bone + 1;
          s.radius = c.body->radius;
          s.planePoint = flesh::applyPoint(m, {0, 0, z});
          s.planeNormal = flesh::norm(flesh::applyDir(m, {0, 0, 1}));
          s.axisFrom = flesh::applyPoint(
              m, flesh::inverse(rig.skel.bones[static_cast<std::size_t>(bone)].invBind).origin);
          s.axisTo = flesh::applyPoint(
              rig.mats[static_cast<std::size_t>(bone + 1)],
              flesh::inverse(rig.skel.bones[static_cast<std::size_t>(bone + 1)].invBind).origin);
          s.noiseAmp = amp;
          s.seed = seed;
          s.capTexMax = 256;
          s.capTexSize = 8;
          const flesh::CutResult r = flesh::cut(rig.mesh, rig.skel, rig.mats, s);
          SCOPED_TRACE("bend " + std::to_string(bend) + ", plane at " + std::to_string(z) + ", noise " +
                       std::to_string(amp) + ", seed " + std::to_string(seed));
          ASSERT_GE(r.bodyLoops, 1);
          ASSERT_GE(r.pieceLoops, 1);
          EXPECT_EQ(surgery::newEdgeFaults(rig.mesh, r.body, c.body->open), "") << "body";
          EXPECT_EQ(surgery::newEdgeFaults(rig.mesh, r.piece, c.body->open), "") << "piece";
          if (!c.body->open) {
            EXPECT_EQ(r.bodyLoops, 1) << "a closed body's cut has one opening a side, capped";
            EXPECT_EQ(r.pieceLoops, 1);
          }
          // The two sides of a seam are split at bit for bit the same place.
          const std::vector<uint32_t> w = flesh::weldIds(r.body);
          for (std::size_t i = 0; i < w.size(); ++i)
            if (r.body.verts[i].onCut && w[i] != i) {
              ASSERT_TRUE(surgery::sameBits(r.body.verts[i].rest, r.body.verts[w[i]].rest)) << "vertex " << i;
            }
          ++cuts;
        }
  }
  EXPECT_EQ(cuts, 54);
}

INSTANTIATE_TEST_SUITE_P(Bodies, BodyCuts, ::testing::ValuesIn(allCases()), caseName);

// ---- wounds ----

struct Shots {
  int entries = 0, exits = 0, made = 0;
};

// Shots from all round at `count` heights: the entry found on the posed skin and punched, then
// the exit on the far side, as the wound job does, each checked.
Shots shoot(fixture::Rig rig, V3 offset, float low, float high, int heights, int around, bool open) {
  addWoundMaterials(rig.mesh);
  const int16_t entryMat = static_cast<int16_t>(rig.mesh.matValue.size() - 2);
  const fixture::Rig start = rig;
  Shots shots;
  for (int i = 0; i < heights; ++i)
    for (int k = 0; k < around; ++k)
      for (uint32_t seed : {11u, 977u}) {
        rig = start;
        const float z = low + (high - low) * (static_cast<float>(i) + 0.5f) / static_cast<float>(heights);
        const float a = 2.0f * fixture::kPi * (static_cast<float>(k) + 0.37f) / static_cast<float>(around);
        const V3 D = flesh::norm({-std::cos(a), -std::sin(a), 0.15f * std::sin(3.0f * a)});
        const V3 aim = V3{0, 0, z} + offset;
        const flesh::RayHit in = flesh::rayBody(rig.mesh, rig.mats, aim - D * 0.7f, D, 0, 1.4f, true);
        if (!in.hit) continue;
        SCOPED_TRACE("shot at " + std::to_string(z) + " m from " + std::to_string(a) + " rad, seed " +
                     std::to_string(seed));
        WoundSpec w;
        w.point = in.point;
        w.dir = in.normal;
        w.inward = D;
        w.radius = 0.02f;
        w.roughness = 0.18f;
        w.seed = seed;
        w.mat = entryMat;
        Mesh before = rig.mesh;
        const bool entered = flesh::punch(rig.mesh, rig.mats, w, nullptr);
        EXPECT_EQ(surgery::newEdgeFaults(before, rig.mesh), "") << "entry";
        ++shots.entries;
        if (!entered) continue;
        ++shots.made;
        const flesh::RayHit out = flesh::rayBody(rig.mesh, rig.mats, in.point + D * 0.01f, D, 0, 0.8f, false);
        if (!out.hit) continue;
        WoundSpec x = w;
        x.point = out.point;
        x.dir = out.normal;
        x.inward = -D;
        x.radius = 0.026f;
        x.roughness = 0.42f;
        x.exit = 1;
        x.seed = seed * 7u + 1u;
        x.mat = static_cast<int16_t>(entryMat + 1);
        before = rig.mesh;
        const bool exited = flesh::punch(rig.mesh, rig.mats, x, nullptr);
        EXPECT_EQ(surgery::newEdgeFaults(before, rig.mesh), "") << "exit";
        ++shots.exits;
        shots.made += exited ? 1 : 0;
        (void)open;
      }
  return shots;
}

class BodyWounds : public ::testing::TestWithParam<Case> {};

TEST_P(BodyWounds, AreSealedToTheSkin) {
  const Case& c = GetParam();
  const Shots s = shoot(posed(c, 0.0f), c.place.offset, c.body->low, c.body->high, 5, 6, c.body->open);
  EXPECT_EQ(s.entries, 60);
  EXPECT_GT(s.exits, 40);
  // A wound that would meet the open edge of a tucked-in neck is not made, nor now and then an
  // exit through its own entry's tunnel; every other one is.
  EXPECT_GE(s.made, s.entries + s.exits - (c.body->open ? 16 : 2))
      << s.entries << " entries, " << s.exits << " exits";
}

INSTANTIATE_TEST_SUITE_P(Bodies, BodyWounds, ::testing::ValuesIn(allCases()), caseName);

// A hole on the collar body whose outline passes within two weld steps of a vertex it opens on
// one of that vertex's edges and farther from it on the next: the crossings near the vertex
// took its place while the one between them did not, and the skin folded there (an edge used
// four times). Now every crossing of that vertex takes its place, through one vertex.
TEST(BodyWounds, AnOutlineNearAnOpenedVertexFoldsNothing) {
  fixture::Rig rig = fixture::collarBody(false);
  addWoundMaterials(rig.mesh);
  WoundSpec w;
  w.point = {0x1.408c6ep-5f, 0x1.957c4ep-6f, 0x1.3d1016p-7f};
  w.dir = {0x1.a24cc6p-2f, 0x1.aa44dap-3f, -0x1.c70546p-1f};
  w.inward = -w.dir;
  w.radius = 0x1.ae688ep-7f;
  w.roughness = 0x1.f44e4cp-1f;
  w.seed = 1442519556u;
  w.mat = 2;
  const Mesh before = rig.mesh;
  EXPECT_TRUE(flesh::punch(rig.mesh, rig.mats, w, nullptr));
  EXPECT_EQ(surgery::newEdgeFaults(before, rig.mesh), "");
}

// A thin flap: the shot's search sphere takes in both faces, but only the face it hit opens
// (the shots stay far enough from the flap's rim that their holes do not bite into it).
// And a tail thinner than the hole: the hole goes round it, so no wound is made there, or one
// that is sealed.
TEST(ThinParts, WoundsOpenOneFaceOrNone) {
  for (const Place& p : kPlaces) {
    SCOPED_TRACE(p.name);
    fixture::Rig flap = fixture::flap();
    fixture::placeAt(flap, p.offset);
    addWoundMaterials(flap.mesh);
    int made = 0;
    for (float x : {-0.008f, -0.004f, 0.0f, 0.005f, 0.008f})
      for (uint32_t seed : {5u, 6u, 7u}) {
        fixture::Rig rig = flap;
        const V3 D = flesh::norm({0.5f * x, 0.02f, -1.0f});
        const flesh::RayHit in =
            flesh::rayBody(rig.mesh, rig.mats, V3{x, 0.004f, 0.1f} + p.offset, D, 0, 1.0f, true);
        ASSERT_TRUE(in.hit);
        WoundSpec w;
        w.point = in.point;
        w.dir = in.normal;
        w.inward = D;
        w.radius = 0.02f;
        w.roughness = 0.18f;
        w.seed = seed;
        w.mat = 1;
        const Mesh before = rig.mesh;
        std::string log;
        made += flesh::punch(rig.mesh, rig.mats, w, &log) ? 1 : 0;
        EXPECT_EQ(surgery::newEdgeFaults(before, rig.mesh), "") << "flap at " << x << ", seed " << seed;
        for (const flesh::Vert& v : rig.mesh.verts)
          ASSERT_FALSE(v.onCut && v.pos.z - p.offset.z < -0.0005f) << "the far face opened: " << log;
      }
    EXPECT_EQ(made, 15);

    fixture::CapsuleParams tp;
    tp.radius = 0.01f;
    tp.length = 0.3f;
    tp.rings = 30;
    tp.segments = 10;
    tp.bones = 3;
    fixture::Rig tail = fixture::capsule(tp);
    fixture::pose(tail, fixture::bendAt(tail, 1, 0.5f));
    fixture::placeAt(tail, p.offset);
    const Shots s = shoot(tail, p.offset, 0.05f, 0.28f, 4, 5, false);
    EXPECT_GT(s.entries, 10);
  }
}

// ---- dents ----

class BodyDents : public ::testing::TestWithParam<Case> {};

TEST_P(BodyDents, LeaveTheSkinAsWholeAsItWas) {
  const Case& c = GetParam();
  const fixture::Rig start = posed(c, 0.3f);
  int dents = 0;
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < 5; ++k)
      for (const uint8_t crushed : {uint8_t{0}, uint8_t{1}}) {
        fixture::Rig rig = start;
        const float z = c.body->low + (c.body->high - c.body->low) * (static_cast<float>(i) + 0.5f) / 6.0f;
        const float a = 2.0f * fixture::kPi * (static_cast<float>(k) + 0.21f) / 5.0f;
        const V3 D = flesh::norm({-std::cos(a), -std::sin(a), 0.0f});
        const flesh::RayHit hit =
            flesh::rayBody(rig.mesh, rig.mats, V3{0, 0, z} + c.place.offset - D * 0.7f, D, 0, 1.4f, true);
        if (!hit.hit) continue;
        DentSpec s;
        s.centre = hit.point;
        s.dir = hit.normal;
        s.inward = D;
        s.axisU = {0, 0, 1};
        s.seed = static_cast<uint32_t>(k * 13 + i);
        if (crushed) {
          s.crushed = 1;
          s.halfU = 0.09f;
          s.halfV = 0.05f;
          s.depth = 0.03f;
        } else {
          s.bumps = (k % 2) ? 0.4f : 0.0f;
        }
        const Mesh before = rig.mesh;
        flesh::dent(rig.mesh, rig.mats, s, nullptr);
        EXPECT_EQ(surgery::newEdgeFaults(before, rig.mesh), "")
            << (crushed ? "crush" : "dent") << " at " << z << " m from " << a << " rad";
        ++dents;
      }
  EXPECT_GT(dents, 40);
}

INSTANTIATE_TEST_SUITE_P(Bodies, BodyDents, ::testing::ValuesIn(allCases()), caseName);

// Dents and crushes on thin flaps (1 to 5 mm, the first one the fuzzer's: 25 mm wide, 1 mm
// thick, four segments). A crush at the game's strengths can press a flap's two faces into one
// cell of the weld grid, where welded, edges would be used four times: such a crush is held to
// less of itself, and still presses in. A shallow lumpy blow carries one face through the other,
// and keeps their places apart. Every edge stays used exactly twice.
TEST(ThinParts, DentsAndCrushesKeepTheFacesApart) {
  struct Flap {
    float radius, thickness;
    int segments;
  };
  struct Blow {
    const char* name;
    uint8_t crushed;
    float crush, depth, bumps;
  };
  const Flap flaps[] = {{0.0126f, 0.001f, 4}, {0.03f, 0.002f, 9}, {0.04f, 0.005f, 24}};
  const Blow blows[] = {{"blow", 0, 0.0f, 0.015f, 0.4f},
                        {"shallow blow", 0, 0.0f, 0.0006f, 0.5f},
                        {"crush", 1, 0.78f, 0.03f, 0.0f},
                        {"hard crush", 1, 0.87f, 0.05f, 0.0f}};
  int dents = 0, met = 0;
  for (const Place& p : kPlaces)
    for (const Flap& f : flaps) {
      fixture::Rig flap = fixture::flap(f.radius, f.thickness, f.segments);
      fixture::pose(flap, {fixture::rotationAbout({0, 0, 0}, flesh::norm({1, 2, 0.5f}), 0.9f)});
      fixture::placeAt(flap, p.offset);
      for (const Blow& b : blows)
        for (int k = 0; k < 6; ++k) {
          SCOPED_TRACE(::testing::Message()
                       << p.name << ", flap " << 1000.0f * f.thickness << " mm, " << b.name << ", aim " << k);
          fixture::Rig rig = flap;
          // From above and below, at three distances from the middle (off its pole vertex).
          const float x = f.radius * (0.1f + 0.25f * static_cast<float>(k % 3));
          const float side = k < 3 ? 1.0f : -1.0f;
          const V3 D = flesh::norm(flesh::applyDir(rig.mats[0], {0.05f, 0.03f, -side}));
          const V3 from = flesh::applyPoint(rig.mats[0], {x, 0.2f * x, 0.02f * side});
          const flesh::RayHit hit = flesh::rayBody(rig.mesh, rig.mats, from, D, 0, 0.1f, true);
          ASSERT_TRUE(hit.hit);
          DentSpec s;
          s.centre = hit.point;
          s.dir = hit.normal;
          s.inward = D;
          s.axisU = {1, 0, 0};
          s.halfU = 0.03f;
          s.halfV = 0.02f;
          s.depth = b.depth;
          s.bumps = b.bumps;
          s.crushed = b.crushed;
          if (b.crushed) s.crush = b.crush;
          s.seed = static_cast<uint32_t>(17 * k + 3);
          const Mesh before = rig.mesh;
          const int moved = flesh::dent(rig.mesh, rig.mats, s, nullptr);
          EXPECT_EQ(surgery::newEdgeFaults(before, rig.mesh), "");
          // Where the dent as first written presses the faces into one cell, this crush was held.
          if (b.crushed) {
            fixture::Rig first = rig;
            first.mesh = before;
            dent_reference::dent(first.mesh, first.mats, s, nullptr);
            if (surgery::newEdgeFaults(before, first.mesh) != "") ++met;
          }
          if (b.crushed) {
            EXPECT_GT(moved, 0);
          }
          ++dents;
        }
    }
  EXPECT_EQ(dents, 144);
  // The flaps are thin enough that faces would meet: the hold is reached.
  EXPECT_GT(met, 0);
}

// The fixtures are what they say: closed where they should be, with their seams.
TEST(BodyFixtures, HaveTheSeamsAndOpeningsTheyClaim) {
  struct Expect {
    const char* name;
    fixture::Rig rig;
    std::size_t open;  // open edges after welding
  };
  for (const Expect& e :
       {Expect{"cuffed limb", fixture::cuffedLimb(), 0}, Expect{"collar", fixture::collarBody(false), 0},
        Expect{"open collar", fixture::collarBody(true), 40}, Expect{"flap", fixture::flap(), 0}}) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(surgery::openEdges(e.rig.mesh).size(), e.open);
    EXPECT_EQ(fixture::weightError(e.rig.mesh, e.rig.skel.bones.size()), "");
    if (e.open == 0) {
      EXPECT_EQ(fixture::orientationError(e.rig.mesh), "");
    }
    // Vertices at one place with other normals or texture coordinates: the seams.
    const std::vector<uint32_t> w = flesh::weldIds(e.rig.mesh);
    std::size_t seam = 0;
    for (std::size_t i = 0; i < w.size(); ++i) seam += w[i] != i ? 1 : 0;
    EXPECT_GT(seam, 10u);
  }
  // Two sub-meshes, each on its own material.
  const fixture::Rig collar = fixture::collarBody(false);
  std::size_t onHead = 0;
  for (const flesh::Tri& t : collar.mesh.tris) onHead += t.mat == 1 ? 1 : 0;
  EXPECT_GT(onHead, 100u);
  EXPECT_LT(onHead, collar.mesh.tris.size() - 100);
}

}  // namespace
