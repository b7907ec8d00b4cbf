#pragma once
// The game's animation system in the stand-in: the animation associations of a clump (the list
// the game walks to blend its animations, in the game's layout), each playing a clip (clips.h)
// with a playing time, a speed, a blend amount and a blend change a second, advanced with the
// frames; the game's routines that start an animation and find a running one; and the pose the
// associations give a ped's skeleton in its pre-render.
//
// Blending: the whole-body associations lie in layers, the newest on top: each takes its blend
// amount of what the newer ones left, so a new animation at full blend covers the older ones
// and they show again as it blends out. Partial ones then lay their nodes over the result.
// Nothing playing at all leaves the bare T-pose the mesh is bound in, as the game's does.
//
// Ending: a looped clip plays on; one that is not holds its last pose at its end and starts to
// blend out, and an association whose blend amount reaches 0 while it blends out is let go.
#include <cstdint>
#include <string>
#include <vector>

#include "clips.h"
#include "entries.h"
#include "hostmath.h"

namespace hostsim {

constexpr std::uint16_t kAnimPartial = 0x10;  // in an association's flags, as the plugin reads them
constexpr float kEndBlendOutPerS = 4.0f;      // how fast a clip that has ended blends out

struct AssociationInfo {
  std::uint32_t address = 0;  // the association; its link is 4 bytes in
  std::int32_t group = 0, id = 0;
  float blendAmount = 0, blendSpeed = 0, time = 0, speed = 0;
  std::uint16_t flags = 0;
  bool ended = false;  // a clip that is not looped reached its end
};

// Starts an association on the ped's clump as the game does for itself: first in its list.
// Any group and id will do (one without a clip poses nothing and never ends by itself).
std::uint32_t addAssociation(std::uint32_t ped, std::int32_t group, std::int32_t id, float blendAmount,
                             float blendSpeed, std::uint16_t flags);
std::vector<AssociationInfo> associations(std::uint32_t ped);  // in list order, the newest first
AssociationInfo associationInfo(std::uint32_t association);
// The association of that id that runs on the ped's clump (the newest), 0 when none.
std::uint32_t runningAssociation(std::uint32_t ped, std::int32_t id);
// The clip the association plays, null when it plays none.
const Clip* associationClip(std::uint32_t association);
// The association is still in its clump's list and is the same one that was started (its
// record may have been let go and taken by another since).
bool associationLive(std::uint32_t association, std::uint32_t serial);
std::uint32_t associationSerial(std::uint32_t association);

// The game's own reaction to damage on a ped that lives through it: a hit animation from the
// side the attacker stands on (the front without one), and a hand held to a wound in the trunk.
void playHitReaction(std::uint32_t ped, std::uint32_t attacker, std::int32_t piece);

// What a play-animation task does when it starts: the clip's association takes over the one of
// that id already running (so a task does not restart what was just started), else a new one
// blends in from 0 at `blend` a second. 0 when there is no such clip or the ped has no clump.
std::uint32_t blendAnimation(std::uint32_t ped, std::int32_t group, std::int32_t id, float blend);
// The rate its playing time advances at (1.0 as the clip was made; 0 holds it where it is).
void setAssociationSpeed(std::uint32_t association, float speed);
// The association blends out at the game's rate for an animation nobody wants any longer.
void blendOut(std::uint32_t association);

// ---- The stand-in's own use -------------------------------------------------------------

void resetAnimations();
// A new ped's animation: the idle, posed at once.
void startPedAnimation(std::uint32_t ped);
// One frame of the game's animation clock for every association: times by their speed (held
// at a clip's end or wrapped), blends by their change, and the ones blended out let go.
void advanceAnimations(float seconds);
// The skeleton the clump's associations give now, per node in model space: false when nothing
// plays (the T-pose is written then).
bool animationPose(std::uint32_t clump, Mat* out, int nodes);
int liveAssociations();
// Every association the game let go still holds nothing but zeros; else says which was written.
bool freedAssociationsIntact(std::string* what);
void freeAssociations(std::uint32_t clump);
std::vector<CalledRoutine> animationRoutines();

}  // namespace hostsim
