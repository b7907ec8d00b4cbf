/*
 * Decides what happens when a car touches a ped: blood on the car, and a ragdoll driven by it.
 * vehicleHook wraps the game's response and chooses whether carHitsPed runs before it, after it or
 * in its place. carHitsPed lays the marks, gets the slot into physics according to its state,
 * stores the car in the slot for carContact to hand over, and then applies the hit. g_bodyOnCar
 * limits how often marks are laid, and g_carHitPause holds ped and car pairs that are ignored for
 * a time.
 */
#include "reactions/car_hits.h"

#include <cmath>
#include <cstdlib>

#include "blood/blood_ops.h"
#include "core/hooks.h"
#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/log.h"
#include "core/placement.h"
#include "core/recording.h"
#include "core/settings.h"
#include "core/skeleton.h"
#include "reactions/body_motion.h"
#include "reactions/car_contact.h"
#include "reactions/damage_hook.h"
#include "reactions/restart.h"
#include "reactions/start.h"

BodyOnCar g_bodyOnCar[kBodyOnCarCount];
CarHitPause g_carHitPause[kCarHitPauseCount];
HostMatrix g_carRestartPose[kSlotNodes];

namespace {

using vok::V3;

constexpr float kMarkSpeed = 4.0f;  // m/s
// Compared with <=, so the same pair can leave marks again from 1500 ms on.
constexpr std::uint32_t kMarkAgainMs = 1499;
constexpr std::uint32_t kBodyOnCarLife = 3000;
constexpr float kMinSpeed = 0.3f;  // m/s
constexpr std::uint32_t kSameCarMs = 600;
constexpr float kHitForceScale = 0.2f;      // no unit, a share of the hit's force
constexpr float kKmh = 3.6f;                // km/h in one m/s
constexpr float kHurtStrengthBase = 0.55f;  // strength 0..1
constexpr float kHurtStrengthGain = 0.45f;  // strength 0..1 more at full health (100 points)
constexpr float kLivingExtension = 7.0f;    // s
constexpr float kPushedBelow = 3.5f;        // m/s
constexpr float kMinHalfWidth = 0.3f;       // m
constexpr float kAlongLengthSpeed = 2.0f;   // m/s
constexpr float kEndRayReach = 1.2f;        // m
constexpr float kEndRayTilt = 0.4f;         // no unit, the car's forward share of the ray
constexpr float kDirectionEps = 1e-6f;      // m, a vector's length

constexpr char kHitByCar[] = "hit by a car";
constexpr char kCorpseHitByCar[] = "corpse hit by a car";

float uniform() { return static_cast<float>(std::rand() % 10000) / 10000.0f; }
float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
V3 unitOr(V3 v, V3 fallback) {
  const float l = vecLength(v);
  return l > kDirectionEps ? v * (1.0f / l) : fallback;
}

V3 moveSpeed(const CVehicle* v) {
  const float* m = host::entityMoveSpeed(host::asEntity(v));
  return V3{m[0], m[1], m[2]} * S.MoveSpeedScale;
}

bool marksLaidLately(const CPed* ped, const CVehicle* vehicle, std::uint32_t now) {
  for (const BodyOnCar& b : g_bodyOnCar) {
    // Both must match: the same ped on another car, or another ped on this car, gets its own
    // marks.
    if (b.ped == ped && b.vehicle == vehicle && now - b.start <= kMarkAgainMs) return true;
  }
  return false;
}

// Rays from around the body onto the car, and along the struck end of it, lay blood where they
// meet its mesh.
int castMarks(CPed* ped, CVehicle* vehicle, const HostMatrix& car, float speed) {
  const V3 p = pedPosition(ped);
  const V3 R = car.right, F = car.up, U = car.at, C = car.pos;
  int laid = 0;
  // The second ray is a retry with new random numbers, cast when the first one laid nothing.
  for (int ray = 0; ray < 2 && laid == 0; ++ray) {
    const float ux = uniform(), uy = uniform(), uz = uniform();
    const V3 q = p + V3{0.4f * ux - 0.2f, 0.4f * uy - 0.2f, 0.9f * uz - 0.5f};
    const V3 v = q - C;
    const float h = std::sqrt(v.x * v.x + v.y * v.y);
    // The horizontal direction from the car's centre out to the body. Within 10 cm it has no
    // meaning and the car's forward axis is used.
    const V3 d = h > 0.1f ? V3{v.x / h, v.y / h, 0.0f} : F;
    // The ray starts 1.5 m beyond the body and runs back towards the car's centre, so it passes
    // through the ped on the way.
    const V3 from = q + d * 1.5f;
    const V3 to = C + U * (0.5f * uniform() - 0.1f) + v * 0.05f;
    laid += carMark(vehicle, speed, from, to, unitOr(U * 0.3f - F, {1, 0, 0}), 0);
  }
  float e = vok::dot(F, p - C);
  const float along = vok::dot(F, moveSpeed(vehicle));
  // Above 2 m/s the direction of travel tells which end struck, wherever the body is by now; 1000
  // is simply past any car's length, so it forces the front or rear case.
  if (std::fabs(along) > kAlongLengthSpeed) e = along > 0.0f ? 1000.0f : -1000.0f;
  V3 lo, hi;
  if (!vehicleBox(host::asEntity(vehicle), lo, hi)) return laid;
  float s, k;
  if (e > 0.5f * hi.y) {
    s = hi.y + kEndRayReach;
    k = -kEndRayTilt;
  } else if (e < 0.5f * lo.y) {
    s = lo.y - kEndRayReach;
    k = kEndRayTilt;
  } else {
    // A body beside the middle of a slow car was not struck by an end, so the rays above are all
    // it gets.
    return laid;
  }
  const float lat = clampf(vok::dot(R, p - C), 0.7f * lo.x, 0.7f * hi.x);
  for (int ray = 0; ray < 3; ++ray) {
    const float li = clampf(lat + 0.5f * uniform() - 0.25f, 0.8f * lo.x, 0.8f * hi.x);
    // Between 21 and 45 % of the box's height above its floor.
    const float hz = lo.z + (hi.z - lo.z) * 0.6f * (0.35f + 0.4f * uniform());
    const V3 from = C + R * li + F * s + U * hz;
    // The ray runs inwards along the car: with the front at 2.3 m it starts at 3.5 m and ends at
    // 0.7 m, crossing the end's surface.
    const V3 to = C + R * li + F * (0.2f * s) + U * hz;
    laid += carMark(vehicle, speed, from, to, unitOr(U + F * k, {1, 0, 0}), 0);
  }
  return laid;
}

void markTheCar(CPed* ped, CVehicle* vehicle, std::uint32_t now) {
  if (!isVehicleValid(vehicle) || host::pedVehicle(ped) || !S.NewBlood) return;
  const float speed = vecLength(moveSpeed(vehicle));
  if (!(speed > kMarkSpeed) || marksLaidLately(ped, vehicle, now)) return;
  const float* m = host::entityMatrix(host::asEntity(vehicle));
  if (!m) return;
  Entity*& ignore = host::lineOfSightIgnore();
  Entity* const before = ignore;
  // The rays cross the ped, who would stop them before the car. The setting belongs to the game,
  // so the previous value is put back straight after the casts.
  ignore = reinterpret_cast<Entity*>(ped);
  const int laid = castMarks(ped, vehicle, *reinterpret_cast<const HostMatrix*>(m), speed);
  ignore = before;
  for (BodyOnCar& b : g_bodyOnCar) {
    if (b.ped && now - b.start <= kBodyOnCarLife) continue;
    // Recorded even when no ray laid blood, so the pair is not tried again at every contact. A
    // full table of live records leaves the hit unrecorded.
    b = {ped, vehicle, speed, now, 0};
    break;
  }
  if (S.Debug) {
    logLine("ped %p: hit by car %p at %.0f km/h - %d marks on it", static_cast<void*>(ped),
            static_cast<void*>(vehicle), speed * kKmh, laid);
  }
}

bool paused(const CPed* ped, const CVehicle* vehicle, std::uint32_t now) {
  for (const CarHitPause& p : g_carHitPause) {
    // The signed difference holds when the clock wraps: with an end at 1000, time 900 gives -100
    // and is paused, time 1000 gives 0 and is not.
    if (p.ped == ped && p.vehicle == vehicle &&
        static_cast<std::int32_t>(now - static_cast<std::uint32_t>(p.until)) < 0)
      return true;
  }
  return false;
}

}  // namespace

void carHitsPed(CPed* ped, CVehicle* vehicle, float impulse) {
  const std::uint32_t now = host::gameTimeMs();
  if (paused(ped, vehicle, now)) return;
  if (!S.Enabled || !ped || !vehicle) return;
  // Comes before the ReactCars test, so a car gets its blood even with the reactions to cars
  // switched off.
  markTheCar(ped, vehicle, now);

  CPed* const player = host::playerPed();
  if (!S.ReactCars || (ped == player && !S.PlayerRagdoll) || host::pedVehicle(ped) ||
      !isVehicleValid(vehicle))
    return;
  const V3 carVelocity = moveSpeed(vehicle);
  const float speed = vecLength(carVelocity);
  PedSlot* slot = findSlot(ped);
  const float health = host::pedHealth(ped);
  if (ped == player) {
    // A slow car does not throw the player down, but one who is already a ragdoll is still pushed
    // by it. A setting of 36 means 10 m/s.
    if (speed < S.PlayerCarHitKmh / kKmh && !(slot && slot->state == SlotState::physics)) return;
    if (!(health > 0.0f)) return;
  }
  const bool dead = health <= 0.0f;
  CPed* const attacker = reinterpret_cast<CPed*>(vehicle);

  bool fresh = false;
  if (!slot || slot->state == SlotState::handback) {
    if (speed < kMinSpeed) return;
    if (slot) endReaction(*slot, kHitByCar);
    fresh = true;
  } else if (slot->state == SlotState::physics) {
    // Contact is reported again and again while the car touches the body; within 600 ms the same
    // car counts as one hit, but a different car goes through.
    if (slot->contactCar == vehicle && now - slot->lastCarHitMs < kSameCarMs) return;
  } else if (slot->state == SlotState::corpse) {
    if (speed < kMinSpeed || !corpseRestartable(*slot)) return;
    slot = restartCorpse(*slot, attacker, kCodeVehicle, kCorpseHitByCar, kHitForceScale, g_carRestartPose);
    if (!slot) return;
  } else {
    return;
  }
  if (fresh) {
    // Set before the start because startReaction uses it for the first push, kept small as the car
    // itself supplies the motion.
    g_hitForceScale = kHitForceScale;
    slot = startReaction(ped, attacker, kCodeVehicle, 0, host::piece::kTorso, dead, true);
    if (!slot) return;
    // The car gives the body its motion.
    for (btRigidBody* b : slot->ragdoll.bodies) {
      if (b) b->setLinearVelocity(btVector3(0, 0, 0));
    }
  }

  slot->lastCarHitMs = now;
  // carContact reads the car from the slot, so it must be stored first; if the car is refused, it
  // is taken out again so that the slot does not hold an unusable one.
  slot->contactCar = vehicle;
  if (!carContact(*slot)) {
    slot->contactCar = nullptr;
    return;
  }
  vok::Ragdoll& r = slot->ragdoll;
  // The hit uses the speed relative to the body: a car at 10 m/s against a body already moving at
  // 9 m/s the same way gives 1 m/s, so a pushed body is not struck anew.
  const V3 rel = carVelocity - r.meanVelocity();
  r.carHit(rel);

  float extension = kLivingExtension;
  // The ped has died but its ragdoll still acts alive: it goes limp here and gets the time of a
  // dead body.
  if (host::pedHealth(ped) <= 0.0f && !slot->dead) {
    slot->dead = 1;
    r.die(-1.0f);
    extension = S.DeadPhysicsTime;
  } else if (!r.dead) {
    // Muscle strength follows health: 50 points give 0.775, 100 points the full 1.0, and more
    // health is capped there.
    r.strengthTarget = std::fmin(kHurtStrengthBase + kHurtStrengthGain * host::pedHealth(ped) / 100.0f, 1.0f);
  }
  // The limit is only ever raised: at clock 4 s a living ped gets at least 11 s, and a later limit
  // stays.
  if (slot->timeLimit < slot->clock + extension) slot->timeLimit = slot->clock + extension;

  // The sideways offset from the car's middle in half widths, about -1 to 1 across the car. The
  // 0.3 m floor avoids dividing by a box without width.
  const float w = r.carBoxMax.x > kMinHalfWidth ? r.carBoxMax.x : kMinHalfWidth;
  const float side = vok::dot(r.points[vok::kPelvis] - r.carOrigin, r.carAxisX) / w;
  const float rs = vecLength(rel);
  if (S.Debug) {
    logLine("ped %p: hit by a car at %.1f m/s (impulse %.0f), %s, side %.2f, dead %d",
            static_cast<void*>(ped), speed, impulse, rs < kPushedBelow ? "pushed" : "knocked over", side,
            slot->dead ? 1 : 0);
  }
  // Push or knock is a label for the recording and the log; the physics was already applied by
  // carHit.
  recEvent(*slot, "car hit speed %.1f rel %.1f side %.2f %s", speed, rs, side,
           rs < kPushedBelow ? "push" : "knock");
}

void LW_THISCALL vehicleHook(CPed* ped, CVehicle* vehicle, float impulse, std::uint8_t flag) {
  const bool ours = S.Enabled && S.ReactCars && ped && vehicle && ped != host::playerPed() &&
                    !host::pedVehicle(ped) && host::pedHealth(ped) > 0.0f && isVehicleValid(vehicle);
  if (ours) {
    const float* m = host::entityMoveSpeed(host::asEntity(vehicle));
    const float speed = std::sqrt(m[0] * m[0] + m[1] * m[1]) * S.MoveSpeedScale;
    const PedSlot* slot = findSlot(ped);
    const bool holdsACar = slot && slot->state == SlotState::physics && slot->contactCar;
    // The larger of the two settings, so a speed allowed by either one takes the slow path.
    const float limit = std::fmax(S.CarGrabMaxKmh, S.CarPushMaxKmh) / kKmh;
    // A ragdoll that already has a car takes this path at any speed, so the game does not
    // interfere halfway through a contact.
    if (holdsACar || (speed >= kMinSpeed && speed < limit)) {
      carHitsPed(ped, vehicle, impulse);
      // While the ragdoll keeps this car, the game's own response would knock down the body the
      // physics pushes along: it does not run.
      slot = findSlot(ped);
      // The slot is looked up again because carHitsPed may have started, restarted or ended the
      // reaction.
      if (slot && slot->state == SlotState::physics && slot->contactCar == vehicle) return;
      g_origVehicle(ped, vehicle, impulse, flag);
      // Leaving here keeps carHitsPed from handling the same contact a second time below.
      return;
    }
  }
  // For fast cars, the player and dead peds the game's response comes first, so carHitsPed then
  // reads the health left after its damage.
  g_origVehicle(ped, vehicle, impulse, flag);
  if (S.Enabled) carHitsPed(ped, vehicle, impulse);
}
