#pragma once
// Changes to an animated ped's own matrices right before the game draws it: the bone springs of
// a hit, the bend of a fractured limb, and the reach of a fighter's arm or leg toward its target
// in mid-strike; and the quick fade of the game's hit animations while the plugin moves a ped.
//
// The game does not always animate a ped again before each draw, so each deformer keeps a clean
// copy of the game's matrices it changes and a written copy of what it wrote. A skeleton that
// still holds exactly the written copy gets the clean one back before the deformation is made
// again; so a deformation never builds on itself, however often the ped is drawn.
#include <cstdint>

#include "core/host/types.h"
#include "core/math.h"

constexpr int kReachNodes = 8;

// A limb bent toward a strike's target.
struct ReachRec {
  CPed* ped;               // null: free
  std::int32_t firstNode;  // root of the bent chain; -1 when claimed
  std::int32_t nodeCount;  // 1..8
  HostMatrix clean[kReachNodes];
  HostMatrix written[kReachNodes];
  std::int32_t writtenCount;  // 0: nothing written
};
constexpr int kReachRecCount = 8;
extern ReachRec g_reachRecs[kReachRecCount];

// Fades the game's listed hit animations on the clump out fast.
void fadeOutAnims(void* clump);

// The weight of a strike `t` seconds into a move whose blow lands at `L`: rising from a quarter
// of L, full from 0.85 L to L + 0.1, gone at L + 0.3.
float bellWeight(float t, float L);

// Bends the arm or leg that ends in the bone (a wrist or an ankle) toward the point, by at most
// 0.61 rad and by `weight` of that.
void reachLimb(CPed* ped, std::int32_t boneId, float weight, vok::V3 target);

// The three deformers of the render, in the order it runs them.
void boneSpringStep(CPed* ped);
void fractureBend(CPed* ped);
void strikeReach(CPed* ped);
