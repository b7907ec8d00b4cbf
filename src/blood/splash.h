#pragma once
// A blood splash: a decal on the world, on a vehicle or object (following it), or on a ped
// (following one of its bones). World, vehicle and object splashes are fitted to their surface
// by a grid of short probes before they are shown.
#include <cstdint>

#include "core/host/types.h"
#include "core/math.h"

constexpr int kSplashGrid = 6;
constexpr int kSplashPoints = kSplashGrid * kSplashGrid;

enum SplashKind : std::uint8_t { kSplashBlood = 0, kSplashSmear = 1 };
enum SplashAttach : std::int32_t { kAttachWorld = 0, kAttachEntity = 1, kAttachPedBone = 2 };

struct Splash {
  // Defaulted below rather than here: a constructor that is not constexpr has the table built by
  // the static initialiser from zeroed storage, not carried in the image as 200 KB of initialised
  // data.
  Splash();
  std::uint8_t kind = kSplashBlood;
  void* partFrame = nullptr;  // the vehicle part's host frame it sits on; null: the entity's matrix
  float wetness = 0.0f;       // 0 dry .. 1 washed away
  std::uint8_t active = 0;
  std::int32_t attach = kAttachWorld;
  Entity* entity = nullptr;  // what it hangs on, or, on the world, what was hit
  std::int32_t bone = -1;    // node index on a ped
  // In the attachment's frame (world on the world); the tangent is the decal's long axis.
  vok::V3 position = {};
  vok::V3 normal = {};
  vok::V3 tangent = {};
  float size = 0.0f;    // half-extent, m
  float aspect = 1.0f;  // stretch along the tangent, 1..2.6
  std::uint32_t visibleFrom = 0;
  // Bytes 0-2 place the runs sideways, 3-5 their widths, 5 also the lift on vehicles and
  // objects, 11 the atlas cell.
  std::uint8_t random[12] = {};
  std::uint8_t runs = 0;
  float runLength[3] = {};
  std::uint8_t laid = 0;     // fitted: drawn as a grid mesh
  std::uint8_t pending = 0;  // waiting for its fit
  std::uint8_t fitIndex = 0;
  std::uint8_t hitCount = 0;
  vok::V3 points[kSplashPoints] = {};  // in the attachment's frame on an entity, else world
  std::uint8_t hits[kSplashPoints] = {};
};
inline Splash::Splash() = default;
static_assert(sizeof(Splash) == 576, "a splash is 576 bytes");
constexpr int kSplashCount = 360;
extern Splash g_splashes[kSplashCount];
extern int g_splashNext;

// What the splatter line counts between two of its lines.
enum SplatterStat {
  kStatShots,
  kStatRays,
  kStatMet,
  kStatVictim,
  kStatCarFromInside,
  kStatLaid,
  kStatOnPeds,
  kStatOnWalls,
  kStatLost,
  kStatWrapped,
  kSplatterStatCount
};
extern std::int32_t g_splatterStats[kSplatterStatCount];
extern std::uint32_t g_lastSplatterLineMs;

// A splash at a world point; `entity` is what was hit (null: the world). A vehicle's part frame
// comes from the last vehicleMeshHit and is used up here.
void laySplash(vok::V3 point, float size, float delay, vok::V3 normal, vok::V3 direction, Entity* entity,
               std::uint8_t kind);

// Rays behind a wound that lay splashes where they meet something; the victim is passed by.
void splatterRays(vok::V3 point, vok::V3 direction, float strength, std::int32_t weapon, CPed* victim);

// The rays a weapon code casts at strength 1.
int splatterRayCount(std::int32_t weapon);

// Fits one splash to its surface, spending probe units from `budget` (a vehicle mesh probe
// costs 4, any other 1).
void fitSplash(Splash& splash, int& budget);

// One probe of a fit; hitPoint and hitNormal are written when it meets something.
bool splashPointHit(vok::V3 from, vok::V3 to, Entity* entity, bool onEntity, vok::V3& hitPoint,
                    vok::V3& hitNormal);

// Draws, ages, wets and removes the splashes of kind g_splashPass; the blood pass also writes
// the splatter line.
void drawSplashes(std::uint32_t now);
