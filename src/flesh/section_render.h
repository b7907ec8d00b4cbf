// Painting a cut cap: the colour of each tissue of a cross-section with its procedural detail
// (fat lobules, muscle bundles, porous bone, lung tissue, gut walls) under patches of blood,
// and the render of a whole cap texture from its recipe.
//
// A cap texture is rendered twice from one recipe: small during the cut, full size later on
// the worker. The recipe therefore holds everything the picture depends on, and the render is
// a pure function of the recipe and the size.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "flesh/mesh.h"
#include "flesh/noise.h"
#include "flesh/outline.h"
#include "flesh/row_noise.h"
#include "flesh/section.h"
#include "flesh/vecmath.h"

namespace flesh {

// Everything needed to render a cap texture again. Filled once by the cap builder and then
// only read, by any number of threads, through the shared pointers that hold it.
struct TexRecipe {
  Section section;          // the cross-section in cap coordinates
  std::vector<V2> outline;  // the opening's loop in cap coordinates, closed last to first
  float x0 = 0.0f;          // cap x of the texture's left edge (u = 0)
  float y0 = 0.0f;          // cap y of the texture's first row edge (v = 0)
  float extent = 0.1f;      // edge of the square the texture covers, in cap coordinates
  uint32_t seed = 1;        // seed of the noise that colours the texture
  int32_t size = 256;       // edge of the full-size texture in pixels
};

// A colour with channels on the scale 0 to 255.
struct RGB {
  float r = 0.0f, g = 0.0f, b = 0.0f;
};

// The skin colour every pixel outside the opening keeps (228, 176, 168, opaque).
inline constexpr uint32_t kSectionSkin = 0xFFE4B0A8u;

// Largest texture edge renderSection makes; anything larger (or not positive) gives an empty
// texture rather than an allocation the process cannot hold.
inline constexpr int kMaxSectionSize = 4096;

namespace detail {

inline float clampUnit(float v) { return v >= 1.0f ? 1.0f : (v > 0.0f ? v : 0.0f); }

inline RGB mixRGB(RGB c, RGB target, float a) {
  return {c.r + (target.r - c.r) * a, c.g + (target.g - c.g) * a, c.b + (target.b - c.b) * a};
}

struct Cells {
  float f1 = 9.0f;  // distance to the nearest feature point, in cells
  float f2 = 9.0f;  // to the second nearest
  uint32_t id = 0;  // the nearest cell's hash
};

// Cellular pattern with one feature point per cell of a grid of `density` cells per metre.
inline Cells sectionCells(float x, float y, float density, uint32_t salt) {
  Cells out;
  const float X = density * x, Y = density * y;
  int32_t cx, cy;
  float fx, fy;
  if (!latticeOf(X, cx, fx) || !latticeOf(Y, cy, fy)) return out;
  for (int di = -1; di <= 1; ++di) {
    const uint32_t i = static_cast<uint32_t>(cy) + static_cast<uint32_t>(di);
    for (int dj = -1; dj <= 1; ++dj) {
      const uint32_t j = static_cast<uint32_t>(cx) + static_cast<uint32_t>(dj);
      const uint32_t n = (i * 19349663u) ^ (j * 73856093u) ^ salt;
      const float px = static_cast<float>(static_cast<int32_t>(j)) + hash01(n);
      const float py = static_cast<float>(static_cast<int32_t>(i)) + hash01(n * 7u + 1u);
      const float dx = px - X, dy = py - Y;
      const float d = std::sqrt(dx * dx + dy * dy);
      if (d < out.f1) {
        out.f2 = out.f1;
        out.f1 = d;
        out.id = n;
      } else {
        out.f2 = out.f2 < d ? out.f2 : d;
      }
    }
  }
  return out;
}

// The cellular pattern of one density and salt (sectionCells) along a row, a pixel at a time,
// for pixels as wide as a cell or wider, where four of them would share few feature points: the
// feature points of the three lattice rows round the row's y are made once a row for each
// lattice column the row passes, with their y distances squared, so that a pixel only measures
// along x. Each distance keeps its square root, and the choice among the nine is sectionCells'
// own: the nearest distance, the first cell in its order at that distance, and the least of the
// others.
class PixelCells {
 public:
  PixelCells(float density, uint32_t salt) : density_(density), salt_(salt) {}

  void beginRow(int row, float y) {
    row_ = row;
    Y_ = density_ * y;
    float fy;
    usable_ = latticeOf(Y_, cy_, fy);
    haveLast_ = false;
  }

  Cells at(float x) {
    Cells out;
    if (!usable_) return out;
    const float X = density_ * x;
    int32_t cx;
    float fx;
    if (!latticeOf(X, cx, fx)) return out;
    const uint32_t j = static_cast<uint32_t>(cx);
    if (!(haveLast_ && lastJ_ == j)) {  // neighbouring pixels mostly share their columns
      for (uint32_t dj = 0; dj < 3; ++dj) column(j - 1u + dj);
      haveLast_ = true;
      lastJ_ = j;
    }
    const uint32_t first = (j - 1u) & (kSlots - 1);
#if defined(__SSE2__)
    // The nine distances, a lattice row of cells to a vector, lane k for column cx - 1 + k; the
    // fourth lane holds 9, where sectionCells starts its search.
    const __m128 Xv = _mm_set1_ps(X);
    const __m128 keep = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    const __m128 nine = _mm_setr_ps(0.0f, 0.0f, 0.0f, 9.0f);
    __m128 d[3];
    for (int di = 0; di < 3; ++di) {
      const __m128 dx = _mm_sub_ps(_mm_loadu_ps(&px_[di][first]), Xv);
      const __m128 e = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_loadu_ps(&dy2_[di][first])));
      d[di] = _mm_or_ps(_mm_and_ps(e, keep), nine);
    }
    const __m128 f1 = minOfLanes(_mm_min_ps(_mm_min_ps(d[0], d[1]), d[2]));
    out.f1 = _mm_cvtss_f32(f1);
    if (!(out.f1 < 9.0f)) {  // no cell nearer than where the search starts
      out.f1 = out.f2 = 9.0f;
      return out;
    }
    // The first cell at the nearest distance is taken; the second distance is the least of all
    // the others (the nearest again, where another cell is as near).
    const int at = __builtin_ctz(static_cast<unsigned>((_mm_movemask_ps(_mm_cmpeq_ps(d[0], f1)) |
                                                        (_mm_movemask_ps(_mm_cmpeq_ps(d[1], f1)) << 4) |
                                                        (_mm_movemask_ps(_mm_cmpeq_ps(d[2], f1)) << 8)) &
                                                       0x777));
    const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
    const __m128 far = _mm_set1_ps(3e38f);
    __m128 rest = far;
    for (int di = 0; di < 3; ++di) {
      const __m128 taken = _mm_castsi128_ps(_mm_cmpeq_epi32(lane, _mm_set1_epi32(at - 4 * di)));
      rest = _mm_min_ps(rest, _mm_or_ps(_mm_andnot_ps(taken, d[di]), _mm_and_ps(taken, far)));
    }
    out.f2 = _mm_cvtss_f32(minOfLanes(rest));
    out.id = n_[at >> 2][(first + static_cast<uint32_t>(at & 3)) & (kSlots - 1)];
#else
    float f1 = out.f1, f2 = out.f2;
    uint32_t id = out.id;
    for (int di = 0; di < 3; ++di) {
      for (uint32_t dj = 0; dj < 3; ++dj) {
        const uint32_t slot = (first + dj) & (kSlots - 1);
        const float dx = px_[di][slot] - X;
        const float e = std::sqrt(dx * dx + dy2_[di][slot]);
        const bool nearer = e < f1;
        const float other = f2 < e ? f2 : e;
        f2 = nearer ? f1 : other;
        id = nearer ? n_[di][slot] : id;
        f1 = nearer ? e : f1;
      }
    }
    out.f1 = f1;
    out.f2 = f2;
    out.id = id;
#endif
    return out;
  }

 private:
  // Columns live in slots by their low bits; three neighbouring columns never share one. Each
  // slot's values are kept kSlots further on too, so that the four slots from any one lie side
  // by side.
  static constexpr uint32_t kSlots = 16;

#if defined(__SSE2__)
  // Every lane the least of the four.
  static __m128 minOfLanes(__m128 v) {
    v = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
  }
#endif

  // Makes the feature points of lattice column j in the lattice rows cy - 1, cy and cy + 1,
  // unless the row has them.
  void column(uint32_t j) {
    const uint32_t slot = j & (kSlots - 1);
    if (rowOf_[slot] == row_ && j_[slot] == j) return;
    rowOf_[slot] = row_;
    j_[slot] = j;
    for (int di = 0; di < 3; ++di) {
      const uint32_t i = static_cast<uint32_t>(cy_) + static_cast<uint32_t>(di - 1);
      const uint32_t n = (i * 19349663u) ^ (j * 73856093u) ^ salt_;
      const float px = static_cast<float>(static_cast<int32_t>(j)) + hash01(n);
      const float dy = static_cast<float>(static_cast<int32_t>(i)) + hash01(n * 7u + 1u) - Y_;
      px_[di][slot] = px_[di][slot + kSlots] = px;
      dy2_[di][slot] = dy2_[di][slot + kSlots] = dy * dy;
      n_[di][slot] = n;
    }
  }

  float density_;
  uint32_t salt_;
  int32_t row_ = -1;
  float Y_ = 0.0f;
  int32_t cy_ = 0;
  bool usable_ = false;
  bool haveLast_ = false;  // the row's last point had lattice column lastJ_: its columns are made
  uint32_t lastJ_ = 0;
  uint32_t j_[kSlots] = {};
  int32_t rowOf_[kSlots] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  float px_[3][2 * kSlots] = {};
  float dy2_[3][2 * kSlots] = {};
  uint32_t n_[3][kSlots] = {};
};

// The cellular pattern of one density and salt (sectionCells) along a row, four neighbouring
// pixels at a time, one per lane of a vector. The feature points of the three lattice rows round
// the row's y are made once a row for each lattice column the row passes, with their y distances
// squared, so that a pixel only measures along x. A group's lanes walk the columns that any of
// them has in its own three, in sectionCells' order (lattice row, then column), each lane taking
// only its own nine; each distance keeps its square root, and each lane makes sectionCells' own
// choice step by step, so ties go as they go there. Patterns are made only for the groups that
// ask for them. One instance per thread: it caches.
class RowCells {
 public:
  // xs holds the x of every column of the texture, `columns` of them.
  RowCells(float density, uint32_t salt, const float* xs, int columns)
      : density_(density), salt_(salt), columns_(columns > 0 ? columns : 0), pixels_(density, salt) {
    // Pixels a cell wide or wider share too few columns to be worth making four at a time.
    wide_ = columns_ >= 2 && !(std::fabs(density * (xs[1] - xs[0])) < 1.0f);
    const int groups = (columns_ + 3) / 4;
    xs_.assign(static_cast<std::size_t>(groups) * 4, columns_ ? xs[columns_ - 1] : 0.0f);
    for (int c = 0; c < columns_; ++c) xs_[static_cast<std::size_t>(c)] = xs[c];
    f1_.assign(xs_.size(), 9.0f);
    f2_.assign(xs_.size(), 9.0f);
    id_.assign(xs_.size(), 0u);
    groupRow_.assign(static_cast<std::size_t>(groups), -1);
#if defined(__SSE2__)
    if (!wide_) {
      groups_.assign(static_cast<std::size_t>(groups), Group{});
      masks_.assign(static_cast<std::size_t>(groups) * kKeptMasks, Mask{_mm_setzero_ps()});
      keepRange();
    }
#endif
  }

  __attribute__((noinline)) void beginRow(int row, float y) {
    row_ = row;
    y_ = y;
    Y_ = density_ * y;
    float fy;
    usable_ = latticeOf(Y_, cy_, fy);
    if (wide_) pixels_.beginRow(row, y);
    for (int di = 0; di < 3; ++di) {
      lattice_[di] = -1;
      if (!keep_ || !usable_) continue;
      const uint32_t i = static_cast<uint32_t>(cy_) + static_cast<uint32_t>(di - 1);
      LatticeRow& r = ring_[i & 3u];
      if (r.mark == 0 || r.i != i) {
        r.i = i;
        r.mark = ++marks_;
      }
      lattice_[di] = static_cast<int8_t>(i & 3u);
    }
  }

  // The pattern at the column of the current row: sectionCells at the column's x and the row's y.
  __attribute__((always_inline)) Cells at(int column) {
    if (wide_) return wideAt(column);
    const int g = column >> 2;
    if (groupRow_[static_cast<std::size_t>(g)] != row_) {
      evaluate(g);
      groupRow_[static_cast<std::size_t>(g)] = row_;
    }
    const std::size_t c = static_cast<std::size_t>(column);
    Cells out;
    out.f1 = f1_[c];
    out.f2 = f2_[c];
    out.id = id_[c];
    return out;
  }

 private:
  // Columns live in slots by their low bits, enough of them for the columns of a group.
  static constexpr uint32_t kSlots = 64;
  // A group whose lanes lie further apart (a texture of very few pixels) is done lane by lane.
  static constexpr uint32_t kMaxSpan = kSlots - 4;

  // A lattice column's feature points in the lattice rows cy - 1, cy and cy + 1, each value
  // in every lane.
  struct Column {
#if defined(__SSE2__)
    __m128 px[3];   // the feature points' x
    __m128 dy2[3];  // their y distances from the row, squared
    __m128i n[3];   // their cells' hashes
#endif
    uint32_t j = 0;
    int32_t row = -1;
  };

  // The feature point of one cell: its x and y and the cell's hash.
  struct Point {
    float px = 0.0f, py = 0.0f;
    uint32_t n = 0;
    uint32_t mark = 0;  // the mark of the lattice row it was made for (0: not made)
  };

  // A lattice row's feature points over the lattice columns that the texture's columns meet,
  // made when a row first asks for them and kept for the other rows near that lattice row.
  struct LatticeRow {
    uint32_t i = 0;
    uint32_t mark = 0;  // new whenever the row holds another lattice row
    std::vector<Point> points;
  };

  // The widest lattice range (in columns) whose feature points are kept from row to row.
  static constexpr int64_t kMaxKept = 1 << 14;
  // The column masks kept for each group, enough for the few columns a group mostly needs.
  static constexpr uint32_t kKeptMasks = 8;

  // A group's lanes, whatever the row: their x on the lattice and the columns they walk.
  struct Group {
#if defined(__SSE2__)
    __m128 X = _mm_setzero_ps();        // each lane's x in cells
    __m128i cx1 = _mm_setzero_si128();  // each lane's lattice column less one
#endif
    uint32_t j0 = 0;    // the first column any lane takes
    int32_t count = 0;  // how many in all; 0 before the group is made, -1 for the plain path
  };

  void makePoint(Point& p, uint32_t i, uint32_t j, uint32_t mark) const {
    p.n = (i * 19349663u) ^ (j * 73856093u) ^ salt_;
    p.px = static_cast<float>(static_cast<int32_t>(j)) + hash01(p.n);
    p.py = static_cast<float>(static_cast<int32_t>(i)) + hash01(p.n * 7u + 1u);
    p.mark = mark;
  }

#if defined(__SSE2__)
  // Makes the feature points of lattice column j, unless the row has them.
  Column const& column(uint32_t j) {
    Column& c = slots_[j & (kSlots - 1)];
    if (c.row == row_ && c.j == j) return c;
    c.row = row_;
    c.j = j;
    for (int di = 0; di < 3; ++di) {
      const uint32_t i = static_cast<uint32_t>(cy_) + static_cast<uint32_t>(di - 1);
      Point fresh;
      Point* p = &fresh;
      if (lattice_[di] >= 0) {
        LatticeRow& r = ring_[lattice_[di]];
        p = &r.points[j - jmin_];
        if (p->mark != r.mark) makePoint(*p, i, j, r.mark);
      } else {
        makePoint(fresh, i, j, 1u);
      }
      const float dy = p->py - Y_;
      c.px[di] = _mm_set1_ps(p->px);
      c.dy2[di] = _mm_set1_ps(dy * dy);
      c.n[di] = _mm_set1_epi32(static_cast<int32_t>(p->n));
    }
    return c;
  }
#endif

  __attribute__((noinline)) Cells wideAt(int column) {
    return pixels_.at(xs_[static_cast<std::size_t>(column)]);
  }

  void evaluatePlain(int g) {
    for (int l = 0; l < 4; ++l) {
      const std::size_t c = static_cast<std::size_t>(4 * g + l);
      const Cells k = sectionCells(xs_[c], y_, density_, salt_);
      f1_[c] = k.f1;
      f2_[c] = k.f2;
      id_[c] = k.id;
    }
  }

#if defined(__SSE2__)
  // The lattice columns the texture's columns take (each its own and the two beside it), for
  // the feature points kept from row to row; none when the range is too wide to keep.
  void keepRange() {
    int64_t lo = 0, hi = -1;
    for (std::size_t c = 0; c < xs_.size(); ++c) {
      int32_t cx;
      float fx;
      if (!latticeOf(density_ * xs_[c], cx, fx)) continue;
      if (hi < lo) lo = hi = cx;
      lo = cx < lo ? cx : lo;
      hi = cx > hi ? cx : hi;
    }
    if (hi < lo || hi - lo + 3 > kMaxKept) return;
    jmin_ = static_cast<uint32_t>(lo) - 1u;
    for (LatticeRow& r : ring_) r.points.assign(static_cast<std::size_t>(hi - lo + 3), Point{});
    keep_ = true;
  }

  __attribute__((noinline)) void makeGroup(int g, Group& group) {
    const std::size_t first = static_cast<std::size_t>(4 * g);
    group.count = -1;
    group.X = _mm_mul_ps(_mm_set1_ps(density_), _mm_loadu_ps(&xs_[first]));
    __m128i cx;
    __m128 fx;
    if (_mm_movemask_ps(latticeOf4(group.X, cx, fx)) != 15) return;
    alignas(16) int32_t lane[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lane), cx);
    int32_t lo = lane[0], hi = lane[0];
    for (int l = 1; l < 4; ++l) {
      lo = lane[l] < lo ? lane[l] : lo;
      hi = lane[l] > hi ? lane[l] : hi;
    }
    const uint32_t span = static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo);
    if (span > kMaxSpan) return;
    group.j0 = static_cast<uint32_t>(lo) - 1u;
    group.count = static_cast<int32_t>(span + 3u);
    group.cx1 = _mm_sub_epi32(cx, _mm_set1_epi32(1));
    for (uint32_t k = 0; k < kKeptMasks; ++k)
      masks_[static_cast<std::size_t>(g) * kKeptMasks + k].v = mask(group, k);
  }

  // Lane l takes column j0 + k when j0 + k - cx_l + 1 is 0, 1 or 2 (in wrapping arithmetic). The
  // others see its distances as infinities (e + 0 is e, e + inf is inf), which change nothing.
  static __m128 mask(Group const& group, uint32_t k) {
    const __m128i off = _mm_sub_epi32(_mm_set1_epi32(static_cast<int32_t>(group.j0 + k)), group.cx1);
    const __m128i mine =
        _mm_and_si128(_mm_cmpgt_epi32(off, _mm_set1_epi32(-1)), _mm_cmplt_epi32(off, _mm_set1_epi32(3)));
    return _mm_andnot_ps(_mm_castsi128_ps(mine), _mm_set1_ps(__builtin_inff()));
  }

  void evaluate(int g) {
    const std::size_t first = static_cast<std::size_t>(4 * g);
    if (!usable_) {  // the row's y has no lattice cell: every pixel keeps the search's start
      for (std::size_t c = first; c < first + 4; ++c) {
        f1_[c] = f2_[c] = 9.0f;
        id_[c] = 0u;
      }
      return;
    }
    Group& group = groups_[static_cast<std::size_t>(g)];
    if (group.count == 0) makeGroup(g, group);
    if (group.count < 0) return evaluatePlain(g);
    const __m128 X = group.X;
    const uint32_t count = static_cast<uint32_t>(group.count);
    Column const* cols[kSlots];
    __m128 far[kSlots];
    const Mask* kept = &masks_[static_cast<std::size_t>(g) * kKeptMasks];
    for (uint32_t k = 0; k < count; ++k) {
      cols[k] = &column(group.j0 + k);
      far[k] = k < kKeptMasks ? kept[k].v : mask(group, k);
    }
    // sectionCells' step, lane by lane: a nearer cell takes the first place and hands the old
    // one on, else the second place is the lesser; as f1 <= f2 throughout, that second place is
    // min(f2, max(f1, d)) either way.
    __m128 f1 = _mm_set1_ps(9.0f), f2 = f1;
    __m128i id = _mm_setzero_si128();
    for (int di = 0; di < 3; ++di) {
      for (uint32_t k = 0; k < count; ++k) {
        Column const& c = *cols[k];
        const __m128 dx = _mm_sub_ps(c.px[di], X);
        const __m128 d = _mm_add_ps(_mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(dx, dx), c.dy2[di])), far[k]);
        const __m128i nearer = _mm_castps_si128(_mm_cmplt_ps(d, f1));
        f2 = _mm_min_ps(f2, _mm_max_ps(f1, d));
        f1 = _mm_min_ps(d, f1);
        id = _mm_or_si128(_mm_and_si128(nearer, c.n[di]), _mm_andnot_si128(nearer, id));
      }
    }
    _mm_storeu_ps(&f1_[first], f1);
    _mm_storeu_ps(&f2_[first], f2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&id_[first]), id);
  }
#else
  void evaluate(int g) { evaluatePlain(g); }
#endif

  float density_;
  uint32_t salt_;
  int columns_;
  std::vector<float> xs_;
  std::vector<float> f1_, f2_;
  std::vector<uint32_t> id_;
  std::vector<int32_t> groupRow_;  // the row each group of four was made for
  int32_t row_ = -1;
  float y_ = 0.0f;
  float Y_ = 0.0f;
  int32_t cy_ = 0;
  bool usable_ = false;
  bool wide_ = false;
  PixelCells pixels_;
  Column slots_[kSlots];
  std::vector<Group> groups_;
#if defined(__SSE2__)
  struct Mask {
    __m128 v;
  };
  std::vector<Mask> masks_;  // kKeptMasks a group
#endif
  bool keep_ = false;  // the feature points are kept from row to row, in ring_
  uint32_t jmin_ = 0;  // the first lattice column kept
  uint32_t marks_ = 0;
  LatticeRow ring_[4];      // by the lattice row's low bits
  int8_t lattice_[3] = {};  // the slots of the row's lattice rows cy - 1, cy and cy + 1; -1: not kept
};

// hash01 of n, from a table made once for the first 1024 numbers (a muscle's relief in units of
// 10 micrometres lies among them).
inline float hash01OfSmall(uint32_t n) {
  struct Table {
    float v[1024];
    Table() {
      for (uint32_t k = 0; k < 1024; ++k) v[k] = hash01(k);
    }
  };
  static const Table table;
  return n < 1024 ? table.v[n] : hash01(n);
}

// Float channel to byte: 255 at or above 255, 0 at or below 0 (or not a number), else
// truncated toward zero.
inline uint32_t channelByte(float v) {
  if (v >= 255.0f) return 255u;
  if (!(v > 0.0f)) return 0u;
  return static_cast<uint32_t>(static_cast<int32_t>(v));  // the same truncation in one instruction
}

// An opaque pixel of the colour, each channel as channelByte makes it: the least of 255 and the
// channel (or 0 where it is not above 0) truncated, three lanes at once.
inline uint32_t packRGB(RGB c) {
#if defined(__SSE2__)
  // max(v, 0) is 0 where v is not a number; min(., 255) then truncation is channelByte.
  const __m128 v =
      _mm_min_ps(_mm_max_ps(_mm_setr_ps(c.b, c.g, c.r, 0.0f), _mm_setzero_ps()), _mm_set1_ps(255.0f));
  const __m128i i = _mm_cvttps_epi32(v);
  const __m128i w = _mm_packs_epi32(i, i);  // each below 256: no saturation
  return 0xFF000000u | static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(w, w)));
#else
  return 0xFF000000u + (channelByte(c.r) << 16) + (channelByte(c.g) << 8) + channelByte(c.b);
#endif
}

// PointSamples with the samples that only the colour reads: the broad variation, the fine
// grain, the patches of blood and the cellular patterns of the tissues.
template <class NoiseT>
struct SectionPointSamples : PointSamples<NoiseT> {
  float broad() const { return fbm(this->noise, 40.0f * this->x, 40.0f * this->y, 3.0f); }
  float grain() const { return this->at(900.0f * this->x, 900.0f * this->y, 5.0f); }
  float blood() const { return fbm(this->noise, 55.0f * this->x + 9.0f, 55.0f * this->y, 13.0f); }
  Cells cells(float density, uint32_t salt) const { return sectionCells(this->x, this->y, density, salt); }
};

}  // namespace detail

// sectionColorT with its noise taken from `samples` (see detail::SectionPointSamples), made for
// (x, y).
template <class Samples>
__attribute__((always_inline)) inline RGB sectionColorWith(Section const& section, float x, float y,
                                                           float depth, Samples const& samples) {
  using detail::clampUnit;
  using detail::mixRGB;
  const TissueAt T = tissueWith(section, x, y, depth, samples);
  // The broad variation l and the fine grain h are sampled only by the tissues that use them.
  auto broad = [&] { return samples.broad() * 0.5f + 0.5f; };
  auto grain = [&] { return samples.grain() * 0.5f + 0.5f; };
  const float t = T.t;
  RGB c;
  switch (T.kind) {
    case tissue::skin: return depth < 0.0005f ? RGB{120, 72, 60} : RGB{228, 176, 168};
    case tissue::fat: {
      const float l = broad(), h = grain();
      const detail::Cells k = samples.cells(520.0f, 0x11u);
      const float e = 1.0f - 6.0f * (k.f2 - k.f1);
      const float a = e > 0.0f ? clampUnit(0.8f * e) : 0.0f;
      c = {222.0f - a * 36.0f, 182.0f - a * 56.0f, 104.0f - a * 28.0f};
      c = mixRGB(c, {232, 204, 132}, clampUnit(0.2f * h));
      c = mixRGB(c, {150, 40, 34}, clampUnit(0.25f * (1.0f - l)));
      if (t > 0.5f) c = mixRGB(c, {96, 12, 16}, clampUnit(0.2f * l + 0.75f));
      break;
    }
    case tissue::muscle: {
      const float l = broad();
      const detail::Cells k = samples.cells(700.0f, 0x1Du);
      const float e = 1.0f - 5.0f * (k.f2 - k.f1);
      const float a = e > 0.0f ? clampUnit(0.55f * e) : 0.0f;
      const uint32_t q = detail::truncU32(T.relief * 100000.0f);
      const float s = 0.78f + 0.22f * detail::hash01(k.id) + 0.15f * (l - 0.5f) +
                      0.12f * (detail::hash01OfSmall(q) - 0.5f);
      c = mixRGB({150.0f * s, 24.0f * s, 26.0f * s}, {95, 12, 16}, a);
      if (t > 0.7f) c = mixRGB(c, {185, 60, 60}, clampUnit(0.8f * (t - 0.7f)));
      break;
    }
    case tissue::fascia: {
      const float m = clampUnit(0.5f * grain());
      c = {232.0f - 32.0f * m, 210.0f - 50.0f * m, 205.0f - 45.0f * m};
      break;
    }
    case tissue::bone: {
      const float h = grain();
      const detail::Cells k = samples.cells(1400.0f, 0x29u);
      const float m = clampUnit(0.4f * h);
      c = {236.0f - 31.0f * m, 228.0f - 32.0f * m, 204.0f - 34.0f * m};
      if (t <= 0.55f && k.f1 < 0.32f) c = mixRGB(c, {140, 40, 36}, 0.85f);
      break;
    }
    case tissue::marrow: {
      const detail::Cells k = samples.cells(1100.0f, 0x2Bu);
      c = k.f1 < 0.25f ? RGB{199.0f, 129.8f, 72.6f} : RGB{150, 36, 32};
      break;
    }
    case tissue::artery: {
      const float m = clampUnit(grain());
      c = {236.0f - 26.0f * m, 190.0f - 50.0f * m, 180.0f - 50.0f * m};
      break;
    }
    case tissue::vein: {
      const float m = clampUnit(grain());
      c = {120.0f - 30.0f * m, 72.0f - 22.0f * m, 110.0f - 20.0f * m};
      break;
    }
    case tissue::lumen: {
      const float m = clampUnit(0.6f * broad());
      return {70.0f + 50.0f * m, 4.0f + 10.0f * m, 8.0f + 10.0f * m};
    }
    case tissue::nerve: {
      const detail::Cells k = samples.cells(1600.0f, 0x35u);
      const float e = 1.0f - 4.0f * (k.f2 - k.f1);
      if (e > 0.0f) {
        const float a = e < 1.0f ? e : 1.0f;
        c = {244.0f - 30.0f * a, 234.0f - 38.0f * a, 200.0f - 40.0f * a};
      } else {
        c = {244, 234, 200};
      }
      break;
    }
    case tissue::cartilage: {
      const float m = clampUnit(grain());
      c = {214.0f - 24.0f * m, 228.0f - 18.0f * m, 234.0f - 12.0f * m};
      break;
    }
    case tissue::lung: {
      const detail::Cells k = samples.cells(330.0f, 0x3Du);
      const float s = 0.7f * clampUnit(3.0f * (k.f1 - 0.3f));
      c = {222.0f - 72.0f * s, 140.0f - 90.0f * s, 150.0f - 88.0f * s};
      const float e = 1.0f - 4.0f * (k.f2 - k.f1);
      const float a = e > 0.0f ? clampUnit(0.5f * e) : 0.0f;
      c = mixRGB(c, {240, 175, 180}, a);
      if (detail::hash01(3u * k.id) > 0.97f) c = {40, 34, 36};
      break;
    }
    case tissue::heart: {
      const detail::Cells k = samples.cells(600.0f, 0x43u);
      const float e = 1.0f - 5.0f * (k.f2 - k.f1);
      if (e > 0.0f) {
        const float a = clampUnit(0.6f * e);
        c = {128.0f - 38.0f * a, 26.0f - 12.0f * a, 32.0f - 12.0f * a};
      } else {
        c = {128, 26, 32};
      }
      break;
    }
    case tissue::gut: {
      const float l = broad(), h = grain();
      const float m = clampUnit(0.15f * h);
      if (t > 0.9f)
        c = {206.0f + 14.0f * m, 120.0f + 20.0f * m, 118.0f + 18.0f * m};
      else if (t > 0.7f)
        c = {172.0f + 48.0f * m, 62.0f + 78.0f * m, 70.0f + 66.0f * m};
      else
        c = {140.0f + 80.0f * m, 40.0f + 100.0f * m, 54.0f + 82.0f * m};
      c = mixRGB(c, {110, 22, 30}, clampUnit(0.35f * (1.0f - l)));
      break;
    }
    case tissue::gutContent:
      if (t > 0.6f) {
        c = {118, 32, 44};
      } else {
        const float m = clampUnit(broad());
        c = {92.0f - 32.0f * m, 44.0f - 18.0f * m, 30.0f - 10.0f * m};
      }
      break;
    case tissue::spinalCord: c = {242, 228, 210}; break;
    case tissue::brain: c = t < 0.5f ? RGB{200, 160, 158} : RGB{236, 222, 214}; break;
    case tissue::kidney: {
      const float m = clampUnit(0.3f * grain());
      if (t > 0.7f)
        c = {80.4f + 49.6f * m, 25.2f + 24.8f * m, 24.4f + 19.6f * m};
      else
        c = {96.0f + 34.0f * m, 30.0f + 20.0f * m, 28.0f + 16.0f * m};
      break;
    }
    default: c = {255, 0, 255}; break;
  }

  // Patches of blood over everything but the skin and the open lumens.
  const float f = samples.blood();
  float m = (f * 0.5f + 0.5f - 0.46f) * 2.2f;
  if (m > 0.0f) {
    m *= (T.kind == tissue::bone || T.kind == tissue::fat) ? 0.6f : 0.9f;
    m = m > 1.0f ? 1.0f : m;
  } else {
    m = 0.0f;
  }
  return mixRGB(c, {105, 8, 12}, m);
}

// The colour of the section at (x, y), `depth` metres inside the opening's outline.
template <class NoiseT>
inline RGB sectionColorT(Section const& section, float x, float y, float depth, NoiseT const& noise) {
  return sectionColorWith(section, x, y, depth, detail::SectionPointSamples<NoiseT>{{noise, x, y}});
}

inline RGB sectionColor(Section const& section, float x, float y, float depth, Noise const& noise) {
  return sectionColorT(section, x, y, depth, noise);
}

namespace detail {

// Everything a row of a render samples, for every pixel of the row: the noise at each site that
// tissueWith and sectionColorWith read and the cellular pattern of each density, made a row at
// a time (see RowNoise and RowCells). One instance per thread.
class SectionRows {
 public:
  SectionRows(TexRecipe const& recipe, const float* xs, int columns)
      : noise(recipe.seed, xs, columns), blobs_(&recipe.section.blobs), xs_(xs), columns_(columns) {
    rim = noise.addSite({60.0f, 0.0f, false, 1.0f, false});
    boneRelief = noise.addSite({250.0f, 0.0f, false, 4.0f, false});
    brainFolds = noise.addSite({120.0f, 0.0f, false, 2.0f, true});
    shiftX = noise.addSite({90.0f, 0.0f, false, 21.0f, false});
    shiftY = noise.addSite({90.0f, 0.0f, false, 22.0f, false});
    broad = noise.addSite({40.0f, 0.0f, false, 3.0f, true});
    grain = noise.addSite({900.0f, 0.0f, false, 5.0f, false});
    blood = noise.addSite({55.0f, 9.0f, true, 13.0f, true});
    firstWobble = -1;
    for (const Blob& e : recipe.section.blobs) {
      const int site = e.tissue == tissue::gut
                           ? noise.addSite({140.0f, 0.0f, false, 977.0f * e.x, false})
                           : noise.addSite({300.0f, 0.0f, false, static_cast<float>(e.id), false});
      if (firstWobble < 0) firstWobble = site;
    }
  }

  void beginRow(int row, float y) {
    row_ = row;
    y_ = y;
    noise.beginRow(row, y);
    // An element whose own y term alone already exceeds tissueWith's reach holds no pixel
    // of the row: the sum with the x term can only be larger.
    near_.clear();
    for (std::size_t i = 0; i < blobs_->size() && i < 65536; ++i) {
      const Blob& e = (*blobs_)[i];
      const float dy = (y - e.y) / e.ry;
      if (!(dy * dy > 1.2544f)) near_.push_back(static_cast<uint16_t>(i));
    }
  }

  // The elements that may hold a pixel of the row, in their order; all when there are too many
  // to number.
  bool blobsNear(const uint16_t*& first, const uint16_t*& last) const {
    if (blobs_->size() > 65536) return false;
    first = near_.data();
    last = near_.data() + near_.size();
    return true;
  }

  // The row's cellular pattern of the density and salt.
  __attribute__((always_inline)) RowCells& cells(float density, uint32_t salt) {
    // The patterns are few, and each has a salt of its own: the last one asked for a salt is
    // found by the salt's low bits.
    const std::size_t k = static_cast<std::size_t>(last_[salt & 63u]) - 1u;  // none: beyond every index
    if (k < patterns_.size()) {
      Pattern& p = patterns_[k];
      if (p.density == density && p.salt == salt) {
        if (p.row != row_) {
          p.cells.beginRow(row_, y_);
          p.row = row_;
        }
        return p.cells;
      }
    }
    return findCells(density, salt);
  }

  RowNoise noise;
  int rim, boneRelief, brainFolds, shiftX, shiftY, broad, grain, blood;
  int firstWobble;  // blob i's wobble is site firstWobble + i

 private:
  struct Pattern {
    float density;
    uint32_t salt;
    int32_t row;
    RowCells cells;
  };
  __attribute__((noinline)) RowCells& findCells(float density, uint32_t salt) {
    std::size_t k = 0;
    while (k < patterns_.size() && !(patterns_[k].density == density && patterns_[k].salt == salt)) ++k;
    if (k == patterns_.size())
      patterns_.push_back({density, salt, -1, RowCells(density, salt, xs_, columns_)});
    if (k < 255) last_[salt & 63u] = static_cast<uint8_t>(k + 1);
    Pattern& p = patterns_[k];
    if (p.row != row_) {
      p.cells.beginRow(row_, y_);
      p.row = row_;
    }
    return p.cells;
  }

  std::vector<Pattern> patterns_;
  uint8_t last_[64] = {};  // by a salt's low bits, 1 + the index of the last pattern of that salt
  const std::vector<Blob>* blobs_;
  std::vector<uint16_t> near_;
  const float* xs_;
  int columns_;
  int32_t row_ = -1;
  float y_ = 0.0f;
};

// The samples of the pixel at a column of the current row, for tissueWith and sectionColorWith.
struct RowSamples {
  SectionRows* rows;
  int column;
  float x;

  float rim() const { return rows->noise.value(rows->rim, column); }
  float wobble(Blob const&, std::size_t index) const {
    return rows->noise.value(rows->firstWobble + static_cast<int>(index), column);
  }
  bool blobsNear(const uint16_t*& first, const uint16_t*& last) const { return rows->blobsNear(first, last); }
  float boneRelief() const { return rows->noise.value(rows->boneRelief, column); }
  float brainFolds() const { return rows->noise.value(rows->brainFolds, column); }
  float shiftX() const { return rows->noise.value(rows->shiftX, column); }
  float shiftY() const { return rows->noise.value(rows->shiftY, column); }
  float broad() const { return rows->noise.value(rows->broad, column); }
  float grain() const { return rows->noise.value(rows->grain, column); }
  float blood() const { return rows->noise.value(rows->blood, column); }
  __attribute__((always_inline)) Cells cells(float density, uint32_t salt) const {
    return rows->cells(density, salt).at(column);
  }
};

// std::fmin and std::fmax without the library call: the number where one is not a number.
inline float minNum(float a, float b) { return a < b ? a : (b == b ? b : a); }
inline float maxNum(float a, float b) { return a > b ? a : (b == b ? b : a); }

}  // namespace detail

// A render in progress: the texture is sized and filled with skin, and the coarse grid of
// outline distances (one per 8 pixels) is ready. Rows can then be painted in any order and
// from any number of threads, each row range by one of them, with the same pixels as one
// sequential pass. It refers to the recipe, which must outlive it.
struct SectionRaster {
  const TexRecipe* recipe = nullptr;
  int size = 0;
  int grid = 0;                                         // coarse grid edge: size / 8 + 2
  std::vector<float> coarse;                            // grid x grid outline distances, row after row
  std::shared_ptr<const detail::OutlineIndex> outline;  // read by every row painter
};

// `index`, when given, is an index the caller has built over recipe.outline already (with any
// grid: the distances are the same), used instead of a new one.
inline SectionRaster beginSection(TexRecipe const& recipe, int size, GenTex& out,
                                  std::shared_ptr<const detail::OutlineIndex> index = nullptr) {
  SectionRaster r;
  r.recipe = &recipe;
  if (size <= 0 || size > kMaxSectionSize) {
    out.w = out.h = 0;
    out.px.clear();
    return r;
  }
  r.size = size;
  out.w = out.h = size;
  out.px.assign(static_cast<std::size_t>(size) * static_cast<std::size_t>(size), kSectionSkin);
  r.grid = size / 8 + 2;
  r.coarse.resize(static_cast<std::size_t>(r.grid) * static_cast<std::size_t>(r.grid));
  // A small render asks too few exact distances to repay a grid of its own; a larger one asks
  // more of them, about in proportion to its edge, and its grid is made finer in proportion.
  r.outline = index ? std::move(index)
                    : std::make_shared<const detail::OutlineIndex>(
                          recipe.outline.data(), recipe.outline.data() + recipe.outline.size(),
                          size >= 96 ? static_cast<float>(size) / 512.0f : 0.0f);
  const detail::OutlineIndex& outline = *r.outline;
  detail::OutlineIndex::Scratch scratch;
  const float fs = static_cast<float>(size);
  for (int gy = 0; gy < r.grid; ++gy)
    for (int gx = 0; gx < r.grid; ++gx)
      r.coarse[static_cast<std::size_t>(gy * r.grid + gx)] =
          outline.distance(recipe.x0 + recipe.extent * static_cast<float>(8 * gx) / fs,
                           recipe.y0 + recipe.extent * static_cast<float>(8 * gy) / fs, scratch);
  return r;
}

namespace detail {

// The depth's part in a point's colour, as bits: the depth enters tissueWith and sectionColorWith
// (and the renderer's test for the opening) only through these comparisons, each true on one
// side of a threshold, so every depth between two with the same bits gives the same colour. The
// fat's reach is the deepest its own threshold can lie, so comparing with the reach adds nothing.
// `rim` is the point's rim noise, which only depths short of the fat's reach need.
inline uint32_t depthBits(Section const& s, float depth, float rim) {
  const float fat = ((0.5f * rim + 0.5f) * 0.004f + 0.004f) * s.scale + 0.0016f;
  return static_cast<uint32_t>(depth > 0.0f) | static_cast<uint32_t>(depth < 0.0005f) << 1 |
         static_cast<uint32_t>(depth < 0.0016f) << 2 | static_cast<uint32_t>(depth < fat) << 3 |
         static_cast<uint32_t>(depth > s.bandDepth) << 4 |
         static_cast<uint32_t>((depth - s.bandDepth) / 0.006f < 0.5f) << 5;
}

// depthBits(s, lo, rim) == depthBits(s, hi, rim), lo in two lanes and hi in the other two of
// each comparison, each lane making the scalar code's operations.
inline bool sameDepthBits(Section const& s, float lo, float hi, float rim) {
#if defined(__SSE2__)
  const float fat = ((0.5f * rim + 0.5f) * 0.004f + 0.004f) * s.scale + 0.0016f;
  const __m128 d = _mm_setr_ps(lo, hi, lo, hi);
  const __m128 band = _mm_set1_ps(s.bandDepth);
  const __m128 brain = _mm_div_ps(_mm_sub_ps(d, band), _mm_set1_ps(0.006f));
  const int above = _mm_movemask_ps(_mm_cmpgt_ps(d, _mm_setr_ps(0.0f, 0.0f, s.bandDepth, s.bandDepth)));
  const int below = _mm_movemask_ps(_mm_cmplt_ps(d, _mm_setr_ps(0.0005f, 0.0005f, 0.0016f, 0.0016f)));
  const int under = _mm_movemask_ps(
      _mm_cmplt_ps(_mm_shuffle_ps(brain, d, _MM_SHUFFLE(3, 2, 1, 0)), _mm_setr_ps(0.5f, 0.5f, fat, fat)));
  const int bits = above | below << 4 | under << 8;  // lo's bit, then hi's, in each pair
  return ((bits ^ (bits >> 1)) & 0x555) == 0;
#else
  return depthBits(s, lo, rim) == depthBits(s, hi, rim);
#endif
}

}  // namespace detail

// Paints rows [rowBegin, rowEnd) of a render begun with beginSection.
inline void renderSectionRows(SectionRaster const& r, int rowBegin, int rowEnd, GenTex& out) {
  if (r.size <= 0 || !r.recipe || !r.outline) return;
  if (out.w != r.size || out.h != r.size ||
      out.px.size() != static_cast<std::size_t>(r.size) * static_cast<std::size_t>(r.size))
    return;  // not the texture this render began on
  const TexRecipe& recipe = *r.recipe;
  if (rowBegin < 0) rowBegin = 0;
  if (rowEnd > r.size) rowEnd = r.size;
  const detail::OutlineIndex& outline = *r.outline;
  detail::OutlineIndex::Scratch scratch;
  // Past this depth the colour no longer depends on it: a deeper pixel's exact depth is not sought.
  const float deepEnough = sectionDepthReach(recipe.section);
  const float fs = static_cast<float>(r.size);
  // The outline distance changes no faster than the point moves, so the four corners of a
  // pixel's block bound its distance: a pixel surely outside keeps the skin, and one surely
  // deeper than deepEnough takes that depth, both without an exact search. The offsets from
  // a pixel to its block's corners are the same in every block. The slack covers rounding.
  const float pixel = std::fabs(recipe.extent) / fs;
  const float slack = 1e-5f * (1.0f + std::fabs(recipe.x0) + std::fabs(recipe.y0) + std::fabs(recipe.extent));
  float reach[4][64];
  for (int k = 0; k < 64; ++k) {
    const float ox = static_cast<float>(k % 8) + 0.5f, oy = static_cast<float>(k / 8) + 0.5f;
    reach[0][k] = pixel * std::sqrt(ox * ox + oy * oy);
    reach[1][k] = pixel * std::sqrt((8.0f - ox) * (8.0f - ox) + oy * oy);
    reach[2][k] = pixel * std::sqrt(ox * ox + (8.0f - oy) * (8.0f - oy));
    reach[3][k] = pixel * std::sqrt((8.0f - ox) * (8.0f - ox) + (8.0f - oy) * (8.0f - oy));
  }
  float farthest = 0.0f;  // the largest of them
  for (const auto& corner : reach)
    for (float v : corner) farthest = v > farthest ? v : farthest;
  float fxs[8];  // a pixel's place across its block
  for (int k = 0; k < 8; ++k) fxs[k] = (static_cast<float>(k) + 0.5f) / 8.0f;
  auto D = [&](int gy, int gx) { return r.coarse[static_cast<std::size_t>(gy * r.grid + gx)]; };
  std::vector<float> xs(static_cast<std::size_t>(r.size));
  for (int col = 0; col < r.size; ++col)
    xs[static_cast<std::size_t>(col)] = recipe.x0 + recipe.extent * (static_cast<float>(col) + 0.5f) / fs;
  detail::SectionRows rows(recipe, xs.data(), r.size);
  const float step = pixel + slack;  // a neighbour's distance differs by no more
  const float fatReach = detail::fatReach(recipe.section);
  for (int row = rowBegin; row < rowEnd; ++row) {
    int lastCol = -2;  // the last column whose distance is bounded by lastLo and lastHi
    float lastLo = 0.0f, lastHi = 0.0f;
    const float y = recipe.y0 + recipe.extent * (static_cast<float>(row) + 0.5f) / fs;
    const int by = row / 8;
    const float fy = (static_cast<float>(row % 8) + 0.5f) / 8.0f;
    uint32_t* px = out.px.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(r.size);
    rows.beginRow(row, y);
    for (int bx = 0; 8 * bx < r.size; ++bx) {
      const float d00 = D(by, bx), d01 = D(by, bx + 1), d10 = D(by + 1, bx), d11 = D(by + 1, bx + 1);
      const bool deep = d00 > 0.012f && d01 > 0.012f && d10 > 0.012f && d11 > 0.012f;
      // A deep block's pixels take depths among its corners' (blends of them): where every depth
      // there gives the same colour, and the fat's reach lies short of them, none need be blended.
      bool alike = false;
      float deepest = 0.0f;
      if (deep) {
        const float lo0 = d00 < d01 ? d00 : d01, lo1 = d10 < d11 ? d10 : d11;
        const float hi0 = d00 > d01 ? d00 : d01, hi1 = d10 > d11 ? d10 : d11;
        const float lo = (lo0 < lo1 ? lo0 : lo1) - slack;
        deepest = (hi0 > hi1 ? hi0 : hi1) + slack;
        alike = lo > fatReach && detail::sameDepthBits(recipe.section, lo, deepest, 0.0f);
      }
      // A corner that far outside leaves every pixel of its block outside (see upper below).
      if (!deep && (d00 + farthest < -slack || d01 + farthest < -slack || d10 + farthest < -slack ||
                    d11 + farthest < -slack))
        continue;
      const int end = 8 * bx + 8 < r.size ? 8 * bx + 8 : r.size;
      for (int col = 8 * bx; col < end; ++col) {
        const float x = xs[static_cast<std::size_t>(col)];
        float d;
        if (alike) {
          d = deepest;
        } else if (deep) {
          const float fx = fxs[col % 8];
          d = (d00 * (1.0f - fx) + d01 * fx) * (1.0f - fy) + (d10 * (1.0f - fx) + d11 * fx) * fy;
        } else {
          const int k = (row % 8) * 8 + col % 8;
          const float upper = detail::minNum(detail::minNum(d00 + reach[0][k], d01 + reach[1][k]),
                                             detail::minNum(d10 + reach[2][k], d11 + reach[3][k]));
          if (upper < -slack) continue;
          const float lower = detail::maxNum(detail::maxNum(d00 - reach[0][k], d01 - reach[1][k]),
                                             detail::maxNum(d10 - reach[2][k], d11 - reach[3][k]));
          if (lower > deepEnough + slack) {
            d = deepEnough;
          } else {
            // The distance lies within the block's bounds and within a pixel's step of the last
            // pixel's (it changes no faster than the point moves): where every depth between
            // gives the same colour, the exact one need not be sought.
            float lo = lower - slack, hi = upper + slack;
            bool same = false;
            if (lower <= upper) {  // else a distance was not a number
              if (lastCol == col - 1) {
                lo = lo > lastLo - step ? lo : lastLo - step;
                hi = hi < lastHi + step ? hi : lastHi + step;
              }
              hi = hi < deepEnough ? hi : deepEnough;  // the depth is sought no deeper
              lo = lo < hi ? lo : hi;
              const float rim = lo < fatReach ? rows.noise.value(rows.rim, col) : 0.0f;
              same = detail::sameDepthBits(recipe.section, lo, hi, rim);
            }
            if (same) {
              d = hi;
            } else {
              d = outline.distance(x, y, scratch, deepEnough);
              lo = hi = d;
            }
            lastCol = d == d ? col : -2;
            lastLo = lo;
            lastHi = hi;
          }
        }
        if (!(d > 0.0f)) continue;
        const RGB c = sectionColorWith(recipe.section, x, y, d, detail::RowSamples{&rows, col, x});
        px[col] = detail::packRGB(c);
      }
    }
  }
}

// Fills out with a size x size render of the recipe; out's own recipe pointer is left as the
// caller set it. `index` as for beginSection.
inline void renderSection(TexRecipe const& recipe, int size, GenTex& out,
                          std::shared_ptr<const detail::OutlineIndex> index = nullptr) {
  const SectionRaster r = beginSection(recipe, size, out, std::move(index));
  renderSectionRows(r, 0, r.size, out);
}

}  // namespace flesh
