#pragma once
// Blood on the ground: pools, fitted to the ground by a grid of probes and spreading over
// seconds, and small stains, round or streaked, that merge as more blood lands on them.
#include <cstdint>

#include "core/math.h"

constexpr int kPoolGrid = 7;
constexpr int kPoolPoints = kPoolGrid * kPoolGrid;

struct BloodPool {
  std::uint8_t active = 0;
  std::uint8_t settled = 0;  // every grid point probed; only settled pools are drawn
  vok::V3 centre = {};
  float size = 0.0f;    // the grid's half-extent, m
  float growth = 0.0f;  // the spreading's time constant, s
  float angle = 0.0f;
  std::uint32_t start = 0;
  std::uint8_t cell = 0;    // of the pool atlas's 2 x 2
  std::uint8_t probed = 0;  // grid points probed so far
  vok::V3 points[kPoolPoints] = {};
  std::uint8_t hits[kPoolPoints] = {};
};
constexpr int kPoolCount = 48;
extern BloodPool g_pools[kPoolCount];
extern int g_poolNext;

struct Stain {
  vok::V3 position = {};
  float size = 0.0f;
  float angle = 0.0f;
  std::uint32_t start = 0;
  std::uint8_t active = 0;
  std::uint8_t variant = 0;  // 0..7 round, 8..15 a streak: the drop atlas's cell
};
constexpr int kStainCount = 500;
extern Stain g_stains[kStainCount];
extern int g_stainNext;

// Lays or grows a pool (size 0.15..1.7); nothing with Bleed off or under water.
void addPool(vok::V3 point, float size, float growth);
// A pool under a body: the plugin's own with NewBlood on, else the game's blood shadow.
void addPoolOrGame(vok::V3 point, float size);
// A stain from blood arriving with horizontal velocity (vx, vy).
void addStain(vok::V3 point, float size, float vx, float vy);

// At most 40 ground probes over the pools still being fitted, oldest table entries first.
void probePools();
// Pools and stains into g_fxBatch; both remove what has expired.
void drawPools(std::uint32_t now);
void drawStains(std::uint32_t now);

// The spread of a pool of that age: 12 % of its size at once, towards all of it.
float poolSpread(const BloodPool& pool, std::uint32_t now);
