#pragma once
// The high-resolution counter the plugin reads through its platform layer
// (QueryPerformanceCounter): the machine's own until a test takes it over, and then it moves only
// when the stand-in moves it: by hand, by a cost per frame, or by a cost per call of a game routine
// (a slow damage routine, say, whose time lands in the plugin section that calls it). The tick
// count (GetTickCount) is the game's frame clock of hit_effects.h.
#include <cstdint>

#include "routines.h"

namespace hostsim {

// From now on the counter stands still at `counter` until moved; it runs at `frequency` ticks a
// second. Take it over before the plugin first reads it.
void scriptClocks(std::int64_t counter = 1000000, std::int64_t frequency = 10000000);
// Back to the machine's counter, with every cost cleared (buildHost does this too).
void useRealClocks();
bool clocksScripted();

// Moves the scripted counter on by `ms` (fractions accumulate); nothing while it is real.
void advanceClocks(double ms);

// Each frame of runFrame moves the scripted counter on by this before the world update.
void setFrameCost(double ms);
// Each call of the routine moves the scripted counter on by this.
void setRoutineCost(Routine r, double ms);
// Called by the routines as they are entered.
void chargeRoutine(Routine r);
void chargeFrame();

}  // namespace hostsim
