/*
 * Once a frame, the first job in the table that reads done goes to the applier of its kind, and
 * its slot is cleared before the producers look for new work. Cut-section textures travel through
 * a second table: queueSectionRender fills a free slot, renderQueuedSections claims and renders
 * it, and uploadSections puts the pixels on the waiting materials. The atomic state of a slot says
 * which side may touch its other fields, so each handover changes the state last.
 */
#include "gore/apply_jobs.h"

#include "core/graphics.h"
#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/log.h"
#include "core/perf.h"
#include "flesh/section_render.h"
#include "gore/apply_cut.h"
#include "gore/apply_wound.h"
#include "gore/cut_requests.h"
#include "gore/blood_grow.h"
#include "gore/soft_tissue.h"
#include "gore/wound_requests.h"
#include "reactions/crush.h"
#include "reactions/slots.h"
#include "reactions/world_scans.h"

std::uint32_t g_lastApplyFrame = 0;

namespace {

constexpr double kSlowApplyMs = 6.0;
constexpr float kCrushHeight = 0.3f;         // a pelvis this high above its ground is still falling
constexpr std::uint32_t kCrushWaitMs = 700;  // and the body is pressed flat all the same after this
constexpr char kWeightCameDown[] = "a weight came down";

const char* doingOf(GoreJobKind kind) {
  switch (kind) {
    case GoreJobKind::wound: return "wound mesh";
    case GoreJobKind::fracture: return "fracture mesh";
    case GoreJobKind::dent: return "dent mesh";
    case GoreJobKind::soft: return "soft tissue";
    default: return "dismemberment";
  }
}

// The state is set to free last: once it reads free the slot may be filled again, and a later
// reset would wipe the new job.
void clearSlot(GoreJob& job) {
  job.body = flesh::Mesh();
  job.piece = flesh::Mesh();
  job.bodyLoops = job.pieceLoops = job.splits = 0;
  job.cutReport.clear();
  job.mats.clear();
  job.ped = nullptr;
  job.kind = GoreJobKind::cut;
  job.report.clear();
  job.bodyLayers.clear();
  job.pieceLayers.clear();
  job.emitSeeds.clear();
  job.exitSpray = 0;
  job.state.exchange(static_cast<std::int32_t>(GoreJobState::free));
}

void apply(GoreJob& job, std::uint32_t frame) {
  g_lastApplyFrame = frame;
  if (job.putBack > 0) {
    logLine("ped %p: job %d: %d vertices had their rest blown up - put back on their bones",
            static_cast<void*>(job.ped), static_cast<int>(job.kind), job.putBack);
    job.putBack = 0;
  }
  const long long t0 = counterNow();
  // The counter is read before and after the applier, so the logged geometry time is this job's
  // share and not the running total.
  const double g0 = g_perfMs[static_cast<int>(PerfSection::geometryRebuilt)];
  g_doing = doingOf(job.kind);
  switch (job.kind) {
    case GoreJobKind::wound: applyWound(job); break;
    case GoreJobKind::fracture: applyFracture(job); break;
    case GoreJobKind::dent: applyDent(job); break;
    case GoreJobKind::soft: applySoft(job); break;
    default: applyCut(job); break;
  }
  g_doing = nullptr;
  const double ms = counterMs(counterNow() - t0);
  if (ms > kSlowApplyMs) {
    logLine(
        "perf: ped %p: job %d applied on the game's thread in %.1f ms (geometry %.1f: copy %.1f, skin %.1f, "
        "meshes %.1f)",
        static_cast<void*>(job.ped), static_cast<int>(job.kind), ms,
        g_perfMs[static_cast<int>(PerfSection::geometryRebuilt)] - g0, g_buildPhaseMs[0], g_buildPhaseMs[1],
        g_buildPhaseMs[2]);
  }
  clearSlot(job);
}

// Bodies a falling weight came down on are pressed flat once they lie.
void weightCrushes() {
  const std::uint32_t now = host::gameTimeMs();
  for (WeightCrush& w : g_weightCrushes) {
    if (!w.ped) continue;
    const PedSlot* slot = findSlot(w.ped);
    if (!slot || !isPedValid(w.ped)) {
      w = WeightCrush{};
      continue;
    }
    if (slot->state == SlotState::physics) {
      const vok::Ragdoll& r = slot->ragdoll;
      // A pelvis at 12.5 over ground at 12.0 is 0.5 up and counts as falling, so the entry waits;
      // after more than 700 ms the body is pressed anyway. Peds outside the physics state skip the
      // wait.
      const bool falling = r.points[vok::kPelvis].z - r.groundZ >= kCrushHeight;
      if (falling && now - w.ms <= kCrushWaitMs) continue;
    }
    CPed* ped = w.ped;
    // The entry is emptied before the crush, which is why the ped is copied out first; each entry
    // presses a body once.
    w = WeightCrush{};
    crushFlat(ped, {1.0f, 0.0f, 0.0f}, kWeightCameDown);
  }
}

void uploadSections() {
  for (SectionTexSlot& s : g_sectionTex) {
    // The acquire load pairs with the worker's exchange, so the pixels in out are complete once
    // done is read.
    if (s.state.load(std::memory_order_acquire) != static_cast<std::int32_t>(GoreJobState::done)) continue;
    void* texture = textureFromPixels(s.out);
    for (std::int32_t i = 0; i < s.count && i < 4; ++i) {
      // Without a texture the materials keep what they show, but the slot's references are dropped
      // all the same.
      if (texture) host::materialSetTexture(s.materials[i], texture);
      host::materialDestroy(s.materials[i]);
      s.materials[i] = nullptr;
    }
    if (texture) host::textureDestroy(texture);
    s.out = flesh::GenTex();
    s.recipe.reset();
    s.count = 0;
    s.state.exchange(static_cast<std::int32_t>(GoreJobState::free));
  }
}

}  // namespace

void applyGoreJobs() {
  const std::uint32_t frame = host::frameCounter();
  for (GoreJob& job : g_goreJobs) {
    if (job.loadState() != GoreJobState::done) continue;
    // A second call within one host frame applies nothing; the job stays done and is taken on a
    // later frame.
    if (frame == g_lastApplyFrame) break;
    apply(job, frame);
    break;
  }
  stepBloodGrow();
  startWoundJobs();
  startFractureJob();
  startDentJobs();
  headsUnderWheels();
  weightCrushes();
  startSoftJobs();
  uploadSections();
  retryDeferredCuts();
}

void queueSectionRender(std::vector<GoreTexOut>& texOut) {
  for (std::size_t i = 0; i < texOut.size(); ++i) {
    if (!texOut[i].material) continue;
    SectionTexSlot* slot = nullptr;
    for (SectionTexSlot& s : g_sectionTex) {
      if (s.state.load(std::memory_order_acquire) == static_cast<std::int32_t>(GoreJobState::free)) {
        slot = &s;
        break;
      }
    }
    if (!slot) {
      host::materialDestroy(texOut[i].material);
      texOut[i].material = nullptr;
      continue;
    }
    slot->recipe = texOut[i].tex ? texOut[i].tex->recipe : nullptr;
    slot->count = 0;
    // Gathers materials that share the recipe, so that one render serves up to four of them: six
    // with one recipe take two slots, four and two. Taken entries are nulled, which makes the
    // outer loop skip them.
    for (std::size_t j = i; j < texOut.size() && slot->count < 4; ++j) {
      if (!texOut[j].material || !texOut[j].tex || texOut[j].tex->recipe != slot->recipe) continue;
      slot->materials[slot->count++] = texOut[j].material;
      texOut[j].material = nullptr;
    }
    // The slot must be complete here, since the worker may claim it from this moment on.
    slot->state.exchange(static_cast<std::int32_t>(GoreJobState::queued));
  }
  if (g_workerEvent) SetEvent(g_workerEvent);
}

void renderQueuedSections() {
  for (SectionTexSlot& s : g_sectionTex) {
    std::int32_t queued = static_cast<std::int32_t>(GoreJobState::queued);
    // The compare-and-swap lets just one caller take a queued slot and leaves slots in other
    // states alone.
    if (!s.state.compare_exchange_strong(queued, static_cast<std::int32_t>(GoreJobState::running))) continue;
    if (s.recipe) flesh::renderSection(*s.recipe, s.recipe->size, s.out);
    s.state.exchange(static_cast<std::int32_t>(GoreJobState::done));
  }
}
