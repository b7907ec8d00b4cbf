#pragma once
// Dents, blunt marks and crushes of a ped's mesh. The reactions ask through requestDent, which
// keeps the ped's dent budget and parks the request with its point held in one bone's space, so
// that it follows the body while it waits; once a frame startDentJobs turns waiting requests
// into dent jobs for the worker (dent_job.cpp), and applyDent puts a finished one on the ped.
// Game thread only.
#include <cstdint>

#include "core/host/types.h"
#include "core/math.h"
#include "flesh/dent.h"

struct GoreJob;

// Flag bits of a ped's dent record shared with the vehicle scan and crushing.
constexpr std::uint8_t kDentHeadRunOver = 0x1;
constexpr std::uint8_t kDentChestRunOver = 0x2;
constexpr std::uint8_t kDentPelvisRunOver = 0x4;
constexpr std::uint8_t kDentCrushedFlat = 0x8;  // no further dent of any kind

struct DentCount {
  CPed* ped = nullptr;
  void* clump = nullptr;     // the ped's clump when the record was taken
  std::int32_t dents = 0;    // dents accepted on that clump
  std::uint32_t lastMs = 0;  // game ms of the last accepted dent
  std::uint8_t flags = 0;
};

constexpr int kDentCountCount = 48;
extern DentCount g_dentCounts[kDentCountCount];

// A dent waiting for a job slot. The point and directions are in the space of the host bone.
struct DentRequest {
  CPed* ped = nullptr;  // null: free
  void* clump = nullptr;
  std::int32_t bone = 0;  // host bone id
  vok::V3 localPoint = {}, localInward = {}, localAxisU = {};
  flesh::DentSpec spec;
  std::uint8_t flattened = 0;  // press the whole body flat
  std::uint8_t bruise = 0;     // lay a bruise on bare skin
  float bruiseStage = 7.0f;
  float bruiseLift = 0.0016f;  // m
  std::uint32_t timeMs = 0;
};

constexpr int kDentRequestCount = 16;
extern DentRequest g_dentRequests[kDentRequestCount];

// The ped's dent record, its counts and flags cleared when the ped's clump is not the one it
// was made for; without one, null, or with `create` the first record that is free or whose
// ped is gone, taken for the ped (null when there is none).
DentCount* dentBudget(CPed* ped, bool create);

// Queues a dent, blunt mark (`bruise`) or crush (`flattened`, or `spec->crushed`) at a
// world point: true when queued. Refused without a word for the player, a setting that is off,
// a spent budget, a bone without a matrix or a full request table.
bool requestDent(CPed* ped, std::int32_t bone, float bruiseStage, vok::V3 point, vok::V3 inward,
                 vok::V3 axisU, const flesh::DentSpec* spec, std::uint8_t bruise, std::uint8_t flattened);

// Once a frame: waiting requests into dent jobs, at most two a call.
void startDentJobs();

// A finished dent job onto its ped.
void applyDent(GoreJob& job);

// The dent job's body, on the worker (dent_job.cpp).
void dentJob(GoreJob& job);
