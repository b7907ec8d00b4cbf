// Dismembering a posed skinned mesh: the mesh is refined near the ragged cut surface, every
// triangle the surface crosses is split, the triangles are sorted into the body (what stays
// on the ped) and the piece (what comes off), small stray islands along the cut change sides,
// the main opening of each side gets an anatomical cap, and the piece is bound to its own
// bones.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "flesh/cap.h"
#include "flesh/cut_scratch.h"
#include "flesh/field.h"
#include "flesh/keymap.h"
#include "flesh/mesh.h"
#include "flesh/section_render.h"
#include "flesh/vecmath.h"

namespace flesh {

// How caps would be styled. Every cap is the anatomical cross-section of its region, so there
// is nothing to choose yet.
struct CapStyle {};

struct CutResult {
  Mesh body;               // what stays on the ped, with its cap
  Mesh piece;              // what comes off, with its cap
  int32_t bodyLoops = 0;   // openings found on the body
  int32_t pieceLoops = 0;  // openings found on the piece
  int32_t splits = 0;      // vertices refinement added
  std::string report;      // island moves and phase times
};

namespace detail {

// Where the cut surface crosses an edge, found by false position from the lone corner of the
// triangle that meets the edge first; each edge is split once, whoever asks again. An edge's
// twin across a seam (its ends welded to this edge's ends) is split at the very point of the
// first of the two, with its skin, so that the two sides weld along the cut.
class EdgeSplitter {
 public:
  // welds holds the mesh's vertices; each split joins it as it is made.
  EdgeSplitter(Mesh& mesh, Field const& field, std::vector<float>& values, GrowingWelds& welds)
      : mesh_(mesh), field_(field), values_(values), welds_(welds), memo_(64), atPlaces_(64) {}

  uint32_t split(uint32_t i, uint32_t j) {
    const uint64_t key = vertexPairKey(i, j);
    const uint32_t known = memo_.find(key);
    if (known != KeyMap::kEmpty) return known;

    float c = values_[i], d = values_[j];
    const bool pieceSideI = c > 0.0f;
    float lo = 0.0f, hi = 1.0f;
    float t = clampT(c / (c - d));
    for (int step = 0; step < 4; ++step) {
      const float L = field_.at(trialAt(i, j, t));
      // The same side test as the triangles' classification (0 is the body's), so the
      // bracket always holds one value of each side.
      if ((L > 0.0f) != pieceSideI) {
        hi = t;
        d = L;
      } else {
        lo = t;
        c = L;
      }
      // A bracket without a finite difference, or a trial off its own interval, would
      // extrapolate: the last trial stands.
      const float next = lo + c / (c - d) * (hi - lo);
      if (!(next >= lo && next <= hi)) break;
      t = next;
    }
    t = clampT(t);

    const uint32_t index = static_cast<uint32_t>(mesh_.verts.size());
    const std::vector<uint32_t>& weld = welds_.ids();
    const uint32_t first = atPlaces_.insert(vertexPairKey(weld[i], weld[j]), index);
    if (first == index) t = intoOwnCell(i, j, t);
    Vert v = vertexAt(i, j, t, 1);
    if (first != index) {
      const Vert& twin = mesh_.verts[first];
      v.rest = twin.rest;
      v.pos = twin.pos;
      for (int k = 0; k < 4; ++k) {
        v.bone[k] = twin.bone[k];
        v.weight[k] = twin.weight[k];
      }
    }
    mesh_.verts.push_back(v);
    welds_.extend(mesh_.verts);
    values_.push_back(0.0f);
    memo_.insert(key, index);
    return index;
  }

 private:
  // Keeps a split vertex off both ends of its edge.
  static float clampT(float t) {
    if (t > 0.02f && t < 0.98f) return t;
    if (t <= 0.02f) return 0.02f;
    return 0.98f;  // 0.98 or more, or not a number
  }

  // A split that rounds into the weld cell of a vertex already there would weld with it: with an
  // end of its edge, a vertex off the cut, or with another split. The triangle between the two
  // would fold flat, and the side it belonged to would lose its border there to a neighbour
  // whose corner is not marked as on the cut, or keep a flap laid on itself. So the split steps
  // along the edge towards its middle, a quarter of a cell at a time, until it has a cell of
  // its own; on an edge too short to offer one within a few cells it stays where it was.
  float intoOwnCell(uint32_t i, uint32_t j, float t) const {
    const V3 a = mesh_.verts[i].rest, b = mesh_.verts[j].rest;
    const float len = length(b - a);
    if (!(len > 0.0f)) return t;
    const float step = 0.25f / (static_cast<float>(kWeldSteps) * len);
    const bool fromI = t < 0.5f;
    float at = t;
    for (int n = 0; n < 16; ++n) {
      uint64_t key;
      if (!weldKey(a + (b - a) * at, key) || welds_.firstAt(key) == KeyMap::kEmpty) return at;
      at = fromI ? at + step : at - step;
      if ((at < 0.5f) != fromI) break;
    }
    return t;
  }

  // Of the vertex at t, what the field reads: its posed position and its skin.
  Vert trialAt(uint32_t i, uint32_t j, float t) const {
    const Vert& a = mesh_.verts[i];
    const Vert& b = mesh_.verts[j];
    Vert v;
    v.pos = a.pos + (b.pos - a.pos) * t;
    mergeWeights(a, b, t, v);
    return v;
  }

  Vert vertexAt(uint32_t i, uint32_t j, float t, uint8_t onCut) const {
    const Vert& a = mesh_.verts[i];
    const Vert& b = mesh_.verts[j];
    Vert v;
    v.rest = a.rest + (b.rest - a.rest) * t;
    v.pos = a.pos + (b.pos - a.pos) * t;
    v.uv = a.uv + (b.uv - a.uv) * t;
    v.nrm = norm(a.nrm + (b.nrm - a.nrm) * t);
    mergeWeights(a, b, t, v);
    v.tag = a.tag;
    v.onCut = onCut;
    return v;
  }

  Mesh& mesh_;
  Field const& field_;
  std::vector<float>& values_;
  GrowingWelds& welds_;  // weld ids of the vertices, the splits' too
  KeyMap memo_;
  KeyMap atPlaces_;  // pair of weld ids -> the first vertex split there
};

// Island label of every triangle of the side into w.label, joined across edges by weld ids so
// that duplicated seam vertices do not separate islands: two triangles are joined when they
// have an edge with the same two weld ids, either way round. Islands are numbered in the
// order of their first triangles. weld holds an id below its size for every vertex the
// triangles use. Returns the number of labels.
inline int32_t labelIslands(Mesh const& side, std::vector<uint32_t> const& weld, IslandScratch& w) {
  constexpr uint32_t kNone = 0xFFFFFFFFu;
  const std::size_t nt = side.tris.size();
  const std::size_t ids = weld.size();

  // Every edge listed at its lower weld id: two triangles share an edge when it is listed at
  // one id with the same higher id for both.
  w.head.assign(ids, kNone);
  w.edges.resize(nt * 3);
  for (std::size_t t = 0; t < nt; ++t) {
    const uint32_t* v = side.tris[t].v;
    const uint32_t c[3] = {weld[v[0]], weld[v[1]], weld[v[2]]};
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = c[k], b = c[k == 2 ? 0 : k + 1];
      const uint32_t lo = a < b ? a : b, hi = a < b ? b : a;
      const uint32_t e = static_cast<uint32_t>(t * 3 + static_cast<std::size_t>(k));
      w.edges[e] = {hi, w.head[lo]};
      w.head[lo] = e;
    }
  }

  // Joined in a forest whose every root is the first triangle of its island.
  w.parent.resize(nt);
  for (std::size_t t = 0; t < nt; ++t) w.parent[t] = static_cast<uint32_t>(t);
  auto root = [&w](uint32_t x) {
    while (w.parent[x] != x) {
      w.parent[x] = w.parent[w.parent[x]];
      x = w.parent[x];
    }
    return x;
  };
  w.seen.assign(ids, {kNone, 0});
  for (uint32_t lo = 0; lo < ids; ++lo)
    for (uint32_t k = w.head[lo]; k != kNone;) {
      const uint32_t e = k;
      k = w.edges[e].next;
      IslandScratch::Seen& s = w.seen[w.edges[e].far];
      if (s.group != lo) {
        s = {lo, e};
        continue;
      }
      const uint32_t ra = root(s.edge / 3), rb = root(e / 3);
      if (ra < rb)
        w.parent[rb] = ra;
      else if (rb < ra)
        w.parent[ra] = rb;
    }

  // A triangle's parent comes before it, so its label is known by then.
  w.label.resize(nt);
  int32_t count = 0;
  for (std::size_t t = 0; t < nt; ++t) {
    const uint32_t p = w.parent[t];
    w.label[t] = p == t ? count++ : w.label[p];
  }
  return count;
}

// labelIslands with storage of its own; `count` gets the number of labels.
inline std::vector<int32_t> labelIslands(Mesh const& side, std::vector<uint32_t> const& weld,
                                         int32_t& count) {
  IslandScratch w;
  count = labelIslands(side, weld, w);
  return std::move(w.label);
}

// One island round: small islands of `side` other than its largest that touch the cut are
// handed to `other`. The largest island's size sets the limit: 40 triangles, or a 25th of it
// when it has more than 1024. Returns the number of triangles moved.
inline int moveIslands(Mesh& side, Mesh& other, std::vector<uint32_t> const& weld, IslandScratch& w) {
  // Without triangles there is no largest island to measure against.
  if (side.tris.empty()) return 0;
  const int32_t n = labelIslands(side, weld, w);
  const std::size_t nt = side.tris.size();
  w.size.assign(static_cast<std::size_t>(n), 0);
  for (std::size_t t = 0; t < nt; ++t) ++w.size[static_cast<std::size_t>(w.label[t])];
  std::size_t main = 0;
  for (std::size_t c = 1; c < w.size.size(); ++c)
    if (w.size[c] > w.size[main]) main = c;
  const uint32_t limit = w.size[main] > 1024 ? w.size[main] / 25 : 40;

  // Only the small islands may move, and only those need to know whether they touch the cut:
  // touches is 1 for a small island, 2 once it is seen to touch.
  w.touches.assign(static_cast<std::size_t>(n), 0);
  bool small = false;
  for (std::size_t c = 0; c < w.size.size(); ++c)
    if (c != main && w.size[c] < limit) {
      w.touches[c] = 1;
      small = true;
    }
  if (!small) return 0;
  for (std::size_t t = 0; t < nt; ++t) {
    uint8_t& c = w.touches[static_cast<std::size_t>(w.label[t])];
    if (c != 1) continue;
    for (uint32_t v : side.tris[t].v)
      if (side.verts[v].onCut) c = 2;
  }

  // The kept triangles close up in place, in order, so that the list keeps its room.
  int moved = 0;
  std::size_t kept = 0;
  for (std::size_t t = 0; t < nt; ++t) {
    if (w.touches[static_cast<std::size_t>(w.label[t])] == 2) {
      other.tris.push_back(side.tris[t]);
      ++moved;
    } else {
      if (kept != t) side.tris[kept] = side.tris[t];
      ++kept;
    }
  }
  side.tris.resize(kept);
  return moved;
}

inline int moveIslands(Mesh& side, Mesh& other, std::vector<uint32_t> const& weld) {
  IslandScratch w;
  return moveIslands(side, other, weld, w);
}

// The one loop of a side that gets a cap: the smallest opening that contains the point where
// the limb axis crosses the plane, else the largest opening. One flag per loop.
inline std::vector<bool> sectionLoops(Mesh const& side, std::vector<std::vector<uint32_t>> const& loops,
                                      CutSpec const& spec) {
  std::vector<bool> chosen(loops.size(), false);
  if (loops.empty()) return chosen;
  const V3 N = spec.planeNormal;
  V3 U = std::fabs(N.z) < 0.9f ? cross(N, V3{0.0f, 0.0f, 1.0f}) : cross(N, V3{1.0f, 0.0f, 0.0f});
  const float ul = length(U);
  U = ul > 1e-9f ? V3{U.x / ul, U.y / ul, U.z / ul} : V3{0.0f, 0.0f, 1.0f};
  const V3 V = cross(N, U);

  V3 C = spec.planePoint;
  const V3 d = spec.axisTo - spec.axisFrom;
  const float nd = dot(N, d);
  if (std::fabs(nd) > 1e-4f) {
    float s = dot(spec.planePoint - spec.axisFrom, N) / nd;
    if (!(s < 1.0f))
      s = 1.0f;
    else if (s <= 0.0f)
      s = 0.0f;
    C = spec.axisFrom + d * s;
  }

  int best = -1;
  float bestArea = 1e9f;
  int largest = -1;
  float largestArea = -1.0f;
  std::vector<V2> poly;
  for (std::size_t l = 0; l < loops.size(); ++l) {
    poly.clear();
    for (uint32_t i : loops[l]) {
      const V3 p = side.verts[i].pos - C;
      poly.push_back({dot(U, p), dot(V, p)});
    }
    float twice = 0.0f;
    for (std::size_t i = 0; i < poly.size(); ++i) {
      const V2 a = poly[i], b = poly[i + 1 == poly.size() ? 0 : i + 1];
      twice += a.x * b.y - b.x * a.y;
    }
    const float area = 0.5f * std::fabs(twice);
    if (polyDistance(poly.data(), poly.data() + poly.size(), 0.0f, 0.0f) > 0.0f) {
      if (area < bestArea) {
        bestArea = area;
        best = static_cast<int>(l);
      }
    }
    if (area > largestArea) {
      largestArea = area;
      largest = static_cast<int>(l);
    }
  }
  const int pick = best >= 0 ? best : largest;
  if (pick >= 0) chosen[static_cast<std::size_t>(pick)] = true;
  return chosen;
}

// A copy of the mesh into m (its storage kept) whose vertex and triangle lists have room for
// what refinement and the splits add, so that they grow without being copied again into fresh
// memory.
inline void copyWithRoom(Mesh const& mesh, Mesh& m) {
  static_assert(sizeof(Mesh) == 7 * sizeof(std::vector<int>), "every member of Mesh is copied below");
  m.boneSecs = mesh.boneSecs;
  m.verts.clear();
  m.verts.reserve(mesh.verts.size() + mesh.verts.size() / 4 + 4096);
  m.verts.assign(mesh.verts.begin(), mesh.verts.end());
  m.tris.clear();
  m.tris.reserve(mesh.tris.size() + mesh.tris.size() / 8 + 1024);
  m.tris.assign(mesh.tris.begin(), mesh.tris.end());
  m.matValue = mesh.matValue;
  m.matFlag = mesh.matFlag;
  m.matTexRef = mesh.matTexRef;
  m.genTexs = mesh.genTexs;
}

// The side compacted into out as compact would leave it (vertices in the order of their first
// use, triangles in order, corners renumbered), in lists of their exact sizes with each kept
// vertex copied once; the side's other members are moved over and its two lists left as they
// are. `order` and `remap` are scratch.
inline void compactInto(Mesh& side, Mesh& out, std::vector<uint32_t>& order, std::vector<uint32_t>& remap) {
  constexpr uint32_t kUnused = 0xFFFFFFFFu;
  remap.assign(side.verts.size(), kUnused);
  order.clear();
  out.tris.assign(side.tris.begin(), side.tris.end());
  for (Tri& t : out.tris)
    for (uint32_t& c : t.v) {
      uint32_t& to = remap[c];
      if (to == kUnused) {
        to = static_cast<uint32_t>(order.size());
        order.push_back(c);
      }
      c = to;
    }
  out.verts.resize(order.size());
  Vert* to = out.verts.data();
  for (const uint32_t i : order) *to++ = side.verts[i];
  out.boneSecs = std::move(side.boneSecs);
  out.matValue = std::move(side.matValue);
  out.matFlag = std::move(side.matFlag);
  out.matTexRef = std::move(side.matTexRef);
  out.genTexs = std::move(side.genTexs);
}

inline double monotonicMs() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<double>(ns.count()) / 1e6;
}

// Rest positions recomputed from posed ones can bring vertices that never welded into one weld
// cell: where a blend folds the skin at a joint two vertices a millimetre apart are posed on one
// point, and far out in the world a posed position keeps only a quarter of a millimetre. Welded
// into one, they would use the edges round them four times. So each rebound vertex (`rebound`,
// in index order) whose cell holds a vertex it did not weld with steps along x, a quarter of a
// cell at a time, into the first cell with none; after 16 steps without one it stays where it
// was. `keys` holds every vertex's weld key from before the rebind (kNoWeldKey where it had
// none); `scratch` is working storage. Every vertex of a cell welded with the cell's first, so
// the first speaks for them all; twins take the same steps to one point.
inline void keepWeldsApart(Mesh& piece, std::vector<uint32_t> const& rebound,
                           std::vector<uint64_t> const& keys, RebindScratch& scratch) {
  constexpr uint32_t kKept = 0xFFFFFFFFu;
  constexpr uint64_t kRow = (1ull << 42) - 1;  // a key's y and z cells: steps along x keep them
  std::vector<uint32_t>& slot = scratch.slot;
  KeyMap& rows = scratch.rows;
  KeyMap& first = scratch.first;
  slot.assign(piece.verts.size(), kKept);
  rows.clear();
  rows.reserve(rebound.size());
  uint64_t key;
  for (std::size_t s = 0; s < rebound.size(); ++s) {
    slot[rebound[s]] = static_cast<uint32_t>(s);
    if (weldKey(piece.verts[rebound[s]].rest, key)) rows.insert(key & kRow, 0);
  }
  // Only cells on those rows are ever looked at, so only the vertices on them are entered: a
  // table of every cell of a large piece would be missed in cache each cut. A kept vertex's rest
  // position is as it was, so its key from before is its key now.
  first.clear();
  first.reserve(rebound.size() + 16);
  for (std::size_t i = 0; i < piece.verts.size(); ++i)
    if (slot[i] == kKept && keys[i] != kNoWeldKey && rows.find(keys[i] & kRow) != KeyMap::kEmpty)
      first.insert(keys[i], static_cast<uint32_t>(i));
  const float step = static_cast<float>(0.25 / kWeldSteps);
  for (std::size_t s = 0; s < rebound.size(); ++s) {
    const uint32_t i = rebound[s];
    const uint64_t before = keys[i];
    V3 p = piece.verts[i].rest;
    for (int n = 0; n <= 16; ++n, p.x += step) {
      if (!weldKey(p, key)) break;  // welds with nothing
      const uint32_t h = first.insert(key, i);
      if (h == i || (before != kNoWeldKey && keys[h] == before)) {
        piece.verts[i].rest = p;
        break;
      }
    }
  }
}

// The piece keeps only its own bones: a vertex that also hung on other bones becomes rigid on
// its heaviest piece bone (on pieceBone when it has none) where it lies now, its rest position
// recomputed from its posed one, and kept out of the weld cells of vertices it did not weld
// with. Every bone of pieceSet and pieceBone must have a matrix. `keys` holds each vertex's weld
// key (kNoWeldKey where it has none); `scratch` is working storage.
inline void rebindPiece(Mesh& piece, std::vector<bool> const& pieceSet, std::vector<Mat> const& mats,
                        int pieceBone, std::vector<uint64_t> const& keys, RebindScratch& scratch) {
  std::vector<Mat>& invOf = scratch.inverse;
  std::vector<uint8_t>& invReady = scratch.inverted;
  std::vector<uint32_t>& rebound = scratch.rebound;
  invOf.resize(mats.size());
  invReady.assign(mats.size(), 0);
  rebound.clear();
  for (std::size_t vi = 0; vi < piece.verts.size(); ++vi) {
    Vert& v = piece.verts[vi];
    bool cleared = false;
    for (int i = 0; i < 4; ++i)
      if (v.weight[i] > 0.0f && !boneInSet(pieceSet, v.bone[i])) {
        v.weight[i] = 0.0f;
        cleared = true;
      }
    if (!cleared) continue;
    rebound.push_back(static_cast<uint32_t>(vi));
    int b = -1;
    float wb = 0.0f;
    for (int i = 0; i < 4; ++i)
      if (v.weight[i] > 0.0f && (b < 0 || v.weight[i] > wb)) {
        b = v.bone[i];
        wb = v.weight[i];
      }
    if (b < 0) b = pieceBone;
    const std::size_t bi = static_cast<std::size_t>(b);
    if (!invReady[bi]) {
      invOf[bi] = inverse(mats[bi]);
      invReady[bi] = 1;
    }
    v.bone[0] = static_cast<uint8_t>(b);
    v.bone[1] = v.bone[2] = v.bone[3] = 0;
    v.weight[0] = 1.0f;
    v.weight[1] = v.weight[2] = v.weight[3] = 0.0f;
    v.rest = applyPoint(invOf[bi], v.pos);
  }
  if (!rebound.empty()) keepWeldsApart(piece, rebound, keys, scratch);
}

// rebindPiece with the weld keys made from the piece's rest positions and storage of its own.
inline void rebindPiece(Mesh& piece, std::vector<bool> const& pieceSet, std::vector<Mat> const& mats,
                        int pieceBone) {
  std::vector<uint64_t> keys(piece.verts.size());
  for (std::size_t i = 0; i < piece.verts.size(); ++i)
    if (!weldKey(piece.verts[i].rest, keys[i])) keys[i] = kNoWeldKey;
  RebindScratch scratch;
  rebindPiece(piece, pieceSet, mats, pieceBone, keys, scratch);
}

// cutLoops with the mesh's weld ids already made (w: what weldIds gives for it).
inline std::vector<std::vector<uint32_t>> cutLoopsWelded(Mesh const& mesh, std::vector<uint32_t> const& w) {
  std::vector<std::vector<uint32_t>> loops;

  struct PairUse {
    uint32_t count;
    uint32_t a, b;  // the last edge that used the pair, in its triangle's direction
  };
  std::vector<PairUse> pairs;
  detail::KeyMap pairIndex(64);
  for (const Tri& t : mesh.tris) {
    // Only an edge between two cut vertices counts, and most triangles have none.
    if (mesh.verts[t.v[0]].onCut + mesh.verts[t.v[1]].onCut + mesh.verts[t.v[2]].onCut < 2) continue;
    for (int e = 0; e < 3; ++e) {
      const uint32_t a = t.v[e], b = t.v[(e + 1) % 3];
      if (!mesh.verts[a].onCut || !mesh.verts[b].onCut || w[a] == w[b]) continue;
      const uint32_t next = static_cast<uint32_t>(pairs.size());
      const uint32_t idx = pairIndex.insert(detail::vertexPairKey(w[a], w[b]), next);
      if (idx == next) pairs.push_back({0, a, b});
      PairUse& p = pairs[idx];
      ++p.count;
      p.a = a;
      p.b = b;
    }
  }

  // The welded vertices that a step leaves, in index order; each has its list of (next welded
  // vertex, vertex) steps, in pair order.
  std::vector<uint32_t> nodes;
  for (const PairUse& p : pairs)
    if (p.count == 1) nodes.push_back(w[p.b]);
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  constexpr uint32_t kNoNode = 0xFFFFFFFFu;
  auto nodeOf = [&nodes](uint32_t id) {
    const auto it = std::lower_bound(nodes.begin(), nodes.end(), id);
    return it != nodes.end() && *it == id ? static_cast<uint32_t>(it - nodes.begin()) : kNoNode;
  };
  const std::size_t nn = nodes.size();
  std::vector<uint32_t> start(nn + 1, 0);
  for (const PairUse& p : pairs)
    if (p.count == 1) ++start[nodeOf(w[p.b]) + 1];
  for (std::size_t i = 0; i < nn; ++i) start[i + 1] += start[i];
  std::vector<std::pair<uint32_t, uint32_t>> steps(start[nn]);
  std::vector<uint32_t> cursor(start.begin(), start.end() - 1);
  for (const PairUse& p : pairs)
    if (p.count == 1) steps[cursor[nodeOf(w[p.b])]++] = {w[p.a], p.a};
  cursor.assign(start.begin(), start.end() - 1);

  // Walks start first from the heads of open chains (welded vertices no step leads to), so
  // that a chain is walked whole rather than in pieces from its middle, then from every
  // other welded vertex in index order.
  std::vector<uint8_t> reached(nn, 0);
  for (const auto& step : steps) {
    const uint32_t n = nodeOf(step.first);
    if (n != kNoNode) reached[n] = 1;
  }
  std::vector<uint32_t> order;
  for (std::size_t n = 0; n < nn; ++n)
    if (!reached[n]) order.push_back(static_cast<uint32_t>(n));
  for (std::size_t n = 0; n < nn; ++n)
    if (reached[n]) order.push_back(static_cast<uint32_t>(n));

  constexpr std::size_t kMaxLoop = 100000;
  for (const uint32_t s : order) {
    if (cursor[s] == start[s + 1]) continue;
    std::vector<uint32_t> loop;
    uint32_t c = s;
    bool closed = false;
    while (true) {
      // A welded vertex no step leaves, or none left: an open chain.
      if (c == kNoNode || cursor[c] == start[c + 1]) break;
      const auto step = steps[cursor[c]++];
      loop.push_back(step.second);
      c = nodeOf(step.first);
      if (c == s) {
        closed = true;
        break;
      }
      if (loop.size() >= kMaxLoop) {
        closed = true;  // kept like a closed loop
        break;
      }
    }
    if ((closed && loop.size() >= 3) || (!closed && loop.size() >= 8)) loops.push_back(std::move(loop));
  }
  return loops;
}

}  // namespace detail

// The openings of a mesh along its vertices marked onCut: each a list of vertex indices in
// order round the opening. An edge between two cut vertices that only one triangle uses
// (after welding) borders an opening; the walk follows such edges against their triangles'
// winding. Closed loops of three or more vertices are kept, open chains of eight or more.
inline std::vector<std::vector<uint32_t>> cutLoops(Mesh const& mesh) {
  return detail::cutLoopsWelded(mesh, weldIds(mesh));
}

namespace detail {

// flesh::cut, also giving its phase times (refine, split, islands, caps) in milliseconds as
// measured, where the report rounds them to whole ones: for the benchmarks. A request that is
// refused leaves them as they are.
inline CutResult cutTimed(Mesh const& mesh, Skeleton const& skel, std::vector<Mat> const& mats,
                          CutSpec const& spec, CapStyle const& style, double (&phaseMs)[4],
                          CutScratch* scratch = nullptr) {
  (void)style;
  CutResult result;
  const std::size_t boneCount = skel.bones.size();
  if (spec.pieceBone < 0 || static_cast<std::size_t>(spec.pieceBone) >= boneCount) {
    char line[96];
    std::snprintf(line, sizeof line, "no cut: piece bone %d is not one of the %u bones", spec.pieceBone,
                  static_cast<unsigned>(boneCount));
    result.report = line;
    return result;
  }
  if (mats.size() < boneCount) {
    char line[96];
    std::snprintf(line, sizeof line, "no cut: %u matrices for %u bones", static_cast<unsigned>(mats.size()),
                  static_cast<unsigned>(boneCount));
    result.report = line;
    return result;
  }

  std::unique_ptr<CutScratch> own;
  if (!scratch) own.reset(new CutScratch);
  CutScratch& w = scratch ? *scratch : *own;

  Mesh& M = w.work;
  detail::copyWithRoom(mesh, M);
  const Field F(spec, skel, mats);
  const double t0 = detail::monotonicMs();
  std::vector<float>& values = w.values;
  std::vector<uint8_t>& standIn = w.standIn;  // values that only tell the side: the splits need the value
  result.splits = detail::refineWithValues(M, F, spec, values, &standIn);
  const double t1 = detail::monotonicMs();

  // The sides are split and capped in the lent lists.
  Mesh body, piece;
  body.boneSecs = M.boneSecs;
  piece.boneSecs = M.boneSecs;
  body.tris.swap(w.bodyTris);
  piece.tris.swap(w.pieceTris);
  body.tris.clear();
  piece.tris.clear();

  detail::GrowingWelds& welds = w.welds;
  welds.reset(M.verts.size() + M.verts.size() / 8 + 1024);  // the splits' ones too
  welds.extend(M.verts);
  const std::size_t unsplit = M.verts.size();
  {
    detail::EdgeSplitter splitter(M, F, values, welds);
    const std::size_t triCount = M.tris.size();
    // Either side may get nearly every triangle, the pieces of the split ones and a cap: room
    // for them, so that neither list is copied again into fresh memory as it grows.
    const std::size_t room = triCount + triCount / 4 + static_cast<std::size_t>(2 * kCapRings * kCapRays);
    body.tris.reserve(room);
    piece.tris.reserve(room);
    for (std::size_t ti = 0; ti < triCount; ++ti) {
      const Tri t = M.tris[ti];
      const bool onPiece[3] = {values[t.v[0]] > 0.0f, values[t.v[1]] > 0.0f, values[t.v[2]] > 0.0f};
      const int count = int{onPiece[0]} + int{onPiece[1]} + int{onPiece[2]};
      if (count == 0) {
        body.tris.push_back(t);
        continue;
      }
      if (count == 3) {
        piece.tris.push_back(t);
        continue;
      }
      for (uint32_t c : t.v)
        if (standIn[c]) {
          values[c] = F.at(M.verts[c]);
          standIn[c] = 0;
        }
      const bool loneOnPiece = count == 1;
      int k = 0;
      while (onPiece[k] != loneOnPiece) ++k;
      const uint32_t ck = t.v[k], c1 = t.v[(k + 1) % 3], c2 = t.v[(k + 2) % 3];
      const uint32_t a = splitter.split(ck, c1);
      const uint32_t b = splitter.split(ck, c2);
      Mesh& lone = loneOnPiece ? piece : body;
      Mesh& rest = loneOnPiece ? body : piece;
      lone.tris.push_back({{ck, a, b}, t.mat});
      rest.tris.push_back({{a, c1, c2}, t.mat});
      rest.tris.push_back({{a, c2, b}, t.mat});
    }
  }
  // Room for the piece's cap too: its centre, rings and copies of the rim's vertices, each of
  // them one the splits made (a rim vertex met twice round a twisted opening gives two copies,
  // and the list merely grows then).
  piece.verts.swap(w.pieceVerts);
  piece.verts.clear();
  piece.verts.reserve(M.verts.size() + 1 + static_cast<std::size_t>(kCapRings * kCapRays) +
                      (M.verts.size() - unsplit));
  piece.verts.assign(M.verts.begin(), M.verts.end());
  body.verts.swap(M.verts);
  const double t2 = detail::monotonicMs();

  // The splits' weld ids were made with them (both sides have every vertex of M).
  const std::vector<uint32_t>& weld = welds.ids();
  const int toBody = detail::moveIslands(piece, body, weld, w.islands);
  const int toPiece = detail::moveIslands(body, piece, weld, w.islands);
  result.report = "islands piece->body " + std::to_string(toBody) + " body->piece " + std::to_string(toPiece);

  // Every texture reference survives; a flag survives only on a material with a generated
  // texture.
  const std::size_t matCount = M.matValue.size();
  for (Mesh* side : {&body, &piece}) {
    side->matValue = M.matValue;
    side->matFlag.assign(matCount, 0);
    side->matTexRef.assign(matCount, -1);
    side->genTexs = M.genTexs;
    for (std::size_t i = 0; i < matCount && i < M.matTexRef.size(); ++i) {
      const int32_t r = M.matTexRef[i];
      if (r == -1) continue;
      side->matTexRef[i] = r;
      if (r >= 0 && i < M.matFlag.size()) side->matFlag[i] = M.matFlag[i];
    }
  }

  const double t3 = detail::monotonicMs();
  std::vector<CapTexCache> cache;
  auto capSide = [&](Mesh& side, V3 outward, bool pieceSide) {
    // Both sides still have the vertices of M, whose weld ids are known.
    const std::vector<std::vector<uint32_t>> loops = detail::cutLoopsWelded(side, weld);
    const std::vector<bool> chosen = detail::sectionLoops(side, loops, spec);
    for (std::size_t l = 0; l < loops.size(); ++l)
      if (chosen[l]) capLoop(side, loops[l], outward, spec, F, mats, spec.pieceBone, pieceSide, cache);
    return static_cast<int32_t>(loops.size());
  };
  result.bodyLoops = capSide(body, spec.planeNormal, false);
  result.pieceLoops = capSide(piece, -spec.planeNormal, true);
  const double t4 = detail::monotonicMs();

  char times[160];
  std::snprintf(times, sizeof times, " [refine %.0f split %.0f islands %.0f caps %.0f ms]", t1 - t0, t2 - t1,
                t3 - t2, t4 - t3);
  result.report += times;
  phaseMs[0] = t1 - t0;
  phaseMs[1] = t2 - t1;
  phaseMs[2] = t3 - t2;
  phaseMs[3] = t4 - t3;

  // The sides' lists go back to the lent storage for the next cut.
  detail::compactInto(body, result.body, w.order, w.remap);
  detail::compactInto(piece, result.piece, w.order, w.remap);
  M.verts.swap(body.verts);
  w.pieceVerts.swap(piece.verts);
  w.bodyTris.swap(body.tris);
  w.pieceTris.swap(piece.tris);

  // The piece's weld keys as the splits made them, in its compacted order; the cap's vertices
  // came after.
  const std::vector<uint64_t>& keys = welds.keys();
  w.pieceKeys.resize(result.piece.verts.size());
  for (std::size_t i = 0; i < w.order.size(); ++i) {
    const uint32_t from = w.order[i];
    if (from < keys.size())
      w.pieceKeys[i] = keys[from];
    else if (!weldKey(result.piece.verts[i].rest, w.pieceKeys[i]))
      w.pieceKeys[i] = kNoWeldKey;
  }
  detail::rebindPiece(result.piece, F.piece, mats, spec.pieceBone, w.pieceKeys, w.rebind);
  return result;
}

}  // namespace detail

// Cuts a posed skinned mesh in two along the request's ragged surface. The input is left as
// it is; mats holds one rest-to-posed matrix per bone of skel and the vertices' pos are their
// posed positions. A request whose piece bone is not a bone of the skeleton, or matrices that
// do not cover the skeleton, give two empty meshes and a report that says why. `scratch`, when
// given, lends its storage (the input must not be its own).
inline CutResult cut(Mesh const& mesh, Skeleton const& skel, std::vector<Mat> const& mats,
                     CutSpec const& spec, CapStyle const& style = CapStyle{}, CutScratch* scratch = nullptr) {
  double phaseMs[4];
  return detail::cutTimed(mesh, skel, mats, spec, style, phaseMs, scratch);
}

}  // namespace flesh
