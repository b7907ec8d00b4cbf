/*
 * Turns recorded knocks off bikes into physics reactions. scanRiders handles each record at most
 * once per frame and counts the frames its ped has been out of a vehicle. A rider with a kept
 * seated pose goes to seatThrow, which rebuilds that pose along the bike's path; others, and those
 * whose seat throw was not possible, wait until bones and position agree and go to
 * startOffTheBike. Both release the record before starting the reaction.
 */
#include "reactions/riders.h"

#include <cmath>

#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/log.h"
#include "core/recording.h"
#include "core/settings.h"
#include "core/skeleton.h"
#include "reactions/body_motion.h"
#include "reactions/car_hits.h"
#include "reactions/damage_hook.h"
#include "reactions/hit_impulses.h"
#include "reactions/pose_transfer.h"
#include "reactions/render_hook.h"
#include "reactions/start.h"
#include "reactions/world_scans.h"

// g_riderKnocks is built with the other tables, in core/globals.cpp.
HostMatrix g_seatThrowPose[kSlotNodes];

namespace {

using vok::V3;

constexpr std::uint32_t kRecordLife = 3000;
constexpr float kTrackStep = 3.0f;  // m
// A hidden rider still counts as seated in its first frame out of the vehicle; the throw comes in
// the second.
constexpr std::int32_t kSeatedFrames = 1;
constexpr std::uint32_t kSeatWaitMs = 600;
constexpr std::int32_t kUnseatedFrames = 4;
// Being above kBonesOff, this makes a ped without a skeleton wait like one whose bones are far
// away.
constexpr float kNoBones = 99.0f;  // m, farther than any bone
constexpr float kBonesOff = 1.5f;  // m
constexpr float kJumped = 4.0f;    // m
// The record is given up at the 40th waiting frame, unless its 3 s life ends sooner.
constexpr std::int32_t kMaxWaits = 39;
constexpr float kTooFarFromKnock = 25.0f;                     // m
constexpr float kRiderForceScale = 1.2f;                      // no unit, a factor of the hit's force
constexpr float kOffBikeImpulse = 0.9f, kSeatImpulse = 0.6f;  // no unit, factors of the ShotImpulse setting
constexpr float kRiderLimit = 6.0f;                           // s
constexpr std::int32_t kPauseMs = 2500;
constexpr float kKeptSpeed = 0.85f;   // no unit, a share of the bike's velocity
constexpr float kThrowAcross = 1.5f;  // m/s
constexpr float kThrowLift = 1.2f;    // m/s
constexpr float kDeadThroes = 0.15f;  // s

void showAgain(const CPed* ped) {
  for (HiddenPed& h : g_hidePeds) {
    if (h.ped == ped) h = HiddenPed{};
  }
}

void track(RiderKnockRec& r, V3 p) {
  // A step of 3 m or more is not followed, so trackedPos stays where the ped last moved sensibly
  // and scanRiders can measure the jump from there.
  if (vecLength(p - r.trackedPos) < kTrackStep) r.trackedPos = p;
}

// The attacker the record kept, while it is still an entity of the game.
CPed* liveAttacker(RiderKnockRec& r) {
  // The pointer is typed as a ped but may be a vehicle or an object, so it is dropped only when
  // all three checks fail.
  if (r.attacker && !isPedValid(r.attacker) && !isVehicleValid(r.attacker) && !isObjectValid(r.attacker))
    r.attacker = nullptr;
  return r.attacker;
}

void startOffTheBike(RiderKnockRec& r, V3 p) {
  // Works on a copy, because the record is freed at once and every way out below leaves it free.
  RiderKnockRec rec = r;
  CPed* attacker = liveAttacker(rec);
  r.ped = nullptr;
  if (vecLength(p - rec.knockPos) > kTooFarFromKnock) return;
  g_hitForceScale = kRiderForceScale;
  PedSlot* slot = startReaction(rec.ped, attacker, rec.weapon, rec.damage, rec.piece,
                                host::pedHealth(rec.ped) <= 0.0f, true);
  if (!slot) return;
  applyHitToBodies(slot->ragdoll, kOffBikeImpulse * S.ShotImpulse, vok::kChest, rec.dir.x, rec.dir.y,
                   rec.dir.z);
  if (slot->timeLimit < kRiderLimit) slot->timeLimit = kRiderLimit;
  recEvent(*slot, "knocked off a bike by weapon %d", rec.weapon);
  if (S.Debug) logLine("ped %p: off the bike, physics", static_cast<void*>(rec.ped));
}

void seatThrow(RiderKnockRec& r, void* hierarchy, std::uint32_t now) {
  RiderKnockRec& rec = r;
  CPed* const ped = rec.ped;
  CPed* const attacker = liveAttacker(rec);
  const float t = static_cast<float>(now - rec.ms) / 1000.0f;
  // The ped is placed where the bike would have carried it: at 10 m/s and 200 ms after the hit, 2
  // m on from knockPos. The matrix and all nodes get the same offset, so the ped and its bones
  // stay together.
  const V3 off = rec.velocity * t;
  reinterpret_cast<HostMatrix*>(host::entityMatrix(host::asEntity(ped)))->pos = rec.knockPos + off;
  HostMatrix* nodes = static_cast<HostMatrix*>(host::hierarchyMatrices(hierarchy));
  const int n = rec.nodeCount;
  for (int i = 0; i < n; ++i) {
    g_seatThrowPose[i] = rec.savedPose[i];
    g_seatThrowPose[i].pos = g_seatThrowPose[i].pos + off;
    copyRows(nodes[i], g_seatThrowPose[i]);
  }
  const CVehicle* bike = rec.vehicle;
  const V3 velocity = rec.velocity, dir = rec.dir;
  const std::int32_t weapon = rec.weapon, damage = rec.damage, piece = rec.piece;
  // `rec` is the record itself and not a copy, so what is needed later was read out before this
  // line frees it.
  r.ped = nullptr;
  V3 points[vok::kPointCount];
  for (int i = 0; i < vok::kPointCount; ++i) {
    const std::int32_t node = host::hierarchyNodeIndex(hierarchy, vok::g_ragdollBoneIds[i]);
    if (node < 0 || node >= n) {
      // Without all the ragdoll's bones no reaction starts, and the ped must not stay hidden.
      showAgain(ped);
      return;
    }
    points[i] = g_seatThrowPose[node].pos;
  }
  // A bike the game removed meanwhile is no bike to keep apart from.
  if (bike && isVehicleValid(bike)) {
    for (CarHitPause& p : g_carHitPause) {
      // Takes the first entry that is free, expired or already this ped's; if there is none, the
      // throw goes on without a pause.
      if (p.ped && p.ped != ped && static_cast<std::int32_t>(now - static_cast<std::uint32_t>(p.until)) < 0)
        continue;
      p = {ped, const_cast<CVehicle*>(bike), static_cast<std::int32_t>(now + kPauseMs)};
      break;
    }
  }
  g_hitForceScale = kRiderForceScale;
  const bool dead = host::pedHealth(ped) <= 0.0f;
  PedSlot* slot = startReaction(ped, attacker, weapon, damage, piece, dead, true, points, g_seatThrowPose);
  // Shown again before the slot is tested, so a failed start leaves a visible ped too.
  showAgain(ped);
  if (!slot) return;
  vok::Ragdoll& rd = slot->ragdoll;
  const float across = std::sqrt(dir.x * dir.x + dir.y * dir.y);
  // A hit that is almost vertical has no useful sideways direction, so below 0.1 nothing is added
  // across.
  const V3 h = across > 0.1f ? V3{dir.x, dir.y, 0.0f} * (kThrowAcross / across) : V3{};
  const float vz = velocity.z < 0.0f ? 0.0f : (velocity.z > 2.0f ? 2.0f : velocity.z);
  // With the bike at (10, 0, 3) and the hit along y, the rider leaves at (8.5, 1.5, 3.2): 85 % of
  // the level speed, 1.5 m/s across, and the climb cut to 2 plus 1.2 of lift.
  const V3 v = {kKeptSpeed * velocity.x + h.x, kKeptSpeed * velocity.y + h.y, vz + kThrowLift};
  // Every body gets the same velocity, so the rider leaves in one piece. It replaces what the body
  // had, so the hit has to be applied afterwards.
  for (btRigidBody* b : rd.bodies) {
    if (b) b->setLinearVelocity(btFrom(v));
  }
  applyHitToBodies(rd, kSeatImpulse * S.ShotImpulse, vok::kChest, dir.x, dir.y, dir.z);
  slot->wideSafeRange = 1;
  if (slot->timeLimit < kRiderLimit) slot->timeLimit = kRiderLimit;
  if (dead) {
    rd.die(kDeadThroes);
  } else {
    rd.ignoreAnim = 1;
    rd.strength = 0.12f;
    rd.strengthTarget = 0.5f;
    rd.giveUpTime = 0.5f;
  }
  rd.mode = vok::kModeFall;
  rd.modeTime = 0.0f;
  slot->woundDecided = 1;
  const float speed = vecLength(velocity);
  recEvent(*slot, "thrown off a bike by weapon %d at %.1f m/s", weapon, speed);
  logLine("ped %p: thrown off the bike from the seat (%.1f m/s)", static_cast<void*>(ped), speed);
}

// The distance from the ped to its skeleton's root bone: 99 without a skeleton or that bone.
float bonesOff(CPed* ped, V3 p) {
  bool found = false;
  const V3 root = bonePosition(ped, host::bone::kRoot, &found);
  return found ? vecLength(p - root) : kNoBones;
}

}  // namespace

void scanRiders() {
  const std::uint32_t now = host::gameTimeMs();
  const std::uint32_t frame = host::frameCounter();
  for (RiderKnockRec& r : g_riderKnocks) {
    if (!r.ped) continue;
    if (now - r.ms > kRecordLife || !isPedValid(r.ped)) {
      r.ped = nullptr;
      continue;
    }
    if (findSlot(r.ped)) continue;
    // A second call in the same frame must not count framesOut twice.
    if (r.lastFrame == frame) continue;
    r.lastFrame = frame;
    const bool inVehicle =
        host::field<std::uint8_t>(r.ped, host::ped::kVehicleFlags) & host::ped::kInVehicleBit;
    r.framesOut = inVehicle ? 0 : r.framesOut + 1;
    const V3 p = pedPosition(r.ped);
    if (r.inSeat) {
      if (r.framesOut <= kSeatedFrames) {
        track(r, p);
        continue;
      }
      void* clump = host::entityClump(host::asEntity(r.ped));
      void* h = clump ? host::clumpHierarchy(clump) : nullptr;
      if (now - r.ms <= kSeatWaitMs && h && host::entityMatrix(host::asEntity(r.ped)) &&
          host::hierarchyNodeCount(h) == r.nodeCount && host::hierarchyMatrices(h)) {
        seatThrow(r, h, now);
        continue;
      }
      // The seat throw came too late or the skeleton does not fit. The ped is shown and the record
      // goes on as an ordinary knock, keeping its count of frames out.
      r.inSeat = 0;
      showAgain(r.ped);
    }
    if (r.framesOut <= kUnseatedFrames) {
      track(r, p);
      continue;
    }
    const float dBones = bonesOff(r.ped, p);
    const float dJump = vecLength(p - r.trackedPos);
    // trackedPos is no longer updated at this point, so a ped that was moved away has to come back
    // within 4 m of it, with its root bone within 1.5 m of the ped.
    if (dBones > kBonesOff || dJump > kJumped) {
      r.waitCount += 1;
      if (r.waitCount == 1) {
        logLine("ped %p: off the bike - waiting: bones %.1f m from the ped, ped %.1f m from where it rode",
                static_cast<void*>(r.ped), dBones, dJump);
      }
      if (r.waitCount > kMaxWaits) {
        logLine(
            "ped %p: off the bike - the pose never came right (bones %.1f m off, jump %.1f m): left to the "
            "game",
            static_cast<void*>(r.ped), dBones, dJump);
        r.ped = nullptr;
      }
      continue;
    }
    startOffTheBike(r, p);
  }
}
