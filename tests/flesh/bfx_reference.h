// The blood-effect textures' shading, pools and smudges as they were first written, kept here
// unchanged as the reference that the faster forms must match to the bit.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "flesh/bfx_atlases.h"
#include "flesh/bfx_fields.h"
#include "flesh/bfx_textures.h"
#include "flesh/texel.h"

namespace bfx_reference {

using flesh::bfx::Field;
using flesh::bfx::fractalValueNoise;
using flesh::bfx::valueNoise;
using flesh::bfx::Xorshift32;

// Paints blood textures one pixel at a time in plain scalar arithmetic. Most atlas functions size
// the pixel buffer, fill a fresh Field of thickness for each cell, then have the shading turn it
// into packed colour inside that cell's square; the smudges skip the field and compute colour and
// opacity directly. Cells share nothing but the pixel buffer, which must be sized first because
// the shading writes through a raw pointer without checking bounds. Results are compared bit for
// bit, so regrouping a float expression or reordering random draws changes the output.
inline void shadeField(Field const& field, uint32_t* pixels, int atlasWidth, float gloss, float lightMix,
                       int x0, int y0, uint32_t seed) {
  namespace tex = flesh::detail::tex;
  const int n = field.size;
  if (n <= 0 || !pixels || field.data.size() < static_cast<std::size_t>(n) * static_cast<std::size_t>(n))
    return;
  auto out = [&](int i, int j) -> uint32_t& {
    return pixels[static_cast<std::size_t>(y0 + j) * static_cast<std::size_t>(atlasWidth) +
                  static_cast<std::size_t>(x0 + i)];
  };

  // Summed-area table of the cells below 0.02, for the 5 x 5 count of empty neighbours.
  // Only cells at least two from every side are shaded, so the block never reaches past
  // the field and needs no clamping.
  const int m = n + 1;
  // The extra first row and column stay zero, so a block starting at cell 0 subtracts nothing.
  // Pixel (2, 2) reads S(0, ...) and pixel n - 3 reads S(n, ...), the two ends of the table.
  std::vector<int32_t> sat(static_cast<std::size_t>(m) * static_cast<std::size_t>(m), 0);
  for (int j = 0; j < n; ++j) {
    int32_t rowSum = 0;
    for (int i = 0; i < n; ++i) {
      rowSum += field.at(i, j) < 0.02f ? 1 : 0;
      sat[static_cast<std::size_t>(j + 1) * m + i + 1] =
          sat[static_cast<std::size_t>(j) * m + i + 1] + rowSum;
    }
  }
  auto S = [&](int i, int j) { return sat[static_cast<std::size_t>(j) * m + i]; };

  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      float v = field.at(i, j);
      if (v > 1.3f) v = 1.3f;
      // The negated comparison also sends a NaN thickness to the clear branch. Skipping the
      // two-pixel frame keeps the table and gradient reads below inside their arrays.
      if (i <= 1 || j <= 1 || std::max(i, j) >= n - 2 || !(v > 0.003f)) {
        out(i, j) = 0;
        continue;
      }
      // Occlusion falls linearly with the empty neighbours and holds at 0.7 from eight
      // on: the count is divided as a real number, so the rim darkens without steps.
      const int empty = S(i + 3, j + 3) - S(i - 2, j + 3) - S(i + 3, j - 2) + S(i - 2, j - 2);
      const float ratio = static_cast<float>(empty) / 8.0f;
      const float occl = ratio > 1.0f ? 0.7f : 1.0f - 0.3f * ratio;

      // Differences span two cells and are not halved. They read the raw field, so slopes above
      // the 1.3 cap still count.
      const float gx = field.at(i + 1, j) - field.at(i - 1, j);
      const float gy = field.at(i, j + 1) - field.at(i, j - 1);
      const float fi = static_cast<float>(i), fj = static_cast<float>(j);
      const float nz = fractalValueNoise(seed, 3, 0.09f * fi, 0.09f * fj);

      float a;
      // The pieces meet at 1/9 and 0.5, so opacity has no jump. A thickness of 0.05 gives 0.45 *
      // 0.595 = 0.268, or alpha 68; 0.3 gives 0.82, or 209.
      if (v > 0.5f)
        a = 1.0f;
      else if (v > 1.0f / 9.0f)
        a = 0.9f * v + 0.55f;
      else
        a = 9.0f * v * (0.9f * v + 0.55f);

      float r0, g0, b0;
      if (v > 0.9f) {
        r0 = 0.2f, g0 = 0.01f, b0 = 0.02f;
      } else {
        const float t = v / 0.9f;
        const float S3 = t * t * (3.0f - 2.0f * t);
        r0 = 0.5f - 0.3f * S3;
        g0 = 0.035f - 0.025f * S3;
        b0 = 0.04f - 0.02f * S3;
      }

      const float t = v > 1.0f ? 1.0f : (v - 0.55f) / 0.45f;
      const float sm = t < 0.0f ? 0.0f : t * t * (3.0f - 2.0f * t);
      // Positive where thickness falls to the right or downwards. With lightMix 0.7, a fall of
      // 0.05 per pixel to the right gives gx = -0.1 and L = 0.154; slopes the other way are cut to
      // zero below.
      const float L = (-gx * lightMix - (1.0f - lightMix) * gy) * 2.2f;
      const float specular = L < 0.0f ? 0.0f : (L > 1.0f ? 0.9f : 0.9f * L);
      const float nS = valueNoise(seed, 0.03f * fi + 7.0f, 0.03f * fj);
      const float hl = ((0.5f * nS + 0.5f) * sm * 0.35f + specular) * gloss;

      // Occlusion scales red and green but not blue, and the highlight is added after it, so a
      // dark rim does not dim the shine.
      const float R = ((nz - 0.5f) * 0.05f + r0) * occl + 0.55f * hl;
      const float G = g0 * occl + 0.4f * hl;
      const float B = b0 + 0.4f * hl;
      out(i, j) = tex::argb(tex::roundUnit(a), tex::roundUnit(R), tex::roundUnit(G), tex::roundUnit(B));
    }
  }
}

// An irregular pool of one to three lobes with specks round its rim and six droplets
// beyond it, drawn into a 256 field.
template <class FieldT>
void poolCell(FieldT& f, int c) {
  namespace tex = flesh::detail::tex;
  const uint32_t cu = static_cast<uint32_t>(c);
  // Unsigned arithmetic wraps, giving each cell its own start state. Every later draw depends on
  // the ones before it, and the lobe count changes how many are made, so the droplets' draws shift
  // with it.
  Xorshift32 rng{0x6BE3330Eu - cu * 0x7E50EB3Fu};
  const uint32_t A = 77u + 13u * cu, B = 500u + cu;

  const int lobes = 1 + static_cast<int>(2.99f * rng.next());
  float lobeAngle[3] = {0.0f, 0.0f, 0.0f};
  for (int k = 0; k < lobes; ++k) lobeAngle[k] = 6.283f * rng.next();
  const float aspect = 0.75f + 0.25f * rng.next();
  const float turn = 3.14f * rng.next();
  const float ct = tex::cos(turn), st = tex::sin(turn);

  // The outline radius never exceeds 0.47 and nothing reaches 0.05 past it, so a pixel
  // farther out than this stays empty without sampling the outline.
  constexpr float kOutOfReach = 0.53f;

  const int n = f.size;
  const float nf = static_cast<float>(n);
  for (int j = 0; j < n; ++j) {
    const float y = (static_cast<float>(j) + 0.5f) / nf - 0.5f;
    for (int i = 0; i < n; ++i) {
      const float x = (static_cast<float>(i) + 0.5f) / nf - 0.5f;
      // Noise moves the point by at most 0.03 on each axis. The offsets 3 and 9 make the two
      // shifts read different places under the same seed.
      const float wx = x + (fractalValueNoise(A, 3, 6.0f * x + 3.0f, 6.0f * y) - 0.5f) * 0.06f;
      const float wy = y + (fractalValueNoise(A, 3, 6.0f * x, 6.0f * y + 9.0f) - 0.5f) * 0.06f;
      const float u = ct * wx + st * wy;
      const float w = (ct * wy - st * wx) / aspect;
      const float rho = std::sqrt(u * u + w * w);
      if (rho >= kOutOfReach) continue;
      const float theta = tex::atan2(w, u);
      // Sampling round a circle in noise space makes the outline close without a seam where theta
      // jumps from pi to -pi. Before the lobes, R lies between 0.234 and 0.366.
      float R = 0.3f * (1.0f + 0.44f * (fractalValueNoise(B, 4, 1.6f * tex::cos(theta) + 4.0f,
                                                          1.6f * tex::sin(theta) + 4.0f) -
                                        0.5f));
      for (int k = 0; k < lobes; ++k) {
        // A lobe more than about a radian away adds less than half a unit in the last
        // place of R (which is at least 0.234), so it cannot change R; a rough
        // remainder, off by rounding or by a whole turn, is enough to tell.
        const float off = theta - lobeAngle[k];
        // Adding half and truncating rounds to the nearest turn. An offset of 5 gives one turn and
        // a rough value of -1.283, so that lobe is skipped.
        const float turns = static_cast<float>(static_cast<int>(off / 6.283f + (off < 0.0f ? -0.5f : 0.5f)));
        const float rough = off - 6.283f * turns;
        if (rough > 1.2f || rough < -1.2f) continue;
        // Takes the short way round: theta -3 against a lobe at 3 is 0.283 apart, not 6, and adds
        // about 0.029 to R.
        const float delta = std::remainder(off, 6.283f);
        R += 0.09f * tex::exp(-delta * delta / 0.07f);
      }
      // Overlapping lobes could push R past 0.6; this cap is what makes the early exit at
      // kOutOfReach valid.
      R = tex::minf(R, 0.47f);
      float d = tex::clamp01(0.5f - 160.0f * (rho - R));
      if (rho > R && rho < R + 0.05f) {
        const float r = valueNoise(A, 60.0f * x + 11.0f, 60.0f * y + 3.0f);
        // Specks need noise above 0.78 and fade with distance from the rim. Noise 0.82 at 0.025
        // outside gives 0.48 * 0.5 = 0.24; the maximum keeps the outline's own soft edge.
        if (r > 0.78f) d = tex::maxf(d, tex::minf(12.0f * (r - 0.78f), 1.0f) * (1.0f - (rho - R) / 0.05f));
      }
      if (d <= 0.0f) continue;
      // Thickness factor grows from 0.35 at the outline to 1 at a depth of 0.12, so a depth of
      // 0.06 gives 0.675. Specks lie outside and stay at 0.35.
      const float e = (R - rho) / 0.12f;
      const float k = e < 0.0f ? 0.35f : (e > 1.0f ? 1.0f : 0.35f + 0.65f * e);
      f.at(i, j) = (0.9f + 0.2f * fractalValueNoise(A, 2, 14.0f * x, 14.0f * y)) * k * d;
    }
  }

  // Droplets come after the pixel loop because that loop assigns and would overwrite them, whereas
  // blob combines with what is there. Passing phi as the angle stretches each one outwards from
  // the centre.
  for (int k = 0; k < 6; ++k) {
    const float phi = 6.283f * rng.next();
    const float r = 0.36f + 0.09f * rng.next();
    const float s = 0.004f + 0.006f * rng.next();
    const float stretch = 1.0f + 0.8f * rng.next();
    f.blob(0.5f + r * tex::cos(phi), 0.5f + r * tex::sin(phi), stretch * s, s, phi, 0.55f, 1.2f);
  }
}

inline void poolAtlas(std::vector<uint32_t>& pixels, int& size) {
  flesh::bfx::detail::resetAtlas(pixels, size);
  for (int c = 0; c < 4; ++c) {
    Field f(256);
    bfx_reference::poolCell(f, c);
    // The qualified name matters: lookup through the Field argument would also bring in
    // flesh::bfx::shadeField.
    bfx_reference::shadeField(f, pixels.data(), flesh::bfx::detail::kAtlasSide, 0.5f, 0.7f, 256 * (c % 2),
                              256 * (c / 2), 300u + static_cast<uint32_t>(c));
  }
}

// Sixteen cells of 128 in a 4 x 4 grid; cell 6 starts at (256, 128). The shapes come from the
// library's dropCell, so only the shading here is the reference form.
inline void dropAtlas(std::vector<uint32_t>& pixels, int& size) {
  flesh::bfx::detail::resetAtlas(pixels, size);
  for (int c = 0; c < 16; ++c) {
    Field f(128);
    flesh::bfx::detail::dropCell(f, c);
    bfx_reference::shadeField(f, pixels.data(), flesh::bfx::detail::kAtlasSide, 0.3f, 0.7f, 128 * (c % 4),
                              128 * (c / 4), 1200u + static_cast<uint32_t>(c));
  }
}

inline void spatterAtlas(std::vector<uint32_t>& pixels, int& size) {
  flesh::bfx::detail::resetAtlas(pixels, size);
  for (int c = 0; c < 4; ++c) {
    Field f(256);
    flesh::bfx::detail::spatterCell(f, c);
    bfx_reference::shadeField(f, pixels.data(), flesh::bfx::detail::kAtlasSide, 0.33f, 0.7f, 256 * (c % 2),
                              256 * (c / 2), 7000u + static_cast<uint32_t>(c));
  }
}

// Two soles side by side, each the union of heel, arch and ball ellipses, with tread, wear and a
// ragged edge multiplied into the thickness.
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
        // Each ellipse value is below 1 inside its outline, so the minimum is their union. The
        // 1.15 narrows the arch slightly.
        const float A = tex::minf(heel, tex::minf(1.15f * arch, ball));
        if (A > 1.0f) continue;

        // Tread: wavy bars on the first sole, chevrons on the second.
        const float tread = c == 0 ? std::fmod(tex::sin(30.0f * u) * 0.3f + 40.0f * m, 1.0f)
                                   : std::fmod((std::fabs(u - 0.5f) * 0.6f + m) * 34.0f, 1.0f);
        float h = tread < (c == 0 ? 0.6f : 0.55f) ? 1.0f : 0.0f;
        if (arch < 1.0f && ball > 1.0f && heel > 1.0f) h *= 0.6f;

        const float a = tex::clamp01((fractalValueNoise(wearSeed, 4, 6.0f * u, 6.0f * m) - 0.42f) * 4.0f);

        float H = tex::minf(8.0f * (1.0f - A), 1.0f);
        // Noise shifts the edge to make it ragged. At A = 0.9, noise 0.5 gives M = 0.6 and H = 0.8
        // * 0.6 = 0.48, while noise 0.2 turns M negative and clears the pixel.
        const float M = ((valueNoise(edgeSeed, 18.0f * u, 18.0f * m) - 0.5f) * 0.35f + (1.0f - A)) * 6.0f;
        if (M < 0.0f)
          H = 0.0f;
        else if (M <= 1.0f)
          H *= M;

        f.at(i, j) = (0.8f + 0.4f * valueNoise(edgeSeed, 40.0f * u, 40.0f * m)) * h * 0.55f * a * H;
      }
    }
    bfx_reference::shadeField(f, pixels.data(), width, 0.2f, 0.7f, 256 * c, 0, 4600u + cu);
  }
}

// Two smears that differ in tint and noise seeds, with opacity built from an ellipse, broken
// patches, streaks and grain.
inline void smudgeAtlas(std::vector<uint32_t>& pixels, int& width, int& height) {
  namespace tex = flesh::detail::tex;
  width = 512;
  height = 256;
  pixels.assign(static_cast<std::size_t>(width) * height, 0u);
  for (int c = 0; c < 2; ++c) {
    const uint32_t cu = static_cast<uint32_t>(c);
    const uint32_t grainSeed = 6300u + cu, breakSeed = 6100u + cu, wipeSeed = 6200u + cu;
    for (int j = 0; j < 256; ++j) {
      const float y = (static_cast<float>(j) + 0.5f) / 256.0f - 0.5f;
      for (int i = 0; i < 256; ++i) {
        const float x = (static_cast<float>(i) + 0.5f) / 256.0f - 0.5f;
        float e = tex::clamp01(1.0f - std::sqrt(x * x / 0.2f + y * y / 0.11f));
        // Noise below 0.25 tears a gap and noise above 0.65 leaves e as it was, with a linear ramp
        // between.
        const float s = (fractalValueNoise(breakSeed, 4, 5.0f * x + 2.0f, 5.0f * y) - 0.25f) * 2.5f;
        if (s < 0.0f)
          e = 0.0f;
        else if (s <= 1.0f)
          e *= s;
        // The noise runs eight times faster along y than along x, which draws it out into streaks
        // along x.
        float k = 0.78f + 0.22f * fractalValueNoise(wipeSeed, 3, 2.0f * x, 16.0f * y);
        if (2.2f * e <= 1.0f) k *= 2.2f * e;

        // Frame pixels get zero alpha but keep their colour, unlike the shading above, which
        // writes zero to the whole pixel.
        const bool frame = i < 2 || j < 2 || i > 253 || j > 253;
        const float alpha =
            frame ? 0.0f : (0.8f + 0.2f * valueNoise(grainSeed, 120.0f * x, 120.0f * y)) * k * 0.85f;
        const float tone = 0.22f + 0.1f * valueNoise(grainSeed, 9.0f * x, 9.0f * y);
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

}  // namespace bfx_reference
