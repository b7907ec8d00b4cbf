// What a burning body does: one of six acts while it stands (chosen when the fire
// starts), changing acts on the ground, the stagger pushes and the kick of its fall; the
// dying act of a body that died burning, fading with its strength; twitches; and the
// death throes.
#include <btBulletDynamicsCommon.h>

#include "ragdoll/bt_convert.h"
#include "ragdoll/control_call.h"

namespace vok {

namespace {

// Each call advances burnTime and derives two signals from it: a slow intensity v and a faster
// phase w, which drive the pushes, limb targets and twitches. Standing acts steer through
// runVelocity and the push fields, and end by asking for a fall; ground acts are redrawn when
// their time runs out. Most poses are only targets in ControlCall plus a tone, while rolling,
// pushing up and twitching act on the rigid bodies directly. The throes run after the acts and
// share twitchTimer with them.
enum BurnAct : int {
  kRunsBlind = 0,
  kBeatsAtFlames = 1,
  kSinksToKnees = 2,
  kDropsAndRolls = 3,
  kRunsInCircles = 4,
  kBacksAway = 5,
};

// Values must stay 0 to 5 without gaps, because burningActs wraps groundAct modulo 6 and moves to
// another act by adding to the number.
enum GroundAct : int {
  kRolls = 0,
  kWrithes = 1,
  kCurlsUp = 2,
  kCrawls = 3,
  kPushesUp = 4,
  kReachesOut = 5,
};

constexpr float kDyingFadeOut = 0.1f;  // strength 0..1
// The throes weaken linearly toward this time, so at 0.8 s a twitch has half its starting size.
constexpr float kThroesEnd = 1.6f;     // s

// Direction from three centred draws. The fallback axis covers draws that all land close to 0.5,
// where the vector is too short to normalise.
V3 randomUnit(Ragdoll& rd) {
  const float x = rd.rnd() - 0.5f, y = rd.rnd() - 0.5f, z = rd.rnd() - 0.5f;
  return unitOr({x, y, z}, {1.f, 0.f, 0.f});
}

}  // namespace

// The order inside matters: the ground act is settled first, then arms, head, legs and twitches
// all read the same local choice. Head targets are built on the neck target, so any shift of the
// neck has to come before them.
void Ragdoll::burningActs(ControlCall& c) {
  const float dt = c.dt, S = c.m.S;
  const V3 f = c.f, s = c.s, u = c.u;
  V3* t = c.target;

  // Cleared before acting is worked out, so a dead body whose strength has faded skips the whole
  // block in this same call.
  if (dyingAct && S < kDyingFadeOut) dyingAct = 0;
  const bool acting = dyingAct || (burning && !dead);

  if (acting) {
    burnTime += dt;
    const float b = burnTime;
    float q = S;
    // A dying body's drive starts at 0.7 and falls to zero over throesLength, but not below its
    // strength. With throesLength 2, deadTime 1 and S 0.2, q is 0.35. The 0.5 floor keeps the
    // division away from zero.
    if (dyingAct) q = std::max(std::max(0.7f * (1.f - deadTime / std::max(throesLength, 0.5f)), 0.f), S);
    // The product of the sines stays within -1 to 1, so v swings between 0.3 and 1.0 times
    // burnVigour.
    float v =
        (0.65f + 0.35f * std::sin(burnPhase + 1.7f * burnPace * b) * std::sin(0.63f * b + 2.f * burnPhase)) *
        burnVigour;
    // Has an effect only below S 0.2: at S 0.1 the factor is 0.75.
    if (dyingAct) v *= std::min(S / 0.4f + 0.5f, 1.f);
    const float w = 7.f * burnPace * b;
    const bool standing = mode == kModeStand || mode == kModeStep || mode == kModeKneel;
    // The second modulo brings negative values into range as well: -1 becomes 5.
    const int act = ((groundAct % 6) + 6) % 6;

    if (mode == kModeStand || mode == kModeStep) {
      burnTurnTimer -= dt;
      const V3 backward = unitOr(-flat(f), {-1.f, 0.f, 0.f});
      if (burnAct == kRunsBlind || burnAct == kRunsInCircles) {
        if (burnAct == kRunsInCircles) {
          // Turns the heading about the vertical by rate times dt. Normalising the result keeps
          // rounding from changing its length over many calls.
          const float turn = dt * burnTurnRate, ct = std::cos(turn), st = std::sin(turn);
          burnHeading =
              unitOr({burnHeading.x * ct - burnHeading.y * st, burnHeading.x * st + burnHeading.y * ct, 0.f},
                     {1.f, 0.f, 0.f});
        }
        running = 1;
        const float speed = burnAct == kRunsInCircles ? 2.1f : 2.6f;
        runVelocity = burnHeading * (speed * std::min(v, 1.2f));
        // When the timer runs out the runner veers by a random angle to either side and is pushed
        // along the new heading, which makes the path uneven.
        if (burnTurnTimer <= 0.f) {
          const float turn = 0.9f * (rnd() - 0.5f), ct = std::cos(turn), st = std::sin(turn);
          burnHeading =
              unitOr({burnHeading.x * ct - burnHeading.y * st, burnHeading.x * st + burnHeading.y * ct, 0.f},
                     {1.f, 0.f, 0.f});
          pushDir = burnHeading;
          pushTime = 0.f;
          pushLength = 0.45f;
          pushForce = v * (1.2f * rnd() + 2.2f);
          burnTurnTimer = 0.32f + 0.1f * rnd();
        }
      } else if (burnAct == kBacksAway) {
        running = 1;
        // The limit is 1.3 times 1.2, so backing away stops gaining speed at the same v of 1.2 as
        // running does.
        runVelocity = backward * std::min(1.3f * v, 1.56f);
        if (burnTurnTimer <= 0.f) {
          pushDir = backward;
          pushTime = 0.f;
          pushLength = 0.4f;
          pushForce = v * (1.2f + 0.8f * rnd());
          burnTurnTimer = 0.4f + 0.2f * rnd();
        }
      } else if (burnTurnTimer <= 0.f) {
        const float angle = 2.f * kPi * rnd();
        pushDir = {std::cos(angle), std::sin(angle), 0.f};
        pushTime = 0.f;
        pushLength = 0.5f + 0.3f * rnd();
        pushForce = v * (rnd() + 1.2f);
        if (burnAct == kSinksToKnees) pushForce *= 0.5f;
        // Dividing by the pace makes hurried bodies stagger more often: a pace of 2 halves the
        // wait.
        burnTurnTimer = (0.35f * rnd() + 0.45f) / burnPace;
      }

      if (burnTime > burnActLength) {
        modeTransition(kModeFall);
        V3 kick = {};
        bool kicks = false;
        if (burnAct == kSinksToKnees) {
          fallLimp = 1;
        } else if (burnAct == kBeatsAtFlames) {
          fallLimp = rnd() < 0.4f;
          const float angle = 2.f * kPi * rnd();
          kick = {std::cos(angle), std::sin(angle), 0.f};
          kicks = true;
        } else {
          fallLimp = 0;
          if (burnAct == kRunsBlind || burnAct == kRunsInCircles) {
            kick = burnHeading;
            kicks = true;
          } else if (burnAct == kBacksAway) {
            kick = backward;
            kicks = true;
          }
        }
        // Sinking to the knees and dropping to roll leave kicks false, so those bodies go down
        // without an added impulse.
        if (kicks) {
          const float k = 1.2f + 1.4f * rnd();
          btRigidBody* chest = bodies[kBodyChest];
          if (chest && chest->getInvMass() > 0.f) {
            // The axis up cross kick tips the top of the chest toward the kick: a kick along +x
            // gives torque about +y.
            chest->applyTorqueImpulse(toBt(cross(kUp, kick) * (2.f * k)));
            // Dividing by the inverse mass multiplies by the mass, so the chest gains 0.5 k m/s
            // whatever it weighs. The check above keeps a body of infinite mass out of this
            // division.
            chest->applyCentralImpulse(toBt(kick * (0.5f * k / chest->getInvMass())));
          }
        }
      }
    }

    const bool onGround = mode == kModeGround;
    // A local copy, so that an act drawn below already shapes the arms and legs in this call.
    int gact = act;
    if (onGround) {
      groundActTime += dt;
      if (groundActTime > groundActLength) {
        const float r = rnd();
        // One draw is compared with rising limits, so each act's share is the gap between two of
        // them: curling up gets 0.66 - 0.5 = 0.16, and a draw of 0.6 picks it.
        int next = r < 0.26f   ? kRolls
                   : r < 0.5f  ? kWrithes
                   : r < 0.66f ? kCurlsUp
                   : r < 0.78f ? kCrawls
                   : r < 0.88f ? kPushesUp
                               : kReachesOut;
        // A repeat is usually replaced. The step added is 1 to 4, so the replacement can't be the
        // same act: from 4, a step of 4 gives 8 % 6 = 2.
        if (next == act && rnd() < 0.7f) next = (act + 1 + static_cast<int>(4.f * rnd())) % 6;
        if (S < 0.4f && (next == kCrawls || next == kPushesUp)) next = kWrithes;
        // Crawling and pushing up are ruled out for a dying body at any strength, whereas the line
        // above rules them out only for weak ones.
        if (dyingAct && (next == kCrawls || next == kPushesUp)) {
          if (rnd() < 0.4f)
            next = kWrithes;
          else
            next = rnd() < 0.5f ? kCurlsUp : kReachesOut;
        }
        groundAct = next;
        groundActTime = 0.f;
        groundActSide = rnd() >= 0.5f ? 1 : 0;
        groundActLength = 0.8f + 1.4f * rnd();
        if (next == kCrawls) {
          crawling = 1;
          crawlDecided = 1;
          crawlTime = 0.f;
          // The crawl gets the act's own length, so both run out together.
          crawlDuration = groundActLength;
          const V3 h = flat(points[kHead] - points[kPelvis]);
          // With the head nearly above the pelvis there is no usable direction, and the previous
          // crawlDir stays.
          if (flatLength(h) > 0.1f) crawlDir = h * (1.f / flatLength(h));
        } else {
          crawling = 0;
        }
        gact = next;
      }
    }

    // The arms beat at the head or do the act's own work.
    const V3 H = bodies[kBodyHead] ? fromBt(bodies[kBodyHead]->getCenterOfMassPosition()) : points[kHead];
    // The tone ramps from 0.3 to full during the first half second of burning.
    const float armTone = std::min(0.3f + 1.4f * b, 1.f) * (onGround && gact == kCurlsUp ? 0.35f : 0.45f);
    if (!(onGround && gact == kCrawls)) {
      const float armLen = animLength(*this, kLShoulder, kLElbow) + animLength(*this, kLElbow, kLWrist);
      for (int side = kLeft; side <= kRight; ++side) {
        if (side == c.plantSide) continue;
        // The phase offsets by side keep the two hands from moving in step.
        const float sn = std::sin(w + 2.6f * side), cs = std::cos(1.3f * side + 0.7f * w);
        const float ms = c.mirror(*this, side);
        const V3 sp = points[kArmShoulder[side]];
        const V3 ms3 = s * ms;
        V3 goal;
        if (onGround) {
          if (gact == kPushesUp) {
            goal = sp + f * 0.05f + ms3 * 0.1f;
            // Replaces the height taken from the shoulder, so the palm is aimed just above the
            // ground.
            goal.z = groundZ + 0.05f + 0.1f * ms3.z;
          } else if (gact == kReachesOut && side == groundActSide) {
            goal = sp + unitOr(f * 0.1f + u * 0.8f + ms3 * 0.45f, u) * (0.97f * armLen) + u * (0.04f * sn);
          } else if (gact == kReachesOut) {
            goal = H + ms3 * 0.08f + f * 0.07f;
          } else if (gact == kCurlsUp) {
            goal = H + f * 0.08f + ms3 * 0.07f + u * (0.02f * sn);
          } else if (gact == kWrithes) {
            goal = H + f * (0.12f + 0.1f * sn) + ms3 * (0.15f + 0.15f * cs) + u * (0.15f * sn);
          } else {
            goal = H + f * 0.06f + ms3 * 0.08f + u * (0.06f * sn);
          }
        } else if (!standing) {
          goal = H + f * 0.06f + ms3 * 0.08f + u * (0.06f * sn);
        } else if (burnAct == kRunsBlind || burnAct == kRunsInCircles) {
          goal = H + f * 0.05f + ms3 * (0.2f + 0.1f * cs) + u * (0.12f + 0.12f * sn);
        } else if (burnAct == kBacksAway) {
          goal = H + f * (0.22f + 0.05f * sn) + ms3 * (0.12f + 0.05f * cs) + u * (0.04f * sn);
        } else {
          goal = points[kChest] + f * (0.16f + 0.06f * cs) + ms3 * (0.1f + 0.08f * cs) + u * (0.12f * v * sn);
        }
        // Smoothstep over the first half second, from the present wrist to the goal, so the hands
        // don't jump when the fire starts. At b = 0.25 the blend is 0.5 and the goal lies half
        // way.
        const float blend = 2.f * b;
        if (blend < 1.f) {
          const V3 wp = points[kArmWrist[side]];
          goal = wp + (goal - wp) * ((3.f - 2.f * blend) * blend * blend);
        }
        reachArm(*this, c, side, goal, ms3 * 0.14f + f * 0.05f);
      }
    }
    const float actT = std::min(0.3f + q, 1.f);
    // Taking the maximum keeps a stronger tone that another act has already asked for in this
    // call.
    c.actTone = std::max(c.actTone, armTone * actT * std::min(v, 1.3f));

    if (mode == kModeStand || mode == kModeStep) {
      const float c0 = (burnAct == kRunsBlind || burnAct == kRunsInCircles) ? -0.3f
                       : burnAct == kBacksAway                              ? -0.4f
                                                                            : -0.15f;
      pitchHead(*this, c, c0 + 0.3f * std::sin(0.5f * w));
    }
    if (onGround) {
      if (gact == kRolls) {
        rollTime += dt;
        if (rollTime > (0.3f * rnd() + 0.55f) / burnPace) {
          rollTime = 0.f;
          rollSign = -rollSign;
        }
        const V3 n = unitOr(points[kNeck] - points[kPelvis], kUp);
        const V3 spin = bodies[kBodyChest] ? fromBt(bodies[kBodyChest]->getAngularVelocity()) : V3{};
        // The drive is full up to 2 rad/s in the wanted direction and zero from 4 rad/s, so the
        // roll settles at a limited speed: at 3 rad/s g is 0.5.
        const float g = clampf((4.f - rollSign * dot(n, spin)) / 2.f, 0.f, 1.f);
        const V3 T = n * (g * rollSign * v * actT * 40.f);
        if (bodies[kBodyChest]) bodies[kBodyChest]->applyTorque(toBt(T));
        if (bodies[kBodyPelvis]) bodies[kBodyPelvis]->applyTorque(toBt(T * 0.8f));
        if (bodies[kBodyAbdomen]) bodies[kBodyAbdomen]->applyTorque(toBt(T * 0.6f));
      }
      if (gact != kCrawls) {
        for (int side = kLeft; side <= kRight; ++side) {
          const int hip = kLegHip[side], knee = kLegKnee[side], ankle = kLegAnkle[side];
          const float thigh = animLength(*this, hip, knee), calf = animLength(*this, knee, ankle);
          V3 kd, ad;
          if (gact == kCurlsUp || gact == kPushesUp) {
            kd = f - u * 0.2f;
            ad = f * -0.6f - u;
          } else {
            const float k = gact == kWrithes ? 1.6f : 0.9f;
            // The 3.1 rad between the sides is almost half a turn, so the legs kick alternately.
            kd = f * (0.45f * std::sin(w * k + 3.1f * side) + 0.5f) - u;
            ad = f * -0.4f - u;
          }
          // Knee first, since the ankle hangs from it. Unit directions times the animation's
          // lengths keep both segments at their proper size.
          t[knee] = points[hip] + unitOr(kd, -u) * thigh;
          t[ankle] = t[knee] + unitOr(ad, -u) * calf;
        }
      }
      if (gact == kPushesUp) {
        const float ratio = groundActTime / std::max(groundActLength, 0.5f);
        if (ratio < 1.f && bodies[kBodyChest]) {
          // The half sine starts and ends at zero, so the lift has no jolt. At S 0.5 the peak is
          // about 162 N, well below the body's weight, so it helps rather than raises the body
          // alone.
          const float lift = std::sin(kPi * ratio) * 0.32f * kGravityZ * kTotalMass * std::min(S + 0.2f, 1.f);
          bodies[kBodyChest]->applyCentralForce(btVector3(0.f, 0.f, lift));
        }
        pitchHead(*this, c, -0.2f);
      } else if (gact == kReachesOut) {
        pitchHead(*this, c, -0.25f);
      } else if (gact == kCurlsUp) {
        pitchHead(*this, c, 0.45f);
      } else if (gact == kWrithes) {
        const float r = std::sin(0.8f * w);
        // Done before pitchHead, which places the head on the neck target.
        t[kNeck] -= f * (0.15f * (0.25f + 0.2f * r));
        pitchHead(*this, c, -0.35f * (0.5f * r + 0.5f));
      }
    }

    // Twitches.
    if (S < 0.45f || (onGround && gact == kWrithes) || dyingAct) {
      twitchTimer -= dt;
      if (twitchTimer <= 0.f) {
        twitchTimer = dyingAct ? 0.05f + 0.12f * rnd() : 0.07f + 0.18f * rnd();
        const int body = static_cast<int>(12.f * rnd()) % kBodyCount;
        // Scaling by the part's mass keeps a light limb from being flung by an impulse sized for
        // the trunk.
        const float size = v * (dyingAct ? 0.16f : 0.12f) * g_bodyDefs[body].mass * (0.8f * rnd() + 0.6f);
        torqueImpulse(body, randomUnit(*this) * size);
      }
    }
  }

  // Death throes.
  if (dead && throesOn) {
    throesTime += dt;
    if (throesTime < kThroesEnd) {
      twitchTimer -= dt;
      if (twitchTimer <= 0.f) {
        twitchTimer = 0.05f + 0.12f * rnd();
        for (int k = 0; k < 2; ++k) {
          const int body = static_cast<int>(12.f * rnd()) % kBodyCount;
          // Fades with time: at 0.4 s the factor is 0.75.
          const float size = (1.f - throesTime / kThroesEnd) * 0.14f * g_bodyDefs[body].mass * (rnd() + 0.5f);
          torqueImpulse(body, randomUnit(*this) * size);
        }
      }
    } else {
      throesOn = 0;
    }
  }
}

}  // namespace vok
