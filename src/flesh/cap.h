// Cut caps: the disc that closes one opening of a cut, textured with the anatomical
// cross-section of its body region.
//
// A cap is a centre vertex and fourteen rings of 96 vertices, stitched to copies of the
// opening's own vertices. Inside three quarters of its radius the disc floats a few
// millimetres out on the relief of the tissue under it (bone stands out, lumens sink in);
// towards the rim it bends to the cut surface itself. Its texture is rendered small during
// the cut and keeps its recipe, so that it can be rendered again at full size later.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "flesh/cell_noise.h"
#include "flesh/field.h"
#include "flesh/mesh.h"
#include "flesh/noise.h"
#include "flesh/section.h"
#include "flesh/section_render.h"
#include "flesh/vecmath.h"

namespace flesh {

// One cap texture rendered during the current cut, found again by the opening's centroid so
// that the piece's cap of an opening shows the very texture of the body's cap.
struct CapTexCache {
  V3 key;      // posed centroid of the loop the texture was made for
  GenTex tex;  // a copy of the cap's texture (pixels copied, recipe shared)
};

// The disc's fixed resolution, whatever the opening's size.
inline constexpr int kCapRays = 96;
inline constexpr int kCapRings = 14;

// Vertex tag of the cap's centre and ring vertices.
inline constexpr uint8_t kCapTag = 2;

namespace detail {

// Full texture edge for a cap square of `extent` metres, in three tiers under the request's
// largest size.
inline int capTexFullSize(float extent, int32_t capTexMax) {
  int size = extent > 0.2f ? 512 : (extent > 0.09f ? 256 : 128);
  if (capTexMax < size) size = capTexMax;
  return size;
}

inline V3 unitOr001(V3 v) {
  const float len = length(v);
  if (len > 1e-9f) return {v.x / len, v.y / len, v.z / len};
  return {0.0f, 0.0f, 1.0f};
}

// Index of the ray (0 to 95) nearest to the direction of p.
inline int nearestRay(V2 p) {
  constexpr float kTwoPi = 6.2831855f;
  float phi = static_cast<float>(std::atan2(static_cast<double>(p.y), static_cast<double>(p.x)));
  if (phi < 0.0f) phi += kTwoPi;
  const float r = std::round(phi / kTwoPi * static_cast<float>(kCapRays));
  // A point that is not a number has no direction: it goes to ray 0.
  if (!(r >= 0.0f && r <= static_cast<float>(kCapRays))) return 0;
  return static_cast<int>(r) % kCapRays;
}

// The ring radii as fractions of each ray's reach: (j / 14)^0.8, pulled in by 3 % on the
// last ring so that it stays inside the rim. Powers in double, rounded once, so both C
// runtimes give the same floats.
inline float ringFraction(int j) {
  float f = static_cast<float>(std::pow(static_cast<double>(static_cast<float>(j) / 14.0f), 0.8));
  if (j == kCapRings) f *= 0.97f;
  return f;
}

// The rays at which the rim meets the outer ring, and how many rays each rim edge's fan passes
// over, all in one direction round the disc (the result, +1 or -1). On input alpha holds each
// rim vertex's nearest ray. Where the rim runs round its centre one way, as an opening that is
// star-shaped about its centroid does, each edge passes over the rays between its ends' rays
// by the shorter way, and alpha is kept. A ragged opening's rim can turn back in angle, or
// wind round the centre other than once; following its rays there would stitch a stretch of
// the ring again (the cap would fold over itself). Its rays are then made monotonic: from the
// rim vertex at the lowest ray (unwrapped, in the winding's direction), each vertex meets the
// farthest ray reached so far, never beyond one turn, and the last edge closes the turn, so
// every ring edge is stitched exactly once; a rim that barely turns at all is spread over the
// turn evenly.
inline int stitchRays(std::vector<V2> const& P, std::vector<int>& alpha, std::vector<int>& steps) {
  const std::size_t n = alpha.size();
  // Signed ray steps of the edges, the shorter way round (half a turn counts as forward).
  std::vector<int> delta(n);
  int turn = 0;
  bool forward = true, backward = true;
  for (std::size_t i = 0; i < n; ++i) {
    const int d = (alpha[i + 1 == n ? 0 : i + 1] - alpha[i] + kCapRays) % kCapRays;
    delta[i] = d <= kCapRays / 2 ? d : d - kCapRays;
    turn += delta[i];
    forward = forward && delta[i] >= 0;
    backward = backward && delta[i] <= 0;
  }
  if ((turn == kCapRays && forward) || (turn == -kCapRays && backward)) {
    for (std::size_t i = 0; i < n; ++i) steps[i] = delta[i] < 0 ? -delta[i] : delta[i];
    return turn > 0 ? 1 : -1;
  }

  int way = turn > 0 ? 1 : -1;
  if (turn == 0) {
    // No net turn round the centre: the rim's own orientation decides.
    float twice = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
      const V2 a = P[i], b = P[i + 1 == n ? 0 : i + 1];
      twice += a.x * b.y - b.x * a.y;
    }
    way = twice < 0.0f ? -1 : 1;
  }
  // Unwrapped rays in the winding's direction, and the vertex where they are lowest.
  std::vector<int> lifted(n);
  std::size_t start = 0;
  int at = 0;
  for (std::size_t i = 0; i < n; ++i) {
    lifted[i] = at;
    if (at < lifted[start]) start = i;
    at += way * delta[i];
  }
  const int base = lifted[start];
  int reach = base;
  std::vector<int> ray(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = (start + k) % n;
    const int lift = lifted[i] + (i < start ? way * turn : 0);
    if (lift > reach) reach = lift;
    ray[i] = reach < base + kCapRays ? reach : base + kCapRays;
  }
  // A rim that barely turns round the centre leaves most of the turn to its last edge; one fan
  // all the way round would meet its neighbours' triangles on one ring vertex. Then each vertex
  // is held to its share of the turn instead.
  if (base + kCapRays - ray[(start + n - 1) % n] >= kCapRays / 2) {
    for (std::size_t k = 0; k < n; ++k) {
      const int share = base + static_cast<int>((static_cast<std::size_t>(kCapRays) * k + n - 1) / n);
      int& r = ray[(start + k) % n];
      if (r < share) r = share;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t i1 = i + 1 == n ? 0 : i + 1;
    steps[i] = (i1 == start ? base + kCapRays : ray[i1]) - ray[i];
  }
  const int first = alpha[start];
  for (std::size_t i = 0; i < n; ++i)
    alpha[i] = ((first + way * (ray[i] - base)) % kCapRays + kCapRays) % kCapRays;
  return way;
}

// Twice the signed area of the triangle a, b, c in the cap's plane, positive counter-clockwise.
// In double: the rim's points lie close together, and a float cross product of their
// differences would often get the sign of a thin triangle wrong.
inline double turn2(V2 a, V2 b, V2 c) {
  const double abx = static_cast<double>(b.x) - a.x, aby = static_cast<double>(b.y) - a.y;
  const double acx = static_cast<double>(c.x) - a.x, acy = static_cast<double>(c.y) - a.y;
  return abx * acy - aby * acx;
}

// Whether the segments ab and cd cross at a point inside both.
inline bool segmentsCross(V2 a, V2 b, V2 c, V2 d) {
  const double d1 = turn2(a, b, c), d2 = turn2(a, b, d), d3 = turn2(c, d, a), d4 = turn2(c, d, b);
  return ((d1 > 0.0 && d2 < 0.0) || (d1 < 0.0 && d2 > 0.0)) &&
         ((d3 > 0.0 && d4 < 0.0) || (d3 < 0.0 && d4 > 0.0));
}

// Twice the area of the stitch by rays that is turned over in the cap's plane (0 when none is).
// Where the rim turns back in angle, an edge's triangle to the ring faces the other way and lies
// over its neighbours'; a rim point on the ring's side of it does so with its fan. `ring` holds
// the outer ring's points.
inline double stitchFold(std::vector<V2> const& P, V2 const* ring, std::vector<int> const& alpha,
                         std::vector<int> const& steps, int way) {
  const std::size_t n = P.size();
  auto at = [&](int k) { return ring[(k % kCapRays + kCapRays) % kCapRays]; };
  double fold = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t i1 = i + 1 == n ? 0 : i + 1;
    // The band runs round the centre `way`: an edge's triangle turns that way, a fan's the other.
    const double edge = turn2(P[i], P[i1], at(alpha[i1])) * way;
    if (edge < 0.0) fold -= edge;
    int m = alpha[i];
    for (int s = 0; s < steps[i]; ++s, m += way) {
      const double fan = turn2(P[i], at(m), at(m + way)) * way;
      if (fan > 0.0) fold += fan;
    }
  }
  return fold;
}

// Whether an edge of the rim crosses an edge of the outer ring: the ring then reaches out of the
// opening, and no stitch on these points covers the band once.
inline bool rimCrossesRing(std::vector<V2> const& P, V2 const* ring) {
  const std::size_t n = P.size();
  for (std::size_t i = 0; i < n; ++i) {
    const V2 a = P[i], b = P[i + 1 == n ? 0 : i + 1];
    for (int k = 0; k < kCapRays; ++k)
      if (segmentsCross(a, b, ring[k], ring[k + 1 == kCapRays ? 0 : k + 1])) return true;
  }
  return false;
}

// The pairs of the loop's points (i << 32 | j, i < j, sorted) that an edge of the mesh's first
// `tris` triangles joins, a point standing for every vertex on the cut that welds with it (its rest
// position in the same cell of the weld grid: the twins of a seam, a skin vertex the cut passed
// through).
inline std::vector<uint64_t> joinedRimPoints(Mesh const& mesh, std::vector<uint32_t> const& loop,
                                             std::size_t tris) {
  std::vector<std::pair<uint64_t, uint32_t>> cells;
  cells.reserve(loop.size());
  for (std::size_t i = 0; i < loop.size(); ++i) {
    uint64_t key;
    if (weldKey(mesh.verts[loop[i]].rest, key)) cells.push_back({key, static_cast<uint32_t>(i)});
  }
  std::sort(cells.begin(), cells.end());
  std::vector<int32_t> rimOf(mesh.verts.size(), -1);
  if (!cells.empty())
    for (std::size_t v = 0; v < mesh.verts.size(); ++v) {
      uint64_t key;
      if (!mesh.verts[v].onCut || !weldKey(mesh.verts[v].rest, key) || key < cells.front().first ||
          key > cells.back().first)
        continue;
      const auto at = std::lower_bound(cells.begin(), cells.end(), std::make_pair(key, uint32_t(0)));
      if (at != cells.end() && at->first == key) rimOf[v] = static_cast<int32_t>(at->second);
    }
  for (std::size_t i = 0; i < loop.size(); ++i) rimOf[loop[i]] = static_cast<int32_t>(i);
  std::vector<uint64_t> out;
  for (std::size_t t = 0; t < tris && t < mesh.tris.size(); ++t)
    for (int e = 0; e < 3; ++e) {
      const uint32_t va = mesh.tris[t].v[e], vb = mesh.tris[t].v[(e + 1) % 3];
      if (va >= rimOf.size() || vb >= rimOf.size() || rimOf[va] < 0 || rimOf[vb] < 0) continue;
      const uint64_t a = static_cast<uint64_t>(rimOf[va]), b = static_cast<uint64_t>(rimOf[vb]);
      if (a != b) out.push_back(a < b ? a << 32 | b : b << 32 | a);
    }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The band between the rim P and the outer ring, both running `way` round the centre, cut into
// triangles that cover it once: the ring is joined to the rim by a bridge and the polygon so made
// is clipped ear by ear. Corners are numbered rim first (i), then ring (n + k), then the points
// added (n + 96 + s, at the centroid of the corners added[3 s], [3 s + 1], [3 s + 2]); `joined`
// holds the pairs of rim points (i << 32 | j, i < j, sorted) that an edge of the skin joins, which
// no triangle joins again. False when no bridge crosses no edge (points that are not numbers).
inline bool bandTriangles(std::vector<V2> const& P, V2 const* ring, int way,
                          std::vector<uint64_t> const& joined, double fold, std::vector<uint32_t>& out,
                          std::vector<uint32_t>& added) {
  const std::size_t n = P.size();
  const std::size_t m = static_cast<std::size_t>(kCapRays);
  std::vector<V2> pts(P);
  pts.insert(pts.end(), ring, ring + m);
  // The rim counter-clockwise, the ring the other way round.
  std::vector<uint32_t> outer(n), hole(m);
  for (std::size_t i = 0; i < n; ++i) outer[i] = static_cast<uint32_t>(way > 0 ? i : n - 1 - i);
  for (std::size_t k = 0; k < m; ++k) hole[k] = static_cast<uint32_t>(n + m - 1 - k);

  const auto crosses = segmentsCross;
  // The bridge: the shortest join of a rim point and a ring point that crosses no edge of either.
  // The ring points about each rim point's own ray are tried first, then all of them.
  std::vector<std::pair<double, std::pair<uint32_t, uint32_t>>> joins;
  std::size_t oAt = n, hAt = m;
  for (int pass = 0; pass < 2 && oAt == n; ++pass) {
    joins.clear();
    for (std::size_t i = 0; i < n; ++i) {
      const int at = nearestRay(P[i]);
      for (std::size_t k = 0; k < m; ++k) {
        const int off = (static_cast<int>(k) - at + kCapRays) % kCapRays;
        if (pass == 0 && off > 2 && off < kCapRays - 2) continue;
        const double dx = static_cast<double>(P[i].x) - ring[k].x,
                     dy = static_cast<double>(P[i].y) - ring[k].y;
        joins.push_back({dx * dx + dy * dy, {static_cast<uint32_t>(i), static_cast<uint32_t>(k)}});
      }
    }
    std::sort(joins.begin(), joins.end());
    for (const auto& j : joins) {
      const uint32_t i = j.second.first, k = j.second.second;
      const V2 a = P[i], b = ring[k];
      bool clear = true;
      for (std::size_t e = 0; e < n && clear; ++e) {
        const std::size_t e1 = e + 1 == n ? 0 : e + 1;
        if (e != i && e1 != i) clear = !crosses(a, b, P[e], P[e1]);
      }
      for (std::size_t e = 0; e < m && clear; ++e) {
        const std::size_t e1 = e + 1 == m ? 0 : e + 1;
        if (e != k && e1 != k) clear = !crosses(a, b, ring[e], ring[e1]);
      }
      if (!clear) continue;
      for (std::size_t q = 0; q < n; ++q)
        if (outer[q] == i) oAt = q;
      for (std::size_t q = 0; q < m; ++q)
        if (hole[q] == n + k) hAt = q;
      break;
    }
  }
  if (oAt == n || hAt == m) return false;

  // The polygon: round the rim from the bridge back to it, across, round the ring and back.
  std::vector<uint32_t> poly;
  poly.reserve(n + m + 2);
  for (std::size_t q = 0; q <= n; ++q) poly.push_back(outer[(oAt + q) % n]);
  for (std::size_t q = 0; q <= m; ++q) poly.push_back(hole[(hAt + q) % m]);
  const std::size_t total = poly.size();
  std::vector<std::size_t> prev(total), next(total);
  for (std::size_t q = 0; q < total; ++q) {
    prev[q] = (q + total - 1) % total;
    next[q] = (q + 1) % total;
  }
  // Only a rim that crosses itself can have an edge pass through an ear with both ends outside.
  bool tangled = false;
  for (std::size_t i = 0; i < n && !tangled; ++i)
    for (std::size_t j = i + 2; j < n && !tangled; ++j)
      if (!(i == 0 && j == n - 1)) tangled = crosses(P[i], P[i + 1], P[j], P[j + 1 == n ? 0 : j + 1]);
  // The nodes in a grid over the band, so that an ear looks only at the points near it.
  float gx0 = pts[0].x, gx1 = gx0, gy0 = pts[0].y, gy1 = gy0;
  for (const V2& p : pts) {
    gx0 = std::min(gx0, p.x);
    gx1 = std::max(gx1, p.x);
    gy0 = std::min(gy0, p.y);
    gy1 = std::max(gy1, p.y);
  }
  const int cells = 1 + static_cast<int>(std::sqrt(static_cast<double>(total)));
  const float cw = (gx1 - gx0) / static_cast<float>(cells) + 1e-12f,
              ch = (gy1 - gy0) / static_cast<float>(cells) + 1e-12f;
  const bool gridded = std::isfinite(cw) && std::isfinite(ch) && cw > 0.0f && ch > 0.0f;
  auto cellOf = [&](float v, float lo, float size) {
    const float f = (v - lo) / size;
    return !(f > 0.0f) ? 0 : (f >= static_cast<float>(cells) ? cells - 1 : static_cast<int>(f));
  };
  std::vector<std::vector<uint32_t>> grid(gridded ? static_cast<std::size_t>(cells * cells) : 0);
  if (gridded)
    for (std::size_t r = 0; r < total; ++r)
      grid[static_cast<std::size_t>(cellOf(pts[poly[r]].y, gy0, ch) * cells +
                                    cellOf(pts[poly[r]].x, gx0, cw))]
          .push_back(static_cast<uint32_t>(r));
  std::vector<char> alive(total, 1);
  std::vector<uint32_t> moved;  // nodes whose point an added point took over: not in the grid where they lie
  auto inside = [&](V2 a, V2 b, V2 c, V2 p) {
    return turn2(a, b, p) >= 0.0 && turn2(b, c, p) >= 0.0 && turn2(c, a, p) >= 0.0;
  };
  // A join of two rim points that the skin already has (the rim runs round a skin triangle's
  // corner) would be an edge of four triangles.
  auto skinEdge = [&](uint32_t a, uint32_t b) {
    if (a >= n || b >= n) return false;
    const uint64_t key = a < b ? (uint64_t(a) << 32 | b) : (uint64_t(b) << 32 | a);
    return std::binary_search(joined.begin(), joined.end(), key);
  };
  auto isEar = [&](std::size_t q, bool flat) {
    const uint32_t ia = poly[prev[q]], ib = poly[q], ic = poly[next[q]];
    // The bridge's two ends each stand twice in the polygon: a triangle on both copies of one
    // would have no area and give the bridge more than two triangles.
    if (ia == ib || ib == ic || ia == ic) return false;
    // A point once added stays: the ear it stands in already avoided the join.
    if (ib >= n + m && skinEdge(ia, ic)) return false;
    const V2 a = pts[ia], b = pts[ib], c = pts[ic];
    const double t = turn2(a, b, c);
    if (flat ? t != 0.0 : !(t > 0.0)) return false;
    // Only points within the triangle's box can lie in it, only edges reaching into it cross it.
    const float x0 = std::min({a.x, b.x, c.x}), x1 = std::max({a.x, b.x, c.x});
    const float y0 = std::min({a.y, b.y, c.y}), y1 = std::max({a.y, b.y, c.y});
    auto beyond = [&](V2 p) { return p.x < x0 || p.x > x1 || p.y < y0 || p.y > y1; };
    auto blocks = [&](std::size_t r) {
      const uint32_t ir = poly[r];
      return alive[r] && ir != ia && ir != ib && ir != ic && !beyond(pts[ir]) && inside(a, b, c, pts[ir]);
    };
    if (gridded) {
      const int cx0 = cellOf(x0, gx0, cw), cx1 = cellOf(x1, gx0, cw), cy0 = cellOf(y0, gy0, ch),
                cy1 = cellOf(y1, gy0, ch);
      for (int cy = cy0; cy <= cy1; ++cy)
        for (int cx = cx0; cx <= cx1; ++cx)
          for (uint32_t r : grid[static_cast<std::size_t>(cy * cells + cx)])
            if (blocks(r)) return false;
      for (uint32_t r : moved)
        if (blocks(r)) return false;
    } else {
      for (std::size_t r = next[next[q]]; r != prev[q]; r = next[r])
        if (blocks(r)) return false;
    }
    if (!tangled) return true;
    // Where the rim crosses itself an edge can pass through the triangle with both ends outside.
    for (std::size_t r = next[q]; next[r] != prev[q]; r = next[r]) {
      const V2 p = pts[poly[r]], w = pts[poly[next[r]]];
      if ((p.x < x0 && w.x < x0) || (p.x > x1 && w.x > x1) || (p.y < y0 && w.y < y0) ||
          (p.y > y1 && w.y > y1))
        continue;
      if (crosses(a, c, p, w)) return false;
    }
    return true;
  };
  out.clear();
  out.reserve(3 * (total - 2));
  added.clear();
  std::size_t left = total, q = 0;
  while (left > 3) {
    std::size_t found = total;
    for (int flat = 0; flat < 2 && found == total; ++flat) {
      std::size_t r = q;
      for (std::size_t tries = 0; tries < left; ++tries, r = next[r])
        if (isEar(r, flat == 1)) {
          found = r;
          break;
        }
    }
    // A rim that crosses itself (a retraced stretch whose points rounding has moved across each
    // other) leaves no true ear where it does, and the loops it makes there may run the wrong
    // way round: there the corner of the thinnest triangle is clipped, a sliver as thin as the
    // crossing.
    if (found == total) {
      double least = 0.0;
      std::size_t r = q;
      for (std::size_t tries = 0; tries < left; ++tries, r = next[r]) {
        const uint32_t ia = poly[prev[r]], ib = poly[r], ic = poly[next[r]];
        if (ia == ib || ib == ic || ia == ic || (ib >= n + m && skinEdge(ia, ic))) continue;
        const double t = std::fabs(turn2(pts[ia], pts[ib], pts[ic]));
        if (found == total || t < least) {
          found = r;
          least = t;
        }
      }
    }
    if (found == total) return false;
    const uint32_t ia = poly[prev[found]], ib = poly[found], ic = poly[next[found]];
    if (skinEdge(ia, ic)) {
      if (added.size() >= 3 * n) return false;
      // An ear round a skin triangle's corner: a point inside it takes the corner's place, so
      // that the cap covers the ear without joining the two rim points.
      const uint32_t is = static_cast<uint32_t>(pts.size());
      pts.push_back({(pts[ia].x + pts[ib].x + pts[ic].x) / 3.0f, (pts[ia].y + pts[ib].y + pts[ic].y) / 3.0f});
      added.insert(added.end(), {ia, ib, ic});
      out.insert(out.end(), {ia, ib, is, ib, ic, is});
      poly[found] = is;
      moved.push_back(static_cast<uint32_t>(found));
      q = found;
      continue;
    }
    out.push_back(ia);
    out.push_back(ib);
    out.push_back(ic);
    next[prev[found]] = next[found];
    prev[next[found]] = prev[found];
    alive[found] = 0;
    q = next[found];
    --left;
  }
  out.push_back(poly[prev[q]]);
  out.push_back(poly[q]);
  out.push_back(poly[next[q]]);
  // What a crossing rim made the clipping take on trust must still close the band: each edge of
  // the rim and of the ring in one triangle, every other edge in two, none the skin has.
  auto boundary = [&](uint64_t a, uint64_t b) {
    if (b < n) return b == a + 1 || (a == 0 && b == n - 1);
    if (a >= n && b < n + m) return b == a + 1 || (a == n && b == n + m - 1);
    return false;
  };
  std::vector<uint64_t> edges;
  edges.reserve(out.size());
  for (std::size_t t = 0; t < out.size(); t += 3)
    for (int e = 0; e < 3; ++e) {
      const uint64_t a = out[t + static_cast<std::size_t>(e)],
                     b = out[t + static_cast<std::size_t>((e + 1) % 3)];
      const uint64_t lo = a < b ? a : b, hi = a < b ? b : a;
      if (a == b || (!boundary(lo, hi) && skinEdge(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi))))
        return false;
      edges.push_back(lo << 32 | hi);
    }
  std::sort(edges.begin(), edges.end());
  for (std::size_t i = 0; i < edges.size();) {
    std::size_t j = i;
    while (j < edges.size() && edges[j] == edges[i]) ++j;
    if (j - i != (boundary(edges[i] >> 32, edges[i] & 0xFFFFFFFFu) ? 1u : 2u)) return false;
    i = j;
  }
  // ...and turn less of itself over than the stitch by rays did (a rim that winds twice round
  // can only be covered twice).
  double turned = 0.0;
  for (std::size_t t = 0; t < out.size(); t += 3) {
    const double area = turn2(pts[out[t]], pts[out[t + 1]], pts[out[t + 2]]);
    if (area < 0.0) turned -= area;
  }
  if (!(turned < fold)) return false;
  return true;
}

// The stitch from the rim (its points P in the cap's plane, their copies R) to the outer ring of
// the disc whose rays reach B: each rim vertex meets the ring at its ray, and each rim edge is
// followed by the fan over the rays between its ends' rays; where that would turn triangles over,
// the band cut ear by ear. `outerAt(k)` is the outer ring's vertex on ray k, `emit(q, raise)` adds
// a cap vertex at q raised along `outward`, `tri(a, b, c)` a triangle; the skin's joins of the
// rim's points are read from the mesh's first `firstTri` triangles.
template <class OuterAt, class Emit, class Tri>
inline void stitchRim(Mesh const& mesh, std::vector<uint32_t> const& loop, std::size_t firstTri,
                      std::vector<V2> const& P, std::vector<uint32_t> const& R, V2 const* B, V3 C, V3 outward,
                      OuterAt outerAt, Emit emit, Tri tri) {
  const std::size_t n = P.size();
  std::vector<int> alpha(n), steps(n);
  for (std::size_t i = 0; i < n; ++i) alpha[i] = nearestRay(P[i]);
  const int way = stitchRays(P, alpha, steps);
  V2 outer[kCapRays];
  for (int k = 0; k < kCapRays; ++k) outer[k] = B[k] * ringFraction(kCapRings);
  std::vector<uint32_t> band, added;
  const double fold = stitchFold(P, outer, alpha, steps, way);
  if (fold > 0.0 && !rimCrossesRing(P, outer) &&
      bandTriangles(P, outer, way, joinedRimPoints(mesh, loop, firstTri), fold, band, added)) {
    std::vector<uint32_t> inner;
    std::vector<V2> innerAt;
    auto corner = [&](uint32_t c) {
      return c < n ? R[c] : (c < n + kCapRays ? outerAt(static_cast<int>(c - n)) : inner[c - n - kCapRays]);
    };
    auto planeAt = [&](uint32_t c) {
      return c < n ? P[c] : (c < n + kCapRays ? outer[c - n] : innerAt[c - n - kCapRays]);
    };
    for (std::size_t s = 0; s < added.size(); s += 3) {
      const V2 a = planeAt(added[s]), b = planeAt(added[s + 1]), c = planeAt(added[s + 2]);
      const V2 q{(a.x + b.x + c.x) / 3.0f, (a.y + b.y + c.y) / 3.0f};
      float raise = 0.0f;
      for (std::size_t k = 0; k < 3; ++k)
        raise += dot(outward, mesh.verts[corner(added[s + k])].pos - C) / 3.0f;
      innerAt.push_back(q);
      inner.push_back(emit(q, raise));
    }
    for (std::size_t t = 0; t < band.size(); t += 3)
      tri(corner(band[t]), corner(band[t + 1]), corner(band[t + 2]));
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t i1 = i + 1 == n ? 0 : i + 1;
      tri(R[i], R[i1], outerAt(alpha[i1]));
      int m = alpha[i];
      for (int s = 0; s < steps[i]; ++s, m += way) tri(R[i], outerAt(m), outerAt(m + way));
    }
  }
}

// The noise at (a, b, 21) and at (a, b, 22), as Noise::at gives them, to the bit, in one go: the
// muscle shift asks for both at every relief sample. They share their lattice column and their
// fractions and fades along x and y, and the corners of the plane z = 22; z lies on the lattice,
// so each corner's z term is a constant of its gradient. The last columns' gradients are kept.
// One instance per thread.
class ShiftNoise {
 public:
  explicit ShiftNoise(uint32_t seed) : seed_(seed), table_(Noise::table()), columns_(kSlots) {}

  void at(float a, float b, float& first, float& second) const {
    int32_t ix, iy;
    float fx, fy;
    if (!latticeOf(a, ix, fx) || !latticeOf(b, iy, fy)) {
      first = second = 0.0f;
      return;
    }
    const uint32_t ux = static_cast<uint32_t>(ix), uy = static_cast<uint32_t>(iy);
    Column& c = columns_[(ux * 0x9E3779B1u ^ uy * 0x85EBCA77u) >> (32 - kSlotBits)];
    if (!c.valid || c.ix != ix || c.iy != iy) fill(c, ix, iy);
    const float sx = fade(fx), sy = fade(fy), sz = fade(0.0f);
    // Corner values q.x (fx - dx) + q.y (fy - dy) + q.z (fz - dz) in Noise::at's order, then
    // its blends along x, y and z; each lane does the scalar code's very operations.
#if defined(__SSE2__)
    const __m128 fxs = _mm_sub_ps(_mm_set1_ps(fx), _mm_setr_ps(0.0f, 1.0f, 0.0f, 1.0f));
    const __m128 fys = _mm_sub_ps(_mm_set1_ps(fy), _mm_setr_ps(0.0f, 0.0f, 1.0f, 1.0f));
    __m128 xy[3];
    for (int p = 0; p < 3; ++p)
      xy[p] = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(c.gx[p]), fxs), _mm_mul_ps(_mm_loadu_ps(c.gy[p]), fys));
    const __m128 X = _mm_set1_ps(sx);
    auto alongX = [&](__m128 lo, __m128 hi) {  // x00 x10 x01 x11
      const __m128 l = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
      const __m128 r = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
      return _mm_add_ps(l, _mm_mul_ps(_mm_sub_ps(r, l), X));
    };
    const __m128 x21 =
        alongX(_mm_add_ps(xy[0], _mm_loadu_ps(c.tz0[0])), _mm_add_ps(xy[1], _mm_loadu_ps(c.tz1[1])));
    const __m128 x22 =
        alongX(_mm_add_ps(xy[1], _mm_loadu_ps(c.tz0[1])), _mm_add_ps(xy[2], _mm_loadu_ps(c.tz1[2])));
    const __m128 ya = _mm_shuffle_ps(x21, x22, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 yb = _mm_shuffle_ps(x21, x22, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 y = _mm_add_ps(ya, _mm_mul_ps(_mm_sub_ps(yb, ya), _mm_set1_ps(sy)));  // y0 y1 of each
    const __m128 za = _mm_shuffle_ps(y, y, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 zb = _mm_shuffle_ps(y, y, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 z = _mm_add_ps(za, _mm_mul_ps(_mm_sub_ps(zb, za), _mm_set1_ps(sz)));
    first = _mm_cvtss_f32(z);
    second = _mm_cvtss_f32(_mm_shuffle_ps(z, z, _MM_SHUFFLE(1, 1, 1, 1)));
#else
    auto of = [&](int lo) {
      auto corner = [&](int p, float const* tz, int k) {
        return c.gx[p][k] * (fx - static_cast<float>(k & 1)) +
               c.gy[p][k] * (fy - static_cast<float>(k >> 1)) + tz[k];
      };
      float x[2][2];  // [dz][dy]
      for (int dz = 0; dz < 2; ++dz)
        for (int dy = 0; dy < 2; ++dy) {
          float const* tz = dz == 0 ? c.tz0[lo] : c.tz1[lo + 1];
          x[dz][dy] = lerp(corner(lo + dz, tz, 2 * dy), corner(lo + dz, tz, 2 * dy + 1), sx);
        }
      return lerp(lerp(x[0][0], x[0][1], sy), lerp(x[1][0], x[1][1], sy), sz);
    };
    first = of(0);
    second = of(1);
#endif
  }

 private:
  static constexpr int kSlotBits = 6;
  static constexpr std::size_t kSlots = std::size_t(1) << kSlotBits;

  // The gradients of a lattice column's corners in the planes z = 21, 22 and 23, corners in the
  // order (dx, dy) = 00, 10, 01, 11, and their z terms q.z (0 - 0) and q.z (0 - 1).
  struct Column {
    bool valid = false;
    int32_t ix = 0, iy = 0;
    float gx[3][4], gy[3][4], tz0[3][4], tz1[3][4];
  };

  void fill(Column& c, int32_t ix, int32_t iy) const {
    const uint32_t hx[2] = {static_cast<uint32_t>(ix) * 73856093u,
                            (static_cast<uint32_t>(ix) + 1u) * 73856093u};
    const uint32_t hy[2] = {static_cast<uint32_t>(iy) * 19349663u,
                            (static_cast<uint32_t>(iy) + 1u) * 19349663u};
    for (int p = 0; p < 3; ++p)
      for (int k = 0; k < 4; ++k) {
        uint32_t h = hx[k & 1] ^ hy[k >> 1] ^ (21u + static_cast<uint32_t>(p)) * 83492791u ^ seed_;
        h = (h ^ (h >> 15)) * 739982445u;
        h ^= h >> 12;
        const V3 q = table_[h & 255u];
        c.gx[p][k] = q.x;
        c.gy[p][k] = q.y;
        c.tz0[p][k] = q.z * (0.0f - 0.0f);
        c.tz1[p][k] = q.z * (0.0f - 1.0f);
      }
    c.valid = true;
    c.ix = ix;
    c.iy = iy;
  }

  uint32_t seed_;
  const V3* table_;
  mutable std::vector<Column> columns_;
};

// The section's samples at one relief point, told which elements can hold any of the point's
// neighbourhood: tissueWith passes over the others by their distance anyway. The muscle shift's
// two samples come from one ShiftNoise query.
struct CapSamples : PointSamples<CellNoise> {
  const uint16_t* first;
  const uint16_t* last;
  ShiftNoise const* shift;
  mutable bool shifted = false;
  mutable float shifts[2] = {0.0f, 0.0f};

  bool blobsNear(const uint16_t*& f, const uint16_t*& l) const {
    f = first;
    l = last;
    return true;
  }
  float shiftX() const { return shiftAt(0); }
  float shiftY() const { return shiftAt(1); }
  float shiftAt(int k) const {
    if (!shifted) {
      shift->at(90.0f * x, 90.0f * y, shifts[0], shifts[1]);
      shifted = true;
    }
    return shifts[k];
  }
};

// Each element's reach about its centre along x and along y: a point the lookup's distance test
// can let through lies within it, rounding included. An element whose numbers are not numbers
// gets a reach that is not one, which no box test passes over.
inline void blobReach(Blob const& e, float& rx, float& ry) {
  const float slack = 1e-6f * (1.0f + std::fabs(e.x) + std::fabs(e.y));
  rx = 1.125f * std::fabs(e.rx) + slack;
  ry = 1.125f * std::fabs(e.ry) + slack;
}

}  // namespace detail

// Closes the opening `loop` (vertex indices of mesh, in order round it) with a cap facing
// `outward`, out of this side's flesh. Only appends to the mesh: vertices, triangles, one
// material with its texture and, on the body's side, the cut bones in boneSecs. Every new
// centre and ring vertex is bound rigidly to `bone`. A loop of fewer than three vertices (or
// naming a vertex the mesh does not have), or a bone without a matrix, leaves the mesh as it is.
inline void capLoop(Mesh& mesh, std::vector<uint32_t> const& loop, V3 outward, CutSpec const& spec,
                    Field const& field, std::vector<Mat> const& mats, int bone, bool pieceSide,
                    std::vector<CapTexCache>& cache) {
  (void)field;  // the disc follows the opening and the section, not the cut's field
  const std::size_t n = loop.size();
  if (n < 3) return;
  if (bone < 0 || static_cast<std::size_t>(bone) >= mats.size()) return;
  for (uint32_t i : loop)
    if (i >= mesh.verts.size()) return;

  V3 C{0.0f, 0.0f, 0.0f};
  for (uint32_t i : loop) C += mesh.verts[i].pos;
  C = C * (1.0f / static_cast<float>(n));

  // The cap's frame: x follows capRefV, y follows capRefU, both in the cut plane.
  const V3 N = spec.planeNormal;
  const V3 u = detail::unitOr001(spec.capRefU - N * dot(spec.capRefU, N));
  const V3 v = detail::unitOr001(spec.capRefV - N * dot(spec.capRefV, N) - u * dot(spec.capRefV, u));

  // Where the bone axis crosses the plane; a bone parallel to the plane sits at the centroid.
  V3 A = C;
  const V3 d = spec.axisTo - spec.axisFrom;
  const float dn = dot(d, N);
  if (std::fabs(dn) > 1e-4f) {
    float t = dot(spec.planePoint - spec.axisFrom, N) / dn;
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    A = spec.axisFrom + d * t;
  }
  const float ax = dot(v, A - C), ay = dot(u, A - C);

  std::vector<V2> P(n);
  std::vector<float> depth(n);
  float left = 0.02f, right = 0.02f, down = 0.02f, up = 0.02f;
  for (std::size_t i = 0; i < n; ++i) {
    const V3 p = mesh.verts[loop[i]].pos - C;
    P[i] = {dot(v, p), dot(u, p)};
    depth[i] = dot(outward, p);
    if (-P[i].x > left) left = -P[i].x;
    if (P[i].x > right) right = P[i].x;
    if (-P[i].y > down) down = -P[i].y;
    if (P[i].y > up) up = P[i].y;
  }

  const Section S = buildSection(static_cast<Region>(static_cast<uint8_t>(spec.region & 0xFF)), left, right,
                                 down, up, ax, ay, spec.seed * 7u);

  if (!pieceSide)
    for (const Blob& e : S.blobs) {
      if (e.tissue != tissue::bone || !((e.rx > e.ry ? e.rx : e.ry) > 0.0035f)) continue;
      BoneSec b;
      b.centre = C + v * e.x + u * e.y;
      b.xAxis = v;
      b.yAxis = u;
      b.rx = e.rx;
      b.ry = e.ry;
      b.kind = e.inner == tissue::marrow ? 1 : (e.inner == tissue::spinalCord ? 2 : 0);
      b.id = e.id;
      mesh.boneSecs.push_back(b);
    }

  const float x0 = -left - 0.002f;
  const float y0 = -down - 0.002f;
  const float extent = 0.004f + (left + right > down + up ? left + right : down + up);
  const int fullSize = detail::capTexFullSize(extent, spec.capTexMax);

  // Some 6,700 depth queries against an outline of a few hundred edges, and the small render's:
  // a coarse grid builds faster than it slows them (the distances are the same whatever the grid).
  const auto index = std::make_shared<const detail::OutlineIndex>(P.data(), P.data() + n, 0.7f);
  const detail::OutlineIndex& outline = *index;

  GenTex tex;
  const CapTexCache* hit = nullptr;
  for (const CapTexCache& e : cache)
    if (length(e.key - C) < 0.003f) hit = &e;
  if (hit) {
    tex = hit->tex;
  } else {
    auto recipe = std::make_shared<TexRecipe>();
    recipe->section = S;
    recipe->outline = P;
    recipe->x0 = x0;
    recipe->y0 = y0;
    recipe->extent = extent;
    recipe->seed = spec.seed * 31u + 5u;
    recipe->size = fullSize;
    tex.recipe = recipe;
    renderSection(*recipe, spec.capTexSize > 0 ? spec.capTexSize : recipe->size, tex, index);
    cache.push_back({C, tex});
  }

  const int16_t mat = static_cast<int16_t>(mesh.matValue.size());
  mesh.matValue.push_back(0xFFFFFFFFu);
  mesh.matFlag.push_back(255);
  mesh.matTexRef.push_back(static_cast<int32_t>(mesh.genTexs.size()));
  mesh.genTexs.push_back(std::move(tex));

  const Mat inv = inverse(mats[static_cast<std::size_t>(bone)]);
  const V3 restOut = norm(applyDir(inv, outward));
  const std::size_t firstVert = mesh.verts.size();
  const std::size_t firstTri = mesh.tris.size();
  mesh.verts.reserve(firstVert + n + 1 + static_cast<std::size_t>(kCapRings * kCapRays));
  mesh.tris.reserve(firstTri + static_cast<std::size_t>(kCapRays * (1 + 2 * (kCapRings - 1))) + 2 * n +
                    static_cast<std::size_t>(kCapRays));

  auto uvOf = [&](V2 q) { return V2{(q.x - x0) / extent, (q.y - y0) / extent}; };

  std::vector<uint32_t> R(n);
  for (std::size_t i = 0; i < n; ++i) {
    Vert copy = mesh.verts[loop[i]];
    copy.uv = uvOf(P[i]);
    copy.tag = 0;
    copy.onCut = 0;
    R[i] = static_cast<uint32_t>(mesh.verts.size());
    mesh.verts.push_back(copy);
  }

  // Each ray's reach: its farthest crossing of the outline, and the cut surface's depth there.
  constexpr float kEndTolerance = 1e-5f;
  V2 B[kCapRays];
  float Dk[kCapRays];
  // The rim's points and edges side by side, four at a time; a lane past the last edge has no
  // length, so no ray meets it.
  const std::size_t n4 = (n + 3) / 4 * 4;
  std::vector<float> lanes(4 * n4, 0.0f);
  float* const px = lanes.data();
  float* const py = px + n4;
  float* const ex = py + n4;
  float* const ey = ex + n4;
  for (std::size_t i = 0; i < n; ++i) {
    const V2 e = P[i + 1 == n ? 0 : i + 1] - P[i];
    px[i] = P[i].x;
    py[i] = P[i].y;
    ex[i] = e.x;
    ey[i] = e.y;
  }
  for (int k = 0; k < kCapRays; ++k) {
    const float theta = static_cast<float>(k) * 6.2831855f / static_cast<float>(kCapRays);
    const float ct = detail::cosF(theta), st = detail::sinF(theta);
    float best = 0.0f, bestDepth = 0.0f;
    // Edge i's crossing at s along it, r out along the ray, once the crossing is known to lie on
    // the edge and ahead on the ray.
    auto meet = [&](std::size_t i, float s, float r) {
      s = s < 0.0f ? 0.0f : (s > 1.0f ? 1.0f : s);
      if (r > best) {
        best = r;
        bestDepth = depth[i] + s * (depth[i + 1 == n ? 0 : i + 1] - depth[i]);
      }
    };
    // A ray through a loop vertex meets both of its edges at their very ends, where rounding
    // can put the crossing a hair outside each of them; without the tolerance it would miss the
    // opening and pull that whole spoke of the disc to the centre.
#if defined(__SSE2__)
    // Each lane does the scalar test's very operations, and the edges that pass are met in order.
    const __m128 CT = _mm_set1_ps(ct), ST = _mm_set1_ps(st), sign = _mm_set1_ps(-0.0f);
    for (std::size_t i = 0; i < n4; i += 4) {
      const __m128 PX = _mm_loadu_ps(px + i), PY = _mm_loadu_ps(py + i), EX = _mm_loadu_ps(ex + i),
                   EY = _mm_loadu_ps(ey + i);
      const __m128 den = _mm_sub_ps(_mm_mul_ps(CT, EY), _mm_mul_ps(EX, ST));
      const __m128 s = _mm_div_ps(_mm_sub_ps(_mm_mul_ps(PX, ST), _mm_mul_ps(CT, PY)), den);
      const __m128 r = _mm_div_ps(_mm_sub_ps(_mm_mul_ps(PX, EY), _mm_mul_ps(PY, EX)), den);
      __m128 pass = _mm_cmpnlt_ps(_mm_andnot_ps(sign, den), _mm_set1_ps(1e-9f));
      pass = _mm_and_ps(pass, _mm_cmpnlt_ps(s, _mm_set1_ps(-kEndTolerance)));
      pass = _mm_and_ps(pass, _mm_cmpngt_ps(s, _mm_set1_ps(1.0f + kEndTolerance)));
      pass = _mm_and_ps(pass, _mm_cmpgt_ps(r, _mm_setzero_ps()));
      const int mask = _mm_movemask_ps(pass);
      if (!mask) continue;
      alignas(16) float sl[4], rl[4];
      _mm_store_ps(sl, s);
      _mm_store_ps(rl, r);
      for (int l = 0; l < 4; ++l)
        if (mask & (1 << l)) meet(i + static_cast<std::size_t>(l), sl[l], rl[l]);
    }
#else
    for (std::size_t i = 0; i < n; ++i) {
      const float den = ct * ey[i] - ex[i] * st;
      if (std::fabs(den) < 1e-9f) continue;
      const float s = (px[i] * st - ct * py[i]) / den;
      if (s < -kEndTolerance || s > 1.0f + kEndTolerance) continue;
      const float r = (px[i] * ey[i] - py[i] * ex[i]) / den;
      if (r > 0.0f) meet(i, s, r);
    }
#endif
    B[k] = {best * ct, best * st};
    Dk[k] = bestDepth;
  }

  detail::OutlineIndex::Scratch scratch;
  const detail::CellNoise noise(spec.seed * 31u + 5u);
  const detail::ShiftNoise shift(spec.seed * 31u + 5u);
  const float deepEnough = sectionDepthReach(S);
  constexpr float h = 0.0035f;
  // The elements that can hold some point within h of the relief's centre, in their order.
  std::vector<float> reachX(S.blobs.size()), reachY(S.blobs.size());
  for (std::size_t i = 0; i < S.blobs.size(); ++i) detail::blobReach(S.blobs[i], reachX[i], reachY[i]);
  const bool listed = S.blobs.size() <= 0xFFFF;
  std::vector<uint16_t> near(listed ? S.blobs.size() : 0);
  std::size_t nearCount = 0;
  auto lookup = [&](float x, float y, float depth) {
    if (!listed) return tissueAtT(S, x, y, depth, noise).relief;
    const detail::CapSamples at{{noise, x, y}, near.data(), near.data() + nearCount, &shift};
    return tissueWith(S, x, y, depth, at).relief;
  };
  auto sample = [&](float x, float y) {
    const float dist = outline.distance(x, y, scratch, deepEnough);
    return dist > 0.0f ? lookup(x, y, dist) : 0.0f;
  };
  // A point deeper than this lies deep enough, and so do its neighbours h away: theirs need
  // only the side they lie on.
  float stepReach = 0.0f;
  const bool bounded = outline.stepReach(h, stepReach) && deepEnough < 1.0f;
  const float farEnough = bounded ? deepEnough + stepReach : deepEnough;
  auto deep = [&](float x, float y) {
    return outline.inside(x, y, scratch) ? lookup(x, y, deepEnough) : 0.0f;
  };
  // A point this far from the outline has its neighbours on its own side: inside, they need only
  // their depth, outside nothing.
  float sideReach = 0.0f;
  const bool sided = outline.sideReach(h, sideReach);
  auto within = [&](float x, float y) {
    const float dist = outline.unsignedDistance(x, y, scratch, deepEnough);
    return dist > 0.0f ? lookup(x, y, dist) : 0.0f;
  };
  auto relief = [&](V2 q) {
    nearCount = 0;
    // The neighbours lie h away, give or take the rounding of coordinates as large as q's.
    const float hq = h * 1.001f + 1e-6f * (std::fabs(q.x) + std::fabs(q.y));
    if (listed)
      for (std::size_t i = 0; i < S.blobs.size(); ++i) {
        const Blob& e = S.blobs[i];
        // Passed over only when surely beyond reach; a reach that is not a number keeps it.
        if (std::fabs(q.x - e.x) > reachX[i] + hq || std::fabs(q.y - e.y) > reachY[i] + hq) continue;
        near[nearCount++] = static_cast<uint16_t>(i);
      }
    const float d = outline.distance(q.x, q.y, scratch, farEnough);
    float centre = 0.0f;
    if (d > 0.0f) centre = lookup(q.x, q.y, d < deepEnough ? d : deepEnough);
    if (sided && d <= -sideReach) return 0.0f;
    if (sided && d >= sideReach) {
      if (bounded && d >= farEnough)
        return (centre + lookup(q.x + h, q.y, deepEnough) + lookup(q.x - h, q.y, deepEnough) +
                lookup(q.x, q.y + h, deepEnough) + lookup(q.x, q.y - h, deepEnough)) /
               5.0f;
      return (centre + within(q.x + h, q.y) + within(q.x - h, q.y) + within(q.x, q.y + h) +
              within(q.x, q.y - h)) /
             5.0f;
    }
    if (bounded && (d >= farEnough || d <= -farEnough))
      return (centre + deep(q.x + h, q.y) + deep(q.x - h, q.y) + deep(q.x, q.y + h) + deep(q.x, q.y - h)) /
             5.0f;
    return (centre + sample(q.x + h, q.y) + sample(q.x - h, q.y) + sample(q.x, q.y + h) +
            sample(q.x, q.y - h)) /
           5.0f;
  };
  auto emitCapVert = [&](V2 q, float raise, uint8_t tag) {
    Vert vert;
    vert.pos = C + v * q.x + u * q.y + outward * raise;
    vert.rest = applyPoint(inv, vert.pos);
    vert.nrm = restOut;
    vert.uv = uvOf(q);
    vert.bone[0] = static_cast<uint8_t>(bone);
    vert.weight[0] = 1.0f;
    vert.tag = tag;
    vert.onCut = 0;
    mesh.verts.push_back(vert);
    return static_cast<uint32_t>(mesh.verts.size() - 1);
  };

  const uint32_t centre = emitCapVert({0.0f, 0.0f}, relief({0.0f, 0.0f}) + 0.002f, kCapTag);
  std::vector<uint32_t> ring(static_cast<std::size_t>(kCapRings * kCapRays));
  auto ringAt = [&](int j, int k) -> uint32_t& {
    return ring[static_cast<std::size_t>((j - 1) * kCapRays + ((k % kCapRays + kCapRays) % kCapRays))];
  };
  for (int j = 1; j <= kCapRings; ++j) {
    const float f = detail::ringFraction(j);
    float w = 4.0f * (f - 0.75f);
    w = w > 0.0f ? w : 0.0f;
    for (int k = 0; k < kCapRays; ++k) {
      const V2 q = B[k] * f;
      const float raise = Dk[k] * w * w + (1.0f - w) * (relief(q) + 0.002f);
      ringAt(j, k) = emitCapVert(q, raise, kCapTag);
    }
  }

  auto tri = [&](uint32_t a, uint32_t b, uint32_t c) {
    const V3 pa = mesh.verts[a].pos;
    const bool facing = dot(cross(mesh.verts[b].pos - pa, mesh.verts[c].pos - pa), outward) >= 0.0f;
    mesh.tris.push_back(facing ? Tri{{a, b, c}, mat} : Tri{{a, c, b}, mat});
  };
  for (int k = 0; k < kCapRays; ++k) tri(centre, ringAt(1, k), ringAt(1, k + 1));
  for (int j = 1; j < kCapRings; ++j)
    for (int k = 0; k < kCapRays; ++k) {
      const uint32_t a = ringAt(j, k), b = ringAt(j, k + 1), a2 = ringAt(j + 1, k), b2 = ringAt(j + 1, k + 1);
      tri(a, a2, b2);
      tri(a, b2, b);
    }
  detail::stitchRim(
      mesh, loop, firstTri, P, R, B, C, outward, [&](int k) { return ringAt(kCapRings, k); },
      [&](V2 q, float raise) { return emitCapVert(q, raise, kCapTag); }, tri);

  // Area-weighted normals from the cap's own triangles: the rim copies take the cap's normal.
  std::vector<V3> sum(mesh.verts.size() - firstVert, V3{0.0f, 0.0f, 0.0f});
  for (std::size_t t = firstTri; t < mesh.tris.size(); ++t) {
    const uint32_t* c = mesh.tris[t].v;
    const V3 p0 = mesh.verts[c[0]].pos;
    const V3 nn = cross(mesh.verts[c[1]].pos - p0, mesh.verts[c[2]].pos - p0);
    for (int k = 0; k < 3; ++k)
      if (c[k] >= firstVert) sum[c[k] - firstVert] += nn;
  }
  for (std::size_t i = 0; i < sum.size(); ++i)
    if (length(sum[i]) > 1e-12f) mesh.verts[firstVert + i].nrm = norm(applyDir(inv, norm(sum[i])));
}

}  // namespace flesh
