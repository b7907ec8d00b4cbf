// The pool, drop and spatter atlases of the blood effects, 512 x 512 each.
//
// Every cell is a coverage field built from its own xorshift32 state and noise seeds, shaded
// into the atlas and dropped, so any cell can be built again alone and the atlas is always
// the same. The cell recipes are templates over the field so that a caller can watch the
// splats a recipe makes; the atlases use the plain Field.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "flesh/bfx_fields.h"
#include "flesh/rounded_math.h"
#include "flesh/texel.h"

namespace flesh {
namespace bfx {

namespace detail {

constexpr int kAtlasSide = 512;

inline void resetAtlas(std::vector<uint32_t>& pixels, int& size) {
  size = kAtlasSide;
  pixels.assign(static_cast<std::size_t>(kAtlasSide) * kAtlasSide, 0u);
}

// An irregular pool of one to three lobes with specks round its rim and six droplets
// beyond it, drawn into a 256 field.
template <class FieldT>
void poolCell(FieldT& f, int c) {
  namespace tex = flesh::detail::tex;
  const uint32_t cu = static_cast<uint32_t>(c);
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
  // The noise a row at a time (see fractalValueNoiseRow): the warp's and the fine variation's
  // x arguments are the same in every row; the outline's is read at each pixel's angle, for
  // the row's pixels within reach at once.
  const std::size_t un = static_cast<std::size_t>(n);
  std::vector<float> xWarpX(un), xWarpY(un), xFine(un);
  for (int i = 0; i < n; ++i) {
    const float x = (static_cast<float>(i) + 0.5f) / nf - 0.5f;
    xWarpX[static_cast<std::size_t>(i)] = 6.0f * x + 3.0f;
    xWarpY[static_cast<std::size_t>(i)] = 6.0f * x;
    xFine[static_cast<std::size_t>(i)] = 14.0f * x;
  }
  std::vector<float> warpX(un), warpY(un), fine(un);
  // The pixels of the row within reach: column, distance and angle, and the outline's noise
  // point and value at that angle.
  std::vector<int> column(un);
  std::vector<float> rhoOf(un), thetaOf(un), ax(un), ay(un), outline(un);
  // The covered pixels of the row: their outline factor k and coverage d.
  std::vector<uint8_t> covered(un);
  std::vector<float> kOf(un), dOf(un);
  for (int j = 0; j < n; ++j) {
    const float y = (static_cast<float>(j) + 0.5f) / nf - 0.5f;
    fractalValueNoiseRow(A, 3, xWarpX.data(), 6.0f * y, warpX.data(), n);
    fractalValueNoiseRow(A, 3, xWarpY.data(), 6.0f * y + 9.0f, warpY.data(), n);
    int reached = 0;
    std::fill(covered.begin(), covered.end(), uint8_t{0});
    for (int i = 0; i < n; ++i) {
      const float x = (static_cast<float>(i) + 0.5f) / nf - 0.5f;
      const float wx = x + (warpX[static_cast<std::size_t>(i)] - 0.5f) * 0.06f;
      const float wy = y + (warpY[static_cast<std::size_t>(i)] - 0.5f) * 0.06f;
      const float u = ct * wx + st * wy;
      const float w = (ct * wy - st * wx) / aspect;
      const float rho = std::sqrt(u * u + w * w);
      if (rho >= kOutOfReach) continue;
      float theta, cosTheta, sinTheta;
      tex::polarAngle(w, u, theta, cosTheta, sinTheta);
      const std::size_t p = static_cast<std::size_t>(reached++);
      column[p] = i;
      rhoOf[p] = rho;
      thetaOf[p] = theta;
      ax[p] = 1.6f * cosTheta + 4.0f;
      ay[p] = 1.6f * sinTheta + 4.0f;
    }
    fractalValueNoisePoints(B, 4, ax.data(), ay.data(), outline.data(), reached);
    for (std::size_t p = 0; p < static_cast<std::size_t>(reached); ++p) {
      const int i = column[p];
      const float x = (static_cast<float>(i) + 0.5f) / nf - 0.5f;
      const float rho = rhoOf[p], theta = thetaOf[p];
      float R = 0.3f * (1.0f + 0.44f * (outline[p] - 0.5f));
      for (int k = 0; k < lobes; ++k) {
        // A lobe more than about a radian away adds less than half a unit in the last
        // place of R (which is at least 0.234), so it cannot change R; a rough
        // remainder, off by rounding or by a whole turn, is enough to tell.
        const float off = theta - lobeAngle[k];
        const float turns = static_cast<float>(static_cast<int>(off / 6.283f + (off < 0.0f ? -0.5f : 0.5f)));
        const float rough = off - 6.283f * turns;
        if (rough > 1.2f || rough < -1.2f) continue;
        const float delta = tex::remainderByTurn(off, 6.283f);
        R += 0.09f * tex::expRounded(-delta * delta / 0.07f);
      }
      R = tex::minf(R, 0.47f);
      float d = tex::clamp01(0.5f - 160.0f * (rho - R));
      if (rho > R && rho < R + 0.05f) {
        const float r = valueNoise(A, 60.0f * x + 11.0f, 60.0f * y + 3.0f);
        if (r > 0.78f) d = tex::maxf(d, tex::minf(12.0f * (r - 0.78f), 1.0f) * (1.0f - (rho - R) / 0.05f));
      }
      if (d <= 0.0f) continue;
      const float e = (R - rho) / 0.12f;
      kOf[static_cast<std::size_t>(i)] = e < 0.0f ? 0.35f : (e > 1.0f ? 1.0f : 0.35f + 0.65f * e);
      dOf[static_cast<std::size_t>(i)] = d;
      covered[static_cast<std::size_t>(i)] = 1;
    }
    // The fine variation, for the covered pixels only.
    const float yFine = 14.0f * y;
    forMarkedRuns(covered.data(), n, [&](int lo, int hi) {
      fractalValueNoiseRow(A, 2, xFine.data() + lo, yFine, fine.data() + lo, hi - lo);
    });
    for (int i = 0; i < n; ++i) {
      const std::size_t q = static_cast<std::size_t>(i);
      if (covered[q]) f.at(i, j) = (0.9f + 0.2f * fine[q]) * kOf[q] * dOf[q];
    }
  }

  for (int k = 0; k < 6; ++k) {
    const float phi = 6.283f * rng.next();
    const float r = 0.36f + 0.09f * rng.next();
    const float s = 0.004f + 0.006f * rng.next();
    const float stretch = 1.0f + 0.8f * rng.next();
    f.blob(0.5f + r * tex::cos(phi), 0.5f + r * tex::sin(phi), stretch * s, s, phi, 0.55f, 1.2f);
  }
}

// Drop cells 0 to 7 are round drops with a crown and satellites; cells 8 to 15 are drops
// that ran toward +x, a head trailing a narrowing tail with a bead and a little spray.
template <class FieldT>
void dropCell(FieldT& f, int c) {
  namespace tex = flesh::detail::tex;
  Xorshift32 rng{0x3B08027Du + static_cast<uint32_t>(c) * 0x28B7BC6Fu};
  const float U1 = rng.next(), U2 = rng.next(), U3 = rng.next();

  if (c < 8) {
    const float R = 0.15f + 0.09f * U1;
    f.blob(0.5f, 0.5f, R, (0.92f + 0.16f * U3) * R, 3.0f * U2, 0.75f, 1.2f);

    const int bumps = 10 + static_cast<int>(10.0f * rng.next());
    for (int k = 0; k < bumps; ++k) {
      const float phi = 6.283f * rng.next();
      const float d = (0.92f + 0.2f * rng.next()) * R;
      const float r = (0.07f + 0.09f * rng.next()) * R;
      f.blob(0.5f + d * tex::cos(phi), 0.5f + d * tex::sin(phi), 1.8f * r, r, phi, 0.6f, 1.2f);
    }

    const int tries = 4 + static_cast<int>(9.0f * rng.next());
    for (int k = 0; k < tries; ++k) {
      const float uA = rng.next(), uB = rng.next(), uC = rng.next();
      const float dist = (1.35f + 0.55f * uB) * R;
      const float size = 0.008f + 0.014f * uC;
      // A satellite that would cross the cell's edge is left out rather than cut.
      if (dist + size > 0.47f) continue;
      const float beta = 6.283f * uA;
      f.blob(0.5f + dist * tex::cos(beta), 0.5f + dist * tex::sin(beta), 1.5f * size, size, beta, 0.5f, 1.2f);
    }
    return;
  }

  const float m = 0.17f + 0.08f * U1;
  const float o = (0.38f + 0.17f * U2) * m;
  f.blob(0.42f, 0.5f, m, o, 0.0f, 0.8f, 1.2f);

  const float s = 0.12f + 0.1f * U3;
  const float r = 0.42f + 0.8f * m;
  for (int k = 1; k <= 10; ++k) {
    const float q = static_cast<float>(k) / 10.0f;
    const float wobble = 0.008f * rng.next() - 0.004f;
    f.blob(r + q * s, 0.5f + wobble, (0.55f - 0.42f * q) * o, (0.5f - 0.4f * q) * o, 0.0f, 0.6f, 1.2f);
  }

  const float b = 0.28f * o;
  f.blob(r + s + b, 0.5f, b, b, 0.0f, 0.6f, 1.2f);

  const int tries = 3 + static_cast<int>(6.0f * rng.next());
  for (int k = 0; k < tries; ++k) {
    const float uA = rng.next(), uB = rng.next(), uC = rng.next();
    const float x = 0.42f + m + 0.02f + 0.1f * uA;
    const float y = 0.5f + 0.24f * uB - 0.12f;
    const float size = 0.006f + 0.01f * uC;
    if (x + 2.0f * size > 0.96f) continue;
    f.blob(x, y, 1.8f * size, size, tex::atan2(y - 0.5f, x - 0.42f), 0.5f, 1.2f);
  }
}

// Spatter fanning out toward +x from an impact near the left edge: a splash of nine blobs,
// 650 to 899 droplets bunched toward the axis and clustered by noise, some with tails, and
// up to two streaks.
template <class FieldT>
void spatterCell(FieldT& f, int c) {
  namespace tex = flesh::detail::tex;
  const uint32_t cu = static_cast<uint32_t>(c);
  Xorshift32 rng{0x2B80F941u - cu * 0x0CFAE3EFu};
  const uint32_t clusterSeed = 8100u + cu;

  const float spread = 0.35f + 0.25f * rng.next();

  for (int k = 0; k < 9; ++k) {
    const float x = 0.12f + (0.1f * rng.next() + 0.01f);
    const float y = 0.5f + (0.09f * rng.next() - 0.045f);
    const float ry = 0.012f + 0.02f * rng.next();
    const float rx = (1.0f + 0.5f * rng.next()) * ry;
    f.blob(x, y, rx, ry, tex::atan2(y - 0.5f, x - 0.12f + 0.03f), 0.8f, 1.2f);
  }

  const int droplets = 650 + static_cast<int>(250.0f * rng.next());
  for (int k = 0; k < droplets; ++k) {
    const float u1 = rng.next(), u2 = rng.next(), u3 = rng.next();
    const float theta = ((u1 + u2 + u3) - 1.5f) / 1.5f * spread;
    const float r = 0.04f + 0.82f * tex::pow(rng.next(), 0.8f);
    const float ct = tex::cos(theta), st = tex::sin(theta);
    const float x = 0.12f + r * ct, y = 0.5f + r * st;
    // Dropped droplets take no further draws, so the ones after them do not move.
    if (x > 0.97f || y < 0.03f || y > 0.97f) continue;
    if (valueNoise(clusterSeed, 9.0f * x, 9.0f * y) < 0.32f && rng.next() < 0.7f) continue;

    const float g = rng.next();
    const float uR = rng.next();
    const float uA = rng.next();
    const float ry = (0.0022f + 0.012f * g * g * g) * (1.15f - 0.7f * r);
    const float rx = (1.0f + (0.2f + 0.9f * uR) * r * (g + 0.4f)) * ry;
    f.blob(x, y, rx, ry, theta + 0.16f * uA - 0.08f, 0.45f + 0.4f * g, 0.9f);

    if (g > 0.55f && rng.next() < 0.45f) {
      const float L = (2.5f + 3.5f * rng.next()) * ry;
      for (int t7 = 1; t7 <= 7; ++t7) {
        const float t = static_cast<float>(t7) / 7.0f;
        const float s = rx + t * L;
        const float w = (0.34f - 0.2f * t) * ry;
        f.blob(x + s * ct, y + s * st, 1.5f * w, w, theta, 0.45f, 0.8f);
      }
      const float b = 0.38f * ry;
      const float s = rx + L + b;
      f.blob(x + s * ct, y + s * st, b, b, theta, 0.55f, 0.8f);
    }
  }

  const int streaks = static_cast<int>(2.5f * rng.next());
  for (int k = 0; k < streaks; ++k) {
    const float phi = 0.5f * rng.next() - 0.25f;
    const float length = 0.12f + 0.18f * rng.next();
    const float w = 0.004f + 0.004f * rng.next();
    const float cp = tex::cos(phi), sp = tex::sin(phi);
    for (int s = 0; s < 40; ++s) {
      const float t = static_cast<float>(s) / 40.0f;
      f.blob(0.18f + t * length * cp, 0.5f + t * length * sp, 1.6f * w, (1.0f - 0.6f * t) * w, phi, 0.5f,
             0.8f);
    }
  }
}

}  // namespace detail

// Four irregular pools in a 2 x 2 grid of 256 cells; cell c at (256 (c mod 2), 256 (c div 2)).
inline void poolAtlas(std::vector<uint32_t>& pixels, int& size) {
  detail::resetAtlas(pixels, size);
  for (int c = 0; c < 4; ++c) {
    Field f(256);
    detail::poolCell(f, c);
    shadeField(f, pixels.data(), detail::kAtlasSide, 0.5f, 0.7f, 256 * (c % 2), 256 * (c / 2),
               300u + static_cast<uint32_t>(c));
  }
}

// Sixteen drops in a 4 x 4 grid of 128 cells; cell c at (128 (c mod 4), 128 (c div 4)).
// Cells 0 to 7 are round, 8 to 15 run toward +x.
inline void dropAtlas(std::vector<uint32_t>& pixels, int& size) {
  detail::resetAtlas(pixels, size);
  for (int c = 0; c < 16; ++c) {
    Field f(128);
    detail::dropCell(f, c);
    shadeField(f, pixels.data(), detail::kAtlasSide, 0.3f, 0.7f, 128 * (c % 4), 128 * (c / 4),
               1200u + static_cast<uint32_t>(c));
  }
}

// Four spatters in a 2 x 2 grid of 256 cells, placed like the pools, each fanning toward +x.
inline void spatterAtlas(std::vector<uint32_t>& pixels, int& size) {
  detail::resetAtlas(pixels, size);
  for (int c = 0; c < 4; ++c) {
    Field f(256);
    detail::spatterCell(f, c);
    shadeField(f, pixels.data(), detail::kAtlasSide, 0.33f, 0.7f, 256 * (c % 2), 256 * (c / 2),
               7000u + static_cast<uint32_t>(c));
  }
}

}  // namespace bfx
}  // namespace flesh
