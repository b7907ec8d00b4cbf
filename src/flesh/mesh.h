// The library's skinned-mesh model and the small operations that every mesh operation shares.
//
// A Mesh is a skinned triangle mesh in the shape of the game's skinned geometry. Two spaces
// appear everywhere: rest space (the bind space the vertices are stored in) and posed space
// (where the caller's bone matrices place the bones). `mats`, one matrix per skeleton bone in
// the order of Skeleton::bones, maps rest space to posed space.
//
// Shared vertex rules:
//  - a slot whose weight is not above 0 is ignored;
//  - the heaviest slot is the one with the largest weight, the earlier slot winning ties;
//  - the skinned normal is the sum over the positive slots of weight times the 3x3 part of
//    that bone's matrix applied to the rest normal (not normalised).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flesh/keymap.h"
#include "flesh/vecmath.h"

namespace flesh {

struct Vert {
  V3 rest;                         // position in rest space
  V3 pos;                          // posed position
  V3 nrm;                          // unit normal in rest space
  V2 uv;                           // texture coordinate
  uint8_t bone[4] = {0, 0, 0, 0};  // skeleton bone index of each skin slot
  float weight[4] = {0, 0, 0, 0};  // skin weight of each slot, meant to sum to 1
  uint8_t tag = 0;                 // free code for the operation that made the vertex
  uint8_t onCut = 0;               // 1 where a cut or a hole outline crossed an edge
};

struct Tri {
  uint32_t v[3] = {0, 0, 0};  // vertex indices; the corner order gives the winding
  int16_t mat = 0;            // material index into the mesh's per-material arrays
};

struct Bone {
  int32_t id = -1;      // the game's bone id, -1 when it has none
  int32_t parent = -1;  // index of the parent bone, -1 for a root
  int32_t extra = -1;
  std::string name;
  Mat invBind;  // rest space to the bone's own space
};

struct Skeleton {
  std::vector<Bone> bones;
};

// One bone cut through on the body's side of a cut cap, in posed space.
struct BoneSec {
  V3 centre;         // centre of the bone's cut face
  V3 xAxis;          // the cap's first in-plane direction (unit)
  V3 yAxis;          // the cap's second in-plane direction (unit)
  float rx = 0.0f;   // half width of the bone's ellipse along xAxis, metres
  float ry = 0.0f;   // half height along yAxis, metres
  int32_t kind = 0;  // 1 marrow inside, 2 spinal cord inside, 0 otherwise
  int32_t id = 0;    // the section element's id
};

// Everything needed to render a cut-cap texture again; defined with the section renderer.
struct TexRecipe;

// A generated texture. Copies copy the pixels and share the recipe.
struct GenTex {
  int32_t w = 0;
  int32_t h = 0;
  std::vector<uint32_t> px;           // w * h pixels 0xAARRGGBB, first row (v = 0) first
  std::shared_ptr<TexRecipe> recipe;  // set only on cut-cap textures
};

struct Mesh {
  std::vector<BoneSec> boneSecs;  // bone cross-sections left by cut caps, in order made
  std::vector<Vert> verts;
  std::vector<Tri> tris;
  std::vector<uint32_t> matValue;  // one word per material; its length is the material count
  std::vector<uint8_t> matFlag;    // 0 for a source material, 255 for an added one
  std::vector<int32_t> matTexRef;  // -1 source material, >= 0 into genTexs, <= -2 skin kind -ref-2
  std::vector<GenTex> genTexs;
};

// Index (0 to 3) of the vertex's heaviest slot; slot 0 when every weight is 0.
inline int heaviestSlot(Vert const& v) {
  int best = 0;
  for (int i = 1; i < 4; ++i)
    if (v.weight[i] > v.weight[best]) best = i;
  return best;
}

// The vertex's skinned normal, unnormalised. mats must cover every bone the vertex uses.
inline V3 skinnedNormal(std::vector<Mat> const& mats, Vert const& v) {
  V3 n{0.0f, 0.0f, 0.0f};
  for (int i = 0; i < 4; ++i)
    if (v.weight[i] > 0.0f) n += applyDir(mats[v.bone[i]], v.nrm) * v.weight[i];
  return n;
}

// The weighted sum of the vertex's bone matrices (all twelve numbers, weights as they are);
// the zero matrix when no weight is above 0. mats must cover every bone the vertex uses.
inline Mat blendedMatrix(std::vector<Mat> const& mats, Vert const& v) {
  Mat m = zeroMat();
  for (int i = 0; i < 4; ++i)
    if (v.weight[i] > 0.0f) addScaled(m, mats[v.bone[i]], v.weight[i]);
  return m;
}

// Outward unit normal of the triangle in posed space: the right-hand normal of its posed
// corners, flipped when it points against the sum of the corners' skinned normals. A
// triangle whose cross product is shorter than 1e-12 (or not a number) gets (0, 0, 1).
inline V3 triOut(Mesh const& mesh, std::vector<Mat> const& mats, Tri const& tri) {
  const Vert& a = mesh.verts[tri.v[0]];
  const Vert& b = mesh.verts[tri.v[1]];
  const Vert& c = mesh.verts[tri.v[2]];
  V3 n = cross(b.pos - a.pos, c.pos - a.pos);
  const float len = length(n);
  if (!(len >= 1e-12f)) return {0.0f, 0.0f, 1.0f};
  n = n * (1.0f / len);
  const V3 s = skinnedNormal(mats, a) + skinnedNormal(mats, b) + skinnedNormal(mats, c);
  return dot(n, s) < 0.0f ? -n : n;
}

// Drops the vertices that no triangle uses. The kept vertices are in the order of their first
// use (triangles in order, corners in order) and every corner is renumbered; the other
// arrays are left alone. Every triangle index must be below verts.size().
//
// The kept vertices are built in `spare` (whatever it held is dropped), which gets the mesh's
// old vertex list afterwards; remap is scratch. Meshes compacted one after the other with the
// same two reuse their storage instead of fresh memory.
inline void compact(Mesh& mesh, std::vector<Vert>& spare, std::vector<uint32_t>& remap) {
  constexpr uint32_t kUnused = 0xFFFFFFFFu;
  remap.assign(mesh.verts.size(), kUnused);
  std::vector<Vert>& kept = spare;
  kept.clear();
  kept.reserve(mesh.verts.size());
  for (Tri& t : mesh.tris) {
    for (uint32_t& c : t.v) {
      if (remap[c] == kUnused) {
        remap[c] = static_cast<uint32_t>(kept.size());
        kept.push_back(mesh.verts[c]);
      }
      c = remap[c];
    }
  }
  mesh.verts.swap(kept);
}

inline void compact(Mesh& mesh) {
  std::vector<Vert> spare;
  std::vector<uint32_t> remap;
  compact(mesh, spare, remap);
}

// One flag per bone: the bone itself and every bone below it through parent links, whatever
// order the bones are stored in. A bone outside the skeleton (-1 included) gives all clear.
inline std::vector<bool> subtree(Skeleton const& skel, int bone) {
  const std::size_t n = skel.bones.size();
  std::vector<bool> in(n, false);
  if (bone < 0 || static_cast<std::size_t>(bone) >= n) return in;
  in[static_cast<std::size_t>(bone)] = true;
  for (bool grew = true; grew;) {
    grew = false;
    for (std::size_t i = 0; i < n; ++i) {
      const int32_t p = skel.bones[i].parent;
      if (!in[i] && p >= 0 && static_cast<std::size_t>(p) < n && in[static_cast<std::size_t>(p)]) {
        in[i] = true;
        grew = true;
      }
    }
  }
  return in;
}

namespace detail {

// Rounds v, which lies within 2147483647 in size, to the nearest integer, halves away from
// zero: a 32-bit truncation and an exact remainder round as llround does, without a library
// call per coordinate. The remainder's two tests are added in, not branched on: at the weld
// grid's scale a real mesh's remainders fall at random, and a branch on them would be guessed
// wrong for every other coordinate.
inline int32_t roundSmall(double v) {
  const int32_t i = static_cast<int32_t>(v);
  const double rest = v - static_cast<double>(i);
  return i + static_cast<int32_t>(rest >= 0.5) - static_cast<int32_t>(rest <= -0.5);
}

// Rounds c * scale to the nearest 64-bit integer, halves away from zero. False when the
// product is not finite or does not fit, where the conversion would be undefined.
inline bool roundScaled(float c, double scale, int64_t& out) {
  const double v = static_cast<double>(c) * scale;
  // Every body-sized coordinate lands here.
  if (std::fabs(v) < 2147483647.0) {
    out = roundSmall(v);
    return true;
  }
  if (!(std::fabs(v) < 9223372036854775808.0)) return false;
  out = std::llround(v);
  return true;
}

// The low 32 bits of what roundScaled gives, false where it is: without 64-bit arithmetic for
// body-sized coordinates.
inline bool roundScaledLow(float c, double scale, uint32_t& out) {
  const double v = static_cast<double>(c) * scale;
  if (std::fabs(v) < 2147483647.0) {
    out = static_cast<uint32_t>(roundSmall(v));
    return true;
  }
  int64_t wide;
  if (!roundScaled(c, scale, wide)) return false;
  out = static_cast<uint32_t>(wide);
  return true;
}

// Steps of the weld grid per metre: its cells are 0.05 mm wide.
inline constexpr double kWeldSteps = 20000.0;

// Weld key of a rest position on the 0.05 mm grid: x in bits 42-62, y in 21-41, z in 0-20,
// each the low 21 bits of its rounded coordinate, so coordinates wrap every 2^21 steps.
// Always inlined: it runs once per vertex in every weld and in the cut's loops, and as a call
// it passed its point on the stack and its key through memory.
__attribute__((always_inline)) inline bool weldKey(V3 p, uint64_t& key) {
  uint32_t x, y, z;
  if (!roundScaledLow(p.x, kWeldSteps, x) || !roundScaledLow(p.y, kWeldSteps, y) ||
      !roundScaledLow(p.z, kWeldSteps, z))
    return false;
  // Put together as two 32-bit halves: y's low 11 bits top the low half, its high 10 the high.
  constexpr uint32_t kLow21 = (1u << 21) - 1;
  x &= kLow21;
  y &= kLow21;
  z &= kLow21;
  key = (static_cast<uint64_t>((x << 10) | (y >> 11)) << 32) | ((y << 21) | z);
  return true;
}

// An open-addressed table of vertex indices for a weld: per weld cell, its first vertex. The
// keys are not in it but kept by the caller beside it (a slot holds only an index, half the
// memory of key and value records or less), so the caller says whether a vertex has a key.
// The home slot is taken from the top half of a Fibonacci hash, which mixes every bit of the
// packed coordinates: masked when the table's size is a power of two, else scaled to the size.
// Over const slots it only finds.
template <bool kPowerOfTwo, class Slot = uint32_t>
struct WeldSlots {
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  Slot* slots;
  std::size_t size;

  std::size_t home(uint64_t key) const {
    const uint64_t h = (key * 0x9E3779B97F4A7C15ull) >> 32;
    return kPowerOfTwo ? static_cast<std::size_t>(h) & (size - 1)
                       : static_cast<std::size_t>((h * size) >> 32);
  }
  std::size_t next(std::size_t c) const {
    return kPowerOfTwo ? (c + 1) & (size - 1) : (c + 1 == size ? 0 : c + 1);
  }
  // The vertex first entered with `key`, or `self`, entered now as the first; hasKey(v) tells
  // whether vertex v's key is `key`. The table must have an empty slot.
  template <class HasKey>
  uint32_t enter(uint64_t key, uint32_t self, HasKey const& hasKey) {
    for (std::size_t c = home(key);; c = next(c)) {
      const uint32_t v = slots[c];
      if (v == kNone) {
        slots[c] = self;
        return self;
      }
      if (hasKey(v)) return v;
    }
  }
  // The vertex first entered with `key`, or kNone.
  template <class HasKey>
  uint32_t find(uint64_t key, HasKey const& hasKey) const {
    for (std::size_t c = home(key);; c = next(c)) {
      const uint32_t v = slots[c];
      if (v == kNone || hasKey(v)) return v;
    }
  }
};

}  // namespace detail

// Per vertex, the index of the first vertex whose rest position rounds to the same point of a
// 0.05 mm grid (its own index when it is the first). A vertex with a coordinate that is not
// finite, or too large to round to a 64-bit integer, keeps its own index and is never the
// target of another vertex.
inline std::vector<uint32_t> weldIds(Mesh const& mesh) {
  // The keys are all made first, in vertex order, and only then welded in the table: while the
  // vertex list streams through the cache it would push the table's lines out, and the probes
  // that follow at random would miss. The table holds only vertex indices and the keys lie
  // beside it, in one block: half the memory of a table of keys and values or less, so that it
  // stays nearer in cache and, up to body-sized meshes, under the size the allocator would map
  // afresh and fault in at every call.
  constexpr uint32_t kNoKey = 0x80000000u;  // in a key's high half, which a key leaves clear
  const std::size_t n = mesh.verts.size();
  std::vector<uint32_t> ids(n);
  std::size_t room = 16;
  while (room < n * 2) room *= 2;
  std::unique_ptr<uint32_t[]> block(new uint32_t[room + 2 * n]);
  uint32_t* const slots = block.get();
  uint32_t* const keys = slots + room;  // each vertex's key as its low and high half
  for (std::size_t i = 0; i < n; ++i) {
    uint64_t key;
    if (!detail::weldKey(mesh.verts[i].rest, key)) key = static_cast<uint64_t>(kNoKey) << 32;
    keys[2 * i] = static_cast<uint32_t>(key);
    keys[2 * i + 1] = static_cast<uint32_t>(key >> 32);
  }
  std::fill(slots, slots + room, detail::WeldSlots<true>::kNone);
  detail::WeldSlots<true> table{slots, room};
  for (std::size_t i = 0; i < n; ++i) {
    const uint32_t self = static_cast<uint32_t>(i);
    const uint32_t lo = keys[2 * i], hi = keys[2 * i + 1];
    ids[i] = self;
    if (hi & kNoKey) continue;
    const uint64_t key = (static_cast<uint64_t>(hi) << 32) | lo;
    const uint32_t first =
        table.enter(key, self, [&](uint32_t j) { return keys[2 * j] == lo && keys[2 * j + 1] == hi; });
    if (first != self) ids[i] = first;
  }
  return ids;
}

// Converts a posed position and normal (a moved or new vertex) back into rest space through
// the blend of the vertex's bone matrices, weights as they are. A blend whose 3x3 determinant
// is not at least 0.45 in size would fold the skin (two bones turning opposite ways), so the
// vertex is then bound rigidly to its heaviest slot's bone instead.
inline void setRestPosed(std::vector<Mat> const& mats, Vert& vert, V3 pos, V3 nrm) {
  Mat m = blendedMatrix(mats, vert);
  if (!(std::fabs(det3(m)) >= 0.45f)) {
    const uint8_t b = vert.bone[heaviestSlot(vert)];
    vert.bone[0] = b;
    vert.bone[1] = vert.bone[2] = vert.bone[3] = 0;
    vert.weight[0] = 1.0f;
    vert.weight[1] = vert.weight[2] = vert.weight[3] = 0.0f;
    m = mats[b];
  }
  const Mat inv = inverse(m);
  vert.pos = pos;
  vert.rest = applyPoint(inv, pos);
  vert.nrm = norm(applyDir(inv, nrm));
}

// Repairs vertices whose rest position is unusable: not finite, or farther than `limit`
// metres from the rest origin of the heaviest slot's bone. A repaired vertex becomes rigid on
// that bone with its rest position and normal recomputed from its posed ones (or the bone's
// posed origin when its posed position is not finite either); when even that lands beyond the
// limit it is put on the bone's origin. Vertices whose heaviest bone is outside `bones` or
// `mats` are left alone. Returns the number of vertices repaired.
inline int sanitizeRest(Mesh& mesh, std::vector<Mat> const& mats, std::vector<Bone> const& bones,
                        float limit) {
  std::vector<V3> origins(bones.size());
  for (std::size_t i = 0; i < bones.size(); ++i) origins[i] = inverse(bones[i].invBind).origin;

  int repaired = 0;
  for (Vert& v : mesh.verts) {
    const uint8_t b = v.bone[heaviestSlot(v)];
    if (b >= bones.size() || b >= mats.size()) continue;
    const V3 o = origins[b];
    const V3 r = v.rest;
    if (std::isfinite(r.x + r.y + r.z) && !(length(r - o) > limit)) continue;

    const V3 q = v.pos;
    const V3 p = std::isfinite(q.x + q.y + q.z) ? q : applyPoint(mats[b], o);

    // The other slots may name bones the matrices do not cover: they add nothing here.
    V3 n{0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 4; ++i)
      if (v.weight[i] > 0.0f && v.bone[i] < mats.size()) n += applyDir(mats[v.bone[i]], v.nrm) * v.weight[i];
    if (!isFinite(n) || length(n) < 1e-6f) n = {0.0f, 0.0f, 1.0f};

    v.bone[0] = b;
    v.bone[1] = v.bone[2] = v.bone[3] = 0;
    v.weight[0] = 1.0f;
    v.weight[1] = v.weight[2] = v.weight[3] = 0.0f;

    const Mat inv = inverse(mats[b]);
    v.rest = applyPoint(inv, p);
    v.nrm = norm(applyDir(inv, n));
    // A NaN distance counts as too far, so no repaired vertex keeps a NaN rest position.
    if (!(length(v.rest - o) <= limit)) v.rest = o;
    ++repaired;
  }
  return repaired;
}

namespace detail {

// Blends the skin influences of vertices a and b for a vertex at parameter t from a to b, and
// writes only out's bone indices and weights: per bone a's weight times (1 - t) plus b's
// weight times t; the four largest (the lower bone first among equals) in descending order,
// divided by their sum. When nothing is left the vertex goes to bone 0 with weight 1.
inline void mergeWeights(Vert const& a, Vert const& b, float t, Vert& out) {
  // Up to eight contributions, summed per bone in the same order (a's slot 0, b's slot 0,
  // a's slot 1, ...) as one accumulator per bone index would sum them, so the result is the
  // same to the bit without clearing and scanning 256 accumulators per vertex.
  uint8_t bones[8];
  float sums[8];
  int count = 0;
  auto add = [&](uint8_t bone, float w) {
    for (int k = 0; k < count; ++k)
      if (bones[k] == bone) {
        sums[k] += w;
        return;
      }
    bones[count] = bone;
    sums[count] = w;
    ++count;
  };
  const float ta = 1.0f - t;
  for (int i = 0; i < 4; ++i) {
    if (a.weight[i] > 0.0f) add(a.bone[i], a.weight[i] * ta);
    if (b.weight[i] > 0.0f) add(b.bone[i], b.weight[i] * t);
  }

  // Ascending bone order, then stable insertion by strictly greater value: equal values keep
  // the lower bone first.
  for (int i = 1; i < count; ++i)
    for (int k = i; k > 0 && bones[k - 1] > bones[k]; --k) {
      const uint8_t tb = bones[k];
      bones[k] = bones[k - 1];
      bones[k - 1] = tb;
      const float ts = sums[k];
      sums[k] = sums[k - 1];
      sums[k - 1] = ts;
    }
  uint8_t topBone[4] = {0, 0, 0, 0};
  float topValue[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int k = 0; k < count; ++k) {
    const float value = sums[k];
    if (!(value > 0.0f)) continue;
    int at = 0;
    while (at < 4 && !(value > topValue[at])) ++at;
    if (at == 4) continue;
    for (int j = 3; j > at; --j) {
      topBone[j] = topBone[j - 1];
      topValue[j] = topValue[j - 1];
    }
    topBone[at] = bones[k];
    topValue[at] = value;
  }

  float sum = topValue[0] + topValue[1] + topValue[2] + topValue[3];
  if (sum <= 0.0f) {
    topValue[0] = 1.0f;
    sum = 1.0f;
  }
  for (int i = 0; i < 4; ++i) {
    out.bone[i] = topBone[i];
    out.weight[i] = topValue[i] / sum;
  }
}

}  // namespace detail
}  // namespace flesh
