// Checks shared by the tests of holes, blood layers, dents and soft-tissue weights.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "flesh/mesh.h"
#include "mesh_bits.h"

namespace surgery {

// The bit-for-bit comparisons, under the names these tests have long used.
using meshbits::meshDifference;
using meshbits::sameBits;

// The first use (vertex indices) of every edge that only one triangle uses after welding.
inline std::vector<std::pair<uint32_t, uint32_t>> openEdges(flesh::Mesh const& mesh) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const auto& e : fixture::detail::weldedEdges(mesh))
    if (e.second.count == 1) out.emplace_back(e.second.va, e.second.vb);
  return out;
}

// Edges that two triangles use in the same direction after welding: a triangle wound against
// its neighbours.
inline std::size_t misorientedEdges(flesh::Mesh const& mesh) {
  std::size_t bad = 0;
  for (const auto& e : fixture::detail::weldedEdges(mesh))
    if (e.second.count == 2 && e.second.forward != 1) ++bad;
  return bad;
}

// Empty when `after` has no open edge and no edge used more than twice (after welding) that
// `before` did not have; otherwise names the first. An old opening stays old when an operation
// splits it: an edge of `after` counts as old when both its ends lie, in texture space, on one
// bad edge of `before` of the same kind (every operation interpolates the texture coordinate
// along the edges it splits and leaves the others' alone, while positions may move). Meshes
// whose sub-meshes overlap in texture space could hide a new fault behind an old one: the body
// fixtures keep theirs apart. With `cutLoops`, an open edge between two vertices marked as on
// a cut is allowed too: an opening of a cut that the cut leaves uncapped. With `capsApart`, a cap's own
// centre and rings weld with nothing (fixture::detail::weldedEdges). With `wallsMayMeet`, an edge
// used an even number of times is allowed too: two whole faces pressed into one cell of the weld
// grid, as a crush does to a thin part.
inline std::string newEdgeFaults(flesh::Mesh const& before, flesh::Mesh const& after, bool cutLoops = false,
                                 bool capsApart = false, bool wallsMayMeet = false) {
  struct Bad {
    flesh::V2 a, b;
    bool open;
  };
  std::vector<Bad> old;
  for (const auto& e : fixture::detail::weldedEdges(before, capsApart))
    if (e.second.count != 2)
      old.push_back({before.verts[e.second.va].uv, before.verts[e.second.vb].uv, e.second.count == 1});
  auto onSegment = [](flesh::V2 p, flesh::V2 a, flesh::V2 b) {
    const flesh::V2 ab = b - a, ap = p - a;
    const float len2 = ab.x * ab.x + ab.y * ab.y;
    float t = len2 > 0.0f ? (ap.x * ab.x + ap.y * ab.y) / len2 : 0.0f;
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    const flesh::V2 d = p - (a + ab * t);
    return d.x * d.x + d.y * d.y < 1e-10f;
  };
  for (const auto& [key, u] : fixture::detail::weldedEdges(after, capsApart)) {
    if (u.count == 2 || (wallsMayMeet && u.count % 2 == 0)) continue;
    const flesh::V2 a = after.verts[u.va].uv, b = after.verts[u.vb].uv;
    bool known = cutLoops && u.count == 1 && after.verts[u.va].onCut && after.verts[u.vb].onCut;
    for (const Bad& o : old)
      if (o.open == (u.count == 1) && onSegment(a, o.a, o.b) && onSegment(b, o.a, o.b)) known = true;
    if (!known) {
      std::ostringstream s;
      s << fixture::detail::describe(key, u) << " used " << u.count << " times";
      return s.str();
    }
  }
  return {};
}

}  // namespace surgery
