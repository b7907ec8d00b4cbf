// The skin textures that dress the rebuilt mesh of an injured ped: the lining of entry and
// exit wounds, the edge of a hole in a vest or a helmet, blood with runs, a strip of eight
// bruise stages and a round stain.
//
// Each generator fills a GenTex from constants and seeded noise alone, so a texture built on
// the game's thread before the background set is ready equals the prebuilt one. Every
// generator sets the size, replaces the pixels and leaves the recipe alone. Channels computed
// as floats become bytes by truncation (detail::tex::truncByte).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "flesh/mesh.h"
#include "flesh/noise.h"
#include "flesh/texel.h"

namespace flesh {

namespace detail {

// Four octaves of gradient noise from p with amplitude 1; each octave halves the amplitude
// and moves the point off the lattice of the one before.
inline float skinFractal(Noise const& n, V3 p) {
  float sum = 0.0f, amp = 1.0f;
  for (int k = 0; k < 4; ++k) {
    sum += amp * n.at(p);
    amp *= 0.5f;
    p = {2.03f * p.x + 17.1f, 2.03f * p.y + 3.7f, 2.03f * p.z + 9.2f};
  }
  return sum / 1.875f;
}

inline void resetTexture(GenTex& out, int w, int h, uint32_t start) {
  out.w = w;
  out.h = h;
  out.px.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), start);
}

struct Colour {
  float r, g, b;
};

inline uint32_t opaque(Colour c) {
  return tex::argb(255, tex::truncByte(c.r), tex::truncByte(c.g), tex::truncByte(c.b));
}

inline float lerpf(float a, float b, float t) { return a + (b - a) * t; }

// One run of the blood texture: where it hangs (u), where it stops (v), how wide it is (u)
// and the offset of its wobble in the noise.
struct Riv {
  float x;
  float end;
  float width;
  float phase;
};

// The nine runs, from their own linear congruential sequence so that the shape of the runs
// does not change with the noise.
inline std::array<Riv, 9> bloodRuns() {
  uint32_t s = 977u;
  auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return static_cast<float>(s >> 8) / 16777216.0f;
  };
  std::array<Riv, 9> runs{};
  for (Riv& r : runs) {
    r.x = 0.5f + (next() - 0.5f) * 0.16f;
    r.end = 0.12f + 0.78f * next();
    r.width = 0.01f + 0.014f * next();
    r.phase = 50.0f * next();
  }
  return runs;
}

// A bound on |Noise::at|: the blend weights are convex and no corner of a unit cell is
// farther than sqrt(3) from the sample, so no corner term can be larger.
constexpr float kNoiseBound = 1.7320509f;  // no unit, the noise's own scale

}  // namespace detail

// The lining of a wound tunnel, 64 x 64 and opaque: the first row meets the rim of the hole,
// the last the deep end. The exit wound is torn wider, with fat and bone showing.
inline void woundTexture(GenTex& out, bool exitVariant) {
  constexpr int kSide = 64;
  detail::resetTexture(out, kSide, kSide, 0);
  const Noise noise(exitVariant ? 77u : 31u);
  for (int j = 0; j < kSide; ++j) {
    const float v = static_cast<float>(j) / 64.0f;
    for (int i = 0; i < kSide; ++i) {
      const float u = static_cast<float>(i) / 64.0f;
      const float nA = noise.at({9.0f * u, 9.0f * v, 0.5f});
      const float nB = noise.at({31.0f * u, 4.0f * v, 2.5f});
      const float nC = noise.at({40.0f * u, 40.0f * v, 7.5f});
      detail::Colour c;
      if (!exitVariant) {
        if (v < 0.15f) {
          c = {78.0f + 18.0f * nA, 22.0f + 6.0f * nA, 20.0f};
        } else if (v < 0.22f) {
          if (nA > 0.0f)
            c = {110.0f, 16.0f, 18.0f};
          else
            c = {150.0f + 30.0f * nC, 96.0f + 24.0f * nC, 58.0f};
        } else if (v < 0.78f) {
          if (nC > 0.45f) {
            c = {190.0f, 60.0f, 58.0f};
          } else {
            const float d = 0.75f + 0.25f * nB;
            c = {150.0f * d, 22.0f * d, 26.0f * d};
          }
        } else {
          const float t = (v - 0.78f) / 0.22f;
          c = {detail::lerpf(90.0f, 26.0f, t), detail::lerpf(8.0f, 2.0f, t), detail::lerpf(10.0f, 3.0f, t)};
        }
      } else {
        if (v < 0.17f) {
          if (nB < -0.2f)
            c = {110.0f, 14.0f, 16.0f};
          else if (nA > 0.3f)
            c = {190.0f, 140.0f, 80.0f};
          else
            c = {168.0f + 20.0f * nC, 70.0f + 20.0f * nC, 66.0f};
        } else if (v < 0.3f) {
          if (nB > 0.1f)
            c = {140.0f, 18.0f, 22.0f};
          else
            c = {196.0f + 20.0f * nC, 150.0f + 24.0f * nC, 82.0f};
        } else if (v < 0.8f) {
          if (nA < -0.4f) {
            c = {230.0f, 214.0f, 190.0f};
          } else if (nC > 0.35f) {
            c = {210.0f, 80.0f, 74.0f};
          } else {
            const float d = 0.7f + 0.3f * nB;
            c = {176.0f * d, 30.0f * d, 32.0f * d};
          }
        } else {
          const float t = (v - 0.8f) / 0.2f;
          c = {detail::lerpf(100.0f, 30.0f, t), detail::lerpf(10.0f, 3.0f, t), detail::lerpf(12.0f, 4.0f, t)};
        }
      }
      out.px[static_cast<std::size_t>(j) * kSide + i] = detail::opaque(c);
    }
  }
}

// The edge of a round stopped by armour, 64 x 64 and opaque: the vest shows its cover, a
// woven layer and the padding below; the helmet its paint, shell and lining.
inline void armorTexture(GenTex& out, bool helmet) {
  constexpr int kSide = 64;
  detail::resetTexture(out, kSide, kSide, 0);
  const Noise noise(helmet ? 513u : 911u);
  for (int j = 0; j < kSide; ++j) {
    const float v = static_cast<float>(j) / 64.0f;
    for (int i = 0; i < kSide; ++i) {
      const float u = static_cast<float>(i) / 64.0f;
      const float nA = noise.at({12.0f * u, 12.0f * v, 0.5f});
      const float nC = noise.at({40.0f * u, 40.0f * v, 7.5f});
      const float d0 = 0.85f + 0.3f * nC;
      detail::Colour c;
      if (!helmet) {
        if (v < 0.24f) {
          if (nA > 0.35f)
            c = {120.0f, 118.0f, 104.0f};
          else
            c = {34.0f * d0, 36.0f * d0, 42.0f * d0};
        } else if (v < 0.7f) {
          const float weave = ((j / 3 + i / 3) & 1) ? 0.82f : 1.0f;
          const float d = (0.85f + 0.2f * nC) * weave;
          c = {196.0f * d, 164.0f * d, 82.0f * d};
        } else {
          const float t = (v - 0.7f) / 0.3f;
          const float e = 20.0f * nC;
          c = {128.0f - 70.0f * t + e, 126.0f - 70.0f * t + e, 124.0f - 66.0f * t + e};
        }
      } else {
        if (v < 0.2f) {
          if (nA > 0.2f)
            c = {170.0f, 168.0f, 156.0f};
          else
            c = {58.0f * d0, 62.0f * d0, 48.0f * d0};
        } else if (v < 0.65f) {
          const float d = 0.8f + 0.25f * nC;
          c = {150.0f * d, 128.0f * d, 78.0f * d};
        } else {
          const float t = (v - 0.65f) / 0.35f;
          c = {detail::lerpf(90.0f, 40.0f, t), detail::lerpf(88.0f, 38.0f, t),
               detail::lerpf(84.0f, 36.0f, t)};
        }
      }
      out.px[static_cast<std::size_t>(j) * kSide + i] = detail::opaque(c);
    }
  }
}

// Blood with runs, 256 x 256: a blot near the top and nine runs hanging from it, each
// narrowing as it goes and swelling into a drop where it stops. Pixels outside the blood
// keep a transparent dark red so that filtering pulls no other colour into the edges.
inline void bloodTexture(GenTex& out) {
  constexpr int kSide = 256;
  constexpr uint32_t kClear = 0x00400406u;
  detail::resetTexture(out, kSide, kSide, kClear);
  const Noise noise(4242u);
  const std::array<detail::Riv, 9> runs = detail::bloodRuns();

  // A blot further away than this cannot cover anything whatever the noise says (the
  // ragged radius is at most 1 + 0.4 times the noise bound), so its two noise samples can
  // be skipped there.
  constexpr float kBlotReach = 1.0f + 0.4f * detail::kNoiseBound;

  // Everything of a run but the distance across it depends on the row alone, so it is
  // worked out once per row: the centre's wobble, the half-width with its end drop, the
  // fading and the thickness the run lends.
  struct RunRow {
    bool active;
    bool past;     // below the run's end: the drop tapers off
    float centre;  // xc
    float hw;      // half-width
    float fade;    // 0.9 - 0.15 t
    float taper;   // max(1 - e, 0), applied past the end
    float thick;   // 0.35 + 0.3 (1 - t)
  };
  std::array<RunRow, 9> row{};
  for (int j = 1; j < kSide - 1; ++j) {
    const float v = (static_cast<float>(j) + 0.5f) / 256.0f;
    for (std::size_t k = 0; k < runs.size(); ++k) {
      const detail::Riv& r = runs[k];
      RunRow& rr = row[k];
      rr.active = !(v < 0.1f || v > r.end + 0.02f);
      if (!rr.active) continue;
      const float t = (v - 0.1f) / detail::tex::maxf(r.end - 0.1f, 0.01f);
      const float e = (v - r.end) / 0.012f;
      rr.past = v > r.end;
      rr.centre =
          r.x + 0.018f * noise.at({7.0f * v, r.phase, 3.0f}) + 0.006f * noise.at({25.0f * v, r.phase, 4.0f});
      rr.hw = 0.5f * (0.9f * r.width * detail::tex::exp(-e * e) + r.width * (1.0f - 0.55f * t));
      rr.fade = 0.9f - 0.15f * t;
      rr.taper = detail::tex::maxf(1.0f - e, 0.0f);
      rr.thick = 0.35f + 0.3f * (1.0f - t);
    }
    for (int i = 1; i < kSide - 1; ++i) {
      const float u = (static_cast<float>(i) + 0.5f) / 256.0f;

      const float bu = (u - 0.5f) / 0.11f, bv = (v - 0.13f) / 0.09f;
      const float d = std::sqrt(bu * bu + bv * bv);
      float g = 0.0f;
      if (d < kBlotReach) {
        const float a = 1.0f + 0.28f * noise.at({14.0f * u, 14.0f * v, 1.0f});
        g = detail::tex::clamp01((a + 0.12f * noise.at({40.0f * u, 40.0f * v, 2.0f}) - d) * 4.0f);
      }
      float c, s;
      if (d < 1.0f) {
        c = (0.8f + 0.18f * (1.0f - d)) * g;
        s = 0.5f * (1.0f - d);
      } else {
        c = 0.8f * g;
        s = 0.0f;
      }

      for (const RunRow& rr : row) {
        if (!rr.active) continue;
        float p = detail::tex::clamp01(0.5f - 260.0f * (std::fabs(u - rr.centre) - rr.hw)) * rr.fade;
        if (rr.past) p *= rr.taper;
        if (p > c) {
          c = p;
          s = detail::tex::maxf(s, rr.thick);
        }
      }

      if (!(c > 0.003f)) continue;
      const float nE = noise.at({60.0f * u, 60.0f * v, 5.0f});
      out.px[static_cast<std::size_t>(j) * kSide + i] = detail::tex::argb(
          detail::tex::truncByte(c * 255.0f), detail::tex::truncByte(120.0f - 52.0f * s + 14.0f * nE),
          detail::tex::truncByte(8.0f + 4.0f * nE), detail::tex::truncByte(12.0f + 3.0f * nE));
    }
  }
}

// Eight bruise stages side by side, 512 x 64, from a fresh red mark to an old dark one. The
// shape of the mark is the same in every cell; colour and opacity come from the stage.
inline void bruiseTexture(GenTex& out) {
  // {R, G, B, opacity} of each stage.
  static constexpr float core[8][4] = {
      {168, 52, 52, 0.22f}, {150, 40, 58, 0.36f}, {128, 32, 70, 0.5f}, {104, 28, 80, 0.6f},
      {84, 26, 84, 0.68f},  {66, 24, 80, 0.75f},  {52, 22, 72, 0.8f},  {42, 20, 62, 0.85f},
  };
  constexpr int kCell = 64, kStages = 8, kWidth = kCell * kStages;
  detail::resetTexture(out, kWidth, kCell, 0);
  const Noise noise(913u);
  for (int j = 0; j < kCell; ++j) {
    const float y = (static_cast<float>(j) + 0.5f) / 64.0f * 2.0f - 1.0f;
    for (int i = 0; i < kCell; ++i) {
      const float x = (static_cast<float>(i) + 0.5f) / 64.0f * 2.0f - 1.0f;
      const float theta = detail::tex::atan2(y, x);
      const float r = std::sqrt(x * x + y * y) / 0.9f;
      const float h =
          (1.0f + 0.22f * noise.at({1.6f * detail::tex::cos(theta), 1.6f * detail::tex::sin(theta), 0.4f})) *
          r;
      const float l = detail::tex::clamp01((1.0f - h) / 0.55f);
      const float m = l * l * (3.0f - 2.0f * l);
      const float f = detail::skinFractal(noise, {3.0f * x, 3.0f * y, 1.3f});
      const float b = 0.72f + 0.28f * (0.5f * f + 0.5f);
      float C, D = 0.0f;
      if (h > 0.55f && h < 1.05f) {
        D = noise.at({40.0f * x, 40.0f * y, 7.0f}) > 0.55f ? 0.35f : 0.0f;
        C = detail::tex::minf(1.1f * h, 1.0f);
      } else if (h >= 1.05f) {
        C = 1.0f;
      } else {
        C = detail::tex::minf(1.1f * h, 1.0f);
      }
      const bool border = i == 0 || j == 0 || i == kCell - 1 || j == kCell - 1;

      // The shape is shared, so every stage is written from this one sample.
      for (int s = 0; s < kStages; ++s) {
        const float Rs = core[s][0], Gs = core[s][1], Bs = core[s][2], op = core[s][3];
        const float R = Rs + (168.0f - Rs) * C * 0.6f;
        const float G = Gs + (40.0f - Gs) * C * 0.5f;
        const float B = Bs + (55.0f - Bs) * C * 0.6f;
        const float a = detail::tex::minf(D * op * (1.0f - m) + op * m * b, 1.0f);
        const uint32_t alpha = border ? 0u : detail::tex::truncByte(a * 255.0f);
        out.px[static_cast<std::size_t>(j) * kWidth + s * kCell + i] = detail::tex::argb(
            alpha, detail::tex::truncByte(R), detail::tex::truncByte(G), detail::tex::truncByte(B));
      }
    }
  }
}

// A round stain with a ragged outline and seven satellite drops, 64 x 64 on transparency.
inline void stainTexture(GenTex& out) {
  constexpr int kSide = 64;
  detail::resetTexture(out, kSide, kSide, 0);
  const Noise noise(4242u);

  struct Drop {
    float x, y, rho;
  };
  std::array<Drop, 7> drops{};
  for (int k = 0; k < 7; ++k) {
    const float phi = 0.4f + 0.897f * static_cast<float>(k);
    const float dist = 0.74f + 0.07f * static_cast<float>(k % 3);
    drops[k] = {dist * detail::tex::cos(phi), dist * detail::tex::sin(phi),
                0.035f + 0.012f * static_cast<float>(k % 2)};
  }

  for (int j = 0; j < kSide; ++j) {
    const float y = (static_cast<float>(j) + 0.5f) / 64.0f * 2.0f - 1.0f;
    for (int i = 0; i < kSide; ++i) {
      const float x = (static_cast<float>(i) + 0.5f) / 64.0f * 2.0f - 1.0f;
      const float theta = detail::tex::atan2(y, x);
      const float r = std::sqrt(x * x + y * y);
      const float ct = detail::tex::cos(theta), st = detail::tex::sin(theta);
      const float R0 = 0.62f * (1.0f + 0.2f * noise.at({1.8f * ct, 1.8f * st, 0.3f}) +
                                0.08f * noise.at({6.0f * ct, 6.0f * st, 2.1f}));
      const float q = (r - 0.86f * R0) / (0.14f * R0);
      float body;
      if (q <= 0.0f) {
        body = 1.0f;
      } else if (q >= 1.0f) {
        body = 0.0f;
      } else {
        const float k = 1.0f - q;
        body = k * k * (3.0f - 2.0f * k);
      }
      float dropValue = 0.0f;
      for (const Drop& dr : drops) {
        const float dx = x - dr.x, dy = y - dr.y;
        const float e = (std::sqrt(dx * dx + dy * dy) - 0.6f * dr.rho) / (0.5f * dr.rho);
        if (e < 1.0f) dropValue = detail::tex::maxf(dropValue, e > 0.0f ? 1.0f - e : 1.0f);
      }
      const float f = detail::skinFractal(noise, {4.0f * x, 4.0f * y, 3.0f});
      const float val = detail::tex::maxf(0.85f * dropValue, (0.82f + 0.18f * (0.5f * f + 0.5f)) * body);
      const float red = r / R0 < 1.0f ? 10.0f + 92.0f * (0.75f + 0.25f * (1.0f - r / R0)) : 79.0f;
      const bool border = i == 0 || j == 0 || i == kSide - 1 || j == kSide - 1;
      // Capped so that the stain never turns fully opaque, whatever the noise does.
      const uint32_t alpha = border ? 0u : detail::tex::truncByte(detail::tex::minf(val, 1.0f) * 235.0f);
      out.px[static_cast<std::size_t>(j) * kSide + i] =
          detail::tex::argb(alpha, detail::tex::truncByte(red), 4, 5);
    }
  }
}

}  // namespace flesh
