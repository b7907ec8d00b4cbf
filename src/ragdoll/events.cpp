// What happens to the body from outside: death, a launch out of a vehicle, a blast, a
// long drop, fire. Every draw comes from the ragdoll's own generator, so a reaction with
// the same seed and inputs repeats exactly.
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>

#include "ragdoll/bt_convert.h"
#include "ragdoll/ragdoll.h"

namespace vok {

namespace {

constexpr float kBurningThroesMin = 1.8f;  // s
constexpr float kShortThroes = 0.05f;      // s
// Equals 1 / kShortThroes, so the rate die() picks doesn't jump where its two formulas meet: a
// strength of 1 is gone in 0.05 s either way.
constexpr float kQuickDeathRate = 20.f;    // strength lost a second

V3 unitOr(V3 v, V3 fallback) {
  float len = vecLength(v);
  return len >= kMathDirEps ? v * (1.f / len) : fallback;
}

float clampf(float v, float lo, float hi) { return std::max(lo, std::min(hi, v)); }

}  // namespace

// Enters the fall by setting the mode fields directly, as modeTransition does, and also turns the
// animation off. It leaves thrown, startPhase and highFall to the caller.
void Ragdoll::fallBookkeeping() {
  knockFallDone = 1;
  mode = kModeFall;
  modeTime = 0.f;
  stepFoot = -1;
  ignoreAnim = 1;
  settleTime = 0.f;
}

void Ragdoll::die(float throes) {
  if (dead) return;
  dead = 1;
  deadTime = 0.f;
  startPhase = 0;
  if (throes < 0.f) {
    throesLength = 0.3f + 0.3f * rnd();
    if (burning) {
      throesOn = dyingAct = 1;
      throesLength = 2.2f + 1.8f * rnd();
      throesTime = -0.8f * throesLength;
      groundActTime = groundActLength;
    }
  } else {
    throesLength = throes;
    if (burning) {
      throesOn = dyingAct = 1;
      throesLength = std::max(throes, kBurningThroesMin);
      throesTime = -0.8f * throesLength;
      groundActTime = groundActLength;
    }
  }

  // A knock across the body's facing makes a forward collapse less likely.
  float k = 0.f;
  if (knockActive) {
    const V3 f = frame().forward;
    const float len = std::sqrt(f.x * f.x + f.y * f.y);
    const float fx = len >= kMathDirEps ? f.x / len : 1.f;
    const float fy = len >= kMathDirEps ? f.y / len : 0.f;
    // The absolute cosine between the knock and the horizontal facing: 1 for a knock along the
    // facing, from the front or the back, and 0 for one from the side. A facing that points
    // straight up or down counts as world x.
    k = std::fabs(knockDir.x * fx + knockDir.y * fy);
  }
  strengthTarget = 0.f;
  // With k = 0 the draw must beat 0.25, so about 75 % fall forward; with k = 1 it must beat 0.7,
  // which leaves about 30 %.
  deathFallForward = rnd() > 0.25f + 0.45f * k;
  // A full strength of 1 runs out just as the throes end: 0.4 s gives a rate of 2.5. Very short or
  // zero throes take the fixed rate, which also avoids a division by zero.
  deadStrengthRate = throesLength > kShortThroes ? 1.f / throesLength : kQuickDeathRate;
  // Scaled from the present strength instead, so that a weakened body still lasts the whole act:
  // 0.6 over 3 s drains at 0.2 a second. Below 0.3 the floor applies and strength runs out before
  // the end.
  if (dyingAct) deadStrengthRate = std::max(strength, 0.3f) / throesLength;
}

// Replaces the velocities of the bodies outright, so earlier motion is lost. Only velocity, not
// extra, decides the direction and the severity.
void Ragdoll::bail(V3 velocity, V3 extra, float spin) {
  if (!built) return;
  const float s = std::sqrt(velocity.x * velocity.x + velocity.y * velocity.y);
  const V3 d = s <= 0.2f ? frame().forward : V3{velocity.x / s, velocity.y / s, 0.f};
  const float r = rnd();
  // Tumbling forward over the direction of travel, with a random yaw.
  const V3 w = V3{-d.y, d.x, 0.f} * spin + V3{0.f, 0.f, 0.6f * spin * (r - 0.5f)};
  const V3 c = centreOfMass();
  const V3 lift = {0.f, 0.f, 0.04f * s + 0.6f};
  for (btRigidBody* b : bodies) {
    if (!b) continue;
    const V3 p = fromBt(b->getCenterOfMassPosition());
    b->setAngularVelocity(toBt(w));
    // The cross term gives each part the speed it has in one rigid turn about the centre of mass,
    // so the spin doesn't pull the joints apart.
    b->setLinearVelocity(toBt(cross(w, p - c) + velocity + extra + lift));
  }
  thrown = 1;
  thrownTime = 0.f;
  // 12 m/s or more counts as 1, and a worse earlier throw is kept.
  const float severity = std::max(std::min(s / 12.f, 1.f), thrownSeverity);
  thrownSeverity = severity;
  thrownDir = d;
  groundFriction = 0.35f;
  fallBookkeeping();
  strengthTarget = std::max(strengthTarget - 0.25f * severity, 0.3f);
}

void Ragdoll::blast(V3 centre, float speed, float lift, float spin) {
  if (!built || !bodies[kBodyPelvis]) return;
  const V3 pelvis = fromBt(bodies[kBodyPelvis]->getCenterOfMassPosition());
  float dx = pelvis.x - centre.x, dy = pelvis.y - centre.y;
  if (std::sqrt(dx * dx + dy * dy) < 0.05f) {
    // Right on the centre: any direction will do, taken from the generator's state
    // without drawing from it.
    const float t = seed * 6.28f;
    dx = std::cos(t);
    dy = std::sin(t);
  }
  const V3 dir = unitOr({dx, dy, 0.f}, {1.f, 0.f, 0.f});

  const float r0 = vecLength(pelvis - centre);
  for (int i = 0; i < kBodyCount; ++i) {
    btRigidBody* b = bodies[i];
    if (!b) continue;
    const V3 p = fromBt(b->getCenterOfMassPosition());
    const float ri = vecLength(p - centre);
    // Parts nearer the blast than the pelvis are hit harder: 0.5 m nearer gives 1.3, 0.5 m farther
    // gives 0.7.
    const float fi = clampf(1.f + 0.6f * (r0 - ri), 0.65f, 1.4f);
    const float hi = 0.8f + 0.5f * clampf(1.f - (p.z - groundZ) / 1.4f, 0.f, 1.f);
    // Normalised after the lift is added, so lift tilts the push without making it stronger. Low
    // parts are tilted more: hi is 1.3 at the ground and 0.8 from 1.4 m up.
    const V3 u = unitOr({dir.x, dir.y, hi * lift}, {1.f, 0.f, 0.f});
    b->applyCentralImpulse(toBt(u * (fi * speed * g_bodyDefs[i].mass)));
  }

  const float r1 = rnd(), r2 = rnd();
  const float k = (0.8f + 0.4f * r1) * spin * 3.2f;
  const V3 w = {-dir.y * k, dir.x * k, 2.f * spin * (r2 - 0.5f)};
  const V3 c = centreOfMass();
  // Must be read after the impulses and before the loop below, which changes the velocities it
  // averages.
  const V3 vm = meanVelocity();
  for (btRigidBody* b : bodies) {
    if (!b) continue;
    const V3 p = fromBt(b->getCenterOfMassPosition());
    const V3 v = fromBt(b->getLinearVelocity());
    // Keeps the common motion but only 30 % of each part's own deviation from it, then adds one
    // shared tumble, so that the body flies as a whole with a little scatter in the limbs.
    b->setLinearVelocity(toBt(vm + (v - vm) * 0.3f + cross(w, p - c)));
    b->setAngularVelocity(b->getAngularVelocity() * 0.3f + toBt(w));
  }

  thrown = 1;
  thrownTime = 0.f;
  const float severity = std::max(std::min(speed / 7.f, 1.f), thrownSeverity);
  thrownSeverity = severity;
  thrownDir = dir;
  // A slower blast leaves the mode alone, yet the body still counts as thrown and knocked.
  if (speed > 4.f) fallBookkeeping();
  strengthTarget = std::max(strengthTarget - 0.35f * severity, 0.f);

  knockActive = 1;
  knockDir = dir;
  knockTime = 0.f;
  knockKind = kChest;
  knockSize = std::max(severity + 0.5f, knockSize);
}

void Ragdoll::fallStart(V3 velocity) {
  if (!built) return;
  const float s = std::sqrt(velocity.x * velocity.x + velocity.y * velocity.y);
  const V3 forward = frame().forward;
  const V3 horizontal = s > 0.f ? V3{velocity.x / s, velocity.y / s, 0.f} : forward;
  // The tumble follows the travel only above 0.3 m/s, while thrownDir below already does so above
  // 0.2 m/s.
  const V3 d = s <= 0.3f ? forward : horizontal;
  const V3 a = {-d.y, d.x, 0.f};

  float m = 0.25f * s + 1.4f * rnd() + 0.6f;
  // About one fall in five tumbles backward.
  if (rnd() >= 0.8f) m = -m;
  const float y = 0.9f * (rnd() - 0.5f);
  const float z = 1.6f * (rnd() - 0.5f);
  const V3 w = a * m + d * y + V3{0.f, 0.f, z};

  const V3 c = centreOfMass();
  for (btRigidBody* b : bodies) {
    if (!b) continue;
    const V3 p = fromBt(b->getCenterOfMassPosition());
    b->setAngularVelocity(toBt(w));
    b->setLinearVelocity(toBt(cross(w, p - c) + velocity));
  }

  // The flail takes its phase from this time, so a random start keeps bodies from moving alike.
  highFallTime = 6.f * rnd();
  flailSign = m >= 0.f ? 1.f : -1.f;
  legFlailRate[0] = 0.85f + 0.3f * rnd();
  legFlailRate[1] = 0.85f + 0.3f * rnd();
  landingPose = 0;

  thrown = 1;
  thrownTime = 0.f;
  highFall = 1;
  thrownDir = s <= 0.2f ? forward : horizontal;
  thrownSeverity = std::max(0.35f, thrownSeverity);
  fallBookkeeping();
  startPhase = 1;
}

void Ragdoll::setBurning(bool on) {
  if (on && !burning) {
    ignoreAnim = 1;
    neutralStance();
    burnTime = burnTurnTimer = rollTime = 0.f;
    rollSign = rnd() < 0.5f ? 1 : -1;
    groundActTime = groundActLength = 0.f;
    const float r = rnd();
    // One draw against running totals: the acts 0 to 5 get 20, 22, 12, 12, 17 and 17 %.
    burnAct = r < 0.2f ? 0 : r < 0.42f ? 1 : r < 0.54f ? 2 : r < 0.66f ? 3 : r < 0.83f ? 4 : 5;
    burnTurnRate = 0.8f + 0.6f * rnd();
    if (rnd() >= 0.5f) burnTurnRate = -burnTurnRate;
    burnVigour = 0.7f + 0.6f * rnd();
    burnPace = 0.7f + 0.7f * rnd();
    burnPhase = 6.28f * rnd();
    const float t = 6.2832f * rnd();
    burnHeading = {std::cos(t), std::sin(t), 0.f};
    switch (burnAct) {
      case 0:
      case 4: burnActLength = 1.6f + 1.6f * rnd(); break;
      case 1: burnActLength = 1.2f + 1.5f * rnd(); break;
      case 2: burnActLength = 0.3f + 0.4f * rnd(); break;
      case 3: burnActLength = 0.4f + 0.5f * rnd(); break;
      default: burnActLength = 1.1f + 1.1f * rnd(); break;
    }
  }
  burning = on ? 1 : 0;
}

void Ragdoll::neutralStance() {
  V3* a = animPose;
  // Bone lengths are read before any point is overwritten, so the upright pose keeps the body's
  // proportions. The arm points are not touched.
  const float l1 = vecLength(a[kSpine] - a[kPelvis]);
  const float l2 = vecLength(a[kChest] - a[kSpine]);
  const float l3 = vecLength(a[kNeck] - a[kChest]);
  const float l4 = vecLength(a[kHead] - a[kNeck]);
  a[kPelvis] = {0.f, 0.f, 0.f};
  a[kSpine] = {0.f, 0.f, l1};
  a[kChest] = {0.01f, 0.f, l1 + l2};
  a[kNeck] = {0.03f, 0.f, l1 + l2 + l3};
  a[kHead] = {0.2f * l4 + 0.03f, 0.f, l1 + l2 + l3 + 0.98f * l4};
  headFwd = {0.1f, 0.f, 0.995f};
  static const int legs[2][3] = {{kLHip, kLKnee, kLAnkle}, {kRHip, kRKnee, kRAnkle}};
  for (const auto& leg : legs) {
    V3& hip = a[leg[0]];
    V3& knee = a[leg[1]];
    V3& ankle = a[leg[2]];
    const float thigh = vecLength(knee - hip);
    const float calf = vecLength(ankle - knee);
    hip.x = 0.f;
    knee = {0.03f, 1.1f * hip.y, hip.z - 0.995f * thigh};
    ankle = {0.f, 1.1f * hip.y, knee.z - 0.995f * calf};
  }
}

}  // namespace vok
