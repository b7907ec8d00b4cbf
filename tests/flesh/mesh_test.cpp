/*
 * Checks the mesh operations group by group: compacting, subtree marking, welding, facing normals,
 * moving posed vertices back to rest, repairing rest positions and merging skin weights. Small
 * builders make single vertices with a chosen position or skin, and bentArm makes a posed limb
 * with blended joints for the tests that need a whole mesh. Many tests walk a table of named
 * cases, and mergeWeights is also held bit for bit against a plain version written here. A later
 * test chains the operations and checks the weights after each stage. No test leaves state behind
 * for another.
 */
#include "flesh/mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "fixtures.h"
#include "mesh_bits.h"

namespace {

using flesh::Mat;
using flesh::Mesh;
using flesh::V3;
using flesh::Vert;

// NaN compares unequal even to itself, so tests that expect one to survive compare bits instead of
// values.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// A tolerance of 0 asks for equal values, though 0 and -0 still match. A NaN coordinate fails at
// any tolerance.
void expectNear(V3 a, V3 b, float tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

Vert vertAt(V3 p) {
  Vert v;
  v.rest = v.pos = p;
  v.nrm = {0, 0, 1};
  v.weight[0] = 1.0f;
  return v;
}

// The conditional yields a reference to the chosen coordinate, so the assignment writes into p.
// Any axis other than 0 or 1 means z.
void setAxis(V3& p, int axis, float value) { (axis == 0 ? p.x : axis == 1 ? p.y : p.z) = value; }

Vert rigidOn(uint8_t bone) {
  Vert v;
  v.bone[0] = bone;
  v.weight[0] = 1.0f;
  return v;
}

// Slots are stored as given, neither sorted nor normalised, so tests can build malformed skins
// too. The list may hold at most four pairs, the size of the arrays.
Vert skinned(std::initializer_list<std::pair<int, float>> slots) {
  Vert v;
  int i = 0;
  for (auto [b, w] : slots) {
    v.bone[i] = static_cast<uint8_t>(b);
    v.weight[i] = w;
    ++i;
  }
  return v;
}

// ---- compact ---------------------------------------------------------------------------

TEST(Compact, KeepsUsedVerticesInOrderOfFirstUse) {
  // New numbers follow first appearance among the corners. In the first row 5 comes first and
  // becomes 0, 2 becomes 1 and 9 becomes 2, so 5 2 5 9 9 2 turns into 0 1 0 2 2 1.
  const struct {
    const char* name;
    std::vector<uint32_t> corners;  // three per triangle
    std::vector<int> keptOld;       // old indices of the kept vertices, in order
    std::vector<uint32_t> renumbered;
  } cases[] = {
      {"repeats and gaps", {5, 2, 5, 9, 9, 2}, {5, 2, 9}, {0, 1, 0, 2, 2, 1}},
      {"already compact", {0, 1, 2, 2, 1, 3}, {0, 1, 2, 3}, {0, 1, 2, 2, 1, 3}},
      {"reversed", {9, 8, 7}, {9, 8, 7}, {0, 1, 2}},
      {"no triangles", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh m;
    // Each vertex carries its old index in x, which shows after compacting where it came from.
    for (int i = 0; i < 10; ++i) m.verts.push_back(vertAt({float(i), 0, 0}));
    for (std::size_t i = 0; i < c.corners.size(); i += 3)
      m.tris.push_back({{c.corners[i], c.corners[i + 1], c.corners[i + 2]}, int16_t(i)});
    // Two material values are stored although the triangles use other material numbers; compacting
    // vertices must leave both alone.
    m.matValue = {0xFFFFFFFFu, 0xFFFFFFFFu};
    flesh::compact(m);
    ASSERT_EQ(m.verts.size(), c.keptOld.size());
    for (std::size_t i = 0; i < c.keptOld.size(); ++i) EXPECT_EQ(m.verts[i].rest.x, float(c.keptOld[i]));
    for (std::size_t i = 0; i < c.corners.size(); ++i) EXPECT_EQ(m.tris[i / 3].v[i % 3], c.renumbered[i]);
    // The material was set to the triangle's first corner position, 0, 3 and so on, so 3 * t shows
    // that triangles kept their order and material.
    for (std::size_t t = 0; t < m.tris.size(); ++t) EXPECT_EQ(m.tris[t].mat, int16_t(3 * t));
    EXPECT_EQ(m.matValue.size(), 2u);
  }
}

// ---- subtree ---------------------------------------------------------------------------

TEST(Subtree, FollowsParentLinksInAnyStorageOrder) {
  flesh::Skeleton s;
  // Bone 0 hangs from bone 2, which is stored after it; bone 5's parent does not exist.
  for (int parent : {2, -1, 1, 0, -1, 7}) {
    flesh::Bone b;
    b.parent = parent;
    s.bones.push_back(b);
  }
  // Asking for bone 1 must mark 2, then 0, then 3. A single pass in storage order would miss 0,
  // because its parent 2 is not yet marked when 0 is visited. Asking for -1 must mark nothing,
  // although bones 1 and 4 have -1 as their parent.
  const struct {
    int bone;
    std::vector<bool> in;
  } cases[] = {
      {-1, {false, false, false, false, false, false}},
      {1, {true, true, true, true, false, false}},
      {2, {true, false, true, true, false, false}},
      {3, {false, false, false, true, false, false}},
      {4, {false, false, false, false, true, false}},
      {6, {false, false, false, false, false, false}},  // past the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bone);
    EXPECT_EQ(flesh::subtree(s, c.bone), c.in);
  }
}

// ---- weldIds ---------------------------------------------------------------------------

TEST(WeldIds, RoundsToTheGridAndKeepsTheFirstVertex) {
  // 0.015625 is exactly half a step past 312 steps of 0.05 mm: it rounds away from zero.
  const struct {
    // In steps of 0.05 mm, 0.01 is 200 and 0.01002 is 200.4, so they meet, while 0.01005 is 201.
    // The half step 0.015625 is 312.5 and goes to 313, together with 0.01565 but not with 0.0156,
    // which is 312. The wrap comes from 104.8576 * 20000 = 2^21.
    const char* name;
    float a, b;
    bool same;
  } cases[] = {
      {"identical", 0.25f, 0.25f, true},
      {"under half a step apart", 0.01f, 0.01002f, true},
      {"one step apart", 0.01f, 0.01005f, false},
      {"half step rounds up", 0.015625f, 0.01565f, true},
      {"half step not down", 0.015625f, 0.0156f, false},
      {"negative half step rounds down", -0.015625f, -0.01565f, true},
      {"negative half step not up", -0.015625f, -0.0156f, false},
      {"across zero", -0.00001f, 0.00001f, true},
      {"wraps every 2^21 steps", 0.0f, 104.8576f, true},
      {"large but representable", 4.0e14f, 4.0e14f, true},
  };
  for (const auto& c : cases) {
    for (int axis = 0; axis < 3; ++axis) {
      SCOPED_TRACE(testing::Message() << c.name << " axis " << axis);
      Mesh m;
      // Both points share the other two coordinates, so the axis under test alone decides whether
      // they weld.
      V3 pa{0.5f, -0.25f, 1.0f}, pb = pa;
      setAxis(pa, axis, c.a);
      setAxis(pb, axis, c.b);
      // An unrelated vertex comes first, so a correct id of 1 cannot be confused with a default of
      // 0.
      m.verts = {vertAt({3, 3, 3}), vertAt(pa), vertAt(pb)};
      const std::vector<uint32_t> ids = flesh::weldIds(m);
      EXPECT_EQ(ids[0], 0u);
      EXPECT_EQ(ids[1], 1u);
      EXPECT_EQ(ids[2], c.same ? 1u : 2u);
    }
  }
}

TEST(WeldIds, GridRoundingIsHalfAwayFromZeroAtEveryMagnitude) {
  std::vector<float> cs;
  for (int k = -40; k <= 40; ++k) {
    const float half = (static_cast<float>(k) + 0.5f) / 20000.0f;
    cs.push_back(half);
    // All these halves are smaller than 1 in size, so stepping towards 1 and -1 gives the next
    // float above and below.
    cs.push_back(std::nextafter(half, 1.0f));
    cs.push_back(std::nextafter(half, -1.0f));
  }
  // Exact halves: odd multiples of 2^-6 are 312.5 steps apart.
  for (int k = -9; k <= 9; k += 2) cs.push_back(static_cast<float>(k) * 0.015625f);
  // Around the largest grid values that fit 32 bits, and well past them.
  for (float c :
       {107374.17f, 107374.18f, 107374.19f, -107374.17f, -107374.19f, 3.0e6f, -3.0e6f, 4.0e14f, -4.0e14f})
    cs.push_back(c);
  // Random coordinates of every size up to well past 32 bits of steps, and random exact halves
  // (odd multiples of 2^-6) on both sides of that limit.
  std::mt19937 rng(20000);
  for (int k = 0; k < 20000; ++k) {
    // Drawing the exponent first spreads the samples over all magnitudes; one uniform range up to
    // 2^28 would hold hardly any small values.
    const float unit = std::ldexp(1.0f, std::uniform_int_distribution<int>(-20, 28)(rng));
    cs.push_back(std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng) * unit);
    // The odd number stays below 2^24, so the float holds it exactly, and so is its product with
    // 2^-6. The largest, about 131072, is some 2.6e9 steps, past 2^31.
    cs.push_back(static_cast<float>(2 * std::uniform_int_distribution<int>(-(1 << 22), 1 << 22)(rng) + 1) *
                 0.015625f);
  }
  for (float c : cs) {
    // A float has 24 significant bits and 20000 needs 10 more at most, so the product is exact in
    // a double and llround sees true halves.
    const int64_t want = std::llround(static_cast<double>(c) * 20000.0);
    int64_t got = 0;
    ASSERT_TRUE(flesh::detail::roundScaled(c, 20000.0, got)) << c;
    ASSERT_EQ(got, want) << c;
    uint32_t low = 0;
    ASSERT_TRUE(flesh::detail::roundScaledLow(c, 20000.0, low)) << c;
    // The cast keeps the value modulo 2^32, so a want of -1 is compared as 0xFFFFFFFF.
    ASSERT_EQ(low, static_cast<uint32_t>(want)) << c;
  }
}

// The key holds each coordinate's rounded grid value, its low 21 bits, x in bits 42-62, y in
// 21-41 and z in 0-20 (bit 63 stays clear for the callers that mark keys of their own there).
TEST(WeldIds, KeysPackTheLow21BitsOfEachGridValue) {
  const float values[] = {0.0f,      0.05f,     -0.05f,     0.015625f, -0.015625f, 1.37f,      -2.9f,
                          104.8575f, 104.8576f, -104.8576f, 107374.1f, -107374.1f, 107374.19f, -107374.19f,
                          3.0e6f,    -3.0e6f,   4.0e14f,    -4.0e14f,  0.0999f,    -52.4288f};
  // Negative values keep their two's complement low bits: -0.05 is -1000 steps and gives 2^21 -
  // 1000 = 2096152. 104.8576 is 2^21 steps and gives 0.
  auto low21 = [](float c) {
    return static_cast<uint64_t>(std::llround(static_cast<double>(c) * 20000.0)) & ((1ull << 21) - 1);
  };
  for (float x : values)
    for (float y : values)
      for (float z : {values[0], values[3], values[7], values[12], values[17]}) {
        uint64_t key = 0;
        ASSERT_TRUE(flesh::detail::weldKey({x, y, z}, key)) << x << " " << y << " " << z;
        EXPECT_EQ(key, (low21(x) << 42) | (low21(y) << 21) | low21(z)) << x << " " << y << " " << z;
      }
}

TEST(WeldIds, LaterCopiesPointAtTheFirstOne) {
  Mesh m;
  m.verts = {vertAt({1, 0, 0}), vertAt({0, 1, 0}), vertAt({1, 0, 0}), vertAt({0, 1, 0}), vertAt({1, 0, 0})};
  // Vertex 4 must name vertex 0, not vertex 2, the nearer copy: ids lead straight to the first
  // vertex and never form a chain.
  EXPECT_EQ(flesh::weldIds(m), (std::vector<uint32_t>{0, 1, 0, 1, 0}));
}

// ---- shared vertex rules ---------------------------------------------------------------

TEST(VertexRules, HeaviestSlotPrefersTheEarlierOnTies) {
  // Only a strictly heavier slot takes over, so ties and all zeros stay with the earliest. In the
  // last row a zero still beats the negative weights before it.
  const struct {
    float w[4];
    int slot;
  } cases[] = {
      {{0.2f, 0.5f, 0.5f, 0.1f}, 1},     {{0, 0, 0, 0}, 0},      {{0, 0, 0, 0.1f}, 3},
      {{0.25f, 0.25f, 0.25f, 0.25f}, 0}, {{-1, -0.5f, 0, 0}, 2},
  };
  for (const auto& c : cases) {
    Vert v;
    for (int i = 0; i < 4; ++i) v.weight[i] = c.w[i];
    EXPECT_EQ(flesh::heaviestSlot(v), c.slot);
  }
}

TEST(VertexRules, SkinnedNormalIgnoresSlotsWithoutWeight) {
  std::vector<Mat> mats = {Mat{}, fixture::rotationAbout({}, {1, 0, 0}, fixture::kPi / 2)};
  // Bone 1 turns +z into -y and counts for half, giving (0, -0.5, 0). If the negative slot
  // counted, z would be -0.5. The result is not brought to unit length.
  Vert v = skinned({{1, 0.5f}, {0, -0.5f}, {0, 0.0f}});
  v.nrm = {0, 0, 1};
  expectNear(flesh::skinnedNormal(mats, v), {0, -0.5f, 0}, 1e-6f);
}

// ---- triOut ----------------------------------------------------------------------------

TEST(TriOut, FacesAlongTheSkinnedNormalsOfPosedCorners) {
  std::vector<Mat> mats = {Mat{}};
  Mesh m;
  m.verts = {vertAt({0, 0, 0}), vertAt({1, 0, 0}), vertAt({0, 1, 0})};
  // Rest positions are irrelevant: only posed ones count.
  for (Vert& v : m.verts) v.rest = {9, 9, 9};
  expectNear(flesh::triOut(m, mats, {{0, 1, 2}, 0}), {0, 0, 1}, 0);
  expectNear(flesh::triOut(m, mats, {{0, 2, 1}, 0}), {0, 0, 1}, 0);  // flipped back out
  for (Vert& v : m.verts) v.nrm = {0, 0, -1};
  expectNear(flesh::triOut(m, mats, {{0, 1, 2}, 0}), {0, 0, -1}, 0);
}

TEST(TriOut, DegenerateTrianglesFaceUp) {
  std::vector<Mat> mats = {Mat{}};
  // The sliver's cross product is 1e-7 * 1e-6 = 1e-13, just under the limit. A NaN length is
  // neither below nor above a limit, so its row covers a case that a plain "less than" would let
  // through.
  const struct {
    const char* name;
    V3 a, b, c;
  } cases[] = {
      {"one point", {1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
      {"collinear", {0, 0, 0}, {1, 0, 0}, {2, 0, 0}},
      {"sliver under 1e-12", {0, 0, 0}, {1e-7f, 0, 0}, {0, 1e-6f, 0}},
      {"not a number", {kNaN, 0, 0}, {1, 0, 0}, {0, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh m;
    m.verts = {vertAt(c.a), vertAt(c.b), vertAt(c.c)};
    // With the normals pointing down, an answer of +z can only be the fixed fallback, not a
    // direction taken from the vertices.
    for (Vert& v : m.verts) v.nrm = {0, 0, -1};
    const V3 n = flesh::triOut(m, mats, {{0, 1, 2}, 0});
    EXPECT_EQ(n.x, 0.0f);
    EXPECT_EQ(n.y, 0.0f);
    EXPECT_EQ(n.z, 1.0f);
  }
}

// ---- setRestPosed ----------------------------------------------------------------------

fixture::Rig bentArm() {
  fixture::CapsuleParams p;
  p.bones = 3;
  p.rings = 24;
  fixture::Rig rig = fixture::capsule(p);
  // bendAt only returns matrices; the rig stays at rest until pose is called below, after the last
  // change to them.
  std::vector<Mat> mats = fixture::bendAt(rig, 1, 0.6f);
  // Bend the last bone on top of the first bend, about another axis.
  const V3 pivot = flesh::applyPoint(mats[2], flesh::inverse(rig.skel.bones[2].invBind).origin);
  // The pivot is bone 2's rest origin carried through the first bend, the place where the joint
  // now is. Turning about the rest origin instead would pull the limb apart there.
  mats[2] = flesh::mul(mats[2], fixture::rotationAbout(pivot, flesh::norm({0, 1, 1}), -0.4f));
  // Move the whole arm too, so no matrix is a pure rotation about the origin.
  for (Mat& m : mats) m = flesh::mul(m, fixture::translation({0.3f, -1.2f, 0.7f}));
  fixture::pose(rig, mats);
  return rig;
}

TEST(SetRestPosed, RoundTripsEveryVertexOfABentLimb) {
  const fixture::Rig rig = bentArm();
  int blended = 0;
  for (const Vert& orig : rig.mesh.verts) {
    Vert v = orig;
    // Rest position and normal are spoiled first, so they can only match if setRestPosed really
    // recomputes them.
    v.rest = {100, 100, 100};
    v.nrm = {1, 0, 0};
    // Averaging turned normals shortens them, so the blended normal is brought back to unit length
    // before it is handed over.
    const V3 posedNormal = flesh::norm(flesh::skinnedNormal(rig.mats, orig));
    flesh::setRestPosed(rig.mats, v, orig.pos, posedNormal);
    expectNear(v.rest, orig.rest, 2e-5f);
    expectNear(v.nrm, orig.nrm, 2e-5f);
    expectNear(v.pos, orig.pos, 0);
    for (int i = 0; i < 4; ++i) {
      // These bends are mild enough for the blended matrix to be inverted, so the skin must come
      // back unchanged, not replaced by one rigid bone.
      EXPECT_EQ(v.bone[i], orig.bone[i]);
      EXPECT_EQ(v.weight[i], orig.weight[i]);
    }
    blended += orig.weight[1] > 0.0f;
  }
  EXPECT_GT(blended, 0) << "the fixture must have blended vertices for this to mean much";
  EXPECT_EQ(fixture::weightError(rig.mesh, rig.skel.bones.size()), "");
}

TEST(SetRestPosed, FoldingBlendsBecomeRigidOnTheHeaviestSlot) {
  const std::vector<Mat> mats = {
      Mat{},
      fixture::rotationAbout({0, 0, 0}, {0, 0, 1}, fixture::kPi / 2),
      fixture::rotationAbout({0, 0, 0}, {0, 0, 1}, -fixture::kPi / 2),
      fixture::translation({0, 0, 1}),
  };
  // Every row blends to a matrix with a small determinant. With 0.45 against 0.55 the turns leave
  // a tenth of a quarter turn in x and y, so it is 0.1 * 0.1 = 0.01. Weights 0.3 and 0.2 give half
  // the identity, 0.125. No weight gives 0.
  const struct {
    const char* name;
    Vert v;
    uint8_t bone;
  } cases[] = {
      // +90 and -90 degrees blended half and half: the 3x3 part is flat (det 0).
      {"opposite turns", skinned({{1, 0.5f}, {2, 0.5f}}), 1},
      {"opposite turns, second heavier", skinned({{1, 0.45f}, {2, 0.55f}}), 2},
      {"no weight at all", skinned({{3, 0.0f}}), 3},
      {"weights far below one", skinned({{0, 0.3f}, {3, 0.2f}}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Vert v = c.v;
    const V3 pos{0.5f, 2.0f, -1.0f};
    flesh::setRestPosed(mats, v, pos, {0, 1, 0});
    EXPECT_EQ(v.bone[0], c.bone);
    EXPECT_EQ(v.weight[0], 1.0f);
    for (int i = 1; i < 4; ++i) {
      EXPECT_EQ(v.bone[i], 0);
      EXPECT_EQ(v.weight[i], 0.0f);
    }
    // The expected rest position uses the chosen bone's inverse alone, not the blend. In the first
    // row undoing +90 degrees takes (0.5, 2, -1) to (2, -0.5, -1).
    const Mat inv = flesh::inverse(mats[c.bone]);
    expectNear(v.rest, flesh::applyPoint(inv, pos), 1e-6f);
    expectNear(v.nrm, flesh::norm(flesh::applyDir(inv, {0, 1, 0})), 1e-6f);
    expectNear(v.pos, pos, 0);
  }
}

// ---- sanitizeRest ----------------------------------------------------------------------

TEST(SanitizeRest, RepairsOnlyUnusableRestPositions) {
  // Bone 0 rests at (0, 0, 1); bone 1 at (1, 0, 0). Both are posed by a turn and a move.
  std::vector<flesh::Bone> bones(2);
  bones[0].invBind = fixture::translation({0, 0, -1});
  bones[1].invBind = fixture::translation({-1, 0, 0});
  const Mat pose =
      flesh::mul(fixture::rotationAbout({0, 0, 0}, {0, 0, 1}, 0.5f), fixture::translation({2, 3, 4}));
  // Both bones share one pose, so the lambda below can pose a rest point without knowing which
  // bone it belongs to.
  const std::vector<Mat> mats = {pose, pose};
  const V3 o0{0, 0, 1};
  auto posed = [&](V3 rest) { return flesh::applyPoint(pose, rest); };

  // The outcomes are: left alone, recomputed from the posed position, or set exactly on the bone's
  // rest origin. "nothing finite" counts as the second although it ends on the origin, because it
  // gets there through the pose and back and so needs a tolerance.
  enum Expect { kUntouched, kFromPos, kOnOrigin };
  struct Case {
    const char* name;
    Vert v;
    Expect expect;
    V3 rest;  // the rest position expected after a repair
  };
  auto make = [&](V3 rest, V3 pos, std::initializer_list<std::pair<int, float>> slots) {
    Vert v = skinned(slots);
    v.rest = rest;
    v.pos = pos;
    v.nrm = {1, 0, 0};
    return v;
  };
  const V3 near0 = o0 + V3{0.3f, 0, 0};
  // The limit passed below is 0.75. In "heaviest slot decides" the rest point lies on bone 0 but
  // about 1.41 from bone 1, which has the larger weight, so it is repaired. In "posed too far as
  // well" the recomputed point is still 2 from the bone, so the origin is used.
  const Case cases[] = {
      {"0.5 m from its bone", make(o0 + V3{0, 0.5f, 0}, posed(near0), {{0, 1}}), kUntouched, {}},
      {"0.8 m from its bone", make(o0 + V3{0, 0.8f, 0}, posed(near0), {{0, 1}}), kFromPos, near0},
      {"rest not a number", make({kNaN, 0, 0}, posed(near0), {{0, 1}}), kFromPos, near0},
      {"rest infinite", make({0, kInf, 0}, posed(near0), {{0, 1}}), kFromPos, near0},
      {"posed too far as well", make({0, 5, 0}, posed(o0 + V3{0, 2, 0}), {{0, 1}}), kOnOrigin, o0},
      {"nothing finite", make({kNaN, 0, 0}, {0, kNaN, 0}, {{0, 1}}), kFromPos, o0},
      {"heaviest slot decides",
       make(o0, posed({1, 0.3f, 0}), {{0, 0.3f}, {1, 0.7f}}),
       kFromPos,
       {1, 0.3f, 0}},
      {"bone outside the skeleton", make({kNaN, 0, 0}, {}, {{2, 1}}), kUntouched, {}},
  };
  int expected = 0;
  Mesh m;
  for (const Case& c : cases) {
    m.verts.push_back(c.v);
    expected += c.expect != kUntouched;
  }
  // All cases share one mesh, so a repair must not disturb its neighbours, and the return value
  // must count just the repaired vertices.
  EXPECT_EQ(flesh::sanitizeRest(m, mats, bones, 0.75f), expected);

  for (std::size_t i = 0; i < m.verts.size(); ++i) {
    const Case& c = cases[i];
    const Vert& v = m.verts[i];
    SCOPED_TRACE(c.name);
    if (c.expect == kUntouched) {
      // The vertex on bone 2 keeps a NaN rest position, which would fail any comparison by value.
      EXPECT_EQ(meshbits::vertDifference(v, c.v), "");
      continue;
    }
    // The bone is looked up in the original case, because the repair rewrites the slots.
    const uint8_t b = c.v.bone[flesh::heaviestSlot(c.v)];
    EXPECT_EQ(v.bone[0], b);
    EXPECT_EQ(v.weight[0], 1.0f);
    EXPECT_EQ(v.weight[1] + v.weight[2] + v.weight[3], 0.0f);
    if (c.expect == kOnOrigin) {
      EXPECT_EQ(v.rest.x, c.rest.x);
      EXPECT_EQ(v.rest.y, c.rest.y);
      EXPECT_EQ(v.rest.z, c.rest.z);
    } else {
      expectNear(v.rest, c.rest, 2e-6f);
    }
    // The normal comes back through the same pose it went out through.
    expectNear(v.nrm, {1, 0, 0}, 2e-6f);
    // The posed position is left as it was, even when it was not a number.
    EXPECT_TRUE(meshbits::sameBits(v.pos, c.v.pos));
  }
  // Three bones are allowed, not two, since the untouched vertex still names bone 2.
  EXPECT_EQ(fixture::weightError(m, 3), "");
}

TEST(SanitizeRest, NeverLeavesARepairedRestPositionThatIsNotANumber) {
  // A pose with an infinite translation: the posed origin and the inverse both carry it,
  // so the recomputed rest position is not a number. It must land on the bone's origin.
  std::vector<flesh::Bone> bones(1);
  bones[0].invBind = fixture::translation({0, 0, -1});
  const std::vector<Mat> mats = {fixture::translation({kInf, 0, 0})};
  Mesh m;
  Vert v = rigidOn(0);
  v.rest = {kNaN, 0, 0};
  v.pos = {kNaN, 0, 0};
  m.verts = {v};
  EXPECT_EQ(flesh::sanitizeRest(m, mats, bones, 0.75f), 1);
  EXPECT_EQ(m.verts[0].rest.x, 0.0f);
  EXPECT_EQ(m.verts[0].rest.y, 0.0f);
  EXPECT_EQ(m.verts[0].rest.z, 1.0f);
}

TEST(SanitizeRest, ToleratesSlotsOnBonesTheMatricesDoNotCover) {
  std::vector<flesh::Bone> bones(1);
  const std::vector<Mat> mats = {Mat{}};
  Mesh m;
  // The heaviest slot is on bone 0, which exists. The lighter one names bone 200, so looking up
  // its matrix would read far past the single entry.
  Vert v = skinned({{0, 0.6f}, {200, 0.4f}});
  v.rest = {kNaN, 0, 0};
  v.pos = {0.1f, 0, 0};
  v.nrm = {0, 1, 0};
  m.verts = {v};
  EXPECT_EQ(flesh::sanitizeRest(m, mats, bones, 0.75f), 1);
  expectNear(m.verts[0].rest, {0.1f, 0, 0}, 0);
  expectNear(m.verts[0].nrm, {0, 1, 0}, 0);
}

// ---- mergeWeights ----------------------------------------------------------------------

void expectSkin(Vert const& v, std::vector<int> bones, std::vector<float> weights) {
  // Both lists must have four entries, with bone 0 and weight 0 for the empty slots, so leftovers
  // in unused slots are caught as well.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(v.bone[i], bones[i]) << "slot " << i;
    EXPECT_NEAR(v.weight[i], weights[i], 1e-6f) << "slot " << i;
  }
}

TEST(MergeWeights, Table) {
  // With five bones at t = 0.25, the first vertex gives 0.3, 0.225, 0.15 and 0.075 and the second
  // 0.25. Bone 4 drops out with 0.075 and the rest are divided by their sum, 0.925. When nothing
  // has weight, the result is bone 0 with weight 1.
  const struct {
    const char* name;
    Vert a, b;
    float t;
    std::vector<int> bones;
    std::vector<float> weights;
  } cases[] = {
      {"two bones halfway", rigidOn(7), rigidOn(3), 0.5f, {3, 7, 0, 0}, {0.5f, 0.5f, 0, 0}},
      {"at a", rigidOn(7), rigidOn(3), 0.0f, {7, 0, 0, 0}, {1, 0, 0, 0}},
      {"at b", rigidOn(7), rigidOn(3), 1.0f, {3, 0, 0, 0}, {1, 0, 0, 0}},
      {"nothing weighted", skinned({{5, 0}}), skinned({{9, 0}}), 0.5f, {0, 0, 0, 0}, {1, 0, 0, 0}},
      {"shared bone adds up",
       skinned({{4, 0.5f}, {2, 0.5f}}),
       skinned({{4, 0.5f}, {6, 0.5f}}),
       0.5f,
       {4, 2, 6, 0},
       {0.5f, 0.25f, 0.25f, 0}},
      {"five bones: the lightest goes",
       skinned({{1, 0.4f}, {2, 0.3f}, {3, 0.2f}, {4, 0.1f}}),
       skinned({{5, 1.0f}}),
       0.25f,
       {1, 5, 2, 3},
       {0.3f / 0.925f, 0.25f / 0.925f, 0.225f / 0.925f, 0.15f / 0.925f}},
      {"ties keep the lower bone",
       skinned({{9, 0.5f}, {8, 0.5f}}),
       skinned({{9, 0.5f}, {8, 0.5f}}),
       0.3f,
       {8, 9, 0, 0},
       {0.5f, 0.5f, 0, 0}},
      {"negative weights count for nothing",
       skinned({{1, 1.0f}, {2, -0.5f}}),
       rigidOn(2),
       0.5f,
       {1, 2, 0, 0},
       {0.5f, 0.5f, 0, 0}},
      {"renormalised", skinned({{1, 0.2f}}), skinned({{2, 0.2f}}), 0.5f, {1, 2, 0, 0}, {0.5f, 0.5f, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Vert out;
    out.rest = {1, 2, 3};
    out.tag = 9;
    flesh::detail::mergeWeights(c.a, c.b, c.t, out);
    expectSkin(out, c.bones, c.weights);
    EXPECT_EQ(out.rest.y, 2.0f);  // nothing but the skin is written
    EXPECT_EQ(out.tag, 9);
  }
}

TEST(MergeWeights, OutputMayBeOneOfTheInputs) {
  Vert a = rigidOn(7);
  // The first input is also the output, so its weights must all be read before any slot is
  // written.
  flesh::detail::mergeWeights(a, rigidOn(3), 0.5f, a);
  expectSkin(a, {3, 7, 0, 0}, {0.5f, 0.5f, 0, 0});
}

// The plain form: one accumulator per bone index, scanned in ascending order.
void mergeByAccumulators(Vert const& a, Vert const& b, float t, Vert& out) {
  // Bone indices are eight bits wide, so 256 entries cover every one without a range check.
  float acc[256] = {};
  // Float sums depend on their order, so slots are added from 0 to 3, a before b; another order
  // could change the last bit.
  for (int i = 0; i < 4; ++i) {
    if (a.weight[i] > 0.0f) acc[a.bone[i]] += a.weight[i] * (1.0f - t);
    if (b.weight[i] > 0.0f) acc[b.bone[i]] += b.weight[i] * t;
  }
  int bone[4] = {0, 0, 0, 0};
  float value[4] = {0, 0, 0, 0};
  for (int k = 0; k < 256; ++k) {
    if (!(acc[k] > 0.0f)) continue;
    // Bones arrive in ascending order and only a strictly larger value moves ahead, so on a tie
    // the lower bone stays in front. When four are held, the lightest falls off the end.
    for (int j = 0; j < 4; ++j)
      if (acc[k] > value[j]) {
        for (int m = 3; m > j; --m) {
          bone[m] = bone[m - 1];
          value[m] = value[m - 1];
        }
        bone[j] = k;
        value[j] = acc[k];
        break;
      }
  }
  float sum = value[0] + value[1] + value[2] + value[3];
  // With no positive weight at all, slot 0 still has bone 0 and gets weight 1, which also avoids
  // dividing by zero.
  if (sum <= 0.0f) value[0] = sum = 1.0f;
  for (int i = 0; i < 4; ++i) {
    out.bone[i] = static_cast<uint8_t>(bone[i]);
    out.weight[i] = value[i] / sum;
  }
}

TEST(MergeWeights, MatchesOneAccumulatorPerBoneToTheBit) {
  // The fixed start value and the wrapping 32-bit arithmetic give the same cases on every run, so
  // a failing case number can be found again.
  uint32_t state = 12345;
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  auto randomVert = [&] {
    Vert v;
    for (int i = 0; i < 4; ++i) {
      v.bone[i] = static_cast<uint8_t>(next() % 12);  // few bones, so they collide
      const uint32_t r = next() % 5;
      // About one weight in five is zero, and the rest are neither sorted nor normalised, so empty
      // slots, gaps and repeated bones all occur.
      v.weight[i] = r == 0 ? 0.0f : static_cast<float>(next() % 1000) / 1000.0f;
    }
    return v;
  };
  for (int n = 0; n < 20000; ++n) {
    const Vert a = randomVert(), b = randomVert();
    const float t = static_cast<float>(next() % 1001) / 1000.0f;
    Vert fast, plain;
    flesh::detail::mergeWeights(a, b, t, fast);
    mergeByAccumulators(a, b, t, plain);
    ASSERT_EQ(std::memcmp(fast.bone, plain.bone, 4), 0) << "case " << n;
    // Comparing bytes also tells 0 from -0, which a comparison by value would not.
    ASSERT_EQ(std::memcmp(fast.weight, plain.weight, sizeof fast.weight), 0) << "case " << n;
  }
}

// ---- weights after every operation -------------------------------------------------------

TEST(Weights, StayWellFormedThroughEveryOperation) {
  fixture::Rig rig = bentArm();
  const std::size_t nb = rig.skel.bones.size();
  ASSERT_EQ(fixture::weightError(rig.mesh, nb), "");

  // Blends along every edge, at the ends and in between.
  Mesh blends = rig.mesh;
  for (const flesh::Tri& t : rig.mesh.tris)
    for (int e = 0; e < 3; ++e)
      for (float s : {0.0f, 0.02f, 0.5f, 0.98f, 1.0f}) {
        // v is a copy and the results go into blends, so the mesh being walked never grows under
        // the loop. An edge shared by two triangles is normally blended once from each end.
        Vert v = rig.mesh.verts[t.v[e]];
        flesh::detail::mergeWeights(v, rig.mesh.verts[t.v[(e + 1) % 3]], s, v);
        blends.verts.push_back(v);
      }
  EXPECT_EQ(fixture::weightError(blends, nb), "");

  // Moved back into rest space, rigid fallbacks included (a fold on every vertex).
  Mesh moved = blends;
  std::vector<Mat> folding = rig.mats;
  // Bones 0 and 1 now turn a quarter in opposite directions, so a vertex shared evenly between
  // them has no usable inverse and must become rigid.
  folding[1] = fixture::rotationAbout({0, 0, 0}, {0, 0, 1}, fixture::kPi / 2);
  folding[0] = fixture::rotationAbout({0, 0, 0}, {0, 0, 1}, -fixture::kPi / 2);
  for (Vert& v : moved.verts) flesh::setRestPosed(folding, v, v.pos + V3{0, 0, 0.01f}, {0, 0, 1});
  EXPECT_EQ(fixture::weightError(moved, nb), "");

  // Repaired.
  Mesh repaired = blends;
  // Only every third vertex is spoiled, so repaired and untouched ones sit side by side in the
  // check.
  for (std::size_t i = 0; i < repaired.verts.size(); i += 3) repaired.verts[i].rest.x = kNaN;
  EXPECT_GT(flesh::sanitizeRest(repaired, rig.mats, rig.skel.bones, 0.75f), 0);
  EXPECT_EQ(fixture::weightError(repaired, nb), "");

  // Compacted.
  Mesh compacted = rig.mesh;
  // Dropping half the triangles leaves vertices that nothing uses, so compact has some to remove
  // and others to renumber.
  compacted.tris.resize(compacted.tris.size() / 2);
  flesh::compact(compacted);
  EXPECT_EQ(fixture::weightError(compacted, nb), "");
}

// ---- value semantics -------------------------------------------------------------------

TEST(MeshValue, CopiesPixelsSharesRecipesAndMovesOut) {
  Mesh m = fixture::capsule({}).mesh;
  flesh::GenTex tex;
  tex.w = 2;
  tex.h = 1;
  tex.px = {0xFF102030u, 0x80FFFFFFu};
  // Any owner will do: only the sharing of the recipe is under test here.
  tex.recipe = std::shared_ptr<flesh::TexRecipe>(std::make_shared<int>(1), nullptr);
  m.genTexs.push_back(tex);
  m.boneSecs.push_back({});

  Mesh copy = m;
  EXPECT_EQ(tex.recipe.use_count(), 3);  // tex, m's copy, copy's copy
  // The copy has its own pixels and vertices, so these writes must not show in m.
  copy.genTexs[0].px[0] = 0;
  copy.verts[0].rest.x = 42;
  EXPECT_EQ(m.genTexs[0].px[0], 0xFF102030u);
  EXPECT_NE(m.verts[0].rest.x, 42.0f);

  Mesh taken = std::move(copy);
  // Moving hands the reference over without adding one, so the count stays at three.
  EXPECT_EQ(tex.recipe.use_count(), 3);
  // Reading copy after the move is deliberate: a moved-from vector is empty after move
  // construction, and the mesh must pass that on for each of its lists.
  EXPECT_TRUE(copy.verts.empty() && copy.tris.empty() && copy.genTexs.empty() && copy.boneSecs.empty() &&
              copy.matValue.empty() && copy.matFlag.empty() && copy.matTexRef.empty());
  EXPECT_EQ(taken.verts.size(), m.verts.size());

  taken = Mesh{};
  m = Mesh{};
  // Overwriting both meshes releases their references, and copy gave its own away in the move, so
  // only tex is left.
  EXPECT_EQ(tex.recipe.use_count(), 1);
}

TEST(DefaultRecords, HoldTheDocumentedValues) {
  const flesh::Bone b;
  EXPECT_EQ(b.id, -1);
  // A parent of -1 means a root, so a new bone hangs from nothing until it is linked.
  EXPECT_EQ(b.parent, -1);
  EXPECT_EQ(b.extra, -1);
  EXPECT_TRUE(b.name.empty());
  // The bind matrix starts as the identity, so a bone without one rests at the origin, as the
  // sanitizeRest test with a single plain bone relies on.
  const Mat& m = b.invBind;
  expectNear(m.xAxis, {1, 0, 0}, 0);
  expectNear(m.yAxis, {0, 1, 0}, 0);
  expectNear(m.zAxis, {0, 0, 1}, 0);
  expectNear(m.origin, {0, 0, 0}, 0);
  const flesh::GenTex t;
  EXPECT_EQ(t.w, 0);
  EXPECT_EQ(t.h, 0);
  EXPECT_TRUE(t.px.empty());
  EXPECT_FALSE(t.recipe);
}

}  // namespace
