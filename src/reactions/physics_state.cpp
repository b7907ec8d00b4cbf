// The physics state of a reaction: the ragdoll stepped with the world around it kept current,
// the game told what the physics found, the ped moved with the body and the pose written.
#include <cmath>
#include <cstdlib>

// Before anything that brings in the system headers: their near and far macros would break it.
#include "flesh/dent.h"

#include "core/hooks.h"
#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/log.h"
#include "core/placement.h"
#include "core/recording.h"
#include "core/settings.h"
#include "core/skeleton.h"
#include "gore/dents.h"
#include "blood/blood_ops.h"
#include "reactions/body_motion.h"
#include "reactions/car_contact.h"
#include "reactions/damage_hook.h"
#include "reactions/injuries.h"
#include "reactions/pose_transfer.h"
#include "reactions/slots.h"
#include "reactions/start.h"
#include "reactions/surroundings.h"
#include "reactions/update.h"

namespace {

using namespace vok;

// Carries one reaction through a frame. On a fresh frame freshHalf refreshes fire, health, ground,
// water and car contact, steps the ragdoll and then turns what it hit into knocks, dents and
// fractures. Each call that gets past this checks the safe range, passes car impacts and wheel
// passes to the game as damage, moves the ped to the pelvis, writes the pose and leaves the
// decision on the reaction's end to physicsOutcome. The slot can be ended or taken by another ped
// on the way, so an early return means it must not be used further.
constexpr float kSubStepRate = 60.0f;  // sub-steps a second
constexpr int kMaxSubSteps = 4;
constexpr float kSubStepRounding = 1e-4f;   // sub-steps: a whole number of sub-steps stays whole
constexpr float kBurningAhead = 1.0f;       // s
constexpr float kHealthFull = 100.0f;       // health points
constexpr float kHurtStrengthGain = 0.45f;  // strength (0..1) per share of full health
constexpr float kHurtStrengthBase = 0.55f;  // strength (0..1)

// Ground following.
constexpr float kWideProbeAbove = 0.6f;           // m
constexpr float kNoHeight = -1e8f;                // m
constexpr float kWideProbeBelowPelvis = 0.1f;     // m
constexpr float kGroundNear = 0.6f;               // m
constexpr float kGroundFarBelow = 8.0f;           // m
constexpr float kGroundBelowPelvis = 0.1f;        // m
constexpr float kGroundAbovePelvis = 0.2f;        // m
constexpr float kGroundChange = 0.04f;            // m
constexpr float kLyingFallTime = 0.4f;            // s
constexpr float kLyingGroundBelowPelvis = 0.25f;  // m
constexpr float kFirstProbes = 0.05f;             // s of a reaction with the world probed every frame

// Water.
constexpr float kWaterProbeAbove = 1.0f;    // m
constexpr float kWaterAboveGround = 0.35f;  // m
constexpr float kNoWater = -1e9f;           // m
constexpr float kSplashSpeed = -1.2f;       // m/s
constexpr float kDrownAfter = 6.0f;         // s
constexpr float kDrownSpread = 5.0f;        // s
constexpr float kDrowningAhead = 3.0f;      // s
constexpr float kDrownedNever = 1e9f;       // s
constexpr std::int32_t kDrownDamage = 1000;
constexpr float kDrownThroes = 1.2f;  // s

// Car contact.
constexpr float kCarHoldTime = 6.0f;        // s
constexpr float kCarBraceTime = 1.0f;       // s
constexpr float kCarCollisionQuiet = 4.0f;  // s after a car hit with the ped's car collision off

// Body knocks.
constexpr std::uint32_t kKnockWindowMs = 300;
constexpr float kKnockImpulse = 22.0f;       // N s
constexpr float kKnockMinSpeed = 1.0f;       // m/s
constexpr float kKnockedForceScale = 35.0f;  // N s for a hit force of 1
constexpr float kKnockedForceMax = 1.5f;     // times the hit force
constexpr float kKnockSpent = -1e9f;         // N s
constexpr float kKnockedStrength = 0.1f;     // strength (0..1)
constexpr float kKnockSpeedGain = 0.6f;      // m/s per m/s of the striking body
constexpr float kKnockSpeedCap = 3.0f;       // m/s
constexpr float kKnockPelvisShare = 0.5f;    // share of the push (no unit)
constexpr float kKnockChestShare = 0.7f;     // share of the push (no unit)
constexpr float kKnockDownImpulse = 50.0f;   // N s
constexpr float kKnockDownSpeed = 3.5f;      // m/s
constexpr float kKnockedGiveUp = 0.35f;      // s
constexpr float kKnockedKneel = 0.6f;        // s

// Car dents and fractures.
constexpr float kCarDentSpeed = 8.5f;        // m/s
constexpr float kCarTurnMinSpeed = 0.5f;     // m/s
constexpr float kCarFractureSpeed = 6.0f;    // m/s
constexpr float kCarSecondLegSpeed = 12.0f;  // m/s
constexpr float kCarArmSpeed = 16.0f;        // m/s

// Landings.
constexpr float kLandingFast = -8.5f;            // m/s, falling
constexpr float kLandingStopped = 0.35f;         // share of the last fall speed (no unit)
constexpr float kLandingPelvis = 0.9f;           // m
constexpr float kLandingUpright = 0.5f;          // the trunk's upward share (no unit)
constexpr float kLandingSecondUpright = -12.0f;  // m/s, falling
constexpr float kLandingSecondLying = -13.0f;    // m/s, falling
constexpr std::int32_t kLandingBones[8] = {42, 52, 33, 23, 41, 51, 32, 22};

// The safe range: how far up and how far away the pelvis may go.
constexpr float kCarUp = 25.0f, kCarDrift = 400.0f;      // m up and m across
constexpr float kWideUp = 2000.0f, kWideDrift = 400.0f;  // m up and m across
constexpr float kThrownUp = 9.0f, kThrownDrift = 35.0f;  // m up and m across
constexpr float kPlainUp = 2.2f, kPlainDrift = 14.0f;    // m up and m across

constexpr int kTraceFrames = 400;
constexpr int kTraceEvery = 10;
constexpr float kImpactDamageGain = 1.8f;    // the game's hit amount per m/s
constexpr float kWheelDamageGain = 1.6f;     // the game's hit amount per m/s
constexpr float kWheelDamageBase = 4.0f;     // the game's hit amount
constexpr float kWheelStrengthLoss = 0.25f;  // strength (0..1)
constexpr float kWheelStrengthFloor = 0.2f;  // strength (0..1)
constexpr float kDeadPedAboveGround = 0.4f;  // m
constexpr float kThrownHigh = 1.2f;          // m
constexpr float kThrownPedAbove = 0.1f;      // m

constexpr const char* kBurnActs[6] = {"runs blind",         "beats at the flames",
                                      "sinks to the knees", "drops and rolls",
                                      "runs in circles",    "backs away shielding the face"};
constexpr const char* kGroundActs[6] = {"rolls",  "writhes",          "curls up",
                                        "crawls", "tries to push up", "reaches out"};

constexpr char kNumericalFailure[] = "numerical failure";
constexpr char kUnsafe[] = "unsafe";
constexpr char kKnockedByBody[] = "knocked by a body";

float uniform() { return static_cast<float>(std::rand() % 10000) / 10000.0f; }
// One infinite or NaN component makes the sum non-finite, and so do opposite infinities, so a
// single test covers all three.
bool finite(V3 v) { return std::isfinite(v.x + v.y + v.z); }
// Keeps any act number inside the six-entry name tables, negative ones included: 7 becomes 1 and
// -1 becomes 5.
int actIndex(int act) { return ((act % 6) + 6) % 6; }

void dieNow(PedSlot& slot, float throes) {
  // Slot and ragdoll each keep their own dead state, so both are set together. The limit is only
  // ever raised, which leaves the body time to come to rest.
  slot.dead = 1;
  slot.ragdoll.die(throes);
  if (slot.timeLimit < slot.clock + S.DeadPhysicsTime) slot.timeLimit = slot.clock + S.DeadPhysicsTime;
}

void raiseLimit(PedSlot& slot, float ahead) {
  // Called every frame while a condition lasts, this keeps the limit a fixed time ahead, and the
  // reaction can run out only after the condition has ended.
  if (slot.timeLimit < slot.clock + ahead) slot.timeLimit = slot.clock + ahead;
}

void followGround(PedSlot& slot) {
  Ragdoll& r = slot.ragdoll;
  const V3 p = r.points[kPelvis];
  float g = host::groundAt(p.x, p.y) + slot.groundGap;
  if (slot.wideSafeRange) {
    std::uint8_t found = 0;
    // In the wide range the ground is probed from 0.6 m above the pelvis, so a floor under the
    // body is found instead of another level at the same x and y. A height more than 0.1 m above
    // the pelvis is not taken.
    const float h = host::groundUnderPoint(p.x, p.y, p.z + kWideProbeAbove, &found);
    if (found && h > kNoHeight && h + slot.groundGap < p.z + kWideProbeBelowPelvis) {
      g = h + slot.groundGap;
      slot.startGround = g;
    }
  }
  // Accepts ground near the last one, ground 0.1 to 8 m below the pelvis, or higher ground that is
  // still under the pelvis plus 0.2 m. With the last ground at 10 and the pelvis at 11, a height
  // of 7.5 passes and a roof at 13 is refused.
  const bool accepted = std::fabs(g - slot.startGround) < kGroundNear ||
                        (p.z - kGroundFarBelow < g && g < p.z - kGroundBelowPelvis) ||
                        (slot.startGround < g && g < p.z + kGroundAbovePelvis);
  if (!accepted) return;
  slot.startGround = g;
  // Compared with the ground the ragdoll uses, not with the last accepted one, so small steps of a
  // gentle slope add up until they pass 4 cm and are followed.
  if (std::fabs(g - r.groundZ) <= kGroundChange) return;
  const bool lying =
      r.mode == kModeLimp || r.mode == kModeGround || (r.mode == kModeFall && r.modeTime > kLyingFallTime);
  // For a lying body, ground that rises to within 0.25 m below the pelvis would be pushed into the
  // body, so it is ignored. Falling ground is still followed.
  if (lying && g > r.groundZ && g > p.z - kLyingGroundBelowPelvis) return;
  r.groundZ = g;
}

void water(CPed* ped, PedSlot& slot) {
  Ragdoll& r = slot.ragdoll;
  const V3 p = r.points[kPelvis];
  float level = 0.0f;
  const bool found = host::waterLevel(p.x, p.y, p.z + kWaterProbeAbove, &level);
  // Water less than 0.35 m above the ground counts as none, so a puddle does not make the body
  // float. This needs groundZ to be current, which is why followGround runs first.
  r.waterZ = found && level > r.groundZ + kWaterAboveGround ? level : kNoWater;
  if (!r.inWater) return;
  // The splash belongs to the moment of entry, and only when the body sinks faster than 1.2 m/s.
  if (!r.inWaterBefore) {
    const float vz = r.meanVelocity().z;
    if (vz < kSplashSpeed) {
      const float at[3] = {p.x, p.y, r.waterZ > kNoWater ? r.waterZ : level};
      host::waterSplash(at);
      recEvent(slot, "into the water at %.1f m/s", -vz);
    }
  }
  if (slot.dead || host::pedHealth(ped) <= 0.0f) return;
  // Zero or less means not yet set. The time is drawn once, 6 to 11 s after the first frame a
  // living ped is found in the water.
  if (slot.drownAt <= 0.0f) slot.drownAt = slot.clock + kDrownAfter + kDrownSpread * uniform();
  raiseLimit(slot, kDrowningAhead);
  if (slot.clock > slot.drownAt) {
    // Moved out of reach before the damage is dealt, so the drowning is tried once even if the ped
    // survives it.
    slot.drownAt = kDrownedNever;
    if (g_origDamage)
      g_origDamage(ped, nullptr, host::weapontype::kDrowning, kDrownDamage, host::piece::kTorso, 0);
    if (host::pedHealth(ped) <= 0.0f) {
      dieNow(slot, kDrownThroes);
      recEvent(slot, "drowned");
      if (S.Debug) logLine("ped %p: drowned", static_cast<void*>(ped));
    }
  }
}

// Other peds struck by the falling body. Returns false when the slot is no longer this
// reaction's: the start of a struck ped may reuse it.
bool bodyKnocks(CPed* ped, PedSlot& slot) {
  Ragdoll& r = slot.ragdoll;
  const std::uint32_t nowMs = host::gameTimeMs();
  for (int i = 0; i < kPedObstacleCount; ++i) {
    const V3 push = r.pedPushDir[i];
    const float impulse = r.pedImpulse[i];
    const float speed = r.pedMaxSpeed[i];
    // Impulse and speed are taken out of the ragdoll before any test can skip this ped, so each
    // contact is counted only once.
    r.pedImpulse[i] = 0.0f;
    r.pedMaxSpeed[i] = 0.0f;
    CPed* other = slot.contactPed[i];
    if (!other || !(impulse > 0.0f)) continue;
    // Contacts no more than 300 ms apart add up: 15 N s followed by 10 N s makes 25 and passes the
    // threshold of 22, while after a longer pause the sum starts from zero.
    const float prev = nowMs - slot.contactMs[i] <= kKnockWindowMs ? slot.contactSum[i] : 0.0f;
    slot.contactMs[i] = nowMs;
    const float sum = prev + impulse;
    slot.contactSum[i] = sum;
    // The player, peds in vehicles and the dead are never knocked over this way.
    if (sum < kKnockImpulse || speed < kKnockMinSpeed || !isPedValid(other) || other == host::playerPed() ||
        host::pedVehicle(other) || host::pedHealth(other) <= 0.0f) {
      continue;
    }
    PedSlot* theirs = findSlot(other);
    // A ped already in physics or kept as a corpse is left alone. Any other reaction of its own is
    // ended first, so that the knock starts from a clean slot.
    if (theirs && (theirs->state == SlotState::physics || theirs->state == SlotState::corpse)) continue;
    if (theirs) endReaction(*theirs, kKnockedByBody);
    // A huge negative sum keeps the same contact from triggering again. It holds as long as
    // touches follow within the 300 ms window, and after a longer pause the ped can be knocked
    // anew.
    slot.contactSum[i] = kKnockSpent;
    const float before = g_hitForceScale;
    // A sum of 28 N s gives a scale of 0.8, and the cap of 1.5 is reached at 52.5. The global is
    // put back right after the start, so other hits keep their own scale.
    g_hitForceScale = std::fmin(sum / kKnockedForceScale, kKnockedForceMax);
    PedSlot* next = startReaction(other, ped, kCodeKnockedByBody, 0, host::piece::kTorso, false, true);
    g_hitForceScale = before;
    // At the MaxActive limit the start may have taken this very slot for the struck ped.
    const bool stillOurs = slot.state == SlotState::physics && slot.ped == ped;
    if (!next) {
      if (!stillOurs) return false;
      continue;
    }
    Ragdoll& o = next->ragdoll;
    o.strengthTarget = std::fmin(o.strengthTarget + kKnockedStrength, 1.0f);
    o.knockActive = 0;
    next->launched = 1;
    // A body striking at 2 m/s gives k = 1.8, so the pelvis gains 0.9 and the chest 1.26 times the
    // push. The cap is reached at 4 m/s.
    const float k = std::fmin(kKnockSpeedGain * (1.0f + speed), kKnockSpeedCap);
    for (const auto& part :
         {std::pair<int, float>{kBodyPelvis, kKnockPelvisShare}, {kBodyChest, kKnockChestShare}}) {
      btRigidBody* b = o.bodies[part.first];
      // An inverse mass of zero marks a body that Bullet treats as immovable, so it gets no
      // velocity.
      if (!b || b->getInvMass() == 0.0f) continue;
      // The linear factor scales each axis of the added velocity, so a locked axis stays at rest.
      const btVector3 lf = b->getLinearFactor();
      const V3 dv = push * (part.second * k);
      b->setLinearVelocity(b->getLinearVelocity() + btVector3(dv.x * lf.x(), dv.y * lf.y(), dv.z * lf.z()));
    }
    const bool goesDown = sum > kKnockDownImpulse || speed > kKnockDownSpeed;
    if (goesDown) {
      o.giveUpTime = kKnockedGiveUp;
      o.kneelTime = kKnockedKneel;
    }
    recEvent(*next, "knocked by a falling body: impulse %.0f, speed %.1f", sum, speed);
    if (S.Debug) {
      logLine("ped %p: knocked by the body of %p (impulse %.0f, speed %.1f)%s", static_cast<void*>(other),
              static_cast<void*>(ped), sum, speed, goesDown ? ", goes down" : "");
    }
    // The struck ped's reaction now occupies this slot, so the contact arrays read by the loop are
    // no longer this body's and the remaining entries must not be handled.
    if (!stillOurs) return false;
  }
  return true;
}

V3 carDirection(const Ragdoll& r) {
  const V3 v = {r.carVelocity.x, r.carVelocity.y, 0.0f};
  const float l = vecLength(v);
  // The unit direction across the ground. A car at 0.5 m/s or slower gives the fixed +x direction,
  // which avoids dividing by a length near zero.
  return l > kCarTurnMinSpeed ? v * (1.0f / l) : V3{1, 0, 0};
}

void carInjuries(CPed* ped, PedSlot& slot) {
  Ragdoll& r = slot.ragdoll;
  if (S.Dents && slot.contactCar && !slot.carDented && r.impactSpeed > kCarDentSpeed) {
    // Marked before the work, so one reaction gets at most one car dent however long the contact
    // lasts. carBonesBroken does the same for the fractures.
    slot.carDented = 1;
    const V3 dir = carDirection(r);
    flesh::DentSpec spec;
    spec.halfU = 0.11f + 0.03f * uniform();
    spec.halfV = 0.05f + 0.015f * uniform();
    // The depth grows with the speed within fixed bounds: 9 m/s would give 0.012 and is raised to
    // 0.018, 12 m/s gives 0.03, and from about 17.8 m/s on it stays at 0.065.
    spec.depth = std::fmax(0.018f, std::fmin((r.impactSpeed - 7.0f) * 0.006f, 0.065f));
    spec.rim = 0.08f;
    spec.bumps = 0.0f;
    requestDent(ped, host::bone::kSpine, slot.dead ? 2.0f : 7.0f, r.points[kChest], {dir.x, dir.y, -0.1f},
                {dir.y, -dir.x, 0.0f}, &spec, 1, 0);
  }
  if (S.Fractures && slot.contactCar && !slot.carBonesBroken && r.impactSpeed > kCarFractureSpeed) {
    slot.carBonesBroken = 1;
    const V3 dir = carDirection(r);
    const float severity = r.impactSpeed / 11.0f;
    const std::int32_t first = uniform() < 0.5f ? host::bone::kLeftCalf : host::bone::kRightCalf;
    breakBone(ped, first, severity, dir);
    // Above 12 m/s the thigh of the other leg breaks too, so the two fractures never fall on the
    // same leg.
    if (r.impactSpeed > kCarSecondLegSpeed) {
      breakBone(ped, first == host::bone::kLeftCalf ? host::bone::kRightThigh : host::bone::kLeftThigh,
                severity / 13.0f, dir);
    }
    if (r.impactSpeed > kCarArmSpeed && uniform() < 0.6f) {
      breakBone(ped, uniform() < 0.5f ? host::bone::kLeftForearm : host::bone::kRightForearm,
                severity / 14.0f, dir);
    }
  }
}

V3 randomPlanar(float z) {
  const float x = 2.0f * uniform() - 1.0f;
  const float y = 2.0f * uniform() - 1.0f;
  return {x, y, z};
}

void landing(CPed* ped, PedSlot& slot) {
  Ragdoll& r = slot.ragdoll;
  const float v = r.meanVelocity().z;
  const float last = slot.lastMeanVz;
  // A landing is a fast fall that nearly stops between two calls. After -10 m/s a mean speed above
  // -3.5 counts, provided the pelvis is less than 0.9 m over the ground and the body is not in
  // water.
  if (last < kLandingFast && v > kLandingStopped * last && r.points[kPelvis].z - r.groundZ < kLandingPelvis &&
      !r.inWater) {
    const float s = -last;
    const V3 trunk = normalize(r.points[kChest] - r.points[kPelvis]);
    // A body that comes down upright takes the fall with its legs. Otherwise the bones are drawn
    // from kLandingBones.
    if (trunk.z > kLandingUpright) {
      const V3 dir = randomPlanar(0.0f);
      breakBone(ped, uniform() < 0.5f ? host::bone::kLeftCalf : host::bone::kRightCalf, s / 10.0f, dir);
      if (last < kLandingSecondUpright) {
        const V3 second = randomPlanar(0.0f);
        breakBone(ped, uniform() < 0.5f ? host::bone::kLeftThigh : host::bone::kRightThigh, s / 12.0f,
                  second);
      }
    } else {
      const int k = static_cast<int>(8.0f * uniform()) % 8;
      const V3 dir = randomPlanar(0.3f);
      breakBone(ped, kLandingBones[k], s / 10.0f, dir);
      // An offset of three in a table of eight always picks another entry than the first one.
      if (last < kLandingSecondLying)
        breakBone(ped, kLandingBones[(k + 3) % 8], s / 12.0f, randomPlanar(0.3f));
    }
    recEvent(slot, "landed at %.1f m/s", s);
  }
  // Kept for the next call, which needs the speed from before the impact. It is updated whether or
  // not a landing was found.
  slot.lastMeanVz = v;
}

void recordActs(CPed* ped, PedSlot& slot) {
  Ragdoll& r = slot.ragdoll;
  if (!r.burning && !r.dyingAct) return;
  // Only a change is recorded, otherwise the same act would fill the recording frame after frame.
  if (r.burnAct != slot.loggedBurnAct) {
    slot.loggedBurnAct = r.burnAct;
    recEvent(slot, "burn style: %s", kBurnActs[actIndex(r.burnAct)]);
    if (S.Debug) logLine("ped %p: on fire, %s", static_cast<void*>(ped), kBurnActs[actIndex(r.burnAct)]);
  }
  if (r.mode == kModeGround && r.groundAct != slot.loggedGroundAct) {
    slot.loggedGroundAct = r.groundAct;
    recEvent(slot, "on the ground: %s", kGroundActs[actIndex(r.groundAct)]);
  }
}

// The fresh frame's half: once per frame number. False when the reaction ended.
bool freshHalf(CPed* ped, PedSlot& slot, ReactionFrame& f) {
  Ragdoll& r = slot.ragdoll;
  const bool onFire = pedStandsInFire(ped);
  // The ragdoll is told only when the state changes, so setBurning is not called again each frame
  // of the same fire.
  if (onFire != (r.burning != 0)) {
    r.setBurning(onFire);
    recEvent(slot, onFire ? "on fire" : "fire out");
  }
  if (r.burning) raiseLimit(slot, kBurningAhead);
  // With no time passed there is nothing to step, but true is returned so that the pose is still
  // written and the outcome checked.
  if (f.dt <= 0.0f) return true;

  if (!slot.dead) {
    const float health = host::pedHealth(ped);
    if (health <= 0.0f) {
      dieNow(slot, -1.0f);
    } else if (!r.dead) {
      // Full health aims at full strength. Below 100 points the target falls in a line, so 50
      // points give 0.45 * 0.5 + 0.55 = 0.775.
      r.strengthTarget = health >= kHealthFull
                             ? 1.0f
                             : std::fmin(kHurtStrengthGain * health / kHealthFull + kHurtStrengthBase, 1.0f);
    }
  }
  r.setAnimPose(f.anim);
  followGround(slot);
  // One sub-step per started 1/60 s, between 1 and 4. The small subtraction keeps a frame of 1/30
  // s at 2 when rounding puts the product just over it. A frame of 0.1 s would need 6 and gets 4
  // longer ones.
  int n = static_cast<int>(std::ceil(f.dt * kSubStepRate - kSubStepRounding));
  n = n < 1 ? 1 : (n > kMaxSubSteps ? kMaxSubSteps : n);
  // The world is probed on every second frame to save work, but on each one in the first 0.05 s,
  // so the ragdoll does not begin without its surroundings. This must come before the steps that
  // collide with them.
  if ((f.now % 2) == 0 || slot.clock < kFirstProbes) {
    worldCollide(slot);
    pedObstacles(slot);
  }
  if (S.Water) water(ped, slot);
  if (slot.contactCar) {
    // A contact that has lasted over 6 s since the hit, with over 1 s of bracing, is dropped
    // without asking carContact, unless the leg filter is on.
    const bool heldTooLong = r.carHitTime > kCarHoldTime && r.braceTime > kCarBraceTime && !r.legFilterOn;
    if (heldTooLong || !carContact(slot)) {
      slot.contactCar = nullptr;
      r.carRemove();
      recEvent(slot, "car gone");
    }
  }
  const float h = f.dt / static_cast<float>(n);
  for (int i = 0; i < n; ++i) r.step(h);
  // False means that this slot may now hold the struck ped's reaction, so nothing more may be done
  // with it here.
  if (!bodyKnocks(ped, slot)) return false;
  carInjuries(ped, slot);
  if (S.Fractures) landing(ped, slot);
  recordActs(ped, slot);
  // Checked right after stepping, so that broken numbers end the reaction before they reach the
  // ped's matrix and the written pose.
  for (const V3& p : r.points) {
    if (!finite(p)) {
      endReaction(slot, kNumericalFailure);
      countFault("non-finite particle");
      return false;
    }
  }
  return true;
}

// The game's ped-hit-by-vehicle routine for what the physics found, with the damage hook told
// that it is the plugin's own call.
void vehicleDamage(CPed* ped, CVehicle* car, float impulse) {
  g_inOwnDamage = 1;
  // There is no null test here: the callers check g_origVehicle and the vehicle first.
  g_origVehicle(ped, car, impulse, 0);
  g_inOwnDamage = 0;
}

}  // namespace

bool pedStandsInFire(const CPed* ped) {
  // Unsigned: a pointer below the array wraps far beyond it.
  const std::uintptr_t offset = host::pedFire(ped) - host::fireArray();
  // The pointer must hit the exact start of one of the kCount entries. A null pointer is turned
  // away by the same range test, because the subtraction wraps.
  if (offset > (host::fire::kCount - 1) * host::fire::kSize || offset % host::fire::kSize != 0) return false;
  return (*reinterpret_cast<const std::uint8_t*>(host::fireArray() + offset) & host::fire::kBurningBit) != 0;
}

void physicsState(CPed* ped, PedSlot& slot, ReactionFrame& f) {
  Ragdoll& r = slot.ragdoll;
  if (f.fresh) {
    // The reaction has ended or the slot has changed hands, so not even the pose may be written.
    if (!freshHalf(ped, slot, f)) return;
  } else if (r.burning) {
    raiseLimit(slot, kBurningAhead);
  }

  // A copy of the points as they stand after stepping. The range test, the blood, the ped's
  // position and the pose all work from the same values.
  V3 R[kPointCount];
  for (int i = 0; i < kPointCount; ++i) R[i] = r.points[i];
  {
    const float up = R[kPelvis].z - r.groundZ;
    const float dx = R[kPelvis].x - slot.startPelvis.x, dy = R[kPelvis].y - slot.startPelvis.y;
    const float drift = std::sqrt(dx * dx + dy * dy);
    float upMax = kPlainUp, driftMax = kPlainDrift;
    // The first case that applies sets the limits: a car hit comes before the wide range, and that
    // before a throw. A plain reaction may rise 2.2 m and drift 14 m from its start.
    if (r.impactSpeed > 0.0f) {
      upMax = kCarUp;
      driftMax = kCarDrift;
    } else if (slot.wideSafeRange) {
      upMax = kWideUp;
      driftMax = kWideDrift;
    } else if (r.thrown) {
      upMax = kThrownUp;
      driftMax = kThrownDrift;
    }
    if (up > upMax || drift > driftMax) {
      logLine("ped %p: ragdoll left the safe range (up %.2f, drift %.2f, mode %d), stopped",
              static_cast<void*>(ped), up, drift, r.mode);
      endReaction(slot, kUnsafe);
      return;
    }
  }
  if (S.Debug && f.fresh && slot.traceCount < kTraceFrames) {
    const int old = slot.traceCount++;
    // One line for every tenth of the first 400 fresh frames, so at most 40 lines a reaction.
    if (old % kTraceEvery == 0) {
      logLine("  t=%.2f mode=%d strength=%.2f pelvis=(%.2f %.2f %.2f) ground=%.2f", slot.clock, r.mode,
              r.strength, R[kPelvis].x, R[kPelvis].y, R[kPelvis].z, r.groundZ);
    }
  }
  const bool vehicleRoutine = g_origVehicle != nullptr;
  if (r.carImpact) {
    // Taken back at once, so one impact is handled one time even if this runs again before the
    // next step.
    r.carImpact = 0;
    CVehicle* car = slot.contactCar;
    // The settings are in km/h and the impact speed in m/s. If the larger is 30, the game's damage
    // begins above 8.33 m/s, and slower contacts are only recorded.
    if (vehicleRoutine && car && r.impactSpeed > std::fmax(S.CarGrabMaxKmh, S.CarPushMaxKmh) / 3.6f &&
        isVehicleValid(car)) {
      vehicleDamage(ped, car, r.impactSpeed * kImpactDamageGain);
      const float health = host::pedHealth(ped);
      recEvent(slot, "impact found by the physics, speed %.1f, game damage -> health %.0f", r.impactSpeed,
               health);
      // The routine may have killed the ped, so health is read again after it. A survivor gets a
      // strength target that matches what is left.
      if (health <= 0.0f) {
        if (!slot.dead) dieNow(slot, -1.0f);
      } else if (!r.dead) {
        setLimpness(r, std::fmin(health / kHealthFull, 1.0f));
      }
    } else {
      recEvent(slot, "impact found by the physics, speed %.1f", r.impactSpeed);
    }
  }
  // Compared with the count last seen, so several wheel passes since then are handled as one.
  if (r.wheelOverCount != slot.wheelOverSeen) {
    slot.wheelOverSeen = r.wheelOverCount;
    const float v = vecLength(r.wheelOverVelocity);
    CVehicle* car = slot.contactCar;
    if (vehicleRoutine && car && isVehicleValid(car) && !slot.dead && host::pedHealth(ped) > 0.0f) {
      // A wheel at 5 m/s gives 5 * 1.6 + 4 = 12. The base makes even a slow wheel hurt.
      vehicleDamage(ped, car, v * kWheelDamageGain + kWheelDamageBase);
      const float health = host::pedHealth(ped);
      recEvent(slot, "run over by a wheel at %.1f m/s -> health %.0f", v, health);
      if (health <= 0.0f) {
        dieNow(slot, -1.0f);
      } else {
        if (!r.dead) setLimpness(r, std::fmax(0.0f, std::fmin(health / kHealthFull, 1.0f)));
        // This weakens the body at once, while setLimpness only moves the target. The result does
        // not fall below 0.2.
        r.strength = std::fmax(r.strength - kWheelStrengthLoss, kWheelStrengthFloor);
      }
    } else {
      recEvent(slot, "run over by a wheel at %.1f m/s", v);
    }
  }
  // Only on a fresh frame, since a repeated call within the same frame would add the blood twice.
  if (f.fresh) gameBloodFx(slot, R, f.dt);

  if (float* m = host::entityMatrix(host::asEntity(ped))) {
    const float x = R[kPelvis].x + slot.pedOffset.x;
    const float y = R[kPelvis].y + slot.pedOffset.y;
    // A living ped stands at its usual height over the ground whatever its pelvis does. A dead one
    // follows the pelvis but stays at least 0.4 m above the ground.
    float z = slot.dead ? std::fmax(R[kPelvis].z + slot.pedOffset.z, r.groundZ + kDeadPedAboveGround)
                        : r.groundZ + slot.pedHeight;
    // High in the air the ground is no useful reference, so the ped goes with the pelvis instead.
    if (slot.wideSafeRange && R[kPelvis].z - r.groundZ > kThrownHigh) z = R[kPelvis].z + kThrownPedAbove;
    reinterpret_cast<HostMatrix*>(m)->pos = {x, y, z};
    float* speed = host::entityMoveSpeed(host::asEntity(ped));
    // The body alone moves the ped, so the game's own speed is cleared and cannot carry it
    // further.
    speed[0] = speed[1] = speed[2] = 0.0f;
    movePedTo(slot, ped, x, y, z);
  }
  const bool noCollision = slot.contactCar || r.carHitTime < kCarCollisionQuiet || r.legFilterOn;
  if (noCollision) {
    // pedCollisionOff remembers that the bit was cleared here, so it is restored only in that
    // case. Collision stays off during contact and for 4 s after a car hit.
    if (slot.ped && !slot.pedCollisionOff) {
      host::entityFlags(ped) &= ~host::entity::kCollidesBit;
      slot.pedCollisionOff = 1;
    }
  } else if (slot.pedCollisionOff) {
    host::entityFlags(ped) |= host::entity::kCollidesBit;
    slot.pedCollisionOff = 0;
  }
  if (slot.bodyDrivenPose) {
    poseFromBodies(slot);
  } else {
    poseFromPoints(slot, f.anim, R);
  }
  recFrame(slot, ped, f.anim, 1.0f);
  slot.lastSeenFrame = f.now;
  // Comes last because it may hand back or end the reaction: the position, pose and recording
  // above still need the slot.
  physicsOutcome(ped, slot, f);
}
