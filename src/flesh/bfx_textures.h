// The other textures of the blood effects: a footprint atlas of two bloody soles, a bloody
// tyre track that tiles along its length, a smudge atlas of two wiped smears, the sprite of a
// puff of blood mist and the crack pattern of struck glass.
//
// The footprints are shaded from a coverage field like the atlas cells; the other four write
// their pixels directly, one constant colour each with the shape in alpha.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "flesh/bfx_fields.h"
#include "flesh/texel.h"

namespace flesh {
namespace bfx {

// Draws one straight crack from (x0, y0) to (x1, y1) (field units) into the field: samples
// along the segment, each raising the 5 x 5 pixels round it toward `strength` as they lie
// within `width` (a fraction of the side) of the sample. The outermost pixel on every side is
// never touched. A segment with a value that is not finite, a width that is not positive, or
// one so long that it would take more than 1e8 samples, draws nothing.
inline void drawCrack(Field& field, float x0, float y0, float x1, float y1, float width, float strength) {
  const int n = field.size;
  if (n <= 0 || field.data.size() < static_cast<std::size_t>(n) * static_cast<std::size_t>(n)) return;
  if (!(width > 0.0f) || !std::isfinite(width) || !std::isfinite(strength)) return;
  const float nf = static_cast<float>(n);
  const float dx = x1 - x0, dy = y1 - y0;
  const float samples = 1.5f * nf * std::sqrt(dx * dx + dy * dy);
  if (!std::isfinite(x0) || !std::isfinite(y0) || !(samples < 1.0e8f)) return;
  const int steps = static_cast<int>(samples) + 2;
  const float reach = nf * width;
  for (int k = 0; k <= steps; ++k) {
    const float t = static_cast<float>(k) / static_cast<float>(steps);
    const float px = (x0 + t * dx) * nf, py = (y0 + t * dy) * nf;
    // Far off the field nothing is drawn, and the pixel index must stay an int.
    if (!(px > -4.0f && px < nf + 4.0f && py > -4.0f && py < nf + 4.0f)) continue;
    const int ci = static_cast<int>(px), cj = static_cast<int>(py);
    for (int r = cj - 2; r <= cj + 2; ++r) {
      for (int q = ci - 2; q <= ci + 2; ++q) {
        if (q <= 0 || r <= 0 || std::max(q, r) >= n - 1) continue;
        const float ex = static_cast<float>(q) + 0.5f - px;
        const float ey = static_cast<float>(r) + 0.5f - py;
        const float d = std::sqrt(ex * ex + ey * ey);
        const float v = flesh::detail::tex::clamp01(1.0f - d / reach) * strength;
        float& cell = field.at(q, r);
        if (v > cell) cell = v;
      }
    }
  }
}

// Two bloody soles, 512 x 256, one 256 cell each from column 256 c; the toe at the top, the
// heel at the bottom. Cell 0 has wavy bars for tread, cell 1 chevrons.
inline void printAtlas(std::vector<uint32_t>& pixels, int& width, int& height) {
  namespace tex = flesh::detail::tex;
  width = 512;
  height = 256;
  pixels.assign(static_cast<std::size_t>(width) * height, 0u);
  for (int c = 0; c < 2; ++c) {
    const uint32_t cu = static_cast<uint32_t>(c);
    const uint32_t edgeSeed = 4500u + cu, wearSeed = 4400u + cu;
    Field f(256);
    for (int j = 0; j < 256; ++j) {
      const float m = (static_cast<float>(j) + 0.5f) / 256.0f;
      for (int i = 0; i < 256; ++i) {
        const float u = (static_cast<float>(i) + 0.5f) / 256.0f;
        const float hu = (u - 0.49f) / 0.115f, hm = 8.0f * (m - 0.81f);
        const float au = (u - 0.56f) / 0.07f, am = (m - 0.56f) / 0.2f;
        const float bu = (u - 0.515f) / 0.14f, bm = (m - 0.31f) / 0.22f;
        const float heel = hu * hu + hm * hm;
        const float arch = au * au + am * am;
        const float ball = bu * bu + bm * bm;
        const float A = tex::minf(heel, tex::minf(1.15f * arch, ball));
        if (A > 1.0f) continue;

        // Tread: wavy bars on the first sole, chevrons on the second.
        const float tread = c == 0 ? std::fmod(tex::sin(30.0f * u) * 0.3f + 40.0f * m, 1.0f)
                                   : std::fmod((std::fabs(u - 0.5f) * 0.6f + m) * 34.0f, 1.0f);
        float h = tread < (c == 0 ? 0.6f : 0.55f) ? 1.0f : 0.0f;
        if (arch < 1.0f && ball > 1.0f && heel > 1.0f) h *= 0.6f;

        const float a = tex::clamp01((fractalValueNoise(wearSeed, 4, 6.0f * u, 6.0f * m) - 0.42f) * 4.0f);

        float H = tex::minf(8.0f * (1.0f - A), 1.0f);
        const float M = ((valueNoise(edgeSeed, 18.0f * u, 18.0f * m) - 0.5f) * 0.35f + (1.0f - A)) * 6.0f;
        if (M < 0.0f)
          H = 0.0f;
        else if (M <= 1.0f)
          H *= M;

        f.at(i, j) = (0.8f + 0.4f * valueNoise(edgeSeed, 40.0f * u, 40.0f * m)) * h * 0.55f * a * H;
      }
    }
    shadeField(f, pixels.data(), width, 0.2f, 0.7f, 256 * c, 0, 4600u + cu);
  }
}

// A bloody tyre track, 128 wide and 256 long; rows run along the track and the last row
// continues into the first, so the texture repeats along a long mark without a seam.
inline void tyreTexture(std::vector<uint32_t>& pixels, int& width, int& height) {
  namespace tex = flesh::detail::tex;
  width = 128;
  height = 256;
  pixels.assign(static_cast<std::size_t>(width) * height, 0u);
  for (int i = 0; i < 256; ++i) {
    const float fi = static_cast<float>(i);
    const float A = fi / 256.0f;
    const float along = (fi + 0.5f) / 256.0f * 14.0f;
    for (int j = 0; j < 128; ++j) {
      const float fj = static_cast<float>(j);
      const float u = (fj + 0.5f) / 128.0f;
      if (u < 0.06f || u > 0.94f) continue;
      const float f = std::fabs(u - 0.5f);

      const float c = (u < 0.5f ? 0.0f : 0.5f) + along + f / 0.44f * 0.6f;
      float h = (f < 0.035f || std::fabs(f - 0.24f) < 0.025f || std::fmod(c, 1.0f) >= 0.62f) ? 0.0f : 1.0f;

      // Wear and grain blend toward their copies one texture length back, so that
      // the last row meets the first.
      if (h > 0.0f) {
        const float f1 = fractalValueNoise(9100u, 4, 0.05f * fj, 0.05f * fi);
        const float f2 = fractalValueNoise(9100u, 4, 0.05f * fj, 0.05f * (fi - 256.0f));
        h *= tex::clamp01(((1.0f - A) * f1 + A * f2 - 0.36f) * 3.5f);
      }
      h *= tex::clamp01((1.0f - f / 0.44f) * 6.0f);
      float a = 0.0f;
      if (h > 0.0f) {
        const float g1 = fractalValueNoise(9200u, 4, 0.3f * fj, 0.3f * fi);
        const float g2 = fractalValueNoise(9200u, 4, 0.3f * fj, 0.3f * (fi - 256.0f));
        a = (((1.0f - A) * g1 + A * g2) * 0.25f + 0.75f) * h;
      }

      pixels[static_cast<std::size_t>(i) * width + j] =
          tex::argb(tex::roundUnit(0.9f * a),
                    tex::roundUnit(0.46f - 0.22f * flesh::detail::tex::minf(1.2f * a, 1.0f)), 8, 9);
    }
  }
}

// Two wiped smears, 512 x 256, one 256 cell each from column 256 c: cell 0 darker and
// brownish, cell 1 redder.
inline void smudgeAtlas(std::vector<uint32_t>& pixels, int& width, int& height) {
  namespace tex = flesh::detail::tex;
  width = 512;
  height = 256;
  pixels.assign(static_cast<std::size_t>(width) * height, 0u);
  // The noise is read a row at a time (see fractalValueNoiseRow); its x arguments are the
  // same in every row.
  float xBreak[256], xWipe[256], xGrain[256], xTone[256];
  for (int i = 0; i < 256; ++i) {
    const float x = (static_cast<float>(i) + 0.5f) / 256.0f - 0.5f;
    xBreak[i] = 5.0f * x + 2.0f;
    xWipe[i] = 2.0f * x;
    xGrain[i] = 120.0f * x;
    xTone[i] = 9.0f * x;
  }
  float nBreak[256], nWipe[256], nGrain[256], nTone[256];
  for (int c = 0; c < 2; ++c) {
    const uint32_t cu = static_cast<uint32_t>(c);
    const uint32_t grainSeed = 6300u + cu, breakSeed = 6100u + cu, wipeSeed = 6200u + cu;
    for (int j = 0; j < 256; ++j) {
      const float y = (static_cast<float>(j) + 0.5f) / 256.0f - 0.5f;
      fractalValueNoiseRow(breakSeed, 4, xBreak, 5.0f * y, nBreak, 256);
      fractalValueNoiseRow(wipeSeed, 3, xWipe, 16.0f * y, nWipe, 256);
      valueNoiseRow(grainSeed, xGrain, 120.0f * y, nGrain, 256);
      valueNoiseRow(grainSeed, xTone, 9.0f * y, nTone, 256);
      for (int i = 0; i < 256; ++i) {
        const float x = (static_cast<float>(i) + 0.5f) / 256.0f - 0.5f;
        float e = tex::clamp01(1.0f - std::sqrt(x * x / 0.2f + y * y / 0.11f));
        const float s = (nBreak[i] - 0.25f) * 2.5f;
        if (s < 0.0f)
          e = 0.0f;
        else if (s <= 1.0f)
          e *= s;
        float k = 0.78f + 0.22f * nWipe[i];
        if (2.2f * e <= 1.0f) k *= 2.2f * e;

        const bool frame = i < 2 || j < 2 || i > 253 || j > 253;
        const float alpha = frame ? 0.0f : (0.8f + 0.2f * nGrain[i]) * k * 0.85f;
        const float tone = 0.22f + 0.1f * nTone[i];
        float r, g, b;
        if (c == 0)
          r = 1.15f * tone, g = tone, b = 0.92f * tone;
        else
          r = 1.3f * tone + 0.08f, g = 0.8f * tone, b = 0.75f * tone;
        pixels[static_cast<std::size_t>(j) * width + 256 * c + i] =
            tex::argb(tex::roundUnit(alpha), tex::roundUnit(r), tex::roundUnit(g), tex::roundUnit(b));
      }
    }
  }
}

// A puff of blood mist, 64 x 64: a soft noisy disc with ninety specks of spray in it.
inline void mistTexture(std::vector<uint32_t>& pixels, int& size) {
  namespace tex = flesh::detail::tex;
  constexpr int kSide = 64;
  size = kSide;
  pixels.assign(static_cast<std::size_t>(kSide) * kSide, 0u);
  std::vector<float> value(static_cast<std::size_t>(kSide) * kSide, 0.0f);
  for (int j = 0; j < kSide; ++j) {
    const float y = (static_cast<float>(j) + 0.5f) / 64.0f * 2.0f - 1.0f;
    for (int i = 0; i < kSide; ++i) {
      const float x = (static_cast<float>(i) + 0.5f) / 64.0f * 2.0f - 1.0f;
      const float d = 1.0f - std::sqrt(x * x + y * y);
      if (d < 0.0f) continue;
      value[static_cast<std::size_t>(j) * kSide + i] =
          (0.55f + 0.45f * fractalValueNoise(4321u, 3, 3.0f * x + 5.0f, 3.0f * y + 5.0f)) * d * d * 0.55f;
    }
  }

  Xorshift32 rng{0x2F743FACu};
  for (int k = 0; k < 90; ++k) {
    const float theta = 6.283f * rng.next();
    const float r = 0.9f * tex::pow(rng.next(), 0.7f);
    const int a = static_cast<int>(64.0f * (0.5f + 0.5f * r * tex::cos(theta)));
    const int b = static_cast<int>(64.0f * (0.5f + 0.5f * r * tex::sin(theta)));
    if (a < 2 || b < 2 || std::max(a, b) >= kSide - 2) continue;
    float& v = value[static_cast<std::size_t>(b) * kSide + a];
    v = flesh::detail::tex::minf(v + 0.7f, 1.0f);
  }

  for (int j = 0; j < kSide; ++j)
    for (int i = 0; i < kSide; ++i) {
      const bool border = i == 0 || j == 0 || i == kSide - 1 || j == kSide - 1;
      const uint32_t alpha = border ? 0u : tex::roundUnit(value[static_cast<std::size_t>(j) * kSide + i]);
      pixels[static_cast<std::size_t>(j) * kSide + i] = (alpha << 24) | 0x6B0508u;
    }
}

// Struck glass, 256 x 256: sixteen wandering rays from the point of impact, thinning and
// fading toward their ends, joined by up to four rings of cross cracks.
inline void crackTexture(std::vector<uint32_t>& pixels, int& size) {
  namespace tex = flesh::detail::tex;
  constexpr int kSide = 256, kRays = 16;
  size = kSide;
  pixels.assign(static_cast<std::size_t>(kSide) * kSide, 0u);
  Field field(kSide);
  Xorshift32 rng{0xC2F5E545u};

  float heading[kRays];
  for (int k = 0; k < kRays; ++k)
    heading[k] = static_cast<float>(k) * 6.283f / 16.0f + 0.4f * rng.next() - 0.2f;

  struct P {
    float x, y;
  };
  std::vector<P> rays[kRays];
  for (int k = 0; k < kRays; ++k) {
    std::vector<P>& ray = rays[k];
    P cur{0.5f, 0.5f};
    ray.push_back(cur);
    const float L = 0.3f + 0.17f * rng.next();
    float s = 0.0f, theta = heading[k];
    do {
      const float t = 0.02f + 0.03f * rng.next();
      s += t;
      theta += 0.5f * rng.next() - 0.25f;
      const P next{cur.x + t * tex::cos(theta), cur.y + t * tex::sin(theta)};
      drawCrack(field, cur.x, cur.y, next.x, next.y, (1.2f - s / L) * 0.004f, 0.95f - 0.5f * s / L);
      ray.push_back(next);
      cur = next;
    } while (s < L);
  }

  for (int l = 1; l <= 4; ++l) {
    const std::size_t at = static_cast<std::size_t>(2 * l);
    for (int k = 0; k < kRays; ++k) {
      const std::vector<P>& a = rays[k];
      const std::vector<P>& b = rays[(k + 1) % kRays];
      if (a.size() <= at || b.size() <= at) continue;
      if (!(rng.next() < 0.8f)) continue;
      const float uY = rng.next();
      const float uX = rng.next();
      drawCrack(field, a[at].x, a[at].y, b[at].x + 0.02f * uX - 0.01f, b[at].y + 0.02f * uY - 0.01f, 0.003f,
                0.75f - 0.12f * static_cast<float>(l));
    }
  }

  for (int j = 0; j < kSide; ++j) {
    const float py = (static_cast<float>(j) + 0.5f) / 256.0f - 0.5f;
    for (int i = 0; i < kSide; ++i) {
      const float px = (static_cast<float>(i) + 0.5f) / 256.0f - 0.5f;
      const float spot =
          flesh::detail::tex::maxf(0.9f * (1.0f - std::sqrt(px * px + py * py) / 0.045f), 0.0f);
      const float value = flesh::detail::tex::maxf(spot, field.at(i, j));
      const bool border = i == 0 || j == 0 || i == kSide - 1 || j == kSide - 1;
      const uint32_t alpha = border ? 0u : tex::roundUnit(0.85f * value);
      pixels[static_cast<std::size_t>(j) * kSide + i] = (alpha << 24) | 0xEBF0F5u;
    }
  }
}

}  // namespace bfx
}  // namespace flesh
