// The cut as it was first written, kept here unchanged as the reference that its faster form
// must match to the bit (the parts it shares with today's code, the noise and the caps, are
// called as they are). Its functions that a mesh argument would make ambiguous with today's,
// or that today's code has kept under the same name, carry "AsFirst" in their names.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "flesh/cap.h"
#include "flesh/field.h"
#include "flesh/keymap.h"
#include "flesh/mesh.h"
#include "flesh/section_render.h"
#include "flesh/vecmath.h"

namespace reference_cut {

using namespace flesh;

inline void compactAsFirst(Mesh& mesh) {
  constexpr uint32_t kUnused = 0xFFFFFFFFu;
  std::vector<uint32_t> remap(mesh.verts.size(), kUnused);
  std::vector<Vert> kept;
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

namespace detail {
using namespace flesh::detail;
}  // namespace detail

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

// Normalised fractal sum of `octaves` noise samples from q: each octave moves q to
// q * 2.03 + (17.1, 3.7, 9.2) and halves the amplitude.
template <class NoiseT>
inline float fieldFractalAsFirst(NoiseT const& noise, V3 q, int octaves) {
  float sum = 0.0f, amp = 1.0f, total = 0.0f;
  for (int k = 0; k < octaves; ++k) {
    sum += amp * noise.at(q);
    total += amp;
    q = {q.x * 2.03f + 17.1f, q.y * 2.03f + 3.7f, q.z * 2.03f + 9.2f};
    amp *= 0.5f;
  }
  return sum / total;
}

// Field::plainValue as first written.
inline float plainValueAsFirst(Field const& field, V3 p) {
  const CutSpec* spec = field.spec;
  const float f = spec->noiseFreq;
  const float a = fieldFractalAsFirst(
      field.noise, V3{2.6f * f * p.x + 5.3f, 2.6f * f * p.y + 1.1f, 2.6f * f * p.z + 7.7f}, 3);
  const float b = fieldFractalAsFirst(field.noise, V3{f * p.x, f * p.y, f * p.z}, 4);
  const float ridge = 1.0f - 2.0f * std::fabs(a);
  return dot(p - spec->planePoint, spec->planeNormal) + spec->noiseAmp * (1.6f * b + 0.55f * ridge * ridge);
}

// Field::at as first written.
inline float fieldAtAsFirst(Field const& field, Vert const& v) {
  const CutSpec* spec = field.spec;
  std::vector<bool> const& piece = field.piece;
  std::vector<bool> const& far = field.far;
  std::vector<bool> const& near = field.near;
  float wb = 0.0f, wr = 0.0f, wf = 0.0f, wo = 0.0f;
  for (int i = 0; i < 4; ++i) {
    if (!(v.weight[i] > 0.0f)) continue;
    const int bone = v.bone[i];
    if (!detail::boneInSet(piece, bone))
      wb += v.weight[i];
    else if (bone == spec->pieceBone)
      wr += v.weight[i];
    else if (detail::boneInSet(far, bone))
      wf += v.weight[i];
    else
      wo += v.weight[i];
  }
  const V3 p = v.pos;
  const float value = plainValueAsFirst(field, p);

  // Mostly body flesh: at least 3 cm on the body's side, more the more body it is.
  if (wb >= 0.5f) {
    const float m = value > -0.03f ? -0.03f : value;
    return m - 0.2f * (wb - 0.5f);
  }

  int j = -1;
  float wj = 0.0f;
  for (int i = 0; i < 4; ++i)
    if (v.weight[i] > 0.0f && detail::boneInSet(piece, v.bone[i]) && (j < 0 || v.weight[i] > wj)) {
      j = v.bone[i];
      wj = v.weight[i];
    }
  if (j < 0) return value;

  const float tb = value > -0.03f ? -0.13f : value - 0.1f;
  const float tp = value < 0.03f ? 0.13f : value + 0.1f;
  if (detail::boneInSet(near, j)) {
    const float d = length(p - spec->planePoint);
    const float r = 1.6f * spec->radius;
    if (d < r || wr >= (wf > wo ? wf : wo)) return value;
    float k = (d - r) / 0.05f;
    if (k > 1.0f) k = 1.0f;
    const float target = wf >= wo ? tp : tb;
    return value + (target - value) * k;
  }
  if (wf < wo) return wr >= wo ? value : tb;
  return wf <= wr ? value : tp;
}

// Weld ids of a mesh that grows: what flesh::weldIds gives for its vertices so far, extended
// as vertices are appended.
class GrowingWelds {
 public:
  explicit GrowingWelds(std::size_t expected) : first_(expected) {}

  void extend(std::vector<Vert> const& verts) {
    for (std::size_t i = ids_.size(); i < verts.size(); ++i) {
      uint64_t key;
      const uint32_t self = static_cast<uint32_t>(i);
      ids_.push_back(weldKey(verts[i].rest, key) ? first_.insert(key, self) : self);
    }
  }
  std::vector<uint32_t> const& ids() const { return ids_; }

 private:
  KeyMap first_;
  std::vector<uint32_t> ids_;
};

// Where the cut surface crosses an edge, found by false position from the lone corner of the
// triangle that meets the edge first; each edge is split once, whoever asks again. An edge's
// twin across a seam (its ends welded to this edge's ends) is split at the very point of the
// first of the two, with its skin, so that the two sides weld along the cut.
class EdgeSplitter {
 public:
  EdgeSplitter(Mesh& mesh, Field const& field, std::vector<float>& values, std::vector<uint32_t> const& weld)
      : mesh_(mesh), field_(field), values_(values), weld_(weld), memo_(64), atPlaces_(64) {}

  uint32_t split(uint32_t i, uint32_t j) {
    const uint64_t key = vertexPairKey(i, j);
    const uint32_t known = memo_.find(key);
    if (known != KeyMap::kEmpty) return known;

    float c = values_[i], d = values_[j];
    const bool pieceSideI = c > 0.0f;
    float lo = 0.0f, hi = 1.0f;
    float t = clampT(c / (c - d));
    for (int step = 0; step < 4; ++step) {
      const float L = fieldAtAsFirst(field_, vertexAt(i, j, t, 0));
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

    Vert v = vertexAt(i, j, t, 1);
    const uint32_t index = static_cast<uint32_t>(mesh_.verts.size());
    const uint32_t first = atPlaces_.insert(vertexPairKey(weld_[i], weld_[j]), index);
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
  std::vector<uint32_t> const& weld_;  // of the vertices before the splits
  KeyMap memo_;
  KeyMap atPlaces_;  // pair of weld ids -> the first vertex split there
};

// Island label of every triangle of the side, joined across edges by weld ids so that
// duplicated seam vertices do not separate islands; `count` gets the number of labels.
inline std::vector<int32_t> labelIslands(Mesh const& side, std::vector<uint32_t> const& weld,
                                         int32_t& count) {
  const std::size_t nt = side.tris.size();
  std::vector<uint32_t> edgeOf(nt * 3);
  KeyMap edgeIndex(nt * 2);
  uint32_t edges = 0;
  for (std::size_t t = 0; t < nt; ++t)
    for (int e = 0; e < 3; ++e) {
      const uint32_t* c = side.tris[t].v;
      const uint32_t idx = edgeIndex.insert(vertexPairKey(weld[c[e]], weld[c[(e + 1) % 3]]), edges);
      if (idx == edges) ++edges;
      edgeOf[t * 3 + static_cast<std::size_t>(e)] = idx;
    }
  // The triangles of each edge, grouped edge by edge.
  std::vector<uint32_t> start(edges + 1, 0);
  for (uint32_t e : edgeOf) ++start[e + 1];
  for (uint32_t e = 0; e < edges; ++e) start[e + 1] += start[e];
  std::vector<uint32_t> members(nt * 3);
  std::vector<uint32_t> fill(start.begin(), start.end() - 1);
  for (std::size_t k = 0; k < edgeOf.size(); ++k) members[fill[edgeOf[k]]++] = static_cast<uint32_t>(k / 3);

  std::vector<int32_t> label(nt, -1);
  std::vector<uint32_t> stack;
  count = 0;
  for (std::size_t t = 0; t < nt; ++t) {
    if (label[t] >= 0) continue;
    const int32_t l = count++;
    label[t] = l;
    stack.push_back(static_cast<uint32_t>(t));
    while (!stack.empty()) {
      const uint32_t cur = stack.back();
      stack.pop_back();
      for (int e = 0; e < 3; ++e) {
        const uint32_t edge = edgeOf[static_cast<std::size_t>(cur) * 3 + static_cast<std::size_t>(e)];
        for (uint32_t k = start[edge]; k < start[edge + 1]; ++k) {
          const uint32_t other = members[k];
          if (label[other] < 0) {
            label[other] = l;
            stack.push_back(other);
          }
        }
      }
    }
  }
  return label;
}

// One island round: small islands of `side` other than its largest that touch the cut are
// handed to `other`. The largest island's size sets the limit: 40 triangles, or a 25th of it
// when it has more than 1024. Returns the number of triangles moved.
inline int moveIslands(Mesh& side, Mesh& other, std::vector<uint32_t> const& weld) {
  // Without triangles there is no largest island to measure against.
  if (side.tris.empty()) return 0;
  int32_t n = 0;
  const std::vector<int32_t> label = labelIslands(side, weld, n);
  std::vector<uint32_t> size(static_cast<std::size_t>(n), 0);
  std::vector<uint8_t> touches(static_cast<std::size_t>(n), 0);
  for (std::size_t t = 0; t < side.tris.size(); ++t) {
    const std::size_t c = static_cast<std::size_t>(label[t]);
    ++size[c];
    for (uint32_t v : side.tris[t].v)
      if (side.verts[v].onCut) touches[c] = 1;
  }
  std::size_t main = 0;
  for (std::size_t c = 1; c < size.size(); ++c)
    if (size[c] > size[main]) main = c;
  const uint32_t limit = size[main] > 1024 ? size[main] / 25 : 40;

  int moved = 0;
  std::vector<Tri> kept;
  kept.reserve(side.tris.size());
  for (std::size_t t = 0; t < side.tris.size(); ++t) {
    const std::size_t c = static_cast<std::size_t>(label[t]);
    if (c != main && touches[c] && size[c] < limit) {
      other.tris.push_back(side.tris[t]);
      ++moved;
    } else {
      kept.push_back(side.tris[t]);
    }
  }
  side.tris.swap(kept);
  return moved;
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

// The refinement with every vertex's field value, as first written.
inline int refineWithValuesAsFirst(Mesh& mesh, Field const& field, CutSpec const& spec,
                                   std::vector<float>& values) {
  const float h = 1.6f * spec.noiseAmp + spec.maxEdge;
  const float longEdge = 1.5f * spec.maxEdge;
  int added = 0;
  values.clear();
  values.reserve(mesh.verts.size() * 2);

  auto pieceWeight = [&](Vert const& v) {
    float w = 0.0f;
    for (int i = 0; i < 4; ++i)
      if (v.weight[i] > 0.0f && boneInSet(field.piece, v.bone[i])) w += v.weight[i];
    return w;
  };

  struct Edge {
    uint32_t lo, hi;
    uint32_t twinOf;  // for the twin of a listed edge across a seam: that edge; else kEmpty
  };
  std::vector<Edge> listed;
  std::vector<Tri> rebuilt;
  KeyMap edgeIndex;
  SeamTwins twins;
  for (int pass = 0; pass < 6; ++pass) {
    for (std::size_t i = values.size(); i < mesh.verts.size(); ++i)
      values.push_back(fieldAtAsFirst(field, mesh.verts[i]));
    if (mesh.tris.empty()) break;

    listed.clear();
    edgeIndex.clear();
    for (const Tri& t : mesh.tris) {
      const float a = values[t.v[0]], b = values[t.v[1]], c = values[t.v[2]];
      const float hiV = std::fmax(a, std::fmax(b, c)), loV = std::fmin(a, std::fmin(b, c));
      if (hiV < -h || loV > h) continue;
      if (!(pieceWeight(mesh.verts[t.v[0]]) > 0.3f || pieceWeight(mesh.verts[t.v[1]]) > 0.3f ||
            pieceWeight(mesh.verts[t.v[2]]) > 0.3f))
        continue;
      for (int e = 0; e < 3; ++e) {
        const uint32_t p = t.v[e], q = t.v[(e + 1) % 3];
        if (!(length(mesh.verts[p].pos - mesh.verts[q].pos) > longEdge)) continue;
        const uint32_t next = static_cast<uint32_t>(listed.size());
        if (edgeIndex.insert(vertexPairKey(p, q), next) == next)
          listed.push_back({p < q ? p : q, p < q ? q : p, KeyMap::kEmpty});
      }
    }
    if (listed.empty()) break;

    // A listed edge's twin across a seam is split with it, whatever its own triangles are.
    const std::size_t own = listed.size();
    for (const SeamTwins::Twin& t : twins.find(
             mesh.verts, mesh.tris, own,
             [&](std::size_t e) { return (static_cast<uint64_t>(listed[e].lo) << 32) | listed[e].hi; },
             [&](uint64_t key) { return edgeIndex.find(key) != KeyMap::kEmpty; })) {
      edgeIndex.insert(vertexPairKey(t.lo, t.hi), static_cast<uint32_t>(listed.size()));
      listed.push_back({t.lo, t.hi, t.of});
    }

    // Midpoints, in listing order; the edge's entry then names its new vertex.
    std::vector<uint32_t> midOf(listed.size());
    mesh.verts.reserve(mesh.verts.size() + listed.size());
    for (std::size_t e = 0; e < listed.size(); ++e) {
      const Vert lo = mesh.verts[listed[e].lo];
      const Vert& hi = mesh.verts[listed[e].hi];
      Vert m;
      if (listed[e].twinOf == KeyMap::kEmpty) {
        m.rest = lo.rest + (hi.rest - lo.rest) * 0.5f;
        m.pos = lo.pos + (hi.pos - lo.pos) * 0.5f;
      } else {
        // At the very point of its twin's midpoint, so that both sides weld there.
        const Vert& made = mesh.verts[midOf[listed[e].twinOf]];
        m.rest = made.rest;
        m.pos = made.pos;
      }
      m.uv = lo.uv + (hi.uv - lo.uv) * 0.5f;
      m.nrm = norm(lo.nrm + (hi.nrm - lo.nrm) * 0.5f);
      mergeWeights(lo, hi, 0.5f, m);
      m.tag = lo.tag;
      m.onCut = 0;
      midOf[e] = static_cast<uint32_t>(mesh.verts.size());
      mesh.verts.push_back(m);
      ++added;
    }

    rebuilt.clear();
    rebuilt.reserve(mesh.tris.size() + listed.size() * 3);
    for (const Tri& t : mesh.tris) {
      const uint32_t* c = t.v;
      uint32_t m[3];
      bool has[3];
      int count = 0;
      for (int e = 0; e < 3; ++e) {
        const uint32_t idx = edgeIndex.find(vertexPairKey(c[e], c[(e + 1) % 3]));
        has[e] = idx != KeyMap::kEmpty;
        m[e] = has[e] ? midOf[idx] : 0;
        count += has[e] ? 1 : 0;
      }
      auto emit = [&](uint32_t a, uint32_t b, uint32_t d) { rebuilt.push_back({{a, b, d}, t.mat}); };
      if (count == 0) {
        rebuilt.push_back(t);
      } else if (count == 1) {
        const int e = has[0] ? 0 : has[1] ? 1 : 2;
        emit(c[e], m[e], c[(e + 2) % 3]);
        emit(m[e], c[(e + 1) % 3], c[(e + 2) % 3]);
      } else if (count == 2) {
        int i = 0;
        while (!(has[i] && has[(i + 1) % 3])) ++i;
        const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
        emit(m[i], c[i1], m[i1]);
        emit(c[i], m[i], m[i1]);
        emit(c[i], m[i1], c[i2]);
      } else {
        emit(c[0], m[0], m[2]);
        emit(m[0], c[1], m[1]);
        emit(m[2], m[1], c[2]);
        emit(m[0], m[1], m[2]);
      }
    }
    mesh.tris.swap(rebuilt);
  }
  for (std::size_t i = values.size(); i < mesh.verts.size(); ++i)
    values.push_back(fieldAtAsFirst(field, mesh.verts[i]));
  return added;
}

inline double monotonicMs() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<double>(ns.count()) / 1e6;
}

// The piece keeps only its own bones: a vertex that also hung on other bones becomes rigid on
// its heaviest piece bone (on pieceBone when it has none) where it lies now, its rest position
// recomputed from its posed one. Every bone of pieceSet and pieceBone must have a matrix.
inline void rebindPiece(Mesh& piece, std::vector<bool> const& pieceSet, std::vector<Mat> const& mats,
                        int pieceBone) {
  std::vector<Mat> invOf(mats.size());
  std::vector<uint8_t> invReady(mats.size(), 0);
  for (Vert& v : piece.verts) {
    bool cleared = false;
    for (int i = 0; i < 4; ++i)
      if (v.weight[i] > 0.0f && !boneInSet(pieceSet, v.bone[i])) {
        v.weight[i] = 0.0f;
        cleared = true;
      }
    if (!cleared) continue;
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
}

}  // namespace detail

// The openings of a mesh along its vertices marked onCut: each a list of vertex indices in
// order round the opening. An edge between two cut vertices that only one triangle uses
// (after welding) borders an opening; the walk follows such edges against their triangles'
// winding. Closed loops of three or more vertices are kept, open chains of eight or more.
inline std::vector<std::vector<uint32_t>> cutLoopsAsFirst(Mesh const& mesh) {
  std::vector<std::vector<uint32_t>> loops;
  const std::vector<uint32_t> w = weldIds(mesh);

  struct PairUse {
    uint32_t count;
    uint32_t a, b;  // the last edge that used the pair, in its triangle's direction
  };
  std::vector<PairUse> pairs;
  detail::KeyMap pairIndex(64);
  for (const Tri& t : mesh.tris)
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

  // Per welded vertex, the list of (next welded vertex, vertex) steps, in pair order.
  const std::size_t nv = mesh.verts.size();
  std::vector<uint32_t> start(nv + 1, 0);
  for (const PairUse& p : pairs)
    if (p.count == 1) ++start[w[p.b] + 1];
  for (std::size_t i = 0; i < nv; ++i) start[i + 1] += start[i];
  std::vector<std::pair<uint32_t, uint32_t>> steps(start[nv]);
  std::vector<uint32_t> cursor(start.begin(), start.end() - 1);
  for (const PairUse& p : pairs)
    if (p.count == 1) steps[cursor[w[p.b]]++] = {w[p.a], p.a};
  cursor.assign(start.begin(), start.end() - 1);

  // Walks start first from the heads of open chains (welded vertices no step leads to), so
  // that a chain is walked whole rather than in pieces from its middle, then from every
  // other welded vertex in index order.
  std::vector<uint8_t> reached(nv, 0);
  for (const auto& step : steps) reached[step.first] = 1;
  std::vector<uint32_t> order;
  for (std::size_t s = 0; s < nv; ++s)
    if (start[s] != start[s + 1] && !reached[s]) order.push_back(static_cast<uint32_t>(s));
  for (std::size_t s = 0; s < nv; ++s)
    if (start[s] != start[s + 1] && reached[s]) order.push_back(static_cast<uint32_t>(s));

  constexpr std::size_t kMaxLoop = 100000;
  for (const uint32_t s : order) {
    if (cursor[s] == start[s + 1]) continue;
    std::vector<uint32_t> loop;
    std::size_t c = s;
    bool closed = false;
    while (true) {
      if (cursor[c] == start[c + 1]) break;  // no list or nothing left: an open chain
      const auto step = steps[cursor[c]++];
      loop.push_back(step.second);
      c = step.first;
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

// Cuts a posed skinned mesh in two along the request's ragged surface. The input is left as
// it is; mats holds one rest-to-posed matrix per bone of skel and the vertices' pos are their
// posed positions. A request whose piece bone is not a bone of the skeleton, or matrices that
// do not cover the skeleton, give two empty meshes and a report that says why.
inline CutResult cut(Mesh const& mesh, Skeleton const& skel, std::vector<Mat> const& mats,
                     CutSpec const& spec, CapStyle const& style = CapStyle{}) {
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

  Mesh M = mesh;
  const Field F(spec, skel, mats);
  const double t0 = detail::monotonicMs();
  std::vector<float> values;
  result.splits = detail::refineWithValuesAsFirst(M, F, spec, values);
  const double t1 = detail::monotonicMs();

  Mesh body, piece;
  body.boneSecs = M.boneSecs;
  piece.boneSecs = M.boneSecs;

  detail::GrowingWelds welds(M.verts.size() * 2);
  welds.extend(M.verts);
  {
    detail::EdgeSplitter splitter(M, F, values, welds.ids());
    const std::size_t triCount = M.tris.size();
    body.tris.reserve(triCount);
    piece.tris.reserve(triCount);
    for (std::size_t ti = 0; ti < triCount; ++ti) {
      const Tri t = M.tris[ti];
      bool onPiece[3];
      int count = 0;
      for (int k = 0; k < 3; ++k) {
        onPiece[k] = values[t.v[k]] > 0.0f;
        count += onPiece[k] ? 1 : 0;
      }
      if (count == 0) {
        body.tris.push_back(t);
        continue;
      }
      if (count == 3) {
        piece.tris.push_back(t);
        continue;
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
  body.verts = M.verts;
  piece.verts = M.verts;
  const double t2 = detail::monotonicMs();

  welds.extend(M.verts);  // the split vertices
  const std::vector<uint32_t>& weld = welds.ids();
  const int toBody = detail::moveIslands(piece, body, weld);
  const int toPiece = detail::moveIslands(body, piece, weld);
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
    const std::vector<std::vector<uint32_t>> loops = cutLoopsAsFirst(side);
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

  compactAsFirst(body);
  compactAsFirst(piece);

  detail::rebindPiece(piece, F.piece, mats, spec.pieceBone);

  result.body = std::move(body);
  result.piece = std::move(piece);
  return result;
}

}  // namespace reference_cut
