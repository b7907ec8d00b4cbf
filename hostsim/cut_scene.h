#pragma once
// The dismemberment scenes. "cut": a ped standing in front of the player takes a shotgun round in
// the left upper arm; the arm comes off and the ped falls; a picture shows it before and after,
// whole and close to the body's open cap, the piece's cap on the ground, the strands and the
// bone stubs. "headshot": a ped shot dead lies beside a car's way and the car runs its wheels over
// the head, which bursts into shards with blood.
#include "scenes.h"

namespace hostsim {

void cutScene(const SceneRun& run);
void headshotScene(const SceneRun& run);

}  // namespace hostsim
