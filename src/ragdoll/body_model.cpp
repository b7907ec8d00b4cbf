// The 17-point body model, the torso frame and the ragdoll's own random generator.
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include <cmath>

#include "ragdoll/bt_convert.h"
#include "ragdoll/ragdoll.h"

namespace vok {

const int g_ragdollBoneIds[kPointCount] = {
    2,  3,  4,  5, 8,  // pelvis, spine, chest, neck, head
    32, 33, 34,        // left shoulder, elbow, wrist
    22, 23, 24,        // right shoulder, elbow, wrist
    41, 42, 43,        // left hip, knee, ankle
    51, 52, 53,        // right hip, knee, ankle
};

const BodyDef g_bodyDefs[kBodyCount] = {
    {kPelvis, kSpine, -1, 0.12f, 14.f},
    {kChest, kNeck, kBodyAbdomen, 0.135f, 12.f},
    {kNeck, kHead, kBodyChest, 0.10f, 5.f},
    {kLShoulder, kLElbow, kBodyChest, 0.055f, 2.5f},
    {kLElbow, kLWrist, kBodyLUpperArm, 0.045f, 1.8f},
    {kRShoulder, kRElbow, kBodyChest, 0.055f, 2.5f},
    {kRElbow, kRWrist, kBodyRUpperArm, 0.045f, 1.8f},
    {kLHip, kLKnee, kBodyPelvis, 0.085f, 8.f},
    {kLKnee, kLAnkle, kBodyLThigh, 0.065f, 4.5f},
    {kRHip, kRKnee, kBodyPelvis, 0.085f, 8.f},
    {kRKnee, kRAnkle, kBodyRThigh, 0.065f, 4.5f},
    {kSpine, kChest, kBodyPelvis, 0.13f, 9.f},
};

const char* const g_ragdollModeNames[6] = {"stand", "step", "fall", "limp", "kneel", "ground"};

namespace {

// Unit vector with a fixed fallback; the torso frame must always have three axes.
V3 unitOr(V3 v, V3 fallback) {
  float len = vecLength(v);
  return len >= kMathDirEps ? v * (1.f / len) : fallback;
}

}  // namespace

TorsoFrame Ragdoll::frame() const {
  const V3 p0 = points[kPelvis];
  TorsoFrame f;
  f.up = unitOr(points[kChest] - p0, {1.f, 0.f, 0.f});
  V3 h = points[kLHip] - points[kRHip];
  h -= f.up * dot(h, f.up);
  f.side = unitOr(h, {1.f, 0.f, 0.f});
  V3 c = cross(f.side, f.up);
  float len = vecLength(c);
  f.forward = len >= kMathDirEps ? c * (sideSign / len) : V3{sideSign, 0.f, 0.f};
  return f;
}

float Ragdoll::rnd() {
  // Single precision on purpose: both builds then draw the same sequence.
  seed = std::fmod(seed * 9301.f + 49297.f, 233280.f);
  return seed / 233280.f;
}

V3 Ragdoll::centreOfMass() const {
  V3 sum = {};
  float total = 0.f;
  for (int i = 0; i < kBodyCount; ++i) {
    if (!bodies[i]) continue;
    sum += fromBt(bodies[i]->getCenterOfMassPosition()) * g_bodyDefs[i].mass;
    total += g_bodyDefs[i].mass;
  }
  return total > 0.f ? sum * (1.f / total) : sum;
}

V3 Ragdoll::meanVelocity() const {
  V3 sum = {};
  float total = 0.f;
  for (int i = 0; i < kBodyCount; ++i) {
    if (!bodies[i]) continue;
    sum += fromBt(bodies[i]->getLinearVelocity()) * g_bodyDefs[i].mass;
    total += g_bodyDefs[i].mass;
  }
  return total > 0.f ? sum * (1.f / total) : sum;
}

}  // namespace vok
