// Bullet wounds: the ray cast that finds where a shot enters and leaves a skinned mesh, and the
// punch that opens a ragged round hole there and lines it with a short tunnel.
//
// A hole is made in three stages: the skin round the wound point is refined, the hole is cut
// out along a noisy outline (the cut's crossing vertices become the rim), and five rings of
// new vertices run from the rim into the body to one centre vertex. Entry and exit wounds
// differ in their rim table (an exit's first ring is an everted lip), noise and depth.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "flesh/keymap.h"
#include "flesh/local_refine.h"
#include "flesh/mesh.h"
#include "flesh/noise.h"
#include "flesh/vecmath.h"

namespace flesh {

// One hole to punch, in posed space, metres.
struct WoundSpec {
  V3 point;                 // centre of the hole on the skin
  V3 dir;                   // outward axis of the hole (the hit triangle's normal)
  V3 inward;                // the way the tunnel runs into the body
  float radius = 0.0f;      // hole radius
  float roughness = 0.0f;   // relative amplitude of the outline's angular noise
  uint8_t exit = 0;         // 0 entry wound, 1 exit wound
  uint32_t seed = 0;        // seed of the outline noise
  int16_t mat = 0;          // material of the tunnel triangles
  int32_t skipMat = -1;     // material whose triangles give no rim points; -1 none
  float depthScale = 1.0f;  // factor on the depth of every ring and of the centre
};

struct RayHit {
  bool hit = false;
  V3 point;     // posed space
  V3 normal;    // outward unit normal of the hit triangle
  float t = 0;  // ray parameter of the hit; tmax when nothing was hit
};

// Nearest triangle hit by origin + t * dir with tmin < t < tmax, on the posed mesh. `dir` is
// used as given, so t is in units of its length. With `front` only triangles facing the ray
// count (their outward normal against dir), otherwise only those facing away; edge-on
// triangles count for both. Among equal t the earlier triangle wins.
inline RayHit rayBody(Mesh const& mesh, std::vector<Mat> const& mats, V3 origin, V3 dir, float tmin,
                      float tmax, bool front) {
  RayHit best;
  best.t = tmax;
  for (const Tri& tri : mesh.tris) {
    const V3 a = mesh.verts[tri.v[0]].pos;
    const V3 e1 = mesh.verts[tri.v[1]].pos - a;
    const V3 e2 = mesh.verts[tri.v[2]].pos - a;
    const V3 pv = cross(dir, e2);
    const float det = dot(e1, pv);
    // Written as "not inside" so that a NaN anywhere rejects the triangle.
    if (!(std::fabs(det) >= 1e-10f)) continue;
    const float inv = 1.0f / det;
    const V3 tv = origin - a;
    const float u = dot(tv, pv) * inv;
    if (!(u >= 0.0f && u <= 1.0f)) continue;
    const V3 qv = cross(tv, e1);
    const float v = dot(dir, qv) * inv;
    if (!(v >= 0.0f && u + v <= 1.0f)) continue;
    const float t = dot(e2, qv) * inv;
    if (!(t > tmin) || !(t < best.t)) continue;
    const V3 n = triOut(mesh, mats, tri);
    const float facing = dot(dir, n);
    if (front ? facing > 0.0f : facing < 0.0f) continue;
    best.hit = true;
    best.t = t;
    best.point = origin + dir * t;
    best.normal = n;
  }
  return best;
}

namespace detail {

// The wound's frame and outline, shared by the cut and the tunnel.
struct HoleShape {
  V3 point, dir, u, w;
  float radius, roughness, reach;
  bool exit;
  Noise noise{0};
  float seedZ;
  bool hasBone = false;
  bool mask[256] = {};

  // Hole value of a vertex: above 0 inside the hole, -1 well outside it.
  float value(std::vector<Mat> const& mats, Vert const& v) const {
    const V3 d = v.pos - point;
    const float dist = length(d);
    if (!(dist <= reach)) return -1.0f;  // a NaN position is outside too
    if (hasBone && !mask[v.bone[heaviestSlot(v)]]) return -1.0f;
    const float a = dot(d, dir);
    // The far side of a thin limb faces away and lies deep along the axis: leave it.
    if (dot(norm(skinnedNormal(mats, v)), dir) < 0.05f && std::fabs(a) > 0.5f * radius) return -1.0f;
    const V3 r = d - dir * a;
    const float theta = std::atan2(dot(r, w), dot(r, u));
    const float ct = std::cos(theta), st = std::sin(theta);
    float n = 1.3f * noise.at({2.2f * ct, 2.2f * st, seedZ});
    if (exit) n += 0.5f * noise.at({6.0f * ct, 6.0f * st, 3.3f});
    return radius * (1.0f + roughness * n) - length(r);
  }
};

// Lerp of two vertices for a vertex made where the hole's outline crosses the edge p-q.
inline Vert crossingVert(Vert const& p, Vert const& q, float t) {
  Vert c;
  c.rest = p.rest + (q.rest - p.rest) * t;
  c.pos = p.pos + (q.pos - p.pos) * t;
  c.nrm = norm(p.nrm + (q.nrm - p.nrm) * t);
  c.uv = p.uv + (q.uv - p.uv) * t;
  c.tag = p.tag;
  c.onCut = 1;
  mergeWeights(p, q, t, c);
  return c;
}

}  // namespace detail

// Punches one hole into the mesh in place: verts and tris grow, the per-material arrays are
// left alone (spec.mat and spec.skipMat must already exist). Returns true when a hole with its
// tunnel was made; false leaves the mesh's triangles closed where they were (unused vertices
// may remain). When log is set, one line is appended.
inline bool punch(Mesh& mesh, std::vector<Mat> const& mats, WoundSpec const& spec, std::string* log) {
  // Rim rings {radius factor, depth in metres}, ring 1 first. An exit's first ring is wider
  // than the hole and stands out of the skin: the everted lip of an exit wound.
  static constexpr float kIn[4][2] = {{0.8f, 0.0012f}, {0.58f, 0.007f}, {0.36f, 0.018f}, {0.16f, 0.032f}};
  static constexpr float kOut[4][2] = {{1.16f, -0.0035f}, {0.82f, 0.004f}, {0.52f, 0.016f}, {0.24f, 0.034f}};
  constexpr float kCentreIn = 0.042f, kCentreOut = 0.05f;

  detail::HoleShape hole;
  hole.point = spec.point;
  hole.dir = norm(spec.dir);
  const V3 ref = std::fabs(hole.dir.z) < 0.9f ? V3{0.0f, 0.0f, 1.0f} : V3{1.0f, 0.0f, 0.0f};
  hole.u = norm(cross(hole.dir, ref));
  hole.w = cross(hole.dir, hole.u);
  hole.radius = spec.radius;
  hole.roughness = spec.roughness;
  hole.reach = 2.2f * spec.radius * (1.0f + spec.roughness) + 0.01f;
  hole.exit = spec.exit != 0;
  hole.noise = Noise(spec.seed);
  hole.seedZ = static_cast<float>(spec.seed % 97u);
  const V3 point = hole.point, dir = hole.dir;

  // Hole bone and bone mask, on the mesh as it comes in: the skin of bones that share no
  // vertices with the hit bone near the hole (a torso beside a shot arm) stays closed.
  {
    float best = 1e9f;
    int bone = -1;
    for (const Vert& v : mesh.verts) {
      const float dist = length(v.pos - point);
      if (!(dist < best)) continue;
      if (!(dot(norm(skinnedNormal(mats, v)), dir) > 0.0f)) continue;
      best = dist;
      bone = v.bone[heaviestSlot(v)];
    }
    if (bone >= 0) {
      hole.hasBone = true;
      hole.mask[bone] = true;
      const float near = 3.0f * hole.reach;
      for (const Vert& v : mesh.verts) {
        if (!(length(v.pos - point) <= near)) continue;
        bool shares = false;
        for (int i = 0; i < 4; ++i)
          if (v.bone[i] == bone && v.weight[i] > 0.05f) shares = true;
        if (!shares) continue;
        for (int i = 0; i < 4; ++i)
          if (v.weight[i] > 0.05f) hole.mask[v.bone[i]] = true;
      }
    }
  }

  // Refinement round the hole, so the outline has vertices to follow.
  detail::RefineScratch scratch;
  {
    const float reach = 1.6f * spec.radius * (1.0f + spec.roughness) + 0.002f;
    const float maxEdge = 0.38f * spec.radius;
    for (int pass = 0; pass < 6; ++pass)
      if (detail::splitNear(mesh, point, reach, maxEdge, scratch) == 0) break;
  }

  std::vector<float> value(mesh.verts.size());
  for (std::size_t i = 0; i < mesh.verts.size(); ++i) value[i] = hole.value(mats, mesh.verts[i]);

  detail::KeyMap crossings(256);
  std::vector<uint32_t> rim;
  std::vector<Tri> cut;
  cut.swap(scratch.rebuilt);  // the refinement's spare list, already the right size
  cut.clear();
  cut.reserve(mesh.tris.size() + 64);
  int opened = 0;
  for (const Tri& t : mesh.tris) {
    const bool in0 = value[t.v[0]] > 0.0f, in1 = value[t.v[1]] > 0.0f, in2 = value[t.v[2]] > 0.0f;
    if (in0 && in1 && in2) {
      ++opened;
      continue;
    }
    if (!in0 && !in1 && !in2) {
      cut.push_back(t);
      continue;
    }
    ++opened;
    uint32_t poly[4];
    int count = 0;
    for (int e = 0; e < 3; ++e) {
      const uint32_t p = t.v[e], q = t.v[(e + 1) % 3];
      const bool pin = value[p] > 0.0f, qin = value[q] > 0.0f;
      if (!pin) poly[count++] = p;
      if (pin == qin) continue;
      const uint32_t next = static_cast<uint32_t>(mesh.verts.size());
      const uint32_t c = crossings.insert(detail::localEdgeKey(p, q), next);
      if (c == next) {
        const float f = value[p] / (value[p] - value[q]);
        const Vert made = detail::crossingVert(mesh.verts[p], mesh.verts[q], f);
        mesh.verts.push_back(made);
        value.push_back(0.0f);
        // The crossing's material decides once, on the triangle that made it.
        if (static_cast<int32_t>(static_cast<uint16_t>(t.mat)) != spec.skipMat) rim.push_back(c);
      }
      poly[count++] = c;
    }
    for (int k = 1; k + 1 < count; ++k) {
      Tri n;
      n.v[0] = poly[0];
      n.v[1] = poly[k];
      n.v[2] = poly[k + 1];
      n.mat = t.mat;
      cut.push_back(n);
    }
  }

  // Rim points, in angle order round the axis.
  if (rim.size() <= 5) {
    if (log) {
      char line[64];
      std::snprintf(line, sizeof line, "wound: no hole (%d rim verts)\n", static_cast<int>(rim.size()));
      log->append(line);
    }
    return false;
  }
  // The refined list is kept: a rim that thins out below a usable ring puts it back, so a
  // failed punch never leaves an open hole without a tunnel in the mesh.
  mesh.tris.swap(cut);

  struct RV {
    uint32_t vert;
    float angle;
  };
  std::vector<RV> order;
  order.reserve(rim.size());
  for (uint32_t r : rim) {
    const V3 d = mesh.verts[r].pos - point;
    const V3 rr = d - dir * dot(d, dir);
    order.push_back({r, std::atan2(dot(rr, hole.w), dot(rr, hole.u))});
  }
  std::stable_sort(order.begin(), order.end(), [](RV const& a, RV const& b) { return a.angle < b.angle; });

  const float spacing = 0.08f * spec.radius;
  std::vector<RV> kept;
  kept.reserve(order.size());
  for (const RV& r : order)
    if (kept.empty() || length(mesh.verts[r.vert].pos - mesh.verts[kept.back().vert].pos) > spacing)
      kept.push_back(r);
  if (kept.size() <= 2) {
    mesh.tris.swap(cut);
    return false;
  }
  if (length(mesh.verts[kept.back().vert].pos - mesh.verts[kept.front().vert].pos) < spacing) kept.pop_back();
  if (kept.size() <= 5) {
    mesh.tris.swap(cut);
    return false;
  }
  const std::size_t n = kept.size();

  // Tunnel direction: bent away from the skin when the shot grazes it.
  V3 k = norm(spec.inward);
  if (dot(dir, k) > -0.3f) k = norm(k - dir * (dot(dir, k) + 0.6f));
  const float(*table)[2] = spec.exit ? kOut : kIn;
  const float centreDepth = spec.exit ? kCentreOut : kCentreIn;

  // Rings 0 to 4 in angle order, then the centre.
  const uint32_t first = static_cast<uint32_t>(mesh.verts.size());
  mesh.verts.reserve(mesh.verts.size() + 5 * n + 1);
  for (int ring = 0; ring < 5; ++ring) {
    for (std::size_t j = 0; j < n; ++j) {
      const float theta = kept[j].angle;
      Vert v = mesh.verts[kept[j].vert];
      const V3 d = v.pos - point;
      const float a = dot(d, dir);
      const V3 e = norm(d - dir * a);
      V3 pos, nrm;
      if (ring == 0) {
        pos = v.pos;
        nrm = norm(dir * 0.75f - e * 0.3f);
      } else {
        const float f = table[ring - 1][0], depth = table[ring - 1][1];
        const float s =
            (spec.exit && ring == 1) ? 1.0f + 0.22f * hole.noise.at({3.0f * theta, 1.7f, 0.0f}) : 1.0f;
        pos = point + d * (s * f) + dir * ((1.0f - f) * a) + k * (s * depth * spec.depthScale);
        nrm = norm(dir * 0.75f - e * 0.8f);
      }
      setRestPosed(mats, v, pos, nrm);
      v.uv = {0.5f + 0.45f * std::sin(theta), static_cast<float>(ring) / 5.0f};
      v.tag = 0;
      v.onCut = 0;
      mesh.verts.push_back(v);
    }
  }
  {
    Vert c = mesh.verts[kept[0].vert];
    setRestPosed(mats, c, point + k * (centreDepth * spec.depthScale), dir);
    c.uv = {0.5f, 1.0f};
    c.tag = 0;
    c.onCut = 0;
    mesh.verts.push_back(c);
  }
  const uint32_t centre = static_cast<uint32_t>(mesh.verts.size() - 1);
  auto at = [&](int ring, std::size_t j) {
    return first + static_cast<uint32_t>(static_cast<std::size_t>(ring) * n + j);
  };

  // Every tunnel face looks at a point just outside the hole on its axis, so the tunnel is
  // seen from outside as the inside of a wound.
  const V3 look = point + dir * 0.08f;
  mesh.tris.reserve(mesh.tris.size() + 9 * n);
  auto addRimTri = [&](uint32_t x, uint32_t y, uint32_t z, bool swapOnZero) {
    const V3 px = mesh.verts[x].pos, py = mesh.verts[y].pos, pz = mesh.verts[z].pos;
    const V3 centroid = (px + py + pz) * (1.0f / 3.0f);
    const float side = dot(cross(py - px, pz - px), look - centroid);
    Tri t;
    t.mat = spec.mat;
    t.v[0] = x;
    const bool swapped = side < 0.0f || (swapOnZero && side == 0.0f);
    t.v[1] = swapped ? z : y;
    t.v[2] = swapped ? y : z;
    mesh.tris.push_back(t);
  };
  for (int ring = 0; ring < 4; ++ring)
    for (std::size_t j = 0; j < n; ++j) {
      const std::size_t jn = (j + 1) % n;
      const uint32_t A = at(ring, j), B = at(ring, jn), C = at(ring + 1, j), D = at(ring + 1, jn);
      addRimTri(A, B, C, true);
      addRimTri(B, D, C, true);
    }
  for (std::size_t j = 0; j < n; ++j) addRimTri(at(4, j), centre, at(4, (j + 1) % n), false);

  if (log) {
    char line[160];  // room for any float in %f
    std::snprintf(line, sizeof line, "%s wound r %f: %d tris opened, rim %d\n", spec.exit ? "exit" : "entry",
                  static_cast<double>(spec.radius), opened, static_cast<int>(n));
    log->append(line);
  }
  return true;
}

}  // namespace flesh
