/*
 * Packs the scene's light into one blood colour and appends quads to the effects batch. bloodLight
 * writes g_bloodLight, which bloodColorAged reads for each colour, so the light has to be taken
 * first: while it is still zero, blood comes out black. addQuad then carries a colour into four
 * vertices and six indices of g_fxBatch.
 */
#include <cmath>
#include <cstdlib>

#include "blood/driver.h"
#include "core/host/access.h"
#include "core/log.h"
#include "core/settings.h"

FxBatch g_fxBatch;
FxBatch g_runBatch;
vok::V3 g_camPos = {};
std::uint32_t g_bloodLight = 0;
std::uint32_t g_lastLightLogMs = 0;

namespace {

constexpr std::uint32_t kLightLineMs = 60000;
constexpr std::uint32_t kUnlitChannel = 191;

// The floor meets the scale without a jump, as 0.06 of 255 is 15. With BloodLight at 1, a light of
// 0.5 gives 0.6 and so 153.
std::uint32_t lightChannel(float onObjects, float ambient) {
  const float v = std::fmax(onObjects, ambient) * S.BloodLight + 0.1f;
  if (v >= 1.0f) return 255;
  if (v > 0.06f) return static_cast<std::uint32_t>(v * 255.0f);
  return 15;
}

}  // namespace

float randomFraction() { return static_cast<float>(std::rand() % 10000) / 10000.0f; }

vok::V3 unitOr(vok::V3 v, vok::V3 fallback, float eps) {
  const float len = std::sqrt(vok::dot(v, v));
  // A NaN length fails this test too and yields the fallback.
  return len > eps ? v * (1.0f / len) : fallback;
}

void bloodLight() {
  if (!host::lightDataValid()) {
    g_bloodLight = kUnlitChannel << 16 | kUnlitChannel << 8 | kUnlitChannel;
    return;
  }
  const float* ambient = host::lightAmbient();
  const float* objects = host::lightOnObjects();
  const std::uint32_t now = host::gameTimeMs();
  if (now - g_lastLightLogMs > kLightLineMs) {
    g_lastLightLogMs = now;
    if (S.Debug) {
      logLine("blood light: ambient %.2f %.2f %.2f, on objects %.2f %.2f %.2f", ambient[0], ambient[1],
              ambient[2], objects[0], objects[1], objects[2]);
    }
  }
  g_bloodLight = lightChannel(objects[0], ambient[0]) << 16 | lightChannel(objects[1], ambient[1]) << 8 |
                 lightChannel(objects[2], ambient[2]);
}

std::uint32_t bloodColorAged(int alpha, float ageSeconds) {
  // Ageing runs from 20 s to 120 s and takes most from red: at 70 s t is 0.5 and red is down to
  // 0.79.
  const float t = (ageSeconds - 20.0f) / 100.0f;
  float fr = 1.0f, fg = 1.0f, fb = 1.0f;
  if (t >= 1.0f) {
    fr = 0.58f;
    fg = 0.95f;
    fb = 0.9f;
  } else if (t > 0.0f) {
    fr = 1.0f - 0.42f * t;
    fg = 1.0f - 0.05f * t;
    fb = 1.0f - 0.1f * t;
  }
  const float h = 0.5f * S.BloodBrightness;
  auto channel = [h](std::uint32_t lit, float factor) -> std::uint32_t {
    const float v = static_cast<float>(lit) * factor * h;
    // Negated so that NaN also ends as 0, since converting it to an integer is undefined.
    if (!(v > 0.0f)) return 0;
    return v >= 255.0f ? 255u : static_cast<std::uint32_t>(v);
  };
  const std::uint32_t r = channel(g_bloodLight >> 16 & 0xFF, fr);
  const std::uint32_t g = channel(g_bloodLight >> 8 & 0xFF, fg);
  const std::uint32_t b = channel(g_bloodLight & 0xFF, fb);
  return static_cast<std::uint32_t>(alpha & 0xFF) << 24 | r << 16 | g << 8 | b;
}

// The half-edges a and b run from the centre c, so the quad is twice their length. Both triangles
// wind the same way, about a x b.
void addQuad(vok::V3 c, vok::V3 a, vok::V3 b, float ua, float va, float ub, float vb, std::uint32_t color) {
  const vok::V3 n = unitOr(vok::cross(a, b), {1.0f, 0.0f, 0.0f});
  const std::uint16_t base = static_cast<std::uint16_t>(g_fxBatch.vertices.size());
  auto vertex = [&](vok::V3 p, float u, float v) {
    g_fxBatch.vertices.push_back({p.x, p.y, p.z, n.x, n.y, n.z, color, u, v});
  };
  vertex(c - a - b, ua, va);
  vertex(c + a - b, ub, va);
  vertex(c - a + b, ua, vb);
  vertex(c + a + b, ub, vb);
  for (int i : {0, 1, 2, 1, 3, 2}) g_fxBatch.indices.push_back(static_cast<std::uint16_t>(base + i));
}
