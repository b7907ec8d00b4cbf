#pragma once
// The world's shape as the game's queries see it: flat ground (or none) plus blocks for
// kerbs, steps and walls, water areas, and the line test that meets blocks, vehicles, objects
// and peds. Each test sets up what it needs; buildHost leaves flat ground at height 0.
#include <cstdint>

#include "hostmath.h"

namespace hostsim {

void setFlatGround(float height);
void removeFlatGround();  // nothing under a point that no block holds
// A block: its top can be stood on, its sides stop lines.
void addBlock(Vec3 min, Vec3 max);
// Water over an area of the map, up to `level`.
void addWater(float minX, float minY, float maxX, float maxY, float level);
void resetQueries();

// What the game's queries answer, for tests and for the stand-in itself.
float groundUnder(Vec3 p, bool* found);  // the highest surface at or below p
float groundAt(float x, float y);        // the highest surface at (x, y)
bool waterAt(float x, float y, float* level);

struct LineHit {
  bool hit = false;
  Vec3 point, normal;
  std::uint32_t entity = 0;  // 0 for the ground and blocks
};
// The nearest thing on the segment: the ground and blocks with `buildings`, vehicles,
// peds and objects with their flags; the entity held in the game's ignore global is passed by.
LineHit lineTest(Vec3 from, Vec3 to, bool buildings, bool vehicles, bool peds, bool objects);

}  // namespace hostsim
