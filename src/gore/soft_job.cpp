// The soft-tissue job on the worker: the belly and chest of the copy weighted onto the soft
// bones. It touches only the job's own copies and calls only the flesh library.
#include <cstdio>
#include <map>

#include "flesh/soft_weights.h"
#include "gore/gore_jobs.h"
#include "gore/soft_tissue.h"

namespace {

constexpr int kFewestSoft = 21;  // vertices on the soft bones for a sway worth the rebuild

}  // namespace

void softJob(GoreJob& job) {
  std::map<int, int> bones;
  for (std::size_t i = 0; i < job.skeleton.bones.size(); ++i)
    bones[job.skeleton.bones[i].id] = static_cast<int>(i);
  const bool female = job.bruise != 0;
  const flesh::SoftResult r = flesh::softWeights(job.src, job.mats, bones, job.skeleton, female);
  job.softOut = r;
  job.ok = r.ok && r.count >= kFewestSoft ? 1 : 0;
  char line[120];
  std::snprintf(line, sizeof line, "%d vertices on soft bones, fat %.2f%s", r.count,
                static_cast<double>(r.fat), female ? ", female" : "");
  job.report = line;
  if (job.ok) job.body = std::move(job.src);
}
