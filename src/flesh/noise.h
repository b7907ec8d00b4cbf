// Seeded three-dimensional gradient noise: the library's one source of smooth randomness.
//
// Every noise object shares one table of 256 unit gradients built from a fixed integer
// sequence; an object holds only its seed, which scrambles the lattice hash. So the same seed
// and point give the same value in every thread and every module that includes this header.
#pragma once

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "flesh/vecmath.h"

namespace flesh {

namespace detail {

// The lowbias32 integer finaliser.
inline uint32_t lowbias32(uint32_t h) {
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h;
}

// The unit gradient that a 32-bit hash picks: its upper 16 bits give the height z in [-1, 1],
// its lower 16 bits the angle round the z axis.
inline V3 gradientFromHash(uint32_t h) {
  const float z = static_cast<float>(h >> 16) / 65535.0f * 2.0f - 1.0f;
  const float phi = static_cast<float>(h & 0xFFFFu) / 65535.0f * 6.2831855f;
  const float q = 1.0f - z * z;
  const float e = q > 0.0f ? std::sqrt(q) : 0.0f;
  // cos and sin in double, rounded once: the two C runtimes' float versions differ in the
  // last bit for some angles, and the table must be the same on both builds.
  const float c = static_cast<float>(std::cos(static_cast<double>(phi)));
  const float s = static_cast<float>(std::sin(static_cast<double>(phi)));
  return {c * e, s * e, z};
}

struct GradientTable {
  V3 g[256];
};

inline GradientTable buildGradientTable() {
  GradientTable t;
  for (uint32_t k = 0; k < 256; ++k) t.g[k] = gradientFromHash(lowbias32(77u + k * 0x9E3779B1u));
  return t;
}

// floor(c) as a 32-bit lattice index and the fraction c - floor(c). False when c is not
// finite or its floor does not fit an int32, where the conversion would be undefined.
inline bool latticeOf(float c, int32_t& cell, float& frac) {
  if (!(c >= -2147483648.0f && c < 2147483648.0f)) return false;
  int32_t i = static_cast<int32_t>(c);  // truncates toward zero; whole above 2^23 already
  if (static_cast<float>(i) > c) --i;
  cell = i;
  frac = c - static_cast<float>(i);
  return true;
}

#if defined(__SSE2__)
// latticeOf of four lanes at once, each lane's cell and fraction as latticeOf gives them; all
// bits set in the lanes whose coordinate has a cell (the others' cell and fraction mean nothing).
inline __m128 latticeOf4(__m128 c, __m128i& cell, __m128& frac) {
  const __m128 ok =
      _mm_and_ps(_mm_cmpge_ps(c, _mm_set1_ps(-2147483648.0f)), _mm_cmplt_ps(c, _mm_set1_ps(2147483648.0f)));
  __m128i i = _mm_cvttps_epi32(c);
  i = _mm_add_epi32(i, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(i), c)));  // down where it rounded up
  cell = i;
  frac = _mm_sub_ps(c, _mm_cvtepi32_ps(i));
  return ok;
}

// The low 32 bits of each lane's product, as the scalar code's wrapping multiply gives them.
inline __m128i mulLo32(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}
#endif

inline float fade(float t) { return t * t * t * (t * (6.0f * t - 15.0f) + 10.0f); }
inline float lerp(float a, float b, float s) { return a + (b - a) * s; }

}  // namespace detail

struct Noise {
  uint32_t seed;

  constexpr explicit Noise(uint32_t s) : seed(s) {}

  // The 256 shared unit gradients. Built on the first call from any noise use, then only
  // read. The build is guarded by the language's static initialisation, so a first use that
  // races another thread is still safe; the plugin nevertheless builds it on the game's
  // thread before it starts any other thread.
  static const V3* table() {
    static const detail::GradientTable t = detail::buildGradientTable();
    return t.g;
  }

  // Noise value at p, roughly in -1 to 1: quintic fade of the eight corner gradients' dot
  // products, blended along x, then y, then z. Exactly 0 at every lattice point, and 0 when a
  // coordinate is not finite or too large for a 32-bit lattice index.
  float at(V3 p) const {
    int32_t ix, iy, iz;
    float fx, fy, fz;
    if (!detail::latticeOf(p.x, ix, fx) || !detail::latticeOf(p.y, iy, fy) || !detail::latticeOf(p.z, iz, fz))
      return 0.0f;
    const V3* g = table();

    // Lattice products wrap at 32 bits; the unsigned casts make that defined.
    const uint32_t hx[2] = {static_cast<uint32_t>(ix) * 73856093u,
                            (static_cast<uint32_t>(ix) + 1u) * 73856093u};
    const uint32_t hy[2] = {static_cast<uint32_t>(iy) * 19349663u,
                            (static_cast<uint32_t>(iy) + 1u) * 19349663u};
    const uint32_t hz[2] = {static_cast<uint32_t>(iz) * 83492791u,
                            (static_cast<uint32_t>(iz) + 1u) * 83492791u};
    auto corner = [&](int dx, int dy, int dz) {
      uint32_t h = hx[dx] ^ hy[dy] ^ hz[dz] ^ seed;
      h = (h ^ (h >> 15)) * 739982445u;
      h ^= h >> 12;
      const V3 q = g[h & 255u];
      return q.x * (fx - static_cast<float>(dx)) + q.y * (fy - static_cast<float>(dy)) +
             q.z * (fz - static_cast<float>(dz));
    };

    const float sx = detail::fade(fx), sy = detail::fade(fy), sz = detail::fade(fz);
    const float x00 = detail::lerp(corner(0, 0, 0), corner(1, 0, 0), sx);
    const float x10 = detail::lerp(corner(0, 1, 0), corner(1, 1, 0), sx);
    const float x01 = detail::lerp(corner(0, 0, 1), corner(1, 0, 1), sx);
    const float x11 = detail::lerp(corner(0, 1, 1), corner(1, 1, 1), sx);
    const float y0 = detail::lerp(x00, x10, sy);
    const float y1 = detail::lerp(x01, x11, sy);
    return detail::lerp(y0, y1, sz);
  }
};

}  // namespace flesh
