// Words on pictures: every sign a label uses has its own glyph, sizes add up as drawn, lower
// case reads as capitals, text is cut at a picture's edges, and the two kinds of pixels get the
// same dots.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"

namespace {

// The dots of one glyph, drawn alone, as rows of '#' and '.'.
std::string dots(char c) {
  const int w = text::width(std::string(1, c), 1), h = text::height(std::string(1, c), 1);
  std::string out(static_cast<std::size_t>(w * h), '.');
  text::forEachPixel(std::string(1, c), 0, 0, 1,
                     [&](int x, int y) { out[static_cast<std::size_t>(y * w + x)] = '#'; });
  return out;
}

TEST(Text, EverySignHasAGlyphOfItsOwn) {
  const std::string signs = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ.,:;-+/()[]%=_'\"!?<>#*|";
  std::set<std::string> seen;
  for (char c : signs) {
    const std::string d = dots(c);
    EXPECT_NE(d.find('#'), std::string::npos) << c << " draws something";
    EXPECT_TRUE(seen.insert(d).second) << c << " looks like another sign";
  }
  EXPECT_EQ(dots('a'), dots('A'));
  EXPECT_EQ(dots('z'), dots('Z'));
  EXPECT_EQ(dots('~'), dots('?')) << "a sign the font lacks";
  EXPECT_EQ(dots(' ').find('#'), std::string::npos);
}

TEST(Text, SizesAreWhatIsDrawn) {
  for (const std::string s : {"0.40 S", "FRONT", "M", "1", "GRID 0.5 M\nSIDE", "a\nlonger line"}) {
    for (int scale : {1, 2, 3}) {
      int right = -1, bottom = -1;
      text::forEachPixel(s, 10, 20, scale, [&](int x, int y) {
        right = std::max(right, x);
        bottom = std::max(bottom, y);
      });
      EXPECT_LE(right + 1 - 10, text::width(s, scale)) << s;
      EXPECT_GE(right + 1 - 10, text::width(s, scale) - scale) << s << ": the widest line reaches its end";
      EXPECT_LE(bottom + 1 - 20, text::height(s, scale)) << s;
    }
  }
  EXPECT_EQ(text::width("11", 2), 2 * (3 + 1 + 3));
  EXPECT_EQ(text::height("1\n1", 1), 5 + 2 + 5);
  EXPECT_EQ(text::width("", 3), 0);
}

TEST(Text, IsCutAtTheEdgesAndTheSameOnBothKindsOfPixels) {
  const int w = 30, h = 12;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w * h * 3), 0);
  std::vector<std::uint32_t> words(static_cast<std::size_t>(w * h), 0);
  const text::RgbBytes a{rgb.data(), w, h};
  const text::ArgbWords b{words.data(), w, h};
  // Half of it lies outside, on every side.
  for (int x : {-8, 20}) {
    for (int y : {-6, 6}) {
      text::draw(a, "W8", x, y, 2, 0xFF30A0F0);
      text::draw(b, "W8", x, y, 2, 0x0030A0F0);
    }
  }
  int lit = 0;
  for (int i = 0; i < w * h; ++i) {
    const bool on = rgb[3 * i] != 0;
    lit += on ? 1 : 0;
    EXPECT_EQ(on, words[static_cast<std::size_t>(i)] != 0) << "pixel " << i;
    if (on) {
      EXPECT_EQ(rgb[3 * i], 0x30);
      EXPECT_EQ(rgb[3 * i + 2], 0xF0);
      EXPECT_EQ(words[static_cast<std::size_t>(i)], 0xFF30A0F0u) << "drawn opaque";
    }
  }
  EXPECT_GT(lit, 20);
  const int boxWidth = text::label(a, "1", 0, 0, 1, 0xFFFFFFFF, 0xFF102030);
  EXPECT_EQ(boxWidth, 3 + 2);
  EXPECT_EQ(rgb[0], 0x10) << "the box behind the text";
}

}  // namespace
