/*
 * Takes a blow to a ped from request to finished mesh in three stages on the game thread. A
 * request is checked against settings, the ped's budget and its bone, then parked in a fixed table
 * with its geometry in bone space. A later pass turns parked requests into worker jobs, and the
 * last stage swaps the rebuilt geometry in and starts its blood and bruise layers growing. Budget
 * records and requests both remember the ped's clump, so neither carries over to a new body.
 */
#include "gore/dents.h"

#include <cstdlib>
#include <string>

#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/log.h"
#include "core/request_spy.h"
#include "core/settings.h"
#include "core/skeleton.h"
#include "gore/blood_grow.h"
#include "gore/gore_jobs.h"
#include "gore/job_swap.h"
#include "gore/snapshot.h"

DentCount g_dentCounts[kDentCountCount];
DentRequest g_dentRequests[kDentRequestCount];

namespace {

constexpr std::int32_t kMostDents = 10;        // plain dents on one clump
constexpr std::uint32_t kDentSpacingMs = 219;  // a plain dent this soon after the last is refused
constexpr std::uint32_t kRequestLifeMs = 2500;
constexpr int kJobsPerFrame = 2;
// Successive bruises stand off the skin by different heights, so that overlapping ones do not
// lie in one surface and flicker.
constexpr float kLiftBase = 0.0012f, kLiftStep = 0.00015f;  // m
constexpr int kLiftSteps = 6;
constexpr float kBruiseGrowBase = 40.0f;  // s, and up to 20 s more
constexpr float kStainGrow = 7.0f;        // s

// A vector no longer than 1e-6 has no usable direction, so the fallback replaces it and the
// division never meets zero.
vok::V3 unitOr(vok::V3 v, vok::V3 fallback) {
  const float len = vecLength(v);
  return len > 1e-6f ? v * (1.0f / len) : fallback;
}

flesh::V3 fv(vok::V3 v) { return {v.x, v.y, v.z}; }

// Unsigned subtraction keeps the age right when the millisecond clock wraps. The test is strict:
// with a spacing of 219, an age of 219 is still refused and 220 passes.
bool older(std::uint32_t now, std::uint32_t then, std::uint32_t ms) { return now - then > ms; }

}  // namespace

DentCount* dentBudget(CPed* ped, bool create) {
  if (!ped) return nullptr;
  void* clump = host::entityClump(host::asEntity(ped));
  for (DentCount& c : g_dentCounts) {
    if (c.ped != ped) continue;
    // A new clump is a new body: what was counted on the old one is gone with it.
    if (c.clump != clump) {
      c.dents = 0;
      c.lastMs = 0;
      c.flags = 0;
      c.clump = clump;
    }
    return &c;
  }
  if (!create) return nullptr;
  for (DentCount& c : g_dentCounts) {
    // A record whose ped is still valid is never evicted, so a table full of valid peds gives null
    // and the request is refused.
    if (c.ped && isPedValid(c.ped)) continue;
    c = DentCount{};
    c.ped = ped;
    c.clump = clump;
    return &c;
  }
  return nullptr;
}

bool requestDent(CPed* ped, std::int32_t bone, float bruiseStage, vok::V3 point, vok::V3 inward,
                 vok::V3 axisU, const flesh::DentSpec* spec, std::uint8_t bruise, std::uint8_t flattened) {
  SpyRequest q;
  q.kind = SpyKind::dent;
  q.ped = ped;
  q.index = bone;
  q.a = bruiseStage;
  q.p = point;
  q.d = inward;
  q.e = axisU;
  q.flag = bruise;
  q.flag2 = flattened;
  if (spec) {
    q.halfU = spec->halfU;
    q.halfV = spec->halfV;
    q.depth = spec->depth;
    q.crushed = spec->crushed;
  }
  // Any answer other than kNoSpyAnswer settles the call here, before a budget or a request slot is
  // touched.
  if (const std::int32_t answer = spyNote(q, kNoSpyAnswer); answer != kNoSpyAnswer) return answer != 0;

  if (!ped || ped == host::playerPed()) return false;
  const flesh::DentSpec given = spec ? *spec : flesh::DentSpec();
  const bool crush = flattened || given.crushed;
  if (crush ? !S.Crush : !S.Dents) return false;
  DentCount* c = dentBudget(ped, true);
  if (!c) return false;
  const std::uint32_t now = host::gameTimeMs();
  // Crushes skip the limit and the spacing, yet they raise the same count and time below, so they
  // do hold back later plain dents.
  if (!crush && (c->dents >= kMostDents || !older(now, c->lastMs, kDentSpacingMs))) return false;
  if (c->flags & kDentCrushedFlat) return false;
  HostMatrix m;
  if (!flattened && !boneMatrix(ped, bone, &m)) return false;
  DentRequest* r = nullptr;
  for (DentRequest& e : g_dentRequests) {
    // A request past its life counts as free here, so its slot can be reused before startDentJobs
    // clears it.
    if (!e.ped || older(now, e.timeMs, kRequestLifeMs)) {
      r = &e;
      break;
    }
  }
  if (!r) return false;

  *r = DentRequest{};
  r->ped = ped;
  r->clump = host::entityClump(host::asEntity(ped));
  r->bone = bone;
  r->spec = given;
  r->flattened = flattened;
  // A crush can get this far with S.Dents off; it then goes on without a bruise.
  r->bruise = bruise && S.Dents ? 1 : 0;
  r->bruiseStage = bruiseStage;
  // The count before this dent picks the height: 0 gives 0.0012 m, 5 gives 0.00195 m, and 6 starts
  // again at 0.0012 m.
  r->bruiseLift = kLiftBase + kLiftStep * static_cast<float>(c->dents % kLiftSteps);
  r->timeMs = now;
  if (!flattened) {
    // Only the point is taken relative to the bone's position; the two directions are just turned
    // into its axes.
    r->localPoint = mulMat4Vec(m, point - m.pos);
    r->localInward = mulMat4Vec(m, unitOr(inward, {1, 0, 0}));
    r->localAxisU = mulMat4Vec(m, axisU);
  }
  // Counted on queueing, so requests still waiting already use up the budget.
  c->dents += 1;
  c->lastMs = now;
  return true;
}

void startDentJobs() {
  const std::uint32_t now = host::gameTimeMs();
  int jobs = 0;
  for (DentRequest& q : g_dentRequests) {
    if (!q.ped) continue;
    if (older(now, q.timeMs, kRequestLifeMs) || !isPedValid(q.ped) ||
        host::entityClump(host::asEntity(q.ped)) != q.clump) {
      q = DentRequest{};
      continue;
    }
    // Skipped requests stay parked for a later frame. The loop runs on past the job cap so that
    // stale ones further down are still cleared.
    if (goreJobHolds(q.ped) || jobs >= kJobsPerFrame) continue;
    HostMatrix m;
    if (!q.flattened && !boneMatrix(q.ped, q.bone, &m)) {
      q = DentRequest{};
      continue;
    }
    GoreJob* job = takeJobSlot(q.ped);
    if (!job) continue;
    job->kind = GoreJobKind::dent;
    job->dent = q.spec;
    job->flattened = q.flattened;
    job->bruise = q.bruise;
    job->bruiseStage = q.bruiseStage;
    job->bruiseLift = q.bruiseLift;
    job->weapon = 0;
    if (!q.flattened) {
      // The bone's present matrix brings the point back to world space, so the dent lands where
      // the struck spot is now.
      job->dent.centre = fv(mulMat4TVec(m, q.localPoint) + m.pos);
      job->dent.inward = fv(unitOr(mulMat4TVec(m, q.localInward), {1, 0, 0}));
      job->dent.axisU = fv(mulMat4TVec(m, q.localAxisU));
      job->dent.seed = static_cast<std::uint32_t>(std::rand());
    }
    q = DentRequest{};
    submitJob(*job);
    ++jobs;
  }
}

void applyDent(GoreJob& job) {
  CPed* ped = job.ped;
  if (!job.ok) {
    if (S.Debug) logLine("ped %p: dent: %s", static_cast<void*>(ped), joinedReport(job.report, "; ").c_str());
    return;
  }
  // The ped may have changed while the worker ran, so this check must come before the swap.
  if (!jobStillFits(job)) {
    if (S.Debug) logLine("ped %p: dent: the ped changed meanwhile, dropped", static_cast<void*>(ped));
    return;
  }
  void* geometry = swapJobGeometry(job);
  if (!geometry) {
    logLine("ped %p: dent: geometry not built", static_cast<void*>(ped));
    return;
  }
  const std::uint32_t now = host::gameTimeMs();
  for (const flesh::BloodLayer& layer : job.bodyLayers) {
    // Bruises take 40 to 59.99 s, as a remainder of 1234 gives 52.34 s; other layers take a fixed
    // 7 s.
    const float duration =
        layer.bruise ? kBruiseGrowBase + static_cast<float>(std::rand() % 2000) / 100.0f : kStainGrow;
    growLayer(ped, 0, job.atomic, geometry, layer, now, duration);
  }
  const char* kind = job.flattened ? "body flattened" : job.dent.crushed ? "crushed" : "blunt blow";
  logLine("ped %p: %s, worker %u ms: %s", static_cast<void*>(ped), kind, static_cast<unsigned>(job.workerMs),
          joinedReport(job.report, ";").c_str());
}
