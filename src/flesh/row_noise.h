// The noise of a texture row, with the same values to the bit as Noise::at.
//
// A texture samples the noise at a handful of sites, each a fixed map of the pixel's (x, y)
// into the noise's space: along a row the site's y and z stay put and only x moves. RowNoise
// therefore works out a site's y and z terms once a row, keeps the corner gradients of the
// lattice cells the row passes through, and evaluates four neighbouring pixels at once, one
// per lane of a vector, each lane doing the very operations of Noise::at in its order. Values
// are made only for the groups of four pixels that ask for them, so a site that a tissue reads
// costs nothing where that tissue is not.
//
// One instance per thread: it caches.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "flesh/noise.h"
#include "flesh/section.h"
#include "flesh/vecmath.h"

namespace flesh {
namespace detail {

// The point at which a site reads the noise for the pixel at (x, y): (scale x + xOffset,
// scale y, z), with the offset added only when `offset` is set (adding a zero is not always
// the identity: it makes -0 into +0). A fractal site is the four-octave sum of the section's
// fbm from that point.
struct NoiseSite {
  float scale = 1.0f;
  float xOffset = 0.0f;
  bool offset = false;
  float z = 0.0f;
  bool fractal = false;
};

class RowNoise {
 public:
  // xs holds the x of every column of the texture, `columns` of them.
  RowNoise(uint32_t seed, const float* xs, int columns) : noise_(seed), columns_(columns > 0 ? columns : 0) {
    groups_ = (columns_ + 3) / 4;
    xs_.assign(static_cast<std::size_t>(groups_) * 4, columns_ ? xs[columns_ - 1] : 0.0f);
    for (int c = 0; c < columns_; ++c) xs_[static_cast<std::size_t>(c)] = xs[c];
  }

  int addSite(NoiseSite const& site) {
    Site s;
    s.spec = site;
    s.values.assign(static_cast<std::size_t>(groups_) * 4, 0.0f);
    s.groupRow.assign(static_cast<std::size_t>(groups_), -1);
    sites_.push_back(std::move(s));
    return static_cast<int>(sites_.size()) - 1;
  }

  // Every later value is for the row at y (rows numbered in any order, each number one y).
  void beginRow(int row, float y) {
    row_ = row;
    y_ = y;
  }

  // The site's value at the column, exactly what Noise::at (or fbm) gives at the site's point.
  float value(int site, int column) {
    Site& s = sites_[static_cast<std::size_t>(site)];
    const int g = column >> 2;
    if (s.groupRow[static_cast<std::size_t>(g)] != row_) {
      evaluate(s, g);
      s.groupRow[static_cast<std::size_t>(g)] = row_;
    }
    return s.values[static_cast<std::size_t>(column)];
  }

 private:
#if defined(__SSE2__)
  // One lattice cell of the row, each term spread across a vector: for corner q, in the order
  // (dx, dy, dz) = 000, 100, 010, 110, 001, 101, 011, 111, its gradient's x part at v[q], the
  // y term gy (fy - dy) at v[8 + q] and the z term gz (fz - dz) at v[16 + q]. The gradients
  // depend on the lattice row only, so a later row in it has only the y terms to make anew.
  struct Cell {
    __m128 v[24];
    alignas(16) float gy[8];
    int32_t ix = 0;
    int32_t iy = 0;    // the lattice row of the corners
    int32_t row = -1;  // the row the y terms are for
    bool made = false;
  };

  // The row's lattice of one octave of a site.
  struct Octave {
    int32_t row = -1;
    bool usable = false;       // y and z have a lattice cell: else the plain path
    bool flat = false;         // z lies on the lattice: the cells hold only their z = 0 corners
    float y = 0.0f, z = 0.0f;  // the noise point's y and z
    float fy = 0.0f, fz = 0.0f, sy = 0.0f, sz = 0.0f;
    float fyd[2] = {0, 0}, fzd[2] = {0, 0};  // fy - dy and fz - dz
    __m128 fyd4 = _mm_setzero_ps();          // fy - dy of the corners 0 to 3 (and again of 4 to 7)
    __m128 sy4 = _mm_setzero_ps(), sz4 = _mm_setzero_ps();  // sy and sz in every lane
    uint32_t hyz[4] = {0, 0, 0, 0};  // hy[dy] ^ hz[dz] ^ seed for (dy, dz) = 00, 10, 01, 11
    int32_t iy = 0;
    // The cells by the low bits of their x index, enough of them that a row's cells keep their
    // slots until the next row.
    std::vector<Cell> cells;
    uint32_t mask = 0;
  };
#else
  struct Octave {};
#endif

#if defined(__SSE2__)
  // What one octave of a site needs of a group's four columns whatever the row: the noise x
  // of every row is the same, and so are its lattice cell, fraction and fade.
  struct Lanes {
    __m128 fx = _mm_setzero_ps();              // each lane's fraction in its cell
    __m128 fx1 = _mm_setzero_ps();             // the fraction less one
    __m128 sx = _mm_setzero_ps();              // its fade
    alignas(16) int32_t ix[4] = {0, 0, 0, 0};  // each lane's cell
    int32_t cells = 0;  // how many cells the lanes lie in; 0 before the lanes are made, -1 where
                        // some lane has none (the plain path)
  };
#else
  struct Lanes {};
#endif

  struct Site {
    NoiseSite spec;
    std::vector<Octave> octaves;    // made when the site is first asked for: one, or fbm's four
    std::vector<Lanes> lanes;       // octave k of group g at g * octaves + k
    std::vector<int8_t> laneState;  // a group's: 0 before its lanes are made, 1, or -1 for the plain path
    int32_t row = -1;               // the row every octave was begun for
    bool usable = false;            // every octave has a lattice cell in y and z there
    std::vector<float> values;
    std::vector<int32_t> groupRow;  // the row each group of four values was made for
  };

  // The four columns of group g, the slow way: the noise itself, point by point.
  void evaluatePlain(Site& s, int g) const {
    for (int l = 0; l < 4; ++l) {
      const float x = xs_[static_cast<std::size_t>(4 * g + l)];
      float a = s.spec.scale * x;
      if (s.spec.offset) a = a + s.spec.xOffset;
      const float b = s.spec.scale * y_;
      s.values[static_cast<std::size_t>(4 * g + l)] =
          s.spec.fractal ? fbm(noise_, a, b, s.spec.z) : noise_.at(V3{a, b, s.spec.z});
    }
  }

#if defined(__SSE2__)
  void beginOctave(Octave& o, NoiseSite const& spec, int k) const {
    o.row = row_;
    // The noise point's y and z for the octave: fbm's own steps, in its order.
    float y = spec.scale * y_, z = spec.z;
    for (int i = 0; i < k; ++i) {
      y = 2.03f * y + 3.7f;
      z = 2.03f * z + 9.2f;
    }
    o.y = y;
    o.z = z;
    int32_t iy, iz;
    o.usable = latticeOf(y, iy, o.fy) && latticeOf(z, iz, o.fz);
    if (!o.usable) return;
    o.iy = iy;
    if (o.cells.empty()) {
      // The octave's x at the row's ends, fbm's steps: the cells a row meets lie between.
      float span = 0.0f;
      if (!xs_.empty()) {
        float a0 = spec.scale * xs_.front(), a1 = spec.scale * xs_.back();
        if (spec.offset) {
          a0 = a0 + spec.xOffset;
          a1 = a1 + spec.xOffset;
        }
        for (int i = 0; i < k; ++i) {
          a0 = 2.03f * a0 + 17.1f;
          a1 = 2.03f * a1 + 17.1f;
        }
        span = std::fabs(a1 - a0) + 4.0f;
      }
      uint32_t slots = 8;
      while (slots < 512 && static_cast<float>(slots) < span) slots *= 2;
      o.cells.resize(slots);
      o.mask = slots - 1;
    }
    o.sy = fade(o.fy);
    o.sz = fade(o.fz);
    o.sy4 = _mm_set1_ps(o.sy);
    o.sz4 = _mm_set1_ps(o.sz);
    o.flat = o.fz == 0.0f;
    for (int d = 0; d < 2; ++d) {
      o.fyd[d] = o.fy - static_cast<float>(d);
      o.fzd[d] = o.fz - static_cast<float>(d);
    }
    o.fyd4 = _mm_setr_ps(o.fyd[0], o.fyd[0], o.fyd[1], o.fyd[1]);
    const uint32_t hy[2] = {static_cast<uint32_t>(iy) * 19349663u,
                            (static_cast<uint32_t>(iy) + 1u) * 19349663u};
    const uint32_t hz[2] = {static_cast<uint32_t>(iz) * 83492791u,
                            (static_cast<uint32_t>(iz) + 1u) * 83492791u};
    for (int q = 0; q < 4; ++q) o.hyz[q] = hy[q & 1] ^ hz[q >> 1] ^ noise_.seed;
  }

  Cell const& cellOf(Octave& o, int32_t ix) const {
    Cell& c = o.cells[static_cast<uint32_t>(ix) & o.mask];
    if (c.ix == ix && c.made) {
      if (c.row == o.row) return c;
      if (c.iy == o.iy) {
        // Each corner's y term, gy (fy - dy), four corners to a vector, then spread.
        for (int q = 0; q < (o.flat ? 4 : 8); q += 4) {
          const __m128 t = _mm_mul_ps(_mm_load_ps(&c.gy[q]), o.fyd4);
          c.v[8 + q] = _mm_shuffle_ps(t, t, _MM_SHUFFLE(0, 0, 0, 0));
          c.v[9 + q] = _mm_shuffle_ps(t, t, _MM_SHUFFLE(1, 1, 1, 1));
          c.v[10 + q] = _mm_shuffle_ps(t, t, _MM_SHUFFLE(2, 2, 2, 2));
          c.v[11 + q] = _mm_shuffle_ps(t, t, _MM_SHUFFLE(3, 3, 3, 3));
        }
        c.row = o.row;
        return c;
      }
    }
    return makeCell(o, c, ix);
  }

  __attribute__((noinline)) Cell const& makeCell(Octave& o, Cell& c, int32_t ix) const {
    const int corners = o.flat ? 4 : 8;
    c.made = true;
    c.row = o.row;
    c.ix = ix;
    c.iy = o.iy;
    // Cells side by side share four corners: the x = 1 corners of the cell on the left are
    // this one's x = 0 corners (and the other way round), so a row walking along x looks up
    // only four new ones a cell.
    const uint32_t ux = static_cast<uint32_t>(ix);
    Cell const& left = o.cells[(ux - 1u) & o.mask];
    Cell const& right = o.cells[(ux + 1u) & o.mask];
    const bool haveLeft = left.made && left.row == o.row && left.ix == static_cast<int32_t>(ux - 1u);
    const bool haveRight = right.made && right.row == o.row && right.ix == static_cast<int32_t>(ux + 1u);
    const V3* table = Noise::table();
    for (int dx = 0; dx < 2; ++dx) {
      Cell const* from = dx == 0 ? (haveLeft ? &left : nullptr) : (haveRight ? &right : nullptr);
      const uint32_t hx = (ux + static_cast<uint32_t>(dx)) * 73856093u;
      for (int q = dx; q < corners; q += 2) {
        if (from) {
          for (int t = 0; t < 24; t += 8) c.v[t + q] = from->v[t + (q ^ 1)];
          c.gy[q] = from->gy[q ^ 1];
          continue;
        }
        uint32_t h = hx ^ o.hyz[q >> 1];
        h = (h ^ (h >> 15)) * 739982445u;
        h ^= h >> 12;
        const V3 g = table[h & 255u];
        c.v[q] = _mm_set1_ps(g.x);
        c.gy[q] = g.y;
        c.v[8 + q] = _mm_set1_ps(g.y * o.fyd[(q >> 1) & 1]);
        if (!o.flat) c.v[16 + q] = _mm_set1_ps(g.z * o.fzd[q >> 2]);
      }
    }
    return c;
  }

  // Noise::at in cell c for four lanes at fraction fx (fx1 = fx - 1, fade sx): its corner
  // q.x (fx - dx) + q.y (fy - dy) + q.z (fz - dz), summed in its order, then its blends along
  // x, y and z, each lane doing the scalar code's operations. bottom is the blend of the z = 0
  // corners alone.
  static __m128 corner(Cell const& c, int q, __m128 fx, __m128 fx1) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(c.v[q], (q & 1) ? fx1 : fx), c.v[8 + q]), c.v[16 + q]);
  }
  static __m128 lerp4(__m128 p, __m128 q, __m128 w) { return _mm_add_ps(p, _mm_mul_ps(_mm_sub_ps(q, p), w)); }
  static __m128 bottom(Cell const& c, __m128 fx, __m128 fx1, __m128 sx, __m128 sy) {
    const __m128 x00 = lerp4(corner(c, 0, fx, fx1), corner(c, 1, fx, fx1), sx);
    const __m128 x10 = lerp4(corner(c, 2, fx, fx1), corner(c, 3, fx, fx1), sx);
    return lerp4(x00, x10, sy);
  }
  // bottom where z lies on the lattice, without the corners' z terms: each is a zero there
  // (gz times fz = 0), and adding a zero to a number leaves it as it is. Only a zero's sign can
  // differ, and a blend of numbers that differ at most in the sign of a zero differs at most in
  // the sign of a zero result, which value() takes from the noise itself.
  static __m128 flatCorner(Cell const& c, int q, __m128 fx, __m128 fx1) {
    return _mm_add_ps(_mm_mul_ps(c.v[q], (q & 1) ? fx1 : fx), c.v[8 + q]);
  }
  static __m128 flatBottom(Cell const& c, __m128 fx, __m128 fx1, __m128 sx, __m128 sy) {
    const __m128 x00 = lerp4(flatCorner(c, 0, fx, fx1), flatCorner(c, 1, fx, fx1), sx);
    const __m128 x10 = lerp4(flatCorner(c, 2, fx, fx1), flatCorner(c, 3, fx, fx1), sx);
    return lerp4(x00, x10, sy);
  }
  static __m128 inCell(Cell const& c, __m128 fx, __m128 fx1, __m128 sx, __m128 sy, __m128 sz) {
    const __m128 y0 = bottom(c, fx, fx1, sx, sy);
    const __m128 x01 = lerp4(corner(c, 4, fx, fx1), corner(c, 5, fx, fx1), sx);
    const __m128 x11 = lerp4(corner(c, 6, fx, fx1), corner(c, 7, fx, fx1), sx);
    return lerp4(y0, lerp4(x01, x11, sy), sz);
  }

  // The noise of group g's four lanes of octave k in the cell at ix. Where z lies on the lattice,
  // fz = sz = 0 and the blend along z, y0 + (y1 - y0) 0, is y0 itself (y1 is always finite)
  // unless y0 is a zero, whose sign the sum may change: such lanes take the noise itself.
  __attribute__((always_inline)) __m128 value(Octave& o, int32_t ix, Site const& s, int k, int g, __m128 fx,
                                              __m128 fx1, __m128 sx, __m128 sy, __m128 sz) const {
    if (!o.flat) return inCell(cellOf(o, ix), fx, fx1, sx, sy, sz);
    const __m128 y0 = flatBottom(cellOf(o, ix), fx, fx1, sx, sy);
    if (!_mm_movemask_ps(_mm_cmpeq_ps(y0, _mm_setzero_ps()))) return y0;
    alignas(16) float v[4], x[4];
    _mm_store_ps(v, y0);
    _mm_store_ps(x, noiseX(s, k, g));
    for (int l = 0; l < 4; ++l)
      if (v[l] == 0.0f) v[l] = noise_.at(V3{x[l], o.y, o.z});
    return _mm_load_ps(v);
  }

  // The noise x of group g's four lanes in octave k: the site's map of x, then fbm's steps.
  __m128 noiseX(Site const& s, int k, int g) const {
    const __m128 x = _mm_loadu_ps(&xs_[static_cast<std::size_t>(4 * g)]);
    __m128 a = _mm_mul_ps(_mm_set1_ps(s.spec.scale), x);
    if (s.spec.offset) a = _mm_add_ps(a, _mm_set1_ps(s.spec.xOffset));
    for (int i = 0; i < k; ++i) a = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(2.03f), a), _mm_set1_ps(17.1f));
    return a;
  }

  // Makes group g's lanes of every octave: false where some lane has no lattice cell.
  __attribute__((noinline)) bool makeLanes(Site& s, int g) const {
    const std::size_t n = s.octaves.size();
    for (std::size_t k = 0; k < n; ++k)
      if (!makeLanes(s, static_cast<int>(k), g, s.lanes[static_cast<std::size_t>(g) * n + k])) return false;
    return true;
  }

  bool makeLanes(Site const& s, int k, int g, Lanes& l) const {
    __m128i i;
    __m128 fx;
    if (_mm_movemask_ps(latticeOf4(noiseX(s, k, g), i, fx)) != 15) {
      l.cells = -1;
      return false;
    }
    l.fx = fx;
    l.fx1 = _mm_sub_ps(fx, _mm_set1_ps(1.0f));
    // fade: t t t (t (6 t - 15) + 10).
    const __m128 t3 = _mm_mul_ps(_mm_mul_ps(fx, fx), fx);
    l.sx = _mm_mul_ps(
        t3, _mm_add_ps(_mm_mul_ps(fx, _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(6.0f), fx), _mm_set1_ps(15.0f))),
                       _mm_set1_ps(10.0f)));
    _mm_store_si128(reinterpret_cast<__m128i*>(l.ix), i);
    l.cells = 1;
    for (int m = 1; m < 4; ++m) l.cells += l.ix[m] != l.ix[m - 1];
    return true;
  }

  // Begins every octave of the site for the row.
  __attribute__((noinline)) void beginSite(Site& s) const {
    s.row = row_;
    s.usable = true;
    for (std::size_t k = 0; k < s.octaves.size(); ++k) {
      beginOctave(s.octaves[k], s.spec, static_cast<int>(k));
      s.usable = s.usable && s.octaves[k].usable;
    }
  }

  // Octave k of group g, whose lanes l are made.
  __attribute__((always_inline)) __m128 octave4(Site& s, int k, int g, Lanes const& l) const {
    Octave& o = s.octaves[static_cast<std::size_t>(k)];
    __m128 out;
    const __m128 fx = l.fx, sx = l.sx;
    const __m128 fx1 = l.fx1;
    const __m128 sy = o.sy4, sz = o.sz4;
    out = value(o, l.ix[0], s, k, g, fx, fx1, sx, sy, sz);
    if (l.cells == 1) return out;
    // Lanes in other cells (a group of four may straddle a few) take their own cell's values.
    const __m128i i = _mm_load_si128(reinterpret_cast<const __m128i*>(l.ix));
    for (int m = 1; m < 4; ++m) {
      if (l.ix[m] == l.ix[m - 1]) continue;
      const __m128 mine = _mm_castsi128_ps(_mm_cmpeq_epi32(i, _mm_set1_epi32(l.ix[m])));
      const __m128 v = value(o, l.ix[m], s, k, g, fx, fx1, sx, sy, sz);
      out = _mm_or_ps(_mm_and_ps(mine, v), _mm_andnot_ps(mine, out));
    }
    return out;
  }

  __attribute__((noinline)) void evaluate(Site& s, int g) const {
    if (s.octaves.empty()) {
      s.octaves.resize(s.spec.fractal ? 4 : 1);
      s.lanes.resize(s.octaves.size() * static_cast<std::size_t>(groups_));
      s.laneState.assign(static_cast<std::size_t>(groups_), 0);
    }
    if (s.row != row_) beginSite(s);
    if (!s.usable) return evaluatePlain(s, g);  // some octave's y or z has no lattice cell
    int8_t& state = s.laneState[static_cast<std::size_t>(g)];
    if (state == 0) state = makeLanes(s, g) ? 1 : -1;
    if (state < 0) return evaluatePlain(s, g);  // some lane's x has none
    const Lanes* lanes = &s.lanes[static_cast<std::size_t>(g) * s.octaves.size()];
    __m128 result;
    if (!s.spec.fractal) {
      result = octave4(s, 0, g, lanes[0]);
    } else {
      // fbm: sum += w n, w halving from 1, then the sum over 1.875.
      __m128 sum = _mm_setzero_ps();
      static constexpr float kWeight[4] = {1.0f, 0.5f, 0.25f, 0.125f};
      for (int k = 0; k < 4; ++k)
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(kWeight[k]), octave4(s, k, g, lanes[k])));
      result = _mm_div_ps(sum, _mm_set1_ps(1.875f));
    }
    _mm_storeu_ps(&s.values[static_cast<std::size_t>(4 * g)], result);
  }
#else
  void evaluate(Site& s, int g) const { evaluatePlain(s, g); }
#endif

  Noise noise_;
  int columns_ = 0;
  int groups_ = 0;
  std::vector<float> xs_;
  int32_t row_ = -1;
  float y_ = 0.0f;
  std::vector<Site> sites_;
};

}  // namespace detail
}  // namespace flesh
