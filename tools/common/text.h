// Words on pictures: a small bitmap font of capitals, digits and the signs a label needs, five
// dots high, drawn at a whole-number scale into RGB bytes or 0xAARRGGBB words (the stand-in's
// rasteriser targets). Lower case is drawn as capitals; a character the font lacks as '?'.
// Lines break at '\n'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace text {

constexpr int kRows = 5;     // dots of a glyph, top to bottom
constexpr int kGap = 1;      // dots between glyphs
constexpr int kLeading = 2;  // dots between lines

struct Glyph {
  char c;
  std::uint8_t width;        // dots
  std::uint8_t rows[kRows];  // the leftmost dot in the highest bit of `width`
};

namespace detail {

// The digits are the texture tool's first 3 x 5 font; the rest follow their style.
constexpr Glyph kGlyphs[] = {
    {'0', 3, {7, 5, 5, 5, 7}},      {'1', 3, {2, 6, 2, 2, 7}},      {'2', 3, {7, 1, 7, 4, 7}},
    {'3', 3, {7, 1, 7, 1, 7}},      {'4', 3, {5, 5, 7, 1, 1}},      {'5', 3, {7, 4, 7, 1, 7}},
    {'6', 3, {7, 4, 7, 5, 7}},      {'7', 3, {7, 1, 1, 1, 1}},      {'8', 3, {7, 5, 7, 5, 7}},
    {'9', 3, {7, 5, 7, 1, 7}},      {'A', 3, {2, 5, 7, 5, 5}},      {'B', 3, {6, 5, 6, 5, 6}},
    {'C', 3, {3, 4, 4, 4, 3}},      {'D', 3, {6, 5, 5, 5, 6}},      {'E', 3, {7, 4, 6, 4, 7}},
    {'F', 3, {7, 4, 6, 4, 4}},      {'G', 3, {3, 4, 5, 5, 3}},      {'H', 3, {5, 5, 7, 5, 5}},
    {'I', 3, {7, 2, 2, 2, 7}},      {'J', 3, {1, 1, 1, 5, 2}},      {'K', 3, {5, 5, 6, 5, 5}},
    {'L', 3, {4, 4, 4, 4, 7}},      {'M', 5, {17, 27, 21, 17, 17}}, {'N', 4, {9, 13, 11, 9, 9}},
    {'O', 3, {2, 5, 5, 5, 2}},      {'P', 3, {6, 5, 6, 4, 4}},      {'Q', 3, {2, 5, 5, 6, 3}},
    {'R', 3, {6, 5, 6, 5, 5}},      {'S', 3, {3, 4, 2, 1, 6}},      {'T', 3, {7, 2, 2, 2, 2}},
    {'U', 3, {5, 5, 5, 5, 7}},      {'V', 3, {5, 5, 5, 5, 2}},      {'W', 5, {17, 17, 21, 27, 17}},
    {'X', 3, {5, 5, 2, 5, 5}},      {'Y', 3, {5, 5, 2, 2, 2}},      {'Z', 3, {7, 1, 2, 4, 7}},
    {' ', 2, {0, 0, 0, 0, 0}},      {'.', 1, {0, 0, 0, 0, 1}},      {',', 2, {0, 0, 0, 1, 2}},
    {':', 1, {0, 1, 0, 1, 0}},      {';', 2, {0, 1, 0, 1, 2}},      {'-', 3, {0, 0, 7, 0, 0}},
    {'+', 3, {0, 2, 7, 2, 0}},      {'/', 3, {1, 1, 2, 4, 4}},      {'(', 2, {1, 2, 2, 2, 1}},
    {')', 2, {2, 1, 1, 1, 2}},      {'[', 2, {3, 2, 2, 2, 3}},      {']', 2, {3, 1, 1, 1, 3}},
    {'%', 3, {5, 1, 2, 4, 5}},      {'=', 3, {0, 7, 0, 7, 0}},      {'_', 3, {0, 0, 0, 0, 7}},
    {'\'', 1, {1, 1, 0, 0, 0}},     {'"', 3, {5, 5, 0, 0, 0}},      {'!', 1, {1, 1, 1, 0, 1}},
    {'?', 3, {7, 1, 2, 0, 2}},      {'<', 3, {1, 2, 4, 2, 1}},      {'>', 3, {4, 2, 1, 2, 4}},
    {'#', 5, {10, 31, 10, 31, 10}}, {'*', 3, {0, 5, 2, 5, 0}},      {'|', 1, {1, 1, 1, 1, 1}},
};

inline const Glyph& glyph(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const Glyph& g : kGlyphs) {
    if (g.c == c) return g;
  }
  return glyph('?');
}

}  // namespace detail

// The size the text takes at `scale` pixels a dot: the widest line, and every line.
inline int width(const std::string& s, int scale) {
  int widest = 0, line = 0;
  bool first = true;
  for (char c : s) {
    if (c == '\n') {
      widest = line > widest ? line : widest;
      line = 0;
      first = true;
      continue;
    }
    line += (first ? 0 : kGap) + detail::glyph(c).width;
    first = false;
  }
  widest = line > widest ? line : widest;
  return widest * scale;
}
inline int lines(const std::string& s) {
  int n = 1;
  for (char c : s) n += c == '\n' ? 1 : 0;
  return n;
}
inline int height(const std::string& s, int scale) {
  return (lines(s) * (kRows + kLeading) - kLeading) * scale;
}

// Calls plot(x, y) for every pixel of the text with its top left at (x, y).
template <class Plot>
void forEachPixel(const std::string& s, int x, int y, int scale, Plot&& plot) {
  int cx = x, cy = y;
  for (char c : s) {
    if (c == '\n') {
      cx = x;
      cy += (kRows + kLeading) * scale;
      continue;
    }
    const Glyph& g = detail::glyph(c);
    for (int row = 0; row < kRows; ++row) {
      for (int col = 0; col < g.width; ++col) {
        if (!(g.rows[row] & (1u << (g.width - 1 - col)))) continue;
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx) plot(cx + col * scale + dx, cy + row * scale + dy);
      }
    }
    cx += (g.width + kGap) * scale;
  }
}

// ---- Onto pictures ---------------------------------------------------------------------

// A picture's pixels as RGB bytes (three a pixel) or as 0xAARRGGBB words, rows from the top.
struct RgbBytes {
  std::uint8_t* px;
  int width, height;
  void set(int x, int y, std::uint32_t argb) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    std::uint8_t* p = px + (static_cast<std::size_t>(y) * width + x) * 3;
    p[0] = static_cast<std::uint8_t>(argb >> 16);
    p[1] = static_cast<std::uint8_t>(argb >> 8);
    p[2] = static_cast<std::uint8_t>(argb);
  }
};
struct ArgbWords {
  std::uint32_t* px;
  int width, height;
  void set(int x, int y, std::uint32_t argb) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    px[static_cast<std::size_t>(y) * width + x] = argb | 0xFF000000u;
  }
};

template <class Picture>
void fill(const Picture& pic, int x, int y, int w, int h, std::uint32_t argb) {
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) pic.set(i, j, argb);
}

// The text in `argb` with its top left at (x, y).
template <class Picture>
void draw(const Picture& pic, const std::string& s, int x, int y, int scale, std::uint32_t argb) {
  forEachPixel(s, x, y, scale, [&](int px, int py) { pic.set(px, py, argb); });
}

// The text on a box of `back` with a margin of one dot, so that it reads on any picture.
// Returns the box's width.
template <class Picture>
int label(const Picture& pic, const std::string& s, int x, int y, int scale, std::uint32_t argb,
          std::uint32_t back) {
  const int w = width(s, scale) + 2 * scale, h = height(s, scale) + 2 * scale;
  fill(pic, x, y, w, h, back);
  draw(pic, s, x + scale, y + scale, scale, argb);
  return w;
}

// A colour swatch followed by its name, as in a legend; returns the width taken.
template <class Picture>
int legendEntry(const Picture& pic, const std::string& name, std::uint32_t swatch, int x, int y, int scale,
                std::uint32_t argb) {
  const int side = kRows * scale;
  fill(pic, x, y, side, side, 0xFF000000u);
  fill(pic, x + 1, y + 1, side - 2, side - 2, swatch);
  draw(pic, name, x + side + 2 * scale, y, scale, argb);
  return side + 2 * scale + width(name, scale);
}

}  // namespace text
