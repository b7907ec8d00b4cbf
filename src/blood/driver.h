#pragma once
// The blood driver: once a frame, from the scene render hook, every blood table is advanced
// within its per-frame budgets and then, once the generated texture set is ready, drawn in a
// fixed order through the engine's immediate mode, one batch per kind. What every blood drawer
// shares lives here: the lit blood colour and its darkening with age, the quad writer, the two
// vertex batches and the camera position.
#include <cstdint>
#include <vector>

#include "core/host/im3d.h"
#include "core/math.h"

// A batch of immediate-mode vertices and 16-bit indices; emptied at the start of the draw stage
// and by every draw, its storage kept from frame to frame.
struct FxBatch {
  std::vector<rw::Im3DV> vertices;
  std::vector<std::uint16_t> indices;
  void clear() {
    vertices.clear();
    indices.clear();
  }
};
// Indices are 16-bit: a drawer appends only while the batch stays at or below this.
constexpr int kBatchVertexLimit = 60000;

extern FxBatch g_fxBatch;
// The runs of wet and wall splashes, drawn with the pool atlas right after the blood pass.
extern FxBatch g_runBatch;
constexpr int kRunBatchVertexLimit = 59999;

// The camera's world position, kept from the last frame that could read it.
extern vok::V3 g_camPos;
// 0x00RRGGBB, the blood colour under this frame's light.
extern std::uint32_t g_bloodLight;
// The host's rain, 0..1, as this frame read it.
extern float g_rainLevel;
// The splash kind the next drawSplashes draws: 0 blood, 1 smear.
extern std::uint8_t g_splashPass;

// The generated kinds the blood draws with (GenTexKind 7, the pool atlas, to 13, the smudge atlas), one host
// texture each, made once the texture set is ready and kept for the run; null until then.
constexpr int kBloodTexFirst = 7;
constexpr int kBloodTexCount = 7;
extern void* g_bloodTex[kBloodTexCount];

// Game milliseconds of the last rain step, bleeding step, counts line and light line; 0 at load.
extern std::uint32_t g_lastRainMs;
extern std::uint32_t g_lastBleedMs;
extern std::uint32_t g_lastCountsMs;
extern std::uint32_t g_lastLightLogMs;

// The driver; called by sceneHook after the game drew its scene.
void updateBlood();

// Sets g_bloodLight from the host's light data (191 a channel without it).
void bloodLight();

// The lit blood colour with `alpha` (0..255), darkening from 20 s of age over the next 100 s,
// red most, under S.BloodBrightness.
std::uint32_t bloodColorAged(int alpha, float ageSeconds);

// One quad into g_fxBatch about `centre` with half-extent vectors a and b, the texture rectangle
// (ua, va)-(ub, vb) and one colour. Callers test the vertex limit.
void addQuad(vok::V3 centre, vok::V3 a, vok::V3 b, float ua, float va, float ub, float vb,
             std::uint32_t color);

// The unsigned game-millisecond difference now - then in seconds.
inline float secondsSince(std::uint32_t now, std::uint32_t then) {
  return static_cast<float>(now - then) / 1000.0f;
}

// A fresh uniform fraction, rand() % 10000 / 10000.
float randomFraction();

// v / |v|, or `fallback` when |v| is at most `eps`.
vok::V3 unitOr(vok::V3 v, vok::V3 fallback, float eps = 1e-6f);
