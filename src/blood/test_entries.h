/*
 * Defines the table through which a test calls the blood operations and reaches their state with a
 * single symbol lookup. The function pointers come first, followed by pointers to the live arrays,
 * cursors and settings, so a test can set up state, run one operation and read the result in
 * place.
 */
#pragma once
// The test-only entry of the Linux build to the blood effects: their operations and tables as
// the plugin built them (the symbols stay hidden). Look it up with dlsym(plugin, "lwTestBlood").
#include <cstdint>

#include "blood/blood_ops.h"
#include "blood/driver.h"
#include "platform/win32.h"
#include "reactions/car_hits.h"

// The layout is a contract between plugin and test: both must be built from the same declaration,
// and a new member needs its initializer at the same position.
struct BloodEntries {
  // Operations
  Bleeder* (*addBleeder)(CPed*, std::int32_t, vok::V3, vok::V3, std::int32_t, float, float);
  void (*spawnMist)(vok::V3, float, float, vok::V3);
  void (*gameBloodFx)(PedSlot&, const vok::V3*, float);
  void (*addPool)(vok::V3, float, float);
  void (*addPoolOrGame)(vok::V3, float);
  void (*addStain)(vok::V3, float, float, float);
  void (*laySplash)(vok::V3, float, float, vok::V3, vok::V3, Entity*, std::uint8_t);
  void (*splatterRays)(vok::V3, vok::V3, float, std::int32_t, CPed*);
  void (*fitSplash)(Splash&, int&);
  bool (*vehicleMeshHit)(CVehicle*, vok::V3, vok::V3, vok::V3&, vok::V3&);
  int (*carMark)(CVehicle*, float, vok::V3, vok::V3, vok::V3, bool);
  void (*bodyOnCarMarks)();
  void (*wheelOverBody)(CVehicle*, float, float, float, vok::V3, vok::V3, vok::V3, vok::V3, float, vok::V3,
                        float, float, bool);
  void (*markBloodyWheel)(CVehicle*, vok::V3, float, float);
  void (*stepWheelTracks)();
  void (*bloodFootprints)(std::uint32_t);
  std::uint32_t (*bloodColorAged)(int, float);
  void (*bloodLight)();
  void (*addQuad)(vok::V3, vok::V3, vok::V3, float, float, float, float, std::uint32_t);
  void (*bleedStep)(std::uint32_t, float);
  void (*flyDrops)(float);
  void (*probePools)();
  void (*drawPools)(std::uint32_t);
  void (*drawStains)(std::uint32_t);
  void (*drawSplashes)(std::uint32_t);
  void (*drawFootprints)(std::uint32_t);
  void (*drawTyreMarks)(std::uint32_t);
  void (*drawDrops)();
  void (*updateMist)(std::uint32_t, float);
  int (*splatterRayCount)(std::int32_t);
  // Tables
  Bleeder* bleeders;
  AirDrop* airDrops;
  int* airDropNext;
  MistPuff* mist;
  BloodPool* pools;
  Stain* stains;
  int* stainNext;
  Splash* splashes;
  int* splashNext;
  std::int32_t* splatterStats;
  Footprint* footprints;
  BloodyFeet* bloodyFeet;
  BloodyWheel* bloodyWheels;
  TyreMark* tyreMarks;
  BodyOnCar* bodyOnCar;
  MeshHit* meshHit;
  std::int32_t* meshHitWarnings;
  // drawSplashes appends to both batches and does not empty them, so earlier geometry is still
  // there on the next call.
  FxBatch* fxBatch;
  FxBatch* runBatch;
  vok::V3* camPos;
  std::uint32_t* bloodLightColor;
  float* rainLevel;
  // Set this before calling drawSplashes, which draws only splashes of this kind.
  std::uint8_t* splashPass;
};

#if defined(LW_TEST_ENTRY)
extern "C" LW_EXPORT const BloodEntries* lwTestBlood();
#endif
