// Build-host generator of the menu's font and logo: renders the menu's 172 characters from a
// TrueType font through FreeType into a 1024 x 256 alpha atlas, writes the glyph table and the
// atlas as (count, alpha) runs, draws the logo (the plugin's name in the same font, outlined,
// with a shadow) as 512 x 128 0xAARRGGBB pixels, and writes all of it as one C++ source.
//
//   menu_font_gen <font.ttf> <out.cpp>
//
// Built and run by the build itself with the build machine's own compiler (see
// src/core/CMakeLists.txt), so that the Windows cross-build gets the same data as the Linux one.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kCell = 46;  // every glyph's cell height: the font's base size
constexpr int kAtlasW = 1024, kAtlasH = 256;
constexpr int kGapX = 2;  // transparent columns between glyphs, so that filtering never bleeds
constexpr int kRowPitch = kCell + 2;
constexpr int kLogoW = 512, kLogoH = 128;

std::vector<std::uint32_t> menuCodePoints() {
  std::vector<std::uint32_t> cps;
  for (std::uint32_t c = 32; c <= 126; ++c) cps.push_back(c);
  for (std::uint32_t c = 0x410; c <= 0x44F; ++c) cps.push_back(c);  // А..я
  cps.push_back(0x401);                                             // Ё
  cps.push_back(0x451);                                             // ё
  for (std::uint32_t c : {0xAB, 0xBB, 0xB7, 0x2014, 0x2026, 0x2190, 0x2191, 0x2192, 0x2193, 0x25B2, 0x25BC})
    cps.push_back(c);
  return cps;
}

struct GlyphRow {
  std::uint32_t cp;
  int x, y, w, h, xoff;
  float advance;
};

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "menu_font_gen: %s\n", why.c_str());
  std::exit(1);
}

// The largest pixel size whose ascent and descent fit the cell.
int fitPixelSize(FT_Face face, int* ascent) {
  for (int px = kCell; px > 8; --px) {
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(px))) fail("cannot size the font");
    const int asc = static_cast<int>(std::ceil(face->size->metrics.ascender / 64.0));
    const int desc = static_cast<int>(std::ceil(-face->size->metrics.descender / 64.0));
    if (asc + desc <= kCell) {
      *ascent = asc + (kCell - asc - desc) / 2;
      return px;
    }
  }
  fail("no size fits the cell");
}

void renderChar(FT_Face face, std::uint32_t cp) {
  const FT_UInt index = FT_Get_Char_Index(face, cp);
  if (!index) fail("the font lacks U+" + std::to_string(cp));
  if (FT_Load_Glyph(face, index, FT_LOAD_TARGET_LIGHT) || FT_Render_Glyph(face->glyph, FT_RENDER_MODE_LIGHT))
    fail("cannot render U+" + std::to_string(cp));
}

std::vector<GlyphRow> buildAtlas(FT_Face face, int ascent, std::vector<std::uint8_t>& atlas) {
  atlas.assign(kAtlasW * kAtlasH, 0);
  std::vector<GlyphRow> rows;
  int penX = 0, penY = 0;
  for (std::uint32_t cp : menuCodePoints()) {
    renderChar(face, cp);
    const FT_GlyphSlot g = face->glyph;
    const FT_Bitmap& b = g->bitmap;
    GlyphRow row{cp,
                 0,
                 0,
                 static_cast<int>(b.width),
                 kCell,
                 g->bitmap_left,
                 static_cast<float>(g->linearHoriAdvance / 65536.0)};
    if (cp == ' ') row.w = 0;
    if (row.xoff < -128 || row.xoff > 127) fail("a glyph's offset does not fit a byte");
    if (penX + row.w > kAtlasW) {
      penX = 0;
      penY += kRowPitch;
    }
    if (penY + kCell > kAtlasH) fail("the glyphs do not fit the atlas");
    row.x = penX;
    row.y = penY;
    for (unsigned r = 0; r < b.rows; ++r) {
      const int y = ascent - g->bitmap_top + static_cast<int>(r);
      if (y < 0 || y >= kCell) continue;  // ink outside the cell is cut
      for (unsigned c = 0; c < b.width && cp != ' '; ++c) {
        const std::uint8_t a = b.buffer[static_cast<int>(r) * b.pitch + static_cast<int>(c)];
        atlas[static_cast<std::size_t>(penY + y) * kAtlasW + penX + static_cast<int>(c)] = a;
      }
    }
    penX += row.w + kGapX;
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::uint8_t> runs(const std::vector<std::uint8_t>& atlas) {
  std::vector<std::uint8_t> out;
  std::size_t i = 0;
  while (i < atlas.size()) {
    const std::uint8_t a = atlas[i];
    std::size_t n = 1;
    while (i + n < atlas.size() && atlas[i + n] == a && n < 255) ++n;
    out.push_back(static_cast<std::uint8_t>(n));
    out.push_back(a);
    i += n;
  }
  return out;
}

// ---- The logo -------------------------------------------------------------------------

struct Layer {
  std::vector<float> a = std::vector<float>(kLogoW * kLogoH, 0.0f);
};

// Draws `text` into the layer with its baseline at y, starting at x; returns the pen's end.
float drawText(FT_Face face, const char* text, float x, int y, Layer& layer) {
  for (const char* p = text; *p; ++p) {
    renderChar(face, static_cast<unsigned char>(*p));
    const FT_GlyphSlot g = face->glyph;
    const int left = static_cast<int>(std::lround(x)) + g->bitmap_left;
    for (unsigned r = 0; r < g->bitmap.rows; ++r) {
      for (unsigned c = 0; c < g->bitmap.width; ++c) {
        const int px = left + static_cast<int>(c), py = y - g->bitmap_top + static_cast<int>(r);
        if (px < 0 || py < 0 || px >= kLogoW || py >= kLogoH) continue;
        float& dst = layer.a[static_cast<std::size_t>(py) * kLogoW + px];
        dst = std::max(
            dst, g->bitmap.buffer[static_cast<int>(r) * g->bitmap.pitch + static_cast<int>(c)] / 255.0f);
      }
    }
    x += static_cast<float>(g->linearHoriAdvance / 65536.0);
  }
  return x;
}

float measure(FT_Face face, const char* text) {
  float w = 0;
  for (const char* p = text; *p; ++p) {
    renderChar(face, static_cast<unsigned char>(*p));
    w += static_cast<float>(face->glyph->linearHoriAdvance / 65536.0);
  }
  return w;
}

// The layer grown by a disc of `radius` pixels (soft at its rim).
Layer dilate(const Layer& in, float radius) {
  Layer out;
  const int r = static_cast<int>(std::ceil(radius));
  for (int y = 0; y < kLogoH; ++y) {
    for (int x = 0; x < kLogoW; ++x) {
      float best = 0;
      for (int dy = -r; dy <= r; ++dy) {
        for (int dx = -r; dx <= r; ++dx) {
          const int sx = x + dx, sy = y + dy;
          if (sx < 0 || sy < 0 || sx >= kLogoW || sy >= kLogoH) continue;
          const float d = std::sqrt(static_cast<float>(dx * dx + dy * dy));
          const float rim = std::clamp(radius + 0.5f - d, 0.0f, 1.0f);
          best = std::max(best, in.a[static_cast<std::size_t>(sy) * kLogoW + sx] * rim);
        }
      }
      out.a[static_cast<std::size_t>(y) * kLogoW + x] = best;
    }
  }
  return out;
}

Layer shifted(const Layer& in, int dx, int dy) {
  Layer out;
  for (int y = 0; y < kLogoH; ++y)
    for (int x = 0; x < kLogoW; ++x) {
      const int sx = x - dx, sy = y - dy;
      if (sx >= 0 && sy >= 0 && sx < kLogoW && sy < kLogoH)
        out.a[static_cast<std::size_t>(y) * kLogoW + x] = in.a[static_cast<std::size_t>(sy) * kLogoW + sx];
    }
  return out;
}

Layer blurred(const Layer& in, int radius) {
  Layer tmp, out;
  const float n = static_cast<float>(2 * radius + 1);
  for (int y = 0; y < kLogoH; ++y)
    for (int x = 0; x < kLogoW; ++x) {
      float s = 0;
      for (int d = -radius; d <= radius; ++d) {
        const int sx = std::clamp(x + d, 0, kLogoW - 1);
        s += in.a[static_cast<std::size_t>(y) * kLogoW + sx];
      }
      tmp.a[static_cast<std::size_t>(y) * kLogoW + x] = s / n;
    }
  for (int y = 0; y < kLogoH; ++y)
    for (int x = 0; x < kLogoW; ++x) {
      float s = 0;
      for (int d = -radius; d <= radius; ++d) {
        const int sy = std::clamp(y + d, 0, kLogoH - 1);
        s += tmp.a[static_cast<std::size_t>(sy) * kLogoW + x];
      }
      out.a[static_cast<std::size_t>(y) * kLogoW + x] = s / n;
    }
  return out;
}

// Premultiplied colour being built up, layer over layer.
struct Canvas {
  std::vector<float> r = std::vector<float>(kLogoW * kLogoH, 0.0f), g = r, b = r, a = r;
  void over(const Layer& l, float cr, float cg, float cb, float opacity) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      const float s = l.a[i] * opacity;
      r[i] = cr * s + r[i] * (1 - s);
      g[i] = cg * s + g[i] * (1 - s);
      b[i] = cb * s + b[i] * (1 - s);
      a[i] = s + a[i] * (1 - s);
    }
  }
};

std::vector<std::uint32_t> buildLogo(FT_Face face) {
  const char* name = "Limpwright";
  const char* byline = "by tarnwick5";
  // The name as large as fits, leaving room for the outline and the shadow.
  int size = 96;
  for (; size > 20; --size) {
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size))) fail("cannot size the font");
    if (measure(face, name) <= kLogoW - 28 && face->size->metrics.height / 64.0 <= kLogoH * 0.72) break;
  }
  const float nameW = measure(face, name);
  Layer text;
  const int baseline = static_cast<int>(face->size->metrics.ascender / 64.0) + 6;
  drawText(face, name, (kLogoW - nameW) / 2, baseline, text);
  if (FT_Set_Pixel_Sizes(face, 0, 20)) fail("cannot size the font");
  Layer by;
  const float byW = measure(face, byline);
  drawText(face, byline, (kLogoW + nameW) / 2 - byW - 4, kLogoH - 10, by);

  const Layer outline = dilate(text, 3.0f);
  const Layer shadow = blurred(shifted(dilate(text, 3.0f), 4, 5), 3);
  Canvas c;
  c.over(shadow, 0, 0, 0, 0.75f);
  c.over(outline, 176 / 255.0f, 16 / 255.0f, 26 / 255.0f, 1.0f);
  // The fill: near white at the top, a touch greyer toward the baseline.
  Canvas fill;
  for (int y = 0; y < kLogoH; ++y) {
    const float t = std::clamp(static_cast<float>(y) / baseline, 0.0f, 1.0f);
    const float v = (245 - 40 * t) / 255.0f;
    for (int x = 0; x < kLogoW; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * kLogoW + x;
      const float s = text.a[i];
      c.r[i] = v * s + c.r[i] * (1 - s);
      c.g[i] = v * s + c.g[i] * (1 - s);
      c.b[i] = (v + 3 / 255.0f) * s + c.b[i] * (1 - s);
      c.a[i] = s + c.a[i] * (1 - s);
    }
  }
  c.over(by, 176 / 255.0f, 176 / 255.0f, 186 / 255.0f, 1.0f);

  std::vector<std::uint32_t> px(kLogoW * kLogoH);
  for (std::size_t i = 0; i < px.size(); ++i) {
    const float a = c.a[i];
    auto byte = [](float v) {
      return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
    };
    // Straight alpha, as the engine's textures hold it.
    const float inv = a > 1e-6f ? 1.0f / a : 0.0f;
    px[i] = byte(a) << 24 | byte(c.r[i] * inv) << 16 | byte(c.g[i] * inv) << 8 | byte(c.b[i] * inv);
    if (byte(a) == 0) px[i] = 0;
  }
  return px;
}

// ---- Output ---------------------------------------------------------------------------

void writeSource(const char* path, const char* fontPath, int pixelSize, const std::vector<GlyphRow>& glyphs,
                 const std::vector<std::uint8_t>& runBytes, const std::vector<std::uint32_t>& logo) {
  std::FILE* f = std::fopen(path, "w");
  if (!f) fail(std::string("cannot write ") + path);
  std::fprintf(f,
               "// Made by tools/menu_font/menu_font_gen.cpp from %s at %d pixels: do not edit.\n"
               "#include \"core/menu_font.h\"\n\n"
               "const Glyph g_glyphs[kGlyphCount] = {\n",
               fontPath, pixelSize);
  for (const GlyphRow& g : glyphs) {
    char advance[32];
    std::snprintf(advance, sizeof advance, "%.9g", g.advance);
    const bool whole = std::string(advance).find_first_of(".e") == std::string::npos;
    std::fprintf(f, "    {0x%04X, %d, %d, %d, %d, %d, 0, %s%sf},\n", g.cp, g.x, g.y, g.w, g.h, g.xoff,
                 advance, whole ? ".0" : "");
  }
  std::fprintf(f, "};\n\nconst std::uint32_t g_fontRunBytes = %zu;\nconst std::uint8_t g_fontRuns[] = {",
               runBytes.size());
  for (std::size_t i = 0; i < runBytes.size(); ++i)
    std::fprintf(f, "%s%u,", i % 24 ? "" : "\n    ", runBytes[i]);
  std::fprintf(f, "\n};\n\nconst std::uint32_t g_logoPixels[kLogoWidth * kLogoHeight] = {");
  for (std::size_t i = 0; i < logo.size(); ++i) std::fprintf(f, "%s0x%08X,", i % 8 ? "" : "\n    ", logo[i]);
  std::fprintf(f, "\n};\n");
  if (std::fclose(f) != 0) fail(std::string("cannot write ") + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) fail("usage: menu_font_gen <font.ttf> <out.cpp>");
  FT_Library library;
  if (FT_Init_FreeType(&library)) fail("cannot start FreeType");
  FT_Face face;
  if (FT_New_Face(library, argv[1], 0, &face)) fail(std::string("cannot open ") + argv[1]);
  int ascent = 0;
  const int pixelSize = fitPixelSize(face, &ascent);
  std::vector<std::uint8_t> atlas;
  const std::vector<GlyphRow> glyphs = buildAtlas(face, ascent, atlas);
  if (glyphs.size() != 172) fail("the menu needs 172 glyphs");
  const std::vector<std::uint8_t> runBytes = runs(atlas);
  const std::vector<std::uint32_t> logo = buildLogo(face);
  writeSource(argv[2], argv[1], pixelSize, glyphs, runBytes, logo);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return 0;
}
