// The pictures' PNG writer: what it writes reads back pixel for pixel whatever the picture
// (every row filter gets its turn on noise, gradients and flat areas), smooth pictures come out
// far smaller than their pixels, and a damaged file reads as nothing.
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "common/png.h"

namespace {

struct Picture {
  int width, height, channels;
  std::vector<std::uint8_t> pixels;
};

// Flat, gradient and noisy areas side by side, from a seed.
Picture makePicture(unsigned seed) {
  std::mt19937 rng(seed);
  Picture p{1 + static_cast<int>(rng() % 70), 1 + static_cast<int>(rng() % 50), rng() % 2 ? 4 : 3, {}};
  const int kind = static_cast<int>(rng() % 3);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      for (int c = 0; c < p.channels; ++c) {
        std::uint8_t v = 0;
        if (kind == 0) v = static_cast<std::uint8_t>(rng());
        if (kind == 1) v = static_cast<std::uint8_t>(x * 7 + y * 3 + c * 50);
        if (kind == 2) v = static_cast<std::uint8_t>((x / 8 + y / 8) % 2 ? 200 : 30 + c);
        p.pixels.push_back(v);
      }
  return p;
}

TEST(Png, WhatIsWrittenReadsBackPixelForPixel) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    const Picture p = makePicture(seed);
    const std::vector<std::uint8_t> file = png::encode(p.width, p.height, p.channels, p.pixels.data());
    ASSERT_FALSE(file.empty()) << "seed " << seed;
    const png::Image read = png::decode(file);
    ASSERT_EQ(read.width, p.width) << "seed " << seed;
    ASSERT_EQ(read.height, p.height);
    ASSERT_EQ(read.channels, p.channels);
    ASSERT_EQ(read.pixels, p.pixels) << "seed " << seed;
  }
}

TEST(Png, ASmoothPictureIsCompressedAndADamagedFileReadsAsNothing) {
  const int w = 640, h = 480;
  std::vector<std::uint8_t> px;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      px.push_back(static_cast<std::uint8_t>(x / 3));
      px.push_back(static_cast<std::uint8_t>(y / 2));
      px.push_back(static_cast<std::uint8_t>((x / 40 + y / 40) % 2 ? 220 : 40));
    }
  std::vector<std::uint8_t> file = png::encode(w, h, 3, px.data());
  EXPECT_LT(file.size(), px.size() / 50) << "a gradient and a checkerboard compress well";
  EXPECT_EQ(png::decode(file).pixels, px);
  file[file.size() / 2] ^= 0x40;
  EXPECT_TRUE(png::decode(file).pixels.empty()) << "the chunk's check finds the damage";
  EXPECT_TRUE(png::decode({}).pixels.empty());
  EXPECT_TRUE(png::encode(0, 10, 3, px.data()).empty());
  EXPECT_TRUE(png::encode(10, 10, 2, px.data()).empty()) << "only RGB and RGBA";
}

}  // namespace
