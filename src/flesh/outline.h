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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// query measures its cell's edges in that order, four at a time (each lane doing
// polyDistance's arithmetic for its edge), and stops at the first four that cannot beat the
// nearest found so far; the crossing rule reads only the edges of the point's row, since no
// other edge can straddle its height. The minimum does not depend on the order in which edges
// are measured, nor on how many more are measured, so skipping those that cannot lower it
// changes nothing.
class OutlineIndex {
 public:
  // Per caller state: the nearest edge of the last query, measured first, since neighbouring
  // points mostly share it, and the crossings of the last query's height (a render asks row
  // by row). One per thread.
  struct Scratch {
    std::size_t nearest = 0;
    const OutlineIndex* crossingsOf = nullptr;  // the index the crossings were found in
    float crossingsY = 0.0f;
    std::vector<float> crossings;  // room for them: the first `crossingCount` are they
    std::size_t crossingCount = 0;
  };

  // cellsPerRootEdge sets the grid: about that many cells along each side per square root of
  // the edge count (1 to 2 suits many queries near the outline; 0 lays no grid, for callers
  // with too few queries to repay one).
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
      // The crossing rule's x of this edge lies within this of the edge's true crossing: the
      // roundings, and the nudge to the divisor, which an edge all but level leaves unbounded.
      const float err = std::fabs(e.ey) >= 1e-9f ? 1e-6f * (std::fabs(a.x) + std::fabs(e.ex)) +
                                                       2.5e-12f * std::fabs(e.ex) / std::fabs(e.ey)
                                                 : (e.ey == 0.0f ? 0.0f : 3e38f);
      crossErr_ = err <= crossErr_ ? crossErr_ : (err < 3e38f ? err : 3e38f);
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

    // Candidates of each cell, nearest bound first, in fours.
    const Fours all = allEdges();
    cellStart_.assign(static_cast<std::size_t>(g * g) + 1, 0);
    cand_.reserve(static_cast<std::size_t>(g * g) * 8);
    std::vector<std::pair<float, uint32_t>> list;
    std::size_t nearest = 0;  // of the last cell's centre: the next one's search starts from it
    for (int r = 0; r < g; ++r)
      for (int c = 0; c < g; ++c) {
        // The cell, grown by the rounding a point's cell lookup may carry.
        const float x0 = gx0_ + cw * static_cast<float>(c) - slack_,
                    x1 = gx0_ + cw * static_cast<float>(c + 1) + slack_;
        const float y0 = gy0_ + ch * static_cast<float>(r) - slack_,
                    y1 = gy0_ + ch * static_cast<float>(r + 1) + slack_;
        // The edge nearest the centre (any edge would bound; the nearest bounds best).
        nearest = all.nearest(0.5f * (x0 + x1), 0.5f * (y0 + y1), nearest);
        float upper = 0.0f;
        for (float px : {x0, x1})
          for (float py : {y0, y1}) {
            const float d2 = edgeDistance2(edges_[nearest], px, py);
            upper = d2 > upper ? d2 : upper;
          }
        upper = std::sqrt(upper) * 1.001f + slack_;
        list.clear();
        all.within(x0, x1, y0, y1, upper * upper, list);
        std::sort(list.begin(), list.end());
        for (std::size_t k = 0; k < list.size(); k += 4) {
          Four f;
          f.lower = std::sqrt(list[k].first);
          for (std::size_t l = 0; l < 4; ++l) {
            if (k + l < list.size()) {
              f.set(l, edges_[list[k + l].second], list[k + l].second);
            } else {
              f.setNone(l);
            }
          }
          cand_.push_back(f);
        }
        cellStart_[static_cast<std::size_t>(r * g + c) + 1] = static_cast<uint32_t>(cand_.size());
      }
  }

  // polyDistance of the point, except that a distance of `cap` or more comes back as `cap`
  // (with the point's sign): callers that only need to know a point lies that deep are
  // spared the search for its nearest edge.
  float distance(float x, float y, Scratch& s, float cap = 3e38f) const {
    if (edges_.empty()) return -31622.777f;
    if (!inGrid(x, y)) {
      const float d = linear(x, y);
      return d >= cap ? cap : (d <= -cap ? -cap : d);
    }
    const float d = nearestInGrid(x, y, s, cap);
    return insideByRow(x, y, s) ? d : -d;
  }

  // The magnitude of distance alone, for a point whose side is known (see sideReach).
  float unsignedDistance(float x, float y, Scratch& s, float cap = 3e38f) const {
    if (edges_.empty()) return 31622.777f;
    if (!inGrid(x, y)) {
      const float d = std::fabs(linear(x, y));
      return d >= cap ? cap : d;
    }
    return nearestInGrid(x, y, s, cap);
  }

  // Whether distance would call the point inside: the sign alone, without the search for the
  // nearest edge.
  bool inside(float x, float y, Scratch& s) const {
    if (edges_.empty()) return false;
    if (!inGrid(x, y)) {
      bool in = false;
      for (const Edge& e : edges_)
        if (crosses(e, x, y)) in = !in;
      return in;
    }
    return insideByRow(x, y, s);
  }

  // How far a point's distance may lie from the distance of another point `step` away from it,
  // rounding included. False for an outline without a grid, whose coordinates may be too large
  // to bound it.
  bool stepReach(float step, float& reach) const {
    reach = step * 1.001f + 2.0f * slack_;
    return grid_ != 0;
  }

  // How far from the outline (by distance) a point must lie for every point within `step` of it
  // to lie on its side: the step's reach, and how far a crossing the rule finds may lie from its
  // edge's true one (a point nearer than that to an edge may be put on the wrong side; one
  // farther lies on the side of every point it can reach without meeting the outline). False
  // where stepReach is, or where an edge all but level leaves its crossings unbounded.
  bool sideReach(float step, float& reach) const {
    if (!stepReach(step, reach) || !(crossErr_ < 1e30f)) return false;
    reach += crossErr_;
    return true;
  }

 private:
  struct Edge {
    V2 a, b;
    float ex, ey, len2;
    float minX, maxX, minY, maxY;
  };

  bool inGrid(float x, float y) const {
    return grid_ != 0 && x >= gx0_ && x <= gx1_ && y >= gy0_ && y <= gy1_;
  }

  // The nearest edge's distance, for a point in the grid; `cap` where it is that or more.
  float nearestInGrid(float x, float y, Scratch& s, float cap) const {
    const std::size_t m = edges_.size();
    if (s.nearest >= m) s.nearest = 0;

    // Only edges nearer than the cap can matter: every one of those is measured. An edge
    // beyond it that is measured too cannot bring the result under the cap.
    const float capReach = cap < 1e18f ? cap * 1.001f + slack_ : 3e38f;
    float best = edgeDistance2(edges_[s.nearest], x, y);
    if (!(best < 1e9f)) best = 1e9f;
    std::size_t nearest = s.nearest;
    auto reachOf = [&](float b) {
      const float r = std::sqrt(b) * 1.001f + slack_;
      return r < capReach ? r : capReach;
    };
    float bestDist = reachOf(best);
    const std::size_t cell = static_cast<std::size_t>(rowOf(y) * grid_ + colOf(x));
    const Four* f = cand_.data() + cellStart_[cell];
    const Four* const end = cand_.data() + cellStart_[cell + 1];
    for (; f != end && !(f->lower > bestDist); ++f)
      if (f->measure(x, y, best, nearest)) bestDist = reachOf(best);
    s.nearest = nearest;

    float d = std::sqrt(best);
    if (!(d < cap)) d = cap;
    return d;
  }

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
  // Where the edge crosses the height y, as polyDistance's crossing rule finds it.
  static float crossingX(Edge const& e, float y) { return e.a.x + (y - e.a.y) * e.ex / (e.ey + 1e-12f); }
  static bool crosses(Edge const& e, float x, float y) {
    return (e.a.y > y) != (e.b.y > y) && crossingX(e, y) > x;
  }

  // Four edges side by side, a field to a vector. A lane without an edge holds a point far
  // off (kNone along both axes): its distance never beats a real edge's.
  struct Four {
    static constexpr float kNone = 1e18f;
    float ax[4], ay[4], ex[4], ey[4], len2[4];
    uint32_t edge[4];
    float lower = 0.0f;  // the least distance from the cell to any of the four (candidates only)

    void set(std::size_t l, Edge const& e, uint32_t index) {
      ax[l] = e.a.x;
      ay[l] = e.a.y;
      ex[l] = e.ex;
      ey[l] = e.ey;
      len2[l] = e.len2;
      edge[l] = index;
    }
    void setNone(std::size_t l) {
      ax[l] = ay[l] = kNone;
      ex[l] = ey[l] = len2[l] = 0.0f;
      edge[l] = 0;
    }

#if defined(__SSE2__)
    // edgeDistance2 of (x, y) to each of the four edges, lane by lane.
    __m128 distances2(float x, float y) const {
      const __m128 X = _mm_set1_ps(x), Y = _mm_set1_ps(y);
      const __m128 AX = _mm_loadu_ps(ax), AY = _mm_loadu_ps(ay), EX = _mm_loadu_ps(ex), EY = _mm_loadu_ps(ey),
                   L2 = _mm_loadu_ps(len2);
      const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
      // An edge of no length takes t = 0 without a division (which the scalar code never does).
      const __m128 some = _mm_cmpgt_ps(L2, zero);
      const __m128 by = _mm_or_ps(_mm_and_ps(some, L2), _mm_andnot_ps(some, one));
      __m128 t =
          _mm_div_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(X, AX), EX), _mm_mul_ps(_mm_sub_ps(Y, AY), EY)), by);
      // t < 0 ? 0 : (t > 1 ? 1 : t).
      const __m128 above = _mm_cmpgt_ps(t, one);
      t = _mm_or_ps(_mm_and_ps(above, one), _mm_andnot_ps(above, t));
      t = _mm_andnot_ps(_mm_cmplt_ps(t, zero), t);
      t = _mm_and_ps(some, t);
      const __m128 dx = _mm_sub_ps(X, _mm_add_ps(AX, _mm_mul_ps(t, EX)));
      const __m128 dy = _mm_sub_ps(Y, _mm_add_ps(AY, _mm_mul_ps(t, EY)));
      return _mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy));
    }
#endif

    // edgeDistance2 of (x, y) to each edge; where one is below `best`, the least of them
    // becomes best and its edge `nearest`. True when best changed.
    bool measure(float x, float y, float& best, std::size_t& nearest) const {
#if defined(__SSE2__)
      const __m128 v = distances2(x, y);
      if (!_mm_movemask_ps(_mm_cmplt_ps(v, _mm_set1_ps(best)))) return false;
      alignas(16) float d2[4];
      _mm_store_ps(d2, v);
#else
      float d2[4];
      for (int l = 0; l < 4; ++l) {
        float t = 0.0f;
        if (len2[l] > 0.0f) {
          t = ((x - ax[l]) * ex[l] + (y - ay[l]) * ey[l]) / len2[l];
          t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
        }
        const float dx = x - (ax[l] + t * ex[l]), dy = y - (ay[l] + t * ey[l]);
        d2[l] = dx * dx + dy * dy;
      }
#endif
      bool lower = false;
      for (int l = 0; l < 4; ++l)
        if (d2[l] < best) {
          best = d2[l];
          nearest = edge[l];
          lower = true;
        }
      return lower;
    }
  };

  // Every edge in fours, with their boxes, for laying out the cells. A lane without an edge has
  // an empty box far off. The edges of a four follow one another along the outline, so the box
  // round all four is small: most fours are passed over by it.
  struct Fours {
    std::vector<Four> four;
    std::vector<float> minX, maxX, minY, maxY;  // four to a Four, lane by lane
    struct Box {
      float minX, maxX, minY, maxY;
    };
    std::vector<Box> box;  // round each Four's real edges

    static float boxDistance2(Box const& b, float x0, float x1, float y0, float y1) {
      const float bx = b.maxX < x0 ? x0 - b.maxX : (b.minX > x1 ? b.minX - x1 : 0.0f);
      const float by = b.maxY < y0 ? y0 - b.maxY : (b.minY > y1 ? b.minY - y1 : 0.0f);
      return bx * bx + by * by;
    }

    // An edge at least as near to (x, y) as every other, the search begun from edge `from`.
    std::size_t nearest(float x, float y, std::size_t from) const {
      float best = edgeDistance2Of(from, x, y);
      std::size_t at = from;
      for (std::size_t k = 0; k < four.size(); ++k)
        if (boxDistance2(box[k], x, x, y, y) < best) four[k].measure(x, y, best, at);
      return at;
    }
    float edgeDistance2Of(std::size_t edge, float x, float y) const {
      float best = 3e38f;
      std::size_t at = 0;
      const Four& f = four[edge / 4];
      Four one = f;
      for (int l = 0; l < 4; ++l)
        if (static_cast<std::size_t>(l) != edge % 4) one.setNone(static_cast<std::size_t>(l));
      one.measure(x, y, best, at);
      return best;
    }

    // Adds (squared least distance, edge) of every edge whose box comes within `reach2`
    // (squared) of the box [x0, x1] x [y0, y1].
    void within(float x0, float x1, float y0, float y1, float reach2,
                std::vector<std::pair<float, uint32_t>>& out) const {
      for (std::size_t k = 0; k < four.size(); ++k) {
        if (boxDistance2(box[k], x0, x1, y0, y1) > reach2) continue;
        for (std::size_t i = 4 * k; i < 4 * k + 4; ++i) {
          const float bx = maxX[i] < x0 ? x0 - maxX[i] : (minX[i] > x1 ? minX[i] - x1 : 0.0f);
          const float by = maxY[i] < y0 ? y0 - maxY[i] : (minY[i] > y1 ? minY[i] - y1 : 0.0f);
          const float lower2 = bx * bx + by * by;
          if (!(lower2 > reach2)) out.emplace_back(lower2, four[k].edge[i % 4]);
        }
      }
    }
  };

  Fours allEdges() const {
    Fours all;
    const std::size_t m = edges_.size();
    all.four.resize((m + 3) / 4);
    for (std::size_t i = 0; i < all.four.size() * 4; ++i) {
      Four& f = all.four[i / 4];
      const bool real = i < m;
      if (real) {
        f.set(i % 4, edges_[i], static_cast<uint32_t>(i));
      } else {
        f.setNone(i % 4);
      }
      all.minX.push_back(real ? edges_[i].minX : Four::kNone);
      all.maxX.push_back(real ? edges_[i].maxX : Four::kNone);
      all.minY.push_back(real ? edges_[i].minY : Four::kNone);
      all.maxY.push_back(real ? edges_[i].maxY : Four::kNone);
      if (i % 4 == 0) all.box.push_back({all.minX.back(), all.maxX.back(), all.minY.back(), all.maxY.back()});
      Fours::Box& b = all.box.back();
      if (real) {
        b.minX = edges_[i].minX < b.minX ? edges_[i].minX : b.minX;
        b.maxX = edges_[i].maxX > b.maxX ? edges_[i].maxX : b.maxX;
        b.minY = edges_[i].minY < b.minY ? edges_[i].minY : b.minY;
        b.maxY = edges_[i].maxY > b.maxY ? edges_[i].maxY : b.maxY;
      }
    }
    return all;
  }

  // The crossing rule over the edges of the point's crossing row (the point in the grid).
  bool insideByRow(float x, float y, Scratch& s) const {
    bool inside = false;
    if (y >= minY_ && y < maxY_) {
      if (s.crossingsOf != this || !(s.crossingsY == y)) {
        s.crossingsOf = this;
        s.crossingsY = y;
        const int r = crossRowOf(y);
        const uint32_t first = rowStart_[static_cast<std::size_t>(r)],
                       last = rowStart_[static_cast<std::size_t>(r) + 1];
        if (s.crossings.size() < last - first) s.crossings.resize(last - first);
        float* out = s.crossings.data();
        std::size_t k = 0;
        for (uint32_t j = first; j < last; ++j) {
          const Edge& e = edges_[rowEdges_[j]];
          if ((e.a.y > y) != (e.b.y > y)) out[k++] = crossingX(e, y);
        }
        s.crossingCount = k;
      }
      for (std::size_t k = 0; k < s.crossingCount; ++k)
        if (s.crossings[k] > x) inside = !inside;
    }
    return inside;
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
  float crossErr_ = 0.0f;
  int grid_ = 0, rows_ = 0;
  float invW_ = 0.0f, invH_ = 0.0f, invRowH_ = 0.0f;
  std::vector<uint32_t> rowStart_, rowEdges_, cellStart_;
  std::vector<Four> cand_;
};

}  // namespace detail
}  // namespace flesh
