// The behaviour controller's working set for one call, and the small vector helpers its
// sections share. Internal to the ragdoll: nothing outside src/ragdoll includes this.
#pragma once

#include <algorithm>
#include <cmath>

#include <BulletDynamics/Dynamics/btRigidBody.h>

#include "core/math.h"
#include "ragdoll/ragdoll.h"

namespace vok {

constexpr float kTotalMass = 73.6f;  // kg
constexpr float kGravityZ = 9.81f;   // m/s2
constexpr float kPi = 3.14159265f;   // rad in a half turn
constexpr V3 kUp = {0.f, 0.f, 1.f};

// Which side an arm or leg is on; -1 none.
constexpr int kLeft = 0;
constexpr int kRight = 1;
constexpr int kNoSide = -1;

// The three points of each arm and leg by side.
constexpr int kArmShoulder[2] = {kLShoulder, kRShoulder};
constexpr int kArmElbow[2] = {kLElbow, kRElbow};
constexpr int kArmWrist[2] = {kLWrist, kRWrist};
constexpr int kLegHip[2] = {kLHip, kRHip};
constexpr int kLegKnee[2] = {kLKnee, kRKnee};
constexpr int kLegAnkle[2] = {kLAnkle, kRAnkle};
constexpr int kForearmBody[2] = {kBodyLForearm, kBodyRForearm};
constexpr int kUpperArmBody[2] = {kBodyLUpperArm, kBodyRUpperArm};
constexpr int kCalfBody[2] = {kBodyLCalf, kBodyRCalf};

inline float clampf(float v, float lo, float hi) { return std::max(lo, std::min(hi, v)); }

inline V3 unitOr(V3 v, V3 fallback, float minLength = kMathDirEps) {
  const float len = vecLength(v);
  return len > minLength ? v * (1.f / len) : fallback;
}

inline V3 flat(V3 v) { return {v.x, v.y, 0.f}; }
inline float flatLength(V3 v) { return std::sqrt(v.x * v.x + v.y * v.y); }

inline V3 capped(V3 v, float cap) {
  const float len = vecLength(v);
  return len > cap ? v * (cap / len) : v;
}

// A point pulled toward an anchor until it lies within reach of it.
inline V3 withinReach(V3 anchor, V3 p, float reach) { return anchor + capped(p - anchor, reach); }

// A spin damping torque -c w on one body, taken implicitly over the call's time. The
// controller's forces are held for the whole call while the physics runs its sub-steps,
// so an explicit term that is strong against the body's own inertia would more than stop
// the spin within the call, reverse it and grow from frame to frame. The implicit form is
// the same torque for gentle gains and never overshoots.
inline V3 spinDamping(const btRigidBody* b, float c, float dt) {
  if (!b) return {};
  const btVector3 w = b->getAngularVelocity();
  const float len = w.length();
  if (!(len > kMathDirEps) || !(c > 0.f)) return {};
  const btVector3 n = w / len;
  const float invI = n.dot(b->getInvInertiaTensorWorld() * n);
  const float k = invI > 0.f ? c / (1.f + c * dt * invI) : c;
  return {-w.x() * k, -w.y() * k, -w.z() * k};
}

struct ControlCall {
  float dt = 0.f;
  V3 f = {}, s = {}, u = {};  // torso frame: forward, side (toward the left hip), up
  ControlMeasures m = {};
  V3 target[kPointCount] = {};

  // Largest tone an act of this call asks of the arms.
  float actTone = 0.f;
  // A step was processed in this call.
  bool stepping = false;
  int guardSide = kNoSide;
  int plantSide = kNoSide;
  // Envelope of the hit flinch that holds the arms which do not guard (0 = none).
  float flinch = 0.f;
  bool catchPose = false;
  bool flailPose = false;
  bool landingArms = false;
  bool carActed = false;
  // The relaxed curl replaced the arm and trunk targets; its tone floor.
  bool curl = false;
  float curlFloor = 0.f;

  // +mirrorSign for the left limb, -mirrorSign for the right.
  float mirror(const Ragdoll& rd, int side) const { return side == kLeft ? rd.mirrorSign : -rd.mirrorSign; }
  // A direction given in torso coordinates, carried into the world.
  V3 onFrame(V3 t) const { return f * t.x + s * t.y + u * t.z; }
};

// The animation's neck-to-head vector carried on the torso frame after turning its
// forward and up parts by angle a toward the forward axis (negative a looks up).
inline V3 pitchedHead(const Ragdoll& rd, const ControlCall& c, float a) {
  const V3 v = rd.animPose[kHead] - rd.animPose[kNeck];
  const float ca = std::cos(a), sa = std::sin(a);
  return c.onFrame({v.x * ca + v.z * sa, v.y, v.z * ca - v.x * sa});
}

// Head target on the neck target, pitched by a.
inline void pitchHead(const Ragdoll& rd, ControlCall& c, float a) {
  c.target[kHead] = c.target[kNeck] + pitchedHead(rd, c, a);
}

inline float animLength(const Ragdoll& rd, int a, int b) {
  return vecLength(rd.animPose[b] - rd.animPose[a]);
}
inline float pointDistance(const Ragdoll& rd, int a, int b) { return vecLength(rd.points[b] - rd.points[a]); }

// Shoulder target at the shoulder point, the wrist at w and the elbow half way plus an
// outward offset: the arm shape most acts use.
inline void reachArm(const Ragdoll& rd, ControlCall& c, int side, V3 wrist, V3 elbowOffset,
                     float elbowShare = 0.5f) {
  const V3 sp = rd.points[kArmShoulder[side]];
  c.target[kArmShoulder[side]] = sp;
  c.target[kArmWrist[side]] = wrist;
  c.target[kArmElbow[side]] = sp + (wrist - sp) * elbowShare + elbowOffset;
}

}  // namespace vok
