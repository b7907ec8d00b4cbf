// Small skinned meshes and mesh checks shared by the flesh tests and benchmarks.
//
// Every generator gives a Rig: a mesh, its skeleton and identity skinning matrices (so posed
// equals rest until `pose` is called). Meshes are built like the game's skinned geometry:
// rings of vertices round an axis with a duplicated texture seam, outward rest normals,
// triangles wound counter-clockwise seen from outside, weights sorted heaviest first.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "flesh/mesh.h"

namespace fixture {

using flesh::Mat;
using flesh::Mesh;
using flesh::V3;

struct Rig {
  Mesh mesh;
  flesh::Skeleton skel;
  std::vector<Mat> mats;
};

inline constexpr float kPi = 3.14159265358979f;

// A translation as an affine matrix.
inline Mat translation(V3 t) {
  Mat m;
  m.origin = t;
  return m;
}

// Rotation by `angle` radians about the axis through `pivot` along `axis` (unit), right-handed.
inline Mat rotationAbout(V3 pivot, V3 axis, float angle) {
  const float c = std::cos(angle), s = std::sin(angle), k = 1.0f - c;
  const V3 a = axis;
  // Row i is the image of basis vector i.
  Mat r;
  r.xAxis = {c + a.x * a.x * k, a.x * a.y * k + a.z * s, a.x * a.z * k - a.y * s};
  r.yAxis = {a.y * a.x * k - a.z * s, c + a.y * a.y * k, a.y * a.z * k + a.x * s};
  r.zAxis = {a.z * a.x * k + a.y * s, a.z * a.y * k - a.x * s, c + a.z * a.z * k};
  r.origin = pivot - flesh::applyDir(r, pivot);
  return r;
}

namespace detail {

// One ring of a surface of revolution round the z axis.
struct Ring {
  float radial;  // distance from the axis
  float z;
  float nr;  // normal's radial part
  float nz;  // normal's axial part
  float v;   // texture v
};

// Sets a vertex's skin from up to two weighted bones, heaviest first, lower bone first on a tie.
inline void setSkin(flesh::Vert& vert, int b0, float w0, int b1, float w1) {
  if (w1 > w0 || (w1 == w0 && b1 < b0)) {
    std::swap(b0, b1);
    std::swap(w0, w1);
  }
  vert.bone[0] = static_cast<uint8_t>(b0);
  vert.weight[0] = w0;
  if (w1 > 0.0f) {
    vert.bone[1] = static_cast<uint8_t>(b1);
    vert.weight[1] = w1;
  }
}

// A closed surface of revolution: a pole, the rings from bottom to top, a pole. With a seam
// the first column is repeated at u = 1 (same position, different uv), as game meshes do.
inline Mesh lathe(std::vector<Ring> const& rings, float bottomZ, float topZ, int segments, bool seam) {
  Mesh m;
  const int cols = segments + (seam ? 1 : 0);
  m.verts.reserve(2 + rings.size() * static_cast<std::size_t>(cols));
  flesh::Vert pole;
  pole.rest = pole.pos = {0.0f, 0.0f, bottomZ};
  pole.nrm = {0.0f, 0.0f, -1.0f};
  pole.uv = {0.5f, 0.0f};
  m.verts.push_back(pole);
  for (const Ring& r : rings) {
    for (int j = 0; j < cols; ++j) {
      const int jj = j % segments;
      const float a = 2.0f * kPi * static_cast<float>(jj) / static_cast<float>(segments);
      const float c = std::cos(a), s = std::sin(a);
      flesh::Vert v;
      v.rest = v.pos = {r.radial * c, r.radial * s, r.z};
      v.nrm = {r.nr * c, r.nr * s, r.nz};
      v.uv = {static_cast<float>(j) / static_cast<float>(segments), r.v};
      m.verts.push_back(v);
    }
  }
  pole.rest = pole.pos = {0.0f, 0.0f, topZ};
  pole.nrm = {0.0f, 0.0f, 1.0f};
  pole.uv = {0.5f, 1.0f};
  m.verts.push_back(pole);

  const uint32_t top = static_cast<uint32_t>(m.verts.size() - 1);
  auto at = [&](std::size_t ring, int col) {
    return static_cast<uint32_t>(1 + ring * static_cast<std::size_t>(cols) +
                                 static_cast<std::size_t>(seam ? col : col % segments));
  };
  for (int j = 0; j < segments; ++j) m.tris.push_back({{0, at(0, j + 1), at(0, j)}, 0});
  for (std::size_t i = 0; i + 1 < rings.size(); ++i)
    for (int j = 0; j < segments; ++j) {
      const uint32_t a = at(i, j), b = at(i, j + 1), c = at(i + 1, j + 1), d = at(i + 1, j);
      m.tris.push_back({{a, b, d}, 0});
      m.tris.push_back({{b, c, d}, 0});
    }
  const std::size_t last = rings.size() - 1;
  for (int j = 0; j < segments; ++j) m.tris.push_back({{top, at(last, j), at(last, j + 1)}, 0});

  m.matValue = {0xFFFFFFFFu};
  m.matFlag = {0};
  m.matTexRef = {-1};
  return m;
}

// A hemisphere's rings between its pole and its equator (both excluded), bottom or top.
inline void capRings(std::vector<Ring>& out, float radius, float centreZ, int count, bool top, float vFrom,
                     float vTo) {
  for (int k = 1; k <= count; ++k) {
    const float f = static_cast<float>(k) / static_cast<float>(count + 1);
    // Latitude from the pole (-90 or +90 degrees) toward the equator.
    const float lat = top ? kPi * 0.5f * (1.0f - f) : -kPi * 0.5f * (1.0f - f);
    const float cl = std::cos(lat), sl = std::sin(lat);
    out.push_back({radius * cl, centreZ + radius * sl, cl, sl, vFrom + (vTo - vFrom) * f});
  }
  if (top) std::reverse(out.end() - count, out.end());
}

}  // namespace detail

struct CapsuleParams {
  float radius = 0.06f;      // metres
  float length = 0.5f;       // length of the cylinder between the two hemispheres
  int rings = 16;            // vertex rings along the cylinder, both ends included (at least 2)
  int segments = 16;         // vertices round the axis (at least 3)
  int capRings = 4;          // rings of each hemisphere between its pole and the cylinder
  int bones = 2;             // bones along the axis, each the parent of the next
  float blend = 0.05f;       // half width in metres of the weight blend round each joint
  bool seam = true;          // repeat the first column at u = 1
  std::vector<int32_t> ids;  // the bones' game ids; 1, 2, 3, ... when empty

  // Vertices the capsule will have.
  int vertexCount() const { return 2 + (segments + (seam ? 1 : 0)) * (rings + 2 * capRings); }
};

// Parameters of a limb-shaped capsule with about n vertices and roughly square quads.
inline CapsuleParams capsuleOfAbout(int n, int bones = 2) {
  CapsuleParams p;
  p.bones = bones;
  const float ringsPerSegment = p.length / (2.0f * kPi * p.radius);
  p.segments = std::max(8, static_cast<int>(std::lround(std::sqrt(n / (ringsPerSegment + 0.5f)))));
  p.capRings = std::max(2, p.segments / 4);
  p.rings = std::max(
      2, static_cast<int>(std::lround(static_cast<float>(n - 2) / static_cast<float>(p.segments + 1))) -
             2 * p.capRings);
  return p;
}

// A capsule along +z: bottom pole at z = 0, cylinder from z = radius to radius + length, top
// pole at length + 2 radius. Bone i has its rest origin at radius + length * i / bones on the
// axis and is the parent of bone i + 1; vertices within `blend` of a joint are weighted
// smoothly between the two bones it joins, all others are rigid on the bone of their section
// (the hemispheres on the first and the last bone).
inline Rig capsule(CapsuleParams const& p) {
  std::vector<detail::Ring> rings;
  const float total = p.length + 2.0f * p.radius;
  const float vBottom = p.radius / total, vTop = (p.radius + p.length) / total;
  detail::capRings(rings, p.radius, p.radius, p.capRings, false, 0.0f, vBottom);
  for (int i = 0; i < p.rings; ++i) {
    const float f = static_cast<float>(i) / static_cast<float>(p.rings - 1);
    rings.push_back({p.radius, p.radius + p.length * f, 1.0f, 0.0f, vBottom + (vTop - vBottom) * f});
  }
  detail::capRings(rings, p.radius, p.radius + p.length, p.capRings, true, 1.0f, vTop);

  Rig rig;
  rig.mesh = detail::lathe(rings, 0.0f, total, p.segments, p.seam);

  const float span = p.length / static_cast<float>(p.bones);
  for (int i = 0; i < p.bones; ++i) {
    flesh::Bone b;
    b.id = i < static_cast<int>(p.ids.size()) ? p.ids[static_cast<std::size_t>(i)] : i + 1;
    b.parent = i - 1;
    b.invBind = translation({0.0f, 0.0f, -(p.radius + span * static_cast<float>(i))});
    rig.skel.bones.push_back(b);
  }
  rig.mats.assign(rig.skel.bones.size(), Mat{});

  for (flesh::Vert& v : rig.mesh.verts) {
    const float z = v.rest.z - p.radius;
    int section = static_cast<int>(std::floor(z / span));
    section = std::min(std::max(section, 0), p.bones - 1);
    int b0 = section, b1 = section;
    float w1 = 0.0f;
    for (int j = 1; j < p.bones; ++j) {
      const float t = (z - span * static_cast<float>(j) + p.blend) / (2.0f * p.blend);
      if (t > 0.0f && t < 1.0f) {
        b0 = j - 1;
        b1 = j;
        w1 = t * t * (3.0f - 2.0f * t);
      }
    }
    detail::setSkin(v, b0, 1.0f - w1, b1, w1);
  }
  return rig;
}

// A sphere of `radius` round the origin on one bone at the origin: `rings` latitude rings
// between the poles and `segments` vertices round each.
inline Rig sphere(float radius, int rings, int segments) {
  std::vector<detail::Ring> r;
  for (int k = 1; k <= rings; ++k) {
    const float lat = -kPi * 0.5f + kPi * static_cast<float>(k) / static_cast<float>(rings + 1);
    r.push_back({radius * std::cos(lat), radius * std::sin(lat), std::cos(lat), std::sin(lat),
                 static_cast<float>(k) / static_cast<float>(rings + 1)});
  }
  Rig rig;
  rig.mesh = detail::lathe(r, -radius, radius, segments, true);
  flesh::Bone b;
  b.id = 1;
  rig.skel.bones.push_back(b);
  rig.mats.assign(1, Mat{});
  for (flesh::Vert& v : rig.mesh.verts) detail::setSkin(v, 0, 1.0f, 0, 0.0f);
  return rig;
}

// An open square grid of nx by ny quads, `size` metres on each side, centred on the origin
// in the z = 0 plane and facing +z, on one bone.
inline Rig grid(int nx, int ny, float size) {
  Rig rig;
  Mesh& m = rig.mesh;
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) {
      flesh::Vert v;
      const float u = static_cast<float>(i) / static_cast<float>(nx);
      const float w = static_cast<float>(j) / static_cast<float>(ny);
      v.rest = v.pos = {(u - 0.5f) * size, (w - 0.5f) * size, 0.0f};
      v.nrm = {0.0f, 0.0f, 1.0f};
      v.uv = {u, w};
      detail::setSkin(v, 0, 1.0f, 0, 0.0f);
      m.verts.push_back(v);
    }
  auto at = [&](int i, int j) { return static_cast<uint32_t>(j * (nx + 1) + i); };
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      m.tris.push_back({{at(i, j), at(i + 1, j), at(i + 1, j + 1)}, 0});
      m.tris.push_back({{at(i, j), at(i + 1, j + 1), at(i, j + 1)}, 0});
    }
  m.matValue = {0xFFFFFFFFu};
  m.matFlag = {0};
  m.matTexRef = {-1};
  flesh::Bone b;
  b.id = 1;
  rig.skel.bones.push_back(b);
  rig.mats.assign(1, Mat{});
  return rig;
}

// Skinning matrices that turn `bone` and everything below it by `angle` radians about the
// axis through the bone's rest origin along `axis`; every other bone stays put.
inline std::vector<Mat> bendAt(Rig const& rig, int bone, float angle, V3 axis = {1.0f, 0.0f, 0.0f}) {
  std::vector<Mat> mats(rig.skel.bones.size(), Mat{});
  const V3 pivot = flesh::inverse(rig.skel.bones[static_cast<std::size_t>(bone)].invBind).origin;
  const Mat r = rotationAbout(pivot, flesh::norm(axis), angle);
  const std::vector<bool> moved = flesh::subtree(rig.skel, bone);
  for (std::size_t i = 0; i < mats.size(); ++i)
    if (moved[i]) mats[i] = r;
  return mats;
}

// Sets the rig's matrices and poses every vertex: its posed position is the weighted blend of
// its bones' matrices applied to its rest position.
inline void pose(Rig& rig, std::vector<Mat> mats) {
  rig.mats = std::move(mats);
  for (flesh::Vert& v : rig.mesh.verts) {
    V3 p{0.0f, 0.0f, 0.0f};
    float sum = 0.0f;
    for (int i = 0; i < 4; ++i)
      if (v.weight[i] > 0.0f) {
        p += flesh::applyPoint(rig.mats[v.bone[i]], v.rest) * v.weight[i];
        sum += v.weight[i];
      }
    v.pos = sum > 0.0f ? p * (1.0f / sum) : v.rest;
  }
}

namespace detail {

inline uint64_t edgeKey(uint32_t a, uint32_t b) {
  if (a > b) std::swap(a, b);
  return (static_cast<uint64_t>(a) << 32) | b;
}

struct EdgeUse {
  int count = 0;
  int forward = 0;  // uses from the lower welded id to the higher
  std::size_t firstTri = 0;
  uint32_t va = 0, vb = 0;  // the first use's vertex indices
};

// Edge uses after welding by rest position (flesh::weldIds), in order of first use. Triangles
// that collapse once welded (two corners on one grid point) are left out: their neighbours
// still meet each other along the collapsed triangle's remaining edge. With `capsApart` the
// vertices a cap makes inside itself (its centre and rings, tag 2) weld with nothing: they are
// no vertex of the skin, and on a cap a few millimetres wide they come closer than the grid.
inline std::vector<std::pair<uint64_t, EdgeUse>> weldedEdges(Mesh const& mesh, bool capsApart = false) {
  std::vector<uint32_t> w = flesh::weldIds(mesh);
  if (capsApart)
    for (std::size_t i = 0; i < w.size(); ++i)
      if (mesh.verts[i].tag == 2) w[i] = static_cast<uint32_t>(i);
  std::map<uint64_t, std::size_t> index;
  std::vector<std::pair<uint64_t, EdgeUse>> edges;
  for (std::size_t t = 0; t < mesh.tris.size(); ++t) {
    const uint32_t* c = mesh.tris[t].v;
    const uint32_t a = w[c[0]], b = w[c[1]], d = w[c[2]];
    if (a == b || b == d || d == a) continue;
    for (int e = 0; e < 3; ++e) {
      const uint32_t from = c[e], to = c[(e + 1) % 3];
      const uint64_t key = edgeKey(w[from], w[to]);
      auto it = index.find(key);
      if (it == index.end()) {
        it = index.emplace(key, edges.size()).first;
        EdgeUse u;
        u.firstTri = t;
        u.va = from;
        u.vb = to;
        edges.emplace_back(key, u);
      }
      EdgeUse& u = edges[it->second].second;
      ++u.count;
      if (w[from] < w[to]) ++u.forward;
    }
  }
  return edges;
}

inline std::string describe(uint64_t key, EdgeUse const& u) {
  std::ostringstream s;
  s << "edge of welded vertices " << (key >> 32) << "-" << (key & 0xFFFFFFFFu) << " (vertices " << u.va << "-"
    << u.vb << ", first in triangle " << u.firstTri << ")";
  return s.str();
}

}  // namespace detail

// Empty when the mesh is closed: after welding by rest position every edge is used by exactly
// two triangles. Otherwise names the first bad edge in triangle order and its use count.
inline std::string closureError(Mesh const& mesh) {
  for (const auto& [key, u] : detail::weldedEdges(mesh))
    if (u.count != 2) {
      std::ostringstream s;
      s << detail::describe(key, u) << " used " << u.count << " times";
      return s.str();
    }
  return {};
}

// Empty when the mesh is closed and consistently wound: every welded edge is used once in each
// direction. Otherwise names the first edge that is not.
inline std::string orientationError(Mesh const& mesh) {
  for (const auto& [key, u] : detail::weldedEdges(mesh))
    if (u.count != 2 || u.forward != 1) {
      std::ostringstream s;
      s << detail::describe(key, u) << " used " << u.forward << " times forward and " << u.count - u.forward
        << " times backward";
      return s.str();
    }
  return {};
}

// Empty when every vertex's skin is well formed: weights finite and not negative, positive
// slots first in descending order (the lower bone first among equals), their bones distinct
// and below boneCount, and their sum 1 within 1e-5. Otherwise names the first bad vertex.
inline std::string weightError(Mesh const& mesh, std::size_t boneCount) {
  for (std::size_t i = 0; i < mesh.verts.size(); ++i) {
    const flesh::Vert& v = mesh.verts[i];
    const char* fault = nullptr;
    float sum = 0.0f;
    for (int k = 0; k < 4 && !fault; ++k) {
      const float w = v.weight[k];
      if (!std::isfinite(w) || w < 0.0f)
        fault = "weight not finite or negative";
      else if (k > 0 && w > v.weight[k - 1])
        fault = "weights not in descending order";
      else if (k > 0 && w > 0.0f && w == v.weight[k - 1] && v.bone[k] < v.bone[k - 1])
        fault = "equal weights not in ascending bone order";
      else if (w > 0.0f && v.bone[k] >= boneCount)
        fault = "bone outside the skeleton";
      for (int j = 0; j < k && !fault; ++j)
        if (w > 0.0f && v.bone[j] == v.bone[k]) fault = "one bone in two slots";
      sum += w;
    }
    if (!fault && !(std::fabs(sum - 1.0f) <= 1e-5f)) fault = "weights do not sum to 1";
    if (fault) {
      std::ostringstream s;
      s << "vertex " << i << ": " << fault << " (bones " << int(v.bone[0]) << " " << int(v.bone[1]) << " "
        << int(v.bone[2]) << " " << int(v.bone[3]) << ", weights " << v.weight[0] << " " << v.weight[1] << " "
        << v.weight[2] << " " << v.weight[3] << ")";
      return s.str();
    }
  }
  return {};
}

}  // namespace fixture
