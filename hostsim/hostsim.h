#pragma once
// The stand-in host game: the one header tests and the hostsim program drive it through.
//
//   int main() { hostsim::mapHostRange(); ... }   first thing, before threads and dlopen
//   hostsim::buildHost();                          a fresh executable image and world
//   hostsim::enterGameThread();                    FS for the game's code on this thread
//   hostsim::loadPlugin(folder + "/Limpwright.so");
//   hostsim::runFrames(10);
//   hostsim::hostCalls();                          what reached the game's routines
//
// The world: pools, peds, vehicles and objects (world.h), the peds' bodies (clumps.h,
// humanoid.h), tasks (tasks.h), animations and their clips (animation.h, clips.h), the ground, water
// and line tests (queries.h), the graphics engine and what was drawn (engine.h), its geometries
// (geometry.h), pictures of a ped (picture.h) and the ped drawn as the game draws it (ped_render.h), the host
// objects counted for leaks (host_objects.h), rounds fired at peds (shots.h), and a long run of random play
// (soak.h).
#include "animation.h"
#include "blood_scene.h"
#include "callharness.h"
#include "car_parts.h"
#include "clips.h"
#include "clock.h"
#include "clumps.h"
#include "engine.h"
#include "entries.h"
#include "files.h"
#include "fight_host.h"
#include "gamethread.h"
#include "geometry.h"
#include "hit_effects.h"
#include "host_objects.h"
#include "hostmath.h"
#include "humanoid.h"
#include "input.h"
#include "memory.h"
#include "ped_render.h"
#include "picture.h"
#include "pickups.h"
#include "raster.h"
#include "plugin.h"
#include "queries.h"
#include "routines.h"
#include "scenes.h"
#include "settings_host.h"
#include "screen.h"
#include "shots.h"
#include "side_effects.h"
#include "sites.h"
#include "soak.h"
#include "system.h"
#include "tasks.h"
#include "vehicles.h"
#include "walkers.h"
#include "world.h"
