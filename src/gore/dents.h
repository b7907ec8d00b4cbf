#pragma once
// Dents, blunt marks and crushes of a ped's mesh, requested for the gore worker. The per-ped
// dent records are kept; the worker's side comes with the pipeline, and until then every
// request is refused.
#include <cstdint>

#include "core/host/types.h"
#include "core/math.h"

namespace flesh {
struct DentSpec;
}

// Flag bits of a ped's dent record shared with the vehicle scan and crushing.
constexpr std::uint8_t kDentHeadRunOver = 0x1;
constexpr std::uint8_t kDentChestRunOver = 0x2;
constexpr std::uint8_t kDentPelvisRunOver = 0x4;
constexpr std::uint8_t kDentCrushedFlat = 0x8;

struct DentCount {
  CPed* ped = nullptr;
  void* clump = nullptr;
  std::int32_t marks = 0;
  std::uint32_t lastMarkMs = 0;
  std::uint8_t flags = 0;
};

constexpr int kDentCountCount = 48;
extern DentCount g_dentCounts[kDentCountCount];

// The ped's dent record, its counts and flags cleared when the ped's clump is not the one it
// was made for; without one, null, or with `create` the first record that is free or whose
// ped is gone, taken for the ped (null when there is none).
DentCount* dentBudget(CPed* ped, bool create);

// Queues a dent, blunt mark or crush. Refused for now (false).
bool requestDent(CPed* ped, std::int32_t boneId, float strength, vok::V3 point, vok::V3 push, vok::V3 second,
                 const flesh::DentSpec* spec, std::uint8_t mark, std::uint8_t flatten);
