/*
 * Gives a test one static table of pointers to the plugin's own cut and drawing functions and gore
 * data, and compiles to nothing without LW_TEST_ENTRY.
 */
#include "gore/cut_testhooks.h"

#if defined(LW_TEST_ENTRY)

#include "gore/apply_cut.h"
#include "gore/cut_defs.h"
#include "blood/driver.h"
#include "gore/cut_requests.h"
#include "gore/gore_draw.h"
#include "gore/ped_gore.h"

extern "C" LW_EXPORT const CutEntries* lwTestCut() {
  // Filled by position: the order must match the fields of CutEntries.
  static const CutEntries entries = {
      &requestCut,  &queueCut,       &cutPlan,          &applyCut,          &claimPedGore,   &dropPieces,
      &headBurst,   g_deferredCuts,  kDeferredCutCount, g_pedGore,          kPedGoreCount,   g_goreCutDefs,
      &drawPedGore, &drawGoreExtras, &addTube,          &stepChain,         &pushOutOfPlane, &shadeColor,
      &scaleColor,  &g_goreBatch,    &g_goreSubsteps,   &g_goreStepSeconds, &g_camPos,
  };
  return &entries;
}

#endif
