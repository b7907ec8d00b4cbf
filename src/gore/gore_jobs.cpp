#include "gore/gore_jobs.h"

GoreJob g_goreJobs[kGoreJobCount];
PlayerMeshKeep g_playerMeshKeep;
WoundCount g_woundCounts[kWoundCountCount];
std::vector<BloodGrow> g_bloodGrow;
void* g_lastBuiltGeometry = nullptr;

bool goreJobHolds(const CPed* ped) {
  if (!ped) return false;
  for (const GoreJob& j : g_goreJobs) {
    if (j.ped == ped && j.state.load() != static_cast<std::uint32_t>(GoreJobState::free)) return true;
  }
  return false;
}

void applyGoreJobs() {}
