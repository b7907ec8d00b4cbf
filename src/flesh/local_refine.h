// Local edge splitting round a point: the refinement that bullet holes and dents run before
// they change the skin, so that their outlines and profiles have vertices to work with.
//
// One pass splits, at its midpoint, every edge longer than a limit that belongs to a triangle
// near the point, and rebuilds every triangle that has a split edge (near or not, so the mesh
// stays closed where it was closed). Split triangles keep their winding and material. No split
// welds with a vertex it is not meant to: one that would round into the weld cell of another
// steps along its edge into a cell of its own, or leaves its edge whole where there is none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "flesh/keymap.h"
#include "flesh/mesh.h"
#include "flesh/seams.h"
#include "flesh/vecmath.h"

namespace flesh {
namespace detail {

// Key of the unordered vertex pair {a, b}: the lower index in the high half.
inline uint64_t localEdgeKey(uint32_t a, uint32_t b) {
  return a < b ? (static_cast<uint64_t>(a) << 32) | b : (static_cast<uint64_t>(b) << 32) | a;
}

// True when no point of the triangle can lie within `reach` of c: all three corners are
// farther than that beyond c along one axis. The slack keeps the answer on the safe side of
// the rounding in distPointTri, so the box only saves work and never changes a result.
inline bool farApart(V3 c, V3 a, V3 b, V3 d, float reach) {
  const float r = reach * 1.001f + 1e-6f;
  return (a.x - c.x > r && b.x - c.x > r && d.x - c.x > r) ||
         (c.x - a.x > r && c.x - b.x > r && c.x - d.x > r) ||
         (a.y - c.y > r && b.y - c.y > r && d.y - c.y > r) ||
         (c.y - a.y > r && c.y - b.y > r && c.y - d.y > r) ||
         (a.z - c.z > r && b.z - c.z > r && d.z - c.z > r) ||
         (c.z - a.z > r && c.z - b.z > r && c.z - d.z > r);
}

// The vertex halfway between verts[lo] and verts[hi] (lo the lower index).
inline Vert midpointVert(std::vector<Vert> const& verts, uint32_t lo, uint32_t hi) {
  const Vert& a = verts[lo];
  const Vert& b = verts[hi];
  Vert m;
  m.rest = (a.rest + b.rest) * 0.5f;
  m.pos = (a.pos + b.pos) * 0.5f;
  m.nrm = norm((a.nrm + b.nrm) * 0.5f);
  m.uv = (a.uv + b.uv) * 0.5f;
  m.tag = a.tag;
  m.onCut = 0;
  mergeWeights(a, b, 0.5f, m);
  return m;
}

// The vertex at t of the way from a to b, with a's tag; onCut is 1 for one made where an
// outline crosses the edge, 0 for a split.
inline Vert alongVert(Vert const& a, Vert const& b, float t, uint8_t onCut) {
  Vert m;
  m.rest = a.rest + (b.rest - a.rest) * t;
  m.pos = a.pos + (b.pos - a.pos) * t;
  m.nrm = norm(a.nrm + (b.nrm - a.nrm) * t);
  m.uv = a.uv + (b.uv - a.uv) * t;
  m.tag = a.tag;
  m.onCut = onCut;
  mergeWeights(a, b, t, m);
  return m;
}

// Scratch of the refinement, kept across passes so that each pass reuses its storage.
struct RefineScratch {
  KeyMap edges{1024};
  std::vector<uint64_t> order;  // split edges in the order they were found
  std::vector<uint8_t> end;     // per vertex: an end of an edge split in this pass
  std::vector<uint8_t> side;    // first pass, per vertex: the sides of the box it lies beyond
  std::vector<Tri> rebuilt;     // the triangle list being built (the old one afterwards)
  bool everyTriangle = true;    // the first pass looks at every triangle
  // Set by a caller that filled `side` itself for the first pass (firstPassSides, one byte per
  // vertex, in its own run through the vertices); the first pass takes it and clears the flag.
  bool sidesGiven = false;
  std::vector<uint32_t> near;  // later passes: the triangles that can be near, ascending
  std::vector<uint32_t> keep;  // triangles of this pass whose pieces can be near
  SeamTwins twins;
  std::vector<uint32_t> twinOf;    // per entry of order: the entry it is the seam twin of, or kEmpty
  std::vector<uint32_t> boxVerts;  // near the first pass's triangles at rest, where two share a place
  std::vector<uint32_t> boxTris;   // the triangles with a corner among them, ascending
  std::vector<uint32_t> boxNext;   // their pieces, being numbered in this pass
  bool seams = true;               // two vertices share a place in the box
  // The triangles that can have a split edge in any pass, ascending: those with a corner of the
  // first pass's near triangles or of the box, and their pieces. Every split edge has its ends
  // there or at a vertex a pass made, so every other triangle stays as it is.
  std::vector<uint32_t> mayChange;
  std::vector<uint32_t> mayChangeNext;
  // Every pass: weld key -> the first vertex at that point, for the vertices in the box and
  // those the passes made; and pair of such points -> the first split made between them.
  KeyMap cells{256};
  KeyMap splitAt{256};
  // This pass, per own split edge (those near, in the order found): where along it the split
  // goes, the split whose point it takes (or kEmpty), and its rest position.
  std::vector<float> along;
  std::vector<uint32_t> copyOf;
  std::vector<V3> at;
};

// The half width of the first pass's box round the centre for a refinement of that reach: a
// triangle whose corners all lie beyond one side of it is not looked at.
inline float firstPassSide(float reach) {
  const float keepReach = reach * 1.01f + 1e-5f;  // as splitNear keeps pieces
  return keepReach * 1.001f + 1e-6f;              // as farApart widens it
}

// The sides of that box (half width r) that a vertex at d from the centre lies beyond, one bit
// each; centre - p is -(p - centre) to the bit.
inline uint8_t firstPassSides(V3 d, float r) {
  return static_cast<uint8_t>((d.x > r ? 1 : 0) | (d.x < -r ? 2 : 0) | (d.y > r ? 4 : 0) |
                              (d.y < -r ? 8 : 0) | (d.z > r ? 16 : 0) | (d.z < -r ? 32 : 0));
}

// In RefineScratch::splitAt: the edges between these two points are not split.
inline constexpr uint32_t kUnsplit = KeyMap::kEmpty - 1;

// The point of the weld grid that v lies at, as the first vertex there; v itself when its rest
// position cannot be rounded (it welds with nothing).
inline uint32_t placeOf(std::vector<Vert> const& verts, uint32_t v, RefineScratch& s) {
  uint64_t key;
  return weldKey(verts[v].rest, key) ? s.cells.insert(key, v) : v;
}

// A vertex made on an edge at fraction t from a to b (rest positions) that rounds into the weld
// cell of a vertex already there would weld with it: the triangles between the two would fold
// flat, and their edges would be used four times. It steps along the edge instead, a quarter of
// a cell at a time to either side of t, into a cell that `taken(key)` says is free, going no
// farther than `reach` (a fraction of the edge) and staying inside the edge. Returns the fraction
// it steps to, or -1 when there is no free cell within reach (an edge a few cells long, a fan of
// edges closer together than a cell).
template <class Taken>
inline float intoOwnCell(V3 a, V3 b, float t, float reach, Taken taken) {
  const float len = length(b - a);
  if (!(len > 0.0f)) return -1.0f;
  const float step = 0.25f / (static_cast<float>(kWeldSteps) * len);
  for (int n = 1; n <= 16; ++n) {
    const float off = step * static_cast<float>((n + 1) / 2);
    if (!(off <= reach)) break;
    const float at = n % 2 ? t + off : t - off;
    uint64_t key;
    if (at > 0.0f && at < 1.0f && weldKey(a + (b - a) * at, key) && !taken(key)) return at;
  }
  return -1.0f;
}

// Appends triangle t, or its pieces when edges of it were split, to s.rebuilt, keeping its
// winding and material.
inline void splitTriangle(Tri const& t, RefineScratch& s) {
  const uint32_t a = t.v[0], b = t.v[1], c = t.v[2];
  // An edge can only be split when both its ends are ends of split edges.
  if (s.end[a] + s.end[b] + s.end[c] < 2) {
    s.rebuilt.push_back(t);
    return;
  }
  const uint32_t mab = s.end[a] && s.end[b] ? s.edges.find(localEdgeKey(a, b)) : KeyMap::kEmpty;
  const uint32_t mbc = s.end[b] && s.end[c] ? s.edges.find(localEdgeKey(b, c)) : KeyMap::kEmpty;
  const uint32_t mca = s.end[c] && s.end[a] ? s.edges.find(localEdgeKey(c, a)) : KeyMap::kEmpty;
  const bool sab = mab != KeyMap::kEmpty, sbc = mbc != KeyMap::kEmpty, sca = mca != KeyMap::kEmpty;
  auto emit = [&](uint32_t x, uint32_t y, uint32_t z) {
    Tri n;
    n.v[0] = x;
    n.v[1] = y;
    n.v[2] = z;
    n.mat = t.mat;
    s.rebuilt.push_back(n);
  };
  switch (int(sab) + int(sbc) + int(sca)) {
    case 0: s.rebuilt.push_back(t); break;
    case 1: {
      // Split edge (p, q) with midpoint m, o the corner across from it.
      uint32_t p, q, o, m;
      if (sab) {
        p = a;
        q = b;
        o = c;
        m = mab;
      } else if (sbc) {
        p = b;
        q = c;
        o = a;
        m = mbc;
      } else {
        p = c;
        q = a;
        o = b;
        m = mca;
      }
      emit(p, m, o);
      emit(m, q, o);
      break;
    }
    case 2: {
      // q is the corner both split edges share, p the one before it, r the one after.
      uint32_t p, q, r, m1, m2;
      if (sab && sbc) {
        p = a;
        q = b;
        r = c;
        m1 = mab;
        m2 = mbc;
      } else if (sbc && sca) {
        p = b;
        q = c;
        r = a;
        m1 = mbc;
        m2 = mca;
      } else {
        p = c;
        q = a;
        r = b;
        m1 = mca;
        m2 = mab;
      }
      emit(m1, q, m2);
      emit(p, m1, m2);
      emit(p, m2, r);
      break;
    }
    default:
      emit(a, mab, mca);
      emit(mab, b, mbc);
      emit(mca, mbc, c);
      emit(mab, mbc, mca);
  }
}

// One refinement pass: every edge longer than maxEdge (posed length) of a triangle whose posed
// distance to `centre` is not above `reach` is split once (but for those that find no weld cell
// of their own), edges taken triangle by triangle in the corner order (a, b), (b, c), (c, a).
// Returns the number of edges split; 0 leaves the mesh as it was. Successive passes with one
// scratch must use the same centre and reach.
inline std::size_t splitNear(Mesh& mesh, V3 centre, float reach, float maxEdge, RefineScratch& s) {
  std::vector<Vert>& verts = mesh.verts;
  std::vector<Tri>& tris = mesh.tris;
  s.edges.clear();
  s.order.clear();
  s.keep.clear();

  // Pieces of a triangle lie inside it, so only pieces of a near triangle can be near in the
  // next pass. The slack keeps that list on the safe side of rounding.
  const float keepReach = reach * 1.01f + 1e-5f;
  const uint32_t base = static_cast<uint32_t>(verts.size());
  // The first pass looks at every triangle: the side of the box each vertex lies beyond is
  // worked out once per vertex, in one run through the vertices, so that the triangles far
  // apart (their three corners beyond one side) are known from three bytes.
  const bool sidesGiven = s.sidesGiven && s.side.size() == base;
  s.sidesGiven = false;
  if (s.everyTriangle && !sidesGiven) {
    const float r = firstPassSide(reach);
    s.side.resize(base);
    // Through plain pointers: a byte stored may alias anything, and the vectors' own pointers
    // would be read again at every vertex.
    const Vert* in = verts.data();
    uint8_t* out = s.side.data();
    for (uint32_t v = 0; v < base; ++v) out[v] = firstPassSides(in[v].pos - centre, r);
  }
  auto look = [&](uint32_t ti) {
    const Tri& t = tris[ti];
    const V3 a = verts[t.v[0]].pos, b = verts[t.v[1]].pos, c = verts[t.v[2]].pos;
    const float dist = distPointTri(centre, a, b, c);
    if (!(dist <= keepReach)) return;
    s.keep.push_back(ti);
    if (!(dist <= reach)) return;
    for (int e = 0; e < 3; ++e) {
      const uint32_t p = t.v[e], q = t.v[(e + 1) % 3];
      if (!(length(verts[q].pos - verts[p].pos) > maxEdge)) continue;
      const uint64_t key = localEdgeKey(p, q);
      const uint32_t next = base + static_cast<uint32_t>(s.order.size());
      if (s.edges.insert(key, next) == next) s.order.push_back(key);
    }
  };
  if (s.everyTriangle) {
    const uint8_t* side = s.side.data();
    for (uint32_t ti = 0; ti < tris.size(); ++ti) {
      const uint32_t* c = tris[ti].v;
      if (!(side[c[0]] & side[c[1]] & side[c[2]])) look(ti);
    }
  } else {
    for (uint32_t ti : s.near) {
      const uint32_t* c = tris[ti].v;
      if (!farApart(centre, verts[c[0]].pos, verts[c[1]].pos, verts[c[2]].pos, keepReach)) look(ti);
    }
  }
  if (s.order.empty()) return 0;

  // Every split edge of every pass lies within the first pass's near triangles, and so do its
  // twins across a seam, at rest; and a twin has an end where two vertices share a place. Only
  // those vertices (and the vertices the passes make) and the triangles with one of them are
  // looked at for twins.
  if (s.everyTriangle) {
    V3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    for (uint32_t ti : s.keep)
      for (uint32_t c : tris[ti].v) {
        const V3 p = verts[c].rest;
        lo = {p.x < lo.x ? p.x : lo.x, p.y < lo.y ? p.y : lo.y, p.z < lo.z ? p.z : lo.z};
        hi = {p.x > hi.x ? p.x : hi.x, p.y > hi.y ? p.y : hi.y, p.z > hi.z ? p.z : hi.z};
      }
    constexpr float kSlack = 1e-4f;  // two weld steps
    lo = lo - V3{kSlack, kSlack, kSlack};
    hi = hi + V3{kSlack, kSlack, kSlack};
    s.boxVerts.clear();
    s.end.assign(base, 0);  // here: at a place two vertices share
    s.cells.clear();
    s.splitAt.clear();
    for (uint32_t v = 0; v < base; ++v) {
      const V3 p = verts[v].rest;
      if (!(p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z && p.z <= hi.z)) continue;
      uint64_t key;
      if (!weldKey(p, key)) continue;
      const uint32_t first = s.cells.insert(key, v);
      if (first == v) continue;
      for (uint32_t w : {first, v})
        if (!s.end[w]) {
          s.end[w] = 1;
          s.boxVerts.push_back(w);
        }
    }
    s.seams = !s.boxVerts.empty();
    // Here: 1 at a place two vertices share, 2 at a corner of a near triangle.
    for (uint32_t ti : s.keep)
      for (uint32_t c : tris[ti].v) s.end[c] |= 2;
    s.boxTris.clear();
    s.mayChange.clear();
    for (std::size_t ti = 0; ti < tris.size(); ++ti) {
      const uint32_t* c = tris[ti].v;
      const uint8_t marks = s.end[c[0]] | s.end[c[1]] | s.end[c[2]];
      if (marks == 0) continue;
      s.mayChange.push_back(static_cast<uint32_t>(ti));
      if (marks & 1) s.boxTris.push_back(static_cast<uint32_t>(ti));
    }
  }

  // Where each split goes. The split of an edge between the same two points of the weld grid as
  // an earlier one (its twin across a seam, split for being near itself) goes to the very point
  // of that one, so that both sides weld there; every other split to a cell of its own, and where
  // it finds none, that edge and every edge between its two points stay as they are.
  {
    std::size_t kept = 0;
    s.along.clear();
    s.copyOf.clear();
    s.at.clear();
    for (std::size_t e = 0; e < s.order.size(); ++e) {
      const uint64_t key = s.order[e];
      const uint32_t lo = static_cast<uint32_t>(key >> 32);
      const uint32_t hi = static_cast<uint32_t>(key & 0xFFFFFFFFu);
      const uint32_t index = base + static_cast<uint32_t>(kept);
      const V3 a = verts[lo].rest, b = verts[hi].rest;
      uint64_t loKey, hiKey, midKey;
      const bool loWelds = weldKey(a, loKey), hiWelds = weldKey(b, hiKey);
      const uint64_t places =
          localEdgeKey(loWelds ? s.cells.insert(loKey, lo) : lo, hiWelds ? s.cells.insert(hiKey, hi) : hi);
      const uint32_t first = s.splitAt.find(places);
      if (first == kUnsplit) continue;
      const V3 mid = (a + b) * 0.5f;
      const bool midWelds = weldKey(mid, midKey);
      float t = 0.5f;
      uint32_t copy = KeyMap::kEmpty;
      V3 at = mid;
      bool atMid = true;
      if (first != KeyMap::kEmpty) {
        const V3 there = first < base ? verts[first].rest : s.at[first - base];
        uint64_t theirs;
        // Where both round to one point already, the split stays as it was.
        if (!midWelds || !weldKey(there, theirs) || midKey != theirs) {
          copy = first;
          at = there;
          atMid = false;
        }
      } else {
        // Another split between close vertices, a vertex of the skin that lies on the edge, or an
        // end of the edge itself: an edge a cell or two long at rest and long where it is posed
        // (skin stretched between bones posed far apart). A split welded with an end folds
        // nothing in its own pass, but a triangle whose other split edge shares that end is cut
        // into itself and a sliver along that edge. The sliver's edges weld with edges of other
        // posed lengths, later passes split one of them and not the other, and the skin folds.
        if (midWelds && s.cells.find(midKey) != KeyMap::kEmpty)
          t = intoOwnCell(a, b, 0.5f, 0.25f, [&](uint64_t k) { return s.cells.find(k) != KeyMap::kEmpty; });
        if (!(t > 0.0f)) {
          s.splitAt.insert(places, kUnsplit);
          continue;
        }
        s.splitAt.insert(places, index);
        if (t != 0.5f) {
          at = a + (b - a) * t;
          atMid = false;
        }
      }
      uint64_t cell = midKey;
      if (atMid ? midWelds : weldKey(at, cell)) s.cells.insert(cell, index);
      s.order[kept++] = key;
      s.along.push_back(t);
      s.copyOf.push_back(copy);
      s.at.push_back(at);
    }
    if (kept == 0) return 0;
    if (kept < s.order.size()) {
      s.order.resize(kept);
      s.edges.clear();
      for (std::size_t e = 0; e < kept; ++e) s.edges.insert(s.order[e], base + static_cast<uint32_t>(e));
    }
  }

  // A split edge's twin across a seam is split with it, near or not.
  const std::size_t own = s.order.size();
  s.twinOf.assign(own, KeyMap::kEmpty);
  if (s.seams)
    for (const SeamTwins::Twin& t : s.twins.find(
             verts, tris, own, [&](std::size_t e) { return s.order[e]; },
             [&](uint64_t key) { return s.edges.find(key) != KeyMap::kEmpty; }, &s.boxVerts, &s.boxTris)) {
      const uint64_t key = localEdgeKey(t.lo, t.hi);
      s.edges.insert(key, base + static_cast<uint32_t>(s.order.size()));
      s.order.push_back(key);
      s.twinOf.push_back(t.of);
    }

  s.end.assign(base, 0);
  for (std::size_t e = 0; e < s.order.size(); ++e) {
    const uint64_t key = s.order[e];
    const uint32_t lo = static_cast<uint32_t>(key >> 32);
    const uint32_t hi = static_cast<uint32_t>(key & 0xFFFFFFFFu);
    const uint32_t index = static_cast<uint32_t>(verts.size());
    const bool mine = e < own;
    Vert m = mine && s.along[e] != 0.5f ? alongVert(verts[lo], verts[hi], s.along[e], 0)
                                        : midpointVert(verts, lo, hi);
    const uint32_t twin = mine ? s.copyOf[e] : base + s.twinOf[e];
    if (twin != KeyMap::kEmpty) {
      // At the very point of its twin's split, so that both sides weld there.
      const Vert& made = verts[twin];
      m.rest = made.rest;
      m.pos = made.pos;
    }
    if (s.seams) s.boxVerts.push_back(index);
    verts.push_back(m);
    if (!mine) placeOf(verts, index, s);
    s.end[lo] = s.end[hi] = 1;
  }

  s.rebuilt.clear();
  // With room to spare for what the caller adds next (a wound's tunnel, blood layers), so that
  // the list is not copied again into fresh memory for them.
  s.rebuilt.reserve(tris.size() + 2 * s.order.size() + tris.size() / 4 + 1024);
  s.near.clear();
  std::size_t nextKeep = 0, nextBox = 0, from = 0;
  s.boxNext.clear();
  s.mayChangeNext.clear();
  const uint8_t* end = s.end.data();
  for (uint32_t ti : s.mayChange) {
    s.rebuilt.insert(s.rebuilt.end(), tris.begin() + static_cast<std::ptrdiff_t>(from),
                     tris.begin() + static_cast<std::ptrdiff_t>(ti));
    from = static_cast<std::size_t>(ti) + 1;
    const Tri& t = tris[ti];
    const std::size_t firstPiece = s.rebuilt.size();
    if (end[t.v[0]] + end[t.v[1]] + end[t.v[2]] < 2)
      s.rebuilt.push_back(t);
    else
      splitTriangle(t, s);
    for (std::size_t p = firstPiece; p < s.rebuilt.size(); ++p)
      s.mayChangeNext.push_back(static_cast<uint32_t>(p));
    if (nextKeep < s.keep.size() && s.keep[nextKeep] == ti) {
      ++nextKeep;
      for (std::size_t p = firstPiece; p < s.rebuilt.size(); ++p) s.near.push_back(static_cast<uint32_t>(p));
    }
    if (nextBox < s.boxTris.size() && s.boxTris[nextBox] == ti) {
      ++nextBox;
      for (std::size_t p = firstPiece; p < s.rebuilt.size(); ++p)
        s.boxNext.push_back(static_cast<uint32_t>(p));
    }
  }
  s.rebuilt.insert(s.rebuilt.end(), tris.begin() + static_cast<std::ptrdiff_t>(from), tris.end());
  s.mayChange.swap(s.mayChangeNext);
  s.boxTris.swap(s.boxNext);
  s.everyTriangle = false;
  tris.swap(s.rebuilt);
  return s.order.size();
}

}  // namespace detail
}  // namespace flesh
