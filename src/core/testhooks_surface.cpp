// The test entry of the plugin's own surface (see testhooks.h).
#include "core/testhooks.h"

#if defined(LW_TEST_ENTRY)

#include "core/globals.h"
#include "core/menu.h"
#include "core/perf.h"
#include "core/recording.h"
#include "core/settings_host.h"

namespace {

// The scope is built and destroyed within the call, so each call covers one whole PfScope lifetime
// with nothing timed between.
void oneScope() { PfScope scope(PerfSection::guns); }

// Dereferencing gives nextCodePoint the caller's own pointer rather than a copy; cursor itself
// must not be null.
std::uint32_t nextCodePointAt(const char** cursor) { return nextCodePoint(*cursor); }

}  // namespace

// The entries are matched to SurfaceEntries by position, so both must keep the same order.
extern "C" LW_EXPORT const SurfaceEntries* lwTestSurface() {
  static const SurfaceEntries entries = {
      g_perfMs,          perfFrame,   oneScope,       &g_menuOpen,     &g_menuRow,
      &g_menuScroll,     g_menuItems, kMenuItemCount, nextCodePointAt, glyphFor,
      g_glyphs,          kGlyphCount, g_fontRuns,     g_fontRunBytes,  menuKeyName,
      applySettingValue, &g_exitLog,  &g_hostMisses,  &g_hostTried,    recFrame,
  };
  // The table is static, so the pointer outlives the call and the caller must not free it.
  return &entries;
}

#endif
