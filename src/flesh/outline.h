// The signed distance from a point to an opening's outline (a closed polygon in the cut
// plane): positive inside, negative outside. The cap builder, the section renderer and the
// cut's choice of the capped opening measure depths with it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "flesh/vecmath.h"

namespace flesh {

// Signed distance from (x, y) to the closed polygon [first, last): the distance to its nearest
// edge, positive when the point is inside by the crossing rule. An empty polygon is far
// outside everything.
inline float polyDistance(V2 const* first, V2 const* last, float x, float y) {
  const std::size_t m = static_cast<std::size_t>(last - first);
  if (m == 0) return -31622.777f;
  float best = 1e9f;
  bool inside = false;
  for (std::size_t i = 0; i < m; ++i) {
    const V2 a = first[i];
    const V2 b = first[i + 1 == m ? 0 : i + 1];
    const float ex = b.x - a.x, ey = b.y - a.y;
    const float len2 = ex * ex + ey * ey;
    float t = 0.0f;
    if (len2 > 0.0f) {
      t = ((x - a.x) * ex + (y - a.y) * ey) / len2;
      t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    }
    const float dx = x - (a.x + t * ex), dy = y - (a.y + t * ey);
    const float d2 = dx * dx + dy * dy;
    if (d2 < best) best = d2;
    if ((a.y > y) != (b.y > y) && a.x + (y - a.y) * ex / (ey + 1e-12f) > x) inside = !inside;
  }
  const float d = std::sqrt(best);
  return inside ? d : -d;
}

namespace detail {

// polyDistance over one outline for many points, with the same result to the bit. A grid of
// cells is laid over the outline (and a margin round it). Each cell keeps the edges that can
// be nearest to some point in it, sorted by how near they can be: an edge farther from the
// cell than the farthest corner of the cell is from the edge nearest its centre never is. A
// query measures its cell's edges in that order and stops at the first one that cannot beat
// the nearest found so far; the crossing rule reads only the edges of the point's row, since
// no other edge can straddle its height. The minimum does not depend on the order in which
// edges are measured, so skipping those that cannot lower it changes nothing.
class OutlineIndex {
 public:
  // Per caller state: the nearest edge of the last query, measured first, since neighbouring
  // points mostly share it. One per thread.
  struct Scratch {
    std::size_t nearest = 0;
  };

  // cellsPerRootEdge sets the grid: about that many cells along each side per square root of
  // the edge count (2 suits many queries near the outline; 0 lays no grid, for callers with
  // too few queries to repay one).
  OutlineIndex(V2 const* first, V2 const* last, float cellsPerRootEdge = 2.0f) {
    const std::size_t m = static_cast<std::size_t>(last - first);
    edges_.reserve(m);
    float minX = 0.0f, maxX = 0.0f, minY = 0.0f, maxY = 0.0f;
    for (std::size_t i = 0; i < m; ++i) {
      const V2 a = first[i], b = first[i + 1 == m ? 0 : i + 1];
      Edge e;
      e.a = a;
      e.b = b;
      e.ex = b.x - a.x;
      e.ey = b.y - a.y;
      e.len2 = e.ex * e.ex + e.ey * e.ey;
      e.minX = a.x < b.x ? a.x : b.x;
      e.maxX = a.x < b.x ? b.x : a.x;
      e.minY = a.y < b.y ? a.y : b.y;
      e.maxY = a.y < b.y ? b.y : a.y;
      edges_.push_back(e);
      if (i == 0 || e.minX < minX) minX = e.minX;
      if (i == 0 || e.maxX > maxX) maxX = e.maxX;
      if (i == 0 || e.minY < minY) minY = e.minY;
      if (i == 0 || e.maxY > maxY) maxY = e.maxY;
    }
    minY_ = minY;
    maxY_ = maxY;
    const float w = maxX - minX, h = maxY - minY;
    // A grid needs a finite outline of some size in both directions; any other is scanned
    // edge by edge.
    if (m < 8 || !(cellsPerRootEdge > 0.0f) || !(w > 0.0f && h > 0.0f) || !std::isfinite(w + h)) return;
    const float margin = 0.1f * (w > h ? w : h);
    gx0_ = minX - margin;
    gy0_ = minY - margin;
    gx1_ = maxX + margin;
    gy1_ = maxY + margin;
    reach_ =
        std::fmax(std::fmax(std::fabs(gx0_), std::fabs(gx1_)), std::fmax(std::fabs(gy0_), std::fabs(gy1_)));
    slack_ = 1e-5f * (1.0f + reach_);
    // Four crossing rows per cell row.
    int g = static_cast<int>(cellsPerRootEdge * std::sqrt(static_cast<float>(m)) + 0.5f);
    g = g < 2 ? 2 : (g > 64 ? 64 : g);
    grid_ = g;
    rows_ = 4 * g;
    const float cw = (gx1_ - gx0_) / static_cast<float>(g), ch = (gy1_ - gy0_) / static_cast<float>(g);
    invW_ = 1.0f / cw;
    invH_ = 1.0f / ch;
    invRowH_ = static_cast<float>(rows_) / (gy1_ - gy0_);

    // Rows for the crossing rule: every edge in the rows its height range meets.
    std::vector<uint32_t> rowCount(static_cast<std::size_t>(rows_) + 1, 0);
    for (const Edge& e : edges_)
      for (int r = crossRowOf(e.minY); r <= crossRowOf(e.maxY); ++r)
        ++rowCount[static_cast<std::size_t>(r) + 1];
    for (std::size_t i = 1; i < rowCount.size(); ++i) rowCount[i] += rowCount[i - 1];
    rowStart_ = rowCount;
    rowEdges_.resize(rowCount.back());
    for (uint32_t i = 0; i < edges_.size(); ++i)
      for (int r = crossRowOf(edges_[i].minY); r <= crossRowOf(edges_[i].maxY); ++r)
        rowEdges_[rowCount[static_cast<std::size_t>(r)]++] = i;

    // Candidates of each cell, nearest bound first.
    cellStart_.assign(static_cast<std::size_t>(g * g) + 1, 0);
    std::vector<std::pair<float, uint32_t>> list;
    std::size_t nearest = 0;
    for (int r = 0; r < g; ++r)
      for (int c = 0; c < g; ++c) {
        // The cell, grown by the rounding a point's cell lookup may carry.
        const float x0 = gx0_ + cw * static_cast<float>(c) - slack_,
                    x1 = gx0_ + cw * static_cast<float>(c + 1) + slack_;
        const float y0 = gy0_ + ch * static_cast<float>(r) - slack_,
                    y1 = gy0_ + ch * static_cast<float>(r + 1) + slack_;
        // The edge nearest the centre (any edge would bound; the nearest bounds best),
        // found from the last cell's by skipping edges whose box is already too far.
        const float cx = 0.5f * (x0 + x1), cy = 0.5f * (y0 + y1);
        float nearestD2 = edgeDistance2(edges_[nearest], cx, cy);
        for (std::size_t i = 0; i < m; ++i) {
          const Edge& e = edges_[i];
          const float bx = cx < e.minX ? e.minX - cx : (cx > e.maxX ? cx - e.maxX : 0.0f);
          const float by = cy < e.minY ? e.minY - cy : (cy > e.maxY ? cy - e.maxY : 0.0f);
          if (bx * bx + by * by >= nearestD2) continue;
          const float d2 = edgeDistance2(e, cx, cy);
          if (d2 < nearestD2) {
            nearestD2 = d2;
            nearest = i;
          }
        }
        float upper = 0.0f;
        for (float px : {x0, x1})
          for (float py : {y0, y1}) upper = std::fmax(upper, edgeDistance2(edges_[nearest], px, py));
        upper = std::sqrt(upper) * 1.001f + slack_;
        const float upper2 = upper * upper;
        list.clear();
        for (uint32_t i = 0; i < edges_.size(); ++i) {
          const Edge& e = edges_[i];
          const float bx = e.maxX < x0 ? x0 - e.maxX : (e.minX > x1 ? e.minX - x1 : 0.0f);
          const float by = e.maxY < y0 ? y0 - e.maxY : (e.minY > y1 ? e.minY - y1 : 0.0f);
          const float lower2 = bx * bx + by * by;
          if (!(lower2 > upper2)) list.emplace_back(lower2, i);
        }
        std::sort(list.begin(), list.end());
        for (const auto& k : list) {
          candLower_.push_back(std::sqrt(k.first));
          candEdge_.push_back(k.second);
        }
        cellStart_[static_cast<std::size_t>(r * g + c) + 1] = static_cast<uint32_t>(candEdge_.size());
      }
  }

  // polyDistance of the point, except that a distance of `cap` or more comes back as `cap`
  // (with the point's sign): callers that only need to know a point lies that deep are
  // spared the search for its nearest edge.
  float distance(float x, float y, Scratch& s, float cap = 3e38f) const {
    const std::size_t m = edges_.size();
    if (m == 0) return -31622.777f;
    if (grid_ == 0 || !(x >= gx0_ && x <= gx1_ && y >= gy0_ && y <= gy1_)) {
      const float d = linear(x, y);
      return d >= cap ? cap : (d <= -cap ? -cap : d);
    }
    if (s.nearest >= m) s.nearest = 0;

    // Only edges nearer than the cap can matter: every one of those is measured.
    const float capReach = cap < 1e18f ? cap * 1.001f + slack_ : 3e38f;
    float best = 1e9f, bestDist = capReach, cutoff = capReach < 1e18f ? capReach * capReach : 3e38f;
    std::size_t nearest = s.nearest;
    auto measure = [&](std::size_t i) {
      const Edge& e = edges_[i];
      const float bx = x < e.minX ? e.minX - x : (x > e.maxX ? x - e.maxX : 0.0f);
      const float by = y < e.minY ? e.minY - y : (y > e.maxY ? y - e.maxY : 0.0f);
      if (bx * bx + by * by > cutoff) return;
      const float d2 = edgeDistance2(e, x, y);
      if (d2 < best) {
        best = d2;
        nearest = i;
        bestDist = std::sqrt(best) * 1.001f + slack_;
        cutoff = bestDist * bestDist;
      }
    };
    measure(s.nearest);
    const std::size_t cell = static_cast<std::size_t>(rowOf(y) * grid_ + colOf(x));
    for (uint32_t k = cellStart_[cell]; k < cellStart_[cell + 1]; ++k) {
      if (candLower_[k] > bestDist) break;
      measure(candEdge_[k]);
    }
    s.nearest = nearest;

    bool inside = false;
    if (y >= minY_ && y < maxY_) {
      const int r = crossRowOf(y);
      for (uint32_t j = rowStart_[static_cast<std::size_t>(r)];
           j < rowStart_[static_cast<std::size_t>(r) + 1]; ++j)
        if (crosses(edges_[rowEdges_[j]], x, y)) inside = !inside;
    }
    float d = std::sqrt(best);
    if (!(d < cap)) d = cap;
    return inside ? d : -d;
  }

 private:
  struct Edge {
    V2 a, b;
    float ex, ey, len2;
    float minX, maxX, minY, maxY;
  };

  // The same arithmetic as polyDistance, edge by edge.
  static float edgeDistance2(Edge const& e, float x, float y) {
    float t = 0.0f;
    if (e.len2 > 0.0f) {
      t = ((x - e.a.x) * e.ex + (y - e.a.y) * e.ey) / e.len2;
      t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    }
    const float dx = x - (e.a.x + t * e.ex), dy = y - (e.a.y + t * e.ey);
    return dx * dx + dy * dy;
  }
  static bool crosses(Edge const& e, float x, float y) {
    return (e.a.y > y) != (e.b.y > y) && e.a.x + (y - e.a.y) * e.ex / (e.ey + 1e-12f) > x;
  }

  float linear(float x, float y) const {
    float best = 1e9f;
    bool inside = false;
    for (const Edge& e : edges_) {
      const float d2 = edgeDistance2(e, x, y);
      if (d2 < best) best = d2;
      if (crosses(e, x, y)) inside = !inside;
    }
    const float d = std::sqrt(best);
    return inside ? d : -d;
  }

  // Cell column and row, and crossing row, of a coordinate, clamped to the grid. All are
  // monotone in the coordinate, which filing the rows relies on.
  int colOf(float x) const { return clampCell((x - gx0_) * invW_); }
  int rowOf(float y) const { return clampCell((y - gy0_) * invH_); }
  int crossRowOf(float y) const { return clampTo((y - gy0_) * invRowH_, rows_); }
  int clampCell(float f) const { return clampTo(f, grid_); }
  static int clampTo(float f, int n) {
    if (!(f > 0.0f)) return 0;
    if (f >= static_cast<float>(n)) return n - 1;
    return static_cast<int>(f);
  }

  std::vector<Edge> edges_;
  float minY_ = 0.0f, maxY_ = 0.0f;
  float gx0_ = 0.0f, gy0_ = 0.0f, gx1_ = 0.0f, gy1_ = 0.0f;
  float reach_ = 0.0f, slack_ = 0.0f;
  int grid_ = 0, rows_ = 0;
  float invW_ = 0.0f, invH_ = 0.0f, invRowH_ = 0.0f;
  std::vector<uint32_t> rowStart_, rowEdges_, cellStart_, candEdge_;
  std::vector<float> candLower_;
};

}  // namespace detail
}  // namespace flesh
