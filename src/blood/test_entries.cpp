#include "blood/test_entries.h"

#if defined(LW_TEST_ENTRY)

extern "C" LW_EXPORT const BloodEntries* lwTestBlood() {
  static const BloodEntries entries = {
      addBleeder,      spawnMist,          gameBloodFx,    addPool,         addPoolOrGame,
      addStain,        laySplash,          splatterRays,   fitSplash,       vehicleMeshHit,
      carMark,         bodyOnCarMarks,     wheelOverBody,  markBloodyWheel, stepWheelTracks,
      bloodFootprints, bloodColorAged,     bloodLight,     addQuad,         bleedStep,
      flyDrops,        probePools,         drawPools,      drawStains,      drawSplashes,
      drawFootprints,  drawTyreMarks,      drawDrops,      updateMist,      splatterRayCount,
      g_bleeders,      g_airDrops,         &g_airDropNext, g_mist,          g_pools,
      g_stains,        &g_stainNext,       g_splashes,     &g_splashNext,   g_splatterStats,
      g_footprints,    g_bloodyFeet,       g_bloodyWheels, g_tyreMarks,     g_bodyOnCar,
      &g_meshHit,      &g_meshHitWarnings, &g_fxBatch,     &g_runBatch,     &g_camPos,
      &g_bloodLight,   &g_rainLevel,       &g_splashPass,
  };
  return &entries;
}

#endif

#if defined(LW_TEST_ENTRY)

#include "blood/scene_entries.h"

namespace {

template <class T>
T* hostPointer(std::uint32_t address) {
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(address));
}

void sceneSplatter(const float* p, const float* d, float strength, std::int32_t weapon,
                   std::uint32_t victim) {
  splatterRays({p[0], p[1], p[2]}, {d[0], d[1], d[2]}, strength, weapon, hostPointer<CPed>(victim));
}

void sceneBleeder(std::uint32_t ped, std::int32_t node, const float* d, std::int32_t kind, float strength,
                  float life) {
  addBleeder(hostPointer<CPed>(ped), node, {0, 0, 0}, {d[0], d[1], d[2]}, kind, strength, life);
}

template <class T, int N>
std::int32_t active(const T (&table)[N]) {
  std::int32_t n = 0;
  for (const T& t : table) n += t.active ? 1 : 0;
  return n;
}

void sceneCounts(std::int32_t out[7]) {
  out[0] = active(g_splashes);
  out[1] = active(g_pools);
  out[2] = active(g_stains);
  out[3] = active(g_footprints);
  out[4] = active(g_tyreMarks);
  out[5] = active(g_mist);
  out[6] = active(g_airDrops);
}

}  // namespace

extern "C" LW_EXPORT const BloodSceneEntries* lwTestBloodScene() {
  static const BloodSceneEntries entries = {sceneSplatter, sceneBleeder, sceneCounts};
  return &entries;
}

#endif
