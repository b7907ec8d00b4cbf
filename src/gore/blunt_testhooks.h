#pragma once
// The test entry of the Linux build for the gore pipeline's fractures, dents and soft tissue
// (compiled in when LW_TEST_ENTRY is defined). Look it up with dlsym(plugin, "lwTestBlunt").
#include <cstdint>
#include <vector>

#include "core/host/types.h"
#include "core/math.h"
#include "platform/win32.h"

namespace flesh {
struct DentSpec;
}
struct GoreJob;
struct DentCount;
struct DentRequest;
struct FractureRec;
struct SoftRec;

struct BluntEntries {
  // Dents.
  DentCount* (*dentBudget)(CPed*, bool);
  bool (*requestDent)(CPed*, std::int32_t, float, vok::V3, vok::V3, vok::V3, const flesh::DentSpec*,
                      std::uint8_t, std::uint8_t);
  void (*startDentJobs)();
  void (*applyDent)(GoreJob&);
  DentCount* dentCounts;
  int dentCountCount;
  DentRequest* dentRequests;
  int dentRequestCount;

  // Fractures.
  FractureRec* fractures;
  int fractureCount;

  // Soft tissue.
  SoftRec* (*findSoftRec)(const CPed*);
  void (*claimSoftRec)(CPed*);
  void (*softHit)(CPed*, float, vok::V3, vok::V3);
  void (*applySoft)(GoreJob&);
  void (*jiggleStep)(CPed*);
  void (*jiggleApply)(CPed*);
  SoftRec* softRecs;
  int softRecCount;
  std::uint8_t* noSway;
};

#if defined(LW_TEST_ENTRY)
extern "C" LW_EXPORT const BluntEntries* lwTestBlunt();
#endif
