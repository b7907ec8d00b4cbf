#pragma once
// What the game does around a hard hit: the camera shakes, the clock slows by the time-scale
// word (and the system tick count runs on as the wall clock does), and loose objects that a
// body strikes take damage and a push, slide with the speed they got and come to rest.
#include <cstdint>
#include <vector>

#include "hostmath.h"

namespace hostsim {

// The amount of every camera shake since the host was built, in order.
const std::vector<float>& cameraShakes();

// The system tick count the plugin reads through GetTickCount: 20 ms more each frame, whatever
// the game's time scale; a test may set it.
std::uint32_t tickCount();
void setTickCount(std::uint32_t ms);

// The game's frame counter and clock move on by one frame of `ms` without anything else running:
// for measuring a routine of a frame on its own.
void passFrame(std::uint32_t ms);

// The game's time-scale word: 1 plays at full speed, less slows the game's clock and steps.
float timeScale();
void setTimeScale(float scale);

// A struck object as the game keeps it: the damage it took and its speed.
struct StruckObject {
  float damage = 0;          // summed over every hit
  std::uint32_t hits = 0;    // calls of the damage routine
  std::uint32_t struck = 0;  // calls of its struck method
  std::uint32_t by = 0;      // the entity that last hit it
  std::int32_t weapon = 0;   // the weapon type of that hit
};
StruckObject struckObject(std::uint32_t object);

// ---- The stand-in's own use -------------------------------------------------------------

void resetHitEffects();
// A frame's clock: the time step the frame runs with (the step the game was given, times the
// time-scale word), then the game's milliseconds and the tick count moved on, then the given
// step back for the next frame.
float beginFrameClock();
void advanceFrameClock();
void endFrameClock();
// Objects slide by their move speed, which the ground wears down.
void moveObjects(float step);
// Gives a new object its virtual table.
void makeObjectRecord(std::uint32_t object);

}  // namespace hostsim
