/*
 * Draws one kind of splash per call into shared vertex batches and ages the splashes as it goes.
 * drawSplashes picks those whose kind equals g_splashPass; drawOne then finds the frame a splash
 * hangs on, updates its wetness, works out colour and fade, and appends geometry to g_fxBatch and
 * downward runs to g_runBatch. Drawing therefore changes state: wetness grows and expired slots
 * are freed here. Only the blood pass measures the time step, which other kinds reuse, so it has
 * to run first for that step to be current.
 */
#include <cmath>
#include <cstdlib>

#include "blood/driver.h"
#include "blood/splash.h"
#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/log.h"
#include "core/placement.h"

namespace {

const vok::V3 kXAxis = {1.0f, 0.0f, 0.0f};
constexpr std::uint32_t kSplatterLineMs = 4000;
constexpr float kMaxStep = 0.1f;
constexpr float kAttachedLife = 900.0f;
constexpr float kLife = 150.0f;
constexpr float kFadeFrom = 120.0f;
constexpr float kRainFloor = 0.05f;
constexpr std::uint32_t kWaterCheckEvery = 6;

float g_splashStep = 0.0f;
std::uint32_t g_lastBloodPassMs = 0;
bool g_bloodPassSeen = false;

// Logs at most once per 4000 ms, and only if shots were counted, then zeroes the counters so that
// each line covers the time since the line before. The unsigned subtraction survives a wrap of the
// clock.
void splatterLine(std::uint32_t now) {
  if (now - g_lastSplatterLineMs < kSplatterLineMs || g_splatterStats[kStatShots] == 0) return;
  const std::int32_t* c = g_splatterStats;
  logLine(
      "splatter: %d shots, %d rays, %d met something (%d the victim, %d a car from inside), %d splashes laid "
      "(%d on peds, %d on walls), %d lost by the surface grid, %d grid points wrapped round an edge",
      c[kStatShots], c[kStatRays], c[kStatMet], c[kStatVictim], c[kStatCarFromInside], c[kStatLaid],
      c[kStatOnPeds], c[kStatOnWalls], c[kStatLost], c[kStatWrapped]);
  for (std::int32_t& s : g_splatterStats) s = 0;
  g_lastSplatterLineMs = now;
}

// The defaults form the identity, so a splash attached to nothing uses its stored coordinates as
// world coordinates. dir() leaves out the position because directions only rotate.
struct World {
  vok::V3 right = {1, 0, 0}, up = {0, 1, 0}, at = {0, 0, 1}, pos = {0, 0, 0};
  vok::V3 point(vok::V3 p) const { return right * p.x + up * p.y + at * p.z + pos; }
  vok::V3 dir(vok::V3 d) const { return right * d.x + up * d.y + at * d.z; }
};

// The frame the splash hangs on this frame; false when it is gone.
bool placeSplash(const Splash& s, World& w) {
  if (s.attach == kAttachEntity) {
    if (!(isVehicleValid(s.entity) || isObjectValid(s.entity))) return false;
    return entityBounds(s, w.right, w.up, w.at, w.pos);
  }
  if (s.attach == kAttachPedBone) {
    if (!isPedValid(s.entity)) return false;
    void* clump = host::entityClump(s.entity);
    void* hierarchy = clump ? host::clumpHierarchy(clump) : nullptr;
    if (!hierarchy || s.bone < 0 || s.bone >= host::hierarchyNodeCount(hierarchy)) return false;
    const void* matrices = host::hierarchyMatrices(hierarchy);
    if (!matrices) return false;
    const HostMatrix& m = static_cast<const HostMatrix*>(matrices)[s.bone];
    w = {m.right, m.up, m.at, m.pos};
  }
  return true;
}

std::uint32_t clampChannel(float v) {
  return v <= 0.0f ? 0u : (v >= 255.0f ? 255u : static_cast<std::uint32_t>(v));
}

void drawOne(Splash& s, int index, std::uint32_t now, std::uint8_t kind) {
  const float age = static_cast<float>(static_cast<std::int32_t>(now - s.visibleFrom)) / 1000.0f;
  const bool attached = s.attach == kAttachEntity;
  if (age > (attached ? kAttachedLife : kLife)) {
    s.active = 0;
    return;
  }
  World w;
  if (!placeSplash(s, w)) {
    s.active = 0;
    return;
  }
  const vok::V3 P = w.point(s.position);
  const vok::V3 n = unitOr(w.dir(s.normal), kXAxis);
  vok::V3 t = w.dir(s.tangent);
  t = unitOr(t - n * vok::dot(n, t), kXAxis);
  const vok::V3 b = vok::cross(n, t);

  float wet = 0.0f;
  if (g_rainLevel > kRainFloor) {
    // With g_rainLevel at 1, an entity's upward face gains 0.05 wetness a second, so a dry splash
    // is gone after 20 seconds. Its steeper faces gain 0.03, splashes elsewhere 0.012.
    const float k = attached ? (n.z > 0.5f ? 0.05f : 0.03f) : 0.012f;
    wet = g_rainLevel * g_splashStep * k;
  }
  // Spreads the water queries over time: in a given 16 ms slot only one index in six is tested. A
  // hit adds 0.25, so four hits remove a splash that was dry.
  if (attached && (static_cast<std::uint32_t>(index) + now / 16) % kWaterCheckEvery == 0) {
    float level = 0.0f;
    if (host::waterLevel(P.x, P.y, P.z + 1.0f, &level) && level > P.z) s.wetness += 0.25f;
  }
  if (wet > 0.0f) {
    s.wetness += wet;
    if (s.runs == 0 && s.wetness > 0.15f) {
      s.runs = 3;
      for (float& len : s.runLength) len = 0.1f + 0.25f * randomFraction();
    }
  }
  if (s.wetness >= 1.0f) {
    s.active = 0;
    return;
  }

  std::uint32_t rgb;
  if (kind == kSplashBlood) {
    rgb = bloodColorAged(0, age) & 0x00FFFFFFu;
    // Wetness pulls green and blue towards red, which pales the colour. With red 100, green 20 and
    // wetness 0.5, green gains 0.35 * 0.5 * 80 = 14 and becomes 34.
    if (s.wetness > 0.0f) {
      const float R = static_cast<float>(rgb >> 16 & 0xFF);
      float G = static_cast<float>(rgb >> 8 & 0xFF), B = static_cast<float>(rgb & 0xFF);
      G += 0.35f * s.wetness * (R - G);
      B += 0.4f * s.wetness * (R - B);
      rgb = (rgb & 0x00FF0000u) | clampChannel(G) << 8 | clampChannel(B);
    }
  } else {
    rgb = bloodColorAged(0, 0.0f) & 0x00FFFFFFu;
  }
  // The square keeps the fade slow at first: wetness 0.5 still leaves 0.75, an alpha of 183.
  // Splashes not on an entity also fade linearly over their last 30 seconds, so at age 135 half is
  // left.
  float fade = 1.0f - s.wetness * s.wetness;
  if (age > kFadeFrom && !attached) fade *= 1.0f - (age - kFadeFrom) / 30.0f;
  const std::uint32_t alpha = clampChannel(245.0f * fade) << 24;

  float ua, va, cw, ch;
  if (kind == kSplashBlood) {
    ua = static_cast<float>(s.random[11] & 1) * 0.5f;
    va = static_cast<float>((s.random[11] & 3) >> 1) * 0.5f;
    cw = 0.5f;
    ch = 0.5f;
  } else {
    ua = static_cast<float>(s.random[11] & 1) * 0.5f;
    va = 0.0f;
    cw = 0.5f;
    ch = 1.0f;
  }
  const float lift = s.attach == kAttachPedBone ? 0.02f
                     : attached                 ? 0.016f + 0.0015f * static_cast<float>(s.random[5] & 3)
                                                : 0.008f;
  const vok::V3 C = P + n * lift;

  const int used = static_cast<int>(g_fxBatch.vertices.size());
  if (s.laid && used < kBatchVertexLimit - kSplashPoints) {
    const std::uint16_t base = static_cast<std::uint16_t>(used);
    for (int i = 0; i < kSplashPoints; ++i) {
      const vok::V3 p = attached ? w.point(s.points[i]) : s.points[i];
      // Points without a hit keep the colour but get alpha 0, so the splash fades out towards them
      // instead of ending in a hard edge.
      const std::uint32_t color = s.hits[i] ? (alpha | rgb) : rgb;
      g_fxBatch.vertices.push_back({p.x, p.y, p.z, n.x, n.y, n.z, color,
                                    ua + static_cast<float>(i % kSplashGrid) / 5.0f * cw,
                                    va + static_cast<float>(i / kSplashGrid) / 5.0f * ch});
    }
    for (int row = 0; row < kSplashGrid - 1; ++row) {
      for (int column = 0; column < kSplashGrid - 1; ++column) {
        const int i = row * kSplashGrid + column;
        // A cell is dropped only when none of its four corners hit. The point one row on is 6
        // further, so the literals here and in the triangle list depend on kSplashGrid being 6.
        if (!(s.hits[i] || s.hits[i + 1] || s.hits[i + 6] || s.hits[i + 7])) continue;
        for (int k : {0, 1, 6, 1, 7, 6})
          g_fxBatch.indices.push_back(static_cast<std::uint16_t>(base + i + k));
      }
    }
  } else if (used < kBatchVertexLimit - 4) {
    const vok::V3 centre = kind == kSplashBlood ? C + t * (0.7f * s.size * s.aspect) : C;
    addQuad(centre, t * (s.size * s.aspect), b * s.size, ua, va, ua + cw, va + ch, alpha | rgb);
  }

  if (s.runs == 0 || static_cast<int>(g_runBatch.vertices.size()) > kRunBatchVertexLimit - 8 * s.runs) return;
  // Straight down with its part along the normal removed points down the surface. Its length is
  // sqrt(1 - n.z * n.z), so surfaces with |n.z| above about 0.98 get no runs.
  const vok::V3 down = vok::V3{0.0f, 0.0f, -1.0f} - n * (-n.z);
  if (std::sqrt(vok::dot(down, down)) <= 0.2f) return;
  const vok::V3 d = unitOr(down, kXAxis);
  const vok::V3 side = vok::cross(n, d);
  const float longest = 0.05f * age + 0.4f * s.wetness;
  const std::uint32_t tailAlpha = static_cast<std::uint32_t>(0.8f * static_cast<float>(alpha >> 24)) << 24;
  for (int j = 0; j < s.runs; ++j) {
    // Runs lengthen with age up to their own length: at age 2 and wetness 0.2 the limit is 0.1 +
    // 0.08 = 0.18, below the 0.42 that a runLength of 0.3 would allow.
    const float length = std::fmin((1.0f + 2.0f * s.wetness) * s.runLength[j], longest);
    if (length < 0.01f) continue;
    const float x = (static_cast<float>(s.random[j]) / 255.0f - 0.5f) * 1.2f * s.size;
    const vok::V3 top = C + side * x + d * (0.4f * s.size);
    const float h = 0.006f + 0.004f * static_cast<float>(s.random[3 + j]) / 255.0f;
    const vok::V3 bottom = top + d * length;
    const std::uint16_t base = static_cast<std::uint16_t>(g_runBatch.vertices.size());
    auto vertex = [&](vok::V3 p, float u, float v, std::uint32_t color) {
      g_runBatch.vertices.push_back({p.x, p.y, p.z, n.x, n.y, n.z, color, u, v});
    };
    vertex(top - side * h, 0.24f, 0.24f, alpha | rgb);
    vertex(top + side * h, 0.26f, 0.24f, alpha | rgb);
    vertex(bottom - side * (0.6f * h), 0.24f, 0.26f, tailAlpha | rgb);
    vertex(bottom + side * (0.6f * h), 0.26f, 0.26f, tailAlpha | rgb);
    for (int k : {0, 1, 2, 2, 1, 3}) g_runBatch.indices.push_back(static_cast<std::uint16_t>(base + k));
  }
}

}  // namespace

void drawSplashes(std::uint32_t now) {
  const std::uint8_t kind = g_splashPass;
  if (kind == kSplashBlood) {
    splatterLine(now);
    // The first blood pass has no earlier time to measure from and uses 0. The cap keeps a long
    // pause from wetting the splashes in one jump.
    const float step = g_bloodPassSeen ? secondsSince(now, g_lastBloodPassMs) : 0.0f;
    g_splashStep = step > kMaxStep ? kMaxStep : step;
    g_lastBloodPassMs = now;
    g_bloodPassSeen = true;
  }
  for (int i = 0; i < kSplashCount; ++i) {
    Splash& s = g_splashes[i];
    if (!s.active || s.pending || s.kind != kind) continue;
    // The signed difference also works across a clock wrap: 1000 - 1200 gives -200, so the splash
    // waits.
    if (static_cast<std::int32_t>(now - s.visibleFrom) < 0) continue;
    drawOne(s, i, now, kind);
  }
}
