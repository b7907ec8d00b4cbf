// The job bodies of the kinds that are not built yet: fractures, dents and soft tissue.
// Their producers never submit such a job; one that arrives all the same ends without a result.
#include "gore/apply_jobs.h"
#include "gore/gore_jobs.h"

namespace {

void refuse(GoreJob& job, const char* kind) {
  job.ok = 0;
  job.report += kind;
  job.report += " jobs are not handled yet\n";
}

}  // namespace

void softJob(GoreJob& job) { refuse(job, "soft-tissue"); }

void applySoft(GoreJob& job) { (void)job; }
