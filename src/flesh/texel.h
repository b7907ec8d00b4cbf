// Channel conversion, pixel packing and the few transcendental functions that the texture
// generators share.
//
// Generated textures must come out bit for bit the same on both builds, whose C runtimes
// round the single-precision sin, cos, atan2, exp and pow differently in the last bit. The
// generators therefore call the double versions and round once: a float result then differs
// only when the double results straddle a float rounding boundary, which is far rarer.
#pragma once

#include <cmath>
#include <cstdint>

namespace flesh {
namespace detail {
namespace tex {

inline float sin(float x) { return static_cast<float>(std::sin(static_cast<double>(x))); }
inline float cos(float x) { return static_cast<float>(std::cos(static_cast<double>(x))); }
inline float atan2(float y, float x) {
  return static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x)));
}
inline float exp(float x) { return static_cast<float>(std::exp(static_cast<double>(x))); }
inline float pow(float x, float e) {
  return static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(e)));
}

// Plain minimum and maximum for finite values; the library versions are calls on this target
// and sit in the generators' inner loops.
inline float minf(float a, float b) { return b < a ? b : a; }
inline float maxf(float a, float b) { return a < b ? b : a; }

inline float clamp01(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }
inline float clampf(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }

// A channel in 0..255 units, truncated toward zero: the skin textures' rule. Not a number
// gives 0, so a broken sample can never reach an undefined conversion.
inline uint32_t truncByte(float c) {
  if (!(c > 0.0f)) return 0;
  if (c >= 255.0f) return 255;
  return static_cast<uint32_t>(c);
}

// A channel in 0..1 units, rounded to the nearest byte: the blood effects' rule. Not a
// number gives 0.
inline uint32_t roundUnit(float c) {
  if (!(c >= 0.0f)) return 0;
  if (c > 1.0f) return 255;
  return static_cast<uint32_t>(c * 255.0f + 0.5f);
}

inline uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  return (a << 24) | (r << 16) | (g << 8) | b;
}

inline uint32_t alphaOf(uint32_t px) { return px >> 24; }
inline uint32_t redOf(uint32_t px) { return (px >> 16) & 0xFFu; }
inline uint32_t greenOf(uint32_t px) { return (px >> 8) & 0xFFu; }
inline uint32_t blueOf(uint32_t px) { return px & 0xFFu; }

}  // namespace tex
}  // namespace detail
}  // namespace flesh
