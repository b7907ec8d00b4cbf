#pragma once
// Blood carried away from pools: bloody feet that print fading footprints, and bloody wheels
// that lay tyre marks as their car moves.
#include <cstdint>

#include "core/host/types.h"
#include "core/math.h"

struct Footprint {
  std::uint8_t active = 0;
  vok::V3 position = {};   // on the ground
  vok::V3 direction = {};  // the foot's, horizontal
  float wetness = 0.0f;
  std::uint32_t start = 0;
  std::uint8_t variant = 0;  // which of the atlas's two shapes
  std::uint8_t side = 0;     // 1 mirrors the print
};
static_assert(sizeof(Footprint) == 40, "a footprint is 40 bytes");
constexpr int kFootprintCount = 256;
extern Footprint g_footprints[kFootprintCount];
extern int g_footprintNext;

// The feet of one ped that stepped in blood.
struct BloodyFeet {
  CPed* ped = nullptr;
  float wetness[2] = {};
  std::uint8_t down[2] = {};
  std::uint32_t lastSeen = 0;
  std::uint8_t variant = 0;
};
static_assert(sizeof(BloodyFeet) == 24, "a feet entry is 24 bytes");
constexpr int kBloodyFeetCount = 32;
extern BloodyFeet g_bloodyFeet[kBloodyFeetCount];

struct BloodyWheel {
  CVehicle* vehicle = nullptr;
  vok::V3 wheel = {};  // in the vehicle's frame
  float width = 0.0f;
  float trackLeft = 0.0f;  // m; 0 or less: used up
  float trackStart = 0.0f;
  float texV = 0.0f;
  vok::V3 lastPos = {};
  std::uint8_t lastPosValid = 0;
};
static_assert(sizeof(BloodyWheel) == 48, "a bloody wheel is 48 bytes");
constexpr int kBloodyWheelCount = 8;
extern BloodyWheel g_bloodyWheels[kBloodyWheelCount];

struct TyreMark {
  std::uint8_t active = 0;
  vok::V3 from = {};  // 0.015 above the ground
  vok::V3 to = {};
  float halfWidth = 0.0f;
  float intensityFrom = 0.0f;
  float intensityTo = 0.0f;
  float vFrom = 0.0f;
  float vTo = 0.0f;
  std::uint32_t start = 0;
};
static_assert(sizeof(TyreMark) == 52, "a tyre mark is 52 bytes");
constexpr int kTyreMarkCount = 600;
extern TyreMark g_tyreMarks[kTyreMarkCount];
extern int g_tyreMarkNext;

// Wets the feet of peds in pools and prints where wet feet come down.
void bloodFootprints(std::uint32_t now);
// A wheel that took up blood: its track runs 22 x amount + 6 m.
void markBloodyWheel(CVehicle* vehicle, vok::V3 wheelPoint, float width, float amount);
// Moves the bloody wheels and lays their marks.
void stepWheelTracks();
void drawFootprints(std::uint32_t now);
void drawTyreMarks(std::uint32_t now);
