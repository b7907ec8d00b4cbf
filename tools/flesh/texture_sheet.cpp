// Writes every generated texture as a PNG over a checkerboard, so that alpha shows, and one
// contact sheet of all fifteen, into the folder given on the command line.
//
//   flesh_texture_sheet <folder>
//
// Pale textures go over a dark checkerboard, the rest over a light one.
// Files: NN_<name>.png for kind NN (small textures enlarged by whole factors, nearest
// pixel, so that the larger side is about 256 to 512 pixels) with a caption under it, and
// contact_sheet.png with the kinds in order, five to a row, each tile's number, name and size
// above it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/out_folder.h"
#include "common/png.h"
#include "common/text.h"
#include "texture_kinds.h"

namespace {

struct Rgb {
  std::vector<std::uint8_t> px;
  int w = 0, h = 0;
  Rgb(int w_, int h_, std::uint8_t fill) : px(static_cast<std::size_t>(w_) * h_ * 3, fill), w(w_), h(h_) {}
  text::RgbBytes pixels() { return {px.data(), w, h}; }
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

// What a tile or a picture shows: the kind's number, its name and its size.
std::string caption(std::size_t kind, const texkinds::Kind& k, const flesh::GenTex& t) {
  char s[96];
  std::snprintf(s, sizeof s, "%02zu %s  %d X %d", kind, k.name, t.w, t.h);
  return s;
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
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::printf(
        "usage: %s <folder>\n"
        "Every generated texture over a checkerboard (NN_<name>.png, with its number, name and size\n"
        "under it) and a contact sheet of all of them (contact_sheet.png), written into <folder>.\n",
        argv[0]);
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>   (--help says more)\n", argv[0]);
    return 2;
  }
  std::string dir, why;
  if (!outfolder::prepare(argv[1], &dir, &why)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return 2;
  }
  const std::vector<texkinds::Kind>& kinds = texkinds::all();

  constexpr int kTile = 512, kGap = 28, kPerRow = 5, kCaption = 24;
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
    // The caption needs room even under a narrow texture.
    const std::string shown =
        caption(k, kinds[k], t) + (scale > 1 ? "  SHOWN X" + std::to_string(scale) : "");
    const int width = std::max(t.w * scale, text::width(shown, 2) + 8);
    Rgb one(width, t.h * scale + kCaption, 40);
    composite(one, t, scale, 0, 0);
    text::draw(one.pixels(), shown, 4, t.h * scale + 7, 2, 0xFFFFE628);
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
    text::draw(sheet.pixels(), caption(k, kinds[k], t), kGap + col * (kTile + kGap), row * (kTile + kGap) + 4,
               3, 0xFFFFE628);
  }
  ok = writeRgb(dir + "/contact_sheet.png", sheet) && ok;
  std::printf("wrote %zu textures and contact_sheet.png into %s\n", kinds.size(), dir.c_str());
  return ok ? 0 : 1;
}
