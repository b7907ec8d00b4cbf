// The test entry of the plugin's own surface (see testhooks.h).
#include "core/testhooks.h"

#if defined(LW_TEST_ENTRY)

#include "core/perf.h"

extern "C" LW_EXPORT const SurfaceEntries* lwTestSurface() {
  static const SurfaceEntries entries = {g_perfMs, perfFrame};
  return &entries;
}

#endif
