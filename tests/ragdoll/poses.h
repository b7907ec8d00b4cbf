// Synthetic 17-point poses for the ragdoll's tests, benchmarks and tools: plain data in
// world coordinates (metres, Z up), in the body model's point order.
#pragma once

#include <array>

#include "core/math.h"
#include "ragdoll/ragdoll.h"

namespace vok::testing {

using Pose = std::array<V3, kPointCount>;

// An adult standing upright at the origin on ground at z = 0, facing +y (so the left side
// is -x), arms hanging with a slight bend, ankles 7 cm above the ground.
inline Pose standingPose() {
  return {{
      {0.f, 0.f, 0.95f},       // pelvis
      {0.f, 0.f, 1.10f},       // spine
      {0.f, 0.f, 1.32f},       // chest
      {0.f, 0.f, 1.52f},       // neck
      {0.f, 0.02f, 1.68f},     // head
      {-0.19f, 0.f, 1.45f},    // left shoulder
      {-0.22f, 0.f, 1.17f},    // left elbow
      {-0.23f, 0.02f, 0.93f},  // left wrist
      {0.19f, 0.f, 1.45f},     // right shoulder
      {0.22f, 0.f, 1.17f},     // right elbow
      {0.23f, 0.02f, 0.93f},   // right wrist
      {-0.1f, 0.f, 0.90f},     // left hip
      {-0.1f, 0.01f, 0.50f},   // left knee
      {-0.1f, 0.f, 0.07f},     // left ankle
      {0.1f, 0.f, 0.90f},      // right hip
      {0.1f, 0.01f, 0.50f},    // right knee
      {0.1f, 0.f, 0.07f},      // right ankle
  }};
}

inline const V3 kFacingY = {0.f, 1.f, 0.f};

inline Pose shifted(Pose p, V3 by) {
  for (V3& v : p) v += by;
  return p;
}

}  // namespace vok::testing
