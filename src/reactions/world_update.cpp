#include "reactions/world_update.h"

#include "blood/blood_ops.h"
#include "core/hooks.h"
#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/log.h"
#include "core/perf.h"
#include "core/settings.h"
#include "flesh/noise.h"
#include "gore/apply_jobs.h"
#include "gore/apply_wound.h"
#include "gore/blood_grow.h"
#include "gore/gen_textures.h"
#include "gore/gore_jobs.h"
#include "gore/wound_requests.h"
#include "gore/ped_gore.h"
#include "platform/win32.h"
#include "reactions/disarm.h"
#include "reactions/end.h"
#include "reactions/render_hook.h"
#include "reactions/slots.h"
#include "reactions/update.h"
#include "reactions/world_scans.h"

std::uint32_t g_tickFrame = 0;
std::uint32_t g_lastWorkFrame = 0;
std::uint8_t g_texThreadStarted = 0;

namespace {

constexpr float kStepsPerSecond = 50.0f;  // game steps a second
constexpr float kMaxDt = 0.05f;           // s
constexpr float kOwnMeshHealth = 50.0f;   // health points
constexpr char kPedGone[] = "ped gone";

void firstFrame() {
  g_texThreadStarted = 1;
  // The gradient table is built without a lock: here, on the game's thread, before any
  // thread that could ask for it exists.
  flesh::Noise::table();
  HANDLE thread = CreateThread(nullptr, 0, prebuildTextures, nullptr, 0, nullptr);
  if (!thread) {
    g_texThreadStarted = 0;
    return;
  }
  CloseHandle(thread);
}

void missedUpdates(std::uint32_t now) {
  for (PedSlot& s : g_pedSlots) {
    if ((s.state != SlotState::handback && s.state != SlotState::physics) || s.lastSeenFrame == now || !s.ped)
      continue;
    if (!isPedValid(s.ped)) {
      endReaction(s, kPedRemoved);
      continue;
    }
    // A render that left the plugin's pose in the skeleton: the game's matrices go back
    // before the update takes the skeleton for the game's animation.
    if (s.restoreBeforePreRender) restoreSavedPose(s.ped, true);
    // Whether the ped's render of this frame is still to come depends on the game's order of the
    // frame: the game's matrices go back at once, and a render of this frame writes the pose again.
    updateReactionForDrawing(s.ped, &s, false);
  }
}

void goreRecords() {
  for (PedGore& g : g_pedGore) {
    if (!g.ped) continue;
    if (!isPedValid(g.ped) || host::entityClump(host::asEntity(g.ped)) != g.clump) dropPieces(g, kPedGone);
  }
}

void playerMesh() {
  CPed* player = host::playerPed();
  PlayerOwnMesh& keep = g_playerOwnMesh;
  if (!player || !keep.geometry) return;
  void* clump = host::entityClump(host::asEntity(player));
  void* atomic = clump ? host::clumpSkinnedAtomic(clump) : nullptr;
  if (clump != keep.clump || atomic != keep.atomic) {
    host::geometryDestroy(keep.geometry);
    keep = PlayerOwnMesh{};
    logLine("CJ: rebuilt by the game (clothes) - the holes went with the old mesh");
    return;
  }
  const float health = host::pedHealth(player);
  if (health <= 0.0f) {
    keep.died = 1;
    return;
  }
  if (!keep.died || health < kOwnMeshHealth || goreJobHolds(player) || findSlot(player)) return;
  void* current = host::atomicGeometry(atomic);
  for (BloodGrow& b : g_bloodGrow) {
    if (b.geometry == current) {
      b.owner = nullptr;
      b.geometry = nullptr;
    }
  }
  for (Bleeder& b : g_bleeders) {
    if (b.ped == player) b.ped = nullptr;
  }
  for (WoundCount& w : g_woundCounts) {
    if (w.ped == player) w = WoundCount{};
  }
  host::atomicSetGeometry(atomic, keep.geometry, 0);
  host::geometryDestroy(keep.geometry);
  keep = PlayerOwnMesh{};
  logLine("CJ: back on his feet - his own mesh back, no holes");
}

}  // namespace

void LW_CDECL frameTick() {
  if (g_origFrame) g_origFrame();
  if (!S.Enabled) {
    g_cjInPhysics = 0;
    return;
  }
  const std::uint32_t now = host::frameCounter();
  if (now == g_tickFrame) return;
  perfFrame();
  if (!g_texThreadStarted) firstFrame();

  {
    PfScope scope(PerfSection::guns);
    float dt = host::timeStep() / kStepsPerSecond;
    if (dt > kMaxDt) dt = kMaxDt;
    stepDroppedWeapons(dt);
  }
  g_tickFrame = now;

  if (g_lastWorkFrame != 0 && now - g_lastWorkFrame > kPauseFrames) {
    for (PedSlot& s : g_pedSlots) {
      if (s.state != SlotState::none) s.lastSeenFrame = now;
    }
  }
  g_lastWorkFrame = now;

  {
    PfScope scope(PerfSection::carWeightScan);
    scanCars();
    if (S.Enabled && S.Crush) scanFallingWeights();
  }
  {
    PfScope scope(PerfSection::playerRiders);
    scanRiders();
    playerRules();
    missedUpdates(now);
  }
  {
    PfScope scope(PerfSection::goreQueue);
    goreRecords();
    blastGoreQueues();
  }
  {
    PfScope scope(PerfSection::jobsApplied);
    applyGoreJobs();
    playerMesh();
  }
}
