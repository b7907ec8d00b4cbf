#pragma once
// Soft-tissue jiggle: the belly and chest of peds near the player hang on three damped springs
// that lag behind the body's motion and take hits. A soft-tissue job (soft_job.cpp) gives the
// mesh its weights on the soft bones once; from then on the springs are stepped once a frame
// and written into those bones' node matrices before the ped is drawn. Game thread only, but
// for the job's body.
#include <cstdint>
#include <vector>

#include "core/host/types.h"
#include "core/math.h"
#include "flesh/vecmath.h"

struct GoreJob;

constexpr int kSoftBones = 3;      // 201 the belly, 301 and 302 the chest
constexpr int kSoftImpulses = 24;  // delayed pushes waiting to land
constexpr int kSoftRecCount = 40;
constexpr int kNoSwayModels = 20000;  // model ids that can be barred
constexpr int kSoftRefusedCount = 40;

struct SoftImpulse {
  std::int32_t bone = -1;  // 0..2; -1 free
  vok::V3 push = {};       // m/s
  std::int32_t dueMs = 0;  // game ms
};

// One ped's springs. A record at its defaults is free.
struct SoftRec {
  CPed* ped = nullptr;
  void* clump = nullptr;                     // the ped's clump when claimed
  void* hierarchy = nullptr;                 // the clump's skin hierarchy when the record became ready
  std::uint8_t ready = 0;                    // the soft bones are set up and the springs run
  std::uint8_t queued = 0;                   // a soft-tissue job for the ped is in flight
  std::int32_t lastMs = 0;                   // game ms of the claim
  std::int32_t softBone[kSoftBones] = {};    // node indices of 201, 301, 302
  std::int32_t parentNode[kSoftBones] = {};  // of their parents, bones 2, 3 and 3
  flesh::Mat relRest[kSoftBones];            // each soft bone's rest in its parent's frame
  float drive[kSoftBones] = {};              // coupling to the body's acceleration, also the reach
  float fat = 0.0f;
  std::uint8_t female = 0;
  vok::V3 offset[kSoftBones] = {};    // m, world
  vok::V3 velocity[kSoftBones] = {};  // m/s
  vok::V3 prevAnchor[kSoftBones] = {}, prevAnchor2[kSoftBones] = {};
  float prevDt = 0.0f;
  std::int32_t history = 0;  // anchor samples that count, 0..2
  std::int32_t lastStepMs = 0;
  std::int32_t lastStepFrame = 0;
  SoftImpulse impulses[kSoftImpulses];
};

extern SoftRec g_softRecs[kSoftRecCount];
// 1: a soft-tissue job found nothing to sway on the model. Never cleared.
extern std::uint8_t g_noSway[kNoSwayModels];
// Clumps whose soft-tissue job was refused, so that they are not copied again every claim.
extern void* g_softRefused[kSoftRefusedCount];
extern std::uint32_t g_lastSoftClaimMs;

// The ped's record, or null; a record whose ped now wears another clump is reset.
SoftRec* findSoftRec(const CPed* ped);
// Claims a free (or stale) record for the ped, when it may have one.
void claimSoftRec(CPed* ped);
// A blow, blast or car at the point pushing along the direction (its length does not matter).
void softHit(CPed* ped, float strength, vok::V3 point, vok::V3 direction);
// A finished soft-tissue job onto its ped: the record ready, or reset.
void applySoft(GoreJob& job);
// Once a frame from the applier of finished jobs: the claim of the nearest ped in sight and at
// most one soft-tissue job started.
void startSoftJobs();
// Puts soft bones back on their parents in a copy's matrices, so that the jiggle is not baked
// into the copy.
void softCopyMatrices(CPed* ped, std::vector<flesh::Mat>& mats);
// Steps the ped's springs at most once a frame and writes the soft bones.
void jiggleStep(CPed* ped);
// Writes the soft bones into the ped's node matrices from the springs as they are.
void jiggleApply(CPed* ped);

// The soft-tissue job's body, on the worker (soft_job.cpp).
void softJob(GoreJob& job);
