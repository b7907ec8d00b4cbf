// What the blood-effect atlases share: the coverage field a cell's shape is built in, the
// soft ellipse splatted into it, seeded value noise, the generator of the recipes' draws,
// and the shading that turns a finished field into an atlas cell.
//
// A cell is made in two steps. Its shape is accumulated as a square field of coverage, mostly
// from soft oriented ellipses; overlapping splats thicken the blood. The field is then shaded
// into 0xAARRGGBB pixels: thickness picks the colour, empty neighbours darken the rim, the
// slope catches a highlight, and a two-pixel transparent frame keeps filtered cells apart.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "flesh/noise.h"
#include "flesh/texel.h"

namespace flesh {
namespace bfx {

// Marsaglia's xorshift32. Every cell of an atlas seeds its own, so any cell can be built
// again alone; the order of the draws is part of each recipe. A zero state would stay zero,
// and no recipe seeds one.
struct Xorshift32 {
  uint32_t state;

  uint32_t step() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }

  // A uniform draw in [0, 1) from the low 24 bits of the next state.
  float next() { return static_cast<float>(step() & 0xFFFFFFu) / 16777216.0f; }
};

namespace detail {

inline float valueCorner(uint32_t k) {
  k ^= k >> 13;
  k *= 1274126177u;
  k ^= k >> 16;
  return static_cast<float>(k & 0xFFFFu) / 65535.0f;
}

}  // namespace detail

// Smooth two-dimensional value noise in [0, 1]: hashed values on the integer lattice blended
// with a smoothstep. At a lattice point it is exactly that corner's value. A coordinate that
// is not finite or whose floor does not fit an int32 gives 0.
inline float valueNoise(uint32_t seed, float x, float y) {
  int32_t xi, yi;
  float fx, fy;
  if (!flesh::detail::latticeOf(x, xi, fx) || !flesh::detail::latticeOf(y, yi, fy)) return 0.0f;
  const float sx = fx * fx * (3.0f - 2.0f * fx);
  const float sy = fy * fy * (3.0f - 2.0f * fy);
  const uint32_t base =
      static_cast<uint32_t>(xi) * 374761393u + static_cast<uint32_t>(yi) * 668265263u + seed * 2246822519u;
  const float a = detail::valueCorner(base);
  const float b = detail::valueCorner(base + 374761393u);
  const float c = detail::valueCorner(base + 668265263u);
  const float d = detail::valueCorner(base + 1043026656u);
  return a + (b - a) * sx + (c - a) * sy + (a - b - c + d) * sx * sy;
}

// `octaves` octaves of value noise from amplitude 0.5, each further one at half the amplitude
// and 2.03 times the frequency, normalised by the summed amplitudes: still in [0, 1].
inline float fractalValueNoise(uint32_t seed, int octaves, float x, float y) {
  float sum = 0.0f, total = 0.0f, amp = 0.5f;
  for (int k = 0; k < octaves; ++k) {
    sum += amp * valueNoise(seed, x, y);
    total += amp;
    amp *= 0.5f;
    x *= 2.03f;
    y *= 2.03f;
  }
  return total > 0.0f ? sum / total : 0.0f;
}

// valueNoise and fractalValueNoise for a row of points that share their y: columns [0, n) of
// out take the noise at (xs[i], y), to the bit. Four points go at once, one a vector lane,
// each lane doing valueNoise's operations in its order; a group with a coordinate that has no
// lattice cell is done point by point.
inline void valueNoiseRow(uint32_t seed, float const* xs, float y, float* out, int n);
inline void fractalValueNoiseRow(uint32_t seed, int octaves, float const* xs, float y, float* out, int n);
// fractalValueNoise at the points (xs[i], ys[i]).
inline void fractalValueNoisePoints(uint32_t seed, int octaves, float const* xs, float const* ys, float* out,
                                    int n);

namespace detail {

#if defined(__SSE2__)
inline __m128 valueCorner4(__m128i k) {
  k = _mm_xor_si128(k, _mm_srli_epi32(k, 13));
  k = flesh::detail::mulLo32(k, _mm_set1_epi32(1274126177));
  k = _mm_xor_si128(k, _mm_srli_epi32(k, 16));
  return _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(k, _mm_set1_epi32(0xFFFF))), _mm_set1_ps(65535.0f));
}

// latticeOf of four lanes and the smoothstep of each fraction; false when a lane has no cell.
inline bool lattice4(__m128 x, __m128i& xi, __m128& sx) {
  __m128 fx;
  if (_mm_movemask_ps(flesh::detail::latticeOf4(x, xi, fx)) != 15) return false;
  sx = _mm_mul_ps(_mm_mul_ps(fx, fx), _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(_mm_set1_ps(2.0f), fx)));
  return true;
}

// valueNoise of four lanes at (x, y) whose y have lattice cells yi and smoothsteps sy; false
// (and nothing made) when an x has no lattice cell.
inline bool valueNoise4(uint32_t seed, __m128 x, __m128i yi, __m128 syv, __m128& out) {
  __m128i xi;
  __m128 sx;
  if (!lattice4(x, xi, sx)) return false;
  const __m128i yPart = _mm_add_epi32(flesh::detail::mulLo32(yi, _mm_set1_epi32(668265263)),
                                      _mm_set1_epi32(static_cast<int32_t>(seed * 2246822519u)));
  const __m128i base = _mm_add_epi32(flesh::detail::mulLo32(xi, _mm_set1_epi32(374761393)), yPart);
  const __m128 a = valueCorner4(base);
  const __m128 b = valueCorner4(_mm_add_epi32(base, _mm_set1_epi32(374761393)));
  const __m128 c = valueCorner4(_mm_add_epi32(base, _mm_set1_epi32(668265263)));
  const __m128 d = valueCorner4(_mm_add_epi32(base, _mm_set1_epi32(1043026656)));
  // a + (b - a) sx + (c - a) sy + (a - b - c + d) sx sy, summed left to right.
  const __m128 abcd = _mm_add_ps(_mm_sub_ps(_mm_sub_ps(a, b), c), d);
  out = _mm_add_ps(
      _mm_add_ps(_mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), sx)), _mm_mul_ps(_mm_sub_ps(c, a), syv)),
      _mm_mul_ps(_mm_mul_ps(abcd, sx), syv));
  return true;
}

// Four terms of one lattice cell's blend in a row, as ValueNoiseColumns keeps them.
struct alignas(16) CornerQuad {
  float v[4];
};

// Four lanes' quads from a table, as four vectors of their first, second, third and fourth
// terms.
inline void gatherCorners(CornerQuad const* quads, int32_t const* at, __m128& a, __m128& b, __m128& c,
                          __m128& d) {
  a = _mm_load_ps(quads[at[0]].v);
  b = _mm_load_ps(quads[at[1]].v);
  c = _mm_load_ps(quads[at[2]].v);
  d = _mm_load_ps(quads[at[3]].v);
  _MM_TRANSPOSE4_PS(a, b, c, d);
}

// One octave of valueNoise at four lanes whose cells' blend terms the table holds at `at`, with
// the lanes' smoothsteps sx and sy: a + (b - a) sx + (c - a) sy + (a - b - c + d) sx sy, summed
// left to right. A table whose third term already carries its row's sy (the same product the
// sum would make) passes kThirdHasSy.
template <bool kThirdHasSy>
inline __m128 blendCells4(CornerQuad const* quads, int32_t const* at, __m128 sx, __m128 sy) {
  __m128 a, ba, ca, abcd;
  gatherCorners(quads, at, a, ba, ca, abcd);
  const __m128 third = kThirdHasSy ? ca : _mm_mul_ps(ca, sy);
  return _mm_add_ps(_mm_add_ps(_mm_add_ps(a, _mm_mul_ps(ba, sx)), third),
                    _mm_mul_ps(_mm_mul_ps(abcd, sx), sy));
}
#endif

}  // namespace detail

inline void fractalValueNoiseRow(uint32_t seed, int octaves, float const* xs, float y, float* out, int n) {
  int i = 0;
#if defined(__SSE2__)
  // Each octave's y, its lattice cell and smoothstep, as fractalValueNoise steps them.
  constexpr int kMaxOctaves = 8;
  int32_t yi[kMaxOctaves];
  float sy[kMaxOctaves];
  bool rowUsable = octaves >= 0 && octaves <= kMaxOctaves;
  float yk = y;
  for (int k = 0; rowUsable && k < octaves; ++k) {
    float fy;
    rowUsable = flesh::detail::latticeOf(yk, yi[k], fy);
    sy[k] = fy * fy * (3.0f - 2.0f * fy);
    yk *= 2.03f;
  }
  for (; rowUsable && i + 4 <= n; i += 4) {
    __m128 x = _mm_loadu_ps(xs + i);
    __m128 sum = _mm_setzero_ps();
    float total = 0.0f, amp = 0.5f;
    bool ok = true;
    for (int k = 0; k < octaves; ++k) {
      __m128 v;
      ok = detail::valueNoise4(seed, x, _mm_set1_epi32(yi[k]), _mm_set1_ps(sy[k]), v);
      if (!ok) break;
      sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(amp), v));
      total += amp;
      amp *= 0.5f;
      x = _mm_mul_ps(x, _mm_set1_ps(2.03f));
    }
    if (!ok) {
      for (int l = 0; l < 4; ++l) out[i + l] = fractalValueNoise(seed, octaves, xs[i + l], y);
      continue;
    }
    _mm_storeu_ps(out + i, total > 0.0f ? _mm_div_ps(sum, _mm_set1_ps(total)) : _mm_setzero_ps());
  }
#endif
  for (; i < n; ++i) out[i] = fractalValueNoise(seed, octaves, xs[i], y);
}

inline void fractalValueNoisePoints(uint32_t seed, int octaves, float const* xs, float const* ys, float* out,
                                    int n) {
  int i = 0;
#if defined(__SSE2__)
  for (; octaves >= 0 && i + 4 <= n; i += 4) {
    __m128 x = _mm_loadu_ps(xs + i), y = _mm_loadu_ps(ys + i);
    __m128 sum = _mm_setzero_ps();
    float total = 0.0f, amp = 0.5f;
    bool ok = true;
    for (int k = 0; k < octaves; ++k) {
      __m128i yi;
      __m128 sy, v;
      ok = detail::lattice4(y, yi, sy) && detail::valueNoise4(seed, x, yi, sy, v);
      if (!ok) break;
      sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(amp), v));
      total += amp;
      amp *= 0.5f;
      x = _mm_mul_ps(x, _mm_set1_ps(2.03f));
      y = _mm_mul_ps(y, _mm_set1_ps(2.03f));
    }
    if (!ok) {
      for (int l = 0; l < 4; ++l) out[i + l] = fractalValueNoise(seed, octaves, xs[i + l], ys[i + l]);
      continue;
    }
    _mm_storeu_ps(out + i, total > 0.0f ? _mm_div_ps(sum, _mm_set1_ps(total)) : _mm_setzero_ps());
  }
#endif
  for (; i < n; ++i) out[i] = fractalValueNoise(seed, octaves, xs[i], ys[i]);
}

inline void valueNoiseRow(uint32_t seed, float const* xs, float y, float* out, int n) {
  int i = 0;
#if defined(__SSE2__)
  int32_t yi;
  float fy;
  if (flesh::detail::latticeOf(y, yi, fy)) {
    const float sy = fy * fy * (3.0f - 2.0f * fy);
    for (; i + 4 <= n; i += 4) {
      __m128 v;
      if (detail::valueNoise4(seed, _mm_loadu_ps(xs + i), _mm_set1_epi32(yi), _mm_set1_ps(sy), v)) {
        _mm_storeu_ps(out + i, v);
      } else {
        for (int l = 0; l < 4; ++l) out[i + l] = valueNoise(seed, xs[i + l], y);
      }
    }
  }
#endif
  for (; i < n; ++i) out[i] = valueNoise(seed, xs[i], y);
}

// fractalValueNoisePoints for points that lie in one box, as the pools' outline reads its noise
// round a circle: each octave's lattice cells over the box are hashed once, kept as the terms of
// valueNoise's blend (a, b - a, c - a, a - b - c + d, each worked out as it works them out), and
// every point looks its cells up. The same bits as the plain points; a group of four with a point
// outside the box, or one without a lattice cell, is left to them.
class ValueNoiseBox {
 public:
  ValueNoiseBox(uint32_t seed, int octaves, float x0, float y0, float x1, float y1)
      : seed_(seed), octaves_(octaves) {
    usable_ = octaves >= 0 && octaves <= kMaxOctaves && x0 <= x1 && y0 <= y1;
#if !defined(__SSE2__)
    usable_ = false;
#endif
    std::size_t quads = 0;
    for (int k = 0; usable_ && k < octaves; ++k) {
      // The points' coordinates grow octave by octave as fractalValueNoise's do, and a float
      // product keeps their order, so each octave's cells lie between the box's.
      int32_t hiX = 0, hiY = 0;
      float f = 0.0f;
      usable_ = flesh::detail::latticeOf(x0, lowX_[k], f) && flesh::detail::latticeOf(y0, lowY_[k], f) &&
                flesh::detail::latticeOf(x1, hiX, f) && flesh::detail::latticeOf(y1, hiY, f);
      const int64_t w = static_cast<int64_t>(hiX) - lowX_[k] + 1,
                    h = static_cast<int64_t>(hiY) - lowY_[k] + 1;
      usable_ = usable_ && w * h <= kMaxCells;
      if (!usable_) break;
      wide_[k] = static_cast<int32_t>(w);
      high_[k] = static_cast<int32_t>(h);
      offset_[k] = quads;
      quads += static_cast<std::size_t>(w * h);
      x0 *= 2.03f, y0 *= 2.03f, x1 *= 2.03f, y1 *= 2.03f;
    }
    if (!usable_) return;
    quads_.resize(quads);
    const uint32_t seedPart = seed * 2246822519u;
    for (int k = 0; k < octaves; ++k)
      for (int32_t r = 0; r < high_[k]; ++r)
        for (int32_t c = 0; c < wide_[k]; ++c) {
          const uint32_t base = static_cast<uint32_t>(lowX_[k] + c) * 374761393u +
                                static_cast<uint32_t>(lowY_[k] + r) * 668265263u + seedPart;
          const float a = detail::valueCorner(base);
          const float b = detail::valueCorner(base + 374761393u);
          const float cc = detail::valueCorner(base + 668265263u);
          const float d = detail::valueCorner(base + 1043026656u);
          quads_[offset_[k] + static_cast<std::size_t>(r) * static_cast<std::size_t>(wide_[k]) +
                 static_cast<std::size_t>(c)] = {{a, b - a, cc - a, a - b - cc + d}};
        }
  }

  // out[i] = fractalValueNoise(seed, octaves, xs[i], ys[i]) for i in [0, n).
  void points(float const* xs, float const* ys, float* out, int n) const {
    int i = 0;
#if defined(__SSE2__)
    for (; usable_ && i + 4 <= n; i += 4) {
      __m128 x = _mm_loadu_ps(xs + i), y = _mm_loadu_ps(ys + i);
      __m128 sum = _mm_setzero_ps();
      float total = 0.0f, amp = 0.5f;
      bool ok = true;
      for (int k = 0; ok && k < octaves_; ++k) {
        __m128i xi, yi;
        __m128 sx, sy;
        ok = detail::lattice4(x, xi, sx) && detail::lattice4(y, yi, sy);
        if (!ok) break;
        // Each lane's cell in the octave's table, when every lane's lies in it.
        const __m128i cx = _mm_sub_epi32(xi, _mm_set1_epi32(lowX_[k]));
        const __m128i cy = _mm_sub_epi32(yi, _mm_set1_epi32(lowY_[k]));
        const __m128i flip = _mm_set1_epi32(INT32_MIN);  // unsigned order by the signed compare
        const __m128i inside =
            _mm_and_si128(_mm_cmplt_epi32(_mm_xor_si128(cx, flip), _mm_set1_epi32(wide_[k] ^ INT32_MIN)),
                          _mm_cmplt_epi32(_mm_xor_si128(cy, flip), _mm_set1_epi32(high_[k] ^ INT32_MIN)));
        ok = _mm_movemask_epi8(inside) == 0xFFFF;
        if (!ok) break;
        alignas(16) int32_t at[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at),
                        _mm_add_epi32(_mm_add_epi32(flesh::detail::mulLo32(cy, _mm_set1_epi32(wide_[k])), cx),
                                      _mm_set1_epi32(static_cast<int32_t>(offset_[k]))));
        const __m128 v = detail::blendCells4<false>(quads_.data(), at, sx, sy);
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(amp), v));
        total += amp;
        amp *= 0.5f;
        x = _mm_mul_ps(x, _mm_set1_ps(2.03f));
        y = _mm_mul_ps(y, _mm_set1_ps(2.03f));
      }
      if (!ok) {
        fractalValueNoisePoints(seed_, octaves_, xs + i, ys + i, out + i, 4);
        continue;
      }
      _mm_storeu_ps(out + i, total > 0.0f ? _mm_div_ps(sum, _mm_set1_ps(total)) : _mm_setzero_ps());
    }
#endif
    if (i < n) fractalValueNoisePoints(seed_, octaves_, xs + i, ys + i, out + i, n - i);
  }

 private:
  static constexpr int kMaxOctaves = 8;
  static constexpr int64_t kMaxCells = 1 << 16;  // per octave; a larger box is left to the points
  uint32_t seed_;
  int octaves_;
  bool usable_ = false;
  int32_t lowX_[kMaxOctaves] = {}, lowY_[kMaxOctaves] = {}, wide_[kMaxOctaves] = {}, high_[kMaxOctaves] = {};
  std::size_t offset_[kMaxOctaves] = {};
  std::vector<detail::CornerQuad> quads_;
};

// fractalValueNoiseRow (or valueNoiseRow, when `plain`) for rows that all share their x
// arguments, as a texture's rows do: each octave's lattice cell and smoothstep of every column
// are found once, and each row hashes the corners of the cells it meets once a cell, side-by-
// side cells sharing two, where the plain row hashes four for every pixel. The same bits as
// the plain row; columns without a lattice cell, and rows whose y has none, are left to it.
class ValueNoiseColumns {
 public:
  ValueNoiseColumns(int octaves, float const* xs, int n, bool plain = false)
      : octaves_(plain ? 1 : octaves), plain_(plain), xs_(xs, xs + (n > 0 ? n : 0)) {
    const std::size_t un = xs_.size();
    usable_ = octaves_ >= 0 && octaves_ <= kMaxOctaves;
#if !defined(__SSE2__)
    usable_ = false;
#endif
    if (!usable_) return;
    cell_.resize(un * static_cast<std::size_t>(octaves_));
    smooth_.resize(un * static_cast<std::size_t>(octaves_));
    std::vector<float> xk(xs_);
    std::size_t quads = 0;
    for (int k = 0; k < octaves_ && usable_; ++k) {
      int32_t lo = INT32_MAX, hi = INT32_MIN;
      for (std::size_t i = 0; i < un && usable_; ++i) {
        int32_t c = 0;
        float fx = 0.0f;
        usable_ = flesh::detail::latticeOf(xk[i], c, fx);
        cell_[k * un + i] = c;
        smooth_[k * un + i] = fx * fx * (3.0f - 2.0f * fx);
        lo = std::min(lo, c);
        hi = std::max(hi, c);
        xk[i] *= 2.03f;
      }
      // A row meets each cell between the first and the last column's; far more cells than
      // columns would cost more to hash than the plain row.
      if (!usable_ || un == 0 || static_cast<int64_t>(hi) - lo > 4 * static_cast<int64_t>(un) + 64) {
        usable_ = false;
        break;
      }
      for (std::size_t i = 1; i < un; ++i) ordered_ = ordered_ && cell_[k * un + i - 1] <= cell_[k * un + i];
      first_[k] = lo;
      count_[k] = hi - lo + 1;
      offset_[k] = quads;
      // The difference first: cells near the ends of the int32 range must not overflow.
      for (std::size_t i = 0; i < un; ++i)
        cell_[k * un + i] = (cell_[k * un + i] - lo) + static_cast<int32_t>(quads);
      quads += static_cast<std::size_t>(count_[k]);
    }
    if (usable_) {
      quads_.resize(quads);
      top_.resize(quads + static_cast<std::size_t>(octaves_));
      bottom_.resize(quads + static_cast<std::size_t>(octaves_));
      sum_.resize(un);
    }
  }

  // Columns [lo, hi) of the row at y into out[lo, hi).
  void row(uint32_t seed, float y, float* out, int lo, int hi) {
    const int n = static_cast<int>(xs_.size());
    if (lo < 0) lo = 0;
    if (hi > n) hi = n;
    if (lo >= hi) return;
    auto plainRow = [&] {
      if (plain_)
        valueNoiseRow(seed, xs_.data() + lo, y, out + lo, hi - lo);
      else
        fractalValueNoiseRow(seed, octaves_, xs_.data() + lo, y, out + lo, hi - lo);
    };
    if (!usable_) return plainRow();
#if defined(__SSE2__)
    const std::size_t un = xs_.size();
    float sy[kMaxOctaves];
    const uint32_t seedPart = seed * 2246822519u;
    float yk = y;
    for (int k = 0; k < octaves_; ++k) {
      int32_t yi;
      float fy = 0.0f;
      if (!flesh::detail::latticeOf(yk, yi, fy)) return plainRow();
      sy[k] = fy * fy * (3.0f - 2.0f * fy);
      yk *= 2.03f;
      // Only the cells that columns [lo, hi) meet: from the first's to the last's when the
      // columns run in order, else all of the octave's.
      const std::size_t base = static_cast<std::size_t>(k) * un;
      int32_t from = static_cast<int32_t>(offset_[k]), to = from + count_[k] - 1;
      if (ordered_) {
        from = cell_[base + static_cast<std::size_t>(lo)];
        to = cell_[base + static_cast<std::size_t>(hi - 1)];
      }
      // The corners of the octave's cells on this lattice line, hashed again only when the line or
      // the seed changes: side-by-side rows mostly share theirs.
      if (cornerSeed_[k] != seed || cornerLine_[k] != yi || !cornersKnown_[k]) {
        const uint32_t rowBase = static_cast<uint32_t>(yi) * 668265263u + seedPart;
        uint32_t h = static_cast<uint32_t>(first_[k]) * 374761393u + rowBase;
        const std::size_t at = offset_[k] + static_cast<std::size_t>(k);
        for (std::size_t r = 0; r <= static_cast<std::size_t>(count_[k]); ++r, h += 374761393u) {
          top_[at + r] = detail::valueCorner(h);
          bottom_[at + r] = detail::valueCorner(h + 668265263u);
        }
        cornerSeed_[k] = seed;
        cornerLine_[k] = yi;
        cornersKnown_[k] = true;
      }
      // Cell c's corners are entries c and c + 1 of its octave's, which begin k entries on.
      float const* top = top_.data() + k;
      float const* bottom = bottom_.data() + k;
      for (int32_t c = from; c <= to; ++c) {
        const std::size_t q = static_cast<std::size_t>(c);
        // The blend's terms that the whole cell shares in this row, each as valueNoise works
        // it out: a, b - a, (c - a) sy and a - b - c + d.
        quads_[q] = {{top[q], top[q + 1] - top[q], (bottom[q] - top[q]) * sy[k],
                      top[q] - top[q + 1] - bottom[q] + bottom[q + 1]}};
      }
    }
    // Octave after octave over the row's groups of four, each lane summing its octaves in
    // fractalValueNoise's order.
    const int groupsEnd = lo + ((hi - lo) & ~3);
    float total = 0.0f, amp = 0.5f;
    for (int k = 0; k < octaves_; ++k) {
      int32_t const* cells = cell_.data() + static_cast<std::size_t>(k) * un;
      float const* smooth = smooth_.data() + static_cast<std::size_t>(k) * un;
      const __m128 syv = _mm_set1_ps(sy[k]), ampv = _mm_set1_ps(amp);
      auto noiseAt = [&](int i) {
        return detail::blendCells4<true>(quads_.data(), cells + i, _mm_loadu_ps(smooth + i), syv);
      };
      if (plain_) {
        for (int i = lo; i < groupsEnd; i += 4) _mm_storeu_ps(out + i, noiseAt(i));
      } else {
        float* acc = sum_.data();
        for (int i = lo; i < groupsEnd; i += 4) {
          const __m128 before = k == 0 ? _mm_setzero_ps() : _mm_loadu_ps(acc + i);
          _mm_storeu_ps(acc + i, _mm_add_ps(before, _mm_mul_ps(ampv, noiseAt(i))));
        }
      }
      total += amp;
      amp *= 0.5f;
    }
    if (!plain_) {
      for (int i = lo; i < groupsEnd; i += 4)
        _mm_storeu_ps(out + i, total > 0.0f ? _mm_div_ps(_mm_loadu_ps(sum_.data() + i), _mm_set1_ps(total))
                                            : _mm_setzero_ps());
    }
    int i = groupsEnd;
    for (; i < hi; ++i)
      out[i] = plain_ ? valueNoise(seed, xs_[static_cast<std::size_t>(i)], y)
                      : fractalValueNoise(seed, octaves_, xs_[static_cast<std::size_t>(i)], y);
#endif
  }

 private:
  static constexpr int kMaxOctaves = 8;
  int octaves_;
  bool plain_;
  bool usable_ = false;
  bool ordered_ = true;  // every octave's cells never decrease from column to column
  std::vector<float> xs_;
  std::vector<int32_t> cell_;  // octave after octave, each column's cell as an index into quads_
  std::vector<float> smooth_;  // likewise, the smoothstep of each column's fraction
  int32_t first_[kMaxOctaves] = {}, count_[kMaxOctaves] = {};
  std::size_t offset_[kMaxOctaves] = {};
  std::vector<detail::CornerQuad> quads_;  // the cells' blend terms in the row at hand
  std::vector<float> sum_;                 // each column's octaves summed so far
  // Each octave's corners on one lattice line (its count_ + 1 cells' top and bottom corners, octave
  // after octave), and the seed and line they were hashed for.
  std::vector<float> top_, bottom_;
  uint32_t cornerSeed_[kMaxOctaves] = {};
  int32_t cornerLine_[kMaxOctaves] = {};
  bool cornersKnown_[kMaxOctaves] = {};
};

// Calls fill(lo, hi) for the runs of columns [lo, hi) of a row of n that hold a marked column,
// each run widened to whole groups of four (the row noise's unit) within the row.
template <class Fill>
void forMarkedRuns(uint8_t const* marked, int n, Fill fill) {
  int g = 0;
  while (g < n) {
    auto anyMarked = [&](int at) {
      if (at + 4 <= n) {
        uint32_t four;
        std::memcpy(&four, marked + at, sizeof four);
        return four != 0;
      }
      for (int i = at; i < n; ++i)
        if (marked[i]) return true;
      return false;
    };
    if (!anyMarked(g)) {
      g += 4;
      continue;
    }
    int end = g + 4;
    while (end < n && anyMarked(end)) end += 4;
    fill(g, end < n ? end : n);
    g = end;
  }
}

// A square field of coverage for one atlas cell: 0 empty, 1 a full layer, more where
// splats overlap (read as thicker blood up to 1.3). Column i, row j at data[j * size + i];
// the point (x, y) of [0, 1]^2 lies at column x * size, row y * size.
struct Field {
  int32_t size = 0;
  std::vector<float> data;

  Field() = default;
  explicit Field(int32_t n)
      : size(n > 0 ? n : 0), data(static_cast<std::size_t>(size) * static_cast<std::size_t>(size), 0.0f) {}

  float& at(int i, int j) { return data[static_cast<std::size_t>(j) * size + i]; }
  float at(int i, int j) const { return data[static_cast<std::size_t>(j) * size + i]; }

  // Splats a soft ellipse centred at (cx, cy) with radii rx, ry along its own axes (field
  // units), its rx axis turned by `angle` from x toward y, height `amount` and an edge ramp
  // `soft` pixels to either side of the outline. The larger of the new and the old value
  // is kept plus a quarter of the smaller, so crowded splats build up thickness. Radii or a
  // ramp that are not positive, or any value that is not finite, splat nothing.
  void blob(float cx, float cy, float rx, float ry, float angle, float amount, float soft) {
    const int n = size;
    if (n <= 0 || data.size() < static_cast<std::size_t>(n) * static_cast<std::size_t>(n)) return;
    if (!(rx > 0.0f && ry > 0.0f && soft > 0.0f)) return;
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(rx) || !std::isfinite(ry) ||
        !std::isfinite(angle) || !std::isfinite(amount) || !std::isfinite(soft))
      return;
    const float nf = static_cast<float>(n);
    const float s = flesh::detail::tex::sin(angle), c = flesh::detail::tex::cos(angle);
    const float reach = 3.0f + std::fmax(rx, ry) * nf;
    // Bounds truncate toward zero like the int conversion they stand for; they are
    // clamped in float first so that a far-off centre cannot overflow it.
    auto lower = [nf](float f) { return f <= 0.0f ? 0 : static_cast<int>(std::fmin(f, nf)); };
    auto upper = [n, nf](float f) {
      return f <= -1.0f ? -1 : std::min(static_cast<int>(std::fmin(f, nf)), n - 1);
    };
    const int i0 = lower(cx * nf - reach), i1 = upper(cx * nf + reach);
    const int j0 = lower(cy * nf - reach), j1 = upper(cy * nf + reach);
    if (i0 > i1 || j0 > j1) return;
    const float ramp = std::fmin(rx, ry) * nf / (2.0f * soft);
    for (int j = j0; j <= j1; ++j) {
      const float dy = (static_cast<float>(j) + 0.5f) / nf - cy;
      float* row = &data[static_cast<std::size_t>(j) * n];
      for (int i = i0; i <= i1; ++i) {
        const float dx = (static_cast<float>(i) + 0.5f) / nf - cx;
        const float u = (c * dx + s * dy) / rx;
        const float v = (c * dy - s * dx) / ry;
        const float q = std::sqrt(u * u + v * v);
        float e = 0.5f - (q - 1.0f) * ramp;
        if (e <= 0.0f) continue;
        if (e > 1.0f) e = 1.0f;
        const float inside = 1.0f - q * q;
        const float dome = inside < 0.0f ? 0.55f : 0.55f + 0.45f * inside;
        const float val = dome * amount * e;
        const float old = row[i];
        row[i] = flesh::detail::tex::maxf(val, old) + 0.25f * flesh::detail::tex::minf(val, old);
      }
    }
  }
};

// Shades the whole field into the atlas cell whose top-left pixel is (x0, y0) of an atlas
// atlasWidth pixels wide; field cell (i, j) goes to pixels[(y0 + j) * atlasWidth + x0 + i] and
// every pixel of the cell is written. `gloss` scales the highlight, `lightMix` blends the
// light's direction between -x (1) and -y (0), `seed` picks the grain and the sheen.
//
// The caller guarantees that the cell lies inside the atlas. A field whose data does not
// match its size writes nothing; a value that is not a number shades as empty.
//
// A caller that shades cell after cell passes one ShadeScratch to all of them: its table is
// larger than the allocator hands out from its heap, so a table of each call's own would be
// mapped afresh and its pages faulted in for every cell.
struct ShadeScratch {
  std::vector<int32_t> sat;
};

inline void shadeField(Field const& field, uint32_t* pixels, int atlasWidth, float gloss, float lightMix,
                       int x0, int y0, uint32_t seed, ShadeScratch& scratch) {
  namespace tex = flesh::detail::tex;
  const int n = field.size;
  if (n <= 0 || !pixels || field.data.size() < static_cast<std::size_t>(n) * static_cast<std::size_t>(n))
    return;
  auto out = [&](int i, int j) -> uint32_t& {
    return pixels[static_cast<std::size_t>(y0 + j) * static_cast<std::size_t>(atlasWidth) +
                  static_cast<std::size_t>(x0 + i)];
  };

  // Summed-area table of the cells below 0.02, for the 5 x 5 count of empty neighbours.
  // Only cells at least two from every side are shaded, so the block never reaches past
  // the field and needs no clamping.
  const int m = n + 1;
  // Every entry past the first row and column is written below; those are zero.
  std::vector<int32_t>& sat = scratch.sat;
  sat.resize(static_cast<std::size_t>(m) * static_cast<std::size_t>(m));
  std::fill(sat.begin(), sat.begin() + m, 0);
  for (int j = 1; j < m; ++j) sat[static_cast<std::size_t>(j) * static_cast<std::size_t>(m)] = 0;
  for (int j = 0; j < n; ++j) {
    int32_t rowSum = 0;
    int i = 0;
#if defined(__SSE2__)
    // Four at once: the lanes' running sums within the group, then the row's sum before it.
    float const* row = field.data.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(n);
    int32_t const* above = sat.data() + static_cast<std::size_t>(j) * m + 1;
    int32_t* here = sat.data() + static_cast<std::size_t>(j + 1) * m + 1;
    for (; i + 4 <= n; i += 4) {
      __m128i e =
          _mm_srli_epi32(_mm_castps_si128(_mm_cmplt_ps(_mm_loadu_ps(row + i), _mm_set1_ps(0.02f))), 31);
      e = _mm_add_epi32(e, _mm_slli_si128(e, 4));
      e = _mm_add_epi32(e, _mm_slli_si128(e, 8));
      e = _mm_add_epi32(e, _mm_set1_epi32(rowSum));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(here + i),
                       _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<__m128i const*>(above + i)), e));
      rowSum = _mm_cvtsi128_si32(_mm_shuffle_epi32(e, 0xFF));
    }
#endif
    for (; i < n; ++i) {
      rowSum += field.at(i, j) < 0.02f ? 1 : 0;
      sat[static_cast<std::size_t>(j + 1) * m + i + 1] =
          sat[static_cast<std::size_t>(j) * m + i + 1] + rowSum;
    }
  }
  auto S = [&](int i, int j) { return sat[static_cast<std::size_t>(j) * m + i]; };

  // The grain and the sheen, a row at a time (see fractalValueNoiseRow).
  std::vector<float> xGrain(static_cast<std::size_t>(n)), xSheen(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    xGrain[static_cast<std::size_t>(i)] = 0.09f * static_cast<float>(i);
    xSheen[static_cast<std::size_t>(i)] = 0.03f * static_cast<float>(i) + 7.0f;
  }
  ValueNoiseColumns grainColumns(3, xGrain.data(), n), sheenColumns(1, xSheen.data(), n, true);
  std::vector<float> grain(static_cast<std::size_t>(n)), sheen(static_cast<std::size_t>(n));
  std::vector<uint8_t> shaded(static_cast<std::size_t>(n));

  // One pixel of row j as the shading works it out; the frame and the empty cells are clear.
  auto shadePixel = [&](int i, int j) {
    float v = field.at(i, j);
    if (v > 1.3f) v = 1.3f;
    if (i <= 1 || j <= 1 || std::max(i, j) >= n - 2 || !(v > 0.003f)) {
      out(i, j) = 0;
      return;
    }
    // Occlusion falls linearly with the empty neighbours and holds at 0.7 from eight
    // on: the count is divided as a real number, so the rim darkens without steps.
    const int empty = S(i + 3, j + 3) - S(i - 2, j + 3) - S(i + 3, j - 2) + S(i - 2, j - 2);
    const float ratio = static_cast<float>(empty) / 8.0f;
    const float occl = ratio > 1.0f ? 0.7f : 1.0f - 0.3f * ratio;

    const float gx = field.at(i + 1, j) - field.at(i - 1, j);
    const float gy = field.at(i, j + 1) - field.at(i, j - 1);
    const float nz = grain[static_cast<std::size_t>(i)];

    float a;
    if (v > 0.5f)
      a = 1.0f;
    else if (v > 1.0f / 9.0f)
      a = 0.9f * v + 0.55f;
    else
      a = 9.0f * v * (0.9f * v + 0.55f);

    float r0, g0, b0;
    if (v > 0.9f) {
      r0 = 0.2f, g0 = 0.01f, b0 = 0.02f;
    } else {
      const float t = v / 0.9f;
      const float S3 = t * t * (3.0f - 2.0f * t);
      r0 = 0.5f - 0.3f * S3;
      g0 = 0.035f - 0.025f * S3;
      b0 = 0.04f - 0.02f * S3;
    }

    const float t = v > 1.0f ? 1.0f : (v - 0.55f) / 0.45f;
    const float sm = t < 0.0f ? 0.0f : t * t * (3.0f - 2.0f * t);
    const float L = (-gx * lightMix - (1.0f - lightMix) * gy) * 2.2f;
    const float specular = L < 0.0f ? 0.0f : (L > 1.0f ? 0.9f : 0.9f * L);
    const float nS = sheen[static_cast<std::size_t>(i)];
    const float hl = ((0.5f * nS + 0.5f) * sm * 0.35f + specular) * gloss;

    const float R = ((nz - 0.5f) * 0.05f + r0) * occl + 0.55f * hl;
    const float G = g0 * occl + 0.4f * hl;
    const float B = b0 + 0.4f * hl;
    out(i, j) = tex::argb(tex::roundUnit(a), tex::roundUnit(R), tex::roundUnit(G), tex::roundUnit(B));
  };

  for (int j = 0; j < n; ++j) {
    // Only the shaded pixels read the noise: those inside the frame above 0.003.
    std::fill(shaded.begin(), shaded.end(), uint8_t{0});
    if (j >= 2 && j < n - 2) {
      float const* row = field.data.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(n);
      int i = 2;
#if defined(__SSE2__)
      for (; i + 4 <= n - 2; i += 4) {
        __m128i lit = _mm_castps_si128(_mm_cmpgt_ps(_mm_loadu_ps(row + i), _mm_set1_ps(0.003f)));
        lit = _mm_packs_epi32(lit, lit);
        lit = _mm_packs_epi16(lit, lit);
        const uint32_t four = static_cast<uint32_t>(_mm_cvtsi128_si32(lit)) & 0x01010101u;
        std::memcpy(shaded.data() + i, &four, sizeof four);
      }
#endif
      for (; i < n - 2; ++i) shaded[static_cast<std::size_t>(i)] = row[i] > 0.003f;
    }
    const float yGrain = 0.09f * static_cast<float>(j), ySheen = 0.03f * static_cast<float>(j);
    forMarkedRuns(shaded.data(), n, [&](int lo, int hi) {
      grainColumns.row(seed, yGrain, grain.data(), lo, hi);
      sheenColumns.row(seed, ySheen, sheen.data(), lo, hi);
    });
    int i = 0;
#if defined(__SSE2__)
    // Inside the frame, four pixels at once, each lane doing shadePixel's operations in its
    // order; its branches become selects, and the lanes it leaves clear are cleared.
    if (j >= 2 && j < n - 2) {
      for (; i < 2; ++i) shadePixel(i, j);
      auto c = [](float x) { return _mm_set1_ps(x); };
      auto pick = [](__m128 mask, __m128 yes, __m128 no) {
        return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
      };
      // tex::roundUnit of four lanes.
      auto roundUnit4 = [&](__m128 x) {
        __m128i r = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(x, c(255.0f)), c(0.5f)));
        const __m128i over = _mm_castps_si128(_mm_cmpgt_ps(x, c(1.0f)));
        r = _mm_or_si128(_mm_and_si128(over, _mm_set1_epi32(255)), _mm_andnot_si128(over, r));
        return _mm_and_si128(_mm_castps_si128(_mm_cmpge_ps(x, _mm_setzero_ps())), r);
      };
      float const* row = field.data.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(n);
      int32_t const* satLow = sat.data() + static_cast<std::size_t>(j - 2) * static_cast<std::size_t>(m);
      int32_t const* satHigh = sat.data() + static_cast<std::size_t>(j + 3) * static_cast<std::size_t>(m);
      const __m128 oneMinusLight = c(1.0f - lightMix), light = c(lightMix), glossv = c(gloss);
      for (; i + 4 <= n - 2; i += 4) {
        const __m128 raw = _mm_loadu_ps(row + i);
        // A lane that is not a number is not above 0.003 before the cap either.
        const __m128 lit = _mm_cmpgt_ps(raw, c(0.003f));
        uint32_t* dst = &out(i, j);
        if (_mm_movemask_ps(lit) == 0) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_setzero_si128());
          continue;
        }
        const __m128 v = pick(_mm_cmpgt_ps(raw, c(1.3f)), c(1.3f), raw);

        const __m128i empty = _mm_add_epi32(
            _mm_sub_epi32(_mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<__m128i const*>(satHigh + i + 3)),
                                        _mm_loadu_si128(reinterpret_cast<__m128i const*>(satHigh + i - 2))),
                          _mm_loadu_si128(reinterpret_cast<__m128i const*>(satLow + i + 3))),
            _mm_loadu_si128(reinterpret_cast<__m128i const*>(satLow + i - 2)));
        const __m128 ratio = _mm_div_ps(_mm_cvtepi32_ps(empty), c(8.0f));
        const __m128 occl =
            pick(_mm_cmpgt_ps(ratio, c(1.0f)), c(0.7f), _mm_sub_ps(c(1.0f), _mm_mul_ps(c(0.3f), ratio)));

        const __m128 gx = _mm_sub_ps(_mm_loadu_ps(row + i + 1), _mm_loadu_ps(row + i - 1));
        const __m128 gy = _mm_sub_ps(_mm_loadu_ps(row + n + i), _mm_loadu_ps(row - n + i));
        const __m128 nz = _mm_loadu_ps(grain.data() + i);

        const __m128 q = _mm_add_ps(_mm_mul_ps(c(0.9f), v), c(0.55f));
        const __m128 a =
            pick(_mm_cmpgt_ps(v, c(0.5f)), c(1.0f),
                 pick(_mm_cmpgt_ps(v, c(1.0f / 9.0f)), q, _mm_mul_ps(_mm_mul_ps(c(9.0f), v), q)));

        const __m128 t0 = _mm_div_ps(v, c(0.9f));
        const __m128 S3 = _mm_mul_ps(_mm_mul_ps(t0, t0), _mm_sub_ps(c(3.0f), _mm_mul_ps(c(2.0f), t0)));
        const __m128 thick = _mm_cmpgt_ps(v, c(0.9f));
        const __m128 r0 = pick(thick, c(0.2f), _mm_sub_ps(c(0.5f), _mm_mul_ps(c(0.3f), S3)));
        const __m128 g0 = pick(thick, c(0.01f), _mm_sub_ps(c(0.035f), _mm_mul_ps(c(0.025f), S3)));
        const __m128 b0 = pick(thick, c(0.02f), _mm_sub_ps(c(0.04f), _mm_mul_ps(c(0.02f), S3)));

        const __m128 t =
            pick(_mm_cmpgt_ps(v, c(1.0f)), c(1.0f), _mm_div_ps(_mm_sub_ps(v, c(0.55f)), c(0.45f)));
        const __m128 sm =
            _mm_andnot_ps(_mm_cmplt_ps(t, _mm_setzero_ps()),
                          _mm_mul_ps(_mm_mul_ps(t, t), _mm_sub_ps(c(3.0f), _mm_mul_ps(c(2.0f), t))));
        const __m128 L = _mm_mul_ps(
            _mm_sub_ps(_mm_mul_ps(_mm_xor_ps(gx, c(-0.0f)), light), _mm_mul_ps(oneMinusLight, gy)), c(2.2f));
        const __m128 specular =
            _mm_andnot_ps(_mm_cmplt_ps(L, _mm_setzero_ps()),
                          pick(_mm_cmpgt_ps(L, c(1.0f)), c(0.9f), _mm_mul_ps(c(0.9f), L)));
        const __m128 nS = _mm_loadu_ps(sheen.data() + i);
        const __m128 hl = _mm_mul_ps(
            _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(c(0.5f), nS), c(0.5f)), sm), c(0.35f)),
                       specular),
            glossv);

        const __m128 R =
            _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(nz, c(0.5f)), c(0.05f)), r0), occl),
                       _mm_mul_ps(c(0.55f), hl));
        const __m128 G = _mm_add_ps(_mm_mul_ps(g0, occl), _mm_mul_ps(c(0.4f), hl));
        const __m128 B = _mm_add_ps(b0, _mm_mul_ps(c(0.4f), hl));
        const __m128i px =
            _mm_or_si128(_mm_or_si128(_mm_slli_epi32(roundUnit4(a), 24), _mm_slli_epi32(roundUnit4(R), 16)),
                         _mm_or_si128(_mm_slli_epi32(roundUnit4(G), 8), roundUnit4(B)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_and_si128(_mm_castps_si128(lit), px));
      }
    }
#endif
    for (; i < n; ++i) shadePixel(i, j);
  }
}

inline void shadeField(Field const& field, uint32_t* pixels, int atlasWidth, float gloss, float lightMix,
                       int x0, int y0, uint32_t seed) {
  ShadeScratch scratch;
  shadeField(field, pixels, atlasWidth, gloss, lightMix, x0, y0, seed, scratch);
}

}  // namespace bfx
}  // namespace flesh
