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

}  // namespace tex
}  // namespace detail
}  // namespace flesh
