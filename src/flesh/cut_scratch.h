// The cut's working storage, apart from the cut itself so that a caller can keep one without
// the whole cut in view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "flesh/keymap.h"
#include "flesh/mesh.h"

namespace flesh {
namespace detail {

// Stands for the weld key of a position that has none: a key's top bit is always clear.
inline constexpr uint64_t kNoWeldKey = ~0ull;

// Weld ids of a mesh that grows: what flesh::weldIds gives for its vertices so far, extended
// as vertices are appended. Its table holds only the index of each weld cell's first vertex
// (the key is in the list of keys beside it) and is sized to the vertices it is reset for, at
// most half full: a quarter of the memory of a table of key and value records rounded up to a
// power of two, or less, so that on a large limb it stays in cache while the vertices stream by.
class GrowingWelds {
 public:
  GrowingWelds() = default;
  explicit GrowingWelds(std::size_t expected) { reset(expected); }

  // Empty again, with room for `expected` vertices; the storage is kept.
  void reset(std::size_t expected) {
    ids_.clear();
    ids_.reserve(expected);
    keys_.clear();
    keys_.reserve(expected);
    cells_.assign(2 * expected + 16, kNone);
    held_ = 0;
  }

  void extend(std::vector<Vert> const& verts) {
    const std::size_t from = ids_.size();
    ids_.resize(verts.size());
    keys_.resize(verts.size());
    for (std::size_t i = from; i < verts.size(); ++i) {
      uint64_t key;
      const uint32_t self = static_cast<uint32_t>(i);
      if (weldKey(verts[i].rest, key)) {
        keys_[i] = key;
        ids_[i] = enter(key, self);
      } else {
        ids_[i] = self;
        keys_[i] = kNoWeldKey;
      }
    }
  }
  std::vector<uint32_t> const& ids() const { return ids_; }
  // Per vertex, the weld key of its rest position, kNoWeldKey where it has none.
  std::vector<uint64_t> const& keys() const { return keys_; }
  // The first vertex whose rest position has this weld key, or KeyMap::kEmpty.
  uint32_t firstAt(uint64_t key) const {
    if (cells_.empty()) return KeyMap::kEmpty;
    const WeldSlots<false, const uint32_t> table{cells_.data(), cells_.size()};
    return table.find(key, [&](uint32_t v) { return keys_[v] == key; });
  }

 private:
  static constexpr uint32_t kNone = KeyMap::kEmpty;
  static_assert(kNone == WeldSlots<false>::kNone, "an empty cell reads as no vertex");

  // Scaled to the table's size, which is no power of two.
  WeldSlots<false> table() { return {cells_.data(), cells_.size()}; }

  // The first vertex in key's cell, `self` when it is the first.
  uint32_t enter(uint64_t key, uint32_t self) {
    if ((held_ + 1) * 2 > cells_.size()) grow();
    const uint32_t first = table().enter(key, self, [&](uint32_t v) { return keys_[v] == key; });
    if (first == self) ++held_;
    return first;
  }

  // More vertices than it was reset for: twice the room, every cell entered again.
  void grow() {
    std::vector<uint32_t> held;
    held.reserve(held_);
    for (const uint32_t v : cells_)
      if (v != kNone) held.push_back(v);
    cells_.assign(2 * cells_.size() + 16, kNone);
    // Each is the only vertex of its cell: none is found, each takes the first free slot.
    for (const uint32_t v : held) table().enter(keys_[v], v, [](uint32_t) { return false; });
  }

  std::vector<uint32_t> cells_;  // per cell of the table, its first vertex or kNone
  std::size_t held_ = 0;         // cells in use
  std::vector<uint32_t> ids_;
  std::vector<uint64_t> keys_;
};

// Working storage of the piece's rebinding (its rebound vertices, the bones' inverses, and the
// maps that keep rebound vertices out of other vertices' weld cells): kept from cut to cut where
// the caller lends it, so that a rebinding lays out no fresh memory.
struct RebindScratch {
  std::vector<uint32_t> rebound;  // the vertices made rigid, in index order
  std::vector<Mat> inverse;       // per bone, its matrix inverted once a vertex needs it
  std::vector<uint8_t> inverted;  // per bone, whether inverse holds it yet
  std::vector<uint32_t> slot;     // per vertex, its place among the rebound ones
  KeyMap first;                   // weld cell -> the first vertex in it
  KeyMap rows;                    // the rows of cells along x that rebound vertices start on
};

// Working storage of the island rounds: kept from round to round, and from cut to cut where
// the caller lends it, so that a round lays out no fresh memory.
struct IslandScratch {
  struct Edge {     // edge k of triangle t is entry 3 t + k
    uint32_t far;   // the edge's higher weld id
    uint32_t next;  // the next edge listed at the same lower weld id
  };
  struct Seen {
    uint32_t group;  // the lower weld id whose edges were last looked at here
    uint32_t edge;   // the first edge of that group with this higher id
  };
  std::vector<uint32_t> head;    // per weld id, the last edge whose lower end it is
  std::vector<Edge> edges;       // three per triangle
  std::vector<Seen> seen;        // per weld id, as the higher end of an edge
  std::vector<uint32_t> parent;  // per triangle, a triangle of its island, never a later one
  std::vector<int32_t> label;
  std::vector<uint32_t> size;
  std::vector<uint8_t> touches;  // per island: 0 stays, 1 small, 2 small and on the cut
};

}  // namespace detail

// The cut's working storage: the refined copy, both sides' lists as they are split and capped,
// the field values, weld ids and island lists. A caller that keeps one from cut to cut (one per
// thread) lends it to every cut, so that none lays out fresh memory for its work; only the two
// meshes it gives are new. The results are the same without it.
struct CutScratch {
  Mesh work;                     // the refined copy; its vertex list then serves the body
  std::vector<Vert> pieceVerts;  // the piece's vertices while it is split and capped
  std::vector<Tri> bodyTris, pieceTris;
  std::vector<float> values;
  std::vector<uint8_t> standIn;
  detail::GrowingWelds welds;
  detail::IslandScratch islands;
  std::vector<uint32_t> order, remap;  // the compaction's
  std::vector<uint64_t> pieceKeys;     // the rebinding's: the piece's weld keys, its scratch
  detail::RebindScratch rebind;
};

}  // namespace flesh
