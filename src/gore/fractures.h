#pragma once
// Bone fractures of living and dead peds. The reactions record a break (breakBone) and mark it
// pending; the gore pipeline re-skins the ped's mesh so that the skin beyond the break follows
// the next bone down the limb and bulges where the broken ends press (startFractureJob, the
// fracture job on the worker, applyFracture); from then on the render bends the limb.
#include <cstdint>

#include "core/host/types.h"
#include "core/math.h"

struct GoreJob;

constexpr int kFractureCount = 24;
constexpr int kFractureNodes = 12;

struct FractureRec {
  CPed* ped;
  void* clump;  // the ped's clump when the bone broke
  std::int32_t boneId;
  std::int32_t bone;      // node of the broken bone, the same index in a job's copy; -1 after a reset
  std::int32_t child;     // node of the next bone down the limb; -1 after a reset
  std::int32_t chainEnd;  // one past the last node that bends with it; -1 after a reset
  float along;            // where the break lies from the bone's joint (0) to the child's (1)
  float mass;             // kg of the part below the break
  float lever;            // m
  vok::V3 dir;            // world, across the bone: the side the broken ends push the skin out on
  std::uint8_t meshDone;  // the re-skinned mesh is on the ped: the render bends the limb
  std::uint8_t pending;   // a fracture job is wanted
  std::uint32_t stepMs;   // game ms of the last bend step
  vok::V3 pivot, axis, rate, bend, target;
  std::uint32_t breakMs;
  std::uint32_t stepFrame;
  HostMatrix clean[kFractureNodes];
  HostMatrix written[kFractureNodes];
  std::int32_t writtenCount;
};

extern FractureRec g_fractures[kFractureCount];

// All zero, then the three node fields -1, along 0.5, mass 3.0 and lever 0.25.
void resetFracture(FractureRec& f);

// The ped's records whose re-skinned mesh is on it.
int activeFractures(const CPed* ped);

// Once a frame: pending records into fracture jobs, as far as slots can be had.
void startFractureJob();
// A finished fracture job onto its ped.
void applyFracture(GoreJob& job);
// The fracture job's body, on the worker (fracture_job.cpp); it times itself.
void fractureJob(GoreJob& job);
