// Two meshes compared bit for bit: the first difference, for the tests that hold a mesh
// operation against the same operation as first written.
#pragma once

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "flesh/mesh.h"

namespace meshbits {

using flesh::Mesh;
using flesh::V3;

inline uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

inline bool same(V3 a, V3 b) {
  return bits(a.x) == bits(b.x) && bits(a.y) == bits(b.y) && bits(a.z) == bits(b.z);
}

// The first difference between two meshes, or "".
inline std::string difference(Mesh const& a, Mesh const& b) {
  std::ostringstream out;
  if (a.verts.size() != b.verts.size()) {
    out << a.verts.size() << " vertices against " << b.verts.size();
    return out.str();
  }
  if (a.tris.size() != b.tris.size()) {
    out << a.tris.size() << " triangles against " << b.tris.size();
    return out.str();
  }
  for (std::size_t i = 0; i < a.verts.size(); ++i) {
    const flesh::Vert &p = a.verts[i], &q = b.verts[i];
    bool equal = same(p.rest, q.rest) && same(p.pos, q.pos) && same(p.nrm, q.nrm) &&
                 bits(p.uv.x) == bits(q.uv.x) && bits(p.uv.y) == bits(q.uv.y) && p.tag == q.tag &&
                 p.onCut == q.onCut;
    for (int k = 0; k < 4; ++k)
      equal = equal && p.bone[k] == q.bone[k] && bits(p.weight[k]) == bits(q.weight[k]);
    if (!equal) {
      out << "vertex " << i << " differs";
      return out.str();
    }
  }
  for (std::size_t t = 0; t < a.tris.size(); ++t) {
    const flesh::Tri &p = a.tris[t], &q = b.tris[t];
    if (p.v[0] != q.v[0] || p.v[1] != q.v[1] || p.v[2] != q.v[2] || p.mat != q.mat) {
      out << "triangle " << t << " differs";
      return out.str();
    }
  }
  return "";
}

}  // namespace meshbits
