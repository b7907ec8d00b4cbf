// Seam twins. Where the game's mesh has a texture or normal seam it keeps two vertices at one
// rest position, one for each side, so one edge of the skin is two vertex pairs: the twins. An
// operation that splits an edge of one side must split its twin as well, or the other side keeps
// a straight edge past the new vertex (a T-junction) and the seam opens as soon as the vertex
// moves. Vertices are the same when their weld ids are (the 0.05 mm grid of flesh::weldIds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "flesh/keymap.h"
#include "flesh/mesh.h"
#include "flesh/vecmath.h"

namespace flesh {
namespace detail {

// Finds the unsplit twins of a list of split edges; keeps its storage from one call to the next.
class SeamTwins {
 public:
  struct Twin {
    uint32_t lo, hi;  // the twin's vertices, lo < hi
    uint32_t of;      // index of the split edge it is the twin of
  };

  // The twins of the `count` split edges, each given by edgeKey(e) as the vertex pair key
  // (lower index in the high half). `isSplit(key)` tells whether a vertex pair is split already.
  // Twins come in the order of the triangles and corners that use them, each once. Where no two
  // vertices share a place among the split edges' ends, that costs one pass over the vertices.
  // `nearVerts` and `nearTris`, when given, hold every vertex and triangle that can be a twin's
  // (all within the split edges' reach); else every vertex and triangle is looked at.
  template <class EdgeKey, class IsSplit>
  std::vector<Twin> const& find(std::vector<Vert> const& verts, std::vector<Tri> const& tris,
                                std::size_t count, EdgeKey edgeKey, IsSplit isSplit,
                                std::vector<uint32_t> const* nearVerts = nullptr,
                                std::vector<uint32_t> const* nearTris = nullptr) {
    found_.clear();
    if (count == 0) return found_;
    if (endId_.size() < verts.size()) endId_.resize(verts.size(), KeyMap::kEmpty);
    ends_.clear();
    ends_.reserve(count * 2);
    touched_.clear();

    // One id per weld key among the split edges' ends, and their box in rest space.
    uint32_t ids = 0;
    bool shared = false;  // two vertices at one place
    V3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    for (std::size_t e = 0; e < count; ++e) {
      const uint64_t k = edgeKey(e);
      for (uint32_t v : {static_cast<uint32_t>(k >> 32), static_cast<uint32_t>(k & 0xFFFFFFFFu)}) {
        if (endId_[v] != KeyMap::kEmpty) continue;
        uint64_t key;
        if (!weldKey(verts[v].rest, key)) continue;  // welds with nothing
        const uint32_t id = ends_.insert(key, ids);
        if (id == ids)
          ++ids;
        else
          shared = true;
        endId_[v] = id;
        touched_.push_back(v);
        const V3 p = verts[v].rest;
        lo = {p.x < lo.x ? p.x : lo.x, p.y < lo.y ? p.y : lo.y, p.z < lo.z ? p.z : lo.z};
        hi = {p.x > hi.x ? p.x : hi.x, p.y > hi.y ? p.y : hi.y, p.z > hi.z ? p.z : hi.z};
      }
    }

    // Other vertices on those grid points: without any, no split edge has a twin.
    constexpr float kSlack = 1e-4f;  // two grid steps
    lo = lo - V3{kSlack, kSlack, kSlack};
    hi = hi + V3{kSlack, kSlack, kSlack};
    const std::size_t vertCount = nearVerts ? nearVerts->size() : verts.size();
    for (std::size_t k = 0; k < vertCount; ++k) {
      const std::size_t v = nearVerts ? (*nearVerts)[k] : k;
      const V3 p = verts[v].rest;
      if (!(p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z && p.z <= hi.z)) continue;
      if (endId_[v] != KeyMap::kEmpty) continue;
      uint64_t key;
      if (!weldKey(p, key)) continue;
      const uint32_t id = ends_.find(key);
      if (id == KeyMap::kEmpty) continue;
      endId_[v] = id;
      touched_.push_back(static_cast<uint32_t>(v));
      shared = true;
    }

    if (shared) {
      pairs_.clear();
      for (std::size_t e = 0; e < count; ++e) {
        const uint64_t k = edgeKey(e);
        const uint32_t a = endId_[k >> 32], b = endId_[k & 0xFFFFFFFFu];
        if (a != KeyMap::kEmpty && b != KeyMap::kEmpty && a != b)
          pairs_.insert(vertexPairKey64(a, b), static_cast<uint32_t>(e));
      }
      seen_.clear();
      const std::size_t triCount = nearTris ? nearTris->size() : tris.size();
      for (std::size_t k = 0; k < triCount; ++k) {
        const Tri& t = tris[nearTris ? (*nearTris)[k] : k];
        for (int c = 0; c < 3; ++c) {
          const uint32_t p = t.v[c], q = t.v[c == 2 ? 0 : c + 1];
          const uint32_t a = endId_[p], b = endId_[q];
          if (a == KeyMap::kEmpty || b == KeyMap::kEmpty || a == b) continue;
          const uint64_t key = vertexPairKey64(p, q);
          if (isSplit(key)) continue;
          const uint32_t of = pairs_.find(vertexPairKey64(a, b));
          if (of == KeyMap::kEmpty) continue;
          const uint32_t next = static_cast<uint32_t>(found_.size());
          if (seen_.insert(key, next) != next) continue;
          found_.push_back({p < q ? p : q, p < q ? q : p, of});
        }
      }
    }

    for (uint32_t v : touched_) endId_[v] = KeyMap::kEmpty;
    return found_;
  }

 private:
  static uint64_t vertexPairKey64(uint32_t a, uint32_t b) {
    return a < b ? (static_cast<uint64_t>(a) << 32) | b : (static_cast<uint64_t>(b) << 32) | a;
  }

  std::vector<Twin> found_;
  std::vector<uint32_t> endId_;    // per vertex: id of its weld key among the ends, or kEmpty
  std::vector<uint32_t> touched_;  // vertices whose endId_ is set
  KeyMap ends_;                    // weld key -> id
  KeyMap pairs_;                   // pair of ids -> split edge
  KeyMap seen_;                    // twins found in this call
};

}  // namespace detail
}  // namespace flesh
