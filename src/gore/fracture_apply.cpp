// The game's thread's half of a fracture: a pending record into a fracture job, and the
// re-skinned mesh onto the ped. Apart from the table itself (fractures.cpp), which the core's
// initialiser builds without the pipeline.
#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/log.h"
#include "core/settings.h"
#include "gore/fractures.h"
#include "gore/gore_jobs.h"
#include "gore/job_swap.h"
#include "gore/snapshot.h"

namespace {

constexpr float kPushOut = 0.022f;  // m the skin at the break bulges out by

flesh::V3 fv(vok::V3 v) { return {v.x, v.y, v.z}; }

}  // namespace

void startFractureJob() {
  for (int i = 0; i < kFractureCount; ++i) {
    FractureRec& f = g_fractures[i];
    if (!f.ped || !f.pending) continue;
    if (!isPedValid(f.ped) || host::entityClump(host::asEntity(f.ped)) != f.clump) {
      resetFracture(f);
      continue;
    }
    if (goreJobHolds(f.ped)) continue;
    GoreJob* job = takeJobSlot(f.ped);
    if (!job) continue;
    job->kind = GoreJobKind::fracture;
    job->fracBone = f.bone;
    job->fracChild = f.child;
    job->fracAlong = f.along;
    job->fracWidth = kPushOut;
    job->fracDir = fv(f.dir);
    job->fracRec = i;
    job->weapon = 0;
    f.pending = 0;
    submitJob(*job);
  }
}

void applyFracture(GoreJob& job) {
  CPed* ped = job.ped;
  FractureRec* f = job.fracRec >= 0 && job.fracRec < kFractureCount ? &g_fractures[job.fracRec] : nullptr;
  if (f && f->ped == ped && !job.ok) {
    // A job that failed would fail again on the same bone: the record goes, so that failures
    // cannot hold all of the table.
    resetFracture(*f);
    f = nullptr;
  }
  if (!f || !job.ok || f->ped != ped) {
    if (S.Debug)
      logLine("ped %p: fracture: %s", static_cast<void*>(ped), joinedReport(job.report, "; ").c_str());
    return;
  }
  if (!jobStillFits(job)) {
    f->pending = 1;  // done again on a fresh copy
    return;
  }
  if (!swapJobGeometry(job)) {
    logLine("ped %p: fracture: geometry not built", static_cast<void*>(ped));
    return;
  }
  f->meshDone = 1;
  f->stepMs = host::gameTimeMs();
  logLine("ped %p: bone %d broken (%s), worker %u ms", static_cast<void*>(ped), f->boneId,
          joinedReport(job.report, "; ").c_str(), static_cast<unsigned>(job.workerMs));
}
