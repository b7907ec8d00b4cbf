// Anatomical cross-sections: what a cut through each body region shows, laid out to fit the
// opening it will fill, and the lookup of the tissue under any point of the cut face.
//
// Coordinates are cap coordinates: metres in the cut plane, origin at the opening's centroid,
// y towards the body's front and, on the limbs, x away from the body's midline. The layouts
// rely on that: airway, sternum and heart towards +y, the spine towards -y, the main vessels
// of thigh and upper arm on the inner (-x) side.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "flesh/noise.h"
#include "flesh/vecmath.h"

namespace flesh {

enum class Region : uint8_t {
  Other = 0,  // and every value above 9: one bone in muscle
  Thigh = 1,
  Calf = 2,
  UpperArm = 3,
  Forearm = 4,
  Neck = 5,
  Waist = 6,
  Chest = 7,
  Head = 8,
  Pelvis = 9,  // laid out as the waist
};

namespace tissue {
enum Kind : uint8_t {
  skin = 0,
  fat = 1,
  muscle = 2,
  fascia = 3,
  bone = 4,
  marrow = 5,
  artery = 6,
  vein = 7,
  lumen = 8,
  nerve = 9,
  cartilage = 10,
  lung = 11,
  heart = 12,
  gut = 13,
  gutContent = 14,
  spinalCord = 15,
  brain = 16,
  kidney = 17,
  none = 18,  // only as an element's core: it has none
};
}  // namespace tissue

// One elliptic element of a section: a bone, a vessel, a nerve, an organ.
struct Blob {
  float x = 0.0f, y = 0.0f;         // centre
  float rx = 0.0f, ry = 0.0f;       // half-axes, metres
  uint8_t tissue = tissue::muscle;  // wall or body
  float relief = 0.0f;              // height of the cap surface over the wall or body (m)
  uint8_t inner = tissue::none;     // core
  float wall = 0.0f;                // thickness of the wall round the core (m)
  float innerRelief = 0.0f;         // height of the cap surface over the core (m)
  int32_t id = 0;                   // where elements overlap, the higher id wins
};

struct Section {
  uint8_t region = 0;
  std::vector<Blob> blobs;                       // in layout order
  std::vector<std::pair<float, float>> muscles;  // centres of the muscle bellies
  bool band = false;                             // the section has a body cavity
  float bandLo = 0.0f;                           // the cavity's bounds in y
  float bandHi = 0.0f;
  float bandDepth = 0.02f;  // body wall thickness before the cavity
  uint32_t seed = 1;
  float scale = 1.0f;  // thickness factor of the fat layer
};

struct TissueAt {
  uint8_t kind = tissue::skin;
  float relief = 0.0f;  // m
  float t = 0.0f;       // the point's place within its tissue, 0 to about 1
};

namespace detail {

// lowbias32 of n as a fraction: its low 24 bits over 16777215.
inline float hash01(uint32_t n) { return static_cast<float>(lowbias32(n) & 0xFFFFFFu) / 16777215.0f; }

// The integer part of v as an unsigned 32-bit value, wrapping like a 32-bit register for a
// negative v; 0 where no integer conversion is defined (not finite, or out of 32-bit range).
inline uint32_t truncU32(float v) {
  if (v >= 0.0f && v < 4294967296.0f) return static_cast<uint32_t>(v);
  if (v < 0.0f && v > -2147483648.0f) return static_cast<uint32_t>(static_cast<int32_t>(v));
  return 0;
}

// sin and cos in double, rounded once, so both C runtimes give the same floats.
inline float sinF(float a) { return static_cast<float>(std::sin(static_cast<double>(a))); }
inline float cosF(float a) { return static_cast<float>(std::cos(static_cast<double>(a))); }

// Four-octave fractal sum of the noise from (a, b, c).
template <class NoiseT>
inline float fbm(NoiseT const& noise, float a, float b, float c) {
  float sum = 0.0f;
  float w = 1.0f;
  for (int k = 0; k < 4; ++k) {
    sum += w * noise.at(V3{a, b, c});
    a = 2.03f * a + 17.1f;
    b = 2.03f * b + 3.7f;
    c = 2.03f * c + 9.2f;
    w *= 0.5f;
  }
  return sum / 1.875f;
}

inline Blob makeBlob(int32_t id, uint8_t kind, uint8_t inner, float x, float y, float rx, float ry,
                     float relief, float wall, float innerRelief) {
  Blob b;
  b.x = x;
  b.y = y;
  b.rx = rx;
  b.ry = ry;
  b.tissue = kind;
  b.relief = relief;
  b.inner = inner;
  b.wall = wall;
  b.innerRelief = innerRelief;
  b.id = id;
  return b;
}

// The height of the spine in a trunk section: the bone axis when it lies low enough, else k
// of the way down the opening.
inline float spineLevel(float axisY, float k, float down) { return axisY <= -k * down ? axisY : -k * down; }

// The small loops of gut of the abdomen, on a staggered grid, placed by hashes of their grid
// positions and the seed so that the same opening always gets the same loops.
inline void smallGutLoops(Section& s, float l, float r, float d, float u, uint32_t seed) {
  // An opening no body could have (a reach that is not finite, or beyond 2 m: broken
  // positions) gets none, rather than a grid walk without end or a section of thousands of
  // loops that every pixel would have to visit.
  constexpr float kMaxReach = 2.0f;
  if (!(l <= kMaxReach && r <= kMaxReach && d <= kMaxReach && u <= kMaxReach)) return;
  if (!(l >= 0.0f && r >= 0.0f && d >= 0.0f && u >= 0.0f)) return;
  constexpr int kMaxSteps = 256;  // a bound on rows and columns that no allowed reach meets
  // Only the elements laid out before the loops can crowd them out: the loops are all gut.
  std::vector<Blob> solid;
  for (const Blob& b : s.blobs)
    if (b.tissue != tissue::gut) solid.push_back(b);
  float y = -0.32f * d;
  for (int row = 0; row < kMaxSteps && y < 0.9f * u; ++row, y += 0.03096f) {
    const uint32_t hy = truncU32((y + 1.0f) * 1000.0f) * 0x19919u ^ seed;
    const float rowPos = std::round(y / 0.03096f);
    const bool odd = std::fmod(rowPos, 2.0f) != 0.0f;
    float x = -0.85f * l;
    for (int col = 0; col < kMaxSteps && x < 0.85f * r; ++col, x += 0.036f) {
      const uint32_t h = truncU32((x + 1.0f) * 1000.0f) * 0x1EEFu ^ hy;
      auto q = [h](uint32_t k) { return hash01(h + k); };
      float px = x + (q(0) - 0.5f) * 0.036f * 0.5f;
      if (odd) px += 0.018f;
      const float py = y + (q(1) - 0.5f) * 0.036f * 0.4f;
      const float ex = px / (px >= 0.0f ? r : l), ey = py / (py >= 0.0f ? u : d);
      if (ex * ex * 0.85f + ey * ey > 0.78f || q(9) < 0.18f) continue;
      const float rad = (0.42f + 0.22f * q(2)) * 0.036f;
      bool crowded = false;
      for (std::size_t i = 0; i < solid.size() && !crowded; ++i) {
        const Blob& o = solid[i];
        const float dx = px - o.x, dy = py - o.y;
        const float reach = (o.rx > o.ry ? o.rx : o.ry) + rad + 0.001f;
        crowded = std::sqrt(dx * dx + dy * dy) < reach;
      }
      if (crowded) continue;
      const float e = 0.45f + 0.55f * q(3);
      const bool wide = q(5) >= 0.5f;
      s.blobs.push_back(makeBlob(40, tissue::gut, tissue::gutContent, px, py, wide ? rad * e : rad,
                                 wide ? rad : rad * e, 0.007f + 0.005f * q(6),
                                 rad * e * (e >= 0.6f ? 0.36f : 0.62f), 0.003f));
    }
  }
}

}  // namespace detail

// The cross-section of one body region sized to an opening whose reaches from its centroid
// are left, right, down and up (positive metres), with the bone axis crossing the plane at
// (axisX, axisY). The seed varies only where the small loops of gut lie.
inline Section buildSection(Region region, float left, float right, float down, float up, float axisX,
                            float axisY, uint32_t seed) {
  using detail::makeBlob;
  namespace k = tissue;
  Section s;
  s.region = static_cast<uint8_t>(region);
  s.seed = seed;
  const float L = left, R = right, D = down, U = up;
  const float AX = axisX, AY = axisY;
  const float H = (D + U) / 2.0f, W = (L + R) / 2.0f;
  auto muscle = [&s](float x, float y) { s.muscles.emplace_back(x, y); };
  auto& b = s.blobs;

  switch (region) {
    case Region::Thigh:
      b.push_back(makeBlob(50, k::bone, k::marrow, AX, AY, 0.0125f, 0.0125f, 0.012f, 0.00475f, -0.002f));
      b.push_back(makeBlob(80, k::artery, k::lumen, -0.46f * L, 0.26f * U, 0.0045f, 0.0045f, 0.003f, 0.0013f,
                           -0.008f));
      b.push_back(
          makeBlob(79, k::vein, k::lumen, -0.36f * L, 0.17f * U, 0.0055f, 0.0055f, 0.0f, 0.0007f, -0.005f));
      b.push_back(
          makeBlob(78, k::nerve, k::none, 0.02f * R, -0.36f * D, 0.0042f, 0.0042f, 0.002f, 0.0f, 0.0f));
      muscle(0.0f, 0.62f * U);
      muscle(0.48f * R, 0.32f * U);
      muscle(-0.3f * L, 0.45f * U);
      muscle(0.68f * R, -0.12f * D);
      muscle(0.22f * R, -0.62f * D);
      muscle(-0.22f * L, -0.58f * D);
      muscle(-0.62f * L, 0.02f * U);
      muscle(-0.55f * L, -0.3f * D);
      break;
    case Region::Calf:
      b.push_back(makeBlob(50, k::bone, k::marrow, AX - 0.06f * L, AY + 0.28f * H, 0.0115f, 0.0105f, 0.012f,
                           0.00399f, -0.002f));
      b.push_back(makeBlob(49, k::bone, k::marrow, AX + 0.45f * R, AY - 0.05f * H, 0.0055f, 0.0055f, 0.012f,
                           0.00209f, -0.002f));
      b.push_back(makeBlob(80, k::artery, k::lumen, -0.12f * L, -0.08f * D, 0.0028f, 0.0028f, 0.002f, 0.0009f,
                           -0.006f));
      b.push_back(
          makeBlob(79, k::vein, k::lumen, -0.02f * L, -0.12f * D, 0.0035f, 0.0035f, 0.0f, 0.0005f, -0.004f));
      muscle(0.28f * R, -0.58f * D);
      muscle(-0.28f * L, -0.58f * D);
      muscle(0.0f, -0.25f * D);
      muscle(0.42f * R, 0.32f * U);
      muscle(0.66f * R, -0.05f * D);
      break;
    case Region::UpperArm:
      b.push_back(makeBlob(50, k::bone, k::marrow, AX, AY, 0.0105f, 0.0105f, 0.012f, 0.00399f, -0.002f));
      b.push_back(makeBlob(80, k::artery, k::lumen, -0.56f * L, 0.14f * U, 0.0033f, 0.0033f, 0.002f, 0.001f,
                           -0.006f));
      b.push_back(
          makeBlob(79, k::vein, k::lumen, -0.62f * L, 0.02f * U, 0.004f, 0.004f, 0.0f, 0.0005f, -0.004f));
      b.push_back(
          makeBlob(78, k::nerve, k::none, -0.48f * L, 0.3f * U, 0.0028f, 0.0028f, 0.002f, 0.0f, 0.0f));
      muscle(0.0f, 0.62f * U);
      muscle(0.05f * R, 0.28f * U);
      muscle(0.25f * R, -0.52f * D);
      muscle(-0.25f * L, -0.5f * D);
      muscle(0.6f * R, 0.0f);
      break;
    case Region::Forearm:
      b.push_back(makeBlob(50, k::bone, k::marrow, AX + 0.256f * R, AY + 0.03f * U, 0.0065f, 0.0055f, 0.012f,
                           0.00209f, -0.002f));
      b.push_back(makeBlob(49, k::bone, k::marrow, AX - 0.256f * L, AY - 0.072f * D, 0.0062f, 0.0058f, 0.012f,
                           0.002204f, -0.002f));
      b.push_back(makeBlob(80, k::artery, k::lumen, 0.58f * R, 0.42f * U, 0.0022f, 0.0022f, 0.002f, 0.0008f,
                           -0.005f));
      b.push_back(makeBlob(80, k::artery, k::lumen, -0.55f * L, 0.38f * U, 0.0022f, 0.0022f, 0.002f, 0.0008f,
                           -0.005f));
      muscle(0.3f * R, 0.55f * U);
      muscle(-0.3f * L, 0.52f * U);
      muscle(0.0f, 0.35f * U);
      muscle(0.32f * R, -0.55f * D);
      muscle(-0.15f * L, -0.6f * D);
      muscle(0.65f * R, 0.05f * U);
      break;
    case Region::Neck: {
      const float y0 = detail::spineLevel(AY, 0.25f, D);
      s.scale = 0.6f;
      b.push_back(makeBlob(50, k::bone, k::marrow, AX, y0, 0.0135f, 0.0105f, 0.01f, 0.004f, -0.001f));
      b.push_back(
          makeBlob(51, k::bone, k::spinalCord, AX, y0 - 0.019f, 0.0105f, 0.0085f, 0.009f, 0.0032f, 0.001f));
      b.push_back(makeBlob(49, k::bone, k::none, AX, y0 - 0.034f, 0.0035f, 0.008f, 0.008f, 0.0f, 0.0f));
      b.push_back(
          makeBlob(70, k::cartilage, k::lumen, 0.0f, 0.6f * U, 0.0105f, 0.0105f, 0.003f, 0.0028f, -0.03f));
      b.push_back(makeBlob(69, k::muscle, k::lumen, 0.0f, 0.6f * U - 0.0145f, 0.0085f, 0.0035f, 0.002f,
                           0.0022f, -0.01f));
      for (float side : {-1.0f, 1.0f}) {
        const float S = side < 0.0f ? L : R;
        b.push_back(makeBlob(80, k::artery, k::lumen, 0.42f * side * S, 0.28f * U, 0.0042f, 0.0042f, 0.003f,
                             0.0012f, -0.008f));
        b.push_back(makeBlob(79, k::vein, k::lumen, 0.6f * side * S, 0.22f * U, 0.0058f, 0.0058f, 0.0f,
                             0.0006f, -0.005f));
        muscle(0.7f * side * S, 0.38f * U);
        muscle(0.4f * side * S, -0.62f * D);
        muscle(0.75f * side * S, -0.2f * D);
      }
      muscle(0.0f, -0.8f * D);
      break;
    }
    case Region::Waist:
    case Region::Pelvis: {
      const float y0 = detail::spineLevel(AY, 0.55f, D);
      b.push_back(makeBlob(50, k::bone, k::marrow, AX, y0, 0.019f, 0.014f, 0.012f, 0.006f, -0.001f));
      b.push_back(
          makeBlob(51, k::bone, k::spinalCord, AX, y0 - 0.026f, 0.012f, 0.009f, 0.01f, 0.0035f, 0.001f));
      b.push_back(makeBlob(49, k::bone, k::none, AX, y0 - 0.044f, 0.004f, 0.012f, 0.009f, 0.0f, 0.0f));
      b.push_back(makeBlob(80, k::artery, k::lumen, AX + 0.016f, y0 + 0.026f, 0.0105f, 0.0105f, 0.004f,
                           0.0022f, -0.012f));
      b.push_back(
          makeBlob(79, k::vein, k::lumen, AX - 0.02f, y0 + 0.024f, 0.012f, 0.008f, 0.0f, 0.0008f, -0.006f));
      for (float side : {-1.0f, 1.0f}) {
        const float S = side < 0.0f ? L : R;
        b.push_back(makeBlob(60, k::kidney, k::none, AX + 0.062f * side, y0 + 0.004f, 0.026f, 0.016f, 0.006f,
                             0.0f, 0.0f));
        muscle(0.32f * side * S, -0.82f * D);
        muscle(0.2f * side * S, -0.45f * D);
        muscle(0.25f * side * S, 0.92f * U);
        muscle(0.75f * side * S, 0.55f * U);
      }
      s.band = true;
      s.bandLo = -0.36f * D;
      s.bandHi = 0.95f * U;
      s.bandDepth = 0.022f;
      s.scale = 1.4f;
      b.push_back(
          makeBlob(41, k::gut, k::gutContent, -0.62f * L, 0.02f * U, 0.03f, 0.026f, 0.006f, 0.024f, 0.004f));
      b.push_back(
          makeBlob(41, k::gut, k::gutContent, 0.62f * R, 0.22f * U, 0.03f, 0.026f, 0.006f, 0.024f, 0.004f));
      detail::smallGutLoops(s, L, R, D, U, seed);
      break;
    }
    case Region::Chest: {
      const float y0 = detail::spineLevel(AY, 0.6f, D);
      b.push_back(makeBlob(50, k::bone, k::marrow, AX, y0, 0.016f, 0.012f, 0.011f, 0.005f, -0.001f));
      b.push_back(
          makeBlob(51, k::bone, k::spinalCord, AX, y0 - 0.022f, 0.011f, 0.0085f, 0.009f, 0.0033f, 0.001f));
      b.push_back(makeBlob(49, k::bone, k::none, AX, y0 - 0.04f, 0.004f, 0.011f, 0.009f, 0.0f, 0.0f));
      b.push_back(makeBlob(50, k::bone, k::marrow, 0.0f, 0.88f * U, 0.016f, 0.0055f, 0.009f, 0.002f, 0.0f));
      for (int i = 0; i < 14; ++i) {
        const float a = 5.0f * static_cast<float>(i) / 13.0f - 2.5f;
        const float sx = 0.86f * detail::sinF(a), cy = 0.86f * detail::cosF(a);
        b.push_back(makeBlob(48, k::bone, k::marrow, sx * (sx >= 0.0f ? R : L), cy * (cy >= 0.0f ? U : D),
                             0.0058f, 0.0042f, 0.008f, 0.0016f, 0.0f));
      }
      b.push_back(makeBlob(80, k::artery, k::lumen, AX + 0.018f, y0 + 0.026f, 0.011f, 0.011f, 0.004f, 0.0022f,
                           -0.012f));
      b.push_back(makeBlob(78, k::muscle, k::lumen, AX - 0.004f, y0 + 0.03f, 0.0075f, 0.0035f, 0.002f, 0.002f,
                           -0.008f));
      b.push_back(
          makeBlob(65, k::heart, k::none, 0.18f * R, 0.22f * U, 0.33f * W, 0.36f * H, 0.006f, 0.0f, 0.0f));
      b.push_back(makeBlob(66, k::heart, k::lumen, 0.08f * R, 0.26f * U, 0.12f * W, 0.12f * W, 0.006f,
                           0.035f * W, -0.018f));
      b.push_back(makeBlob(66, k::heart, k::lumen, 0.3f * R, 0.14f * U, 0.1f * W, 0.1f * W, 0.006f,
                           0.045f * W, -0.016f));
      muscle(0.3f * R, -0.85f * D);
      muscle(-0.3f * L, -0.85f * D);
      muscle(0.55f * R, 0.85f * U);
      muscle(-0.55f * L, 0.85f * U);
      muscle(0.9f * R, 0.0f);
      muscle(-0.9f * L, 0.0f);
      s.band = true;
      s.bandDepth = 0.026f;
      s.bandLo = -0.62f * D;
      s.bandHi = 0.82f * U;
      break;
    }
    case Region::Head:
      s.band = true;
      s.bandLo = -1.0f;
      s.bandHi = 1.0f;
      s.bandDepth = 0.012f;
      s.scale = 0.3f;
      break;
    default:
      b.push_back(makeBlob(50, k::bone, k::marrow, AX, AY, 0.009f, 0.009f, 0.012f, 0.00342f, -0.002f));
      muscle(0.0f, 0.6f * U);
      muscle(0.5f * R, -0.3f * D);
      muscle(-0.5f * L, -0.3f * D);
      break;
  }
  return s;
}

// The tissue at the point (x, y) of the section, `depth` metres inside the opening's outline:
// skin, then fat, then the element with the highest id that holds the point, then the body
// cavity, then the skull (head only), then muscle bellies parted by fascia.
namespace detail {

// A bound on the magnitude of Noise::at: every corner term is a unit gradient dotted with an
// offset no longer than the cell's diagonal, and the blend weights are convex.
constexpr float kNoiseReach = 1.75f;  // no unit, the noise's own scale

// The deepest the fat under the skin can reach in the section, whatever the noise.
inline float fatReach(Section const& s) {
  return ((0.5f * kNoiseReach + 0.5f) * 0.004f + 0.004f) * s.scale + 0.0016f;
}

}  // namespace detail

// The depth beyond which tissueAt (and so the section's colour) no longer depends on the
// depth's value: past the fat, past the cavity's wall and past the brain's grey layer. Points
// deeper than this need only be known to lie that deep, not how much deeper. Infinite when the
// section's own numbers are unusable.
inline float sectionDepthReach(Section const& s) {
  float reach = detail::fatReach(s);
  if (s.band && s.bandDepth + 0.006f > reach) reach = s.bandDepth + 0.006f;
  reach = reach * 1.01f + 1e-4f;
  return std::isfinite(reach) && reach > 0.0016f ? reach : 3e38f;
}

// The noise samples that the tissue lookup and the colour of a section read at one point, one
// method a sampling site. PointSamples takes each from the noise as it is asked for; the
// renderer's row samples give the very same values from a whole row's worth of them.
namespace detail {

template <class NoiseT>
struct PointSamples {
  NoiseT const& noise;
  float x, y;

  float at(float a, float b, float c) const { return noise.at(V3{a, b, c}); }
  // The fat's thickness along the rim.
  float rim() const { return at(60.0f * x, 60.0f * y, 1.0f); }
  // The wobble of the outline of element e, blobs[index] of its section.
  float wobble(Blob const& e, std::size_t index) const {
    (void)index;
    return e.tissue == tissue::gut ? at(140.0f * x, 140.0f * y, 977.0f * e.x)
                                   : at(300.0f * x, 300.0f * y, static_cast<float>(e.id));
  }
  // Every element is a candidate.
  bool blobsNear(const uint16_t*&, const uint16_t*&) const { return false; }
  float boneRelief() const { return at(250.0f * x, 250.0f * y, 4.0f); }
  float brainFolds() const { return fbm(noise, 120.0f * x, 120.0f * y, 2.0f); }
  // The shift of the point among the muscle bellies, along x and along y.
  float shiftX() const { return at(90.0f * x, 90.0f * y, 21.0f); }
  float shiftY() const { return at(90.0f * x, 90.0f * y, 22.0f); }
};

template <class NoiseT>
PointSamples<NoiseT> pointSamples(NoiseT const& noise, float x, float y) {
  return PointSamples<NoiseT>{noise, x, y};
}

}  // namespace detail

namespace detail {

// The distances from (x, y) to the nearest of the points and to the second nearest, each
// 1e9 where there is none (r2 = r1 where two are equally near). Lane by lane, four points at
// a time: the nearest two of a set do not depend on the order it is read in, so long as no
// distance is not a number, which the plain loop then handles.
__attribute__((always_inline)) inline void nearestTwo(std::vector<std::pair<float, float>> const& points,
                                                      float x, float y, float& r1, float& r2) {
  const std::size_t n = points.size();
#if defined(__SSE2__)
  static_assert(sizeof(std::pair<float, float>) == 2 * sizeof(float), "points are packed x, y");
  if (n >= 4) {
    const float* p = &points[0].first;
    const __m128 X = _mm_set1_ps(x), Y = _mm_set1_ps(y), none = _mm_set1_ps(1e9f);
    __m128 m1 = none, m2 = none, bad = _mm_setzero_ps();
    for (std::size_t i = 0; i < n; i += 4) {
      __m128 d;
      if (i + 4 <= n) {
        const __m128 a = _mm_loadu_ps(p + 2 * i), b = _mm_loadu_ps(p + 2 * i + 4);
        const __m128 dx = _mm_sub_ps(X, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128 dy = _mm_sub_ps(Y, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        d = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)));
      } else {
        alignas(16) float last[4] = {1e9f, 1e9f, 1e9f, 1e9f};
        for (std::size_t k = i; k < n; ++k) {
          const float dx = x - points[k].first, dy = y - points[k].second;
          last[k - i] = std::sqrt(dx * dx + dy * dy);
        }
        d = _mm_load_ps(last);
      }
      bad = _mm_or_ps(bad, _mm_cmpunord_ps(d, d));
      // Each lane's nearest two so far.
      m2 = _mm_min_ps(m2, _mm_max_ps(m1, d));
      m1 = _mm_min_ps(m1, d);
    }
    if (!_mm_movemask_ps(bad)) {
      // The lanes' nearest two, merged: halves, then neighbours.
      for (int k = 0; k < 2; ++k) {
        const __m128 s1 = k == 0 ? _mm_shuffle_ps(m1, m1, _MM_SHUFFLE(1, 0, 3, 2))
                                 : _mm_shuffle_ps(m1, m1, _MM_SHUFFLE(2, 3, 0, 1));
        const __m128 s2 = k == 0 ? _mm_shuffle_ps(m2, m2, _MM_SHUFFLE(1, 0, 3, 2))
                                 : _mm_shuffle_ps(m2, m2, _MM_SHUFFLE(2, 3, 0, 1));
        m2 = _mm_min_ps(_mm_min_ps(m2, s2), _mm_max_ps(m1, s1));
        m1 = _mm_min_ps(m1, s1);
      }
      r1 = _mm_cvtss_f32(m1);
      r2 = _mm_cvtss_f32(m2);
      return;
    }
  }
#endif
  r1 = 1e9f;
  r2 = 1e9f;
  for (std::size_t i = 0; i < n; ++i) {
    const float dx = x - points[i].first, dy = y - points[i].second;
    const float d = std::sqrt(dx * dx + dy * dy);
    if (d < r1) {
      r2 = r1;
      r1 = d;
    } else {
      r2 = r2 < d ? r2 : d;
    }
  }
}

}  // namespace detail

// tissueAtT with its noise taken from `samples` (see detail::PointSamples), made for (x, y).
// The renderer relies on the depth entering only through the comparisons that
// detail::depthBits (section_render.h) lists: keep the two in step.
template <class Samples>
__attribute__((always_inline)) inline TissueAt tissueWith(Section const& s, float x, float y, float depth,
                                                          Samples const& samples) {
  if (depth < 0.0016f) return {tissue::skin, 0.0f, 0.0f};
  // The fat's thickness varies along the rim; beyond its deepest reach it need not be sampled.
  if (depth < detail::fatReach(s)) {
    const float rim = samples.rim();
    if (depth < ((0.5f * rim + 0.5f) * 0.004f + 0.004f) * s.scale + 0.0016f)
      return {tissue::fat, 0.001f, 0.0f};
  }

  const Blob* best = nullptr;
  float bestRho = 0.0f;
  auto visit = [&](std::size_t i) {
    const Blob& e = s.blobs[i];
    const float dx = (x - e.x) / e.rx, dy = (y - e.y) / e.ry;
    const float q = dx * dx + dy * dy;
    if (q > 1.2544f || (best && e.id <= best->id)) return;
    const float rho = std::sqrt(q);
    const float wobble = (e.tissue == tissue::gut ? 0.13f : 0.05f) * samples.wobble(e, i);
    if (rho < 1.0f + wobble) {
      best = &e;
      bestRho = rho;
    }
  };
  // The samples may know which elements can hold the point at all (the others are passed over
  // by the test above anyway); they are visited in their order.
  const uint16_t* first = nullptr;
  const uint16_t* last = nullptr;
  if (samples.blobsNear(first, last))
    for (; first != last; ++first) visit(*first);
  else
    for (std::size_t i = 0; i < s.blobs.size(); ++i) visit(i);
  if (best) {
    const Blob& e = *best;
    const float thr = 1.0f - e.wall / (e.rx < e.ry ? e.rx : e.ry);
    if (e.inner != tissue::none && bestRho < thr)
      return {e.inner, e.innerRelief, bestRho / (thr > 0.01f ? thr : 0.01f)};
    float relief = e.relief;
    if (e.tissue == tissue::bone) relief += 2.0f * 0.008f * std::fabs(samples.boneRelief());
    return {e.tissue, relief, bestRho};
  }

  if (s.band && depth > s.bandDepth && s.bandLo < y && y < s.bandHi) {
    if (s.region == static_cast<uint8_t>(Region::Chest)) return {tissue::lung, 0.003f, 0.0f};
    if (s.region == static_cast<uint8_t>(Region::Head)) {
      const float f = samples.brainFolds();
      if (std::fabs(f) < 0.05f) return {tissue::lumen, -0.003f, 0.0f};
      const float t = (depth - s.bandDepth) / 0.006f;
      return {tissue::brain, 0.004f, t < 1.0f ? t : 1.0f};
    }
    return {tissue::fat, 0.002f, 1.0f};
  }
  if (s.region == static_cast<uint8_t>(Region::Head)) return {tissue::bone, 0.006f, 0.0f};

  const float xs = x + 0.004f * samples.shiftX();
  const float ys = y + 0.004f * samples.shiftY();
  float r1, r2;
  detail::nearestTwo(s.muscles, xs, ys, r1, r2);
  if (s.muscles.empty()) return {tissue::muscle, 0.002f, 0.0f};
  if (s.muscles.size() >= 2 && r2 - r1 < 0.0011f) return {tissue::fascia, 0.0005f, 0.0f};
  const float m = 1.0f - r1 / (r2 + 1e-4f);
  if (m > 0.0f) return {tissue::muscle, 0.002f + 0.005f * m, m};
  return {tissue::muscle, 0.002f, 0.0f};
}

template <class NoiseT>
inline TissueAt tissueAtT(Section const& s, float x, float y, float depth, NoiseT const& noise) {
  return tissueWith(s, x, y, depth, detail::pointSamples(noise, x, y));
}

inline TissueAt tissueAt(Section const& section, float x, float y, float depth, Noise const& noise) {
  return tissueAtT(section, x, y, depth, noise);
}

}  // namespace flesh
