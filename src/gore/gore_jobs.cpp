#include "gore/gore_jobs.h"

PlayerMeshKeep g_playerMeshKeep;
WoundCount g_woundCounts[kWoundCountCount];
void* g_lastBuiltGeometry = nullptr;

bool goreJobHolds(const CPed* ped) {
  if (!ped) return false;
  for (const GoreJob& j : g_goreJobs) {
    if (j.ped == ped && j.state.load() != static_cast<std::uint32_t>(GoreJobState::free)) return true;
  }
  return false;
}

void applyGoreJobs() {}
