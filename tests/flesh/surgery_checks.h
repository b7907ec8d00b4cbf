// Checks shared by the tests of holes, blood layers, dents and soft-tissue weights.
#pragma once

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "flesh/mesh.h"

namespace surgery {

inline bool sameBits(float a, float b) {
  uint32_t x, y;
  std::memcpy(&x, &a, 4);
  std::memcpy(&y, &b, 4);
  return x == y;
}

inline bool sameBits(flesh::V3 a, flesh::V3 b) {
  return sameBits(a.x, b.x) && sameBits(a.y, b.y) && sameBits(a.z, b.z);
}

// Empty when the two vertices are the same to the bit, field by field.
inline bool sameVert(flesh::Vert const& a, flesh::Vert const& b) {
  bool same = sameBits(a.rest, b.rest) && sameBits(a.pos, b.pos) && sameBits(a.nrm, b.nrm) &&
              sameBits(a.uv.x, b.uv.x) && sameBits(a.uv.y, b.uv.y) && a.tag == b.tag && a.onCut == b.onCut;
  for (int k = 0; k < 4; ++k) same = same && a.bone[k] == b.bone[k] && sameBits(a.weight[k], b.weight[k]);
  return same;
}

// Empty when the meshes' vertices and triangles are identical to the bit; otherwise the first
// difference.
inline std::string meshDifference(flesh::Mesh const& a, flesh::Mesh const& b) {
  std::ostringstream s;
  if (a.verts.size() != b.verts.size()) {
    s << "vertex counts " << a.verts.size() << " and " << b.verts.size();
    return s.str();
  }
  if (a.tris.size() != b.tris.size()) {
    s << "triangle counts " << a.tris.size() << " and " << b.tris.size();
    return s.str();
  }
  for (std::size_t i = 0; i < a.verts.size(); ++i)
    if (!sameVert(a.verts[i], b.verts[i])) {
      s << "vertex " << i << " differs";
      return s.str();
    }
  for (std::size_t i = 0; i < a.tris.size(); ++i) {
    const flesh::Tri &x = a.tris[i], &y = b.tris[i];
    if (x.v[0] != y.v[0] || x.v[1] != y.v[1] || x.v[2] != y.v[2] || x.mat != y.mat) {
      s << "triangle " << i << " differs";
      return s.str();
    }
  }
  return {};
}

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

}  // namespace surgery
