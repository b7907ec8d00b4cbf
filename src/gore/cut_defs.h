#pragma once
// The ten body segments a dismemberment can cut, each between two of the host's bones.
#include <cstdint>

struct GoreCutDef {
  const char* name;  // logged by every cut message
  int32_t nearId;    // host bone id at the near end of the segment
  int32_t farId;     // host bone id at the far end
  float position;    // where the cut lies between the two bones: 0 near, 1 far
  float tilt;        // largest tilt of the cut plane, degrees, applied with a random sign
  float noise;       // noise amplitude of the cut surface, metres
};

constexpr int kGoreCutDefCount = 10;

// Read in place; rows are passed around as pointers and compared by address, and other code
// refers to rows by index (2 is the neck, 3 the waist), so the order is fixed.
extern const GoreCutDef g_goreCutDefs[kGoreCutDefCount];
