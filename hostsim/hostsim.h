#pragma once
// The stand-in host game: the one header tests and the hostsim program drive it through.
//
//   int main() { hostsim::mapHostRange(); ... }   first thing, before threads and dlopen
//   hostsim::buildHost();                          a fresh executable image and world
//   hostsim::enterGameThread();                    FS for the game's code on this thread
//   hostsim::loadPlugin(folder + "/Limpwright.so");
//   hostsim::runFrames(10);
//   hostsim::hostCalls();                          what reached the game's routines
#include "callharness.h"
#include "files.h"
#include "gamethread.h"
#include "memory.h"
#include "plugin.h"
#include "routines.h"
#include "scenes.h"
#include "sites.h"
#include "world.h"
