// Poses and pushes of a body that falls or is down: the legs and head of a fall, the limp
// and lying poses with their breathing, the kneel, the get-up preparation and roll, the
// crawl, the hands that catch a fall, the flailing of a thrown body and of one falling
// from a height with its landing brace, and the arms that guard a thrown body's head.
#include <btBulletDynamicsCommon.h>

#include "ragdoll/bt_convert.h"
#include "ragdoll/control_call.h"

namespace vok {

namespace {

constexpr float kCollapseLength = 0.7f;   // s
constexpr float kGetUpLegLength = 0.42f;  // m
constexpr float kCrawlLegLength = 0.42f;  // m
constexpr float kCrawlRate = 3.4f;        // rad/s of the crawl's phase
constexpr float kCrawlLift = 72.1035f;    // 7.35 kg held against gravity
constexpr float kCatchWindow = 0.9f;      // s
constexpr float kThrownCatchQuiet = 3.f;  // s
constexpr float kFlailHeight = 0.55f;     // m
constexpr float kHighFallHeight = 0.35f;  // m
constexpr float kLandingLead = 0.38f;     // s

// End of a bone that starts at from. Only the direction of dir counts, so callers can mix axes
// without normalising; a mix that cancels out hangs straight down.
V3 leg(V3 from, float length, V3 dir) { return from + unitOr(dir, {0.f, 0.f, -1.f}) * length; }

// Horizontal pelvis-to-head vector: the way a lying body would crawl.
V3 lyingHeading(const Ragdoll& rd) { return flat(rd.points[kHead] - rd.points[kPelvis]); }

}  // namespace

// Edits the target that control() has just filled from the animation. Points a branch doesn't
// write, and modes without a branch, keep the animated pose. It runs before the acts, which may
// write over what is set here.
void Ragdoll::poseOfMode(ControlCall& c) {
  const V3 f = c.f, u = c.u, s = c.s;
  V3* t = c.target;
  if (mode == kModeFall) {
    for (int side = kLeft; side <= kRight; ++side) {
      const int hip = kLegHip[side], knee = kLegKnee[side], ankle = kLegAnkle[side];
      const V3 hp = points[hip];
      const float thigh = pointDistance(*this, hip, knee), calf = pointDistance(*this, knee, ankle);
      // Tested before dead, so a limp body buckles for the first 0.7 s whether or not it is alive:
      // the thighs go forward and the calves fold back.
      if (fallLimp && modeTime < kCollapseLength) {
        t[knee] = leg(hp, thigh, f * 0.35f - u);
        t[ankle] = leg(t[knee], calf, u * -0.25f - f);
      } else if (dead) {
        t[knee] = leg(hp, thigh, f * 0.12f - u);
        t[ankle] = leg(t[knee], calf, f * -0.08f - u);
      } else {
        // Starts from where the leg is now and bends the knee a little. The bone vector is in
        // metres, so the 0.25 turns a hanging 0.42 m thigh by about 31 degrees.
        t[knee] = leg(hp, thigh, (points[knee] - hp) + f * 0.25f);
        t[ankle] = leg(t[knee], calf, (points[ankle] - points[knee]) - f * 0.2f);
      }
    }
    const V3 v = unitOr(flat(c.m.V), {1.f, 0.f, 0.f});
    pitchHead(*this, c, dot(f, v) < 0.f ? 0.35f : 0.1f);
  } else if (mode == kModeLimp) {
    // The target is the body's own present pose, so it asks for no movement.
    for (int i = 0; i < kPointCount; ++i) t[i] = points[i];
  } else if (mode == kModeGround) {
    if (getUpSide) {
      crawling = 0;
      getUpTime += c.dt;
      for (int side = kLeft; side <= kRight; ++side) {
        t[kLegKnee[side]] = leg(points[kLegHip[side]], kGetUpLegLength, f * 0.08f - u);
        t[kLegAnkle[side]] = leg(t[kLegKnee[side]], kGetUpLegLength, f * -0.02f - u);
      }
      pitchHead(*this, c, 0.05f);
      for (int side = kLeft; side <= kRight; ++side) {
        const V3 sp = points[kArmShoulder[side]];
        const float ms = c.mirror(*this, side);
        t[kArmShoulder[side]] = sp;
        // Side 1 is rolled face up by groundActs, so the arms lie along the trunk. Otherwise the
        // body is rolled face down and the hands go beside the shoulders and in front of the
        // chest, as for a push-up.
        if (getUpSide == 1) {
          t[kArmElbow[side]] = sp - u * 0.27f + s * (0.07f * ms);
          t[kArmWrist[side]] = t[kArmElbow[side]] - u * 0.24f + f * 0.03f;
        } else {
          t[kArmElbow[side]] = sp + s * (0.14f * ms) - u * 0.1f - f * 0.06f;
          t[kArmWrist[side]] = sp + s * (0.17f * ms) - u * 0.12f + f * 0.14f;
        }
      }
    } else {
      writheTime += c.dt;
      const float wt = writheTime;
      // Stays within -1 and 1. The two rates share a period of about 63 s, so the writhing doesn't
      // look like a loop.
      const float w = 0.5f * std::sin(1.7f * wt) + 0.5f * std::sin(0.9f * wt + 1.3f);
      for (int side = kLeft; side <= kRight; ++side) {
        // The legs get opposite signs: as one is drawn up toward 0.7, the other eases toward 0.4.
        const float a = side == kLeft ? 0.55f + 0.15f * w : 0.55f - 0.15f * w;
        t[kLegKnee[side]] = leg(points[kLegHip[side]], kGetUpLegLength, f * a - u * (1.f - a));
        t[kLegAnkle[side]] = leg(t[kLegKnee[side]], kGetUpLegLength, f * -0.2f - u);
      }
      pitchHead(*this, c, 0.25f + 0.1f * w);
    }
  } else if (mode == kModeKneel) {
    // One knee down (the one kneelSide names), the other foot planted forward.
    const V3 fh = c.m.fh, sh = c.m.sh;
    const V3 pelvis = points[kPelvis];
    // Taking 1 - down as the other side needs kLeft and kRight to be 0 and 1.
    const int down = kneelSide == 1 ? kRight : kLeft, up = 1 - down;
    const float toDown = down == kLeft ? 1.f : -1.f;
    // The legs are placed from the ground below the pelvis, not from the pelvis itself, so the
    // lower knee stays 7 cm up and the planted ankle 6 cm up (0.46 - 0.4) at any pelvis height.
    const V3 base = {pelvis.x, pelvis.y, groundZ};
    t[kLegKnee[down]] = base + sh * (0.11f * toDown) + fh * 0.06f + kUp * 0.07f;
    t[kLegAnkle[down]] = t[kLegKnee[down]] - fh * 0.42f + kUp * 0.02f;
    t[kLegKnee[up]] = base - sh * (0.13f * toDown) + fh * 0.42f + kUp * 0.46f;
    t[kLegAnkle[up]] = t[kLegKnee[up]] - kUp * 0.4f + fh * 0.04f;
    t[kLHip] = points[kLHip];
    t[kRHip] = points[kRHip];
    t[kSpine] = pelvis + kUp * 0.16f;
    t[kChest] = pelvis + kUp * 0.36f + fh * 0.06f;
    t[kNeck] = pelvis + kUp * 0.56f + fh * 0.11f;
    pitchHead(*this, c, 0.1f);
  }
}

// Rolls a body that prepares to get up, decides whether a living one crawls, then drives the
// crawl. The decisions draw random numbers, so the order of the tests is part of a repeatable run.
void Ragdoll::groundActs(ControlCall& c) {
  const V3 f = c.f, u = c.u, s = c.s;
  const float S = c.m.S, dt = c.dt;
  V3* t = c.target;

  if (!dead && getUpSide) {
    const V3 d = getUpSide == 1 ? f : -f;
    // Torque about the spine that turns d, the side to end on top, toward the sky. For a lying
    // body the dot product is the sine of the angle left, so the torque is full from 30 degrees on
    // and fades near the goal. The peak is 55 at full strength and 22 at a strength of 0.4 or
    // less.
    const float r = clampf(2.f * dot(u, cross(d, kUp)), -1.f, 1.f) * 55.f * std::max(S, 0.4f);
    if (bodies[kBodyChest]) bodies[kBodyChest]->applyTorque(toBt(u * r));
    if (bodies[kBodyPelvis]) bodies[kBodyPelvis]->applyTorque(toBt(u * (0.8f * r)));
    if (bodies[kBodyAbdomen]) bodies[kBodyAbdomen]->applyTorque(toBt(u * (0.5f * r)));
  }

  if (!dead) {
    const V3 h = lyingHeading(*this);
    const float hl = flatLength(h);
    const bool woundedRule = woundLevel >= 1 && !burning && modeTime > 0.5f && !crawling;
    if (woundedRule) {
      // Also closes the one-time decision below, so a wounded body is judged by the repeated
      // checks alone.
      crawlDecided = 1;
      crawlCheckTimer -= dt;
      if (crawlCheckTimer <= 0.f) {
        const float chance = woundLevel == 1 ? 0.35f : woundLevel == 2 ? 0.65f : 0.9f;
        const float al = vecLength(attackerOffset);
        const bool awayFromAttacker = al > 0.1f && hl > 0.1f && dot(attackerOffset, h) / (al * hl) < -0.5f;
        // The draw comes last and is made only if the other tests pass; moving it would shift the
        // random numbers that follow.
        if (S > 0.22f && hl > 0.25f && !awayFromAttacker && rnd() < chance) {
          crawling = 1;
          crawlTime = 0.f;
          crawlDuration = 1.1f + 1.6f * rnd();
          crawlDir = h * (1.f / hl);
        }
        // The next try comes 0.9 to 2.5 s later, counted only while the body isn't crawling.
        crawlCheckTimer = 0.9f + 1.6f * rnd();
      }
    } else if (!crawlDecided && modeTime > 0.3f) {
      // Set before the outcome is known, so a refusal also stands and isn't drawn again each step.
      crawlDecided = 1;
      const float kl = vecLength(knockDir);
      // With no knock or no clear heading the test passes; otherwise the heading may lie up to
      // about 107 degrees from the knock.
      const bool towardKnock = !(kl > 0.1f) || !(hl > kMathDirEps) || dot(knockDir, h) / (kl * hl) > -0.3f;
      crawling = !burning && !(thrown && thrownSeverity > 0.4f) && knockActive && S > 0.3f && S < 0.85f &&
                 hl > 0.3f && towardKnock && rnd() < 0.65f;
      crawlTime = 0.f;
      crawlDuration = 1.6f + 2.2f * rnd();
      if (hl > 0.1f) crawlDir = h * (1.f / hl);
    }
  }

  if (!crawling) return;
  crawlTime += dt;
  // Only clears the flag: the rest of this step still runs, and the next one stops at the return
  // above unless a new crawl begins.
  if (crawlTime > crawlDuration || S < (woundLevel >= 3 ? 0.12f : 0.2f)) crawling = 0;
  {
    const V3 h = lyingHeading(*this);
    const float hl = flatLength(h);
    // Follows the body as it turns. When head and pelvis are nearly above each other the heading
    // means little, so the last one is kept.
    if (hl > 0.1f) crawlDir = h * (1.f / hl);
  }
  const float q = kCrawlRate * crawlTime;
  // Face down the arms pull; on the back the legs push.
  const bool onFront = f.z < 0.f;
  for (int side = kLeft; side <= kRight; ++side) {
    // The sides are half a turn apart, so the limbs alternate, with a full cycle of about 1.85 s.
    const float n = std::sin(q + side * kPi);
    const float ms = c.mirror(*this, side);
    if (onFront) {
      const V3 sp = points[kArmShoulder[side]];
      // Reaches from 4 cm behind the shoulder to 40 cm ahead of it as n swings, with the height
      // then fixed just above the ground.
      V3 wrist = sp + crawlDir * (0.18f + 0.22f * n) + s * (0.18f * ms);
      wrist.z = groundZ + 0.06f;
      t[kArmShoulder[side]] = sp;
      t[kArmWrist[side]] = wrist;
      t[kArmElbow[side]] = sp + (wrist - sp) * 0.5f + s * (0.8f * 0.18f * ms) + kUp * 0.08f;
    } else {
      const V3 hp = points[kLegHip[side]];
      t[kLegKnee[side]] = leg(hp, kCrawlLegLength, crawlDir * -0.4f + kUp * (0.5f + 0.3f * n));
      t[kLegAnkle[side]] = leg(t[kLegKnee[side]], kCrawlLegLength, crawlDir * -0.3f - kUp);
    }
  }

  // The positive halves of a doubled sine give two pulses a cycle, one for each side, with rests
  // between them. The line below fades the first 0.4 s in.
  float e = std::max(std::sin(2.f * q), 0.f);
  if (crawlTime / 0.4f < 1.f) e *= crawlTime / 0.4f;
  const float support =
      onFront ? (armSupport[0] + armSupport[1]) * 0.5f : (footSupport[0] + footSupport[1]) * 0.5f;
  // Grip times strength: support counts from 0.2 and is full at 0.7, strength from 0.12 and full
  // at 0.52. Support 0.45 with strength 0.32 gives 0.5 * 0.5 = 0.25.
  const float w = clampf(2.f * (support - 0.2f), 0.f, 1.f) * clampf((S - 0.12f) / 0.4f, 0.f, 1.f);
  if (w < 0.05f && crawlTime > 0.3f) crawling = 0;
  const float want = 0.5f * w * e;
  const float along = dot(c.m.V, crawlDir);
  // The crawl adds speed up to want, at most 0.5 m/s, and doesn't brake a faster body. Returning
  // here skips the lift and the velocity nudge too.
  if (!(along < want)) return;
  const float F = 14.f * kTotalMass * (want - along);
  if (bodies[kBodyChest]) bodies[kBodyChest]->applyCentralForce(toBt(crawlDir * (0.6f * F)));
  if (bodies[kBodyPelvis]) bodies[kBodyPelvis]->applyCentralForce(toBt(crawlDir * (0.4f * F)));
  if (btRigidBody* lifted = bodies[onFront ? kBodyChest : kBodyPelvis])
    lifted->applyCentralForce(btVector3(0.f, 0.f, kCrawlLift * e));
  for (btRigidBody* b : bodies) {
    if (!b) continue;
    const V3 v = fromBt(b->getLinearVelocity());
    const float va = dot(v, crawlDir);
    // Closes a quarter of the gap on each call, not each second, so a different step length
    // changes how firmly the crawl drags.
    if (va < want) b->setLinearVelocity(toBt(v + crawlDir * (0.25f * (want - va))));
  }
}

// Later blocks write over earlier targets. fallStart sets both thrown and highFall, so in a high
// fall the flail or brace of the third block replaces the pose of the second, while the tone of
// the second stays in actTone.
void Ragdoll::fallActs(ControlCall& c) {
  const V3 f = c.f, u = c.u, s = c.s;
  const float S = c.m.S, dt = c.dt, p = c.m.p;
  const V3 V = c.m.V;
  V3* t = c.target;

  // Hands out to catch the first fall.
  if (startPhase && S > 0.18f && modeTime < kCatchWindow && c.m.v > 0.5f && p > 0.25f &&
      !(thrown && thrownTime < kThrownCatchQuiet)) {
    const V3 v = unitOr(flat(V), {1.f, 0.f, 0.f});
    // Moving more than about 107 degrees away from the facing: the hands then reach less far, 0.35
    // m instead of 0.5 m.
    const bool backward = dot(c.m.fh, v) < -0.3f;
    for (int side = kLeft; side <= kRight; ++side) {
      if (side == c.plantSide) continue;
      const V3 sp = points[kArmShoulder[side]];
      const float ms = c.mirror(*this, side);
      V3 hand = sp + v * (backward ? 0.35f : 0.5f);
      hand.z = groundZ + 0.1f;
      reachArm(*this, c, side, hand + s * (0.12f * ms), s * (0.12f * ms));
    }
    c.catchPose = true;
  }

  // A thrown body flails while it is in the air.
  if (thrown) {
    if (p > kFlailHeight && !onCar) {
      // Negative means no flail. A dead body's tone fades from 0.45 to 0 in the first second; a
      // living one gets 0.42 at strength 0.5, for 3 s if stronger than 0.2 and otherwise for 1 s.
      float tone = -1.f;
      if (dead) {
        if (thrownTime < 1.f) tone = 0.45f * (1.f - thrownTime);
      } else if (thrownTime < (S > 0.2f ? 3.f : 1.f)) {
        tone = 0.6f * std::min(S + 0.2f, 1.f);
      }
      if (tone >= 0.f) {
        c.actTone = std::max(c.actTone, tone);
        const float a = 10.f * thrownTime;
        for (int side = kLeft; side <= kRight; ++side) {
          const float sn = std::sin(a + 2.2f * side), cs = std::cos(a + 2.2f * side);
          const float ms = c.mirror(*this, side);
          const V3 sp = points[kArmShoulder[side]];
          reachArm(*this, c, side, sp + (f * cs + u * (0.55f * sn - 0.2f)) * 0.42f + s * (0.3f * ms),
                   s * (0.12f * ms));
          const int hip = kLegHip[side], knee = kLegKnee[side], ankle = kLegAnkle[side];
          t[knee] = leg(points[hip], animLength(*this, hip, knee),
                        f * (0.45f + 0.35f * std::sin(0.8f * a + 3.1416f * side)) - u);
          t[ankle] = leg(t[knee], animLength(*this, knee, ankle), f * -0.35f - u);
        }
        pitchHead(*this, c, 0.35f);
        c.flailPose = true;
      }
    }
  }

  // A fall from a height: flail, then brace for the landing on the feet or the arms.
  if (highFall && !dead && S > 0.12f && !onCar && p > kHighFallHeight) {
    highFallTime += dt;
    const V3 pitchAxis = s * mirrorSign;
    V3 spin = {};
    if (bodies[kBodyChest] && bodies[kBodyPelvis])
      spin = (fromBt(bodies[kBodyChest]->getAngularVelocity()) +
              fromBt(bodies[kBodyPelvis]->getAngularVelocity())) *
             0.5f;
    const float pitchRate = dot(spin, pitchAxis);
    // The arms circle the way the body is pitching. Slow pitching keeps the last sign, so it
    // doesn't flicker around zero.
    if (std::fabs(pitchRate) > 0.6f) flailSign = pitchRate > 0.f ? 1.f : -1.f;
    const float vd = std::max(-V.z, 0.f);
    const float drop = p > 0.95f ? 19.62f * (p - 0.95f) : 0.f;
    // Free-fall time until the pelvis is 0.95 m up, from the height left and the present downward
    // speed; 19.62 is twice gravity. At p = 2.95 and 5 m/s down, (sqrt(25 + 39.24) - 5) / 9.81 is
    // about 0.31 s, already inside the landing lead. Upward speed counts as zero.
    const float tg = (std::sqrt(vd * vd + drop) - vd) / kGravityZ;

    // Once a landing pose is chosen the flail doesn't resume, even if the estimate grows again.
    if (tg > kLandingLead && landingPose == 0) {
      const float k = flailSign, a = 7.9f * highFallTime;
      for (int side = kLeft; side <= kRight; ++side) {
        const float ms = c.mirror(*this, side);
        const float sn = std::sin(k * a + kPi * side), cs = std::cos(k * a + kPi * side);
        const int sh = kArmShoulder[side], el = kArmElbow[side], wr = kArmWrist[side];
        const V3 sp = points[sh];
        const V3 upper = unitOr(f * (0.75f * sn) + u * (0.55f * cs - 0.25f) + s * (0.75f * ms), f);
        t[sh] = sp;
        t[el] = sp + upper * animLength(*this, sh, el);
        // Adds the tangent of the arm's circle, so the forearm leads the upper arm in the
        // direction of turn, by 0.15 to 0.5.
        const V3 fore = upper + unitOr(u * -sn + f * cs, f) * (k * (0.15f + 0.35f * (0.5f * sn + 0.5f)));
        t[wr] = leg(t[el], animLength(*this, el, wr), fore);

        // Each leg has its own rate, drawn in fallStart, so the two drift out of step.
        const float ls = std::sin(k * a * legFlailRate[side] + 3.14159f * side);
        const float lc = std::cos(k * a * legFlailRate[side] + 3.14159f * side);
        const int hip = kLegHip[side], knee = kLegKnee[side], ankle = kLegAnkle[side];
        t[knee] =
            leg(points[hip], animLength(*this, hip, knee), f * (0.35f + 0.55f * (0.5f * ls + 0.5f)) - u);
        t[ankle] = leg(t[knee], animLength(*this, knee, ankle), f * (0.5f * lc - 0.55f) - u);
      }
      pitchHead(*this, c, 0.15f + 0.1f * std::sin(3.f * highFallTime));
    } else {
      // Chosen once: a trunk within about 70 degrees of upright lands on the feet with the arms
      // out, otherwise the knees are drawn up and the hands go to the head.
      if (landingPose == 0) landingPose = u.z > 0.35f ? 1 : 2;
      for (int side = kLeft; side <= kRight; ++side) {
        const float ms = c.mirror(*this, side);
        const int sh = kArmShoulder[side], el = kArmElbow[side], wr = kArmWrist[side];
        const int hip = kLegHip[side], knee = kLegKnee[side], ankle = kLegAnkle[side];
        const V3 sp = points[sh];
        t[sh] = sp;
        const float thigh = animLength(*this, hip, knee), calf = animLength(*this, knee, ankle);
        if (landingPose == 1) {
          t[knee] = leg(points[hip], thigh, f * 0.3f - u + s * (0.1f * ms));
          t[ankle] = leg(t[knee], calf, f * -0.15f - u);
          t[el] = sp + unitOr(s * ms + u * 0.25f, u) * 0.28f;
          t[wr] = t[el] + unitOr(f * 0.2f + u * 0.7f + s * (0.6f * ms), u) * 0.26f;
        } else {
          t[knee] = leg(points[hip], thigh, f * 0.9f - u * 0.25f + s * (0.12f * ms));
          t[ankle] = leg(t[knee], calf, f * -0.2f - u);
          t[el] = sp + unitOr(f * 0.7f + u * 0.3f + s * (0.6f * ms), f) * 0.28f;
          t[wr] = points[kHead] + f * 0.1f + s * (0.07f * ms) + u * 0.04f;
        }
      }
      if (landingPose == 1) {
        // Turns the spine toward upright and damps the spin. A lean of 30 degrees without spin
        // gives 1.25 per kilogram, below the cap of 3.
        V3 T = cross(u, kUp) * (2.5f * kTotalMass) - spin * (0.4f * kTotalMass);
        T = capped(T, 3.f * kTotalMass);
        if (bodies[kBodyChest]) bodies[kBodyChest]->applyTorque(toBt(T));
        if (bodies[kBodyPelvis]) bodies[kBodyPelvis]->applyTorque(toBt(T * 0.8f));
        pitchHead(*this, c, 0.3f);
      } else {
        pitchHead(*this, c, 0.55f);
      }
    }
  }

  // Arms out for the landing of a throw.
  if (thrown && !highFall && !dead && S > 0.2f && V.z < -1.2f && p < 1.1f && thrownTime < 3.f) {
    const V3 d = flatLength(V) > 0.3f ? flat(V) * (1.f / flatLength(V)) : c.m.fh;
    for (int side = kLeft; side <= kRight; ++side) {
      const float ms = c.mirror(*this, side);
      const V3 sp = points[kArmShoulder[side]];
      V3 wrist = sp + d * 0.35f + s * (0.15f * ms);
      wrist.z = groundZ + 0.08f + 0.15f * ms * s.z;
      reachArm(*this, c, side, wrist, s * (0.12f * ms));
    }
    c.actTone = std::max(c.actTone, 0.7f * S);
    // Like flailPose, tells thrownGuard that the arms are taken in this step.
    c.landingArms = true;
  }
}

// Has to run after the fall and car acts, whose flags it reads, or it would write over their arms.
// The catching hands need no test: fallActs holds them back for the first 3 s of a throw, and this
// guard ends by 2.6 s.
void Ragdoll::thrownGuard(ControlCall& c) {
  const float S = c.m.S;
  if (!thrown || dead || !(S > 0.15f) || handPlant || c.flailPose || c.landingArms || c.carActed ||
      carPushing)
    return;
  if (!(thrownTime < (mode == kModeGround ? 2.6f : 1.4f))) return;
  const V3 f = c.f, s = c.s;
  const V3 head = bodies[kBodyHead] ? fromBt(bodies[kBodyHead]->getCenterOfMassPosition()) : points[kHead];
  for (int side = kLeft; side <= kRight; ++side) {
    const float ms = c.mirror(*this, side);
    const V3 wrist = head + f * 0.03f + s * (0.11f * ms);
    reachArm(*this, c, side, wrist, f * 0.12f + s * (0.16f * ms), 0.45f);
  }
  // The fall, ground and kneel poses have already pitched the head in poseOfMode.
  if (mode == kModeStand || mode == kModeStep) pitchHead(*this, c, 0.35f);
  c.actTone = std::max(c.actTone, 0.65f * S);
}

}  // namespace vok
