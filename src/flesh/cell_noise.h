// Noise::at for a stream of nearby points, with the same values to the bit: the eight corner
// gradients of a lattice cell are looked up once and kept while neighbouring points (the
// pixels of a texture row) fall into the same cell, and so are the corners' y and z terms
// while the point moves only along x. Each sampling site of a texture repeats its cell for
// many pixels and its y and z for a whole row, so most samples skip the hashing, the table
// reads and two thirds of the corner products.
//
// The arithmetic after the lookup is Noise::at's own, written out in the same order; a test
// holds the two equal. One instance per thread: the cache is not shared.
#pragma once

#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "flesh/noise.h"
#include "flesh/vecmath.h"

namespace flesh {
namespace detail {

class CellNoise {
 public:
  explicit CellNoise(uint32_t seed) : seed_(seed), table_(Noise::table()), cells_(kSlots) {}

  float at(V3 p) const {
    int32_t ix, iy, iz;
    float fx, fy, fz;
    if (!latticeOf(p.x, ix, fx) || !latticeOf(p.y, iy, fy) || !latticeOf(p.z, iz, fz)) return 0.0f;

    const uint32_t ux = static_cast<uint32_t>(ix), uy = static_cast<uint32_t>(iy),
                   uz = static_cast<uint32_t>(iz);
    Cell& cell = cells_[(ux * 0x9E3779B1u ^ uy * 0x85EBCA77u ^ uz * 0xC2B2AE3Du) >> (32 - kSlotBits)];
    if (!cell.valid || cell.ix != ix || cell.iy != iy || cell.iz != iz) fill(cell, ix, iy, iz);
    // Along a texture row y and z stay put: their terms of each corner are kept.
    if (!cell.yzValid || cell.fy != fy || cell.fz != fz) {
      for (int k = 0; k < 8; ++k) {
        cell.ty[k] = cell.gy[k] * (fy - static_cast<float>((k >> 1) & 1));
        cell.tz[k] = cell.gz[k] * (fz - static_cast<float>((k >> 2) & 1));
      }
      cell.fy = fy;
      cell.fz = fz;
      cell.sy = fade(fy);
      cell.sz = fade(fz);
      cell.yzValid = true;
    }
    const float sx = fade(fx);
    // Noise::at's corner value q.x (fx - dx) + q.y (fy - dy) + q.z (fz - dz), summed in its
    // order, then its blends along x, y and z. Each lane of the vector code does the very
    // operations of the scalar code, so the result is the same to the bit.
#if defined(__SSE2__)
    const __m128 fxs = _mm_sub_ps(_mm_set1_ps(fx), _mm_setr_ps(0.0f, 1.0f, 0.0f, 1.0f));
    const __m128 lo = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_loadu_ps(cell.gx), fxs), _mm_loadu_ps(cell.ty)),
                                 _mm_loadu_ps(cell.tz));
    const __m128 hi =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_loadu_ps(cell.gx + 4), fxs), _mm_loadu_ps(cell.ty + 4)),
                   _mm_loadu_ps(cell.tz + 4));
    // Corners with dx = 0 against those with dx = 1: (000, 010, 001, 011) and their partners.
    const __m128 a = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 b = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 x = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), _mm_set1_ps(sx)));  // x00 x10 x01 x11
    const __m128 ya = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 0, 2, 0));                // x00 x01
    const __m128 yb = _mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 1, 3, 1));                // x10 x11
    const __m128 y = _mm_add_ps(ya, _mm_mul_ps(_mm_sub_ps(yb, ya), _mm_set1_ps(cell.sy)));
    const float y0 = _mm_cvtss_f32(y);
    const float y1 = _mm_cvtss_f32(_mm_shuffle_ps(y, y, _MM_SHUFFLE(1, 1, 1, 1)));
    return lerp(y0, y1, cell.sz);
#else
    auto corner = [&](int k, int dx) {
      return cell.gx[k] * (fx - static_cast<float>(dx)) + cell.ty[k] + cell.tz[k];
    };
    const float x00 = lerp(corner(0, 0), corner(1, 1), sx);
    const float x10 = lerp(corner(2, 0), corner(3, 1), sx);
    const float x01 = lerp(corner(4, 0), corner(5, 1), sx);
    const float x11 = lerp(corner(6, 0), corner(7, 1), sx);
    const float y0 = lerp(x00, x10, cell.sy);
    const float y1 = lerp(x01, x11, cell.sy);
    return lerp(y0, y1, cell.sz);
#endif
  }

 private:
  static constexpr int kSlotBits = 7;
  static constexpr std::size_t kSlots = std::size_t(1) << kSlotBits;

  struct Cell {
    bool valid = false;
    bool yzValid = false;
    int32_t ix = 0, iy = 0, iz = 0;
    // The corner gradients, one array per axis, corners in the order (dx, dy, dz) = 000,
    // 100, 010, 110, 001, 101, 011, 111.
    float gx[8], gy[8], gz[8];
    float fy = 0.0f, fz = 0.0f;  // the fractions the terms below were made for
    float ty[8], tz[8];          // gy (fy - dy) and gz (fz - dz) of each corner
    float sy = 0.0f, sz = 0.0f;  // their fades
  };

  void fill(Cell& cell, int32_t ix, int32_t iy, int32_t iz) const {
    const uint32_t hx[2] = {static_cast<uint32_t>(ix) * 73856093u,
                            (static_cast<uint32_t>(ix) + 1u) * 73856093u};
    const uint32_t hy[2] = {static_cast<uint32_t>(iy) * 19349663u,
                            (static_cast<uint32_t>(iy) + 1u) * 19349663u};
    const uint32_t hz[2] = {static_cast<uint32_t>(iz) * 83492791u,
                            (static_cast<uint32_t>(iz) + 1u) * 83492791u};
    for (int k = 0; k < 8; ++k) {
      uint32_t h = hx[k & 1] ^ hy[(k >> 1) & 1] ^ hz[(k >> 2) & 1] ^ seed_;
      h = (h ^ (h >> 15)) * 739982445u;
      h ^= h >> 12;
      const V3 q = table_[h & 255u];
      cell.gx[k] = q.x;
      cell.gy[k] = q.y;
      cell.gz[k] = q.z;
    }
    cell.valid = true;
    cell.yzValid = false;
    cell.ix = ix;
    cell.iy = iy;
    cell.iz = iz;
  }

  uint32_t seed_;
  const V3* table_;
  mutable std::vector<Cell> cells_;
};

}  // namespace detail
}  // namespace flesh
