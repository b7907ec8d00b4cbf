/*
 * Runs the plugin's work on a ped around the game's own pre-render call. pedPreRender may first
 * put a saved pose back, lets the game do its part, then records the ped, starts or updates its
 * reaction and watches its get-up animations. The list of rendered peds and the bone snapshots
 * filled on the way are read through forEachRenderedPed and findBoneSnapshot. Because a ped that
 * is no longer drawn gets no such call, sweep uses the calls of other peds to deal with slots left
 * behind. Ages are unsigned differences, which stay right when a counter wraps.
 */
#include "reactions/prerender_hook.h"

#include <cstdio>
#include <cstring>

#include "core/hooks.h"
#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/log.h"
#include "core/perf.h"
#include "core/recording.h"
#include "core/settings.h"
#include "gore/ped_gore.h"
#include "gore/soft_tissue.h"
#include "platform/win32.h"
#include "reactions/damage_hook.h"
#include "reactions/disarm.h"
#include "reactions/end.h"
#include "reactions/pose_deformers.h"
#include "reactions/render_hook.h"
#include "reactions/start.h"
#include "reactions/update.h"
#include "reactions/world_update.h"

RenderedPed g_renderedPeds[kRenderedPedCount];
// listOnScreen only raises this; old entries stay below it until another ped takes them over, so
// readers have to check an entry's age and validity.
int g_renderedPedCount = 0;
BoneSnapshot g_boneSnapshots[kBoneSnapshotCount];
GetUpWatch g_getUpWatch[kGetUpWatchCount];
std::uint32_t g_sweepFrame = 0;

namespace {

constexpr std::uint32_t kListedFrames = 30;  // an entry older than this may be given to a new ped
constexpr float kFireForceScale = 0.1f;      // no unit, a factor of the hit's force
constexpr float kFireTimeLimit = 30.0f;      // s
constexpr float kNeverGivesUp = 1e9f;        // s
constexpr float kHitStopScale = 0.08f;       // no unit, the game's time scale during a hit-stop
constexpr float kHitStopScaleEps = 1e-4f;    // no unit, of the time scale
constexpr double kSlowUpdateMs = 8.0;
constexpr std::uint32_t kSlowUpdateLogMs = 1000;
constexpr float kWatchTimeSlack = 0.05f;   // s
constexpr float kSecondGetUpAfter = 0.5f;  // s
constexpr float kRunOutSpeedMax = 10.0f;   // no unit, a multiple of the animation's own speed
constexpr float kRunOutSpeed = 20.0f;      // no unit, a multiple of the animation's own speed
constexpr std::uint32_t kSweepEvery = 30;  // frames between sweeps: more than this
constexpr std::uint32_t kStaleFrames = 90;
constexpr std::uint32_t kStaleCorpseFrames = 600;
constexpr std::uint32_t kNeverDrawn = 9999;
constexpr std::int32_t kOwnDeathWeapon = 22;
constexpr std::int32_t kOwnDeathDamage = 1000;
constexpr std::size_t kStaleReasonMax = 200;

constexpr char kOnFire[] = "on fire";
constexpr char kAliveAgain[] = "corpse: ped alive again";

std::uint32_t g_lastSlowLogMs = 0;

// Refreshing comes before reuse, so a ped is not listed twice. If the list is full and no entry is
// older than 30 frames, the ped is left out.
void listOnScreen(CPed* ped, std::uint32_t now) {
  for (int i = 0; i < g_renderedPedCount; ++i) {
    if (g_renderedPeds[i].ped == ped) {
      g_renderedPeds[i].frame = now;
      return;
    }
  }
  for (int i = 0; i < g_renderedPedCount; ++i) {
    if (now - g_renderedPeds[i].frame > kListedFrames) {
      g_renderedPeds[i] = {ped, now};
      return;
    }
  }
  if (g_renderedPedCount < kRenderedPedCount) g_renderedPeds[g_renderedPedCount++] = {ped, now};
}

void snapshotBones(CPed* ped, std::uint32_t now) {
  void* clump = host::entityClump(host::asEntity(ped));
  void* h = clump ? host::clumpHierarchy(clump) : nullptr;
  if (!h) return;
  const std::int32_t n = host::hierarchyNodeCount(h);
  // The positions are copied into arrays limited to kSlotNodes, so a larger skeleton gets no
  // snapshot.
  if (n < 1 || n > kSlotNodes) return;
  const HostMatrix* mats = static_cast<const HostMatrix*>(host::hierarchyMatrices(h));
  if (!mats) return;
  BoneSnapshot* s = nullptr;
  for (BoneSnapshot& b : g_boneSnapshots) {
    if (b.ped == ped) {
      s = &b;
      break;
    }
  }
  bool fresh = false;
  if (!s) {
    for (BoneSnapshot& b : g_boneSnapshots) {
      if (!b.ped) {
        s = &b;
        break;
      }
    }
    if (!s) {
      for (BoneSnapshot& b : g_boneSnapshots) {
        // With no free entry the one whose newest half is oldest is taken over.
        if (!s || b.frame[b.current & 1] < s->frame[s->current & 1]) s = &b;
      }
    }
    fresh = true;
  }
  if (fresh || s->hierarchy != h || s->nodeCount != n) {
    // Clearing both halves keeps positions of another ped or skeleton from being paired with the
    // new ones.
    std::memset(s, 0, sizeof *s);
    s->ped = ped;
    s->hierarchy = h;
    s->nodeCount = n;
  }
  const int cur = s->current & 1;
  // A second call in the same frame is ignored, as it would overwrite the older half and leave two
  // copies of one moment. A time of 0 marks a half that is still empty, so a cleared entry is
  // filled even on frame 0.
  if (s->frame[cur] != now || s->time[cur] == 0) {
    // The halves alternate: with half 0 current, half 1 is written and becomes current, and half 0
    // keeps the previous positions.
    const int next = cur ^ 1;
    s->current = next;
    s->frame[next] = now;
    s->time[next] = host::gameTimeMs();
    for (int i = 0; i < n; ++i) s->positions[next][i] = mats[i].pos;
  }
}

void endHitStop() {
  if (!g_hitStop.active) return;
  // Measured in real time, since the game's own time is slowed meanwhile. The signed difference
  // still works when the tick count wraps.
  if (static_cast<std::int32_t>(GetTickCount() - g_hitStop.endTick) < 0) return;
  float& scale = host::timeScale();
  // The saved scale goes back only if the hit-stop's value is still in place; a scale set by
  // something else in the meantime is kept. The hit-stop counts as over either way.
  if (scale > kHitStopScale - kHitStopScaleEps && scale < kHitStopScale + kHitStopScaleEps)
    scale = g_hitStop.savedScale;
  g_hitStop.active = 0;
}

void startFire(CPed* ped) {
  PedSlot* slot = findSlot(ped);
  // A ped already reacting is left alone, except in handback, where the old reaction is ended
  // below to make room for the fire.
  if (slot && slot->state != SlotState::handback) return;
  if (!pedStandsInFire(ped)) return;
  if (!S.Enabled || ped == host::playerPed() || host::pedVehicle(ped) || !(host::pedHealth(ped) > 0.0f))
    return;
  if (slot) endReaction(*slot, kOnFire);
  g_hitForceScale = kFireForceScale;
  PedSlot* started = startReaction(ped, nullptr, kCodeFire, 0, host::piece::kTorso, false, true);
  if (!started) return;
  started->ragdoll.setBurning(true);
  // Raised and not simply set, so a longer limit from startReaction survives.
  if (started->timeLimit < kFireTimeLimit) started->timeLimit = kFireTimeLimit;
  started->ragdoll.giveUpTime = kNeverGivesUp;
  if (S.Debug) {
    logLine("ped %p: on fire, panics %.1f s then goes down", static_cast<void*>(ped),
            started->ragdoll.burnActLength);
  }
  recEvent(*started, "on fire");
}

int physicsSlots() {
  int n = 0;
  for (const PedSlot& s : g_pedSlots) n += s.state == SlotState::physics ? 1 : 0;
  return n;
}

void updateTimed(CPed* ped, PedSlot& slot) {
  // Both values are taken before the update, which may change the state or build the ragdoll, so
  // that the log can show the change.
  const int before = static_cast<int>(slot.state);
  const bool builtBefore = slot.ragdoll.built != 0;
  LARGE_INTEGER start, end, frequency;
  QueryPerformanceCounter(&start);
  updateReactionForDrawing(ped, &slot, true);
  QueryPerformanceCounter(&end);
  QueryPerformanceFrequency(&frequency);
  const double ms = frequency.QuadPart > 0 ? static_cast<double>(end.QuadPart - start.QuadPart) * 1000.0 /
                                                 static_cast<double>(frequency.QuadPart)
                                           : 0.0;
  const std::uint32_t nowMs = host::gameTimeMs();
  // At most one line a second for all peds together, because the time of the last one is shared.
  if (ms > kSlowUpdateMs && nowMs - g_lastSlowLogMs > kSlowUpdateLogMs) {
    g_lastSlowLogMs = nowMs;
    const char* body = builtBefore ? "built" : (slot.ragdoll.built ? "BUILT NOW" : "none");
    logLine("perf: ped %p: physics step %.1f ms (kind %d->%d, body %s, %d bodies simulated)",
            static_cast<void*>(ped), ms, before, static_cast<int>(slot.state), body, physicsSlots());
  }
}

void watchGetUps(CPed* ped) {
  const std::uint32_t now = host::gameTimeMs();
  void* clump = host::entityClump(host::asEntity(ped));
  for (GetUpWatch& w : g_getUpWatch) {
    if (w.ped != ped) continue;
    // The watch ends when its time is up, the ped has another clump, or its health is not above
    // zero.
    if (static_cast<std::int32_t>(now - w.until) > 0 || clump != w.clump || !(host::pedHealth(ped) > 0.0f)) {
      w = GetUpWatch{};
      continue;
    }
    for (std::int32_t id = host::anim::kGetUpFirst; id <= host::anim::kGetUpLast; ++id) {
      void* a = host::runningAnim(clump, id);
      if (!a) continue;
      const float t = host::associationTime(a);
      // The same animation still moving forward is the expected get-up, and its furthest time is
      // remembered. A different one, or the same one set back by more than 0.05 s, counts as a
      // second get-up once the first has played for 0.5 s.
      if (a == w.association && t >= w.longest - kWatchTimeSlack) {
        if (t > w.longest) w.longest = t;
      } else if (w.longest >= kSecondGetUpAfter && host::associationSpeed(a) <= kRunOutSpeedMax) {
        // At this speed the repeat is over almost at once. The test for a speed of at most 10
        // keeps it from being counted and logged again on the next frame.
        host::associationSpeed(a) = kRunOutSpeed;
        ++w.runOut;
        logLine("ped %p: a second get-up (anim %u at %.2fs) run out", static_cast<void*>(ped),
                static_cast<unsigned>(id), t);
      }
    }
  }
}

void sweep(std::uint32_t now) {
  if (now - g_sweepFrame <= kSweepEvery) return;
  g_sweepFrame = now;
  // After a long gap in the plugin's work the slots look old though their peds may still be there.
  // Their ages start anew and this sweep ends nothing.
  if (g_lastWorkFrame != 0 && now - g_lastWorkFrame > kPauseFrames) {
    for (PedSlot& s : g_pedSlots) {
      if (s.state != SlotState::none) s.lastSeenFrame = now;
    }
    g_lastWorkFrame = now;
    return;
  }
  for (PedSlot& s : g_pedSlots) {
    if (s.state == SlotState::none) continue;
    const std::uint32_t age = now - s.lastSeenFrame;
    const bool corpse = s.state == SlotState::corpse;
    // A corpse may go undrawn for 600 frames, other reactions for 90.
    if (age <= (corpse ? kStaleCorpseFrames : kStaleFrames)) continue;
    CPed* ped = s.ped;
    // Has to come before the health is read, since the ped may no longer exist.
    if (!isPedValid(ped)) {
      endReaction(s, kPedRemoved);
      continue;
    }
    const float health = host::pedHealth(ped);
    if (!corpse) {
      char reason[kStaleReasonMax + 1];
      std::snprintf(reason, sizeof reason,
                    "ped no longer rendered: pre-render %u frames ago, render %u frames ago, health %.0f, "
                    "ped state %d, "
                    "entity flags %08X",
                    age, s.lastDrawnFrame ? now - s.lastDrawnFrame : kNeverDrawn, static_cast<double>(health),
                    host::pedState(ped), host::entityFlags(ped));
      endReaction(s, reason);
    } else if (health <= 0.0f) {
      // Still dead: the slot is kept and looked at again after another 600 frames.
      s.lastSeenFrame = now;
    } else if (const PedGore* gore = findPedGore(ped); gore && (gore->partsOff & kPartsOffHeadOrTrunk)) {
      // The flag marks the damage call as the plugin's own and is lowered right after it. Health
      // is then set to 0 in any case, so the ped is dead whatever the call did.
      g_inOwnDamage = 1;
      g_origDamage(ped, nullptr, kOwnDeathWeapon, kOwnDeathDamage, host::piece::kHead, 0);
      g_inOwnDamage = 0;
      host::pedHealth(ped) = 0.0f;
      s.lastSeenFrame = now;
      logLine("ped %p: alive again without its head or trunk: killed (the game's own death)",
              static_cast<void*>(ped));
    } else {
      endReaction(s, kAliveAgain);
    }
  }
}

}  // namespace

int forEachRenderedPed(std::uint32_t maxAge, void (*visit)(CPed* ped, void* data), void* data) {
  const std::uint32_t now = host::frameCounter();
  int n = 0;
  for (int i = 0; i < g_renderedPedCount; ++i) {
    const RenderedPed& e = g_renderedPeds[i];
    // With maxAge 0 only peds already listed in this frame are visited. The result counts the
    // visits, not the entries.
    if (now - e.frame > maxAge || !isPedValid(e.ped)) continue;
    visit(e.ped, data);
    ++n;
  }
  return n;
}

const BoneSnapshot* findBoneSnapshot(const CPed* ped) {
  // Free entries have a null ped, so without this test a null argument would find one of them.
  if (!ped) return nullptr;
  for (const BoneSnapshot& s : g_boneSnapshots) {
    if (s.ped == ped) return &s;
  }
  return nullptr;
}

void LW_THISCALL pedPreRender(CPed* ped) {
  if (S.Enabled) {
    const PedSlot* slot = findSlot(ped);
    // Done before the game's call, so that the game works on its own pose and not on the one the
    // reaction wrote.
    if (slot && slot->restoreBeforePreRender) restoreSavedPose(ped, true);
  }
  g_origPreRender(ped);
  if (!S.Enabled) return;
  PfScope scope(PerfSection::physics);
  const std::uint32_t now = host::frameCounter();

  listOnScreen(ped, now);
  {
    const PedSlot* slot = findSlot(ped);
    // During physics or as a corpse no snapshot is taken, so the stored positions remain those
    // from before that state.
    if (!slot || (slot->state != SlotState::physics && slot->state != SlotState::corpse))
      snapshotBones(ped, now);
  }
  endHitStop();
  if (S.ReactFire) startFire(ped);
  // Looked up again because startFire may have ended the old slot or opened a new one.
  if (PedSlot* slot = findSlot(ped)) {
    if (S.Flinch && !slot->dead && slot->state != SlotState::corpse) {
      if (void* clump = host::entityClump(host::asEntity(ped))) fadeOutAnims(clump);
    }
    updateTimed(ped, *slot);
  }
  jiggleStep(ped);
  watchGetUps(ped);
  sweep(now);
}
