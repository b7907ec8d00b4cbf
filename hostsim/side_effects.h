#pragma once
// The game's routines that the plugin calls for what they do to a ped or an object rather than
// for an answer: getting a ped ready for a pose of the plugin's, taking a ped back, knocking a
// rider off, a splash, destroying clumps and geometries. Each keeps its calls in the routine
// record; the hand-backs are kept with the ped's health at the call.
#include <cstdint>
#include <vector>

namespace hostsim {

struct HandBack {
  std::uint32_t ped = 0;
  float health = 0;  // the ped's, when the game took it back
  std::uint32_t frame = 0;
};
const std::vector<HandBack>& handBacks();

// What the next knock off a bike answers (the rider fell off or not).
void setKnockOffAnswer(bool knocked);
// Every knock off a bike, with what its pointers held at the call.
struct KnockOff {
  std::uint32_t bike = 0, attacker = 0;
  float force = 0;
  float position[3] = {}, velocity[3] = {};  // velocity in the game's units (per 1/50 s)
};
const std::vector<KnockOff>& knockOffs();

void resetSideEffects();

}  // namespace hostsim
