#include "gore/blunt_testhooks.h"

#if defined(LW_TEST_ENTRY)

#include "gore/dents.h"

extern "C" LW_EXPORT const BluntEntries* lwTestBlunt() {
  static const BluntEntries entries = {
      dentBudget,   requestDent,     startDentJobs,  applyDent,
      g_dentCounts, kDentCountCount, g_dentRequests, kDentRequestCount,
  };
  return &entries;
}

#endif
