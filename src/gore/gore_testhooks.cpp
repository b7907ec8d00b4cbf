/*
 * Gathers the gore functions, tables and counters into one constant struct and hands it out
 * through a single exported C function, so a test looks up one symbol and reaches the rest from
 * there. Tables and counters go out by address, so a test that writes through them changes the
 * plugin's live state.
 */
#include "gore/gore_testhooks.h"

#if defined(LW_TEST_ENTRY)

#include <cstdlib>

#include "gore/apply_jobs.h"
#include "gore/apply_wound.h"
#include "gore/blood_grow.h"
#include "gore/bullet_marks.h"
#include "gore/gen_textures.h"
#include "gore/geometry_build.h"
#include "gore/snapshot.h"
#include "gore/wound_requests.h"

namespace {

const flesh::GenTex& prebuilt(int kind) { return g_genTex[kind]; }
GoreJob* job(int i) { return &g_goreJobs[i]; }
SectionTexSlot* sectionSlot(int i) { return &g_sectionTex[i]; }
void seedRand(unsigned seed) { std::srand(seed); }

}  // namespace

extern "C" LW_EXPORT const GoreEntries* lwTestGore() {
  // Filled by position: the order must follow the fields of GoreEntries, and two neighbours of one
  // type put the wrong way round would still compile. Static, because the caller holds the pointer
  // after the return.
  static const GoreEntries entries = {
      genTexture,         getGenTex,
      skinMaterial,       prebuildTextures,
      prebuilt,           &g_genTexReady,
      g_skinMaterials,    job,
      kGoreJobCount,      takeJobSlot,
      submitJob,          runGoreJob,
      &g_workerHold,      &g_workerThread,
      &g_meshFarLogs,     applyGoreJobs,
      buildGeometry,      queueSectionRender,
      sectionSlot,        kSectionTexCount,
      &g_lastApplyFrame,  &g_lastRebuiltGeometry,
      g_buildPhaseMs,     &g_blastTint,
      &g_playerOwnMesh,   stepBloodGrow,
      &g_bloodGrow,       &g_lastGrowMs,
      requestWound,       startWoundJobs,
      armourHit,          g_woundCounts,
      kWoundCountCount,   g_woundRequests,
      kWoundRequestCount, g_shotTallies,
      kShotTallyCount,    &g_lastBulletHit,
      &g_armourHit,       &g_shotOff,
      seedRand,
  };
  return &entries;
}

#endif
