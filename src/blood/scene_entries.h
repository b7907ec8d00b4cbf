#pragma once
// The test-only entry of the Linux build for the stand-in's blood scene, in plain figures (the
// scene does not share the plugin's record layouts): what the gore pipeline will ask of the blood
// once wounds are cut (the splatter behind a round, a wound that bleeds), the tables' counts, and
// each record in use, for the soak's checks.
// Look it up with dlsym(plugin, "lwTestBloodScene").
#include <cstdint>

#include "platform/win32.h"

enum BloodTable : std::int32_t {
  kBloodBleeders,
  kBloodDrops,
  kBloodMist,
  kBloodPools,
  kBloodStains,
  kBloodSplashes,
  kBloodFootprints,
  kBloodFeet,
  kBloodWheels,
  kBloodTyreMarks,
  kBloodTableCount
};

// One record in use (active, or holding its ped or vehicle).
struct BloodView {
  std::int32_t table = 0;
  std::int32_t index = 0;
  std::uint32_t entity = 0;       // the ped or vehicle it belongs to; 0: none
  std::int32_t node = -1;         // a bleeder's node, a splash's bone on a ped
  std::uint8_t finite = 1;        // every float of the record is a number
  std::uint8_t laid = 0;          // a splash fitted and no longer waiting
  std::uint32_t visibleFrom = 0;  // a splash's first game ms on screen
  float size = 0;                 // a pool's, a stain's, a splash's, a drop's, a puff's
};

struct BloodRings {
  std::int32_t next[kBloodTableCount];  // where the next record goes; -1: the table is no ring
  std::int32_t count[kBloodTableCount];
};

struct BloodSceneEntries {
  void (*splatter)(const float* point, const float* direction, float strength, std::int32_t weapon,
                   std::uint32_t victim);
  // A bleeder at the node's origin, flowing along `direction` in the node's frame.
  void (*bleeder)(std::uint32_t ped, std::int32_t node, const float* direction, std::int32_t kind,
                  float strength, float life);
  // Active splashes, pools, stains, prints, tyre marks, mist puffs and drops in the air.
  void (*counts)(std::int32_t out[7]);
  // The records in use, in table order; returns how many there are, filling at most `max`.
  int (*views)(BloodView* out, int max);
  void (*rings)(BloodRings* out);
};

#if defined(LW_TEST_ENTRY)
extern "C" LW_EXPORT const BloodSceneEntries* lwTestBloodScene();
#endif
