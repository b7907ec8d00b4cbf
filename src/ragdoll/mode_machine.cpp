// The mode machine: whether the body stands, steps, falls, lies limp or acts on the
// ground, decided once per controller call from the measures, and the muscle tone of the
// call that follows from the mode. It never stands a body up again once it is down: the
// get-up is the game's own animation.
#include <btBulletDynamicsCommon.h>

#include "ragdoll/bt_convert.h"
#include "ragdoll/control_call.h"

namespace vok {

namespace {

constexpr float kNoWater = -1e8f;           // m, a water height below any ground: no water
constexpr float kWaterPelvisMargin = 0.2f;  // m
constexpr float kWaterFallGrace = 0.35f;    // s

constexpr float kBalancedSpeed = 0.4f;     // m/s
constexpr float kBalancedError = 0.15f;    // m
constexpr float kBalancedUpright = 0.85f;  // no unit, the pelvis-to-chest vector's z
constexpr float kBalancedHeight = 0.8f;    // no unit, a share of the standing height

constexpr float kTiltLost = 0.3f;                // s
constexpr float kLeanSlight = 0.86f;             // no unit, the lean vector's z
constexpr float kLeanStrong = 0.75f;             // no unit, the lean vector's z
constexpr float kUnbalancedLimit = 0.28f;        // s
constexpr float kUnbalancedLimitBurning = 0.2f;  // s

constexpr float kBigKnock = 1.35f;      // no unit, the knock's size (its severity + 0.5)
constexpr float kBigKnockFrom = 0.06f;  // s
constexpr float kBigKnockTo = 0.1f;     // s
constexpr float kDeathDelay = 0.05f;    // s

constexpr float kCaptureStepError = 0.16f;  // m
constexpr float kAnimStepAfter = 0.25f;     // s
constexpr int kAnimStepMax = 12;
constexpr float kAnimStepSpeed = 0.3f;    // m/s
constexpr float kAnimStepOff = 0.17f;     // m
constexpr float kStepFootHeight = 0.07f;  // m

constexpr float kActiveStrength = 0.12f;  // strength 0..1
constexpr float kSettleAfter = 0.6f;      // s
constexpr float kSettleSpeed = 0.8f;      // m/s
constexpr float kSettleHeight = 0.45f;    // m
constexpr float kSettleTime = 0.3f;       // s

constexpr float kGiveUpStrength = 0.3f;  // strength 0..1

}  // namespace

float Ragdoll::runModeMachine(const ControlMeasures& m, float dt) {
  const float S = m.S, T = m.T;
  const bool standingMode = mode == kModeStand || mode == kModeStep;

  // Balanced time: what the reaction code waits for before it hands a body back.
  if (pushTime <= pushLength || !standingMode) {
    balancedTime = 0.f;
  } else if (m.v < kBalancedSpeed && m.E < kBalancedError && m.Uz > kBalancedUpright &&
             m.p > kBalancedHeight * standHeight) {
    balancedTime += dt;
  } else {
    balancedTime = 0.f;
  }

  inWaterBefore = inWater;
  const bool wet = waterZ > kNoWater && m.pelvis.z < waterZ + kWaterPelvisMargin;
  if (!wet) {
    inWater = 0;
    waterTime = 0.f;
  } else {
    inWater = 1;
    waterTime += dt;
  }

  // Water takes a standing body down at once, a falling one after a short grace.
  auto goDownInWater = [&] {
    modeTransition(dead ? kModeLimp : kModeGround);
    crawling = 0;
    tiltTime = 0.f;
  };

  // The knock and death rules end in one of these.
  auto deathFall = [&](bool kick) {
    modeTransition(kModeFall);
    fallLimp = deathFallForward;
    const float kx = knockDir.x, ky = knockDir.y, kl = std::sqrt(kx * kx + ky * ky);
    if (!kick || fallLimp || !(kl > 0.1f)) return;
    const V3 d = {kx / kl, ky / kl, 0.f};
    const V3 axis = cross(kUp, d);
    torqueImpulse(kBodyChest, axis * (2.4f * knockSize));
    torqueImpulse(kBodyPelvis, axis * (1.6f * knockSize));
    btRigidBody* chest = bodies[kBodyChest];
    if (chest && chest->getInvMass() > 0.f)
      chest->applyCentralImpulse(toBt(d * (0.6f / chest->getInvMass())));
  };
  auto standAndStep = [&] {
    if (mode == kModeStand) {
      if (m.E > kCaptureStepError) {
        mode = kModeStep;
        modeTime = 0.f;
        return;
      }
      if (!(modeTime > kAnimStepAfter && stepCount < kAnimStepMax && m.v < kAnimStepSpeed)) return;
      for (int foot = kLeft; foot <= kRight; ++foot) {
        const int ankle = kLegAnkle[foot];
        const V3 target = {m.pelvis.x + m.fh.x * animPose[ankle].x + m.sh.x * animPose[ankle].y,
                           m.pelvis.y + m.fh.y * animPose[ankle].x + m.sh.y * animPose[ankle].y, 0.f};
        const V3 at = foot == kLeft ? m.ankleL : m.ankleR;
        if (flatLength(at - target) > kAnimStepOff && footSupport[foot] > 0.5f) {
          mode = kModeStep;
          modeTime = 0.f;
          stepFoot = foot;
          stepTime = 0.f;
          animStep = 1;
          stepTarget[0] = target.x;
          stepTarget[1] = target.y;
          stepTargetZ = groundZ + kStepFootHeight;
          return;
        }
      }
    } else if (mode == kModeStep) {
      if (!animStep && m.E < 0.1f && m.v < 0.5f && stepTime > 0.25f) {
        mode = kModeStand;
        modeTime = 0.f;
      }
    }
  };
  auto giveUpOr = [&] {
    if (knockTime > giveUpTime) {
      strengthTarget = std::min(T, kGiveUpStrength);
      modeTransition(kModeFall);
    } else {
      standAndStep();
    }
  };
  auto bigKnock = [&] {
    if (knockSize > kBigKnock && knockTime > kBigKnockFrom && knockTime < kBigKnockTo && !knockFallDone) {
      knockFallDone = 1;
      modeTransition(kModeFall);
      return true;
    }
    return false;
  };
  auto knockRules = [&] {
    if (!dead) {
      bigKnock();
      if (mode == kModeFall) return;
      giveUpOr();
      return;
    }
    if (bigKnock()) {
      if (deadTime > kDeathDelay)
        deathFall(true);
      else
        standAndStep();
      return;
    }
    if (deadTime <= kDeathDelay) {
      if (mode != kModeFall) giveUpOr();
      return;
    }
    deathFall(true);
  };
  auto deathRules = [&] {
    if (dead && deadTime > kDeathDelay)
      deathFall(false);
    else
      standAndStep();
  };
  auto knockOrDeathRules = [&] {
    if (knockActive)
      knockRules();
    else
      deathRules();
  };

  auto fallRules = [&] {
    if ((burning || dyingAct) && S > kActiveStrength) {
      if (modeTime <= kWaterFallGrace) {
        settleTime = 0.f;
        return;
      }
      if (m.p < 0.4f) {
        modeTransition(kModeGround);
        return;
      }
    }
    if (modeTime > kSettleAfter && m.speed < kSettleSpeed && m.p < kSettleHeight) {
      settleTime += dt;
      if (settleTime > kSettleTime) modeTransition(S > kActiveStrength ? kModeGround : kModeLimp);
    } else {
      settleTime = 0.f;
    }
  };
  auto limpRules = [&] {
    if (!dead && !dyingAct && S > 0.3f && T > 0.3f && modeTime > 0.5f) modeTransition(kModeGround);
  };
  auto groundRules = [&] {
    if (S < kActiveStrength) modeTransition(kModeLimp);
  };

  switch (mode) {
    case kModeStand:
    case kModeStep: {
      if (wet) {
        goDownInWater();
        break;
      }
      float limit = 0.25f * m.v + 1.6f * (0.35f + 0.3f * S);
      const bool gripHeld = carGrip[0] || carGrip[1];
      if (legFilterOn) limit += gripHeld ? 0.8f : 0.25f;
      bool mustFall = m.E > limit || m.p < 0.6f * standHeight || m.Uz < 0.5f || S < 0.22f ||
                      (m.a >= 0.16f && m.p < 0.8f * standHeight);
      if (!mustFall) mustFall = burning && m.Uz < 0.9f;
      const float lean = std::min(m.Uz, m.leanZ);

      bool lost;
      if (legFilterOn) {
        tiltTime = std::max(tiltTime - 2.f * dt, 0.f);
        const bool held = gripHeld && m.Uz > 0.35f && m.p > 0.4f * standHeight;
        lost = !held && (tiltTime > kTiltLost || mustFall);
      } else {
        if (lean < kLeanSlight)
          tiltTime += lean < kLeanStrong ? 2.f * dt : dt;
        else
          tiltTime = std::max(tiltTime - 2.f * dt, 0.f);
        lost = tiltTime > kTiltLost || mustFall;
      }

      if (lost) {
        unbalancedTime += dt;
        if (unbalancedTime > (burning ? kUnbalancedLimitBurning : kUnbalancedLimit)) {
          modeTransition(kModeFall);
          knockOrDeathRules();
          break;
        }
      } else {
        unbalancedTime = 0.f;
      }

      if (m.minFoot < 0.45f && knockActive && knockTime > 0.18f) {
        modeTransition(kModeFall);
        fallLimp = S > 0.35f && !dead;
      }
      knockOrDeathRules();
      break;
    }
    case kModeFall:
      if (wet && waterTime > kWaterFallGrace)
        goDownInWater();
      else
        fallRules();
      break;
    case kModeLimp:
      if (wet) tiltTime = 0.f;
      limpRules();
      break;
    case kModeGround:
      if (wet) tiltTime = 0.f;
      groundRules();
      break;
    case kModeKneel:
      if (wet)
        goDownInWater();
      else
        kneelRules(m, dt);
      break;
    default: break;
  }

  if (mode == kModeFall || mode == kModeLimp || mode == kModeGround || mode == kModeKneel) ignoreAnim = 1;
  return toneOfMode(m);
}

// Nothing enters the kneel; a body put there by other code kneels until it is too weak
// or tips over.
void Ragdoll::kneelRules(const ControlMeasures& m, float dt) {
  kneelTimer += dt;
  if (kneelTimer > kneelTime) strengthTarget = std::min(m.T, kGiveUpStrength);
  if (m.S < 0.42f || m.Uz < 0.45f || m.E > 0.9f) modeTransition(kModeFall);
}

float Ragdoll::toneOfMode(const ControlMeasures& m) const {
  const float S = m.S;
  float g;
  switch (mode) {
    case kModeLimp: return 0.f;
    case kModeFall: g = (highFall && m.p > 0.5f) ? 0.85f * S : 0.55f * S; break;
    case kModeGround:
      g = getUpSide ? 0.85f * S : (crawling || burning || dyingAct) ? 0.7f * S : 0.35f * S;
      break;
    default: g = S; break;
  }
  g = std::min(g + 0.04f, 1.f);
  if (dyingAct) g = std::max(g, S < 0.4f ? 0.25f + 0.35f * S / 0.4f : 0.6f);
  return g;
}

}  // namespace vok
