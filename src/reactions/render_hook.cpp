/*
 * Shows the plugin's pose of a ped for the length of one draw. renderPedHook writes the slot's
 * pose of this frame into the live skeleton, lets the flinch, fracture, strike and soft-tissue
 * steps follow in that order, draws the ped and its cut-off pieces, then puts saved game matrices
 * back or flags that for later. checkStretchedBones runs between stages, so its log names the
 * stage after which a node was broken. Hidden peds, timed meshes and logged peds are kept in small
 * fixed tables; when the hidden or logged table has no reusable entry, the request is dropped.
 */
#include "reactions/render_hook.h"

#include <cmath>
#include <cstring>

#include "core/hooks.h"
#include "core/host/access.h"
#include "core/log.h"
#include "core/perf.h"
#include "core/recording.h"
#include "core/settings.h"
#include "gore/fractures.h"
#include "gore/geometry_build.h"
#include "gore/ped_gore.h"
#include "gore/soft_tissue.h"
#include "platform/win32.h"
#include "reactions/pose_deformers.h"
#include "reactions/pose_transfer.h"
#include "reactions/slots.h"
#include "reactions/update.h"

HiddenPed g_hidePeds[kHiddenPedCount];

namespace {

using vok::V3;

// The largest gap in frames since lastSeenFrame at which a reaction is still stepped from render:
// last seen in frame 100, it is stepped in 159 but not in 160.
constexpr std::uint32_t kRenderDriveFrames = 59;
constexpr int kTimedGeometryCount = 16;
constexpr double kSlowFirstDrawMs = 4.0;
constexpr float kShoulderShare = 0.35f;     // no unit, a share of the arm's turn
constexpr float kShoulderMaxTurn = 0.5f;    // rad
constexpr float kShoulderMinArm = 0.001f;   // m
constexpr float kShoulderMinTurn = 1e-4f;   // no unit, the sine of the turn
constexpr float kStretchedDistance = 2.5f;  // m
constexpr float kStretchedRow = 1.5f;       // no unit, the length of a matrix row (1 unscaled)
constexpr int kStretchLogCount = 16;
constexpr std::uint32_t kStretchLogIdleMs = 30000;
constexpr std::uint32_t kStretchLogEveryMs = 5000;

// A ring of the last 16 meshes timed: g_timedNext is the entry to overwrite next, so the oldest
// one is forgotten first.
void* g_timedGeometries[kTimedGeometryCount];
int g_timedNext = 0;

struct StretchLog {
  CPed* ped;
  std::uint32_t ms;
};
StretchLog g_stretchLog[kStretchLogCount];

// Game ms since `until`, as a signed difference that wraps with the game's clock.
std::int32_t msPast(std::uint32_t now, std::int32_t until) {
  // The subtraction is unsigned and only its result is read as signed, so it holds across a clock
  // wrap: now 5 and an `until` of -10 give 15 ms past.
  return static_cast<std::int32_t>(now - static_cast<std::uint32_t>(until));
}

HostMatrix* matricesOf(void* hierarchy) {
  return hierarchy ? static_cast<HostMatrix*>(host::hierarchyMatrices(hierarchy)) : nullptr;
}

void* pedHierarchy(CPed* ped) {
  void* clump = host::entityClump(host::asEntity(ped));
  return clump ? host::clumpHierarchy(clump) : nullptr;
}

V3 unitRow(V3 v) {
  const float l = vecLength(v);
  // A row too short to have a direction becomes the x axis instead of dividing by almost zero.
  return l > 1e-6f ? v * (1.0f / l) : V3{1, 0, 0};
}

// Walks up the parents from `node`; a node counts as its own ancestor. The step limit ends the
// walk even if the parent table held a loop.
bool chainReaches(const PedSlot& slot, int node, int ancestor) {
  for (int step = 0; step < kSlotNodes && node >= 0 && node < slot.nodeCount; ++step) {
    if (node == ancestor) return true;
    node = slot.nodeParent[node];
  }
  return false;
}

// The collarbones turn a little after the upper arms: 35 % of each arm's turn since the first
// pose of the reaction, at most 0.5 rad, applied to the skeleton only.
void shoulderFollow(PedSlot& slot, HostMatrix* mats) {
  const std::int32_t spine = host::hierarchyNodeIndex(slot.skeleton, host::bone::kSpine);
  if (spine < 0 || spine >= slot.nodeCount) return;
  const V3 right = unitRow(mats[spine].right), up = unitRow(mats[spine].up), at = unitRow(mats[spine].at);
  // The slot's address and start frame together identify the reaction, so a slot reused for a new
  // one takes a new reference.
  const bool capture = slot.shoulderRefSlot != &slot || slot.shoulderRefStart != slot.startFrame;
  const std::int32_t sides[2][3] = {
      {host::bone::kLeftCollarbone, host::bone::kLeftUpperArm, host::bone::kLeftForearm},
      {host::bone::kRightCollarbone, host::bone::kRightUpperArm, host::bone::kRightForearm}};
  for (int i = 0; i < 2; ++i) {
    std::int32_t nodes[3];
    for (int k = 0; k < 3; ++k) {
      nodes[k] = host::hierarchyNodeIndex(slot.skeleton, sides[i][k]);
      if (nodes[k] < 0 || nodes[k] >= slot.nodeCount) return;
    }
    HostMatrix& collar = mats[nodes[0]];
    const V3 d = mats[nodes[2]].pos - mats[nodes[1]].pos;
    // Without a usable arm direction the function leaves before the reference is marked as taken,
    // so a failed capture is tried again at the next call.
    if (vecLength(d) < kShoulderMinArm) return;
    // The upper arm's direction is measured in the spine's axes, so a body that turns as a whole
    // does not count as an arm turning.
    const V3 u = unitRow({vok::dot(d, right), vok::dot(d, up), vok::dot(d, at)});
    if (capture) {
      slot.shoulderRef[i] = u;
      continue;
    }
    const V3 c = vok::cross(slot.shoulderRef[i], u);
    const float s = vecLength(c);
    // The sine is near zero for an unmoved arm and also for one turned by half a circle; neither
    // gives an axis, and the divisions by `s` below need one.
    if (s < kShoulderMinTurn) continue;
    // An arm turned by 1 rad turns the collarbone by 0.35 rad; from about 1.43 rad on, the limit
    // of 0.5 rad holds.
    float angle = kShoulderShare * std::atan2(s, vok::dot(slot.shoulderRef[i], u));
    if (angle > kShoulderMaxTurn) angle = kShoulderMaxTurn;
    // The axis was found in the spine's axes and is taken back to world space here, where the
    // matrices are.
    const V3 axis = unitRow(right * (c.x / s) + up * (c.y / s) + at * (c.z / s));
    const V3 r = axis * angle;
    collar.right = rotateAxisAngle(collar.right, r);
    collar.up = rotateAxisAngle(collar.up, r);
    collar.at = rotateAxisAngle(collar.at, r);
    const int shoulder = nodes[1];
    const V3 p = mats[shoulder].pos;
    // How far the shoulder joint travels when it swings around the collarbone's origin. The arm is
    // only shifted by this and keeps its own rotation.
    const V3 moved = collar.pos + rotateAxisAngle(p - collar.pos, r) - p;
    for (int j = shoulder; j < slot.nodeCount; ++j) {
      // Nodes are stored depth first, so the arm's nodes follow the shoulder without a gap and the
      // first one outside its chain ends the arm.
      if (!chainReaches(slot, j, shoulder)) break;
      mats[j].pos += moved;
    }
  }
  if (capture) {
    slot.shoulderRefSlot = &slot;
    slot.shoulderRefStart = slot.startFrame;
  }
}

bool stretched(const HostMatrix& m, V3 pelvis) {
  const float dist = vecLength(m.pos - pelvis);
  // A NaN or infinity in any term makes the sum non-finite. This has to come first, because a
  // comparison with NaN is false and would let the node pass.
  if (!std::isfinite(dist + m.right.x + m.up.y + m.at.z)) return true;
  return dist > kStretchedDistance || vecLength(m.right) > kStretchedRow || vecLength(m.up) > kStretchedRow ||
         vecLength(m.at) > kStretchedRow;
}

void logStretched(CPed* ped, std::int32_t boneId, int node, float dist, const char* stage) {
  const std::uint32_t now = host::gameTimeMs();
  StretchLog* entry = nullptr;
  for (StretchLog& e : g_stretchLog) {
    if (e.ped == ped) entry = &e;
  }
  if (!entry) {
    for (StretchLog& e : g_stretchLog) {
      if (!e.ped || now - e.ms > kStretchLogIdleMs) {
        // Time 0 lets the first message of a new entry through the 5 s test below, once the game
        // clock itself is past 5 s.
        e = {ped, 0};
        entry = &e;
        break;
      }
    }
  }
  if (!entry || now - entry->ms <= kStretchLogEveryMs) return;
  entry->ms = now;
  const PedSlot* slot = findSlot(ped);
  logLine(
      "ped %p: BONE %d (node %d) %.1f m from the pelvis after %s (kind %d, health %.0f, soft %d, fracture "
      "%d)",
      static_cast<void*>(ped), boneId, node, dist, stage, slot ? static_cast<int>(slot->state) : -1,
      host::pedHealth(ped), findSoftRec(ped) ? 1 : 0, activeFractures(ped));
}

void drawPed(CPed* ped) {
  void* clump = host::entityClump(host::asEntity(ped));
  void* atomic = clump ? host::clumpSkinnedAtomic(clump) : nullptr;
  void* geometry = atomic ? host::atomicGeometry(atomic) : nullptr;
  bool timed = false;
  // Only the first draw of the mesh rebuilt last is measured; a mesh found in the ring is drawn
  // without timing.
  if (geometry && geometry == g_lastRebuiltGeometry) {
    timed = true;
    for (void* g : g_timedGeometries) timed = timed && g != geometry;
  }
  if (!timed) {
    g_origRender(ped);
    return;
  }
  g_timedGeometries[g_timedNext] = geometry;
  g_timedNext = (g_timedNext + 1) % kTimedGeometryCount;
  LARGE_INTEGER start, end, frequency;
  QueryPerformanceCounter(&start);
  g_origRender(ped);
  QueryPerformanceCounter(&end);
  QueryPerformanceFrequency(&frequency);
  const double ms = frequency.QuadPart > 0 ? static_cast<double>(end.QuadPart - start.QuadPart) * 1000.0 /
                                                 static_cast<double>(frequency.QuadPart)
                                           : 0.0;
  g_perfMs[static_cast<int>(PerfSection::gameDrewRebuiltPed)] += ms;
  if (ms > kSlowFirstDrawMs) {
    logLine("perf: ped %p: the game's first draw of its rebuilt mesh took %.1f ms (%d vertices)",
            static_cast<void*>(ped), ms, host::geometryVertexCount(geometry));
  }
}

}  // namespace

void hidePedFor(CPed* ped, std::int32_t ms) {
  const std::uint32_t now = host::gameTimeMs();
  HiddenPed* entry = nullptr;
  for (HiddenPed& h : g_hidePeds) {
    if (h.ped == ped) entry = &h;
  }
  if (!entry) {
    for (HiddenPed& h : g_hidePeds) {
      // An expired entry is as good as a free one. With all six still running, the new request is
      // dropped and the ped stays visible.
      if (!h.ped || msPast(now, h.until) > 0) {
        entry = &h;
        break;
      }
    }
  }
  if (!entry) return;
  entry->ped = ped;
  // A repeated call replaces the ped's end time, so it can shorten the hiding as well as extend
  // it.
  entry->until = static_cast<std::int32_t>(now + static_cast<std::uint32_t>(ms));
}

void copyPoseToAtomics(PedSlot& slot) {
  HostMatrix* own = matricesOf(slot.skeleton);
  if (!own) return;
  for (int i = 0; i < slot.otherSkeletonCount && i < 4; ++i) {
    HostMatrix* other = matricesOf(slot.otherSkeletons[i]);
    // Another part may use the very same matrices, and memcpy must not be given overlapping
    // memory.
    if (!other || other == own) continue;
    std::memcpy(other, own, sizeof(HostMatrix) * static_cast<std::size_t>(slot.nodeCount));
  }
}

void restoreSavedPose(CPed* ped, bool anyFrame) {
  PedSlot* slot = findSlot(ped);
  if (!slot || !slot->savedAnimPoseValid || slot->state == SlotState::corpse) return;
  if (!anyFrame && slot->poseFrame != host::frameCounter()) return;
  // Cleared before the skeleton is compared: once the ped has a different skeleton, the saved
  // matrices no longer belong to it and the pending restore is dropped.
  slot->restoreBeforePreRender = 0;
  if (pedHierarchy(ped) != slot->skeleton) return;
  HostMatrix* mats = matricesOf(slot->skeleton);
  if (!mats) return;
  for (int i = 0; i < slot->nodeCount; ++i) copyRows(mats[i], slot->savedAnimPose[i]);
}

void checkStretchedBones(CPed* ped, const char* stage) {
  void* h = pedHierarchy(ped);
  if (!h) return;
  const std::int32_t n = host::hierarchyNodeCount(h);
  HostMatrix* mats = matricesOf(h);
  if (n < 1 || n > kSlotNodes || !mats) return;
  // Peds with gore or in a vehicle are left alone, so their nodes are neither logged nor moved.
  if (findPedGore(ped) || host::pedVehicle(ped)) return;
  const std::int32_t root = host::hierarchyNodeIndex(h, host::bone::kRoot);
  if (root < 0 || root >= n) return;
  const V3 pelvis = mats[root].pos;
  // Distances are measured from the pelvis, so without a finite one there is nothing to judge or
  // repair by.
  if (!std::isfinite(pelvis.x + pelvis.y + pelvis.z)) return;
  const std::uint8_t* info = host::hierarchyNodeInfo(h);
  std::int32_t parent[kSlotNodes];
  bool parentsRead = false;
  for (int j = 0; j < n; ++j) {
    if (!stretched(mats[j], pelvis)) continue;
    // The parents are worked out only when the first broken node turns up, so a sound skeleton
    // costs just the test.
    if (!parentsRead) {
      parentsRead = true;
      std::int32_t stack[kSlotNodes];
      int depth = 0;
      std::int32_t current = -1;
      for (int i = 0; i < n; ++i) {
        const std::int32_t flags = info ? host::nodeInfoFlags(info, i) : 0;
        // Push saves the current parent before the node takes its place, pop returns to the saved
        // one. With push on node 1 and pop on node 2, node 2 hangs on node 1, and node 3 hangs on
        // node 0 again.
        if ((flags & host::hierarchy::kPushParent) && depth < kSlotNodes) stack[depth++] = current;
        parent[i] = current;
        if ((flags & host::hierarchy::kPopParent) && depth > 0) {
          current = stack[--depth];
        } else {
          current = i;
        }
      }
    }
    logStretched(ped, info ? host::nodeInfoId(info, host::hierarchy::kNodeInfoStride, j) : -1, j,
                 vecLength(mats[j].pos - pelvis), stage);
    // Only a parent that comes before the node: the root's -1 is no index.
    const std::int32_t p = parent[j];
    if (p >= 0 && p < j) {
      // Nodes are visited in ascending order, so the parent has already been tested and repaired.
      // A broken chain thus collapses onto its last good ancestor.
      mats[j] = mats[p];
    } else {
      mats[j].right = {1, 0, 0};
      mats[j].up = {0, 1, 0};
      mats[j].at = {0, 0, 1};
      mats[j].pos = pelvis;
    }
  }
}

void LW_THISCALL renderPedHook(CPed* ped) {
  const std::uint32_t now = host::frameCounter();
  if (S.Enabled) {
    const std::uint32_t ms = host::gameTimeMs();
    for (HiddenPed& h : g_hidePeds) {
      if (h.ped != ped) continue;
      // Returning here skips the whole draw, cut-off pieces included. An entry whose time is over
      // is freed instead and drawing goes on.
      if (msPast(ms, h.until) <= 0) return;
      h.ped = nullptr;
    }

    PedSlot* slot = findSlot(ped);
    if (slot) {
      slot->lastDrawnFrame = now;
      // Only a physics reaction not seen yet in this frame is stepped, so one already advanced in
      // this frame is not advanced twice.
      if (slot->state == SlotState::physics && slot->lastSeenFrame != now &&
          now - slot->lastSeenFrame <= kRenderDriveFrames) {
        if (!slot->renderDriveLogged) {
          slot->renderDriveLogged = 1;
          logLine("ped %p: no pre-render pass any more (health %.0f, state %d), stepped from render",
                  static_cast<void*>(ped), host::pedHealth(ped), static_cast<int>(host::pedStateWord(ped)));
          recEvent(*slot, "driven from render");
        }
        updateReactionForDrawing(ped, slot, true);
        // The update may have ended the reaction, or started another in the slot.
        slot = findSlot(ped);
      }
    }

    PfScope scope(PerfSection::bonesAtRender);
    // A pose from an earlier frame or for another skeleton is not written; the ped then keeps the
    // matrices it has.
    if (slot && slot->poseReady && slot->poseFrame == now && pedHierarchy(ped) == slot->skeleton) {
      if (HostMatrix* mats = matricesOf(slot->skeleton)) {
        // The pose is written afresh before shoulderFollow turns the collarbones, so that turn
        // does not add up from frame to frame.
        for (int i = 0; i < slot->nodeCount; ++i) copyRows(mats[i], slot->pose[i]);
        if (slot->otherSkeletonCount) copyPoseToAtomics(*slot);
        if (slot->state == SlotState::physics || slot->state == SlotState::corpse)
          shoulderFollow(*slot, mats);
      }
    }
    checkStretchedBones(ped, "physics/corpse pose");
    boneSpringStep(ped);
    checkStretchedBones(ped, "flinch");
    fractureBend(ped);
    checkStretchedBones(ped, "fracture");
    if (S.VokFight) strikeReach(ped);
    jiggleStep(ped);
    jiggleApply(ped);
    checkStretchedBones(ped, "soft tissue");
  }

  drawPed(ped);

  if (!S.Enabled) return;
  {
    PfScope scope(PerfSection::piecesDrawn);
    drawPedGore(ped);
  }
  if (!S.Enabled) return;
  PedSlot* slot = findSlot(ped);
  if (slot && host::pedDeferredRestore(ped)) {
    // The drawn pose stays in the skeleton for now; the flag marks the restore as still owed until
    // restoreSavedPose clears it.
    slot->restoreBeforePreRender = 1;
    return;
  }
  restoreSavedPose(ped, false);
}
