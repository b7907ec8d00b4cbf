// The cut cap's colours as they were first written, kept here unchanged as the reference that
// the renderer's faster forms must match to the bit: the cellular pattern, the tissue under a
// point and the colour of a point, each from the plain noise one sample at a time.
#pragma once

#include <cmath>
#include <cstdint>

#include "flesh/section.h"
#include "flesh/section_render.h"

namespace reference {

using flesh::Blob;
using flesh::Region;
using flesh::RGB;
using flesh::Section;
using flesh::TissueAt;
using flesh::V3;
namespace tissue = flesh::tissue;

namespace detail {
using namespace flesh::detail;

// Distances are in lattice units, so one unit is 1 / density metres. f1 belongs to the nearest
// feature point, f2 to the runner-up, and id is the nearest one's hash, from which callers draw a
// tone per cell.
struct Cells {
  // A coordinate without a lattice cell leaves both at 9, so f2 - f1 is 0 and a tissue that draws
  // cell borders draws one at full strength there.
  float f1 = 9.0f;
  float f2 = 9.0f;
  uint32_t id = 0;
};

inline Cells sectionCells(float x, float y, float density, uint32_t salt) {
  Cells out;
  const float X = density * x, Y = density * y;
  int32_t cx, cy;
  float fx, fy;
  if (!latticeOf(X, cx, fx) || !latticeOf(Y, cy, fy)) return out;
  for (int di = -1; di <= 1; ++di) {
    // Neighbours are counted unsigned so that the ends of the lattice wrap instead of overflowing:
    // column 2147483647 plus 1 comes back as -2147483648 after the cast.
    const uint32_t i = static_cast<uint32_t>(cy) + static_cast<uint32_t>(di);
    for (int dj = -1; dj <= 1; ++dj) {
      const uint32_t j = static_cast<uint32_t>(cx) + static_cast<uint32_t>(dj);
      // The hash depends on the lattice cell and the salt alone, so a cell keeps its feature point
      // whichever pixel asks, and each salt gives a different pattern.
      const uint32_t n = (i * 19349663u) ^ (j * 73856093u) ^ salt;
      const float px = static_cast<float>(static_cast<int32_t>(j)) + hash01(n);
      const float py = static_cast<float>(static_cast<int32_t>(i)) + hash01(n * 7u + 1u);
      const float dx = px - X, dy = py - Y;
      const float d = std::sqrt(dx * dx + dy * dy);
      // Strictly less: of two points equally far, the first visited keeps the id and the other
      // goes to f2. The loop order therefore decides ties and must stay.
      if (d < out.f1) {
        out.f2 = out.f1;
        out.f1 = d;
        out.id = n;
      } else {
        // Distances 0.6, 0.4, 0.5 in turn give f1 = 0.6, then f1 = 0.4 with f2 = 0.6, then f2 =
        // 0.5.
        out.f2 = out.f2 < d ? out.f2 : d;
      }
    }
  }
  return out;
}

}  // namespace detail

// Layers are tried from the outline inwards and the first that fits returns: skin, fat, blobs, the
// band, then solid bone in the head or muscle elsewhere. The third value returned, t, means
// something different per tissue, and sectionColorT reads it by kind.
template <class NoiseT>
inline TissueAt tissueAtT(Section const& s, float x, float y, float depth, NoiseT const& noise) {
  auto N = [&noise](float a, float b, float c) { return noise.at(V3{a, b, c}); };
  // The skin is 1.6 mm thick whatever the section's scale; only the fat below is scaled.
  if (depth < 0.0016f) return {tissue::skin, 0.0f, 0.0f};
  // The fat's thickness varies along the rim; beyond its deepest reach it need not be sampled.
  if (depth < detail::fatReach(s)) {
    const float rim = N(60.0f * x, 60.0f * y, 1.0f);
    // At scale 1, a rim of -1 ends the fat at 5.6 mm and a rim of 1 at 9.6 mm.
    if (depth < ((0.5f * rim + 0.5f) * 0.004f + 0.004f) * s.scale + 0.0016f)
      return {tissue::fat, 0.001f, 0.0f};
  }

  // Of the blobs that hold the point, the one with the highest id wins, whatever their order in
  // the list.
  const Blob* best = nullptr;
  float bestRho = 0.0f;
  for (const Blob& e : s.blobs) {
    const float dx = (x - e.x) / e.rx, dy = (y - e.y) / e.ry;
    const float q = dx * dx + dy * dy;
    // 1.2544 is 1.12 squared. Points farther out are dropped before any noise is sampled, so a gut
    // outline, whose wobble may reach 0.13, is still cut off at 1.12.
    if (q > 1.2544f || (best && e.id <= best->id)) continue;
    const float rho = std::sqrt(q);
    // The third coordinate picks a separate slice of the noise, by x for gut and by id for the
    // rest, so that blobs do not all wobble alike.
    const float wobble = e.tissue == tissue::gut
                             ? 0.13f * N(140.0f * x, 140.0f * y, 977.0f * e.x)
                             : 0.05f * N(300.0f * x, 300.0f * y, static_cast<float>(e.id));
    if (rho < 1.0f + wobble) {
      best = &e;
      bestRho = rho;
    }
  }
  if (best) {
    const Blob& e = *best;
    // The share of the radius that lies inside the wall: a 1 mm wall on radii of 4 and 5 mm gives
    // 0.75. Within it t runs from 0 at the centre to 1 at the wall. A wall as thick as the smaller
    // radius gives 0 or less, and no inner tissue.
    const float thr = 1.0f - e.wall / (e.rx < e.ry ? e.rx : e.ry);
    if (e.inner != tissue::none && bestRho < thr)
      return {e.inner, e.innerRelief, bestRho / (thr > 0.01f ? thr : 0.01f)};
    float relief = e.relief;
    if (e.tissue == tissue::bone) relief += 2.0f * 0.008f * std::fabs(N(250.0f * x, 250.0f * y, 4.0f));
    return {e.tissue, relief, bestRho};
  }

  if (s.band && depth > s.bandDepth && s.bandLo < y && y < s.bandHi) {
    if (s.region == static_cast<uint8_t>(Region::Chest)) return {tissue::lung, 0.003f, 0.0f};
    if (s.region == static_cast<uint8_t>(Region::Head)) {
      // Where the noise passes through zero it traces thin winding lines, which become open gaps
      // in the brain.
      const float f = detail::fbm(noise, 120.0f * x, 120.0f * y, 2.0f);
      if (std::fabs(f) < 0.05f) return {tissue::lumen, -0.003f, 0.0f};
      // Reaches 1 at 6 mm below the band's start; the brain's colour changes at 0.5, about 3 mm
      // in.
      const float t = (depth - s.bandDepth) / 0.006f;
      return {tissue::brain, 0.004f, t < 1.0f ? t : 1.0f};
    }
    // The t of 1 tells this cavity fat from the fat under the skin, which has 0, and turns it dark
    // red in sectionColorT.
    return {tissue::fat, 0.002f, 1.0f};
  }
  if (s.region == static_cast<uint8_t>(Region::Head)) return {tissue::bone, 0.006f, 0.0f};

  // The point is shifted by noise before the muscles are measured, so that the borders between
  // them wander. Both shifts sample the unshifted x and y.
  const float xs = x + 0.004f * N(90.0f * x, 90.0f * y, 21.0f);
  const float ys = y + 0.004f * N(90.0f * x, 90.0f * y, 22.0f);
  float r1 = 1e9f, r2 = 1e9f;
  for (const auto& c : s.muscles) {
    const float dx = xs - c.first, dy = ys - c.second;
    const float d = std::sqrt(dx * dx + dy * dy);
    if (d < r1) {
      r2 = r1;
      r1 = d;
    } else {
      r2 = r2 < d ? r2 : d;
    }
  }
  if (s.muscles.empty()) return {tissue::muscle, 0.002f, 0.0f};
  // Nearly as close to two centres means on the border between two muscles.
  if (s.muscles.size() >= 2 && r2 - r1 < 0.0011f) return {tissue::fascia, 0.0005f, 0.0f};
  // Near 0 at a border and 1 at a centre: r1 = 0.01 and r2 = 0.04 give about 0.75, hence a relief
  // of about 0.00575.
  const float m = 1.0f - r1 / (r2 + 1e-4f);
  if (m > 0.0f) return {tissue::muscle, 0.002f + 0.005f * m, m};
  return {tissue::muscle, 0.002f, 0.0f};
}

// The colour of the section at (x, y), `depth` metres inside the opening's outline.
template <class NoiseT>
inline RGB sectionColorT(Section const& section, float x, float y, float depth, NoiseT const& noise) {
  using detail::clampUnit;
  using detail::mixRGB;
  // Qualified because Section is a flesh type: a bare call would also find flesh::tissueAtT
  // through its argument.
  const TissueAt T = reference::tissueAtT(section, x, y, depth, noise);
  // The broad variation l and the fine grain h are sampled only by the tissues that use them.
  auto broad = [&] { return detail::fbm(noise, 40.0f * x, 40.0f * y, 3.0f) * 0.5f + 0.5f; };
  auto grain = [&] { return noise.at(V3{900.0f * x, 900.0f * y, 5.0f}) * 0.5f + 0.5f; };
  const float t = T.t;
  RGB c;
  switch (T.kind) {
    // Returns at once, so no blood reaches the skin; its outermost 0.5 mm is the dark rim line.
    case tissue::skin: return depth < 0.0005f ? RGB{120, 72, 60} : RGB{228, 176, 168};
    case tissue::fat: {
      const float l = broad(), h = grain();
      const detail::Cells k = detail::sectionCells(x, y, 520.0f, 0x11u);
      // 1 on the border between two cells, falling to 0 where f2 - f1 reaches a sixth of a lattice
      // unit. The other tissues with borders differ only in the factor, which sets the border's
      // width.
      const float e = 1.0f - 6.0f * (k.f2 - k.f1);
      const float a = e > 0.0f ? clampUnit(0.8f * e) : 0.0f;
      c = {222.0f - a * 36.0f, 182.0f - a * 56.0f, 104.0f - a * 28.0f};
      c = mixRGB(c, {232, 204, 132}, clampUnit(0.2f * h));
      c = mixRGB(c, {150, 40, 34}, clampUnit(0.25f * (1.0f - l)));
      if (t > 0.5f) c = mixRGB(c, {96, 12, 16}, clampUnit(0.2f * l + 0.75f));
      break;
    }
    case tissue::muscle: {
      const float l = broad();
      const detail::Cells k = detail::sectionCells(x, y, 700.0f, 0x1Du);
      const float e = 1.0f - 5.0f * (k.f2 - k.f1);
      const float a = e > 0.0f ? clampUnit(0.55f * e) : 0.0f;
      // The relief, cut to steps of 0.00001, is hashed into a tone: 0.00575 gives 575. It varies
      // with m, so the tone changes in bands round each muscle's centre.
      const uint32_t q = detail::truncU32(T.relief * 100000.0f);
      const float s =
          0.78f + 0.22f * detail::hash01(k.id) + 0.15f * (l - 0.5f) + 0.12f * (detail::hash01(q) - 0.5f);
      c = mixRGB({150.0f * s, 24.0f * s, 26.0f * s}, {95, 12, 16}, a);
      if (t > 0.7f) c = mixRGB(c, {185, 60, 60}, clampUnit(0.8f * (t - 0.7f)));
      break;
    }
    case tissue::fascia: {
      const float m = clampUnit(0.5f * grain());
      c = {232.0f - 32.0f * m, 210.0f - 50.0f * m, 205.0f - 45.0f * m};
      break;
    }
    case tissue::bone: {
      const float h = grain();
      const detail::Cells k = detail::sectionCells(x, y, 1400.0f, 0x29u);
      const float m = clampUnit(0.4f * h);
      c = {236.0f - 31.0f * m, 228.0f - 32.0f * m, 204.0f - 34.0f * m};
      // The limit on t keeps the specks out of a bone blob's outer part. The head's solid bone has
      // t 0 and takes them throughout.
      if (t <= 0.55f && k.f1 < 0.32f) c = mixRGB(c, {140, 40, 36}, 0.85f);
      break;
    }
    case tissue::marrow: {
      const detail::Cells k = detail::sectionCells(x, y, 1100.0f, 0x2Bu);
      c = k.f1 < 0.25f ? RGB{199.0f, 129.8f, 72.6f} : RGB{150, 36, 32};
      break;
    }
    case tissue::artery: {
      const float m = clampUnit(grain());
      c = {236.0f - 26.0f * m, 190.0f - 50.0f * m, 180.0f - 50.0f * m};
      break;
    }
    case tissue::vein: {
      const float m = clampUnit(grain());
      c = {120.0f - 30.0f * m, 72.0f - 22.0f * m, 110.0f - 20.0f * m};
      break;
    }
    case tissue::lumen: {
      const float m = clampUnit(0.6f * broad());
      // Returns past the blood below. A broad value of 1 gives m = 0.6 and the colour 100, 10, 14.
      return {70.0f + 50.0f * m, 4.0f + 10.0f * m, 8.0f + 10.0f * m};
    }
    case tissue::nerve: {
      const detail::Cells k = detail::sectionCells(x, y, 1600.0f, 0x35u);
      const float e = 1.0f - 4.0f * (k.f2 - k.f1);
      if (e > 0.0f) {
        const float a = e < 1.0f ? e : 1.0f;
        c = {244.0f - 30.0f * a, 234.0f - 38.0f * a, 200.0f - 40.0f * a};
      } else {
        c = {244, 234, 200};
      }
      break;
    }
    case tissue::cartilage: {
      const float m = clampUnit(grain());
      c = {214.0f - 24.0f * m, 228.0f - 18.0f * m, 234.0f - 12.0f * m};
      break;
    }
    case tissue::lung: {
      const detail::Cells k = detail::sectionCells(x, y, 330.0f, 0x3Du);
      // 0 up to a distance of 0.3 from the cell's point, then rising to 0.7 from about 0.63 on.
      const float s = 0.7f * clampUnit(3.0f * (k.f1 - 0.3f));
      c = {222.0f - 72.0f * s, 140.0f - 90.0f * s, 150.0f - 88.0f * s};
      const float e = 1.0f - 4.0f * (k.f2 - k.f1);
      const float a = e > 0.0f ? clampUnit(0.5f * e) : 0.0f;
      c = mixRGB(c, {240, 175, 180}, a);
      // Hashing three times the id gives a draw per cell, so whole cells turn dark, borders
      // included.
      if (detail::hash01(3u * k.id) > 0.97f) c = {40, 34, 36};
      break;
    }
    case tissue::heart: {
      const detail::Cells k = detail::sectionCells(x, y, 600.0f, 0x43u);
      const float e = 1.0f - 5.0f * (k.f2 - k.f1);
      if (e > 0.0f) {
        const float a = clampUnit(0.6f * e);
        c = {128.0f - 38.0f * a, 26.0f - 12.0f * a, 32.0f - 12.0f * a};
      } else {
        c = {128, 26, 32};
      }
      break;
    }
    case tissue::gut: {
      const float l = broad(), h = grain();
      const float m = clampUnit(0.15f * h);
      // t is the distance from the blob's centre as a share of its radius, so these are three
      // rings from the outside in.
      if (t > 0.9f)
        c = {206.0f + 14.0f * m, 120.0f + 20.0f * m, 118.0f + 18.0f * m};
      else if (t > 0.7f)
        c = {172.0f + 48.0f * m, 62.0f + 78.0f * m, 70.0f + 66.0f * m};
      else
        c = {140.0f + 80.0f * m, 40.0f + 100.0f * m, 54.0f + 82.0f * m};
      c = mixRGB(c, {110, 22, 30}, clampUnit(0.35f * (1.0f - l)));
      break;
    }
    case tissue::gutContent:
      if (t > 0.6f) {
        c = {118, 32, 44};
      } else {
        const float m = clampUnit(broad());
        c = {92.0f - 32.0f * m, 44.0f - 18.0f * m, 30.0f - 10.0f * m};
      }
      break;
    case tissue::spinalCord: c = {242, 228, 210}; break;
    case tissue::brain: c = t < 0.5f ? RGB{200, 160, 158} : RGB{236, 222, 214}; break;
    case tissue::kidney: {
      const float m = clampUnit(0.3f * grain());
      if (t > 0.7f)
        c = {80.4f + 49.6f * m, 25.2f + 24.8f * m, 24.4f + 19.6f * m};
      else
        c = {96.0f + 34.0f * m, 30.0f + 20.0f * m, 28.0f + 16.0f * m};
      break;
    }
    // Magenta makes a kind without a case stand out; the render tests look for it.
    default: c = {255, 0, 255}; break;
  }

  // Patches of blood over everything but the skin and the open lumens.
  const float f = detail::fbm(noise, 55.0f * x + 9.0f, 55.0f * y, 13.0f);
  // Blood starts where f exceeds -0.08. An f of 1 gives 1.188, which becomes 0.71 on bone and fat,
  // and 1.07, clamped to 1, elsewhere.
  float m = (f * 0.5f + 0.5f - 0.46f) * 2.2f;
  if (m > 0.0f) {
    m *= (T.kind == tissue::bone || T.kind == tissue::fat) ? 0.6f : 0.9f;
    m = m > 1.0f ? 1.0f : m;
  } else {
    m = 0.0f;
  }
  return mixRGB(c, {105, 8, 12}, m);
}

}  // namespace reference
