// The pool, drop and spatter atlases of the blood effects, 512 x 512 each.
//
// Every cell is a coverage field built from its own xorshift32 state and noise seeds, shaded
// into the atlas and dropped, so any cell can be built again alone and the atlas is always
// the same. The cell recipes are templates over the field so that a caller can watch the
// splats a recipe makes; the atlases use the plain Field.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "flesh/bfx_fields.h"
#include "flesh/rounded_math.h"
#include "flesh/texel.h"

namespace flesh {
namespace bfx {

namespace detail {

constexpr int kAtlasSide = 512;

inline void resetAtlas(std::vector<uint32_t>& pixels, int& size) {
  size = kAtlasSide;
  pixels.assign(static_cast<std::size_t>(kAtlasSide) * kAtlasSide, 0u);
}

// atan2(y, x) within 1e-4 radians, for telling which bounds of the outline a pixel falls
// under; never a pixel's own angle.
inline float roughAngle(float y, float x) {
  const float ax = std::fabs(x), ay = std::fabs(y);
  const float big = ax > ay ? ax : ay, small = ax > ay ? ay : ax;
  const float t = big > 0.0f ? small / big : 0.0f, t2 = t * t;
  float a =
      t *
      (0.99997726f +
       t2 * (-0.33262347f + t2 * (0.19354346f + t2 * (-0.11643287f + t2 * (0.05265332f - t2 * 0.0117212f)))));
  if (ay > ax) a = 1.5707964f - a;
  if (x < 0.0f) a = 3.1415927f - a;
  return y < 0.0f ? -a : a;
}

#if defined(__SSE2__)
// roughAngle of four lanes, its steps in its order.
inline __m128 roughAngle4(__m128 y, __m128 x) {
  const __m128 sign = _mm_set1_ps(-0.0f), zero = _mm_setzero_ps();
  const __m128 ax = _mm_andnot_ps(sign, x), ay = _mm_andnot_ps(sign, y);
  const __m128 big = _mm_max_ps(ax, ay), small = _mm_min_ps(ax, ay);
  const __m128 t = _mm_and_ps(_mm_cmpgt_ps(big, zero), _mm_div_ps(small, big));
  const __m128 t2 = _mm_mul_ps(t, t);
  auto c = [](float v) { return _mm_set1_ps(v); };
  __m128 p = _mm_sub_ps(c(0.05265332f), _mm_mul_ps(t2, c(0.0117212f)));
  p = _mm_add_ps(c(-0.11643287f), _mm_mul_ps(t2, p));
  p = _mm_add_ps(c(0.19354346f), _mm_mul_ps(t2, p));
  p = _mm_add_ps(c(-0.33262347f), _mm_mul_ps(t2, p));
  p = _mm_add_ps(c(0.99997726f), _mm_mul_ps(t2, p));
  __m128 a = _mm_mul_ps(t, p);
  auto pick = [](__m128 mask, __m128 yes, __m128 no) {
    return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
  };
  a = pick(_mm_cmpgt_ps(ay, ax), _mm_sub_ps(c(1.5707964f), a), a);
  a = pick(_mm_cmplt_ps(x, zero), _mm_sub_ps(c(3.1415927f), a), a);
  return pick(_mm_cmplt_ps(y, zero), _mm_xor_ps(sign, a), a);
}
#endif

// The pool's outline radius R at the angle theta, whose outline noise is outlineNoise, as each
// pixel works it out: the noise, then the lobes, then the cap.
inline float poolRadius(float theta, float outlineNoise, int lobes, float const* lobeAngle) {
  namespace tex = flesh::detail::tex;
  float R = 0.3f * (1.0f + 0.44f * (outlineNoise - 0.5f));
  for (int k = 0; k < lobes; ++k) {
    // A lobe more than 1.2 radians away adds less than a hundredth of a unit in the last
    // place of R (which is at least 0.234), so it cannot change R.
    const float delta = tex::remainderByTurn(theta - lobeAngle[k], 6.283f);
    if (delta > 1.2f || delta < -1.2f) continue;
    R += 0.09f * tex::expRounded(-delta * delta / 0.07f);
  }
  return tex::minf(R, 0.47f);
}

#if defined(__SSE2__)
// poolRadius of four angles and their outline noise, into R[0..3]: the lanes do its operations
// in its order (its double steps two lanes at a time), and a lane whose remainder or exp it
// would settle by the library is left to it.
inline void poolRadius4(float const* theta, float const* outlineNoise, int lobes, float const* lobeAngle,
                        float* R) {
  namespace tex = flesh::detail::tex;
  auto c = [](float v) { return _mm_set1_ps(v); };
  const __m128 th = _mm_loadu_ps(theta), noise = _mm_loadu_ps(outlineNoise);
  __m128 r = _mm_mul_ps(c(0.3f), _mm_add_ps(c(1.0f), _mm_mul_ps(c(0.44f), _mm_sub_ps(noise, c(0.5f)))));
  int sure = 15;
  for (int k = 0; k < lobes; ++k) {
    const __m128 x = _mm_sub_ps(th, c(lobeAngle[k]));
    int sureLow, sureHigh;
    const __m128 low = tex::remainderByTurn2(x, 6.283f, sureLow);
    const __m128 high = tex::remainderByTurn2(_mm_movehl_ps(x, x), 6.283f, sureHigh);
    const __m128 delta = _mm_movelh_ps(low, high);
    const __m128 near = _mm_andnot_ps(_mm_or_ps(_mm_cmpgt_ps(delta, c(1.2f)), _mm_cmplt_ps(delta, c(-1.2f))),
                                      _mm_castsi128_ps(_mm_set1_epi32(-1)));
    const int nearLanes = _mm_movemask_ps(near);
    sure &= sureLow | (sureHigh << 2);
    if (nearLanes == 0) continue;
    const __m128 arg = _mm_div_ps(_mm_mul_ps(_mm_xor_ps(delta, c(-0.0f)), delta), c(0.07f));
    const int inRange =
        _mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(arg, c(-700.0f)), _mm_cmple_ps(arg, c(700.0f))));
    const __m128d vLow = tex::polar::expEstimate2(_mm_cvtps_pd(arg));
    const __m128d vHigh = tex::polar::expEstimate2(_mm_cvtps_pd(_mm_movehl_ps(arg, arg)));
    const __m128d margin = _mm_set1_pd(0x1p-47);
    __m128 eLow, eHigh;
    const int sureExp = _mm_movemask_pd(tex::polar::roundsSurely2(vLow, _mm_mul_pd(vLow, margin), eLow)) |
                        _mm_movemask_pd(tex::polar::roundsSurely2(vHigh, _mm_mul_pd(vHigh, margin), eHigh))
                            << 2;
    sure &= ~nearLanes | (inRange & sureExp);
    const __m128 e = _mm_movelh_ps(eLow, eHigh);
    r = _mm_or_ps(_mm_and_ps(near, _mm_add_ps(r, _mm_mul_ps(c(0.09f), e))), _mm_andnot_ps(near, r));
  }
  const __m128 capped = _mm_cmplt_ps(c(0.47f), r);
  r = _mm_or_ps(_mm_and_ps(capped, c(0.47f)), _mm_andnot_ps(capped, r));
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, r);
  for (int l = 0; l < 4; ++l)
    R[l] = (sure >> l) & 1 ? lanes[l] : poolRadius(theta[l], outlineNoise[l], lobes, lobeAngle);
}
#endif

// Bounds of a pool's outline radius over bins of angle, so that a pixel far enough inside or
// outside the outline is known without its exact angle.
//
// R is sampled at every bin's edges. Between samples it changes by at most 1.9 per radian:
// the outline noise's four octaves move 1.6 times 2.03^k lattice units per radian with a slope
// under 1.5 on each axis, 7.4 of noise at most, times R's 0.132 share; each lobe's bump
// changes by at most 0.29 per radian. A bin's bounds take its neighbours' too, so an angle
// off by less than a bin still finds bounds that hold for it, and keep room of 0.008, more
// than twice what the slope allows across a bin.
struct PoolOutlineBounds {
  static constexpr int kBins = 2048;
  static constexpr double kBinWidth = 6.283185307179586 / kBins;
  static constexpr int kAround = 80;
  std::vector<float> low, high;   // kBins each
  std::vector<float> highAround;  // the largest high of the bins within kAround of each

  PoolOutlineBounds(uint32_t B, int lobes, float const* lobeAngle) {
    std::vector<float> theta(kBins + 1), ax(kBins + 1), ay(kBins + 1), noise(kBins + 1), R(kBins + 1);
    // The bin edges' cosines and sines by rotation from -pi; their error stays far below a
    // float's step, which is all the bounds need.
    const double cw = std::cos(kBinWidth), sw = std::sin(kBinWidth);
    double c = -1.0, s = 0.0;
    for (int b = 0; b <= kBins; ++b) {
      theta[static_cast<std::size_t>(b)] = static_cast<float>(-3.141592653589793 + b * kBinWidth);
      ax[static_cast<std::size_t>(b)] = 1.6f * static_cast<float>(c) + 4.0f;
      ay[static_cast<std::size_t>(b)] = 1.6f * static_cast<float>(s) + 4.0f;
      const double nc = c * cw - s * sw;
      s = s * cw + c * sw;
      c = nc;
    }
    fractalValueNoisePoints(B, 4, ax.data(), ay.data(), noise.data(), kBins + 1);
    int b = 0;
#if defined(__SSE2__)
    for (; b + 4 <= kBins + 1; b += 4)
      poolRadius4(theta.data() + b, noise.data() + b, lobes, lobeAngle, R.data() + b);
#endif
    for (; b <= kBins; ++b) {
      const std::size_t q = static_cast<std::size_t>(b);
      R[q] = poolRadius(theta[q], noise[q], lobes, lobeAngle);
    }
    std::vector<float> binLow(kBins), binHigh(kBins);
    for (std::size_t q = 0; q < kBins; ++q) {
      binLow[q] = std::min(R[q], R[q + 1]);
      binHigh[q] = std::max(R[q], R[q + 1]);
    }
    constexpr float kRoom = 0.008f;
    low.resize(kBins);
    high.resize(kBins);
    for (std::size_t q = 0; q < kBins; ++q) {
      const std::size_t before = (q + kBins - 1) % kBins, after = (q + 1) % kBins;
      low[q] = std::min({binLow[before], binLow[q], binLow[after]}) - kRoom;
      high[q] = std::max({binHigh[before], binHigh[q], binHigh[after]}) + kRoom;
    }
    // The largest high within kAround bins either side, by windows doubled in width: after
    // step t, wide[q] is the largest of the 2^t bins from q on.
    std::vector<float> wide(high), next(kBins);
    for (int t = 0; t < 7; ++t) {
      const std::size_t step = std::size_t{1} << t;
      for (std::size_t q = 0; q < kBins; ++q) next[q] = std::max(wide[q], wide[(q + step) % kBins]);
      wide.swap(next);
    }
    // 128 bins from q - kAround, and 128 more from 2 kAround + 1 - 128 bins later.
    highAround.resize(kBins);
    for (std::size_t q = 0; q < kBins; ++q) {
      const std::size_t first = (q + kBins - kAround) % kBins;
      highAround[q] = std::max(wide[first], wide[(first + 2 * kAround + 1 - 128) % kBins]);
    }
  }

  // Whether every point (u, w) within `spread` of (u0, w0) lies beyond a pool's reach: at
  // outOfReach or farther, or more than 0.051 beyond the high of its rough angle's bin. Such a
  // point lies no nearer than (u0, w0)'s distance less the spread, and its angle within asin of
  // the spread over that distance of (u0, w0)'s; its rough angle's bin (1e-4 radians and a bin
  // of rounding more) then stays within kAround bins, whose highs highAround bounds.
  //
  // The library's asin and atan2 cost more here than the rest of the test: the asin is only
  // compared with a bound, and the sine of that bound settles every ratio but those within a
  // hair of it; the angle is the library's float wherever an estimate within far less than a
  // float's step of it rounds surely.
  bool surelyBeyond(double u0, double w0, double spread, float outOfReach) const {
    const double rho0 = std::sqrt(u0 * u0 + w0 * w0);
    if (!(rho0 > spread)) return false;
    const double ratio = spread / rho0;
    static const double kSineOfBound = std::sin(kAround * kBinWidth - 1e-4 - 3.0 * kBinWidth);
    if (ratio > kSineOfBound * (1.0 - 0x1p-30) &&
        (ratio > kSineOfBound * (1.0 + 0x1p-30) ||
         std::asin(ratio) + 1e-4 + 3.0 * kBinWidth > kAround * kBinWidth))
      return false;
    const int bin = binOf(angleOf(w0, u0));
    const double reach = std::min(static_cast<double>(highAround[static_cast<std::size_t>(bin)]) + 0.052,
                                  static_cast<double>(outOfReach));
    return rho0 - spread > reach;
  }

  // static_cast<float>(std::atan2(w, u)).
  static float angleOf(double w, double u) {
    namespace polar = flesh::detail::tex::polar;
    float angle;
    if (w != 0.0 && u != 0.0 && std::isfinite(w) && std::isfinite(u)) {
      // For doubles the estimate carries a few more roundings than for floats: it lies within
      // 2^-46 of the angle relative to it, the library within 2^-52, and the margin is 2^-40.
      const double estimate = polar::atanEstimate(w, u);
      if (flesh::detail::tex::roundsSurely(estimate, std::fabs(estimate) * 0x1p-40, angle)) return angle;
    }
    return static_cast<float>(std::atan2(w, u));
  }

  // The bin of an angle in about [-pi, pi], wrapped round.
  static constexpr float kPerRadian = static_cast<float>(kBins / 6.283185307179586);
  static int binOf(float angle) {
    return static_cast<int>((angle + 3.1415927f) * kPerRadian + static_cast<float>(kBins)) & (kBins - 1);
  }
#if defined(__SSE2__)
  static __m128i binOf4(__m128 angle) {
    const __m128 at =
        _mm_add_ps(_mm_mul_ps(_mm_add_ps(angle, _mm_set1_ps(3.1415927f)), _mm_set1_ps(kPerRadian)),
                   _mm_set1_ps(static_cast<float>(kBins)));
    return _mm_and_si128(_mm_cvttps_epi32(at), _mm_set1_epi32(kBins - 1));
  }
#endif
};

// An irregular pool of one to three lobes with specks round its rim and six droplets
// beyond it, drawn into a 256 field.
template <class FieldT>
void poolCell(FieldT& f, int c) {
  namespace tex = flesh::detail::tex;
  const uint32_t cu = static_cast<uint32_t>(c);
  Xorshift32 rng{0x6BE3330Eu - cu * 0x7E50EB3Fu};
  const uint32_t A = 77u + 13u * cu, B = 500u + cu;

  const int lobes = 1 + static_cast<int>(2.99f * rng.next());
  float lobeAngle[3] = {0.0f, 0.0f, 0.0f};
  for (int k = 0; k < lobes; ++k) lobeAngle[k] = 6.283f * rng.next();
  const float aspect = 0.75f + 0.25f * rng.next();
  const float turn = 3.14f * rng.next();
  const float ct = tex::cos(turn), st = tex::sin(turn);

  // The outline radius never exceeds 0.47 and nothing reaches 0.05 past it, so a pixel
  // farther out than this stays empty without sampling the outline.
  constexpr float kOutOfReach = 0.53f;
  const PoolOutlineBounds bounds(B, lobes, lobeAngle);
  // The outline's noise is read round the circle of radius 1.6 about (4, 4).
  const ValueNoiseBox outlineNoise(B, 4, 2.0f, 2.0f, 6.0f, 6.0f);

  const int n = f.size;
  const float nf = static_cast<float>(n);
  // The noise a row at a time (see fractalValueNoiseRow): the warp's and the fine variation's
  // x arguments are the same in every row; the outline's is read at each pixel's angle, for
  // the row's pixels near the outline at once.
  const std::size_t un = static_cast<std::size_t>(n);
  std::vector<float> xWarpX(un), xWarpY(un), xFine(un);
  for (int i = 0; i < n; ++i) {
    const float x = (static_cast<float>(i) + 0.5f) / nf - 0.5f;
    xWarpX[static_cast<std::size_t>(i)] = 6.0f * x + 3.0f;
    xWarpY[static_cast<std::size_t>(i)] = 6.0f * x;
    xFine[static_cast<std::size_t>(i)] = 14.0f * x;
  }
  ValueNoiseColumns warpXColumns(3, xWarpX.data(), n), warpYColumns(3, xWarpY.data(), n),
      fineColumns(2, xFine.data(), n);
  std::vector<float> warpX(un), warpY(un), fine(un);
  // The pixels of the row near the outline: column, distance, warped point and angle, the
  // outline's noise point and value at that angle, and the outline's radius there.
  std::vector<int> column(un);
  std::vector<float> rhoOf(un), uAt(un), wAt(un), thetaOf(un), ax(un), ay(un), outline(un), radius(un);
  // The covered pixels of the row: their outline factor k and coverage d.
  std::vector<uint8_t> covered(un);
  std::vector<float> kOf(un), dOf(un);
  // Each column's x, and the row's warped points.
  std::vector<float> xOf(un), uOf(un), wOf(un), rhoRow(un);
  std::vector<int32_t> binRow(un);
  for (int i = 0; i < n; ++i) xOf[static_cast<std::size_t>(i)] = (static_cast<float>(i) + 0.5f) / nf - 0.5f;

  // Blocks of 4 x 4 pixels so far out that no warp brings a pixel of theirs within reach of
  // the outline stay empty without reading their warp. The warp moves a point by at most
  // 0.03 on each axis, so (u, w) by at most 0.0425 / aspect, and a block's pixels lie within
  // its half diagonal of its middle, likewise stretched.
  constexpr int kBlock = 4;
  const int blocks = (n + kBlock - 1) / kBlock;
  std::vector<uint8_t> blockNear(static_cast<std::size_t>(blocks) * static_cast<std::size_t>(blocks), 1);
  for (int by = 0; by < blocks; ++by)
    for (int bx = 0; bx < blocks; ++bx) {
      const int i0 = kBlock * bx, i1 = std::min(i0 + kBlock, n) - 1;
      const int j0 = kBlock * by, j1 = std::min(j0 + kBlock, n) - 1;
      const double mx = (i0 + i1 + 1) / (2.0 * n) - 0.5, my = (j0 + j1 + 1) / (2.0 * n) - 0.5;
      const double half =
          std::sqrt(static_cast<double>((i1 - i0) * (i1 - i0) + (j1 - j0) * (j1 - j0))) / (2.0 * n);
      const double spread = (half + 0.0425) / aspect + 0.001;
      if (bounds.surelyBeyond(ct * mx + st * my, (ct * my - st * mx) / aspect, spread, kOutOfReach))
        blockNear[static_cast<std::size_t>(by) * blocks + bx] = 0;
    }
  std::vector<uint8_t> inReach(un);

  for (int j = 0; j < n; ++j) {
    const float y = (static_cast<float>(j) + 0.5f) / nf - 0.5f;
    for (int i = 0; i < n; ++i)
      inReach[static_cast<std::size_t>(i)] =
          blockNear[static_cast<std::size_t>(j / kBlock) * blocks + static_cast<std::size_t>(i / kBlock)];
    forMarkedRuns(inReach.data(), n, [&](int lo, int hi) {
      warpXColumns.row(A, 6.0f * y, warpX.data(), lo, hi);
      warpYColumns.row(A, 6.0f * y + 9.0f, warpY.data(), lo, hi);
    });
    int reached = 0;
    std::fill(covered.begin(), covered.end(), uint8_t{0});
    // Each column's warped point (u, w), its distance and its angle's bin, four at once.
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) {
      if (!inReach[static_cast<std::size_t>(i)]) continue;  // a block's four columns go together
      const __m128 half = _mm_set1_ps(0.5f), scale = _mm_set1_ps(0.06f), ctv = _mm_set1_ps(ct),
                   stv = _mm_set1_ps(st);
      const __m128 wx = _mm_add_ps(_mm_loadu_ps(xOf.data() + i),
                                   _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(warpX.data() + i), half), scale));
      const __m128 wy =
          _mm_add_ps(_mm_set1_ps(y), _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(warpY.data() + i), half), scale));
      const __m128 u = _mm_add_ps(_mm_mul_ps(ctv, wx), _mm_mul_ps(stv, wy));
      const __m128 w = _mm_div_ps(_mm_sub_ps(_mm_mul_ps(ctv, wy), _mm_mul_ps(stv, wx)), _mm_set1_ps(aspect));
      _mm_storeu_ps(uOf.data() + i, u);
      _mm_storeu_ps(wOf.data() + i, w);
      _mm_storeu_ps(rhoRow.data() + i, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(u, u), _mm_mul_ps(w, w))));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(binRow.data() + i),
                       PoolOutlineBounds::binOf4(roughAngle4(w, u)));
    }
#endif
    for (; i < n; ++i) {
      const std::size_t q = static_cast<std::size_t>(i);
      const float wx = xOf[q] + (warpX[q] - 0.5f) * 0.06f;
      const float wy = y + (warpY[q] - 0.5f) * 0.06f;
      uOf[q] = ct * wx + st * wy;
      wOf[q] = (ct * wy - st * wx) / aspect;
      rhoRow[q] = std::sqrt(uOf[q] * uOf[q] + wOf[q] * wOf[q]);
      binRow[q] = PoolOutlineBounds::binOf(roughAngle(wOf[q], uOf[q]));
    }
    for (i = 0; i < n; ++i) {
      const std::size_t q = static_cast<std::size_t>(i);
      if (!inReach[q]) continue;
      const float x = xOf[q], u = uOf[q], w = wOf[q], rho = rhoRow[q];
      if (rho >= kOutOfReach) continue;
      const int bin = binRow[q];
      const float low = bounds.low[static_cast<std::size_t>(bin)],
                  high = bounds.high[static_cast<std::size_t>(bin)];
      // Far enough inside, e = (R - rho) / 0.12 exceeds 1 and d is 1 whatever R is.
      if (rho < low - 0.121f) {
        kOf[q] = 1.0f;
        dOf[q] = 1.0f;
        covered[q] = 1;
        continue;
      }
      // Far enough outside, d is 0, and only a speck can cover the pixel.
      if (rho > high + 1.0f / 320.0f + 0.001f) {
        if (rho > high + 0.051f) continue;
        if (!(valueNoise(A, 60.0f * x + 11.0f, 60.0f * y + 3.0f) > 0.78f)) continue;
      }
      const std::size_t p = static_cast<std::size_t>(reached++);
      column[p] = i;
      rhoOf[p] = rho;
      uAt[p] = u;
      wAt[p] = w;
    }
    // The reached pixels' angles two at once and then their radii four at once: each pixel's own
    // chain of double operations is long, and the pixels do not wait on each other.
    int at = 0;
#if defined(__SSE2__)
    for (; at + 2 <= reached; at += 2)
      tex::polarAngle2(wAt.data() + at, uAt.data() + at, thetaOf.data() + at, ax.data() + at, ay.data() + at);
#endif
    for (; at < reached; ++at) {
      const std::size_t q = static_cast<std::size_t>(at);
      tex::polarAngle(wAt[q], uAt[q], thetaOf[q], ax[q], ay[q]);
    }
    for (std::size_t q = 0; q < static_cast<std::size_t>(reached); ++q) {
      ax[q] = 1.6f * ax[q] + 4.0f;
      ay[q] = 1.6f * ay[q] + 4.0f;
    }
    outlineNoise.points(ax.data(), ay.data(), outline.data(), reached);
    at = 0;
#if defined(__SSE2__)
    for (; at + 4 <= reached; at += 4)
      poolRadius4(thetaOf.data() + at, outline.data() + at, lobes, lobeAngle, radius.data() + at);
#endif
    for (; at < reached; ++at) {
      const std::size_t q = static_cast<std::size_t>(at);
      radius[q] = poolRadius(thetaOf[q], outline[q], lobes, lobeAngle);
    }
    for (std::size_t p = 0; p < static_cast<std::size_t>(reached); ++p) {
      const int i = column[p];
      const float x = (static_cast<float>(i) + 0.5f) / nf - 0.5f;
      const float rho = rhoOf[p];
      const float R = radius[p];
      float d = tex::clamp01(0.5f - 160.0f * (rho - R));
      if (rho > R && rho < R + 0.05f) {
        const float r = valueNoise(A, 60.0f * x + 11.0f, 60.0f * y + 3.0f);
        if (r > 0.78f) d = tex::maxf(d, tex::minf(12.0f * (r - 0.78f), 1.0f) * (1.0f - (rho - R) / 0.05f));
      }
      if (d <= 0.0f) continue;
      const float e = (R - rho) / 0.12f;
      kOf[static_cast<std::size_t>(i)] = e < 0.0f ? 0.35f : (e > 1.0f ? 1.0f : 0.35f + 0.65f * e);
      dOf[static_cast<std::size_t>(i)] = d;
      covered[static_cast<std::size_t>(i)] = 1;
    }
    // The fine variation, for the covered pixels only.
    const float yFine = 14.0f * y;
    forMarkedRuns(covered.data(), n, [&](int lo, int hi) { fineColumns.row(A, yFine, fine.data(), lo, hi); });
    i = 0;
#if defined(__SSE2__)
    // Four at once where the field is a plain row of floats; the lanes not covered keep theirs.
    if constexpr (std::is_same<FieldT, Field>::value) {
      float* row = f.data.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(n);
      for (; i + 4 <= n; i += 4) {
        uint32_t four;
        std::memcpy(&four, covered.data() + i, sizeof four);
        if (four == 0) continue;
        const __m128 mask = _mm_castsi128_ps(_mm_cmpgt_epi32(
            _mm_unpacklo_epi16(
                _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(four)), _mm_setzero_si128()),
                _mm_setzero_si128()),
            _mm_setzero_si128()));
        const __m128 v = _mm_mul_ps(
            _mm_mul_ps(
                _mm_add_ps(_mm_set1_ps(0.9f), _mm_mul_ps(_mm_set1_ps(0.2f), _mm_loadu_ps(fine.data() + i))),
                _mm_loadu_ps(kOf.data() + i)),
            _mm_loadu_ps(dOf.data() + i));
        _mm_storeu_ps(row + i, _mm_or_ps(_mm_and_ps(mask, v), _mm_andnot_ps(mask, _mm_loadu_ps(row + i))));
      }
    }
#endif
    for (; i < n; ++i) {
      const std::size_t q = static_cast<std::size_t>(i);
      if (covered[q]) f.at(i, j) = (0.9f + 0.2f * fine[q]) * kOf[q] * dOf[q];
    }
  }

  for (int k = 0; k < 6; ++k) {
    const float phi = 6.283f * rng.next();
    const float r = 0.36f + 0.09f * rng.next();
    const float s = 0.004f + 0.006f * rng.next();
    const float stretch = 1.0f + 0.8f * rng.next();
    f.blob(0.5f + r * tex::cos(phi), 0.5f + r * tex::sin(phi), stretch * s, s, phi, 0.55f, 1.2f);
  }
}

// Drop cells 0 to 7 are round drops with a crown and satellites; cells 8 to 15 are drops
// that ran toward +x, a head trailing a narrowing tail with a bead and a little spray.
template <class FieldT>
void dropCell(FieldT& f, int c) {
  namespace tex = flesh::detail::tex;
  Xorshift32 rng{0x3B08027Du + static_cast<uint32_t>(c) * 0x28B7BC6Fu};
  const float U1 = rng.next(), U2 = rng.next(), U3 = rng.next();

  if (c < 8) {
    const float R = 0.15f + 0.09f * U1;
    f.blob(0.5f, 0.5f, R, (0.92f + 0.16f * U3) * R, 3.0f * U2, 0.75f, 1.2f);

    const int bumps = 10 + static_cast<int>(10.0f * rng.next());
    for (int k = 0; k < bumps; ++k) {
      const float phi = 6.283f * rng.next();
      const float d = (0.92f + 0.2f * rng.next()) * R;
      const float r = (0.07f + 0.09f * rng.next()) * R;
      f.blob(0.5f + d * tex::cos(phi), 0.5f + d * tex::sin(phi), 1.8f * r, r, phi, 0.6f, 1.2f);
    }

    const int tries = 4 + static_cast<int>(9.0f * rng.next());
    for (int k = 0; k < tries; ++k) {
      const float uA = rng.next(), uB = rng.next(), uC = rng.next();
      const float dist = (1.35f + 0.55f * uB) * R;
      const float size = 0.008f + 0.014f * uC;
      // A satellite that would cross the cell's edge is left out rather than cut.
      if (dist + size > 0.47f) continue;
      const float beta = 6.283f * uA;
      f.blob(0.5f + dist * tex::cos(beta), 0.5f + dist * tex::sin(beta), 1.5f * size, size, beta, 0.5f, 1.2f);
    }
    return;
  }

  const float m = 0.17f + 0.08f * U1;
  const float o = (0.38f + 0.17f * U2) * m;
  f.blob(0.42f, 0.5f, m, o, 0.0f, 0.8f, 1.2f);

  const float s = 0.12f + 0.1f * U3;
  const float r = 0.42f + 0.8f * m;
  for (int k = 1; k <= 10; ++k) {
    const float q = static_cast<float>(k) / 10.0f;
    const float wobble = 0.008f * rng.next() - 0.004f;
    f.blob(r + q * s, 0.5f + wobble, (0.55f - 0.42f * q) * o, (0.5f - 0.4f * q) * o, 0.0f, 0.6f, 1.2f);
  }

  const float b = 0.28f * o;
  f.blob(r + s + b, 0.5f, b, b, 0.0f, 0.6f, 1.2f);

  const int tries = 3 + static_cast<int>(6.0f * rng.next());
  for (int k = 0; k < tries; ++k) {
    const float uA = rng.next(), uB = rng.next(), uC = rng.next();
    const float x = 0.42f + m + 0.02f + 0.1f * uA;
    const float y = 0.5f + 0.24f * uB - 0.12f;
    const float size = 0.006f + 0.01f * uC;
    if (x + 2.0f * size > 0.96f) continue;
    f.blob(x, y, 1.8f * size, size, tex::atan2(y - 0.5f, x - 0.42f), 0.5f, 1.2f);
  }
}

// Spatter fanning out toward +x from an impact near the left edge: a splash of nine blobs,
// 650 to 899 droplets bunched toward the axis and clustered by noise, some with tails, and
// up to two streaks.
template <class FieldT>
void spatterCell(FieldT& f, int c) {
  namespace tex = flesh::detail::tex;
  const uint32_t cu = static_cast<uint32_t>(c);
  Xorshift32 rng{0x2B80F941u - cu * 0x0CFAE3EFu};
  const uint32_t clusterSeed = 8100u + cu;

  const float spread = 0.35f + 0.25f * rng.next();

  for (int k = 0; k < 9; ++k) {
    const float x = 0.12f + (0.1f * rng.next() + 0.01f);
    const float y = 0.5f + (0.09f * rng.next() - 0.045f);
    const float ry = 0.012f + 0.02f * rng.next();
    const float rx = (1.0f + 0.5f * rng.next()) * ry;
    f.blob(x, y, rx, ry, tex::atan2(y - 0.5f, x - 0.12f + 0.03f), 0.8f, 1.2f);
  }

  const int droplets = 650 + static_cast<int>(250.0f * rng.next());
  for (int k = 0; k < droplets; ++k) {
    const float u1 = rng.next(), u2 = rng.next(), u3 = rng.next();
    const float theta = ((u1 + u2 + u3) - 1.5f) / 1.5f * spread;
    const float r = 0.04f + 0.82f * tex::pow(rng.next(), 0.8f);
    const float ct = tex::cos(theta), st = tex::sin(theta);
    const float x = 0.12f + r * ct, y = 0.5f + r * st;
    // Dropped droplets take no further draws, so the ones after them do not move.
    if (x > 0.97f || y < 0.03f || y > 0.97f) continue;
    if (valueNoise(clusterSeed, 9.0f * x, 9.0f * y) < 0.32f && rng.next() < 0.7f) continue;

    const float g = rng.next();
    const float uR = rng.next();
    const float uA = rng.next();
    const float ry = (0.0022f + 0.012f * g * g * g) * (1.15f - 0.7f * r);
    const float rx = (1.0f + (0.2f + 0.9f * uR) * r * (g + 0.4f)) * ry;
    f.blob(x, y, rx, ry, theta + 0.16f * uA - 0.08f, 0.45f + 0.4f * g, 0.9f);

    if (g > 0.55f && rng.next() < 0.45f) {
      const float L = (2.5f + 3.5f * rng.next()) * ry;
      for (int t7 = 1; t7 <= 7; ++t7) {
        const float t = static_cast<float>(t7) / 7.0f;
        const float s = rx + t * L;
        const float w = (0.34f - 0.2f * t) * ry;
        f.blob(x + s * ct, y + s * st, 1.5f * w, w, theta, 0.45f, 0.8f);
      }
      const float b = 0.38f * ry;
      const float s = rx + L + b;
      f.blob(x + s * ct, y + s * st, b, b, theta, 0.55f, 0.8f);
    }
  }

  const int streaks = static_cast<int>(2.5f * rng.next());
  for (int k = 0; k < streaks; ++k) {
    const float phi = 0.5f * rng.next() - 0.25f;
    const float length = 0.12f + 0.18f * rng.next();
    const float w = 0.004f + 0.004f * rng.next();
    const float cp = tex::cos(phi), sp = tex::sin(phi);
    for (int s = 0; s < 40; ++s) {
      const float t = static_cast<float>(s) / 40.0f;
      f.blob(0.18f + t * length * cp, 0.5f + t * length * sp, 1.6f * w, (1.0f - 0.6f * t) * w, phi, 0.5f,
             0.8f);
    }
  }
}

}  // namespace detail

// Four irregular pools in a 2 x 2 grid of 256 cells; cell c at (256 (c mod 2), 256 (c div 2)).
inline void poolAtlas(std::vector<uint32_t>& pixels, int& size) {
  detail::resetAtlas(pixels, size);
  // One field and one scratch for the four cells (see ShadeScratch).
  Field f(256);
  ShadeScratch scratch;
  for (int c = 0; c < 4; ++c) {
    if (c > 0) std::fill(f.data.begin(), f.data.end(), 0.0f);
    detail::poolCell(f, c);
    shadeField(f, pixels.data(), detail::kAtlasSide, 0.5f, 0.7f, 256 * (c % 2), 256 * (c / 2),
               300u + static_cast<uint32_t>(c), scratch);
  }
}

// Sixteen drops in a 4 x 4 grid of 128 cells; cell c at (128 (c mod 4), 128 (c div 4)).
// Cells 0 to 7 are round, 8 to 15 run toward +x.
inline void dropAtlas(std::vector<uint32_t>& pixels, int& size) {
  detail::resetAtlas(pixels, size);
  for (int c = 0; c < 16; ++c) {
    Field f(128);
    detail::dropCell(f, c);
    shadeField(f, pixels.data(), detail::kAtlasSide, 0.3f, 0.7f, 128 * (c % 4), 128 * (c / 4),
               1200u + static_cast<uint32_t>(c));
  }
}

// Four spatters in a 2 x 2 grid of 256 cells, placed like the pools, each fanning toward +x.
inline void spatterAtlas(std::vector<uint32_t>& pixels, int& size) {
  detail::resetAtlas(pixels, size);
  // One field and one scratch for the four cells (see ShadeScratch).
  Field f(256);
  ShadeScratch scratch;
  for (int c = 0; c < 4; ++c) {
    if (c > 0) std::fill(f.data.begin(), f.data.end(), 0.0f);
    detail::spatterCell(f, c);
    shadeField(f, pixels.data(), detail::kAtlasSide, 0.33f, 0.7f, 256 * (c % 2), 256 * (c / 2),
               7000u + static_cast<uint32_t>(c), scratch);
  }
}

}  // namespace bfx
}  // namespace flesh
