// Meshes compared bit for bit, for the tests that hold a mesh operation against itself: a second
// run, another thread, the same operation as first written. A difference names the first vertex
// or triangle that differs, the field within it and both values, so that a failure says whether
// a position drifted by one ulp or a corner points elsewhere.
#pragma once

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "flesh/mesh.h"

namespace meshbits {

inline uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

inline bool sameBits(float a, float b) { return bits(a) == bits(b); }

inline bool sameBits(flesh::V3 a, flesh::V3 b) {
  return sameBits(a.x, b.x) && sameBits(a.y, b.y) && sameBits(a.z, b.z);
}

// The first field in which two vertices differ, with both values; "" when they are the same to
// the bit, field by field (the record's padding carries nothing and is not compared).
inline std::string vertDifference(flesh::Vert const& a, flesh::Vert const& b) {
  struct Real {
    const char* name;
    float a, b;
  };
  const Real reals[] = {
      {"rest.x", a.rest.x, b.rest.x},
      {"rest.y", a.rest.y, b.rest.y},
      {"rest.z", a.rest.z, b.rest.z},
      {"pos.x", a.pos.x, b.pos.x},
      {"pos.y", a.pos.y, b.pos.y},
      {"pos.z", a.pos.z, b.pos.z},
      {"nrm.x", a.nrm.x, b.nrm.x},
      {"nrm.y", a.nrm.y, b.nrm.y},
      {"nrm.z", a.nrm.z, b.nrm.z},
      {"uv.x", a.uv.x, b.uv.x},
      {"uv.y", a.uv.y, b.uv.y},
      {"weight[0]", a.weight[0], b.weight[0]},
      {"weight[1]", a.weight[1], b.weight[1]},
      {"weight[2]", a.weight[2], b.weight[2]},
      {"weight[3]", a.weight[3], b.weight[3]},
  };
  struct Code {
    const char* name;
    unsigned a, b;
  };
  const Code codes[] = {
      {"bone[0]", a.bone[0], b.bone[0]},
      {"bone[1]", a.bone[1], b.bone[1]},
      {"bone[2]", a.bone[2], b.bone[2]},
      {"bone[3]", a.bone[3], b.bone[3]},
      {"tag", a.tag, b.tag},
      {"onCut", a.onCut, b.onCut},
  };
  for (const Real& r : reals)
    if (!sameBits(r.a, r.b)) {
      std::ostringstream out;
      out.precision(9);
      out << r.name << " " << r.a << " (0x" << std::hex << bits(r.a) << ") against " << std::dec << r.b
          << " (0x" << std::hex << bits(r.b) << ")";
      return out.str();
    }
  for (const Code& c : codes)
    if (c.a != c.b) {
      std::ostringstream out;
      out << c.name << " " << c.a << " against " << c.b;
      return out.str();
    }
  return "";
}

// The first difference between two meshes' vertices and triangles, or "" when they are the same
// to the bit.
inline std::string meshDifference(flesh::Mesh const& a, flesh::Mesh const& b) {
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
    const std::string field = vertDifference(a.verts[i], b.verts[i]);
    if (!field.empty()) {
      out << "vertex " << i << " differs in " << field;
      return out.str();
    }
  }
  for (std::size_t t = 0; t < a.tris.size(); ++t) {
    const flesh::Tri &p = a.tris[t], &q = b.tris[t];
    if (p.v[0] != q.v[0] || p.v[1] != q.v[1] || p.v[2] != q.v[2] || p.mat != q.mat) {
      out << "triangle " << t << " differs: corners " << p.v[0] << " " << p.v[1] << " " << p.v[2]
          << " material " << p.mat << " against " << q.v[0] << " " << q.v[1] << " " << q.v[2] << " material "
          << q.mat;
      return out.str();
    }
  }
  return "";
}

}  // namespace meshbits
