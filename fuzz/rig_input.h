// Skinned rigs and numbers decoded from a fuzzer's input, for the flesh operations.
//
// A rig starts as one of the test fixtures' shapes (a limb capsule, a sphere, a flat grid, the
// body fixtures' seamed limb, collared bodies and thin flap) or as a soup of triangles, with sizes taken from
// the input, and is then edited and posed by the input: vertices moved or re-skinned, triangles rewound,
// doubled, dropped or pointed at other vertices, bones moved and turned, and now and then the whole body
// placed 2 km out. Whatever the input, the rig keeps the shape every operation relies on: triangle corners
// below the vertex count, materials below the material count, bones of positive weights below the bone count,
// one matrix per bone. Its numbers need not be sane: now and then the input asks for a NaN, an infinity, a
// huge value, a weight that is not normalised or a singular matrix, and the rig then says it is `wild`.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "body_fixtures.h"
#include "fixtures.h"
#include "flesh/mesh.h"

namespace fuzzrig {

using flesh::Mat;
using flesh::V3;

class Input {
 public:
  Input(const uint8_t* data, std::size_t size) : in_(data, size) {}

  bool wild() const { return wild_; }
  void markWild() { wild_ = true; }
  // Whether the rig is one of the fixtures' shapes as made, a skin whose openings are its own.
  bool edited() const { return edited_; }
  void markEdited() { edited_ = true; }
  // Whether the rig is the thin flap, whose two faces lie a millimetre or a few apart.
  bool thin() const { return thin_; }
  void markThin() { thin_ = true; }

  int integer(int lo, int hi) { return in_.ConsumeIntegralInRange(lo, hi); }
  uint32_t word() { return in_.ConsumeIntegral<uint32_t>(); }
  bool flag() { return in_.ConsumeBool(); }
  // True about once in `n` draws (never once the input is spent).
  bool chance(int n) { return in_.ConsumeIntegralInRange(0, n - 1) == n - 1; }

  // A number in [lo, hi]; about one draw in 40 gives a number no body has instead.
  float real(float lo, float hi) {
    if (chance(40)) return strange();
    return lo + (hi - lo) * in_.ConsumeProbability<float>();
  }

  // Only numbers in [lo, hi], for sizes that bound the work an operation does.
  float bounded(float lo, float hi) { return lo + (hi - lo) * in_.ConsumeProbability<float>(); }

  V3 point(float extent) { return {real(-extent, extent), real(-extent, extent), real(-extent, extent)}; }

  V3 unit() {
    const V3 d = point(1.0f);
    const float len = flesh::length(d);
    return len > 1e-3f && std::isfinite(len) ? d * (1.0f / len) : V3{0.0f, 0.0f, 1.0f};
  }

  float strange() {
    wild_ = true;
    static const float kValues[] = {
        std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(),
        3e38f,
        -3e38f,
        1e19f,
        -1e12f,
        1e-40f,
        0.0f,
        -0.0f,
    };
    const std::size_t n = sizeof kValues / sizeof kValues[0];
    const std::size_t pick = in_.ConsumeIntegralInRange<std::size_t>(0, n);
    if (pick < n) return kValues[pick];
    const uint32_t bits = in_.ConsumeIntegral<uint32_t>();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }

  // A rotation by up to `maxAngle` radians about a random axis through `pivot`.
  Mat turn(V3 pivot, float maxAngle) {
    return fixture::rotationAbout(pivot, unit(), real(-maxAngle, maxAngle));
  }

  // Any matrix: mostly a turn and a shift, sometimes scaled, sheared, singular or broken.
  Mat matrix(V3 pivot) {
    Mat m = turn(pivot, 3.2f);
    m.origin += point(0.3f);
    if (chance(12)) {
      wild_ = true;
      const int kind = integer(0, 2);
      if (kind == 0)
        m = flesh::zeroMat();
      else if (kind == 1)
        m.xAxis = m.yAxis;  // flat
      else
        m.yAxis = m.yAxis * real(-4.0f, 4.0f) + m.zAxis * real(-1.0f, 1.0f);
    }
    return m;
  }

 private:
  FuzzedDataProvider in_;
  bool wild_ = false;
  bool edited_ = false;
  bool thin_ = false;
};

// Four slots of skin on bones below `bones`: one to four positive weights on distinct bones,
// summing to 1, in descending order; sometimes a weight that breaks those rules.
inline void skin(Input& in, flesh::Vert& v, int bones) {
  const int used = in.integer(1, bones < 4 ? bones : 4);
  float sum = 0.0f;
  for (int k = 0; k < 4; ++k) {
    int b = in.integer(0, bones - 1);
    for (int j = 0; j < k && k < used; ++j)
      if (v.bone[j] == b) {
        b = (b + 1) % bones;
        j = -1;  // look again from the first slot
      }
    v.bone[k] = static_cast<uint8_t>(b);
    v.weight[k] = k < used ? in.bounded(0.05f, 1.0f) : 0.0f;
    sum += v.weight[k];
  }
  for (int k = 0; k < 4; ++k) v.weight[k] /= sum;
  for (int i = 1; i < 4; ++i)
    for (int k = i; k > 0 && v.weight[k] > v.weight[k - 1]; --k) {
      std::swap(v.weight[k], v.weight[k - 1]);
      std::swap(v.bone[k], v.bone[k - 1]);
    }
  if (in.chance(16)) {
    v.weight[in.integer(0, 3)] = in.strange();
  }
}

// A mesh of `verts` vertices in a box of `extent` metres and up to `tris` triangles among them.
inline fixture::Rig soup(Input& in, int bones, float extent) {
  fixture::Rig rig;
  const int nv = in.integer(3, 40);
  for (int i = 0; i < nv; ++i) {
    flesh::Vert v;
    v.rest = v.pos = in.point(extent);
    v.nrm = in.unit();
    v.uv = {in.bounded(0.0f, 1.0f), in.bounded(0.0f, 1.0f)};
    skin(in, v, bones);
    rig.mesh.verts.push_back(v);
  }
  const int nt = in.integer(1, 48);
  for (int t = 0; t < nt; ++t) {
    flesh::Tri tri;
    for (uint32_t& c : tri.v) c = static_cast<uint32_t>(in.integer(0, nv - 1));
    rig.mesh.tris.push_back(tri);
  }
  rig.mesh.matValue = {0xFFFFFFFFu};
  rig.mesh.matFlag = {0};
  rig.mesh.matTexRef = {-1};
  for (int i = 0; i < bones; ++i) {
    flesh::Bone b;
    b.id = i + 1;
    b.parent = i - 1;
    b.invBind = fixture::translation(-in.point(extent));
    rig.skel.bones.push_back(b);
  }
  rig.mats.assign(rig.skel.bones.size(), Mat{});
  return rig;
}

// One of the shapes, small enough that an operation on it takes milliseconds: the tests'
// limb, ball and patch, the shapes of a game's characters (seams, collars welded and open, a
// thin flap), or a soup of triangles.
inline fixture::Rig shape(Input& in) {
  switch (in.integer(0, 6)) {
    case 0: {
      fixture::CapsuleParams p;
      p.radius = in.bounded(0.02f, 0.15f);
      p.length = in.bounded(0.05f, 0.8f);
      p.rings = in.integer(2, 7);
      p.segments = in.integer(3, 10);
      p.capRings = in.integer(1, 3);
      p.bones = in.integer(1, 4);
      p.blend = in.bounded(0.0f, 0.1f);
      p.seam = in.flag();
      return fixture::capsule(p);
    }
    case 1: return fixture::sphere(in.bounded(0.02f, 0.3f), in.integer(1, 6), in.integer(3, 10));
    case 2: return fixture::grid(in.integer(1, 6), in.integer(1, 6), in.bounded(0.05f, 1.0f));
    case 3: return fixture::cuffedLimb(in.bounded(0.06f, 0.6f), in.integer(4, 10));
    case 4: return fixture::collarBody(in.flag(), in.integer(4, 10));
    case 5:
      in.markThin();
      return fixture::flap(in.bounded(0.01f, 0.06f), in.bounded(0.001f, 0.01f), in.integer(4, 12));
    default: in.markEdited(); return soup(in, in.integer(1, 6), 0.4f);
  }
}

// Edits of the mesh's vertices and triangles; every one keeps the rig's shape.
inline void edit(Input& in, fixture::Rig& rig) {
  flesh::Mesh& m = rig.mesh;
  const int bones = static_cast<int>(rig.skel.bones.size());
  for (int n = in.integer(0, 8); n > 0; --n) {
    in.markEdited();
    const uint32_t nv = static_cast<uint32_t>(m.verts.size());
    const std::size_t anyVert = static_cast<std::size_t>(in.integer(0, static_cast<int>(nv) - 1));
    const std::size_t anyTri =
        m.tris.empty() ? 0 : static_cast<std::size_t>(in.integer(0, static_cast<int>(m.tris.size()) - 1));
    switch (in.integer(0, 7)) {
      case 0: m.verts[anyVert].rest += in.point(0.02f); break;
      case 1: m.verts[anyVert].rest = in.point(1.0f); break;
      case 2: skin(in, m.verts[anyVert], bones); break;
      case 3: m.verts[anyVert].nrm = in.unit(); break;
      case 4:
        if (!m.tris.empty()) std::swap(m.tris[anyTri].v[1], m.tris[anyTri].v[2]);
        break;
      case 5:
        if (!m.tris.empty()) m.tris.push_back(m.tris[anyTri]);
        break;
      case 6:
        if (!m.tris.empty()) m.tris.erase(m.tris.begin() + static_cast<std::ptrdiff_t>(anyTri));
        break;
      default:
        if (!m.tris.empty())
          m.tris[anyTri].v[in.integer(0, 2)] = static_cast<uint32_t>(in.integer(0, static_cast<int>(nv) - 1));
        break;
    }
  }
}

// Up to three materials, each triangle on one of them; a texture reference now and then.
inline void materials(Input& in, flesh::Mesh& m) {
  const int count = in.integer(1, 3);
  m.matValue.assign(static_cast<std::size_t>(count), 0xFFFFFFFFu);
  m.matFlag.assign(static_cast<std::size_t>(count), 0);
  m.matTexRef.assign(static_cast<std::size_t>(count), -1);
  for (int i = 1; i < count; ++i) {
    m.matFlag[static_cast<std::size_t>(i)] = 255;
    m.matTexRef[static_cast<std::size_t>(i)] = in.flag() ? -2 - in.integer(0, 5) : 0;
  }
  flesh::GenTex tex;
  tex.w = tex.h = 2;
  tex.px.assign(4, 0xFF802020u);
  m.genTexs.push_back(tex);
  for (flesh::Tri& t : m.tris) t.mat = static_cast<int16_t>(in.integer(0, count - 1));
}

// Poses the rig: every bone turned and shifted, the vertices placed by their skin; now and then
// the whole body far out in the game's world, where a float's step is a fraction of a
// millimetre, and a few posed positions moved off their skin.
inline void pose(Input& in, fixture::Rig& rig) {
  std::vector<Mat> mats;
  const V3 world = in.chance(4) ? V3{in.bounded(-3000.0f, 3000.0f), in.bounded(-3000.0f, 3000.0f),
                                     in.bounded(-50.0f, 300.0f)}
                                : V3{0.0f, 0.0f, 0.0f};
  for (const flesh::Bone& b : rig.skel.bones) {
    mats.push_back(in.matrix(flesh::inverse(b.invBind).origin));
    mats.back().origin += world;
  }
  fixture::pose(rig, std::move(mats));
  if (in.chance(8)) {
    in.markWild();
    rig.mesh.verts[static_cast<std::size_t>(in.integer(0, static_cast<int>(rig.mesh.verts.size()) - 1))].pos =
        in.point(1.0f);
  }
}

// A whole rig: a shape, edited, with materials, posed.
inline fixture::Rig rig(Input& in) {
  fixture::Rig r = shape(in);
  edit(in, r);
  materials(in, r.mesh);
  pose(in, r);
  // Now and then the body stands where a game's world puts it, about 2 km out, its rest space
  // as it was.
  if (in.chance(4)) fixture::placeAt(r, fixture::kFarAway);
  return r;
}

// A point where the game can place a hit: within its world, whatever the mesh's numbers are. The
// gore jobs find their points by casting a ray from such a point, so a hole or a dent is never
// asked for far outside the world even on a broken pose.
inline V3 inWorld(Input& in, V3 p) {
  const bool inside = std::fabs(p.x) <= 4000.0f && std::fabs(p.y) <= 4000.0f && std::fabs(p.z) <= 4000.0f;
  return inside ? p : V3{in.bounded(-1.0f, 1.0f), in.bounded(-1.0f, 1.0f), in.bounded(-1.0f, 1.0f)};
}

// A point of the posed mesh's skin (on one of its triangles) and that triangle's outward normal.
inline std::pair<V3, V3> skinPoint(Input& in, fixture::Rig const& rig) {
  const flesh::Mesh& m = rig.mesh;
  if (m.tris.empty()) return {in.point(0.5f), in.unit()};
  const flesh::Tri& t = m.tris[static_cast<std::size_t>(in.integer(0, static_cast<int>(m.tris.size()) - 1))];
  float a = in.bounded(0.0f, 1.0f), b = in.bounded(0.0f, 1.0f);
  if (a + b > 1.0f) {
    a = 1.0f - a;
    b = 1.0f - b;
  }
  const V3 p0 = m.verts[t.v[0]].pos, p1 = m.verts[t.v[1]].pos, p2 = m.verts[t.v[2]].pos;
  return {p0 + (p1 - p0) * a + (p2 - p0) * b, flesh::triOut(m, rig.mats, t)};
}

}  // namespace fuzzrig
