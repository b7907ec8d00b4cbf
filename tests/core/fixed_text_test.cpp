// The recordings' hand-made number text against the C library's own "%.3f" and "%.1f".
#include "core/fixed_text.h"

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string hand(float v, int decimals) {
  char buf[64];
  char* end = fixedText(buf, v, decimals);
  return std::string(buf, end);
}

std::string library(float v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, decimals == 3 ? "%.3f" : "%.1f", static_cast<double>(v));
  return buf;
}

TEST(FixedText, WritesWhatTheLibraryWritesForEveryKindOfNumber) {
  // Exact ties (a half at the last place, which the library rounds to even), signs of zero, the
  // edges of the fast path, and what is not a number.
  const float edges[] = {0.0f,   -0.0f, 0.0625f, 0.1875f, -0.0625f, 0.0005f,   -0.0004f,  0.25f, 2.5e-4f,
                         1.0f,   -1.0f, 0.05f,   0.15f,   0.25f,    0.35f,     999.9995f, 1e6f,  4294967.5f,
                         4.5e9f, 1e12f, 1.2e15f, -3e15f,  INFINITY, -INFINITY, NAN,       1e38f, 0.95f};
  for (float v : edges) {
    EXPECT_EQ(hand(v, 3), library(v, 3)) << v;
    EXPECT_EQ(hand(v, 1), library(v, 1)) << v;
  }
  std::mt19937 rng(7);
  for (int seed = 0; seed < 200000; ++seed) {
    const float scale = std::pow(10.0f, static_cast<float>(rng() % 12) - 4.0f);
    const float v = (static_cast<float>(rng()) / 4294967296.0f - 0.5f) * scale;
    ASSERT_EQ(hand(v, 3), library(v, 3)) << v;
    ASSERT_EQ(hand(v, 1), library(v, 1)) << v;
  }
}

}  // namespace
