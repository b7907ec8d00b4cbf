#pragma once
// The ped pre-render hook: where each drawn ped's reaction advances, with the plugin's per-ped
// bookkeeping around it: the peds seen on screen, the bone snapshots new reactions take their
// limb velocities from, fire, the get-up watch and the sweep of reactions whose peds are gone.
#include <cstdint>

#include "core/host/types.h"
#include "core/math.h"
#include "reactions/slots.h"

struct RenderedPed {
  CPed* ped;
  std::uint32_t frame;  // of its last pre-render
};
constexpr int kRenderedPedCount = 160;
extern RenderedPed g_renderedPeds[kRenderedPedCount];
extern int g_renderedPedCount;

// The peds pre-rendered within the last `maxAge` frames that are still live pool entries, in
// list order; an entry whose ped the game removed is passed over. Returns how many it handed to
// `visit`.
int forEachRenderedPed(std::uint32_t maxAge, void (*visit)(CPed* ped, void* data), void* data);

struct BoneSnapshot {
  CPed* ped;  // null: free
  void* hierarchy;
  std::int32_t nodeCount;
  std::int32_t current;   // 0 or 1
  std::uint32_t time[2];  // game ms, 0 = never filled
  std::uint32_t frame[2];
  vok::V3 positions[2][kSlotNodes];
};
constexpr int kBoneSnapshotCount = 96;
extern BoneSnapshot g_boneSnapshots[kBoneSnapshotCount];

// The ped's snapshot, or null.
const BoneSnapshot* findBoneSnapshot(const CPed* ped);

// The get-up animations the plugin started, watched so that a second get-up runs out at once.
struct GetUpWatch {
  CPed* ped;
  void* clump;
  void* association;
  float longest;        // playing time seen, s
  std::uint32_t until;  // game ms
  std::int32_t runOut;  // second get-ups run out
};
constexpr int kGetUpWatchCount = 8;
extern GetUpWatch g_getUpWatch[kGetUpWatchCount];

// The frame of the last sweep of stale reactions.
extern std::uint32_t g_sweepFrame;
