#pragma once
// The menu's bitmap font and logo. The data are made at build time from a free font by
// tools/menu_font (see there) into a source that both builds compile; nothing of it is loaded
// at run time.
#include <cstdint>

// One glyph of the atlas. Metrics are atlas pixels at the font's base size; every glyph's
// cell is kFontBaseSize high, with the baseline at the same row in each.
struct Glyph {
  std::uint16_t codePoint;
  std::uint16_t atlasX, atlasY;
  std::uint16_t width, height;
  std::int8_t xOffset;  // from the pen to the cell's left edge
  std::uint8_t zero;
  float advance;  // pen movement
};
static_assert(sizeof(Glyph) == 16, "a glyph row is 16 bytes");

constexpr int kGlyphCount = 172;
constexpr int kFontBaseSize = 46;
constexpr int kFontAtlasWidth = 1024;
constexpr int kFontAtlasHeight = 256;
constexpr int kLogoWidth = 512;
constexpr int kLogoHeight = 128;

extern const Glyph g_glyphs[kGlyphCount];
// The atlas as (count, alpha) pairs in row order from the top left: count pixels of white with
// that alpha (alpha 0 is transparent black); a count of 0 adds nothing.
extern const std::uint8_t g_fontRuns[];
extern const std::uint32_t g_fontRunBytes;
// The logo's 0xAARRGGBB pixels, rows from the top.
extern const std::uint32_t g_logoPixels[kLogoWidth * kLogoHeight];
