#pragma once
// Bone fractures of living and dead peds: what the reactions record for the gore pipeline to
// bend into the mesh and for the render to bend in the skeleton.
#include <cstdint>

#include "core/host/types.h"
#include "core/math.h"

constexpr int kFractureCount = 24;
constexpr int kFractureNodes = 12;

struct FractureRec {
  CPed* ped;
  void* clump;
  std::int32_t boneId;
  std::int32_t brokenNode;  // -1 after a reset
  std::int32_t firstNode;   // first node of the part below the break; -1 after a reset
  std::int32_t endNode;     // end of that part, exclusive; -1 after a reset
  float t;                  // along the bone
  float mass;               // kg of the part below the break
  float lever;              // m
  vok::V3 pivot, axis, rate, bend, target;
  std::uint8_t pending;
  std::uint8_t active;
  std::uint32_t breakMs;
  std::uint32_t stepMs;
  std::uint32_t stepFrame;
  HostMatrix clean[kFractureNodes];
  HostMatrix written[kFractureNodes];
  std::int32_t writtenCount;
};

extern FractureRec g_fractures[kFractureCount];

// All zero, then the three node fields -1, t 0.5, mass 3.0 and lever 0.25.
void resetFracture(FractureRec& f);

// The ped's records with their active flag set.
int activeFractures(const CPed* ped);
