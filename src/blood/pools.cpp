/*
 * Keeps blood on the ground in two fixed tables used as rings, and turns them into geometry in
 * g_fxBatch. A new pool starts unsettled; probePools fits its grid to the ground over several
 * calls, and only then does drawPools show it, spreading from the centre as it ages. Stains need
 * no probing and can be drawn at once. Blood landing close to an existing pool or round stain is
 * absorbed by it instead of taking a new record.
 */
#include "blood/pools.h"

#include <cmath>
#include <cstdlib>

#include "blood/driver.h"
#include "core/hooks.h"
#include "core/host/access.h"
#include "core/request_spy.h"
#include "core/settings.h"

BloodPool g_pools[kPoolCount];
int g_poolNext = 0;
Stain g_stains[kStainCount];
int g_stainNext = 0;

namespace {

constexpr float kTwoPi = 6.283f;
constexpr float kMinPool = 0.15f;
constexpr float kMaxPool = 1.7f;
constexpr float kWaterAbove = 0.05f;
constexpr int kPoolProbesPerFrame = 40;
constexpr float kPoolLift = 0.011f;
constexpr float kPoolLife = 300.0f;
constexpr float kPoolFadeFrom = 270.0f;
constexpr float kStainLife = 150.0f;
constexpr float kStainFadeFrom = 120.0f;
constexpr float kMaxRoundStain = 0.28f;
constexpr int kCentrePoint = 24;
constexpr std::uint8_t kStreakFirst = 8;

// Struck blood sinks in a puddle rather than lying on it.
bool underWater(vok::V3 p) {
  float level = 0.0f;
  return host::waterLevel(p.x, p.y, p.z + 1.0f, &level) && level - p.z > kWaterAbove;
}

float horizontalDistance(vok::V3 a, vok::V3 b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

// Resumes at p.probed and stops when the grid or the caller's budget runs out, so a pool may be
// fitted across several calls.
void probePool(BloodPool& p, int& budget) {
  Entity*& ignore = host::lineOfSightIgnore();
  Entity* const saved = ignore;
  // The ignored entity is shared state outside this function: it is cleared for these probes and
  // must be put back afterwards.
  ignore = nullptr;
  const float cs = std::cos(p.angle), sn = std::sin(p.angle);
  while (p.probed < kPoolPoints && budget > 0) {
    const int n = p.probed++;
    --budget;
    // Maps columns 0..6 to -1..1. Point 24 is column 3, row 3, which gives 0, 0: the pool's
    // centre.
    const float a = static_cast<float>(n % kPoolGrid) / 3.0f - 1.0f;
    const float b = static_cast<float>(n / kPoolGrid) / 3.0f - 1.0f;
    const float x = p.centre.x + (a * cs - b * sn) * p.size;
    const float y = p.centre.y + (a * sn + b * cs) * p.size;
    const float from[3] = {x, y, p.centre.z + 0.6f};
    const float to[3] = {x, y, p.centre.z - 0.9f};
    float hit[24] = {};
    Entity* met = nullptr;
    const bool found = host::lineOfSight(from, to, reinterpret_cast<HitRecord*>(hit), &met, true, false,
                                         false, true, false, false, false, false);
    const float hz = hit[2];
    // The probe spans 1.5 m, but ground 0.4 m or more above or below the centre counts as a miss,
    // so a pool does not drape over a ledge.
    if (found && std::isfinite(hz) && std::fabs(hz - p.centre.z) < 0.4f && hit[6] > 0.55f) {
      p.points[n] = {hit[0], hit[1], hz + kPoolLift};
      p.hits[n] = 1;
    } else {
      // A miss still needs a position, because drawPools interpolates between neighbouring points;
      // the cleared hit makes vertices nearest to it transparent.
      p.points[n] = {x, y, p.centre.z};
      p.hits[n] = 0;
    }
  }
  ignore = saved;
  if (p.probed >= kPoolPoints) {
    p.settled = 1;
    // Without ground under its centre the whole pool is dropped.
    if (!p.hits[kCentrePoint]) p.active = 0;
  }
}

// The cast truncates towards zero, so the half takes the sign of v: 2.5 becomes 3 and -2.5 becomes
// -3.
int roundHalfAway(float v) { return static_cast<int>(v < 0.0f ? v - 0.5f : v + 0.5f); }
int clampGrid(int v) { return v < 0 ? 0 : (v > kPoolGrid - 1 ? kPoolGrid - 1 : v); }

}  // namespace

void addPool(vok::V3 point, float size, float growth) {
  SpyRequest q;
  q.kind = SpyKind::pool;
  q.p = point;
  q.a = size;
  q.b = growth;
  if (spyNote(q, kNoSpyAnswer) != kNoSpyAnswer) return;
  if (!S.Bleed || underWater(point)) return;
  size = size < kMinPool ? kMinPool : (size > kMaxPool ? kMaxPool : size);
  for (BloodPool& p : g_pools) {
    if (!p.active) continue;
    // Two pools of size 1 count as one when their centres are less than 1.1 m apart.
    if (horizontalDistance(p.centre, point) < 0.55f * (p.size + size) &&
        std::fabs(p.centre.z - point.z) <= 0.35f) {
      // Only a request over 15 % larger resizes the pool. Its points belong to the old size, so
      // all are probed again and the pool is not drawn meanwhile; its start stays, so age and
      // spread carry on.
      if (size > 1.15f * p.size) {
        p.size = std::fmin(size, kMaxPool);
        p.settled = 0;
        p.probed = 0;
      }
      return;
    }
  }
  // The ring takes the next record even if it is active. Clearing it first matters: probed,
  // settled and hits must not survive from the previous pool.
  BloodPool& p = g_pools[g_poolNext];
  g_poolNext = (g_poolNext + 1) % kPoolCount;
  p = BloodPool{};
  p.active = 1;
  p.centre = point;
  p.size = size;
  p.growth = growth;
  p.angle = kTwoPi * randomFraction();
  p.start = host::gameTimeMs();
  p.cell = static_cast<std::uint8_t>(std::rand() & 3);
}

void addPoolOrGame(vok::V3 point, float size) {
  SpyRequest q;
  q.kind = SpyKind::poolOrGame;
  q.p = point;
  q.a = size;
  if (spyNote(q, kNoSpyAnswer) != kNoSpyAnswer) return;
  if (S.NewBlood) {
    // addPool notes this request a second time, under its own kind, and clamps the size.
    addPool(point, 0.95f * size, 9.0f);
    return;
  }
  void* texture = host::gameBloodTexture();
  if (!texture) return;
  const float position[3] = {point.x, point.y, point.z};
  // At the routine's own address: the hook on it passes the request on with NewBlood off.
  host::routineAt<StainFn>(host::site::kGroundShadow)(1, texture, position, size, 0.0f, 0.0f, -size, 255, 96,
                                                      0, 0, 4.0f, 60000, 1.0f);
}

void addStain(vok::V3 point, float size, float vx, float vy) {
  if (underWater(point)) return;
  const float speed = std::sqrt(vx * vx + vy * vy);
  const std::uint32_t now = host::gameTimeMs();
  // Fast blood leaves a streak turned along its travel. The stretch is 1.3 at speed 2 and reaches
  // its cap of 1.6 at speed 4.
  if (speed > 1.1f) {
    Stain& s = g_stains[g_stainNext];
    g_stainNext = (g_stainNext + 1) % kStainCount;
    s.position = point;
    s.size = size * std::fmin(1.0f + 0.15f * speed, 1.6f);
    s.angle = std::atan2(vy, vx);
    s.start = now;
    s.active = 1;
    s.variant = static_cast<std::uint8_t>(kStreakFirst + std::rand() % 8);
    return;
  }
  for (Stain& s : g_stains) {
    // Streaks never absorb later blood; only round stains do.
    if (!s.active || s.variant >= kStreakFirst) continue;
    if (horizontalDistance(s.position, point) < 0.6f * s.size && std::fabs(s.position.z - point.z) <= 0.15f) {
      // Fresh blood restarts the stain's life and with it the darkening by age.
      s.start = now;
      // More blood never makes a stain smaller, even one already past the cap.
      const float grown = std::fmin(std::sqrt(s.size * s.size + 0.35f * size * size), kMaxRoundStain);
      s.size = std::fmax(s.size, grown);
      return;
    }
  }
  Stain& s = g_stains[g_stainNext];
  g_stainNext = (g_stainNext + 1) % kStainCount;
  s.position = point;
  s.size = size;
  s.angle = static_cast<float>(std::rand() % 628) / 100.0f;
  s.start = now;
  s.active = 1;
  s.variant = static_cast<std::uint8_t>(std::rand() % 8);
}

void probePools() {
  // One budget serves all pools in table order. A pool has 49 points, so even alone it needs two
  // calls: 40, then 9.
  int budget = kPoolProbesPerFrame;
  for (BloodPool& p : g_pools) {
    if (budget <= 0) break;
    if (p.active && !p.settled) probePool(p, budget);
  }
}

float poolSpread(const BloodPool& pool, std::uint32_t now) {
  const float age = secondsSince(now, pool.start);
  // With a growth of 4 s the spread is 0.12 at once and about 0.68 after 4 s. The lower bound of
  // 0.5 keeps a zero growth from dividing by zero.
  return (1.0f - std::exp(-age / std::fmax(pool.growth, 0.5f))) * 0.88f + 0.12f;
}

void drawPools(std::uint32_t now) {
  for (BloodPool& p : g_pools) {
    if (!p.active || !p.settled) continue;
    const float age = secondsSince(now, p.start);
    if (age > kPoolLife) {
      p.active = 0;
      continue;
    }
    const float spread = poolSpread(p, now);
    int alpha = 250;
    // The 30 is kPoolLife less kPoolFadeFrom and must follow them: alpha is 125 at 285 s and
    // reaches 0 just as the pool expires.
    if (age > kPoolFadeFrom) alpha = static_cast<int>((1.0f - (age - kPoolFadeFrom) / 30.0f) * 250.0f);
    const std::uint32_t color = bloodColorAged(alpha, 0.6f * age);
    // A full batch ends the whole pass, so later pools are neither drawn nor expired in this call.
    if (static_cast<int>(g_fxBatch.vertices.size()) > kBatchVertexLimit - kPoolPoints) return;
    const float ua = static_cast<float>(p.cell & 1) * 0.5f, va = static_cast<float>(p.cell >> 1) * 0.5f;
    const std::uint16_t base = static_cast<std::uint16_t>(g_fxBatch.vertices.size());
    for (int n = 0; n < kPoolPoints; ++n) {
      const int row = n / kPoolGrid, column = n % kPoolGrid;
      // Shrinks the grid about its middle, column 3: at spread 0.5, columns 0..6 sample 1.5..4.5.
      // The texture keeps its full extent, so the picture grows with the pool.
      const float gc = static_cast<float>(column - 3) * spread + 3.0f;
      const float gr = static_cast<float>(row - 3) * spread + 3.0f;
      // Capped at 5 so that the neighbour at +1 stays in the grid; the outer edge at 6 becomes
      // cell 5 with fraction 1.
      const int ic = std::min(static_cast<int>(std::floor(gc)), 5),
                ir = std::min(static_cast<int>(std::floor(gr)), 5);
      const float fx = gc - static_cast<float>(ic), fy = gr - static_cast<float>(ir);
      const vok::V3& p00 = p.points[ir * kPoolGrid + ic];
      const vok::V3& p01 = p.points[ir * kPoolGrid + ic + 1];
      const vok::V3& p10 = p.points[(ir + 1) * kPoolGrid + ic];
      const vok::V3& p11 = p.points[(ir + 1) * kPoolGrid + ic + 1];
      const vok::V3 at =
          p00 * ((1 - fx) * (1 - fy)) + p01 * (fx * (1 - fy)) + p10 * ((1 - fx) * fy) + p11 * (fx * fy);
      const int nearest = clampGrid(roundHalfAway(gr)) * kPoolGrid + clampGrid(roundHalfAway(gc));
      // Only alpha is cleared, so the edge fades out without shifting in colour.
      const std::uint32_t c = p.hits[nearest] ? color : color & 0x00FFFFFFu;
      g_fxBatch.vertices.push_back({at.x, at.y, at.z, 0.0f, 0.0f, 1.0f, c,
                                    static_cast<float>(column) / 6.0f * 0.5f + ua,
                                    static_cast<float>(row) / 6.0f * 0.5f + va});
    }
    for (int row = 0; row < kPoolGrid - 1; ++row) {
      for (int column = 0; column < kPoolGrid - 1; ++column) {
        const std::uint16_t i = static_cast<std::uint16_t>(base + kPoolGrid * row + column);
        // The 7 is one row down, so these offsets assume a kPoolGrid of 7.
        for (int k : {0, 1, 7, 1, 8, 7}) g_fxBatch.indices.push_back(static_cast<std::uint16_t>(i + k));
      }
    }
  }
}

void drawStains(std::uint32_t now) {
  for (Stain& s : g_stains) {
    if (!s.active) continue;
    const float age = secondsSince(now, s.start);
    if (age > kStainLife) {
      s.active = 0;
      continue;
    }
    const float fade = age > kStainFadeFrom ? 1.0f - (age - kStainFadeFrom) / 30.0f : 1.0f;
    if (static_cast<int>(g_fxBatch.vertices.size()) > kBatchVertexLimit - 12) return;
    // Picks a cell of a 4 x 4 atlas: variant 9 is column 1, row 2.
    const float column = static_cast<float>(s.variant & 3), row = static_cast<float>((s.variant & 15) >> 2);
    const float half = 1.25f * s.size;
    const float cs = std::cos(s.angle), sn = std::sin(s.angle);
    // Lifted 0.016, above the pools' 0.011, so that a stain on level ground lies over a pool
    // instead of flickering against it.
    addQuad(s.position + vok::V3{0.0f, 0.0f, 0.016f}, vok::V3{cs, sn, 0.0f} * half,
            vok::V3{-sn, cs, 0.0f} * half, column / 4.0f, row / 4.0f, column / 4.0f + 0.25f,
            row / 4.0f + 0.25f, bloodColorAged(static_cast<int>(245.0f * fade), age));
  }
}
