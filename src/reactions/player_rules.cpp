// The player's own physics: he tumbles out of a vehicle he leaves at speed, is knocked over by
// a vehicle that hits him, falls limp in a long drop and takes landing damage, and cannot steer
// while his body is in the physics or being handed back.
#include <cmath>

#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/log.h"
#include "core/placement.h"
#include "core/recording.h"
#include "core/settings.h"
#include "core/skeleton.h"
#include "reactions/car_hits.h"
#include "reactions/damage_hook.h"
#include "reactions/slots.h"
#include "reactions/start.h"
#include "reactions/update.h"
#include "reactions/world_scans.h"

// Once a call, playerRules settles whether the player's input is locked and then looks for a
// reason to put his body into physics. A running physics reaction is only checked for water and
// landing; otherwise the tests go in order from a vehicle just left, to a vehicle hitting him, to
// a long drop, and the first that acts ends the call. g_cjWatch carries the last vehicle and the
// times of past events between calls. g_cjInPhysics is the result others read: the player's
// control tick clears the pad while it is set.
std::uint8_t g_cjInPhysics = 0;
CjWatch g_cjWatch;

namespace {

using vok::V3;

constexpr float kKmh = 3.6f;                // km/h in one m/s
constexpr float kNoLevel = -1e9f;           // m, a water level below any ground: no water
constexpr float kWaterAbovePelvis = 0.35f;  // m
constexpr float kLandedTime = 8.0f;         // s
constexpr float kLandedPelvis = 0.7f;       // m
constexpr float kFastFall = -7.0f;          // m/s
constexpr float kStoppedBy = 5.0f;          // m/s
constexpr float kHarmlessLanding = 8.5f;    // m/s
constexpr float kLandingDamage = 9.0f;      // health points for each m/s above the harmless speed
constexpr std::uint32_t kForgetVehicleMs = 700;
constexpr float kBailReach = 8.0f;     // m
constexpr float kBailLimit = 7.0f;     // s
constexpr float kBailKeep = 0.85f;     // no unit, a share of the vehicle's velocity
constexpr float kBailSide = 2.2f;      // m/s
constexpr float kBailSpin = 0.4f;      // rad/s for each m/s of the vehicle
constexpr float kBailSpinMax = 9.0f;   // rad/s
constexpr float kHarmlessBail = 9.0f;  // m/s
constexpr float kBailDamage = 1.5f;    // health points for each m/s above the harmless speed
constexpr std::uint32_t kBailCarQuietMs = 1499;
constexpr float kCarReach = 15.0f;     // m
constexpr float kThrownUp = 2.5f;      // m/s
constexpr float kThrownWiden = 1.6f;   // m
constexpr float kThrownHeldTo = 1.5f;  // m/s
constexpr float kFlungUp = 9.0f;       // m/s
constexpr float kFlungHeldTo = 3.0f;   // m/s
constexpr std::uint32_t kFlungLogMs = 1000;
constexpr float kDropFastest = -80.0f;  // m/s
constexpr std::uint32_t kDropAgainMs = 1500;
constexpr float kDropProbeAbove = 0.3f;  // m
constexpr float kDropWaterBelow = 0.3f;  // m
constexpr float kDropMinHeight = 4.0f;   // m
constexpr float kDropLimit = 8.0f;       // s
constexpr std::int32_t kNoDropWeapon = 46;
constexpr std::uint32_t kLastWeaponSlot = 12;

constexpr char kIntoTheWater[] = "the player went into the water";

V3 moveSpeedOf(const Entity* e) {
  const float* m = host::entityMoveSpeed(e);
  return V3{m[0], m[1], m[2]} * S.MoveSpeedScale;
}

const HostMatrix* matrixOf(const Entity* e) {
  return reinterpret_cast<const HostMatrix*>(host::entityMatrix(e));
}

void physicsChecks(CPed* player, PedSlot& slot) {
  vok::Ragdoll& r = slot.ragdoll;
  const V3 pelvis = r.points[vok::kPelvis];
  float level = kNoLevel;
  // The reaction ends a little before the pelvis touches: at height 10.0 a water level of 9.7 is
  // above 9.65 and is enough. Clearing the lock lets him swim at once.
  if (host::waterLevel(pelvis.x, pelvis.y, pelvis.z, &level) && level > pelvis.z - kWaterAbovePelvis) {
    endReaction(slot, kIntoTheWater);
    g_cjLockUntil = 0;
    return;
  }
  // Landing damage belongs to long drops only, and landed makes sure it is taken once.
  if (!slot.playerFall || slot.landed) return;
  const float vz = r.meanVelocity().z;
  // Any of three signs will do: a landing time from the body, a pelvis close to the ground, or a
  // sudden loss of fall speed. From -12 to -5 m/s between two checks is a change of 7, above 5,
  // and counts even if the ground height was wrong.
  const bool landed = r.landingTime < kLandedTime || pelvis.z - r.groundZ < kLandedPelvis ||
                      (slot.prevFallSpeed < kFastFall && vz - slot.prevFallSpeed > kStoppedBy);
  if (!landed) {
    slot.prevFallSpeed = vz;
    return;
  }
  slot.landed = 1;
  // The impact has often slowed the body already, so the fastest of the previous speed, the
  // present one and the body's own landing speed is used. At 15 m/s the damage is 6.5 times 9, or
  // 58.5, before the setting scales it. It can take his health to 0.
  const float speed = std::fmax(std::fmax(-std::fmin(slot.prevFallSpeed, vz), r.landingSpeed), 0.0f);
  const float damage = std::fmax(0.0f, (speed - kHarmlessLanding) * kLandingDamage) * S.PlayerFallDamage;
  float& health = host::pedHealth(player);
  health = std::fmax(health - damage, 0.0f);
  logLine("player: landed at %.1f m/s, damage %.0f -> health %.0f", speed, damage, health);
  recEvent(slot, "landed %.1f m/s dmg %.0f", speed, damage);
}

// The vehicle he sat in last: recorded while he sits in it, tested once for a bail-out when he
// is out of it. True when nothing more is done this frame.
bool vehicleRecord(CPed* player, const PedSlot* slot, std::uint32_t now, bool* testBail) {
  CjWatch& w = g_cjWatch;
  if (CVehicle* v = host::pedVehicle(player)) {
    if (isVehicleValid(v)) {
      if (const HostMatrix* m = matrixOf(host::asEntity(v))) {
        // Velocity and right vector are stored together while he sits inside, because bailOut
        // needs the motion he left with and not what the car does afterwards.
        w.vehicle = v;
        w.vehicleVelocity = moveSpeedOf(host::asEntity(v));
        w.vehicleRight = m->right;
        w.inVehicle = 1;
      }
    }
    w.framesOut = 0;
    return true;
  }
  // With no vehicle to test, a running reaction still ends the frame, so a second one is not
  // started on top of it.
  if (!w.inVehicle) return slot != nullptr;
  w.framesOut += 1;
  // The first frame out only notes the time; the test comes on a later frame, once no slot is in
  // use. After 700 ms, or if the vehicle is gone, the record is dropped untested.
  if (w.framesOut == 1) {
    w.leftAtMs = now;
    if (!isVehicleValid(w.vehicle)) w.inVehicle = 0;
  } else if (now - w.leftAtMs > kForgetVehicleMs || !isVehicleValid(w.vehicle)) {
    w.inVehicle = 0;
  } else if (!slot) {
    // Cleared before the test is asked for, so one exit from a vehicle gives one test, whatever
    // its outcome.
    w.inVehicle = 0;
    *testBail = true;
  }
  return slot != nullptr;
}

bool bailOut(CPed* player, std::uint32_t now) {
  CjWatch& w = g_cjWatch;
  const V3 v = w.vehicleVelocity;
  const float speed = std::sqrt(v.x * v.x + v.y * v.y);
  const HostMatrix* car = matrixOf(host::asEntity(w.vehicle));
  const V3 at = pedPosition(player);
  // The distance check rejects a player who has been moved far from the car since he left it, for
  // whom its velocity would mean nothing.
  if (!car || speed < S.PlayerBailKmh / kKmh || vecLength(at - car->pos) >= kBailReach) return false;
  // The hit scale is zeroed before the start and the knock switched off after it, since the body
  // gets its motion from the bail call below.
  g_hitForceScale = 0.0f;
  PedSlot* slot = startReaction(player, nullptr, kCodeVehicle, 0, host::piece::kTorso, false, true);
  if (!slot) return true;
  if (slot->timeLimit < kBailLimit) slot->timeLimit = kBailLimit;
  slot->wideSafeRange = 1;
  slot->ragdoll.knockActive = 0;
  slot->launched = 1;
  // The sign of his offset along the car's right vector tells which side he is on, so the push
  // leads away from the car and not into it.
  const float side = vok::dot(at - car->pos, w.vehicleRight) >= 0.0f ? 1.0f : -1.0f;
  const float vz = v.z < -2.0f ? -2.0f : (v.z > 3.0f ? 3.0f : v.z);
  // He keeps 85 percent of the horizontal velocity, and the vertical part is held between -2 and 3
  // m/s. The spin at 20 m/s is 8 rad/s, and from 22.5 m/s on it stays at 9.
  slot->ragdoll.bail({kBailKeep * v.x, kBailKeep * v.y, vz}, w.vehicleRight * (side * kBailSide),
                     std::fmin(kBailSpin * speed, kBailSpinMax));
  const float damage = std::fmax(0.0f, speed - kHarmlessBail) * kBailDamage * S.PlayerFallDamage;
  float& health = host::pedHealth(player);
  // Unlike a landing, a bail-out leaves at least 1 point of health. At 25 m/s the damage is 16
  // times 1.5, or 24, before the setting.
  health = std::fmax(health - damage, 1.0f);
  // carHit skips this car for about 1.5 s; he starts right beside it and would otherwise be hit by
  // it at once.
  w.lastBailCar = w.vehicle;
  w.lastBailMs = now;
  g_cjLockUntil = 0;
  logLine("player: out of a vehicle at %.1f km/h - bail-out tumble, damage %.0f", speed * kKmh, damage);
  recEvent(*slot, "bail-out %.1f m/s", speed);
  return true;
}

// A vehicle hitting him, in a box widened around the car. True when one did.
bool carHit(CPed* player, std::uint32_t now, float vz) {
  void* pool = host::vehiclePool();
  if (!pool) return false;
  std::uint8_t* entries = static_cast<std::uint8_t*>(host::poolEntries(pool));
  const std::uint8_t* flags = host::poolFlags(pool);
  const std::int32_t count = host::poolCount(pool);
  if (!entries || !flags || count < 1 || count > host::kMaxPoolCount) return false;
  // A player already thrown upwards may have left the car's box by the time it is tested, so the
  // box grows by 1.6 m. A side at 1.0 m then reaches to 2.9 m instead of 1.3.
  const float e = vz > kThrownUp ? kThrownWiden : 0.0f;
  const V3 at = pedPosition(player);
  const CjWatch& w = g_cjWatch;
  for (std::int32_t i = 0; i < count; ++i) {
    if (flags[i] & host::pool::kFreeFlag) continue;
    CVehicle* v =
        reinterpret_cast<CVehicle*>(entries + static_cast<std::uint32_t>(i) * host::pool::kVehicleEntrySize);
    if (v == w.lastBailCar && now - w.lastBailMs <= kBailCarQuietMs) continue;
    const HostMatrix* m = matrixOf(host::asEntity(v));
    if (!m || vecLength(at - m->pos) > kCarReach) continue;
    const float speed = vecLength(moveSpeedOf(host::asEntity(v)));
    V3 lo, hi;
    // Written as a negated comparison so that a speed that is not a number is rejected too.
    if (!(speed >= S.PlayerCarHitKmh / kKmh) || !vehicleBox(host::asEntity(v), lo, hi)) continue;
    const V3 d = at - m->pos;
    // The offset is projected onto the car's own axes, so the box test holds however the car is
    // turned or tilted.
    const float x = vok::dot(d, m->right), y = vok::dot(d, m->up), z = vok::dot(d, m->at);
    if (!(x > lo.x - 0.3f - e && x < hi.x + 0.3f + e && y > lo.y - 0.45f - e && y < hi.y + 0.45f + e &&
          z > lo.z - 1.2f && z < hi.z + 0.4f + e))
      continue;
    if (vz > kThrownUp) {
      float* move = host::entityMoveSpeed(host::asEntity(player));
      // The speed is held before the hit is passed on, so the throw is not added to the body's own
      // reaction. Dividing by the scale returns to the unit the entity stores.
      if (move[2] * S.MoveSpeedScale > kThrownHeldTo) move[2] = kThrownHeldTo / S.MoveSpeedScale;
      logLine("player: thrown up by the car's hit (%.1f m/s) - taken back, the body has it", vz);
    }
    logLine("player: hit by a vehicle at %.1f km/h", speed * kKmh);
    carHitsPed(player, v, 0.0f);
    // The hit does not have to leave him with a slot, so it is looked up again and may be null.
    if (PedSlot* slot = findSlot(player)) slot->wideSafeRange = 1;
    return true;
  }
  return false;
}

void longDrop(CPed* player, std::uint32_t now, float vz) {
  CjWatch& w = g_cjWatch;
  // Speeds beyond 80 m/s are not taken as a fall, and a new drop needs 1.5 s since the last.
  if (!(vz < -S.PlayerFallSpeed && vz > kDropFastest) || now - w.lastDropMs <= kDropAgainMs) return;
  const V3 at = pedPosition(player);
  std::uint8_t found = 0;
  float ground = host::groundUnderPoint(at.x, at.y, at.z + kDropProbeAbove, &found);
  // With no ground found the height becomes huge and passes the minimum, so he still goes limp
  // over a void.
  if (!found) ground = -1e9f;
  float level = kNoLevel;
  // Water between him and the ground means he will fall into it, so no drop is started.
  if (host::waterLevel(at.x, at.y, at.z, &level) && level > ground - kDropWaterBelow && level < at.z) return;
  const float h = at.z - ground;
  const std::uint8_t weaponSlot = host::pedCurrentWeaponSlot(player);
  if (h <= kDropMinHeight ||
      (weaponSlot <= kLastWeaponSlot && host::pedCurrentWeaponType(player) == kNoDropWeapon))
    return;
  // Stamped before the start, so a start that fails is not tried again on the next frame.
  w.lastDropMs = now;
  g_hitForceScale = 0.0f;
  PedSlot* slot = startReaction(player, nullptr, kCodePlayerDrop, 0, host::piece::kTorso, false, true);
  if (!slot) return;
  if (slot->timeLimit < kDropLimit) slot->timeLimit = kDropLimit;
  slot->wideSafeRange = 1;
  // This flag turns on the landing check in physicsChecks, which also needs the ground height and
  // the first fall speed set below.
  slot->playerFall = 1;
  slot->groundGap = 0.0f;
  slot->ragdoll.knockActive = 0;
  slot->ragdoll.groundZ = ground;
  slot->startGround = ground;
  slot->prevFallSpeed = vz;
  slot->launched = 1;
  const V3 move = moveSpeedOf(host::asEntity(player));
  slot->ragdoll.fallStart({move.x, move.y, vz});
  logLine("player: long drop (%.1f m/s down, %.1f m to the ground) - physics", -vz, h);
  recEvent(*slot, "high fall %.1f m", h);
}

}  // namespace

void playerRules() {
  CPed* player = host::playerPed();
  if (!player) {
    g_cjInPhysics = 0;
    return;
  }
  PedSlot* slot = findSlot(player);
  if (!S.PlayerRagdoll || !(host::pedHealth(player) > 0.0f)) {
    g_cjInPhysics = 0;
    // Forgetting the vehicle here keeps an old record from causing a bail-out when the rules apply
    // again.
    g_cjWatch.inVehicle = 0;
    return;
  }
  const std::uint32_t now = host::gameTimeMs();
  if (slot && slot->state == SlotState::physics) {
    g_cjInPhysics = 1;
    physicsChecks(player, *slot);
    return;
  }
  if (slot && slot->state == SlotState::handback &&
      (slot->blendActive || slot->blendFromValid || slot->awaitLyingFrame)) {
    g_cjInPhysics = 1;
  } else {
    // The signed difference survives a wrap of the clock, and a lock time of 0 counts as already
    // over.
    g_cjInPhysics = static_cast<std::int32_t>(g_cjLockUntil - now) > 0 ? 1 : 0;
  }
  bool testBail = false;
  if (vehicleRecord(player, slot, now, &testBail)) return;
  if (testBail && bailOut(player, now)) return;
  float vz = host::entityMoveSpeed(host::asEntity(player))[2] * S.MoveSpeedScale;
  if (carHit(player, now, vz)) return;
  // Comes after carHit, which needs the unreduced speed to recognise a throw. The local value is
  // lowered as well, so longDrop works with the speed he now has.
  if (vz > kFlungUp) {
    host::entityMoveSpeed(host::asEntity(player))[2] = kFlungHeldTo / S.MoveSpeedScale;
    if (now - g_cjWatch.lastFlungLogMs > kFlungLogMs) {
      g_cjWatch.lastFlungLogMs = now;
      logLine("player: flung up at %.1f m/s by the game's collision - held to 3 m/s", vz);
    }
    vz = kFlungHeldTo;
  }
  longDrop(player, now, vz);
}
