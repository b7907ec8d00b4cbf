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
