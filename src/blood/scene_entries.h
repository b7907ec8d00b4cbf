#pragma once
// The test-only entry of the Linux build for the stand-in's blood scene, in plain figures (the
// scene does not share the plugin's record layouts): what the gore pipeline will ask of the blood
// once wounds are cut (the splatter behind a round, a wound that bleeds), and the tables' counts.
// Look it up with dlsym(plugin, "lwTestBloodScene").
#include <cstdint>

#include "platform/win32.h"

struct BloodSceneEntries {
  void (*splatter)(const float* point, const float* direction, float strength, std::int32_t weapon,
                   std::uint32_t victim);
  // A bleeder at the node's origin, flowing along `direction` in the node's frame.
  void (*bleeder)(std::uint32_t ped, std::int32_t node, const float* direction, std::int32_t kind,
                  float strength, float life);
  // Active splashes, pools, stains, prints, tyre marks, mist puffs and drops in the air.
  void (*counts)(std::int32_t out[7]);
};

#if defined(LW_TEST_ENTRY)
extern "C" LW_EXPORT const BloodSceneEntries* lwTestBloodScene();
#endif
