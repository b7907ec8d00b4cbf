#pragma once
// The gore pipeline's job slots and what the per-frame update drives of it: applying finished
// jobs and the player's kept mesh. The jobs themselves come with
// the pipeline; for now no job is ever queued, so every slot stays free.
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/host/types.h"
#include "platform/win32.h"

enum class GoreJobState : std::uint32_t { free = 0, queued = 1, running = 2, done = 3 };

struct GoreJob {
  CPed* ped = nullptr;
  std::atomic<std::uint32_t> state{0};  // GoreJobState, exchanged between the two threads
};

constexpr int kGoreJobCount = 4;
extern GoreJob g_goreJobs[kGoreJobCount];

// A job in any state but free holds the ped.
bool goreJobHolds(const CPed* ped);

// Applies at most one finished job and runs the pipeline's queues. No job exists yet: nothing.
void applyGoreJobs();

// The player's own geometry put aside while his wounds show on a copy of it.
struct PlayerMeshKeep {
  std::uint8_t pending = 0;
  void* clump = nullptr;
  void* atomic = nullptr;
  void* geometry = nullptr;  // null: nothing put aside
};
extern PlayerMeshKeep g_playerMeshKeep;

struct WoundCount {
  CPed* ped = nullptr;
  std::uint32_t words[4] = {};
};
constexpr int kWoundCountCount = 64;
extern WoundCount g_woundCounts[kWoundCountCount];

// Blood spreading on a rebuilt ped's skin: the first and fourth words are the ped and the
// geometry it grows on.
struct BloodGrow {
  void* ped = nullptr;
  std::uint32_t a = 0, b = 0;
  void* geometry = nullptr;
};
extern std::vector<BloodGrow> g_bloodGrow;

// The geometry the pipeline built last; null while it built none.
extern void* g_lastBuiltGeometry;
