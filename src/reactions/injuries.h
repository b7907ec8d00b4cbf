#pragma once
// Injuries of a hit that last or show without the ragdoll: a bone fracture recorded for the
// gore pipeline to bend into the mesh (and, for a body in the physics, a lamed limb), a dent or
// bruise of a blunt weapon or a fist, spring-damped turns of an animated ped's bones that show
// the hit while the ped stays in its animation, and a rider shot off a bike, kept for the
// per-frame update to hand to the physics once the game has thrown him.
#include <cstdint>

#include "core/host/types.h"
#include "core/math.h"
#include "reactions/riders.h"

constexpr int kSpringNodes = 96;

// The springs of one animated ped. The damage hook and the fight push them; the render hook
// integrates them and writes them over the game's matrices (pose_deformers.cpp).
struct BoneSpringRec {
  CPed* ped;  // null: free
  void* clump;
  void* hierarchy;
  std::int32_t nodeCount;                 // 1..96
  std::int32_t parent[kSpringNodes];      // -1 for a root
  std::int32_t subtreeEnd[kSpringNodes];  // the first node after the node's subtree
  std::int32_t boneId[kSpringNodes];
  vok::V3 offset[kSpringNodes];  // rotation vector, radians, in the world
  vok::V3 spin[kSpringNodes];    // rad/s
  float stiffness[kSpringNodes];
  vok::V3 rootTilt;  // the whole body about the feet
  vok::V3 rootSpin;
  std::int32_t footNodes[2];  // bones 43 and 53: the pivot of the root tilt; -1 when absent
  std::int32_t chestNode;     // bone 4
  std::int32_t neckNode;      // bone 5
  std::int32_t spineNode;     // bone 3
  std::uint32_t lastStepMs;   // game ms of the render's last step
  std::uint32_t lastPushMs;
  std::uint8_t active;
  HostMatrix clean[kSpringNodes];    // the game's matrices under the springs
  HostMatrix written[kSpringNodes];  // what the springs wrote last
  std::uint8_t writtenValid;
};

constexpr int kBoneSpringCount = 24;
extern BoneSpringRec g_boneSprings[kBoneSpringCount];

// Records a fracture of the bone (an upper arm or thigh counts as its forearm or calf) for the
// gore pipeline; a body in the physics gets the limb lamed. False when refused: the setting
// off, the player, no skeleton, a bone that breaks no limb or is missing or shorter than
// 0.1 m, a fracture of that bone on that ped and body already, or no free record.
bool breakBone(CPed* ped, std::int32_t boneId, float severity, vok::V3 direction);

// The dent or bruise a blunt weapon or a fist leaves where it struck, asked of the gore pipeline.
void bluntMark(CPed* victim, CPed* attacker, std::int32_t weapon, std::int32_t damage, std::int32_t piece);

// Pushes the springs of the ped's bones nearest the point (its nearest bone when `exact` is 0)
// along the direction with the strength.
void boneSprings(CPed* ped, float strength, vok::V3 point, vok::V3 direction, std::uint8_t exact);

// Keeps a rider shot off a bike, with his pose and the bike's speed.
void rememberPush(CPed* ped, CPed* attacker, std::int32_t weapon, std::int32_t damage, std::int32_t piece,
                  float dx, float dy, float dz);
