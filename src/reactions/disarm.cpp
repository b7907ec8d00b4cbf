#include "reactions/disarm.h"

#include <cmath>
#include <cstdlib>

#include "core/host/access.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/skeleton.h"
#include "platform/win32.h"
#include "reactions/slots.h"
#include "reactions/start.h"

PendingDisarm g_pendingDisarm;
DroppedWeapon g_droppedWeapons[kDroppedWeaponCount];
HitStopState g_hitStop;

namespace {

using vok::V3;

constexpr float kDropAboveFeet = 0.3f;     // m above the ped's position without a hand
constexpr float kThrowMinDistance = 0.1f;  // m
constexpr float kSideThrow = 1.2f;         // m/s across the throw at the full side draw
constexpr float kDisarmBlend = 6.0f;       // blend a second
constexpr float kHandBackBlend = 0.45f;    // s

constexpr float kGravity = 9.81f;           // m/s2
constexpr float kProbeAbove = 0.3f;         // m
constexpr float kNoHeight = -1e8f;          // m
constexpr float kFloorAboveGround = 0.06f;  // m
constexpr float kRestAboveGround = 0.25f;   // where a weapon that lies still is put
constexpr float kBounceSpeed = 1.2f;        // m/s down at least
constexpr int kMaxBounces = 3;
constexpr float kBounceUp = 0.32f, kBounceAlong = 0.55f;  // no unit, shares of the speed kept
constexpr float kSpinRate = 14.0f;                        // rad/s
constexpr float kStillSpeed = 0.05f;                      // m/s
constexpr float kOnFloor = 0.01f;                         // m
constexpr float kFlightTime = 3.0f;                       // s

constexpr float kModelTiltCos = 0.5f, kModelTiltSin = 0.866f;  // the model lies tilted by 60 degrees

constexpr float kHitStopScale = 0.08f;     // no unit, the game's time scale during a hit-stop
constexpr float kOtherSlowMotion = 0.99f;  // no unit, the game's time scale

bool isGun(std::int32_t w) { return w >= host::weapontype::kGunFirst && w <= host::weapontype::kGunLast; }

// A flinch being handed back starts its blend again from the pose the ped now has, so that the
// idle animation the game is given does not snap the arm out of the hand-back.
void refreshHandBack(CPed* ped) {
  PedSlot* slot = findSlot(ped);
  if (!slot || slot->state != SlotState::handback || slot->bodyDrivenPose) return;
  void* clump = host::entityClump(host::asEntity(ped));
  void* h = clump ? host::clumpHierarchy(clump) : nullptr;
  if (!h || h != slot->skeleton) return;
  const HostMatrix* mats = static_cast<const HostMatrix*>(host::hierarchyMatrices(h));
  if (!mats) return;
  V3 points[vok::kPointCount];
  for (int i = 0; i < vok::kPointCount; ++i) {
    const std::int32_t node = slot->boneNodes[i];
    if (node < 0 || node >= slot->nodeCount) return;
    points[i] = mats[node].pos;
  }
  for (int i = 0; i < vok::kPointCount; ++i) slot->handBackPoints[i] = points[i];
  if (isTPose(points)) return;
  slot->blendActive = 1;
  slot->blendTime = kHandBackBlend;
  slot->clock = 0.0f;
  slot->tPoseTimer = 0.0f;
  slot->tPoseAsked = 1;
  slot->blendFromValid = 0;
  slot->clutch = 0;
}

// The rounds the pickup holds: half the game's pickup share of the weapon, or all the ped had
// when that is less; never none.
std::int32_t droppedRounds(const WeaponRecord* w, std::int32_t type) {
  std::int32_t ammo = host::field<std::int32_t>(w, host::weapon::kTotalRounds);
  if (ammo == 0) ammo = host::field<std::int32_t>(w, host::weapon::kClipRounds);
  // A negative count is no count of rounds: it drops as an empty gun does.
  if (ammo <= 0) return 1;
  const std::uint32_t half = static_cast<std::uint16_t>(host::weaponPickupRounds(type)) / 2u;
  return half > 0 && half < static_cast<std::uint32_t>(ammo) ? static_cast<std::int32_t>(half) : ammo;
}

std::int16_t eighths(float v) {
  const float r = std::round(v * host::pickup::kPositionUnits);
  if (!(r > -32768.0f)) return -32768;  // NaN too
  if (r > 32767.0f) return 32767;
  return static_cast<std::int16_t>(r);
}

bool pickupInRange(std::int32_t pickup) {
  return pickup >= 0 &&
         (static_cast<std::uint32_t>(pickup) & host::pickup::kIndexMask) < host::pickup::kCount;
}

}  // namespace

void disarm() {
  CPed* victim = g_pendingDisarm.victim;
  g_pendingDisarm.victim = nullptr;
  if (!victim) return;
  const std::uint8_t slot = host::pedCurrentWeaponSlot(victim);
  if (slot > host::ped::kWeaponSlotLast) return;
  const WeaponRecord* weapon = host::pedWeapon(victim, slot);
  const std::int32_t type = host::weaponType(weapon);
  if (!isGun(type)) return;

  refreshHandBack(victim);
  const std::int32_t rounds = droppedRounds(weapon, type);

  V3 drop = pedPosition(victim) + V3{0, 0, kDropAboveFeet};
  bool found = false;
  V3 hand = bonePosition(victim, host::bone::kRightFingers, &found);
  if (!found) hand = bonePosition(victim, host::bone::kRightHand, &found);
  if (found) drop = hand;
  V3 dir = {1, 0, 0};
  CPed* attacker = g_pendingDisarm.attacker;
  if (attacker && host::entityMatrix(host::asEntity(attacker))) {
    const V3 d = drop - pedPosition(attacker);
    const float l = std::sqrt(d.x * d.x + d.y * d.y);
    if (l >= kThrowMinDistance) dir = {d.x / l, d.y / l, 0.0f};
  }

  const int r1 = std::rand();
  host::removeWeapon(victim, type);
  if (void* clump = host::entityClump(host::asEntity(victim)))
    host::startAnim(clump, 0, host::anim::kIdle, kDisarmBlend);
  const std::int32_t pickup =
      host::createPickup(drop.x, drop.y, drop.z, type, host::pickup::kKindDropped, rounds);

  if (pickup >= 0) {
    for (DroppedWeapon& w : g_droppedWeapons) {
      if (w.active) continue;
      const float side = static_cast<float>((r1 % 200) - 100) / 100.0f;
      const int r2 = std::rand(), r3 = std::rand();
      const float up = 1.8f + static_cast<float>(r2 % 100) / 80.0f;
      const float s = 2.5f + static_cast<float>(r3 % 100) / 50.0f;
      const float* move = host::entityMoveSpeed(host::asEntity(victim));
      w.pickup = pickup;
      w.position = drop;
      w.age = 0.0f;
      w.bounces = 0;
      w.active = 1;
      w.velocity = {dir.x * s - dir.y * side * kSideThrow + move[0] * S.MoveSpeedScale,
                    dir.y * s + dir.x * side * kSideThrow + move[1] * S.MoveSpeedScale, up};
      w.object = pickupInRange(pickup)
                     ? host::pickupObject(host::pickupRecord(static_cast<std::uint32_t>(pickup)))
                     : nullptr;
      break;
    }
  }
  if (S.Debug) {
    logLine("ped %p: disarmed - weapon %d shot out of the hand (piece %d), %u rounds, pickup %d",
            static_cast<void*>(victim), type, g_pendingDisarm.piece, static_cast<unsigned>(rounds), pickup);
  }
}

void stepDroppedWeapons(float dt) {
  for (DroppedWeapon& w : g_droppedWeapons) {
    if (!w.active) continue;
    w.age += dt;
    w.velocity.z -= kGravity * dt;
    w.position += w.velocity * dt;
    V3& p = w.position;
    std::uint8_t found = 0;
    float ground = host::groundUnderPoint(p.x, p.y, p.z + kProbeAbove, &found);
    if (!found || ground < kNoHeight) ground = host::groundAt(p.x, p.y);
    const float floor = ground + kFloorAboveGround;
    if (p.z < floor) {
      p.z = floor;
      if (w.velocity.z < -kBounceSpeed && w.bounces < kMaxBounces) {
        ++w.bounces;
        w.velocity = {w.velocity.x * kBounceAlong, w.velocity.y * kBounceAlong, -kBounceUp * w.velocity.z};
      } else {
        w.velocity = {0, 0, 0};
      }
    }
    const float angle = kSpinRate * w.age;
    const float rest = ground + kRestAboveGround;
    if (vecLength(w.velocity) >= kStillSpeed || p.z > floor + kOnFloor) {
      if (!movePickup(w.pickup, angle, p.x, p.y, p.z, w.object)) {
        w.active = 0;
      } else if (w.age > kFlightTime) {
        movePickup(w.pickup, 0.0f, p.x, p.y, rest, w.object);
        w.active = 0;
      }
    } else {
      movePickup(w.pickup, angle, p.x, p.y, rest, w.object);
      movePickup(w.pickup, 0.0f, p.x, p.y, rest, w.object);
      w.active = 0;
    }
  }
}

bool movePickup(std::int32_t pickup, float angle, float x, float y, float z, const Entity* object) {
  if (!pickupInRange(pickup)) return false;
  std::uint8_t* record = host::pickupRecord(static_cast<std::uint32_t>(pickup));
  Entity* held = host::pickupObject(record);
  // The game gave the record to another pickup (collected, or gone and reused).
  if (held != object) return false;
  std::int16_t* stored = host::pickupPosition(record);
  stored[0] = eighths(x);
  stored[1] = eighths(y);
  stored[2] = eighths(z);
  if (!held) return true;
  if (float* m = host::entityMatrix(held)) {
    const float c = std::cos(angle), s = std::sin(angle);
    HostMatrix& mat = *reinterpret_cast<HostMatrix*>(m);
    mat.right = {c, s, 0.0f};
    mat.up = {-kModelTiltCos * s, kModelTiltCos * c, kModelTiltSin};
    mat.at = {kModelTiltSin * s, -kModelTiltSin * c, kModelTiltCos};
    mat.pos = {x, y, z};
  }
  host::pickupMoved(held);
  host::entityMoved(held);
  return true;
}

void hitStop(std::uint32_t ms, float shake) {
  if (S.HitStop) {
    const std::uint32_t now = GetTickCount();
    float& scale = host::timeScale();
    if (g_hitStop.active) {
      scale = kHitStopScale;
      // A shorter freeze arriving during a longer one never cuts the longer one short.
      const std::uint32_t end = now + ms;
      if (static_cast<std::int32_t>(end - g_hitStop.endTick) > 0) g_hitStop.endTick = end;
    } else if (scale > kOtherSlowMotion) {
      g_hitStop.savedScale = scale;
      g_hitStop.active = 1;
      scale = kHitStopScale;
      g_hitStop.endTick = now + ms;
    }
  }
  host::cameraShake(shake);
}
