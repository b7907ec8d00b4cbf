// The rigs that the lent-storage and reference tests press and punch again and again, each
// under a name, and the small generator that places the blows on them.
#pragma once

#include <cstdint>

#include "body_fixtures.h"
#include "fixtures.h"

namespace rigs {

// A small deterministic generator, so that every case can be run again by its seed.
struct Draw {
  uint32_t state;
  float unit() {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 16777216.0f;
  }
  float between(float lo, float hi) { return lo + (hi - lo) * unit(); }
  flesh::V3 direction() { return flesh::norm({between(-1, 1), between(-1, 1), between(-1, 1)}); }
};

struct Case {
  const char* name;
  fixture::Rig (*make)();
};

inline fixture::Rig bentLimb() {
  fixture::Rig rig = fixture::capsule(fixture::capsuleOfAbout(2500, 3));
  fixture::pose(rig, fixture::bendAt(rig, 1, 0.7f));
  return rig;
}
inline fixture::Rig denseLimb() { return fixture::capsule(fixture::capsuleOfAbout(11000, 2)); }
inline fixture::Rig thinLimb() {
  fixture::CapsuleParams p;
  p.radius = 0.02f;
  return fixture::capsule(p);
}
inline fixture::Rig head() { return fixture::sphere(0.1f, 28, 36); }
inline fixture::Rig openCollar() { return fixture::collarBody(true); }
inline fixture::Rig closedCollar() { return fixture::collarBody(false); }
inline fixture::Rig cuffed() { return fixture::cuffedLimb(); }
inline fixture::Rig thinFlap() {
  fixture::Rig rig = fixture::flap(0.03f, 0.002f, 9);
  fixture::pose(rig, {fixture::rotationAbout({0, 0, 0}, flesh::norm({1, 2, 0.5f}), 0.9f)});
  return rig;
}
inline fixture::Rig farLimb() {
  fixture::Rig rig = bentLimb();
  fixture::placeAt(rig, fixture::kFarAway);
  return rig;
}
inline fixture::Rig openSheet() { return fixture::grid(40, 40, 0.3f); }

}  // namespace rigs
