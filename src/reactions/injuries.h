#pragma once
// Injuries of a hit that last or show without the ragdoll: bone fractures, blunt marks, bone
// springs of an animated ped, riders knocked off bikes. They come with their own work; until
// then each refuses or does nothing, so a hit is answered by the reaction alone.
#include <cstdint>

#include "core/host/types.h"
#include "core/math.h"

// Records a fracture of the bone. Refused for now: false.
bool breakBone(CPed* ped, std::int32_t boneId, float severity, vok::V3 direction);
// A dent or bruise of a blunt weapon or a fist. Not yet: nothing.
void bluntMark(CPed* victim, CPed* attacker, std::int32_t weapon, std::int32_t damage, std::int32_t piece);
// Spring-damped turns of an animated ped's bones that show a hit. Not yet: nothing.
void boneSprings(CPed* ped, float strength, vok::V3 point, vok::V3 direction, std::uint8_t exact);
// A rider shot off a bike, for the per-frame update to hand to the physics. Not yet: nothing.
void rememberPush(CPed* ped, CPed* attacker, std::int32_t weapon, std::int32_t damage, std::int32_t piece,
                  float dx, float dy, float dz);
