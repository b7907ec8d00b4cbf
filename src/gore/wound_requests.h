#pragma once
// A bullet that strikes a ped becomes a wound request within the wound budgets, and queued
// requests become wound jobs, the rounds that hit one ped in quick succession merged into one.
// The bullet-impact hook also records the hit for the damage event that follows, tests helmet
// and vest, casts splatter and keeps the tally of rounds on each limb segment that decides when a
// limb is shot through. Game thread only.
#include <cstdint>
#include <vector>

#include "core/host/types.h"
#include "core/math.h"
#include "gore/cut_defs.h"
#include "gore/gore_jobs.h"

// Rounds on the limb segments of one ped's clump, one element per row of g_goreCutDefs.
struct ShotTally {
  CPed* ped = nullptr;
  void* clump = nullptr;
  float worth[kGoreCutDefCount] = {};
  float sumAlong[kGoreCutDefCount] = {};
  float count[kGoreCutDefCount] = {};
  float lastAlong[kGoreCutDefCount] = {};
};
constexpr int kShotTallyCount = 48;
extern ShotTally g_shotTallies[kShotTallyCount];

// Accepted wound requests of one ped's clump.
struct WoundCount {
  CPed* ped = nullptr;
  void* clump = nullptr;
  std::int32_t wounds = 0;
  std::uint32_t lastMs = 0;  // the last accepted request
  std::int32_t burst = 0;    // accepted requests in the current burst
};
constexpr int kWoundCountCount = 64;
extern WoundCount g_woundCounts[kWoundCountCount];

// A round waiting to become a wound job; free while its ped is null.
struct WoundRequest {
  CPed* ped = nullptr;
  vok::V3 point = {};
  vok::V3 dir = {};
  std::int32_t weapon = 0;
  std::uint32_t timeMs = 0;
  float factor = 1.0f;       // of the hole and the blood
  std::int32_t special = 0;  // 0 a plain round, 1 stopped by a vest, 2 by a helmet
};
constexpr int kWoundRequestCount = 16;
extern WoundRequest g_woundRequests[kWoundRequestCount];
extern std::uint32_t g_woundLogMs;               // the last "over the wound budget" line
extern std::vector<GoreJob::WMore> g_woundMore;  // scratch of startWoundJobs, empty between calls

// 0 when no armour is in the way of a round at the point and body piece, 1 a vest, 2 a helmet.
std::int32_t armourHit(CPed* ped, vok::V3 point, std::int32_t piece);

// Queues the round, or drops it: wounds off, the player's own off or him dead, no clump, the
// ped's budget spent, its mesh over the vertex budget, the fourth round of a burst.
void requestWound(CPed* ped, float factor, vok::V3 point, vok::V3 dir, std::int32_t weapon,
                  std::int32_t special);

// Turns queued requests into wound jobs, at most two a call. Once a frame.
void startWoundJobs();
