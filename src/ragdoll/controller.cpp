// The behaviour controller: once per step, before the physics, it measures the body,
// moves the strength, runs the mode machine, builds a target pose of the 17 points, lets
// the acts of the situation edit it or push bodies, and turns it into muscle torques,
// support forces and damping. It keeps no state of its own beyond the ragdoll's fields.
#include <btBulletDynamicsCommon.h>

#include "ragdoll/bt_convert.h"
#include "ragdoll/control_call.h"

namespace vok {

namespace {

// Below this height of the centre of mass the pendulum rate stops growing.
constexpr float kPendulumFloor = 0.4f;            // m
constexpr float kPendulumFloorRate = 4.9522724f;  // 1/s, sqrt(9.81 / 0.4)
constexpr float kCaptureSlack = 0.06f;            // m

constexpr float kStrengthFall = 0.6f;  // strength lost a second
constexpr float kStrengthRise = 0.3f;  // strength gained a second
constexpr float kShockFade = 3.f;      // shock lost a second
constexpr float kHitWindow = 1.8f;     // s

constexpr float kToneRise = 4.f;  // 1/s, the share of the gap closed a second
constexpr float kToneFall = 8.f;  // 1/s, the share of the gap closed a second

constexpr float kRunLead = 0.22f;  // m

}  // namespace

ControlMeasures Ragdoll::measure() const {
  ControlMeasures m;
  m.S = strength;
  m.T = strengthTarget;
  m.C = centreOfMass();
  m.V = meanVelocity();
  m.h = m.C.z - groundZ;
  m.w = m.h > kPendulumFloor ? std::sqrt(kGravityZ / m.h) : kPendulumFloorRate;
  m.P = {m.C.x + m.V.x / m.w, m.C.y + m.V.y / m.w, 0.f};

  m.ankleL = points[kLAnkle];
  m.ankleR = points[kRAnkle];
  const float abx = m.ankleR.x - m.ankleL.x, aby = m.ankleR.y - m.ankleL.y;
  const float ab2 = abx * abx + aby * aby;
  float t = 0.f;
  if (ab2 > 1e-6f) t = clampf(((m.P.x - m.ankleL.x) * abx + (m.P.y - m.ankleL.y) * aby) / ab2, 0.f, 1.f);
  const float ex = m.P.x - (m.ankleL.x + t * abx), ey = m.P.y - (m.ankleL.y + t * aby);
  m.E = std::max(std::sqrt(ex * ex + ey * ey) - kCaptureSlack, 0.f);

  m.a = std::min(m.ankleL.z, m.ankleR.z) - groundZ;
  m.ankleMid = (m.ankleL + m.ankleR) * 0.5f;
  m.pelvis = points[kPelvis];
  m.chest = points[kChest];
  const V3 up = m.chest - m.pelvis;
  const float upLen = vecLength(up);
  m.Uz = upLen > kMathDirEps ? up.z / upLen : 0.f;
  m.p = m.pelvis.z - groundZ;
  const V3 lean = m.chest - m.ankleMid;
  const float leanLen = vecLength(lean);
  m.leanZ = leanLen > kMathDirEps ? lean.z / leanLen : 0.f;

  const TorsoFrame F = frame();
  m.fh = unitOr(flat(F.forward), {1.f, 0.f, 0.f});
  m.sh = unitOr(flat(F.side), {1.f, 0.f, 0.f});
  m.v = flatLength(m.V);
  m.speed = vecLength(m.V);
  m.minFoot = std::min(footSupport[0], footSupport[1]);
  return m;
}

void Ragdoll::control(float dt) {
  if (!built) return;
  running = 0;
  runLead = kRunLead;
  carPushing = 0;

  ControlCall c;
  c.dt = dt;
  {
    const TorsoFrame F = frame();
    c.f = F.forward;
    c.s = F.side;
    c.u = F.up;
  }

  if (dead) deadTime += dt;

  strengthTarget = std::max(strengthTarget - dt * strengthDecay, 0.f);
  if (strengthTarget < strength) {
    const float rate = dead ? deadStrengthRate : kStrengthFall;
    strength = std::max(strengthTarget, strength - rate * dt);
  } else {
    strength = std::min(strengthTarget, strength + kStrengthRise * dt);
  }

  c.m = measure();

  pushTime += dt;
  // The seconds since the launch, in every mode: a body that stays on its feet or is already down
  // leaves the thrown sub-steps and the guarding arms behind in time too.
  if (thrown) thrownTime += dt;
  hitShock = std::max(hitShock - kShockFade * dt, 0.f);
  if (hitTime >= 0.f) {
    hitTime += dt;
    if (hitTime > kHitWindow) hitTime = -1.f;
  }

  const float tone = runModeMachine(c.m, dt);
  stiffness += (tone - stiffness) * std::min((tone > stiffness ? kToneRise : kToneFall) * dt, 1.f);

  // The animation's pose laid onto the body's own torso frame.
  const V3 pelvis = points[kPelvis];
  for (int i = 0; i < kPointCount; ++i) c.target[i] = pelvis + c.onFrame(animPose[i]);

  poseOfMode(c);
  standingActs(c);
  if (mode == kModeGround)
    groundActs(c);
  else if (mode == kModeStep)
    stepAct(c);
  else if (mode == kModeFall)
    fallActs(c);
  if (mode != kModeFall) highFall = 0;
  carActs(c);
  thrownGuard(c);
  burningActs(c);
  muscles(c);
}

void Ragdoll::modeTransition(int newMode) {
  mode = newMode;
  modeTime = 0.f;
  stepFoot = -1;
}

void Ragdoll::torqueImpulse(int body, V3 impulse) {
  if (body < 0 || body >= kBodyCount || !bodies[body]) return;
  bodies[body]->applyTorqueImpulse(toBt(impulse));
}

}  // namespace vok
