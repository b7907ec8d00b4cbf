#include "gore/fractures.h"

#include <cstring>

namespace {

constexpr float kResetAlong = 0.5f;   // no unit, a share of the way along the bone
constexpr float kResetMass = 3.0f;    // kg
constexpr float kResetLever = 0.25f;  // m
}  // namespace

// g_fractures is built with the other tables, in core/globals.cpp.

void resetFracture(FractureRec& f) {
  std::memset(&f, 0, sizeof f);
  f.bone = f.child = f.chainEnd = -1;
  f.along = kResetAlong;
  f.mass = kResetMass;
  f.lever = kResetLever;
}

int activeFractures(const CPed* ped) {
  if (!ped) return 0;
  int n = 0;
  for (const FractureRec& f : g_fractures) {
    if (f.ped == ped && f.meshDone) ++n;
  }
  return n;
}
