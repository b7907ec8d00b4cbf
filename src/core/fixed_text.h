#pragma once
// Numbers as "%.3f" and "%.1f" write them in the C locale with exact decimal rounding (ties to even,
// "-0.000" for a small negative), formatted by hand: a recorded frame holds about a thousand of
// them, and both builds then write the same text whatever their runtimes round to.
#include <cmath>
#include <cstdint>
#include <cstdio>

// Writes `value` with 3 or 1 decimals at p and returns the end (no terminating zero). A number too
// large or not finite goes through the runtime.
inline char* fixedText(char* p, float value, int decimals) {
  const double scale = decimals == 3 ? 1000.0 : 10.0;
  const double scaled = static_cast<double>(value) * scale;  // exact: 24 bits times at most 10
  if (!std::isfinite(scaled) || std::fabs(scaled) > 1e15) {
    return p + std::sprintf(p, decimals == 3 ? "%.3f" : "%.1f", static_cast<double>(value));
  }
  // To the nearest integer, ties to even, in the default rounding of double arithmetic: adding and
  // taking away 1.5 * 2^52 leaves no fraction for any |x| below 2^51.
  constexpr double kRound = 6755399441055744.0;
  volatile double shifted = std::fabs(scaled) + kRound;
  const double rounded = shifted - kRound;
  if (std::signbit(value)) *p++ = '-';
  const std::uint32_t unit = decimals == 3 ? 1000 : 10;
  char digits[24];
  int k = 0;
  std::uint32_t part;
  if (rounded < 4294967296.0) {
    const std::uint32_t n = static_cast<std::uint32_t>(rounded);
    std::uint32_t whole = n / unit;
    part = n % unit;
    do {
      digits[k++] = static_cast<char>('0' + whole % 10);
      whole /= 10;
    } while (whole);
  } else {
    const unsigned long long n = static_cast<unsigned long long>(rounded);
    unsigned long long whole = n / unit;
    part = static_cast<std::uint32_t>(n % unit);
    do {
      digits[k++] = static_cast<char>('0' + whole % 10);
      whole /= 10;
    } while (whole);
  }
  while (k) *p++ = digits[--k];
  *p++ = '.';
  for (std::uint32_t d = unit / 10; d; d /= 10) {
    *p++ = static_cast<char>('0' + part / d);
    part %= d;
  }
  return p;
}
