/*
 * Runs the blood once a frame after the game has drawn its scene. sceneHook refreshes the camera
 * position, then updateBlood advances the tables and drawStage turns them into batches, with the
 * engine's render states saved before and restored after. The drawers share g_fxBatch, so each
 * fill has to be drawn before the next kind is added. Pieces of peds that the render hook missed
 * this frame are drawn last.
 */
#include "blood/driver.h"

#include <cmath>
#include <cstdlib>

#include "blood/blood_ops.h"
#include "core/graphics.h"
#include "core/hooks.h"
#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/log.h"
#include "core/perf.h"
#include "core/settings.h"
#include "gore/gen_textures.h"
#include "gore/ped_gore.h"

float g_rainLevel = 0.0f;
std::uint8_t g_splashPass = kSplashBlood;
void* g_bloodTex[kBloodTexCount] = {};
std::uint32_t g_lastRainMs = 0;
std::uint32_t g_lastBleedMs = 0;
std::uint32_t g_lastCountsMs = 0;

namespace {

constexpr float kMaxBleedStep = 0.05f;  // s
constexpr std::uint32_t kMaxRainGapMs = 100;
constexpr float kRainAgeingShare = 2.5f;  // extra ms of age per ms of full rain
constexpr float kRainFloor = 0.05f;
constexpr int kSplashFitBudget = 72;
constexpr std::uint32_t kCountsLineMs = 15000;
constexpr float kPiecesDrawDistanceSq = 90.0f * 90.0f;

// The render states the draw stage changes, in the order it saves them.
constexpr std::int32_t kSavedStates[] = {
    host::renderstate::kTextureRaster,    host::renderstate::kBloodPassState, host::renderstate::kVertexAlpha,
    host::renderstate::kZWrite,           host::renderstate::kZTest,          host::renderstate::kSourceBlend,
    host::renderstate::kDestinationBlend,
};
constexpr int kSavedStateCount = sizeof kSavedStates / sizeof kSavedStates[0];

// The engine passes render state values through a pointer-sized argument, so plain numbers are
// cast, not pointed to.
void* stateWord(std::uintptr_t value) { return reinterpret_cast<void*>(value); }

// Rain ages marks by moving their start times back. With rain at 0.8 and a 16 ms frame the shift
// is 0.8 * 16 * 2.5 = 32 ms, and footprints lose twice that, 64 ms.
void rainStep(std::uint32_t now) {
  const float rain = host::rainLevel();
  g_rainLevel = rain < 0.0f ? 0.0f : (rain > 1.0f ? 1.0f : rain);
  // Only NaN differs from itself. It passes through the clamp above, where both comparisons are
  // false, and becomes no rain here.
  if (!(g_rainLevel == g_rainLevel)) g_rainLevel = 0.0f;
  if (g_lastRainMs == 0) {
    g_lastRainMs = now;
    return;
  }
  const std::uint32_t d = now - g_lastRainMs;
  g_lastRainMs = now;
  if (d == 0 || !(g_rainLevel > kRainFloor)) return;
  // After a long gap, at most 100 ms count, so marks do not vanish at once.
  const std::uint32_t gap = d < kMaxRainGapMs ? d : kMaxRainGapMs;
  const std::uint32_t shift =
      static_cast<std::uint32_t>(g_rainLevel * static_cast<float>(gap) * kRainAgeingShare);
  for (BloodPool& p : g_pools) {
    if (p.active) p.start -= shift;
  }
  for (Stain& s : g_stains) {
    if (s.active) s.start -= shift;
  }
  for (TyreMark& t : g_tyreMarks) {
    if (t.active) t.start -= shift;
  }
  for (Footprint& f : g_footprints) {
    if (f.active) f.start -= 2 * shift;
  }
}

void fitSplashes() {
  int budget = kSplashFitBudget;
  for (int j = 0; j < kSplashCount && budget > 0; ++j) {
    // Starts at g_splashNext and wraps, visiting a slot at most once a frame. Splashes still
    // pending when the budget runs out wait for a later frame.
    Splash& s = g_splashes[(g_splashNext + j) % kSplashCount];
    if (s.active && s.pending) fitSplash(s, budget);
  }
}

// The bleeding step's dt: 0 on the first frame, at most 0.05 s after that.
float bleedDt(std::uint32_t now) {
  if (g_lastBleedMs == 0) {
    g_lastBleedMs = now;
    return 0.0f;
  }
  float dt = secondsSince(now, g_lastBleedMs);
  g_lastBleedMs = now;
  // After a 200 ms stall the bleeding moves on by 0.05 s only, which also keeps the damping
  // factors in the drop and mist steps positive.
  return dt > kMaxBleedStep ? kMaxBleedStep : dt;
}

// The prebuild thread publishes the set with an atomic exchange; the blood reads it only after.
bool textureSetReady() {
  std::int32_t expected = 1;
  // Swapping 1 for 1 changes nothing but reads the flag with full ordering, so the pixels written
  // before it was published are visible here.
  return g_genTexReady.compare_exchange_strong(expected, 1);
}

// A texture that cannot be made stays null, its kind is drawn untextured, and the next frame
// tries again.
void makeBloodTexture(int kind) {
  flesh::GenTex tex;
  getGenTex(kind, tex);
  void* texture = textureFromPixels(tex);
  // Tyre marks repeat their texture along the track.
  if (texture && kind == kTexTyre) host::textureFilterAddressing(texture) = host::texture::kLinearRepeat;
  g_bloodTex[kind - kBloodTexFirst] = texture;
}

static_assert(kBloodTexFirst == kTexPoolAtlas && kBloodTexFirst + kBloodTexCount - 1 == kTexSmudgeAtlas,
              "the blood's textures are kinds 7 to 13 of the set");

void* bloodTexture(int kind) { return g_bloodTex[kind - kBloodTexFirst]; }

void needTexture(int kind) {
  if (!bloodTexture(kind)) makeBloodTexture(kind);
}

template <class T, int N>
int activeCount(const T (&table)[N]) {
  int n = 0;
  for (const T& t : table) n += t.active ? 1 : 0;
  return n;
}

void countsLine(std::uint32_t now) {
  if (now - g_lastCountsMs <= kCountsLineMs) return;
  g_lastCountsMs = now;
  logLine("blood: %d splashes, %d pools, %d stains, %d prints, %d tyre marks, %d mist, %d drops in the air",
          activeCount(g_splashes), activeCount(g_pools), activeCount(g_stains), activeCount(g_footprints),
          activeCount(g_tyreMarks), activeCount(g_mist), activeCount(g_airDrops));
}

// The drops go last, opaque and untextured, with the z-buffer written.
void drawDropBatch(host::RenderStateSetFn set) {
  using namespace host::renderstate;
  set(kTextureRaster, nullptr);
  // Returning with the texture state changed is fine, because drawStage restores every saved state
  // afterwards.
  if (g_fxBatch.indices.empty()) return;
  set(kVertexAlpha, stateWord(0));
  set(kZWrite, stateWord(1));
  // im3dEnd belongs only to a transform that succeeded, so both it and the draw stay inside this
  // test.
  if (host::im3dTransform(g_fxBatch.vertices.data(), static_cast<std::uint32_t>(g_fxBatch.vertices.size()),
                          nullptr, host::im3d::kFlagsUntextured)) {
    host::im3dRenderIndexed(host::im3d::kTriangleList, g_fxBatch.indices.data(),
                            static_cast<std::int32_t>(g_fxBatch.indices.size()));
    host::im3dEnd();
  }
}

void drawStage(std::uint32_t now, float dt) {
  g_fxBatch.clear();
  g_runBatch.clear();
  const host::RenderStateSetFn set = host::renderStateFunction();
  const host::RenderStateGetFn get = host::renderStateGetFunction();
  // Without the engine's render states nothing can be drawn and put back as it was.
  if (!set || !get) return;
  std::uintptr_t saved[kSavedStateCount] = {};
  for (int i = 0; i < kSavedStateCount; ++i) get(kSavedStates[i], &saved[i]);

  // Until the textures are ready, the footprint, wheel track and mist steps are skipped along with
  // the drawing, since they run inside this block. The batches are filled and drawn one kind at a
  // time, because a draw call takes a single texture.
  if (textureSetReady()) {
    using namespace host::renderstate;
    for (int kind : {kTexPoolAtlas, kTexDropAtlas, kTexSpatterAtlas, kTexMist}) needTexture(kind);
    set(kTextureRaster, nullptr);
    set(kBloodPassState, stateWord(1));
    set(kZTest, stateWord(1));

    drawPools(now);
    drawIm3D(bloodTexture(kTexPoolAtlas), g_fxBatch.vertices, g_fxBatch.indices);
    drawStains(now);
    drawIm3D(bloodTexture(kTexDropAtlas), g_fxBatch.vertices, g_fxBatch.indices);

    g_splashPass = kSplashBlood;
    drawSplashes(now);
    drawIm3D(bloodTexture(kTexSpatterAtlas), g_fxBatch.vertices, g_fxBatch.indices);
    // drawSplashes put the runs in their own batch during the blood pass, because they need the
    // pool atlas instead of the spatter atlas.
    drawIm3D(bloodTexture(kTexPoolAtlas), g_runBatch.vertices, g_runBatch.indices);

    needTexture(kTexSmudgeAtlas);
    // Selects what the second drawSplashes picks out of the same table. The smears therefore come
    // over the blood in drawing order.
    g_splashPass = kSplashSmear;
    drawSplashes(now);
    drawIm3D(bloodTexture(kTexSmudgeAtlas), g_fxBatch.vertices, g_fxBatch.indices);

    needTexture(kTexFootprintAtlas);
    bloodFootprints(now);
    drawFootprints(now);
    drawIm3D(bloodTexture(kTexFootprintAtlas), g_fxBatch.vertices, g_fxBatch.indices);

    needTexture(kTexTyre);
    stepWheelTracks();
    drawTyreMarks(now);
    drawIm3D(bloodTexture(kTexTyre), g_fxBatch.vertices, g_fxBatch.indices);

    updateMist(now, dt);
    drawIm3D(bloodTexture(kTexMist), g_fxBatch.vertices, g_fxBatch.indices);

    countsLine(now);

    g_fxBatch.clear();
    drawDrops();
    drawDropBatch(set);
  }
  for (int i = 0; i < kSavedStateCount; ++i) set(kSavedStates[i], reinterpret_cast<void*>(saved[i]));
}

// Cut-off pieces of peds the render hook did not draw this frame, near enough to be seen.
void drawUndrawnPieces() {
  const std::uint32_t frame = host::frameCounter();
  // This first search keeps frames with no missed pieces from touching the render states at all.
  int first = -1;
  for (int i = 0; i < kPedGoreCount; ++i) {
    if (g_pedGore[i].ped && g_pedGore[i].lastDrawnFrame != frame) {
      first = i;
      break;
    }
  }
  if (first < 0) return;
  const host::RenderStateSetFn set = host::renderStateFunction();
  const host::RenderStateGetFn get = host::renderStateGetFunction();
  if (!set || !get) return;
  using namespace host::renderstate;
  std::uintptr_t zTest = 0, zWrite = 0;
  get(kZTest, &zTest);
  get(kZWrite, &zWrite);
  set(kZTest, stateWord(1));
  set(kZWrite, stateWord(1));
  for (int i = first; i < kPedGoreCount; ++i) {
    PedGore& g = g_pedGore[i];
    if (!g.ped || g.lastDrawnFrame == frame) continue;
    // A clump that differs from the recorded one means the ped's model was replaced, and the
    // record no longer fits it.
    if (!isPedValid(g.ped) || g.clump != host::entityClump(host::asEntity(g.ped))) continue;
    const float* m = host::entityMatrix(host::asEntity(g.ped));
    const vok::V3 at = m ? vok::V3{m[12], m[13], m[14]} : vok::V3{0.0f, 0.0f, 0.0f};
    const vok::V3 d = at - g_camPos;
    // Compared as squares, 8100 for a distance of 90, to avoid a root.
    if (vok::dot(d, d) > kPiecesDrawDistanceSq) continue;
    const std::uint8_t lighting = host::pedLightingSetup(g.ped);
    drawPedGore(g.ped);
    // The value from the setup goes back in, so one ped's lighting does not carry over to what is
    // drawn next.
    host::pedLightingReset(g.ped, lighting);
  }
  set(kZTest, reinterpret_cast<void*>(zTest));
  set(kZWrite, reinterpret_cast<void*>(zWrite));
}

}  // namespace

// The order matters: the light colour is set before anything is drawn, rain ages the marks before
// this frame's new stains are added, and drops leave their bleeders before flyDrops moves them.
void updateBlood() {
  const std::uint32_t now = host::gameTimeMs();
  bloodLight();
  bodyOnCarMarks();
  fitSplashes();
  rainStep(now);
  probePools();
  const float dt = bleedDt(now);
  // emitDrops divides by dt, so the first frame, with a step of 0, must not get there.
  if (S.Bleed && dt > 0.0f) {
    bleedStep(now, dt);
    flyDrops(dt);
  }
  drawStage(now, dt);
}

void LW_CDECL sceneHook() {
  g_origScene();
  if (!S.Enabled) return;
  if (void* camera = host::sceneCamera()) {
    if (void* frame = host::cameraFrame(camera)) {
      // If any link of the camera chain is missing, g_camPos keeps its last value.
      if (const float* m = host::frameWorldMatrix(frame)) g_camPos = {m[12], m[13], m[14]};
    }
  }
  {
    // The braces end this timing before the pieces' own section starts.
    PfScope scope(PerfSection::blood);
    updateBlood();
  }
  PfScope scope(PerfSection::piecesDrawn);
  drawUndrawnPieces();
}
