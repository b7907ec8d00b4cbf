// The texture generators' rounded functions (texel.h) without the library calls where the
// rounding is certain: the angle of a point with its cosine and sine, exp, and the remainder
// of an angle by a turn.
//
// The library's double atan2, sin, cos and exp cost more than everything else a pixel of the
// pool atlas does. Their float roundings are found here from a double estimate known to lie
// within a small margin of the library's double result: when every double in that margin
// rounds to one float, the library's own result rounds to it too, whatever runtime it came
// from. Only the rare estimates that straddle a float's rounding boundary call the library, so
// every build still gives what its own library would have given.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "flesh/texel.h"

namespace flesh {
namespace detail {
namespace tex {

// The float that every double within err of v rounds to, if there is one.
inline bool roundsSurely(double v, double err, float& out) {
  const float lo = static_cast<float>(v - err), hi = static_cast<float>(v + err);
  if (lo != hi) return false;
  out = lo;
  return true;
}

namespace polar {

// atan(j / 8) for j = 0..8, each the double nearest to it.
constexpr double kAtanEighths[9] = {
    0.0,
    0x1.fd5ba9aac2f6ep-4,
    0x1.f5b75f92c80ddp-3,
    0x1.6f61941e4def1p-2,
    0x1.dac670561bb4fp-2,
    0x1.1e00babdefeb4p-1,
    0x1.4978fa3269ee1p-1,
    0x1.700a7c5784634p-1,
    0x1.921fb54442d18p-1,
};
constexpr double kHalfPi = 0x1.921fb54442d18p+0;
constexpr double kPi = 0x1.921fb54442d18p+1;

// How far atanEstimate may lie from the true angle, relative to the angle: its own error is
// below 2^-50 of it, the library's below 2^-52; the rest is room.
inline double angleMargin(double theta) { return std::fabs(theta) * 0x1p-47; }
// How far the cosine and sine estimates may lie from the true values of the rounded angle:
// about 2^-48 comes from the angle's error, the rest is room.
constexpr double kCosSinMargin = 0x1p-45;

// atan2(y, x) for finite x and y that are not both zero, within angleMargin of it.
//
// The ratio of the smaller to the larger magnitude, t in [0, 1], is moved to the nearest
// eighth b: atan t = atan b + atan z with z = (t - b) / (1 + t b) and |z| <= 1/16, whose
// series to z^15 leaves less than 2^-64 of z. For x and y that are floats, the numerator and
// denominator of z are exact in double (b has three bits and, for b > 0, the smaller
// magnitude is within 2^5 of the larger), so z carries one rounding.
inline double atanEstimate(double y, double x) {
  const double ax = std::fabs(x), ay = std::fabs(y);
  const bool steep = ay > ax;
  const double num = steep ? ax : ay, den = steep ? ay : ax;
  const int j = static_cast<int>(num / den * 8.0 + 0.5);
  const double b = 0.125 * j;
  const double z = (num - b * den) / (den + b * num);
  const double z2 = z * z;
  const double series =
      -1.0 / 3 +
      z2 * (1.0 / 5 +
            z2 * (-1.0 / 7 + z2 * (1.0 / 9 + z2 * (-1.0 / 11 + z2 * (1.0 / 13 + z2 * (-1.0 / 15))))));
  double a = kAtanEighths[j] + (z + z * z2 * series);
  if (steep) a = kHalfPi - a;
  if (x < 0.0) a = kPi - a;
  return y < 0.0 ? -a : a;
}

// 2^(j / 32) for j = 0..31, each the double nearest to it.
constexpr double kExp2Thirtyseconds[32] = {
    0x1p+0,
    0x1.059b0d3158574p+0,
    0x1.0b5586cf9890fp+0,
    0x1.11301d0125b51p+0,
    0x1.172b83c7d517bp+0,
    0x1.1d4873168b9aap+0,
    0x1.2387a6e756238p+0,
    0x1.29e9df51fdee1p+0,
    0x1.306fe0a31b715p+0,
    0x1.371a7373aa9cbp+0,
    0x1.3dea64c123422p+0,
    0x1.44e086061892dp+0,
    0x1.4bfdad5362a27p+0,
    0x1.5342b569d4f82p+0,
    0x1.5ab07dd485429p+0,
    0x1.6247eb03a5585p+0,
    0x1.6a09e667f3bcdp+0,
    0x1.71f75e8ec5f74p+0,
    0x1.7a11473eb0187p+0,
    0x1.82589994cce13p+0,
    0x1.8ace5422aa0dbp+0,
    0x1.93737b0cdc5e5p+0,
    0x1.9c49182a3f09p+0,
    0x1.a5503b23e255dp+0,
    0x1.ae89f995ad3adp+0,
    0x1.b7f76f2fb5e47p+0,
    0x1.c199bdd85529cp+0,
    0x1.cb720dcef9069p+0,
    0x1.d5818dcfba487p+0,
    0x1.dfc97337b9b5fp+0,
    0x1.ea4afa2a490dap+0,
    0x1.f50765b6e454p+0,
};

// How far expEstimate may lie from exp, relative to it: its own error is below 2^-51.
inline double expMargin(double v) { return v * 0x1p-47; }

// exp(x) for x in [-700, 700], within expMargin of it: x = (32 k + j) ln 2 / 32 + r with
// |r| <= ln 2 / 64, exp r by its series to r^6 (what is left is below 2^-57 of it), times
// 2^(j/32) from the table and 2^k. The high part of ln 2 / 32 has 32 bits, so for x a float
// n ln2Hi and x - n ln2Hi are exact.
inline double expEstimate(double x) {
  constexpr double kThirtyTwoOverLn2 = 0x1.71547652b82fep+5;
  constexpr double kLn2Hi = 0x1.62e42feep-6;
  constexpr double kLn2Lo = 0x1.a39ef35793c76p-38;
  const int n = static_cast<int>(x * kThirtyTwoOverLn2 + (x < 0.0 ? -0.5 : 0.5));
  const double r = (x - n * kLn2Hi) - n * kLn2Lo;
  const double r2 = r * r;
  // 1 + r + r^2/2 + ... + r^6/720, in two halves to shorten the chain.
  const double low = 1.0 + r * (1.0 + r * 0.5);
  const double high = r * (1.0 / 6 + r * (1.0 / 24 + r * (1.0 / 120 + r * (1.0 / 720))));
  const double p = low + r2 * high;
  const uint64_t bits = static_cast<uint64_t>((n >> 5) + 1023) << 52;
  double scale;
  std::memcpy(&scale, &bits, sizeof scale);
  return p * kExp2Thirtyseconds[n & 31] * scale;
}

// The cosine and sine of the float angle theta that (y, x), at angle `precise` within
// angleMargin, rounds to, within kCosSinMargin of them. With (y, x) at distance r and
// e = theta - precise, within a float's rounding, cos theta = (x cos e - y sin e) / r
// = x/r - (y/r) e - (x/r) e^2 / 2 to far below a double's last place; the sine likewise.
inline void cosSinEstimate(double y, double x, float theta, double precise, double& c, double& s) {
  const double r = std::sqrt(x * x + y * y);
  const double cr = x / r, sr = y / r;
  const double e = static_cast<double>(theta) - precise;
  const double half = 0.5 * e * e;
  c = cr - sr * e - cr * half;
  s = sr + cr * e - sr * half;
}

}  // namespace polar

// tex::exp(x).
inline float expRounded(float x) {
  if (!(x >= -700.0f && x <= 700.0f)) return tex::exp(x);
  const double v = polar::expEstimate(x);
  float out;
  return roundsSurely(v, polar::expMargin(v), out) ? out : tex::exp(x);
}

// std::remainder(x, turn) for a turn > 0 and |x| below 2^20 turns, exactly: the remainder is
// always a float, and x - n turn is exact in double for such x, so the nearest n, ties to
// even, is found by comparing that difference with half a turn.
inline float remainderByTurn(float x, float turn) {
  if (!(turn > 0.0f && std::fabs(x) < 1048576.0f * turn)) return std::remainder(x, turn);
  const double t = turn, half = 0.5 * t;
  // Any n within one of the nearest will do: the steps below settle it.
  int n = static_cast<int>(static_cast<double>(x) * (1.0 / t));
  double rest = x - n * t;
  if (rest > half || (rest == half && (n & 1))) {
    ++n;
    rest -= t;
  } else if (rest < -half || (rest == -half && (n & 1))) {
    --n;
    rest += t;
  }
  // A zero remainder keeps the sign of x.
  return rest == 0.0 ? std::copysign(0.0f, x) : static_cast<float>(rest);
}

// theta = tex::atan2(y, x), c = tex::cos(theta), s = tex::sin(theta).
inline void polarAngle(float y, float x, float& theta, float& c, float& s) {
  if (!(x != 0.0f && y != 0.0f && std::isfinite(x) && std::isfinite(y))) {
    theta = tex::atan2(y, x);
    c = tex::cos(theta);
    s = tex::sin(theta);
    return;
  }
  const double xd = x, yd = y;
  double precise = polar::atanEstimate(yd, xd);
  if (!roundsSurely(precise, polar::angleMargin(precise), theta)) {
    precise = std::atan2(yd, xd);
    theta = static_cast<float>(precise);
  }
  double ce, se;
  polar::cosSinEstimate(yd, xd, theta, precise, ce, se);
  if (!roundsSurely(ce, polar::kCosSinMargin, c)) c = tex::cos(theta);
  if (!roundsSurely(se, polar::kCosSinMargin, s)) s = tex::sin(theta);
}

#if defined(__SSE2__)
// Two lanes of the above, each lane doing the scalar function's double operations in its order
// (SSE2's packed add, subtract, multiply, divide and square root round as the scalar ones do),
// so every lane has the scalar bits. A lane the scalar function would settle by the library, or
// whose input it takes another path for, is handed back to it.
namespace polar {

inline __m128d select2(__m128d mask, __m128d yes, __m128d no) {
  return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
}

// Two doubles from a table at the lanes' indices.
inline __m128d gather2(double const* table, __m128i at) {
  return _mm_set_pd(table[_mm_cvtsi128_si32(_mm_srli_si128(at, 4))], table[_mm_cvtsi128_si32(at)]);
}

// The int32 lanes 0 and 1 of `v` widened to masks of the two double lanes.
inline __m128d wideMask2(__m128i v) {
  return _mm_castsi128_pd(_mm_shuffle_epi32(v, _MM_SHUFFLE(1, 1, 0, 0)));
}

inline __m128d atanEstimate2(__m128d y, __m128d x) {
  const __m128d sign = _mm_set1_pd(-0.0), zero = _mm_setzero_pd();
  const __m128d ax = _mm_andnot_pd(sign, x), ay = _mm_andnot_pd(sign, y);
  const __m128d steep = _mm_cmpgt_pd(ay, ax);
  const __m128d num = select2(steep, ax, ay), den = select2(steep, ay, ax);
  const __m128i j =
      _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(_mm_div_pd(num, den), _mm_set1_pd(8.0)), _mm_set1_pd(0.5)));
  const __m128d b = _mm_mul_pd(_mm_set1_pd(0.125), _mm_cvtepi32_pd(j));
  const __m128d z = _mm_div_pd(_mm_sub_pd(num, _mm_mul_pd(b, den)), _mm_add_pd(den, _mm_mul_pd(b, num)));
  const __m128d z2 = _mm_mul_pd(z, z);
  auto c = [](double v) { return _mm_set1_pd(v); };
  __m128d series = _mm_add_pd(c(1.0 / 13), _mm_mul_pd(z2, c(-1.0 / 15)));
  series = _mm_add_pd(c(-1.0 / 11), _mm_mul_pd(z2, series));
  series = _mm_add_pd(c(1.0 / 9), _mm_mul_pd(z2, series));
  series = _mm_add_pd(c(-1.0 / 7), _mm_mul_pd(z2, series));
  series = _mm_add_pd(c(1.0 / 5), _mm_mul_pd(z2, series));
  series = _mm_add_pd(c(-1.0 / 3), _mm_mul_pd(z2, series));
  __m128d a = _mm_add_pd(gather2(kAtanEighths, j), _mm_add_pd(z, _mm_mul_pd(_mm_mul_pd(z, z2), series)));
  a = select2(steep, _mm_sub_pd(c(kHalfPi), a), a);
  a = select2(_mm_cmplt_pd(x, zero), _mm_sub_pd(c(kPi), a), a);
  return select2(_mm_cmplt_pd(y, zero), _mm_xor_pd(sign, a), a);
}

// expEstimate of two lanes.
inline __m128d expEstimate2(__m128d x) {
  constexpr double kThirtyTwoOverLn2 = 0x1.71547652b82fep+5;
  constexpr double kLn2Hi = 0x1.62e42feep-6;
  constexpr double kLn2Lo = 0x1.a39ef35793c76p-38;
  auto c = [](double v) { return _mm_set1_pd(v); };
  const __m128d halfAway = select2(_mm_cmplt_pd(x, _mm_setzero_pd()), c(-0.5), c(0.5));
  const __m128i n = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(x, c(kThirtyTwoOverLn2)), halfAway));
  const __m128d nd = _mm_cvtepi32_pd(n);
  const __m128d r = _mm_sub_pd(_mm_sub_pd(x, _mm_mul_pd(nd, c(kLn2Hi))), _mm_mul_pd(nd, c(kLn2Lo)));
  const __m128d r2 = _mm_mul_pd(r, r);
  const __m128d low = _mm_add_pd(c(1.0), _mm_mul_pd(r, _mm_add_pd(c(1.0), _mm_mul_pd(r, c(0.5)))));
  __m128d high = _mm_add_pd(c(1.0 / 120), _mm_mul_pd(r, c(1.0 / 720)));
  high = _mm_add_pd(c(1.0 / 24), _mm_mul_pd(r, high));
  high = _mm_add_pd(c(1.0 / 6), _mm_mul_pd(r, high));
  high = _mm_mul_pd(r, high);
  const __m128d p = _mm_add_pd(low, _mm_mul_pd(r2, high));
  const __m128i exponent = _mm_add_epi32(_mm_srai_epi32(n, 5), _mm_set1_epi32(1023));
  const __m128d scale =
      _mm_castsi128_pd(_mm_slli_epi64(_mm_unpacklo_epi32(exponent, _mm_setzero_si128()), 52));
  const __m128i slot = _mm_and_si128(n, _mm_set1_epi32(31));
  return _mm_mul_pd(_mm_mul_pd(p, gather2(kExp2Thirtyseconds, slot)), scale);
}

// roundsSurely of two lanes: the floats in the low two lanes of `out`, and a mask of the double
// lanes that are sure.
inline __m128d roundsSurely2(__m128d v, __m128d err, __m128& out) {
  const __m128 lo = _mm_cvtpd_ps(_mm_sub_pd(v, err)), hi = _mm_cvtpd_ps(_mm_add_pd(v, err));
  out = lo;
  return wideMask2(_mm_castps_si128(_mm_cmpeq_ps(lo, hi)));
}

}  // namespace polar

// remainderByTurn of the low two lanes of x, for a turn > 0; `sure` gets the lanes (bits 0 and
// 1) it took the scalar function's own path for, the others are left to it.
inline __m128 remainderByTurn2(__m128 x, float turn, int& sure) {
  using namespace polar;
  sure =
      _mm_movemask_ps(_mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), x), _mm_set1_ps(1048576.0f * turn))) & 3;
  const double t = turn;
  const __m128d tv = _mm_set1_pd(t), half = _mm_set1_pd(0.5 * t), minusHalf = _mm_set1_pd(-(0.5 * t));
  const __m128d xd = _mm_cvtps_pd(x);
  const __m128i n = _mm_cvttpd_epi32(_mm_mul_pd(xd, _mm_set1_pd(1.0 / t)));
  __m128d rest = _mm_sub_pd(xd, _mm_mul_pd(_mm_cvtepi32_pd(n), tv));
  const __m128d odd = wideMask2(_mm_cmpeq_epi32(_mm_and_si128(n, _mm_set1_epi32(1)), _mm_set1_epi32(1)));
  const __m128d up = _mm_or_pd(_mm_cmpgt_pd(rest, half), _mm_and_pd(_mm_cmpeq_pd(rest, half), odd));
  const __m128d down = _mm_andnot_pd(
      up, _mm_or_pd(_mm_cmplt_pd(rest, minusHalf), _mm_and_pd(_mm_cmpeq_pd(rest, minusHalf), odd)));
  rest = select2(up, _mm_sub_pd(rest, tv), select2(down, _mm_add_pd(rest, tv), rest));
  // A zero remainder keeps the sign of x.
  const __m128i zero = _mm_castpd_si128(_mm_cmpeq_pd(rest, _mm_setzero_pd()));
  const __m128 f = _mm_cvtpd_ps(rest);
  const __m128 zeroF = _mm_castsi128_ps(_mm_shuffle_epi32(zero, _MM_SHUFFLE(3, 3, 2, 0)));
  return _mm_or_ps(_mm_and_ps(zeroF, _mm_and_ps(x, _mm_set1_ps(-0.0f))), _mm_andnot_ps(zeroF, f));
}

// polarAngle of the two points (y[0], x[0]) and (y[1], x[1]).
inline void polarAngle2(float const* y, float const* x, float* theta, float* c, float* s) {
  using namespace polar;
  const __m128 yf = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<double const*>(y)));
  const __m128 xf = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<double const*>(x)));
  // The scalar path's own: no zero, and finite (a magnitude below infinity). The margins would
  // hand such lanes back too, but a point at the origin would index the table by 0 / 0.
  const __m128 inf = _mm_set1_ps(INFINITY), signF = _mm_set1_ps(-0.0f);
  const __m128 usable = _mm_and_ps(
      _mm_and_ps(_mm_cmpneq_ps(xf, _mm_setzero_ps()), _mm_cmpneq_ps(yf, _mm_setzero_ps())),
      _mm_and_ps(_mm_cmplt_ps(_mm_andnot_ps(signF, xf), inf), _mm_cmplt_ps(_mm_andnot_ps(signF, yf), inf)));
  if ((_mm_movemask_ps(usable) & 3) != 3) {
    polarAngle(y[0], x[0], theta[0], c[0], s[0]);
    polarAngle(y[1], x[1], theta[1], c[1], s[1]);
    return;
  }
  const __m128d xd = _mm_cvtps_pd(xf), yd = _mm_cvtps_pd(yf);
  const __m128d precise = atanEstimate2(yd, xd);
  __m128 thetaF;
  const __m128d sureAngle = roundsSurely2(
      precise, _mm_mul_pd(_mm_andnot_pd(_mm_set1_pd(-0.0), precise), _mm_set1_pd(0x1p-47)), thetaF);
  const __m128d r = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(xd, xd), _mm_mul_pd(yd, yd)));
  const __m128d cr = _mm_div_pd(xd, r), sr = _mm_div_pd(yd, r);
  const __m128d e = _mm_sub_pd(_mm_cvtps_pd(thetaF), precise);
  const __m128d half = _mm_mul_pd(_mm_mul_pd(_mm_set1_pd(0.5), e), e);
  const __m128d ce = _mm_sub_pd(_mm_sub_pd(cr, _mm_mul_pd(sr, e)), _mm_mul_pd(cr, half));
  const __m128d se = _mm_sub_pd(_mm_add_pd(sr, _mm_mul_pd(cr, e)), _mm_mul_pd(sr, half));
  __m128 cF, sF;
  const __m128d margin = _mm_set1_pd(kCosSinMargin);
  const __m128d sure =
      _mm_and_pd(sureAngle, _mm_and_pd(roundsSurely2(ce, margin, cF), roundsSurely2(se, margin, sF)));
  alignas(16) float lanes[3][4];
  _mm_store_ps(lanes[0], thetaF);
  _mm_store_ps(lanes[1], cF);
  _mm_store_ps(lanes[2], sF);
  const int sureLanes = _mm_movemask_pd(sure);
  for (int l = 0; l < 2; ++l) {
    if (sureLanes & (1 << l)) {
      theta[l] = lanes[0][l], c[l] = lanes[1][l], s[l] = lanes[2][l];
    } else {
      polarAngle(y[l], x[l], theta[l], c[l], s[l]);
    }
  }
}
#endif

}  // namespace tex
}  // namespace detail
}  // namespace flesh
