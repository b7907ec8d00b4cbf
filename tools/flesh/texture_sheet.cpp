// Writes every generated texture as a PNG over a checkerboard, so that alpha shows, and one
// contact sheet of all fifteen, into the folder given on the command line.
//
//   flesh_texture_sheet <folder>
//
// Pale textures go over a dark checkerboard, the rest over a light one.
// Files: NN_<name>.png for kind NN (small textures enlarged by whole factors, nearest
// pixel, so that the larger side is about 256 to 512 pixels), and contact_sheet.png with the
// kinds in order, five to a row, each tile labelled with its kind number above it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/png.h"
#include "texture_kinds.h"

namespace {

struct Rgb {
  std::vector<std::uint8_t> px;
  int w = 0, h = 0;
  Rgb(int w_, int h_, std::uint8_t fill) : px(static_cast<std::size_t>(w_) * h_ * 3, fill), w(w_), h(h_) {}
  void set(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 3];
    p[0] = r;
    p[1] = g;
    p[2] = b;
  }
};

// A pale texture (the glass crack) would vanish on a light checkerboard, so it gets a dark
// one: the choice follows the alpha-weighted brightness of the texture.
bool isPale(const flesh::GenTex& t) {
  double sum = 0, weight = 0;
  for (std::uint32_t p : t.px) {
    const double a = p >> 24;
    sum += a * (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)) / 3.0;
    weight += a;
  }
  return weight > 0 && sum / weight > 160.0;
}

// The texture enlarged by `scale` and laid over a checkerboard of 8-pixel squares at (ox, oy).
void composite(Rgb& dst, const flesh::GenTex& t, int scale, int ox, int oy) {
  const bool pale = isPale(t);
  const float light = pale ? 75.0f : 205.0f, dark = pale ? 45.0f : 150.0f;
  for (int y = 0; y < t.h * scale; ++y)
    for (int x = 0; x < t.w * scale; ++x) {
      const std::uint32_t p = t.px[static_cast<std::size_t>(y / scale) * t.w + x / scale];
      const float a = static_cast<float>(p >> 24) / 255.0f;
      const float back = ((x / 8 + y / 8) & 1) ? dark : light;
      auto mix = [&](std::uint32_t c) {
        return static_cast<std::uint8_t>(static_cast<float>(c) * a + back * (1.0f - a) + 0.5f);
      };
      dst.set(ox + x, oy + y, mix((p >> 16) & 0xFF), mix((p >> 8) & 0xFF), mix(p & 0xFF));
    }
}

// Digits of a 3 x 5 font, one row of three bits per entry, top row first.
const std::uint8_t kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

void label(Rgb& dst, int number, int x, int y, int dot) {
  const std::string s = std::to_string(number);
  for (std::size_t k = 0; k < s.size(); ++k) {
    const std::uint8_t* g = kDigits[s[k] - '0'];
    for (int row = 0; row < 5; ++row)
      for (int col = 0; col < 3; ++col) {
        if (!(g[row] & (4 >> col))) continue;
        for (int dy = 0; dy < dot; ++dy)
          for (int dx = 0; dx < dot; ++dx)
            dst.set(x + static_cast<int>(k) * 4 * dot + col * dot + dx, y + row * dot + dy, 255, 230, 40);
      }
  }
}

bool writeRgb(const std::string& path, const Rgb& img) {
  if (!png::write(path.c_str(), img.w, img.h, 3, img.px.data())) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const std::vector<texkinds::Kind>& kinds = texkinds::all();

  constexpr int kTile = 512, kGap = 28, kPerRow = 5;
  const int rows = (static_cast<int>(kinds.size()) + kPerRow - 1) / kPerRow;
  Rgb sheet(kPerRow * (kTile + kGap) + kGap, rows * (kTile + kGap) + kGap, 40);

  bool ok = true;
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    flesh::GenTex t;
    kinds[k].make(t);
    if (t.w <= 0 || t.h <= 0 || t.px.size() != static_cast<std::size_t>(t.w) * t.h) {
      std::fprintf(stderr, "kind %zu (%s) came out with no pixels\n", k, kinds[k].name);
      ok = false;
      continue;
    }

    const int big = std::max(t.w, t.h);
    const int scale = std::max(1, std::min(4, 512 / big));
    Rgb one(t.w * scale, t.h * scale, 0);
    composite(one, t, scale, 0, 0);
    char name[64];
    std::snprintf(name, sizeof name, "/%02zu_%s.png", k, kinds[k].name);
    ok = writeRgb(dir + name, one) && ok;
    std::printf("%2zu %-16s %3d x %3d  (written at x%d)\n", k, kinds[k].name, t.w, t.h, scale);

    const int tileScale = std::max(1, kTile / big);
    const int col = static_cast<int>(k) % kPerRow, row = static_cast<int>(k) / kPerRow;
    const int ox = kGap + col * (kTile + kGap) + (kTile - t.w * tileScale) / 2;
    const int oy = kGap + row * (kTile + kGap) + (kTile - t.h * tileScale) / 2;
    composite(sheet, t, tileScale, ox, oy);
    // The label sits in the gutter above its tile, where no texture can hide it.
    label(sheet, static_cast<int>(k), kGap + col * (kTile + kGap), row * (kTile + kGap) + 4, 4);
  }
  ok = writeRgb(dir + "/contact_sheet.png", sheet) && ok;
  return ok ? 0 : 1;
}
