/*
 * Hands a test the dent, fracture and soft-tissue functions and tables in one static struct; the
 * values are positional and must follow the member order of BluntEntries.
 */
#include "gore/blunt_testhooks.h"

#if defined(LW_TEST_ENTRY)

#include "gore/dents.h"
#include "gore/fractures.h"
#include "gore/soft_tissue.h"

extern "C" LW_EXPORT const BluntEntries* lwTestBlunt() {
  static const BluntEntries entries = {
      dentBudget,      requestDent,    startDentJobs,     applyDent,   g_dentCounts,
      kDentCountCount, g_dentRequests, kDentRequestCount, g_fractures, kFractureCount,
      findSoftRec,     claimSoftRec,   softHit,           applySoft,   jiggleStep,
      jiggleApply,     g_softRecs,     kSoftRecCount,     g_noSway,
  };
  return &entries;
}

#endif
