#pragma once
// The entries of the game's hooked routines. Each entry holds the game's own first
// instructions, then a short fix-up that undoes them, then a jump into the stand-in routine
// (routines.h): called before the plugin hooks it, the entry behaves as the game's routine;
// the plugin's trampoline runs the same instructions and lands on the fix-up.
#include <cstdint>
#include <vector>

#include "callharness.h"
#include "routines.h"

namespace hostsim {

struct SiteInfo {
  Routine routine;
  const char* name;
  std::uint32_t address;
  std::uint8_t length;        // the bytes the plugin takes
  std::uint8_t expected[10];  // the game's bytes there
  std::uint8_t fixupLength;
  std::uint8_t fixup[8];  // undoes `expected` before the jump to the stand-in
  Convention convention;
  std::uint8_t stackArgs;  // 32-bit words on the stack
  bool returnsValue;
  bool isJump;  // the blood-shadow jump: only a jump, no routine entry
};

// `row` is 1..13, as the plugin installs them.
const SiteInfo& siteInfo(int row);
const SiteInfo& siteInfo(Routine r);

// Writes all thirteen entries.
void writeSites();

// A differently built executable: one byte of a site's game bytes changed before the plugin
// loads. The fix-up stays, so the routine still works when the plugin leaves it alone.
void alterSiteByte(int row, unsigned index, std::uint8_t value);

// The bytes at the site, as many as the plugin may have changed there.
std::vector<std::uint8_t> siteBytes(int row);

}  // namespace hostsim
