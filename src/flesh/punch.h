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
#include <limits>
#include <memory>
#include <string>
#include <utility>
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
  auto test = [&](Tri const& tri) {
    const V3 a = mesh.verts[tri.v[0]].pos;
    const V3 e1 = mesh.verts[tri.v[1]].pos - a;
    const V3 e2 = mesh.verts[tri.v[2]].pos - a;
    const V3 pv = cross(dir, e2);
    const float det = dot(e1, pv);
    // Written as "not inside" so that a NaN anywhere rejects the triangle.
    if (!(std::fabs(det) >= 1e-10f)) return;
    const float inv = 1.0f / det;
    const V3 tv = origin - a;
    const float u = dot(tv, pv) * inv;
    if (!(u >= 0.0f && u <= 1.0f)) return;
    const V3 qv = cross(tv, e1);
    const float v = dot(dir, qv) * inv;
    if (!(v >= 0.0f && u + v <= 1.0f)) return;
    const float t = dot(e2, qv) * inv;
    if (!(t > tmin) || !(t < best.t)) return;
    const V3 n = triOut(mesh, mats, tri);
    const float facing = dot(dir, n);
    if (front ? facing > 0.0f : facing < 0.0f) return;
    best.hit = true;
    best.t = t;
    best.point = origin + dir * t;
    best.normal = n;
  };

  // Most triangles lie far from the ray. Each vertex is placed once against a box round the
  // ray's stretch, in a frame along the ray; a triangle whose three corners lie beyond one face
  // of the box cannot be hit, and is passed over from three bytes instead of being tested. The
  // box stands a margin off the ray, far beyond the rounding of the test above for any triangle
  // it could reject, so it only saves work. A vertex that is not finite in that frame is never
  // beyond a face: its triangles are tested as ever.
  const float len = length(dir);
  const float lo = tmin * len, hi = tmax * len;
  const float reach = std::fmax(std::fabs(lo), std::fabs(hi));
  const float scale = std::fmax(std::fmax(std::fabs(origin.x), std::fabs(origin.y)), std::fabs(origin.z));
  if (!(len > 1e-6f && reach < 1e6f && scale < 1e6f)) {
    for (const Tri& tri : mesh.tris) test(tri);
    return best;
  }
  const float margin = 0.01f + 1e-5f * (scale + reach);
  const V3 along = dir * (1.0f / len);
  const V3 ref = std::fabs(along.z) < 0.9f ? V3{0.0f, 0.0f, 1.0f} : V3{1.0f, 0.0f, 0.0f};
  const V3 across = norm(cross(along, ref));
  const V3 up = cross(along, across);
  std::vector<uint8_t> beyond(mesh.verts.size());
  // Through plain pointers: a byte stored may alias anything, and the vectors' own pointers
  // would be read again at every vertex.
  const Vert* verts = mesh.verts.data();
  uint8_t* out = beyond.data();
  for (std::size_t i = 0, n = beyond.size(); i < n; ++i) {
    const V3 q = verts[i].pos - origin;
    const float s = dot(q, along), x = dot(q, across), y = dot(q, up);
    if (!(std::fabs(s) < 1e30f && std::fabs(x) < 1e30f && std::fabs(y) < 1e30f)) continue;
    out[i] =
        static_cast<uint8_t>((s < lo - margin ? 1 : 0) | (s > hi + margin ? 2 : 0) | (x < -margin ? 4 : 0) |
                             (x > margin ? 8 : 0) | (y < -margin ? 16 : 0) | (y > margin ? 32 : 0));
  }
  const uint8_t* b = beyond.data();
  for (const Tri& tri : mesh.tris)
    if (!(b[tri.v[0]] & b[tri.v[1]] & b[tri.v[2]])) test(tri);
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

// The place of each vertex: its weld key's number among the keys met so far, found when first
// asked (a vertex whose rest position cannot be rounded is a place of its own). Vertices at one
// place are the two sides of a seam.
class Places {
 public:
  uint32_t at(std::vector<Vert> const& verts, uint32_t v) {
    if (of_.size() < verts.size()) of_.resize(verts.size(), KeyMap::kEmpty);
    if (of_[v] == KeyMap::kEmpty) {
      uint64_t key;
      uint32_t id = count_;
      if (weldKey(verts[v].rest, key)) id = ids_.insert(key, count_);
      if (id == count_) ++count_;
      of_[v] = id;
    }
    return of_[v];
  }
  uint32_t count() const { return count_; }
  // The place of v when it was asked for before, else kEmpty.
  uint32_t known(uint32_t v) const { return v < of_.size() ? of_[v] : KeyMap::kEmpty; }
  // The place at a weld key when a vertex there was asked for before, else kEmpty.
  uint32_t atKey(uint64_t key) const { return ids_.find(key); }
  // No place known, the storage kept.
  void clear() {
    ids_.clear();
    of_.clear();
    count_ = 0;
  }

 private:
  KeyMap ids_{256};
  std::vector<uint32_t> of_;
  uint32_t count_ = 0;
};

// Every vertex of `near` (those within the hole's reach) takes the smallest hole value of its
// place.
inline void sharePlaceValues(Mesh const& mesh, std::vector<uint32_t> const& near, Places& places,
                             std::vector<float>& value) {
  std::vector<float> least;
  for (uint32_t v : near) {
    const uint32_t p = places.at(mesh.verts, v);
    if (p >= least.size()) least.resize(p + 1, 1e30f);
    if (value[v] < least[p]) least[p] = value[v];
  }
  for (uint32_t v : near) value[v] = least[places.at(mesh.verts, v)];
}

// Only the sheet of skin that holds the hole's point opens, in one piece: the triangles with a
// corner inside the hole are joined through the places of their inside corners, starting from
// the one nearest to the point, and every inside vertex that this does not reach is closed
// again (the far face of a thin flap, a lone vertex beyond a strip of skin that stays).
// `local` holds every triangle with a corner within the hole's reach, ascending.
inline void keepHitSheet(Mesh const& mesh, std::vector<uint32_t> const& local, V3 point, Places& places,
                         std::vector<float>& value) {
  std::vector<uint32_t> touched;
  float best = 1e30f;
  std::size_t seed = 0;
  for (uint32_t t : local) {
    const uint32_t* c = mesh.tris[t].v;
    if (!(value[c[0]] > 0.0f || value[c[1]] > 0.0f || value[c[2]] > 0.0f)) continue;
    const float d = distPointTri(point, mesh.verts[c[0]].pos, mesh.verts[c[1]].pos, mesh.verts[c[2]].pos);
    if (d < best) {
      best = d;
      seed = touched.size();
    }
    touched.push_back(t);
  }
  if (touched.empty()) return;
  // The touched triangles of each place.
  std::vector<uint32_t> start;
  // Inside corners have their places; the others share a place-less slot at the end.
  const uint32_t none = places.count();
  auto placeOf = [&](std::size_t k, int c) {
    const uint32_t v = mesh.tris[touched[k]].v[c];
    return value[v] > 0.0f ? places.at(mesh.verts, v) : none;
  };
  for (std::size_t k = 0; k < touched.size(); ++k)
    for (int c = 0; c < 3; ++c) placeOf(k, c);
  start.assign(places.count() + 2, 0);
  for (std::size_t k = 0; k < touched.size(); ++k)
    for (int c = 0; c < 3; ++c) ++start[placeOf(k, c) + 1];
  for (std::size_t p = 0; p + 1 < start.size(); ++p) start[p + 1] += start[p];
  std::vector<uint32_t> members(start.back());
  std::vector<uint32_t> fill(start.begin(), start.end() - 1);
  for (std::size_t k = 0; k < touched.size(); ++k)
    for (int c = 0; c < 3; ++c) members[fill[placeOf(k, c)]++] = static_cast<uint32_t>(k);

  std::vector<uint8_t> reachedTri(touched.size(), 0), reachedPlace(places.count() + 1, 0);
  reachedPlace[none] = 1;  // outside corners join nothing
  std::vector<uint32_t> stack{static_cast<uint32_t>(seed)};
  reachedTri[seed] = 1;
  while (!stack.empty()) {
    const uint32_t k = stack.back();
    stack.pop_back();
    for (int c = 0; c < 3; ++c) {
      const uint32_t p = placeOf(k, c);
      if (reachedPlace[p]) continue;
      reachedPlace[p] = 1;
      for (uint32_t i = start[p]; i < start[p + 1]; ++i)
        if (!reachedTri[members[i]]) {
          reachedTri[members[i]] = 1;
          stack.push_back(members[i]);
        }
    }
  }
  for (std::size_t k = 0; k < touched.size(); ++k)
    if (!reachedTri[k])
      for (uint32_t v : mesh.tris[touched[k]].v)
        if (value[v] > 0.0f && !reachedPlace[places.at(mesh.verts, v)]) value[v] = -1.0f;
}

// The openings a punch left, each place by place round it: the edges of the skin (after
// welding) that one triangle uses and that end at places where `crossings` lie, walked in
// their triangles' winding, one crossing per place. Empty unless they form closed loops that
// touch nowhere: a hole that meets an open edge of the mesh has none. Triangles whose corners
// share a place are no part of the skin there, as for the welds. `local` holds every triangle
// that can reach a crossing's place (those with a corner within the hole's reach).
inline std::vector<std::vector<uint32_t>> openingLoops(Mesh const& mesh, std::vector<uint32_t> const& local,
                                                       std::vector<uint32_t> const& crossings,
                                                       Places& places) {
  std::vector<uint32_t> crossingOf;  // per place: its first crossing, or kEmpty
  for (uint32_t v : crossings) {
    const uint32_t p = places.at(mesh.verts, v);
    if (p >= crossingOf.size()) crossingOf.resize(p + 1, KeyMap::kEmpty);
    if (crossingOf[p] == KeyMap::kEmpty) crossingOf[p] = v;
  }
  auto crossingAt = [&](uint32_t p) { return p < crossingOf.size() ? crossingOf[p] : KeyMap::kEmpty; };
  // Every crossing has its place by now, and so has every vertex within the hole's reach.
  auto known = [&](uint32_t v) { return places.known(v); };

  struct Use {
    uint32_t from, to;  // places, in the last use's winding
    uint32_t count;
  };
  std::vector<Use> uses;
  KeyMap useOf(256);
  for (uint32_t ti : local) {
    const Tri& t = mesh.tris[ti];
    bool near = false;
    for (uint32_t c : t.v) {
      const uint32_t p = known(c);
      near = near || (p != KeyMap::kEmpty && crossingAt(p) != KeyMap::kEmpty);
    }
    if (!near) continue;
    const uint32_t p0 = places.at(mesh.verts, t.v[0]), p1 = places.at(mesh.verts, t.v[1]),
                   p2 = places.at(mesh.verts, t.v[2]);
    if (p0 == p1 || p1 == p2 || p2 == p0) continue;
    const uint32_t pl[3] = {p0, p1, p2};
    for (int e = 0; e < 3; ++e) {
      const uint32_t a = pl[e], b = pl[e == 2 ? 0 : e + 1];
      if (crossingAt(a) == KeyMap::kEmpty && crossingAt(b) == KeyMap::kEmpty) continue;
      const uint32_t next = static_cast<uint32_t>(uses.size());
      const uint32_t i = useOf.insert(localEdgeKey(a, b), next);
      if (i == next) uses.push_back({a, b, 0});
      uses[i].from = a;
      uses[i].to = b;
      ++uses[i].count;
    }
  }
  KeyMap step(64);              // place -> the opening's edge leaving it
  std::vector<uint32_t> order;  // the opening's edges, in the order found
  for (std::size_t i = 0; i < uses.size(); ++i) {
    const Use& u = uses[i];
    if (u.count != 1) continue;
    // An edge of the opening that runs on along skin without crossings: an old opening.
    if (crossingAt(u.from) == KeyMap::kEmpty || crossingAt(u.to) == KeyMap::kEmpty) return {};
    if (step.insert(u.from, static_cast<uint32_t>(i)) != i) return {};  // two ways on from one place
    order.push_back(static_cast<uint32_t>(i));
  }
  std::vector<std::vector<uint32_t>> loops;
  KeyMap walked(order.size());  // place -> the loop it is on
  for (uint32_t i : order) {
    const uint32_t start = uses[i].from;
    if (walked.find(start) != KeyMap::kEmpty) continue;
    std::vector<uint32_t> loop;
    const uint32_t id = static_cast<uint32_t>(loops.size());
    for (uint32_t at = start;;) {
      const uint32_t e = step.find(at);
      if (e == KeyMap::kEmpty || walked.insert(at, id) != id || loop.size() > order.size()) return {};
      loop.push_back(crossingAt(at));
      at = uses[e].to;
      if (at == start) break;
    }
    loops.push_back(std::move(loop));
  }
  return loops;
}

// Drops the triangles of `local` (ascending) whose entry in `drop` is set, and renumbers
// `local` to match; returns how many went.
inline int dropLocal(Mesh& mesh, std::vector<uint32_t>& local, std::vector<uint8_t> const& drop) {
  // Everything before the first triangle that goes stays where it is.
  std::size_t k = 0;
  while (k < local.size() && !drop[k]) ++k;
  if (k == local.size()) return 0;
  std::size_t kept = local[k], at = k, t0 = local[k];
  int dropped = 0;
  for (std::size_t t = t0; t < mesh.tris.size(); ++t) {
    const bool isLocal = k < local.size() && local[k] == t;
    if (isLocal && drop[k++]) {
      ++dropped;
      continue;
    }
    if (isLocal) local[at++] = static_cast<uint32_t>(kept);
    mesh.tris[kept++] = mesh.tris[t];
  }
  mesh.tris.resize(kept);
  local.resize(at);
  return dropped;
}

// Drops the skin inside the opening that the hole cut loose: the triangles joined (through the
// places of their corners) to the places of `loop`, when all of them lie within the hole's
// reach and none reaches the opening `lined` that the tunnel will line; returns false and drops
// nothing otherwise (the loop is then a second opening of the skin itself, as where a hole
// wider than a limb goes round it, or round the end of a limb small enough to lie wholly
// within the reach). Every triangle with a corner within the reach is in `local`; `near` holds
// the vertices within the reach, ascending, and those from `made` on are the cut's own.
inline bool dropIsland(Mesh& mesh, std::vector<uint32_t>& local, std::vector<uint32_t> const& loop,
                       std::vector<uint32_t> const& lined, std::vector<uint32_t> const& near, uint32_t made,
                       Places& places, int& opened) {
  const uint32_t count = places.count();
  std::vector<uint8_t> onLined(count, 0);
  for (uint32_t v : lined)
    if (places.known(v) < count) onLined[places.known(v)] = 1;
  auto known = [&](uint32_t v) {
    const uint32_t p = places.known(v);
    return p < count ? p : KeyMap::kEmpty;
  };
  std::vector<uint32_t> start(count + 1, 0);
  for (uint32_t t : local)
    for (uint32_t c : mesh.tris[t].v)
      if (known(c) != KeyMap::kEmpty) ++start[known(c) + 1];
  for (uint32_t p = 0; p < count; ++p) start[p + 1] += start[p];
  std::vector<uint32_t> members(start[count]);
  std::vector<uint32_t> fill(start.begin(), start.end() - 1);
  for (std::size_t k = 0; k < local.size(); ++k)
    for (uint32_t c : mesh.tris[local[k]].v)
      if (known(c) != KeyMap::kEmpty) members[fill[known(c)]++] = static_cast<uint32_t>(k);

  std::vector<uint8_t> inIsland(local.size(), 0), placeSeen(count, 0), beyond(count, 0);
  bool anyBeyond = false;
  std::vector<uint32_t> stack;
  for (uint32_t v : loop) stack.push_back(places.at(mesh.verts, v));
  while (!stack.empty()) {
    const uint32_t p = stack.back();
    stack.pop_back();
    if (p >= count || placeSeen[p]) continue;
    if (onLined[p]) return false;  // the skin that holds the tunnel
    placeSeen[p] = 1;
    for (uint32_t i = start[p]; i < start[p + 1]; ++i) {
      const uint32_t k = members[i];
      if (inIsland[k]) continue;
      inIsland[k] = 1;
      for (uint32_t c : mesh.tris[local[k]].v) {
        const uint32_t q = known(c);
        if (q == KeyMap::kEmpty) return false;  // beyond the hole's reach
        if (c < made && !beyond[q] && !std::binary_search(near.begin(), near.end(), c)) {
          beyond[q] = 1;
          anyBeyond = true;
        }
        stack.push_back(q);
      }
    }
  }
  // A corner beyond the reach has a place when it shares a triangle with a crossing, but the
  // skin runs on from it where a triangle outside `local` has a vertex at its place: dropping
  // the island's triangles would leave that skin with open edges.
  if (anyBeyond) {
    std::size_t k = 0;
    for (std::size_t t = 0; t < mesh.tris.size(); ++t) {
      if (k < local.size() && local[k] == t) {
        ++k;
        continue;
      }
      for (uint32_t c : mesh.tris[t].v) {
        uint32_t p = places.known(c);
        uint64_t key;
        if (p == KeyMap::kEmpty && weldKey(mesh.verts[c].rest, key)) p = places.atKey(key);
        if (p < count && beyond[p]) return false;
      }
    }
  }
  opened += dropLocal(mesh, local, inIsland);
  return true;
}

// A crossing the punch would make on an edge from an inside end to an outside one.
struct EndCrossing {
  uint32_t in;   // place of the inside end
  uint64_t out;  // the outside end's rest position (restKey)
  uint64_t at;   // weld key of the crossing
};

// The weld key of a vertex's rest position, or a key of its own (its index, inverted) when it
// has none: outside ends beyond the hole's reach have no place, and asking for one would number
// the places anew.
inline uint64_t restKey(std::vector<Vert> const& verts, uint32_t v) {
  uint64_t key;
  return weldKey(verts[v].rest, key) ? key : ~static_cast<uint64_t>(v);
}

// Marks in `snapPlace` every inside end that has crossings towards different outside places in
// one cell of the weld grid, unless those outside ends are joined by triangles round that
// inside end (the crossings then lie next to each other along the outline, and the sliver
// between them only shrinks to nothing). Otherwise the outline would run from that cell and
// back to it, and the skin between would be laid over itself.
inline void snapFoldedEnds(Mesh const& mesh, std::vector<uint32_t> const& local,
                           std::vector<EndCrossing>& ends, Places& places, std::vector<uint8_t>& snapPlace) {
  std::sort(ends.begin(), ends.end(), [](EndCrossing const& a, EndCrossing const& b) {
    return a.in != b.in ? a.in < b.in : (a.at != b.at ? a.at < b.at : a.out < b.out);
  });
  ends.erase(std::unique(ends.begin(), ends.end(),
                         [](EndCrossing const& a, EndCrossing const& b) {
                           return a.in == b.in && a.at == b.at && a.out == b.out;
                         }),
             ends.end());
  std::vector<uint64_t> group;
  std::vector<uint32_t> root;
  for (std::size_t i = 0; i < ends.size();) {
    std::size_t j = i + 1;
    while (j < ends.size() && ends[j].in == ends[i].in && ends[j].at == ends[i].at) ++j;
    const uint32_t in = ends[i].in;
    if (j - i >= 2 && !(in < snapPlace.size() && snapPlace[in])) {
      group.clear();
      for (std::size_t k = i; k < j; ++k) group.push_back(ends[k].out);
      root.resize(group.size());
      for (std::size_t k = 0; k < root.size(); ++k) root[k] = static_cast<uint32_t>(k);
      auto find = [&](uint32_t k) {
        while (root[k] != k) k = root[k] = root[root[k]];
        return k;
      };
      auto member = [&](uint64_t key) {
        const auto it = std::lower_bound(group.begin(), group.end(), key);
        return it != group.end() && *it == key ? static_cast<uint32_t>(it - group.begin()) : KeyMap::kEmpty;
      };
      std::size_t joined = 1;
      for (uint32_t ti : local) {
        const uint32_t* c = mesh.tris[ti].v;
        for (int k = 0; k < 3; ++k) {
          if (places.known(c[k]) != in) continue;
          const uint32_t a = member(restKey(mesh.verts, c[(k + 1) % 3]));
          const uint32_t b = member(restKey(mesh.verts, c[(k + 2) % 3]));
          if (a == KeyMap::kEmpty || b == KeyMap::kEmpty || find(a) == find(b)) continue;
          root[find(a)] = find(b);
          ++joined;
        }
      }
      if (joined < group.size()) {
        if (in >= snapPlace.size()) snapPlace.resize(in + 1, 0);
        snapPlace[in] = 1;
      }
    }
    i = j;
  }
}

// Drops the triangles of `local` whose three corners lie at places of the outline's
// crossings; returns how many.
inline int dropSlivers(Mesh& mesh, std::vector<uint32_t>& local, std::vector<uint32_t> const& crossings,
                       Places& places) {
  std::vector<uint8_t> onOutline;
  for (uint32_t v : crossings) {
    const uint32_t p = places.at(mesh.verts, v);
    if (p >= onOutline.size()) onOutline.resize(p + 1, 0);
    onOutline[p] = 1;
  }
  auto at = [&](uint32_t v) {
    const uint32_t p = places.known(v);
    return p != KeyMap::kEmpty && p < onOutline.size() && onOutline[p];
  };
  std::vector<uint8_t> drop(local.size(), 0);
  bool any = false;
  for (std::size_t k = 0; k < local.size(); ++k) {
    const uint32_t* c = mesh.tris[local[k]].v;
    drop[k] = at(c[0]) && at(c[1]) && at(c[2]);
    any = any || drop[k];
  }
  return any ? dropLocal(mesh, local, drop) : 0;
}

// +1 when `b` is `a` turned round its cycle, -1 when it is `a` reversed and turned, 0 otherwise.
template <class T, class Same>
inline int sameCycle(std::vector<T> const& a, std::vector<T> const& b, Same same) {
  const std::size_t n = a.size();
  if (n == 0 || b.size() != n) return 0;
  std::size_t at = 0;
  while (at < n && !same(b[at], a[0])) ++at;
  if (at == n) return 0;
  bool forward = true, backward = true;
  for (std::size_t i = 0; i < n && (forward || backward); ++i) {
    forward = forward && same(b[(at + i) % n], a[i]);
    backward = backward && same(b[(at + n - i) % n], a[i]);
  }
  return forward ? 1 : (backward ? -1 : 0);
}

}  // namespace detail

// The working storage of punch(), kept by a caller that punches many holes (one per thread or
// job slot) so that each call reuses the buffers of the one before instead of allocating and
// touching fresh memory. Its contents between calls mean nothing.
struct PunchScratch {
  detail::RefineScratch refine;
  std::vector<float> value;
  std::vector<uint8_t> isNear;
  std::vector<uint32_t> around, near, local, localCut;
  std::vector<Tri> cut;
  detail::Places places;
  detail::KeyMap taken{256}, firstUse{256}, columnCells{256};
  std::vector<uint64_t> madeOn;
  std::vector<uint32_t> nextUse, cellTaker;
};

// Punches one hole into the mesh in place: verts and tris grow, the per-material arrays are
// left alone (spec.mat and spec.skipMat must already exist). Returns true when a hole with its
// tunnel was made; false leaves the mesh's triangles closed where they were (unused vertices
// may remain). When log is set, one line is appended. `scratch`, when given, lends its
// storage; the result is the same without it.
inline bool punch(Mesh& mesh, std::vector<Mat> const& mats, WoundSpec const& spec, std::string* log,
                  PunchScratch* scratch = nullptr) {
  std::unique_ptr<PunchScratch> own;
  if (!scratch) own.reset(new PunchScratch);
  PunchScratch& w = scratch ? *scratch : *own;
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
  // vertices with the hit bone near the hole (a torso beside a shot arm) stays closed. The same
  // run through the vertices lists those near the point along every axis (the refinement below
  // only adds vertices, so no other vertex can lend its bones to the mask or open) and gives the
  // refinement's first pass its sides.
  const float refineReach = 1.6f * spec.radius * (1.0f + spec.roughness) + 0.002f;
  const float maskReach = 3.0f * hole.reach;
  const std::size_t base = mesh.verts.size();
  std::vector<uint32_t>& around = w.around;
  around.clear();
  detail::RefineScratch& refine = w.refine;
  {
    // Beyond it along an axis, a vertex is farther than maskReach, rounding and all.
    const float aroundBox = maskReach * 1.001f + 1e-6f;
    const float side = detail::firstPassSide(refineReach);
    refine.side.resize(base);
    // Through plain pointers: a byte stored may alias anything, and the vectors' own pointers
    // would be read again at every vertex.
    uint8_t* sides = refine.side.data();
    const Vert* verts = mesh.verts.data();
    float best = 1e9f, bestSquare = std::numeric_limits<float>::infinity();
    int bone = -1;
    for (std::size_t i = 0; i < base; ++i) {
      const V3 d = verts[i].pos - point;
      sides[i] = detail::firstPassSides(d, side);
      if (std::fabs(d.x) <= aroundBox && std::fabs(d.y) <= aroundBox && std::fabs(d.z) <= aroundBox)
        around.push_back(static_cast<uint32_t>(i));
      // The distance is the root of this square, and a root is never below the root of a
      // smaller number: only a vertex with a smaller square can be nearer.
      const float square = d.x * d.x + d.y * d.y + d.z * d.z;
      if (!(square < bestSquare)) continue;
      const float dist = std::sqrt(square);
      if (!(dist < best)) continue;
      if (!(dot(norm(skinnedNormal(mats, verts[i])), dir) > 0.0f)) continue;
      best = dist;
      bestSquare = square;
      bone = verts[i].bone[heaviestSlot(verts[i])];
    }
    refine.sidesGiven = true;
    if (bone >= 0) {
      hole.hasBone = true;
      hole.mask[bone] = true;
      for (uint32_t i : around) {
        const Vert& v = mesh.verts[i];
        if (!(length(v.pos - point) <= maskReach)) continue;
        bool shares = false;
        for (int k = 0; k < 4; ++k)
          if (v.bone[k] == bone && v.weight[k] > 0.05f) shares = true;
        if (!shares) continue;
        for (int k = 0; k < 4; ++k)
          if (v.weight[k] > 0.05f) hole.mask[v.bone[k]] = true;
      }
    }
  }

  // Refinement round the hole, so the outline has vertices to follow. A lent scratch starts
  // afresh: its first pass looks at every triangle.
  refine.everyTriangle = true;
  {
    const float maxEdge = 0.38f * spec.radius;
    for (int pass = 0; pass < 6; ++pass)
      if (detail::splitNear(mesh, point, refineReach, maxEdge, refine) == 0) break;
  }
  refine.sidesGiven = false;

  // Hole values. Vertices at one place (the two sides of a seam) take the smaller of their
  // values, so that a seam opens on both sides or on neither; and only the sheet of skin the
  // shot hit opens: another face inside the search sphere (the far face of a thin flap) stays
  // closed, or its rim points would join the tunnel's.
  const std::size_t nv = mesh.verts.size();
  std::vector<float>& value = w.value;
  value.assign(nv, -1.0f);
  // Only vertices within the reach can open (a few more, for rounding), and only triangles with
  // such a corner can touch the hole.
  std::vector<uint32_t>& near = w.near;
  near.clear();
  std::vector<uint8_t>& isNear = w.isNear;
  isNear.assign(nv, 0);
  const float nearReach2 = hole.reach * hole.reach * 1.001f;
  // A vertex beyond the reach along one axis is outside (hole.value gives it -1 first thing);
  // the slack keeps that on the safe side of the rounding of the distance.
  const float boxReach = hole.reach * 1.001f + 1e-6f;
  auto valueAt = [&](uint32_t i) {
    const V3 d = mesh.verts[i].pos - point;
    if (std::fabs(d.x) > boxReach || std::fabs(d.y) > boxReach || std::fabs(d.z) > boxReach) return;
    value[i] = hole.value(mats, mesh.verts[i]);
    if (dot(d, d) <= nearReach2) {
      near.push_back(i);
      isNear[i] = 1;
    }
  };
  // The box is narrower than the one round `around`; a vertex with a coordinate that is not a
  // number is outside both (hole.value gives it -1).
  for (uint32_t i : around) valueAt(i);
  for (std::size_t i = base; i < nv; ++i) valueAt(static_cast<uint32_t>(i));
  std::vector<uint32_t>& local = w.local;
  local.clear();
  for (std::size_t t = 0; t < mesh.tris.size(); ++t) {
    const uint32_t* c = mesh.tris[t].v;
    if (isNear[c[0]] | isNear[c[1]] | isNear[c[2]]) local.push_back(static_cast<uint32_t>(t));
  }
  detail::Places& places = w.places;
  places.clear();
  detail::sharePlaceValues(mesh, near, places, value);
  detail::keepHitSheet(mesh, local, point, places, value);

  // A crossing within two weld steps of an end of its edge could weld with that end, or with
  // the crossings of the end's other edges, or not, and fold the skin's triangles round it: the
  // outline runs through the end instead. An inside end that one of its crossings comes that
  // near lends its place to every one of its crossings, through one vertex: were some to take
  // it and one between them not, the skin from that one to the end's place would be laid twice,
  // once each way.
  constexpr float kSnap = 1e-4f;
  std::vector<uint8_t> snapPlace;  // per place of an inside end: its crossings take its place
  std::vector<detail::EndCrossing> endCrossings;
  for (uint32_t ti : local) {
    const Tri& t = mesh.tris[ti];
    for (int e = 0; e < 3; ++e) {
      const uint32_t p = t.v[e], q = t.v[(e + 1) % 3];
      const bool pin = value[p] > 0.0f, qin = value[q] > 0.0f;
      if (pin == qin) continue;
      const float f = value[p] / (value[p] - value[q]);
      const V3 at = mesh.verts[p].rest + (mesh.verts[q].rest - mesh.verts[p].rest) * f;
      const uint32_t out = pin ? q : p, in = pin ? p : q;
      if (length(at - mesh.verts[out].rest) < kSnap) continue;
      const uint32_t place = places.at(mesh.verts, in);
      if (length(at - mesh.verts[in].rest) < kSnap) {
        if (place >= snapPlace.size()) snapPlace.resize(place + 1, 0);
        snapPlace[place] = 1;
        continue;
      }
      uint64_t key;
      if (detail::weldKey(at, key)) endCrossings.push_back({place, detail::restKey(mesh.verts, out), key});
    }
  }
  // So does one two of whose crossings fall into one cell of the weld grid with skin between
  // them: beside a vertex well outside the hole (on the far side, on another bone) a crossing
  // lies a hair from its inside end, and on a thin fan of triangles two of them weld.
  detail::snapFoldedEnds(mesh, local, endCrossings, places, snapPlace);
  auto snapsOnto = [&](uint32_t in) {
    const uint32_t place = places.known(in);
    return place < snapPlace.size() && snapPlace[place] != 0;
  };

  // The points of the weld grid that the skin round the hole takes, and the crossings as they
  // are made: a crossing that rounded into one of them would weld there.
  detail::KeyMap& taken = w.taken;
  taken.clear();
  {
    std::vector<uint8_t>& seen = w.isNear;  // here: a corner of a local triangle met already
    seen.assign(nv, 0);
    for (uint32_t ti : local)
      for (uint32_t c : mesh.tris[ti].v) {
        if (seen[c]) continue;
        seen[c] = 1;
        uint64_t key;
        if (detail::weldKey(mesh.verts[c].rest, key)) taken.insert(key, c);
      }
  }
  auto isTaken = [&](uint64_t key) { return taken.find(key) != detail::KeyMap::kEmpty; };
  const uint32_t firstMade = static_cast<uint32_t>(mesh.verts.size());
  std::vector<uint64_t>& madeOn = w.madeOn;  // per crossing made: its edge
  madeOn.clear();
  // Found when first asked: per edge of the local triangles, its uses (3 k + corner for local[k]).
  detail::KeyMap& firstUse = w.firstUse;
  std::vector<uint32_t>& nextUse = w.nextUse;
  bool usesFound = false;
  auto hasTriangle = [&](uint32_t a, uint32_t b, uint32_t c) {
    if (!usesFound) {
      usesFound = true;
      firstUse.clear();
      nextUse.assign(local.size() * 3, detail::KeyMap::kEmpty);
      for (std::size_t k = 0; k < local.size(); ++k)
        for (int e = 0; e < 3; ++e) {
          const uint32_t* v = mesh.tris[local[k]].v;
          const uint32_t use = static_cast<uint32_t>(3 * k + static_cast<std::size_t>(e));
          const uint32_t head = firstUse.insert(detail::localEdgeKey(v[e], v[(e + 1) % 3]), use);
          if (head != use) {
            nextUse[use] = nextUse[head];
            nextUse[head] = use;
          }
        }
    }
    for (uint32_t u = firstUse.find(detail::localEdgeKey(b, c)); u != detail::KeyMap::kEmpty;
         u = nextUse[u]) {
      const uint32_t* v = mesh.tris[local[u / 3]].v;
      if (v[0] == a || v[1] == a || v[2] == a) return true;
    }
    return false;
  };
  // Whether a crossing on the edge p-q in the cell that `other` takes would weld with it folding
  // nothing: `other` is a crossing of an edge from one end of p-q, and a triangle joins the three
  // ends, so the outline runs from one to the other within it and the sliver between them only
  // shrinks to nothing.
  auto joined = [&](uint32_t p, uint32_t q, uint32_t other) {
    if (other < firstMade || other - firstMade >= madeOn.size()) return false;
    const uint64_t edge = madeOn[other - firstMade];
    const uint32_t a = static_cast<uint32_t>(edge >> 32), b = static_cast<uint32_t>(edge & 0xFFFFFFFFu);
    if (a == p || a == q) return hasTriangle(a, b, a == p ? q : p);
    if (b == p || b == q) return hasTriangle(b, a, b == p ? q : p);
    return false;
  };

  detail::KeyMap crossings(256);   // vertex pair -> its crossing
  detail::KeyMap crossingAt(256);  // pair of places -> the first crossing made there
  detail::KeyMap snappedAt(16);    // inside end -> the crossing at its place
  std::vector<uint32_t> outline;   // every crossing, in the order made
  std::vector<uint32_t> rim;
  // The cut list is the refinement's spare list, already the right size; the list it replaces
  // stays in the scratch.
  std::vector<Tri>& cut = w.cut;
  cut.swap(refine.rebuilt);
  cut.clear();
  // Room for the tunnel and the blood. Lent storage is kept from wound to wound, so it gets room
  // for a wound's two layers on a dense chest (a third as many triangles again); the call's own
  // storage stays smaller, since a list past the allocator's large-block size is laid out in
  // fresh pages at every call.
  cut.reserve(mesh.tris.size() + mesh.tris.size() / (own ? 4 : 2) + 1024);
  int opened = 0;
  auto clip = [&](Tri const& t) {
    const bool in0 = value[t.v[0]] > 0.0f, in1 = value[t.v[1]] > 0.0f, in2 = value[t.v[2]] > 0.0f;
    if (in0 && in1 && in2) {
      ++opened;
      return;
    }
    if (!in0 && !in1 && !in2) {
      cut.push_back(t);
      return;
    }
    ++opened;
    uint32_t poly[4];
    int count = 0;
    for (int e = 0; e < 3; ++e) {
      const uint32_t p = t.v[e], q = t.v[(e + 1) % 3];
      const bool pin = value[p] > 0.0f, qin = value[q] > 0.0f;
      if (!pin) poly[count++] = p;
      if (pin == qin) continue;
      const uint64_t edge = detail::localEdgeKey(p, q);
      uint32_t c = crossings.find(edge);
      if (c == detail::KeyMap::kEmpty) {
        const float f = value[p] / (value[p] - value[q]);
        Vert made = detail::alongVert(mesh.verts[p], mesh.verts[q], f, 1);
        const uint32_t next = static_cast<uint32_t>(mesh.verts.size());
        const uint64_t atPlaces = detail::localEdgeKey(places.at(mesh.verts, p), places.at(mesh.verts, q));
        const uint32_t first = crossingAt.find(atPlaces);
        if (first != detail::KeyMap::kEmpty) {
          // The other side's crossing of this edge across a seam: at its very place, with its
          // skin, so that the two sides weld.
          const Vert& twin = mesh.verts[first];
          made.rest = twin.rest;
          made.pos = twin.pos;
          for (int k = 0; k < 4; ++k) {
            made.bone[k] = twin.bone[k];
            made.weight[k] = twin.weight[k];
          }
        }
        // Near an end (see kSnap): at an outside end, a vertex the skin keeps, that vertex is
        // the rim there; at an inside end one crossing at the end's place serves every edge of
        // that end, so the outline passes the place once.
        const uint32_t out = pin ? q : p, in = pin ? p : q;
        if (length(made.rest - mesh.verts[out].rest) < kSnap) {
          c = out;
        } else if (snapsOnto(in) && snappedAt.find(in) != detail::KeyMap::kEmpty) {
          c = snappedAt.find(in);
        } else {
          if (snapsOnto(in)) {
            const Vert& end = mesh.verts[in];
            made.rest = end.rest;
            made.pos = end.pos;
            for (int k = 0; k < 4; ++k) {
              made.bone[k] = end.bone[k];
              made.weight[k] = end.weight[k];
            }
            snappedAt.insert(in, next);
          } else if (first == detail::KeyMap::kEmpty) {
            // Less than a cell from a vertex of the skin, or from a crossing it is not next to
            // along the outline: the two would weld, and the skin between them would be laid
            // over itself. The crossing steps along its edge into a cell of its own, where
            // there is one within a few cells.
            uint64_t key;
            if (detail::weldKey(made.rest, key) && isTaken(key) && !joined(p, q, taken.find(key))) {
              const float g = detail::intoOwnCell(mesh.verts[p].rest, mesh.verts[q].rest, f, 0.25f, isTaken);
              if (g > 0.0f) made = detail::alongVert(mesh.verts[p], mesh.verts[q], g, 1);
            }
          }
          uint64_t key;
          if (detail::weldKey(made.rest, key)) taken.insert(key, next);
          madeOn.push_back(edge);
          c = next;
          mesh.verts.push_back(made);
          value.push_back(0.0f);
          if (first == detail::KeyMap::kEmpty) crossingAt.insert(atPlaces, next);
        }
        crossings.insert(edge, c);
        outline.push_back(c);
        // The crossing's material decides once, on the triangle that made it.
        if (static_cast<int32_t>(static_cast<uint16_t>(t.mat)) != spec.skipMat) rim.push_back(c);
      }
      if (count == 0 || poly[count - 1] != c) poly[count++] = c;
    }
    if (count > 1 && poly[count - 1] == poly[0]) --count;
    for (int k = 1; k + 1 < count; ++k) {
      Tri n;
      n.v[0] = poly[0];
      n.v[1] = poly[k];
      n.v[2] = poly[k + 1];
      n.mat = t.mat;
      cut.push_back(n);
    }
  };
  // A triangle without a corner within the reach stays as it is.
  std::vector<uint32_t>& localCut = w.localCut;  // the cut list's triangles from `local`, ascending
  localCut.clear();
  std::size_t from = 0;
  for (uint32_t ti : local) {
    cut.insert(cut.end(), mesh.tris.begin() + static_cast<std::ptrdiff_t>(from),
               mesh.tris.begin() + static_cast<std::ptrdiff_t>(ti));
    from = static_cast<std::size_t>(ti) + 1;
    const std::size_t firstPiece = cut.size();
    clip(mesh.tris[ti]);
    for (std::size_t p = firstPiece; p < cut.size(); ++p) localCut.push_back(static_cast<uint32_t>(p));
  }
  cut.insert(cut.end(), mesh.tris.begin() + static_cast<std::ptrdiff_t>(from), mesh.tris.end());

  // Rim points, in angle order round the axis.
  if (rim.size() <= 5) {
    if (log) {
      char line[64];
      std::snprintf(line, sizeof line, "wound: no hole (%d rim verts)\n", static_cast<int>(rim.size()));
      log->append(line);
    }
    return false;
  }
  // The refined list is kept: a rim that thins out below a usable ring, or an opening that is
  // not one hole, puts it back, so a failed punch never leaves an open hole without a tunnel.
  mesh.tris.swap(cut);

  // Where the outline runs through a vertex of the skin, a kept triangle can have all three
  // corners on the outline: a sliver between the outline and itself, which the tunnel's first
  // ring would cover a second time. It goes with the hole.
  opened += detail::dropSlivers(mesh, localCut, outline, places);

  // The opening in the skin, place by place round it. Skin the hole cut loose inside it goes
  // with the hole; an opening that is not one closed loop (a hole wider than the limb it goes
  // round, or one that meets an open edge of the mesh) makes no wound.
  std::vector<std::vector<uint32_t>> openings = detail::openingLoops(mesh, localCut, outline, places);
  std::size_t main = 0;
  for (std::size_t i = 1; i < openings.size(); ++i)
    if (openings[i].size() > openings[main].size()) main = i;
  bool sealed = !openings.empty();
  for (std::size_t i = 0; i < openings.size() && sealed; ++i)
    if (i != main)
      sealed = detail::dropIsland(mesh, localCut, openings[i], openings[main], near,
                                  static_cast<uint32_t>(nv), places, opened);
  if (!sealed) {
    mesh.tris.swap(cut);
    return false;
  }
  const std::vector<uint32_t> opening = std::move(openings[main]);

  struct RV {
    uint32_t vert;
    float angle;
  };
  auto angleOf = [&](uint32_t r) {
    const V3 d = mesh.verts[r].pos - point;
    const V3 rr = d - dir * dot(d, dir);
    return std::atan2(dot(rr, hole.w), dot(rr, hole.u));
  };
  // One rim point per place of the opening: a seam's second crossing is the first one's twin.
  detail::KeyMap onOpening(opening.size());
  for (uint32_t v : opening) onOpening.insert(places.at(mesh.verts, v), 0);
  detail::KeyMap rimOfPlace(rim.size());
  std::vector<RV> order;
  order.reserve(rim.size());
  for (uint32_t r : rim) {
    const uint32_t place = places.at(mesh.verts, r);
    if (onOpening.find(place) != detail::KeyMap::kEmpty && rimOfPlace.insert(place, r) == r)
      order.push_back({r, angleOf(r)});
  }
  std::stable_sort(order.begin(), order.end(), [](RV const& a, RV const& b) { return a.angle < b.angle; });

  // The rim points in the opening's own order. Where that is the angle order (the opening is
  // star-shaped round the axis), the angle order stands; otherwise the angle order would zig-zag
  // across the opening and the tunnel would fold, so the opening's order is taken, running the
  // way the angle grows and starting at its smallest angle.
  std::vector<RV> walked;
  std::vector<uint32_t> placeAt(opening.size());  // index in `opening` of each place's entry
  detail::KeyMap indexOfPlace(opening.size());
  for (std::size_t i = 0; i < opening.size(); ++i) {
    const uint32_t place = places.at(mesh.verts, opening[i]);
    indexOfPlace.insert(place, static_cast<uint32_t>(i));
    const uint32_t r = rimOfPlace.find(place);
    if (r != detail::KeyMap::kEmpty) walked.push_back({r, angleOf(r)});
  }
  int way = detail::sameCycle(order, walked, [](RV const& a, RV const& b) { return a.vert == b.vert; });
  if (way == 0) {
    float turn = 0.0f;
    for (std::size_t i = 0; i < walked.size(); ++i) {
      float d = walked[(i + 1) % walked.size()].angle - walked[i].angle;
      d = d > 3.14159265f ? d - 6.2831853f : (d < -3.14159265f ? d + 6.2831853f : d);
      turn += d;
    }
    way = turn < 0.0f ? -1 : 1;
    if (way < 0) std::reverse(walked.begin(), walked.end());
    std::size_t lowest = 0;
    for (std::size_t i = 1; i < walked.size(); ++i)
      if (walked[i].angle < walked[lowest].angle) lowest = i;
    std::rotate(walked.begin(), walked.begin() + static_cast<std::ptrdiff_t>(lowest), walked.end());
    order.swap(walked);
  }

  // Tunnel direction: bent away from the skin when the shot grazes it.
  V3 k = norm(spec.inward);
  if (dot(dir, k) > -0.3f) k = norm(k - dir * (dot(dir, k) + 0.6f));
  const float(*table)[2] = spec.exit ? kOut : kIn;
  const float centreDepth = spec.exit ? kCentreOut : kCentreIn;
  // The vertex of ring 1 to 4 of the column at rim point `r`, and the centre.
  auto ringVert = [&](RV const& r, int ring) {
    const float theta = r.angle;
    Vert v = mesh.verts[r.vert];
    const V3 d = v.pos - point;
    const float a = dot(d, dir);
    const V3 e = norm(d - dir * a);
    const float f = table[ring - 1][0], depth = table[ring - 1][1];
    const float s =
        (spec.exit && ring == 1) ? 1.0f + 0.22f * hole.noise.at({3.0f * theta, 1.7f, 0.0f}) : 1.0f;
    const V3 pos = point + d * (s * f) + dir * ((1.0f - f) * a) + k * (s * depth * spec.depthScale);
    setRestPosed(mats, v, pos, norm(dir * 0.75f - e * 0.8f));
    v.uv = {0.5f + 0.45f * std::sin(theta), static_cast<float>(ring) / 5.0f};
    v.tag = 0;
    v.onCut = 0;
    return v;
  };
  auto centreVert = [&](RV const& r) {
    Vert c = mesh.verts[r.vert];
    setRestPosed(mats, c, point + k * (centreDepth * spec.depthScale), dir);
    c.uv = {0.5f, 1.0f};
    c.tag = 0;
    c.onCut = 0;
    return c;
  };
  // The weld cells of the kept columns' vertices below the skin, each with the last column that
  // took it, and the centre's. A column one of whose vertices would round into a cell that a
  // column other than its neighbour took last welds with it across the tunnel (where the skin is
  // stretched between bones rest space is narrower than posed space; far out in the world the
  // posed positions step by an eighth of a millimetre) and the tunnel would fold: its rim point
  // is left to the fill instead. Neighbours in one cell, and deepest vertices in the centre's,
  // only close a sliver of the tunnel.
  constexpr uint32_t kCentre = detail::KeyMap::kEmpty - 1;
  detail::KeyMap& columnCells = w.columnCells;  // weld key -> its entry in `cellTaker`
  std::vector<uint32_t>& cellTaker = w.cellTaker;
  auto cellsOf = [&](RV const& r, uint64_t(&keys)[4]) {
    for (int ring = 1; ring < 5; ++ring)
      if (!detail::weldKey(ringVert(r, ring).rest, keys[ring - 1])) keys[ring - 1] = 0;
  };
  // Whether a column with vertices in the cells `keys` may stand between the columns of rim
  // points `before` and `after`.
  auto fits = [&](uint64_t const(&keys)[4], uint32_t before, uint32_t after) {
    for (int i = 0; i < 4; ++i) {
      const uint32_t at = keys[i] != 0 ? columnCells.find(keys[i]) : detail::KeyMap::kEmpty;
      if (at == detail::KeyMap::kEmpty) continue;
      const uint32_t other = cellTaker[at];
      if (other != before && other != after && !(other == kCentre && i == 3)) return false;
    }
    return true;
  };
  auto take = [&](uint64_t const(&keys)[4], uint32_t column) {
    for (const uint64_t key : keys) {
      if (key == 0) continue;
      const uint32_t at = columnCells.insert(key, static_cast<uint32_t>(cellTaker.size()));
      if (at == cellTaker.size())
        cellTaker.push_back(column);
      else if (cellTaker[at] != kCentre)
        cellTaker[at] = column;
    }
  };
  auto shareACell = [](uint64_t const(&a)[4], uint64_t const(&b)[4]) {
    for (const uint64_t x : a)
      for (const uint64_t y : b)
        if (x != 0 && x == y) return true;
    return false;
  };
  auto startCells = [&](RV const& first) {
    columnCells.clear();
    cellTaker.clear();
    uint64_t key;
    if (detail::weldKey(centreVert(first).rest, key)) {
      columnCells.insert(key, 0);
      cellTaker.push_back(kCentre);
    }
  };

  // Rim points closer than the spacing make one column of the tunnel. The tunnel's rings are
  // the rim drawn in towards the axis, the deepest to a sixth of its size (an exit's to a
  // quarter), so two columns whose rim points lie a few tenths of a millimetre apart would have
  // ring vertices in one cell of the weld grid, and the tunnel would fold there. Where the
  // opening runs out along a sliver of skin and comes back, a rim point that close to a kept
  // one other than the last is left to the fill too: the deepest ring keeps any two columns
  // two weld steps apart.
  const float spacing = 0.08f * spec.radius;
  const float apartFromAny = std::min(spacing, kSnap / (spec.exit ? kOut : kIn)[3][0]);
  std::vector<RV> kept;
  kept.reserve(order.size());
  // The first column kept that may only weld with the first one, which it can only do as the
  // last column round the tunnel or one of a run of the last in that cell.
  std::size_t besideFirst = order.size();
  for (const RV& r : order) {
    const V3 at = mesh.verts[r.vert].pos;
    bool apart = kept.empty() || length(at - mesh.verts[kept.back().vert].pos) > spacing;
    for (std::size_t i = 0; i + 1 < kept.size() && apart; ++i)
      apart = length(at - mesh.verts[kept[i].vert].pos) > apartFromAny;
    if (!apart) continue;
    if (kept.empty()) startCells(r);
    uint64_t keys[4];
    cellsOf(r, keys);
    const uint32_t last = kept.empty() ? detail::KeyMap::kEmpty : kept.back().vert;
    if (!fits(keys, last, detail::KeyMap::kEmpty)) {
      if (kept.empty() || !fits(keys, last, kept.front().vert)) continue;
      besideFirst = std::min(besideFirst, kept.size());
    }
    kept.push_back(r);
    take(keys, r.vert);
  }
  if (kept.size() <= 2) {
    mesh.tris.swap(cut);
    return false;
  }
  bool cellsOfKept = true;  // whether `columnCells` holds the cells of `kept` alone
  if (length(mesh.verts[kept.back().vert].pos - mesh.verts[kept.front().vert].pos) < spacing) {
    kept.pop_back();
    cellsOfKept = false;
  }
  if (besideFirst < kept.size()) {
    uint64_t first[4], keys[4];
    cellsOf(kept.front(), first);
    for (std::size_t j = besideFirst; j < kept.size(); ++j) {
      cellsOf(kept[j], keys);
      if (!shareACell(keys, first)) {
        mesh.tris.swap(cut);
        return false;
      }
    }
  }
  if (kept.size() <= 5) {
    mesh.tris.swap(cut);
    return false;
  }
  // The first ring runs straight from kept point to kept point. Where the opening turns in
  // sharply, two of them that the spacing left next to each other can be the ends of an edge the
  // skin keeps on both sides: the ring would run along that edge and the fill over the skin beside
  // it. A rim point between them along the opening is kept too, if one stands clear of every
  // column; otherwise no wound.
  {
    // Uses by the skin kept of each edge between two places of the opening.
    detail::KeyMap skinEdges(opening.size() * 2);
    std::vector<uint32_t> uses;
    std::vector<uint8_t> openPlace(places.count(), 0);
    for (uint32_t v : opening) openPlace[places.at(mesh.verts, v)] = 1;
    for (uint32_t ti : localCut) {
      const uint32_t* c = mesh.tris[ti].v;
      const uint32_t pl[3] = {places.at(mesh.verts, c[0]), places.at(mesh.verts, c[1]),
                              places.at(mesh.verts, c[2])};
      if (pl[0] == pl[1] || pl[1] == pl[2] || pl[2] == pl[0]) continue;
      bool on[3];
      for (int k = 0; k < 3; ++k) on[k] = pl[k] < openPlace.size() && openPlace[pl[k]];
      for (int k = 0; k < 3; ++k) {
        if (!on[k] || !on[(k + 1) % 3]) continue;
        const uint32_t next = static_cast<uint32_t>(uses.size());
        const uint32_t i = skinEdges.insert(detail::localEdgeKey(pl[k], pl[(k + 1) % 3]), next);
        if (i == next) uses.push_back(0);
        ++uses[i];
      }
    }
    const int m = static_cast<int>(opening.size());
    auto openingAt = [&](uint32_t v) {
      return static_cast<int>(indexOfPlace.find(places.at(mesh.verts, v)));
    };
    for (std::size_t j = 0; j < kept.size() && kept.size() <= opening.size();) {
      const uint32_t a = kept[j].vert, b = kept[(j + 1) % kept.size()].vert;
      const uint32_t e =
          skinEdges.find(detail::localEdgeKey(places.at(mesh.verts, a), places.at(mesh.verts, b)));
      if (e == detail::KeyMap::kEmpty || uses[e] < 2) {
        ++j;
        continue;
      }
      // The rim points between, from the middle of the way outwards.
      const int from = openingAt(a), to = openingAt(b);
      const int between = ((to - from) * way + m) % m - 1;
      bool placed = false;
      for (int k = 0; k < 2 * between && !placed; ++k) {
        const int off = between / 2 + 1 + (k % 2 ? -1 : 1) * ((k + 1) / 2);  // 1 .. between
        if (off < 1 || off > between) continue;
        const int i = ((from + way * off) % m + m) % m;
        const uint32_t r = rimOfPlace.find(places.at(mesh.verts, opening[static_cast<std::size_t>(i)]));
        if (r == detail::KeyMap::kEmpty) continue;
        bool clear = true;
        for (std::size_t q = 0; q < kept.size() && clear; ++q)
          clear = length(mesh.verts[r].pos - mesh.verts[kept[q].vert].pos) > apartFromAny;
        if (!clear) continue;
        // Neighbours in one cell must stay next to each other.
        uint64_t keys[4], ka[4], kb[4];
        cellsOf(kept[j], ka);
        cellsOf(kept[(j + 1) % kept.size()], kb);
        if (shareACell(ka, kb)) break;
        if (!cellsOfKept) {
          startCells(kept.front());
          for (const RV& q : kept) {
            cellsOf(q, keys);
            take(keys, q.vert);
          }
          cellsOfKept = true;
        }
        const RV column{r, angleOf(r)};
        cellsOf(column, keys);
        if (!fits(keys, a, b)) continue;
        kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(j + 1), column);
        take(keys, r);
        placed = true;
      }
      if (!placed) {
        mesh.tris.swap(cut);
        return false;
      }
    }
    // The fill fans out from each kept point to the crossings the opening passes before the
    // next one. Where the outline runs through a vertex of the skin beside a crossing, a chord
    // of that fan can be an edge the skin keeps on both sides, and the fill would lie over the
    // skin beside it: no wound.
    for (std::size_t j = 0; j < kept.size(); ++j) {
      const uint32_t apex = places.at(mesh.verts, kept[j].vert);
      const int from = openingAt(kept[j].vert), to = openingAt(kept[(j + 1) % kept.size()].vert);
      for (int i = ((from + way) % m + m) % m; i != to; i = ((i + way) % m + m) % m) {
        const uint32_t e = skinEdges.find(
            detail::localEdgeKey(apex, places.at(mesh.verts, opening[static_cast<std::size_t>(i)])));
        if (e != detail::KeyMap::kEmpty && uses[e] >= 2) {
          mesh.tris.swap(cut);
          return false;
        }
      }
    }
  }
  const std::size_t n = kept.size();

  // The tunnel's first ring lies on the skin: a copy of its rim point that keeps the rim
  // point's rest position and skin, so that the two weld in every pose. Its normal leans into
  // the hole, turned into rest space as setRestPosed turns normals.
  auto onRim = [&](Vert v, float theta) {
    const V3 d = v.pos - point;
    const V3 e = norm(d - dir * dot(d, dir));
    Mat m = blendedMatrix(mats, v);
    if (!(std::fabs(det3(m)) >= 0.45f)) m = mats[v.bone[heaviestSlot(v)]];
    v.nrm = norm(applyDir(inverse(m), norm(dir * 0.75f - e * 0.3f)));
    v.uv = {0.5f + 0.45f * std::sin(theta), 0.0f};
    v.tag = 0;
    v.onCut = 0;
    return v;
  };

  // Rings 0 to 4 in angle order, then the centre.
  const uint32_t first = static_cast<uint32_t>(mesh.verts.size());
  mesh.verts.reserve(mesh.verts.size() + 5 * n + 1);
  for (int ring = 0; ring < 5; ++ring)
    for (std::size_t j = 0; j < n; ++j)
      mesh.verts.push_back(ring == 0 ? onRim(mesh.verts[kept[j].vert], kept[j].angle)
                                     : ringVert(kept[j], ring));
  mesh.verts.push_back(centreVert(kept[0]));
  const uint32_t centre = static_cast<uint32_t>(mesh.verts.size() - 1);
  auto at = [&](int ring, std::size_t j) {
    return first + static_cast<uint32_t>(static_cast<std::size_t>(ring) * n + j);
  };

  // Every tunnel face looks at a point just outside the hole on its axis, so the tunnel is
  // seen from outside as the inside of a wound.
  const V3 look = point + dir * 0.08f;
  mesh.tris.reserve(mesh.tris.size() + 9 * n + opening.size());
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

  // The first ring runs straight from rim point to rim point, while the opening passes every
  // crossing between them (those the spacing dropped, a seam's twins, crossings of the
  // skipped material): the sliver between is filled from the ring, with copies of those
  // crossings in the tunnel's texture, so the hole is sealed to the skin.
  // The fill's triangles meet the skin's along the outline, so they run against the skin's
  // winding there: the opening was walked in it.
  auto addFillTri = [&](uint32_t apex, uint32_t a, uint32_t b) {
    Tri t;
    t.mat = spec.mat;
    t.v[0] = apex;
    t.v[1] = way > 0 ? b : a;
    t.v[2] = way > 0 ? a : b;
    mesh.tris.push_back(t);
  };
  const int m = static_cast<int>(opening.size());
  std::vector<int> keptAt(n);
  for (std::size_t j = 0; j < n; ++j)
    keptAt[j] = static_cast<int>(indexOfPlace.find(places.at(mesh.verts, kept[j].vert)));
  for (std::size_t j = 0; j < n; ++j) {
    const int from = keptAt[j], to = keptAt[(j + 1) % n];
    const uint32_t apex = at(0, j);
    uint32_t last = apex;
    for (int i = (from + way + m) % m; i != to; i = (i + way + m) % m) {
      const uint32_t crossing = opening[static_cast<std::size_t>(i)];
      const uint32_t v = static_cast<uint32_t>(mesh.verts.size());
      mesh.verts.push_back(onRim(mesh.verts[crossing], angleOf(crossing)));
      if (last != apex) addFillTri(apex, last, v);
      last = v;
    }
    if (last != apex) addFillTri(apex, last, at(0, (j + 1) % n));
  }

  if (log) {
    char line[160];  // room for any float in %f
    std::snprintf(line, sizeof line, "%s wound r %f: %d tris opened, rim %d\n", spec.exit ? "exit" : "entry",
                  static_cast<double>(spec.radius), opened, static_cast<int>(n));
    log->append(line);
  }
  return true;
}

}  // namespace flesh
