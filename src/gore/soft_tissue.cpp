/*
 * Makes belly and chest sway: each soft bone is a damped spring hung from its parent bone, driven
 * by the parent's acceleration and by hits. A record belongs to one ped and one clump and goes
 * from claimed to queued to ready. startSoftJobs claims the nearest ped and submits a copy of its
 * mesh, applySoft puts the reweighted mesh on the ped and sets ready, and from then on jiggleStep
 * advances the springs and jiggleApply writes the bones. Hits feed the same springs, at once and
 * through delayed impulses.
 */
#include "gore/soft_tissue.h"

#include <cmath>
#include <cstdlib>

#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/log.h"
#include "core/request_spy.h"
#include "core/settings.h"
#include "gore/gore_jobs.h"
#include "gore/job_swap.h"
#include "gore/snapshot.h"
#include "reactions/prerender_hook.h"

// g_softRecs and g_noSway are built with the other tables, in core/globals.cpp.
void* g_softRefused[kSoftRefusedCount] = {};
std::uint32_t g_lastSoftClaimMs = 0;

namespace {

using V3 = vok::V3;

// Hierarchy ids, with their parents' ids below. Index 0 is the belly, 1 and 2 the chest, as in the
// other arrays of kSoftBones.
constexpr std::int32_t kSoftIds[kSoftBones] = {201, 301, 302};
constexpr std::int32_t kParentIds[kSoftBones] = {2, 3, 3};
// The springs, by soft bone: reach (m), damping ratio, frequency (Hz).
constexpr float kBaseReach[kSoftBones] = {0.012f, 0.01f, 0.01f};
constexpr float kDamping[kSoftBones] = {0.32f, 0.3f, 0.3f};
constexpr float kBellyHz = 6.5f, kBellyFatSlowing = 0.3f;
constexpr float kChestHz = 5.5f, kFirmChest = 1.4f;  // a man's chest is firmer and quicker
constexpr float kTwoPi = 6.2832f;
constexpr float kSubStep = 0.004166667f;  // s, 240 a second
constexpr float kLongestStep = 0.1f;      // s: a hitch steps no more than this
constexpr float kAccWild = 500.0f, kAccMost = 120.0f;
constexpr float kReachDrive = 1.6f, kReachLeast = 0.6f;
constexpr float kOutwardCut = 0.7f;
constexpr float kOffsetMost = 0.05f;  // m
constexpr float kBoneFromParent = 1.0f;
// Claims and jobs.
constexpr std::uint32_t kClaimEveryMs = 900;
constexpr std::uint32_t kSeenFrames = 2;
constexpr float kClaimRange = 14.0f;  // m from the player
constexpr std::int32_t kUnusedClaimMs = 5000;
constexpr float kSlimFat = 0.2f;
constexpr std::int32_t kFemaleTypes[] = {5, 22};
// Hits.
constexpr float kHitKick = 0.8f, kHitNear = 0.12f, kWaveFar = 0.45f, kWaveSpeed = 5.0f;
constexpr float kWaveFatBase = 0.1f, kWaveFat = 0.3f, kWaveLeast = 0.03f;
constexpr std::int32_t kWaveLatencyMs = 20, kImpulseStaleMs = 1000;

std::int32_t gameMs() { return static_cast<std::int32_t>(host::gameTimeMs()); }

bool finite(V3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(const flesh::Mat& m) {
  return flesh::isFinite(m.xAxis) && flesh::isFinite(m.yAxis) && flesh::isFinite(m.zAxis) &&
         flesh::isFinite(m.origin);
}
V3 vv(flesh::V3 v) { return {v.x, v.y, v.z}; }
float uniform() { return static_cast<float>(std::rand() % 10000) / 10000.0f; }

void* clumpOf(const CPed* ped) { return host::entityClump(host::asEntity(ped)); }

bool barred(const CPed* ped) {
  const std::uint16_t model = host::entityModelIndex(host::asEntity(ped));
  return model < kNoSwayModels && g_noSway[model];
}

bool refused(const void* clump) {
  for (const void* c : g_softRefused) {
    if (c && c == clump) return true;
  }
  return false;
}

// A job for the clump came to nothing: the clump is not copied again (a new clump may be).
void refuse(SoftRec& rec) {
  // A ring: once it is full the oldest refusal is overwritten, and that clump may be tried again.
  static int next = 0;
  g_softRefused[next] = rec.clump;
  next = (next + 1) % kSoftRefusedCount;
  rec = SoftRec{};
}

float frequency(const SoftRec& r, int i) {
  if (i == 0) return kBellyHz * (1.0f - kBellyFatSlowing * r.fat);
  return r.female ? kChestHz : kChestHz * kFirmChest;
}

// The soft bone's rest place on its parent as the parent is posed now.
flesh::Mat restOnParent(const SoftRec& r, int i, const HostMatrix* nodes) {
  return flesh::mul(r.relRest[i], fleshMat(nodes[r.parentNode[i]]));
}

SoftRec* readyRecord(CPed* ped, void** hierarchy) {
  SoftRec* r = findSoftRec(ped);
  if (!r || !r->ready) return nullptr;
  void* clump = clumpOf(ped);
  void* h = clump ? host::clumpHierarchy(clump) : nullptr;
  // With another skeleton the stored node numbers no longer apply. Clearing ready stops the sway
  // and lets startSoftJobs copy the ped again or drop the claim.
  if (!h || h != r->hierarchy) {
    r->ready = 0;
    return nullptr;
  }
  *hierarchy = h;
  return r;
}

struct Nearest {
  V3 from;
  CPed* player;
  CPed* best = nullptr;
  float bestDistance = kClaimRange;
};

void consider(CPed* ped, void* data) {
  Nearest& n = *static_cast<Nearest*>(data);
  if (ped == n.player || host::pedVehicle(ped) || findSoftRec(ped) || barred(ped)) return;
  const float* m = host::entityMatrix(host::asEntity(ped));
  const V3 at = m ? V3{m[12], m[13], m[14]} : V3{0, 0, 0};
  const float d = vecLength(at - n.from);
  if (d < n.bestDistance || (!n.best && d <= kClaimRange)) {
    n.best = ped;
    n.bestDistance = d;
  }
}

void claimNearest() {
  CPed* player = host::playerPed();
  if (!player) return;
  const float* m = host::entityMatrix(host::asEntity(player));
  Nearest n{m ? V3{m[12], m[13], m[14]} : V3{0, 0, 0}, player};
  forEachRenderedPed(kSeenFrames, consider, &n);
  if (n.best) claimSoftRec(n.best);
}

}  // namespace

SoftRec* findSoftRec(const CPed* ped) {
  if (!ped) return nullptr;
  for (SoftRec& r : g_softRecs) {
    if (r.ped != ped) continue;
    // Checked on each lookup, so a lookup can itself empty the record of a ped that changed its
    // clump.
    if (r.clump != clumpOf(ped)) {
      r = SoftRec{};
      return nullptr;
    }
    return &r;
  }
  return nullptr;
}

void claimSoftRec(CPed* ped) {
  if (!S.Jiggle || !ped || ped == host::playerPed() || findSoftRec(ped) || barred(ped)) return;
  void* clump = clumpOf(ped);
  if (!clump || refused(clump)) return;
  const std::int32_t now = gameMs();
  for (SoftRec& r : g_softRecs) {
    // Takes a record that is free, whose ped is gone or changed, or that was claimed over 5 s ago
    // and has no job. clumpOf reads the ped, so validity is tested before it. When no record
    // qualifies, nothing is claimed.
    const bool take = !r.ped || !isPedValid(r.ped) || clumpOf(r.ped) != r.clump ||
                      (!r.ready && !r.queued && now - r.lastMs > kUnusedClaimMs);
    if (!take) continue;
    r = SoftRec{};
    r.ped = ped;
    r.clump = clump;
    r.lastMs = now;
    return;
  }
}

void softHit(CPed* ped, float strength, V3 point, V3 direction) {
  SpyRequest q;
  q.kind = SpyKind::softHit;
  q.ped = ped;
  q.a = strength;
  q.p = point;
  q.d = direction;
  if (spyNote(q, kNoSpyAnswer) != kNoSpyAnswer) return;

  if (!S.Jiggle || !ped) return;
  SoftRec* r = findSoftRec(ped);
  if (!r) {
    claimSoftRec(ped);
    return;
  }
  if (!r->ready) return;
  const float len = vecLength(direction);
  const V3 dir = len > 0.001f ? direction * (1.0f / len) : V3{0, 0, -1};
  const std::int32_t now = gameMs();
  for (int i = 0; i < kSoftBones; ++i) {
    // Before the first step prevAnchor holds no position to measure from.
    if (r->history == 0) continue;
    const float d = vecLength(point - r->prevAnchor[i]);
    // A hit works twice: this kick acts at once and fades to 37 % at 0.12 m, while the wave below
    // reaches further (0.45 m) and arrives later.
    r->velocity[i] += dir * (kHitKick * strength * r->drive[i] * std::exp(-d / kHitNear));
    const float F = (kWaveFat * r->fat + kWaveFatBase) * strength * r->drive[i] * std::exp(-d / kWaveFar);
    if (!(F >= kWaveLeast)) continue;
    SoftImpulse* slot = nullptr;
    for (SoftImpulse& p : r->impulses) {
      // An entry is free at bone -1; one more than a second past due, left over while the ped was
      // not stepped, is reused as well.
      if (p.bone < 0 || now - p.dueMs > kImpulseStaleMs) {
        slot = &p;
        break;
      }
    }
    if (!slot) continue;
    slot->bone = i;
    // Travel time at 5 m/s plus 20 ms: a hit 0.5 m away gives 100 + 20 = 120 ms.
    slot->dueMs = now + static_cast<std::int32_t>(d / kWaveSpeed * 1000.0f) + kWaveLatencyMs;
    const float ux = uniform(), uy = uniform(), uz = uniform();
    slot->push = {(ux * 0.8f - 0.4f + 0.5f * dir.x) * F, (uy * 0.8f - 0.4f + 0.5f * dir.y) * F,
                  (uz * 1.1f - 0.8f + 0.5f * dir.z) * F};
  }
}

// Once the record is found, no way out leaves it queued: refuse bars the clump from further
// copies, a plain reset leaves the clump open to a new claim, and full success sets ready.
void applySoft(GoreJob& job) {
  CPed* ped = job.ped;
  SoftRec* r = nullptr;
  for (SoftRec& e : g_softRecs) {
    if (e.ped == ped && e.queued) r = &e;
  }
  if (!r) return;
  if (!job.ok) {
    if (S.Debug)
      logLine("ped %p: soft: %s - not used", static_cast<void*>(ped), joinedReport(job.report, "; ").c_str());
    refuse(*r);
    return;
  }
  // Before anything is said of the model: a copy of another mesh says nothing of this one.
  if (!jobStillFits(job)) {
    if (S.Debug) logLine("ped %p: soft: %s - not used", static_cast<void*>(ped), "the ped changed");
    *r = SoftRec{};
    return;
  }
  // In a soft job bruise carries the female flag. A man with fat under 0.2 bars his whole model,
  // so that no more peds of it are claimed.
  if (!job.bruise && job.softOut.fat < kSlimFat) {
    const std::uint16_t model = host::entityModelIndex(host::asEntity(ped));
    if (model < kNoSwayModels) g_noSway[model] = 1;
    if (S.Debug)
      logLine("ped %p: VOK Soft: model %d - nothing to sway, the mesh left as it is", static_cast<void*>(ped),
              static_cast<int>(model));
    *r = SoftRec{};
    return;
  }
  void* hierarchy = host::clumpHierarchy(job.clump);
  const HostMatrix* invBind = host::skinInverseMatrices(job.skin);
  if (!hierarchy || !invBind) {
    refuse(*r);
    return;
  }
  const std::int32_t skinBones = host::skinBoneCount(job.skin);
  for (int i = 0; i < kSoftBones; ++i) {
    const std::int32_t s = job.softOut.bones[i];
    const std::int32_t p = host::hierarchyNodeIndex(hierarchy, kParentIds[i]);
    r->softBone[i] = s;
    r->parentNode[i] = p;
    r->drive[i] = job.softOut.drive[i];
    // These numbers index both the skin's matrices and the skeleton's nodes, so they must lie
    // within both, and the soft id must name the same bone in the hierarchy as in the result.
    if (s < 0 || p < 0 || s >= job.boneCount || p >= job.boneCount || s >= skinBones || p >= skinBones ||
        host::hierarchyNodeIndex(hierarchy, kSoftIds[i]) != s) {
      if (S.Debug)
        logLine("ped %p: soft: the skin's bones are not the skeleton's, not used", static_cast<void*>(ped));
      refuse(*r);
      return;
    }
    // The soft bone's bind place in its parent's space: inverting invBind[s] gives the bone in
    // mesh space, and invBind[p] takes that into the parent's.
    r->relRest[i] = flesh::mul(flesh::inverse(fleshMat(invBind[s])), fleshMat(invBind[p]));
    r->offset[i] = r->velocity[i] = V3{0, 0, 0};
  }
  // Last of the steps that can fail, because it is the one that changes the ped.
  if (!swapJobGeometry(job)) {
    refuse(*r);
    return;
  }
  r->hierarchy = hierarchy;
  r->history = 0;
  r->female = job.bruise;
  r->ready = 1;
  r->queued = 0;
  r->fat = job.softOut.fat;
  r->lastStepMs = gameMs();
  if (S.Debug)
    logLine("ped %p: VOK Soft: %s, worker %u ms", static_cast<void*>(ped),
            joinedReport(job.report, "; ").c_str(), static_cast<unsigned>(job.workerMs));
}

void startSoftJobs() {
  if (!S.Jiggle) return;
  const std::uint32_t now = host::gameTimeMs();
  if (now - g_lastSoftClaimMs > kClaimEveryMs) {
    g_lastSoftClaimMs = now;
    claimNearest();
  }
  const int busy = kGoreJobCount - freeJobSlots();
  for (SoftRec& r : g_softRecs) {
    if (!r.ped || r.ready || r.queued) continue;
    if (!isPedValid(r.ped) || clumpOf(r.ped) != r.clump ||
        static_cast<std::int32_t>(now) - r.lastMs > kUnusedClaimMs) {
      r = SoftRec{};
      continue;
    }
    // At most one slot may be busy, and the return below ends the call after one submission
    // attempt.
    if (busy > 1 || goreJobHolds(r.ped)) continue;
    GoreJob* job = takeJobSlot(r.ped);
    if (!job) continue;
    const std::int32_t type = host::pedType(r.ped);
    job->kind = GoreJobKind::soft;
    job->weapon = 0;
    job->bruise = type == kFemaleTypes[0] || type == kFemaleTypes[1] ? 1 : 0;
    // Queued only once the worker has it: a job that could not be handed over leaves the record
    // claimed, to be tried again, rather than waiting for good on a job that does not exist.
    r.queued = submitJob(*job) ? 1 : 0;
    return;
  }
}

// At rest a soft bone's skinning matrix equals its parent's: invBind[s] * inverse(invBind[s]) *
// invBind[p] * pose[p] is mats[p]. Copying that one therefore takes the current sway out of the
// copy.
void softCopyMatrices(CPed* ped, std::vector<flesh::Mat>& mats) {
  const SoftRec* r = findSoftRec(ped);
  if (!r || !r->ready) return;
  const auto n = static_cast<std::int32_t>(mats.size());
  for (int i = 0; i < kSoftBones; ++i) {
    const std::int32_t s = r->softBone[i], p = r->parentNode[i];
    if (s >= 0 && p >= 0 && s < n && p < n)
      mats[static_cast<std::size_t>(s)] = mats[static_cast<std::size_t>(p)];
  }
}

void jiggleStep(CPed* ped) {
  SoftRec* r = findSoftRec(ped);
  if (!r || !r->ready) return;
  const auto frame = static_cast<std::int32_t>(host::frameCounter());
  if (r->lastStepFrame == frame) return;
  r->lastStepFrame = frame;
  void* h = nullptr;
  if (!readyRecord(ped, &h)) return;
  const auto* nodes = static_cast<const HostMatrix*>(host::hierarchyMatrices(h));
  if (!nodes) return;
  const std::int32_t count = host::hierarchyNodeCount(h);

  const std::int32_t now = gameMs();
  // The unsigned cast turns a clock that went back into a huge step, which the limit below cuts to
  // 0.1 s.
  float dt = static_cast<float>(static_cast<std::uint32_t>(now - r->lastStepMs)) / 1000.0f;
  r->lastStepMs = now;
  if (!(dt > 0.0f)) return;
  if (dt > kLongestStep) {
    // Anchors from before the gap would give a false acceleration. With history at 0, this step
    // and the next run without one.
    r->history = 0;
    dt = kLongestStep;
  }
  for (SoftImpulse& p : r->impulses) {
    if (p.bone < 0 || now - p.dueMs < 0) continue;
    if (p.bone < kSoftBones) r->velocity[p.bone] += p.push;
    p.bone = -1;
  }
  for (int i = 0; i < kSoftBones; ++i) {
    if (r->parentNode[i] < 0 || r->parentNode[i] >= count) continue;
    const V3 anchor = vv(restOnParent(*r, i, nodes).origin);
    V3& off = r->offset[i];
    V3& vel = r->velocity[i];
    if (!finite(anchor)) {
      off = vel = V3{0, 0, 0};
      r->history = 0;
      continue;
    }
    V3 acc = {0, 0, 0};
    // The change between the last two anchor velocities over the mean of both time steps. Moves of
    // 0.01 m and then 0.02 m in 0.02 s each give 0.5 and 1 m/s, so an acceleration of 25.
    if (r->history > 1 && r->prevDt > 0.0f) {
      acc = ((anchor - r->prevAnchor[i]) * (1.0f / dt) -
             (r->prevAnchor[i] - r->prevAnchor2[i]) * (1.0f / r->prevDt)) *
            (2.0f / (dt + r->prevDt));
      // Above 500 the value counts as a jump and is dropped; from 120 to 500 only its length is
      // cut, so 240 is halved.
      const float a = vecLength(acc);
      if (!std::isfinite(a) || a > kAccWild)
        acc = V3{0, 0, 0};
      else if (a > kAccMost)
        acc = acc * (kAccMost / a);
    }
    const float w = kTwoPi * frequency(*r, i);
    const float c = 2.0f * kDamping[i] * w;
    // A frame of 17 ms gives 5 steps of 3.4 ms. One long step could make a stiff spring overshoot
    // and grow.
    const int steps = std::max(1, static_cast<int>(std::ceil(dt / kSubStep)));
    const float h = dt / static_cast<float>(steps);
    for (int s = 0; s < steps; ++s) {
      // Spring pull, damping, then the parent's acceleration with its sign turned, so the flesh
      // lags behind the body. The offset uses the new velocity, which keeps the swing from gaining
      // energy.
      vel += (off * (-w * w) - vel * c - acc * r->drive[i]) * h;
      off += vel * h;
    }
    // At drive 1 the belly reaches 0.012 * 1.6 = 0.0192 m; below drive 0.375 the floor of 0.6
    // holds, giving 0.0072 m.
    const float R = kBaseReach[i] * std::fmax(kReachDrive * r->drive[i], kReachLeast);
    const float len = vecLength(off);
    if (len > R) {
      off = off * (R / len);
      // off now has length R, so off * out / (R * R) is the outward part of the velocity. 70 % of
      // it is taken away; motion inward or along the limit is kept.
      const float out = vok::dot(vel, off);
      if (out > 0.0f) vel -= off * (kOutwardCut * out / (R * R));
    }
    if (!finite(off) || !finite(vel)) off = vel = V3{0, 0, 0};
    r->prevAnchor2[i] = r->prevAnchor[i];
    r->prevAnchor[i] = anchor;
  }
  r->prevDt = dt;
  if (r->history <= 1) ++r->history;
  jiggleApply(ped);
}

// Each soft bone's matrix is built afresh from its parent's, not from its own last value, so a
// repeated call in one frame does not add the offset twice.
void jiggleApply(CPed* ped) {
  void* h = nullptr;
  SoftRec* r = readyRecord(ped, &h);
  if (!r) return;
  auto* nodes = static_cast<HostMatrix*>(host::hierarchyMatrices(h));
  if (!nodes) return;
  const std::int32_t count = host::hierarchyNodeCount(h);
  for (int i = 0; i < kSoftBones; ++i) {
    const std::int32_t s = r->softBone[i], p = r->parentNode[i];
    if (s < 0 || p < 0 || s >= count || p >= count) continue;
    const flesh::Mat M = restOnParent(*r, i, nodes);
    V3& off = r->offset[i];
    if (!finite(off) || vecLength(off) > kOffsetMost) off = r->velocity[i] = V3{0, 0, 0};
    const V3 origin = vv(M.origin);
    // The skeleton's own matrix stays when the result is not finite or lies more than 1 m from the
    // parent; the negated comparison also catches a NaN distance.
    if (!finite(M) || !(vecLength(origin - nodes[p].pos) <= kBoneFromParent)) continue;
    HostMatrix& node = nodes[s];
    node.right = vv(M.xAxis);
    node.up = vv(M.yAxis);
    node.at = vv(M.zAxis);
    node.pos = origin + off;
  }
}
