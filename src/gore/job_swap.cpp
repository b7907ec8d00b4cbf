/*
 * Puts a finished job's mesh on the ped it was copied from. jobStillFits must pass first, because
 * swapJobGeometry uses the job's stored atomic, geometry and skin without looking at the ped
 * again.
 */
#include "gore/job_swap.h"

#include "core/host/access.h"
#include "core/host_checks.h"
#include "gore/blood_grow.h"
#include "gore/geometry_build.h"

bool jobStillFits(const GoreJob& job) {
  // Validity comes first, as the tests below read through the ped's pointer.
  if (!isPedValid(job.ped)) return false;
  void* clump = host::entityClump(host::asEntity(job.ped));
  if (!clump || clump != job.clump) return false;
  void* atomic = host::clumpSkinnedAtomic(clump);
  return atomic && atomic == job.atomic && host::atomicGeometry(atomic) == job.geometry;
}

void* swapJobGeometry(const GoreJob& job) {
  void* geometry = buildGeometry(job.body, job.geometry, job.skin, job.boneCount, nullptr);
  if (!geometry) return nullptr;
  host::atomicSetGeometry(job.atomic, geometry, 0);
  host::geometryDestroy(geometry);  // the atomic holds it now
  moveBloodGrow(job.geometry, geometry);
  return geometry;
}

std::string joinedReport(const std::string& report, const char* separator) {
  std::string out;
  std::size_t from = 0;
  while (from < report.size()) {
    std::size_t end = report.find('\n', from);
    if (end == std::string::npos) end = report.size();
    // "a\n\nb\n" joined by "; " gives "a; b": the empty line adds neither text nor separator.
    if (end > from) {
      if (!out.empty()) out += separator;
      out.append(report, from, end - from);
    }
    from = end + 1;
  }
  return out;
}
