#pragma once
// The gore pipeline's test entry of the Linux build (compiled in when LW_TEST_ENTRY is defined):
// its operations and tables as the plugin built them, so that tests can drive them against the
// stand-in host. Look it up with dlsym(plugin, "lwTestGore").
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/host/types.h"
#include "core/math.h"
#include "platform/win32.h"

namespace flesh {
struct GenTex;
struct Mesh;
}  // namespace flesh
struct GoreJob;
struct GoreTexOut;
struct BloodGrow;
struct PlayerOwnMesh;
struct WoundCount;
struct WoundRequest;
struct ShotTally;
struct SectionTexSlot;
struct LastBulletHit;
struct ArmourHit;
struct ShotOff;

struct GoreEntries {
  // The generated texture set.
  void (*genTexture)(std::int32_t, flesh::GenTex&);
  void (*getGenTex)(std::int32_t, flesh::GenTex&);
  void* (*skinMaterial)(std::int32_t);
  DWORD(WINAPI* prebuildTextures)(LPVOID);
  const flesh::GenTex& (*prebuilt)(int);  // g_genTex[kind]
  const std::atomic<std::int32_t>* genTexReady;
  void* const* skinMaterials;  // g_skinMaterials, one per skin kind

  // Job slots, the worker and the snapshot.
  GoreJob* (*job)(int);  // g_goreJobs[i]
  int jobCount;
  GoreJob* (*takeJobSlot)(CPed*);
  bool (*submitJob)(GoreJob&);
  void (*runGoreJob)(GoreJob&);
  std::atomic<std::int32_t>* workerHold;
  const HANDLE* workerThread;
  int* meshFarLogs;

  // Applying and geometry.
  void (*applyGoreJobs)();
  void* (*buildGeometry)(const flesh::Mesh&, void*, void*, std::int32_t, std::vector<GoreTexOut>*);
  void (*queueSectionRender)(std::vector<GoreTexOut>&);
  SectionTexSlot* (*sectionSlot)(int);  // g_sectionTex[i]
  int sectionSlotCount;
  std::uint32_t* lastApplyFrame;
  void** lastRebuiltGeometry;
  const double* buildPhaseMs;
  std::uint8_t* blastTint;
  PlayerOwnMesh* playerOwnMesh;

  // Blood growth.
  void (*stepBloodGrow)();
  std::vector<BloodGrow>* bloodGrow;
  std::uint32_t* lastGrowMs;

  // Wound requests and the marks of a round.
  void (*requestWound)(CPed*, float, vok::V3, vok::V3, std::int32_t, std::int32_t);
  void (*startWoundJobs)();
  std::int32_t (*armourHit)(CPed*, vok::V3, std::int32_t);
  WoundCount* woundCounts;
  int woundCountCount;
  WoundRequest* woundRequests;
  int woundRequestCount;
  ShotTally* shotTallies;
  int shotTallyCount;
  LastBulletHit* lastBulletHit;
  ArmourHit* armourHitMark;
  ShotOff* shotOff;

  // The plugin's own C runtime generator, seeded on the calling thread: a test that runs a job
  // there knows the draws it makes.
  void (*seedRand)(unsigned);
};

#if defined(LW_TEST_ENTRY)
extern "C" LW_EXPORT const GoreEntries* lwTestGore();
#endif
