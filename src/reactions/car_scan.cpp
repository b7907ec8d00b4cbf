/*
 * Places the game's vehicles against the peds drawn lately and starts whatever their contact calls
 * for. scanCars first fills g_considered, then walks the vehicle pool and turns a vehicle into a
 * Car: axes, box, speed, and a deceleration worked out from the speed kept in g_carScanHistory.
 * The tests after that are made in the car's own frame, x across, y along and z up. burnout serves
 * the player's spinning tyres, wheelsOverBodies the lying bodies, and approaches the peds near the
 * leading end. Flags in a ped's dent record keep a body point from being run over twice, so the
 * wheel pass can be repeated every frame.
 */
#include "reactions/car_scan.h"

// Before anything that brings in the system headers: their near and far macros would break it.
#include "flesh/dent.h"

#include <cmath>
#include <cstdlib>

#include "blood/blood_ops.h"
#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/log.h"
#include "core/placement.h"
#include "core/recording.h"
#include "core/settings.h"
#include "core/skeleton.h"
#include "gore/dents.h"
#include "gore/ped_gore.h"
#include "gore/soft_tissue.h"
#include "reactions/car_contact.h"
#include "reactions/car_hits.h"
#include "reactions/crush.h"
#include "reactions/damage_hook.h"
#include "reactions/prerender_hook.h"
#include "reactions/slots.h"
#include "reactions/start.h"

// Indexed by the vehicle's place in the pool, which is why scanCars refuses a pool larger than the
// arrays.
CarScanHistory g_carScanHistory;
std::uint32_t g_lastBurnoutMs = 0, g_lastBurnoutLogMs = 0;
HeadUnderWheel g_headUnderWheel[kHeadUnderWheelCount];

namespace {

using vok::V3;

constexpr float kKmh = 3.6f;              // km/h in one m/s
constexpr float kStepsPerSecond = 50.0f;  // game steps a second
constexpr float kMinDt = 1.0f / 120.0f;   // s
constexpr std::uint32_t kHistoryFrames = 4;
// Speed decides how much of the scan a vehicle gets. Under 0.3 m/s only burnout is tried, from
// there to 4 m/s burnout and then the contact passes, from 4 to 70 m/s the contact passes alone,
// and above 70 m/s nothing.
constexpr float kFastSpeed = 4.0f;           // m/s
constexpr float kTooFast = 70.0f;            // m/s
constexpr float kMovingSpeed = 0.3f;         // m/s
constexpr std::uint32_t kConsideredAge = 2;  // frames

// Vehicle types of the game.
constexpr std::int32_t kTypeTrain = 6;
constexpr std::int32_t kTypeMotorbike = 9;
constexpr std::int32_t kTypeBicycle = 10;
bool noWheelsOnBodies(std::int32_t t) { return t == 3 || t == 4 || t == 5; }
bool singleTrack(std::int32_t t) { return t == kTypeMotorbike || t == kTypeBicycle; }

// Burnouts.
constexpr std::int16_t kPadPressed = 40;
constexpr std::uint32_t kBurnoutEveryMs = 54;
constexpr std::uint32_t kBurnoutLogMs = 2000;
// The tyre values are distances to either side of a wheel's centre line, so 0.3 catches a strip
// 0.6 m wide.
constexpr float kBurnoutTyre = 0.3f;        // m
constexpr float kBikeTyre = 0.16f;          // m
constexpr float kBurnoutAxleReach = 0.35f;  // m
constexpr int kBurnoutDrops = 26;

// Wheels over bodies.
constexpr float kWheelSpeed = 0.8f;                  // m/s
constexpr float kMinMass = 150.0f, kMaxMass = 1e6f;  // kg
constexpr float kHeavyMass = 3500.0f;                // kg
constexpr float kLightMass = 600.0f;                 // kg
constexpr float kWheelTyre = 0.28f;                  // m
constexpr float kHeavyTyre = 0.34f;                  // m
constexpr float kLongVehicle = 7.5f;                 // m
constexpr std::uint32_t kHeadRecordLife = 2000;
constexpr float kAmount[3] = {1.6f, 1.2f, 0.9f};  // no unit, the blood laid for each of kWheelPoints
// The four tables from kAmount to kWheelDentBone run in parallel: entry 0 is the head, 1 the
// chest, 2 the pelvis. The order must stay as it is, because the wheel code also tests k against 0
// and 1 directly.
constexpr std::uint8_t kPointBit[3] = {kDentHeadRunOver, kDentChestRunOver, kDentPelvisRunOver};
constexpr int kWheelPoints[3] = {vok::kHead, vok::kChest, vok::kPelvis};
constexpr std::int32_t kWheelDentBone[3] = {host::bone::kNeck, host::bone::kSpine, host::bone::kRoot};

// Approaches.
constexpr float kBraceStopDecel = 3.0f;      // m/s2
constexpr float kPushStopDecel = 1.5f;       // m/s2
constexpr float kOwnSpeedMax = 2.2f;         // m/s
constexpr float kUprightMinTrunk = 0.05f;    // m
constexpr float kUprightPelvisAbove = 0.6f;  // m
// The trunk may lean about 37 degrees from the vertical, whose cosine is 0.8.
constexpr float kUprightRise = 0.8f;         // no unit, z of the unit trunk
constexpr float kPushLimitRiding = 30.0f;    // s
constexpr float kPushLimitKnocked = 12.0f;   // s
constexpr float kBraceLimit = 4.0f;          // s

// Gives 0 to 0.9999 in steps of 0.0001, never 1.
float uniform() { return static_cast<float>(std::rand() % 10000) / 10000.0f; }
V3 unitOr(V3 v, V3 fallback) {
  const float l = vecLength(v);
  return l > 1e-6f ? v * (1.0f / l) : fallback;
}
float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A vehicle's frame and box as the scan uses them.
struct Car {
  CVehicle* vehicle;
  V3 R, F, U, P;
  V3 v;     // velocity, m/s
  float s;  // horizontal speed
  // Positive while the car slows down, in m/s2; 0 when the last look at it is too old to compare.
  float a;  // deceleration
  V3 min, max;
  float L;
  std::int32_t type;
  float mass;
  // Projects onto the car's axes, which must be of unit length for the result to be metres
  // comparable with min and max.
  V3 local(V3 p) const {
    const V3 d = p - P;
    return {vok::dot(R, d), vok::dot(F, d), vok::dot(U, d)};
  }
};

// The wheel layout of the car: columns across, axle lines along.
struct Wheels {
  float column[2];
  int columns;
  float axle[4];
  int axles;
};

// Estimates the wheels from the box alone. Axle 0 is the front and axle 1 the rear, an order that
// burnout and the marking of the following wheel rely on.
Wheels wheelsOf(const Car& c) {
  Wheels w{};
  const float mid = (c.min.x + c.max.x) * 0.5f;
  if (singleTrack(c.type)) {
    w.column[0] = mid;
    w.columns = 1;
  } else {
    // The columns sit at 78 percent of the half width: a box from -1 to 1 m gives -0.78 and 0.78.
    const float h = 0.78f * (c.max.x - c.min.x) * 0.5f;
    w.column[0] = mid - h;
    w.column[1] = mid + h;
    w.columns = 2;
  }
  // The axles lie 18 percent of the length in from the ends: a box from -2.25 to 2.25 m, 4.5 m
  // long, gives 1.44 and -1.44.
  w.axle[0] = c.max.y - 0.18f * c.L;
  w.axle[1] = c.min.y + 0.18f * c.L;
  w.axles = 2;
  // A long vehicle gets two inner axle lines, appended so that 0 and 1 stay the outer ones. A 10 m
  // box from -5 to 5 m gives 3.2, -3.2, -1.4 and 1.4.
  if (c.L > kLongVehicle) {
    w.axle[2] = c.min.y + 0.36f * c.L;
    w.axle[3] = c.max.y - 0.36f * c.L;
    w.axles = 4;
  }
  return w;
}

// A ped drawn lately, as the scan sees it this frame.
struct Considered {
  CPed* ped;
  V3 pos;
};
Considered g_considered[kRenderedPedCount];
int g_consideredCount = 0;

void consider(CPed* ped, void*) {
  // Peds inside vehicles are left out, as is the player; once the array is full, further peds are
  // dropped for this scan.
  if (ped == host::playerPed() || host::pedVehicle(ped) || g_consideredCount >= kRenderedPedCount) return;
  // A ped listed twice is looked at once.
  for (int i = 0; i < g_consideredCount; ++i) {
    if (g_considered[i].ped == ped) return;
  }
  g_considered[g_consideredCount++] = {ped, pedPosition(ped)};
}

// The points of a body the wheels can touch: a kept corpse, or a ragdoll lying limp or on the
// ground. Null otherwise.
const V3* bodyPoint(const PedSlot* slot, int point, V3* out) {
  // A null slot is accepted, so callers can pass the result of findSlot straight in.
  if (!slot) return nullptr;
  // A corpse is read through its kept pose: the point number leads to a skeleton node, the node to
  // a matrix. A ragdoll below holds its points directly.
  if (slot->state == SlotState::corpse && slot->poseReady) {
    *out = slot->pose[slot->boneNodes[point]].pos;
    return out;
  }
  if (slot->state == SlotState::physics && slot->ragdoll.built &&
      (slot->ragdoll.mode == vok::kModeLimp || slot->ragdoll.mode == vok::kModeGround)) {
    *out = slot->ragdoll.points[point];
    return out;
  }
  return nullptr;
}

void addDrop(V3 position, V3 velocity, float size, float stop) {
  // The drops form a ring shared with the other blood code, so a new one takes the place of the
  // oldest when all are in flight.
  AirDrop& a = g_airDrops[g_airDropNext];
  a.position = position;
  a.velocity = velocity;
  a.size = size;
  a.stopHeight = stop;
  a.active = 1;
  g_airDropNext = (g_airDropNext + 1) % kAirDropCount;
}

// ---- The player's wheels spinning on a body ----------------------------------------------

void burnout(const Car& c, std::uint32_t now) {
  if (!S.Bleed || !S.NewBlood) return;
  CPed* player = host::playerPed();
  if (!player || host::pedVehicle(player) != c.vehicle) return;
  const std::int16_t steer = host::padSteer(), accelerate = host::padAccelerate();
  if (steer <= kPadPressed && accelerate <= kPadPressed) return;
  if (noWheelsOnBodies(c.type) || c.type == kTypeTrain) return;
  // The unsigned difference stays right when the clock wraps. It holds the effect to one burst in
  // each stretch of more than 54 ms, whatever the frame rate.
  if (now - g_lastBurnoutMs <= kBurnoutEveryMs) return;
  const Wheels w = wheelsOf(c);
  bool driven[2] = {true, true};
  // A motorbike or bicycle drives its rear wheel only. For the rest the handling letter F or R
  // rules out the other axle, and another letter or no handling data leaves both driven.
  if (singleTrack(c.type)) {
    driven[0] = false;
  } else if (const void* handling = host::vehicleHandling(c.vehicle)) {
    const char letter = host::field<char>(handling, host::handling::kDriveLetter);
    if (letter == 'F') driven[1] = false;
    if (letter == 'R') driven[0] = false;
  }
  const float sign = accelerate > kPadPressed ? 1.0f : -1.0f;
  const float tyre = singleTrack(c.type) ? kBikeTyre : kBurnoutTyre;
  constexpr int kPoints[5] = {vok::kHead, vok::kChest, vok::kPelvis, vok::kLKnee, vok::kRKnee};
  for (int i = 0; i < g_consideredCount; ++i) {
    CPed* ped = g_considered[i].ped;
    const PedSlot* slot = findSlot(ped);
    V3 pelvis;
    // The pelvis test also settles that the slot is in a readable state, which is why the result
    // for the points below is not checked again.
    if (!bodyPoint(slot, vok::kPelvis, &pelvis) || vecLength(pelvis - c.P) > c.L) continue;
    for (int k : kPoints) {
      V3 world;
      bodyPoint(slot, k, &world);
      const V3 q = c.local(world);
      // The bottom of the box is taken as the height where the tyre touches, so a point counts
      // from 0.6 m below it to 0.5 m above.
      if (q.z < c.min.z - 0.6f || q.z > c.min.z + 0.5f) continue;
      for (int col = 0; col < w.columns; ++col) {
        // Only the two outer axles are tried, as driven has just two entries; the inner ones of a
        // long vehicle take no part.
        for (int axle = 0; axle < 2; ++axle) {
          if (!driven[axle] || std::fabs(q.x - w.column[col]) > tyre ||
              std::fabs(q.y - w.axle[axle]) > kBurnoutAxleReach)
            continue;
          g_lastBurnoutMs = now;
          V3 W = c.P + c.R * w.column[col] + c.F * w.axle[axle] + c.U * c.min.z;
          // Probing starts 0.6 m up, so ground slightly above the bottom of the box is still
          // found. groundBelow answers -1e9 when there is none, hence the tests against -1e8.
          float g = groundBelow(W + V3{0, 0, 0.6f});
          if (g > -1e8f) W.z = g + 0.05f;
          // Without ground the drops stop 5 cm under the wheel point, so they still have a height
          // to end at.
          const float stop = g > -1e8f ? g : W.z - 0.05f;
          // Blood flies opposite to the drive and somewhat upwards: for a level car accelerating
          // forwards that is towards the rear, about 24 degrees above the horizontal.
          const V3 D = unitOr(c.U * 0.45f - c.F * sign, {1, 0, 0});
          for (int n = 0; n < kBurnoutDrops; ++n) {
            const float a = 0.5f * uniform() - 0.1f, b = 0.7f * uniform() - 0.35f;
            const V3 d = unitOr(D + c.R * b + c.U * a, {1, 0, 0});
            const float speed = 3.0f + 5.5f * uniform();
            const float size = 0.002f + 0.0045f * uniform();
            addDrop(W + d * 0.15f, d * speed, size, stop);
          }
          for (int n = 0; n < 2; ++n) {
            const V3 velocity = D * (1.5f + 2.0f * uniform());
            const float size = 0.06f + 0.06f * uniform();
            const float life = 0.35f + 0.35f * uniform();
            spawnMist(W + D * 0.25f, size, life, velocity);
          }
          if (S.Splatter && uniform() < 0.35f) splatterRays(W + c.U * 0.1f, D, 0.9f, 35, ped);
          const V3 wheel = {w.column[col], w.axle[axle], c.min.z};
          if (uniform() < 0.25f) {
            wheelOverBody(c.vehicle, wheel.x, wheel.y, wheel.z, c.R, c.F, c.U, c.P, tyre, c.F * sign, 6.0f,
                          1.0f, singleTrack(c.type));
          }
          addPool({world.x, world.y, g > -1e8f ? g : world.z - 0.2f}, 1.0f + 0.3f * uniform(), 3.0f);
          markBloodyWheel(c.vehicle, wheel, tyre, 1.4f);
          softHit(ped, 1.2f, world, D);
          if (now - g_lastBurnoutLogMs > kBurnoutLogMs) {
            g_lastBurnoutLogMs = now;
            logLine("ped %p: a burnout on the body - blood flung off the tyre", static_cast<void*>(ped));
          }
          // One burst serves the whole call: the first matching ped, point and wheel end the
          // search, which bounds the number of drops and marks made per frame.
          return;
        }
      }
    }
  }
}

// ---- Wheels over bodies ------------------------------------------------------------------

void killInPhysics(PedSlot* slot) {
  if (!slot || slot->state != SlotState::physics || slot->dead) return;
  slot->dead = 1;
  // The limit is only ever lengthened, so the body has at least DeadPhysicsTime left to settle.
  // With the clock at 3 s, a limit of 4 s and a DeadPhysicsTime of 5 s, the limit becomes 8 s.
  if (slot->timeLimit < slot->clock + S.DeadPhysicsTime) slot->timeLimit = slot->clock + S.DeadPhysicsTime;
  slot->ragdoll.die(-1.0f);
}

flesh::DentSpec wheelDent(float halfU, float halfV, float depth, float crush) {
  flesh::DentSpec spec{};
  spec.halfU = halfU;
  spec.halfV = halfV;
  spec.depth = depth;
  spec.rim = 0.12f;
  spec.bumps = 0.0f;
  spec.crushed = 1;
  spec.crush = crush;
  spec.seed = 1;
  return spec;
}

const char* crushCause(const Car& c) { return c.type == kTypeTrain ? "a train" : "a truck's wheels"; }

// The head under a car's wheel. False when the body was crushed flat and is done.
bool headUnderWheel(const Car& c, CPed* ped, DentCount* record, V3 T, bool heavy) {
  // Below 600 kg only a train counts as heavy and crushes. For the others the flag alone is set,
  // so the wheel pass does not come back to this head.
  if (c.mass < kLightMass) {
    if (heavy) {
      crushFlat(ped, T, crushCause(c));
      return false;
    }
    record->flags |= kDentHeadRunOver;
    return true;
  }
  if (S.Debug)
    logLine("ped %p: head under a wheel (%.0f kg, %.1f m/s)", static_cast<void*>(ped), c.mass, c.s);
  const PedGore* gore = findPedGore(ped);
  if ((record->flags & (kDentHeadRunOver | kDentCrushedFlat)) || (gore && (gore->partsOff & 0x4)))
    return true;
  // Set before the branches below, so that one head yields one record or one dent however many
  // frames the wheel stays on it.
  record->flags |= kDentHeadRunOver;
  if (S.Gore) {
    const std::uint32_t now = host::gameTimeMs();
    for (HeadUnderWheel& h : g_headUnderWheel) {
      // An entry is free when it holds no ped or is older than 2000 ms. The unsigned age also
      // makes the reuse independent of when the entry was last read.
      if (h.ped && now - h.time <= kHeadRecordLife) continue;
      h = {ped, T, now};
      break;
    }
    return true;
  }
  PedSlot* slot = findSlot(ped);
  if (!slot) return true;
  // Anything but a ragdoll is read from the kept pose. This is sound because the caller has just
  // got the head's place from bodyPoint, which demands a posed corpse otherwise.
  const V3 head = slot->state == SlotState::physics ? slot->ragdoll.points[vok::kHead]
                                                    : slot->pose[slot->boneNodes[vok::kHead]].pos;
  host::pedHealth(ped) = 0.0f;
  killInPhysics(slot);
  const flesh::DentSpec spec = wheelDent(0.12f, 0.10f, 0.07f, 0.78f);
  requestDent(ped, host::bone::kNeck, 0.0f, head, {0, 0, -1}, T, &spec, 0, 0);
  return true;
}

// Chest or pelvis under a wheel. False when the body was crushed flat and is done.
bool trunkUnderWheel(const Car& c, CPed* ped, DentCount* record, int k, V3 point, V3 T, bool heavy) {
  // A heavy vehicle flattens the whole body at once, and false tells the caller to leave the
  // remaining points alone.
  if (heavy) {
    crushFlat(ped, T, crushCause(c));
    return false;
  }
  record->flags |= kPointBit[k];
  if (c.mass < kLightMass) return true;
  // The depth grows with the mass within limits. For the chest, 1000 kg gives a factor of 0.67,
  // raised to 0.8, so 0.056 m; 1500 kg gives 0.07 m; 3000 kg is held at 1.5 and gives 0.105 m.
  const float depth = std::fmin((k == 1 ? 0.07f : 0.055f) * clampf(c.mass / 1500.0f, 0.8f, 1.5f), 0.11f);
  // Only the chest kills; a wheel over the pelvis dents but leaves the health as it was.
  if (k == 1) {
    host::pedHealth(ped) = 0.0f;
    killInPhysics(findSlot(ped));
  }
  const flesh::DentSpec spec = wheelDent(0.26f, 0.13f, depth, 0.8f);
  requestDent(ped, kWheelDentBone[k], 0.0f, point, c.U * -1.0f, c.F, &spec, 0, 0);
  if (S.Bleed) addPoolOrGame(point, 0.6f);
  logLine("ped %p: %s under a wheel (%.0f kg, %.1f m/s)", static_cast<void*>(ped),
          k == 1 ? "chest" : "pelvis", c.mass, c.s);
  return true;
}

void wheelsOverBodies(const Car& c) {
  // The mass test is written as a negated range so that a mass that is not a number is turned away
  // too.
  if (!S.Crush || c.s < kWheelSpeed || noWheelsOnBodies(c.type) || !(c.mass > kMinMass && c.mass < kMaxMass))
    return;
  const bool heavy = c.mass >= kHeavyMass || c.type == kTypeTrain;
  const V3 T = unitOr({c.v.x, c.v.y, 0.0f}, {1, 0, 0});
  const Wheels w = wheelsOf(c);
  const float tyre = singleTrack(c.type) ? kBikeTyre : (heavy ? kHeavyTyre : kWheelTyre);
  // The reach along the car grows by the distance covered in one game step of 0.02 s, so a fast
  // wheel does not jump over a point between frames. At 10 m/s it is 0.2 + 0.3 = 0.5 m.
  const float reach = 0.02f * c.s + 0.3f;
  for (int i = 0; i < g_consideredCount; ++i) {
    CPed* ped = g_considered[i].ped;
    V3 pelvis;
    if (!bodyPoint(findSlot(ped), vok::kPelvis, &pelvis) || vecLength(pelvis - c.P) > c.L + 3.0f) continue;
    for (int k = 0; k < 3; ++k) {
      V3 point;
      // An earlier point may have ended the body's reaction.
      if (!bodyPoint(findSlot(ped), kWheelPoints[k], &point)) break;
      const V3 q = c.local(point);
      if (q.z < c.min.z - 0.6f || q.z > c.min.z + 0.55f) continue;
      // Several wheels can be in reach at once, so the one with the smallest sum of sideways and
      // lengthwise distance is taken; col stays -1 when there is none.
      int col = -1, axle = -1;
      float nearest = 1e30f;
      for (int cc = 0; cc < w.columns; ++cc) {
        for (int aa = 0; aa < w.axles; ++aa) {
          const float dx = std::fabs(q.x - w.column[cc]), dy = std::fabs(q.y - w.axle[aa]);
          if (!(dx < tyre && dy < reach)) continue;
          if (dx + dy < nearest) {
            nearest = dx + dy;
            col = cc;
            axle = aa;
          }
        }
      }
      if (col < 0) continue;
      DentCount* record = dentBudget(ped, true);
      if (!record) break;
      // A point already run over, or a body already flat, is passed by. This is what keeps the
      // blood and dents from being laid again each frame.
      if (record->flags & (kPointBit[k] | kDentCrushedFlat)) continue;
      const V3 wheel = {w.column[col], w.axle[axle], c.min.z};
      wheelOverBody(c.vehicle, wheel.x, wheel.y, wheel.z, c.R, c.F, c.U, c.P, tyre, T, c.s, kAmount[k],
                    singleTrack(c.type));
      if (!singleTrack(c.type) && axle <= 1) {
        const int other = 1 - axle;
        // The product is positive when the other wheel of the column still has to roll over the
        // spot, and it then gets a fainter mark. Driving forwards with the front axle on the body
        // gives 1 * (1.44 + 1.44) > 0, so the rear wheel is marked; in reverse, a hit by the rear
        // axle marks the front one.
        if (vok::dot(T, c.F) * (w.axle[axle] - w.axle[other]) > 0.0f)
          markBloodyWheel(c.vehicle, {w.column[col], w.axle[other], c.min.z}, tyre, 0.7f);
      }
      const bool goesOn = k == 0 ? headUnderWheel(c, ped, record, T, heavy)
                                 : trunkUnderWheel(c, ped, record, k, point, T, heavy);
      if (!goesOn) break;
    }
  }
}

// ---- Peds ahead of a car -----------------------------------------------------------------

bool standsUpright(CPed* ped) {
  const float* move = host::entityMoveSpeed(host::asEntity(ped));
  // The ped's own horizontal speed: one moving faster than 2.2 m/s does not count as standing.
  if (std::sqrt(move[0] * move[0] + move[1] * move[1]) * S.MoveSpeedScale > kOwnSpeedMax) return false;
  void* clump = host::entityClump(host::asEntity(ped));
  void* h = clump ? host::clumpHierarchy(clump) : nullptr;
  const HostMatrix* m = h ? static_cast<const HostMatrix*>(host::hierarchyMatrices(h)) : nullptr;
  if (!m) return false;
  const std::int32_t n = host::hierarchyNodeCount(h);
  const std::int32_t ids[4] = {host::bone::kPelvis, host::bone::kChest, host::bone::kLeftFoot,
                               host::bone::kRightFoot};
  std::int32_t node[4];
  for (int i = 0; i < 4; ++i) {
    node[i] = host::hierarchyNodeIndex(h, ids[i]);
    // With a bone missing the pose cannot be judged, and the ped is taken as upright.
    if (node[i] < 0 || node[i] >= n) return true;
  }
  const V3 pelvis = m[node[0]].pos, chest = m[node[1]].pos;
  const V3 trunk = chest - pelvis;
  const float length = vecLength(trunk);
  const float ankle = std::fmin(m[node[2]].pos.z, m[node[3]].pos.z);
  // The length is tested first, so the division is not reached for a trunk of almost no length.
  // The lower foot is the measure, so a raised leg does not spoil the pelvis height.
  return length >= kUprightMinTrunk && pelvis.z - ankle > kUprightPelvisAbove &&
         trunk.z / length > kUprightRise;
}

void startPush(const Car& c, CPed* ped, std::uint32_t now) {
  g_hitForceScale = 0.0f;
  PedSlot* slot = startReaction(ped, reinterpret_cast<CPed*>(c.vehicle), kCodeVehicle, 0, host::piece::kTorso,
                                false, true);
  if (!slot) return;
  vok::Ragdoll& r = slot->ragdoll;
  r.knockActive = 0;
  slot->launched = 1;
  // carContact takes only the slot, so the car must be stored in it beforehand. If the contact is
  // refused the car is taken out again, while the reaction that was started stays.
  slot->contactCar = c.vehicle;
  slot->lastCarHitMs = now;
  if (!carContact(*slot)) {
    slot->contactCar = nullptr;
    return;
  }
  r.carHit({c.v.x, c.v.y, 0.0f});
  const char* word;
  const char* logWord;
  const char* recWord;
  // Read after carHit. A ped with the leg filter on gets the long limit of 30 s, one without it 12
  // s.
  if (r.legFilterOn) {
    slot->timeLimit = kPushLimitRiding;
    word = "pushed";
    logWord = r.carGrabbing ? "pushed (grabber)" : word;
    recWord = r.carGrabbing ? "pushed, grabs" : word;
  } else {
    slot->timeLimit = kPushLimitKnocked;
    logWord = recWord = word = "knocked";
  }
  if (S.Debug) logLine("ped %p: %s by a car at %.1f m/s", static_cast<void*>(ped), logWord, c.s);
  recEvent(*slot, "%s by a car speed %.1f", recWord, c.s);
}

void brace(const Car& c, CPed* ped, float ahead) {
  g_hitForceScale = 0.0f;
  PedSlot* slot = startReaction(ped, reinterpret_cast<CPed*>(c.vehicle), kCodeVehicle, 0, host::piece::kTorso,
                                false, true);
  if (!slot) return;
  vok::Ragdoll& r = slot->ragdoll;
  r.knockActive = 0;
  slot->launched = 1;
  // The car has not touched the ped yet, so no hit time is stored, unlike in startPush.
  slot->lastCarHitMs = 0;
  slot->contactCar = c.vehicle;
  if (!carContact(*slot)) {
    slot->contactCar = nullptr;
    return;
  }
  // A brace time over 1 s is started afresh for this car, but not on a dead ragdoll nor one with
  // the leg filter on.
  if (r.built && !r.dead && r.braceTime > 1.0f && !r.legFilterOn) r.braceTime = 0.0f;
  slot->timeLimit = kBraceLimit;
  if (S.Debug) logLine("ped %p: braces for a car at %.1f m/s (%.1f m)", static_cast<void*>(ped), c.s, ahead);
  recEvent(*slot, "braces for a car speed %.1f dist %.1f", c.s, ahead);
}

void approaches(const Car& c, std::uint32_t now) {
  const bool backwards = vok::dot(c.F, {c.v.x, c.v.y, 0.0f}) < 0.0f;
  // The leading end of the box: the rear when the car moves backwards. Together with sign it makes
  // distances ahead positive in both directions of travel.
  const float front = backwards ? c.min.y : c.max.y;
  const float sign = backwards ? -1.0f : 1.0f;
  const float G = std::fmax(S.CarGrabMaxKmh, S.CarPushMaxKmh) / kKmh;
  const float width = c.max.x - c.min.x;
  // A rough radius that drops far peds early: 0.6 s of travel, the diagonal of the box and 2 m. A
  // car 2 by 4.5 m at 10 m/s gets 6 + 4.9 + 2 = 12.9 m.
  const float nearRange = 0.6f * c.s + std::sqrt(width * width + c.L * c.L) + 2.0f;
  for (int i = 0; i < g_consideredCount; ++i) {
    CPed* ped = g_considered[i].ped;
    PedSlot* slot = findSlot(ped);
    const bool alive = host::pedHealth(ped) > 0.0f;
    V3 p;
    if (alive) {
      p = pedPosition(ped);
    } else if (slot && slot->state == SlotState::corpse && slot->poseReady) {
      // A dead ped is followed only as a posed corpse; a dead ragdoll still in physics is skipped
      // here.
      p = slot->pose[slot->boneNodes[vok::kPelvis]].pos;
    } else {
      continue;
    }
    const V3 q = c.local(p);
    if (vecLength(p - c.P) > nearRange || std::fabs(q.x) > c.max.x + 0.35f || q.z < c.min.z - 0.5f ||
        q.z > c.max.z + 1.2f)
      continue;
    if (!alive) {
      for (int k = 0; k < vok::kPointCount; ++k) {
        const V3 b = c.local(slot->pose[slot->boneNodes[k]].pos);
        const float ahead = (b.y - front) * sign;
        // Each point is tested, since a lying body may reach under the car with its pelvis well
        // outside. The margin ahead grows with speed, 0.6 m at 10 m/s, and the first point found
        // hands the body over once.
        if (std::fabs(b.x) < c.max.x + 0.2f && -c.L < ahead && ahead < 0.3f + 0.03f * c.s && b.z < c.max.z) {
          carHitsPed(ped, c.vehicle, 0.0f);
          break;
        }
      }
      continue;
    }
    // Metres beyond the leading end, negative beside or under the car. In reverse with the rear at
    // -2.25, a ped at y = -4 is (-4 + 2.25) * -1 = 1.75 m ahead.
    const float ahead = (q.y - front) * sign;
    if (c.s > G) {
      // The stopping distance is v * v / 2a: from 10 m/s at 5 m/s2 the car needs 10 m, so a ped 12
      // m ahead does not brace.
      const bool stopsShort = c.a > kBraceStopDecel && ahead > c.s * c.s / (2.0f * c.a);
      if (S.CarBraceTime > 0.0f && ahead > 0.3f && ahead < S.CarBraceTime * c.s && !slot && !stopsShort)
        brace(c, ped, ahead);
      continue;
    }
    if (!(c.s < G)) continue;
    // Below the push speed the hands may go out as far as CarHandsAhead; between it and the grab
    // speed the ped reacts only within 0.45 m.
    const float limit = c.s < S.CarPushMaxKmh / kKmh ? S.CarHandsAhead : 0.45f;
    if (!(ahead > -0.3f && ahead < limit)) continue;
    if (slot) {
      // A ragdoll already running is joined to the car instead of being started again, provided no
      // other car holds it.
      if (slot->state != SlotState::physics || slot->contactCar) continue;
      slot->contactCar = c.vehicle;
      slot->lastCarHitMs = now;
      if (carContact(*slot)) {
        slot->ragdoll.carHit({c.v.x, c.v.y, 0.0f});
      } else {
        slot->contactCar = nullptr;
      }
      continue;
    }
    // A car braking to a halt short of the ped pushes nobody. At 1 m/s and 2 m/s2 it stops in 0.25
    // m, so a ped 0.4 m ahead, less 0.05 m of margin, is left alone.
    if (ahead > 0.1f && c.a > kPushStopDecel && ahead - 0.05f > c.s * c.s / (2.0f * c.a)) continue;
    // Posture matters only before contact; a ped the car has already reached is pushed however it
    // stands.
    if (ahead > 0.0f && !standsUpright(ped)) continue;
    startPush(c, ped, now);
  }
}

}  // namespace

void scanCars() {
  if (!S.Enabled || !S.ReactCars) return;
  void* pool = host::vehiclePool();
  if (!pool) return;
  std::uint8_t* entries = static_cast<std::uint8_t*>(host::poolEntries(pool));
  const std::uint8_t* flags = host::poolFlags(pool);
  const std::int32_t count = host::poolCount(pool);
  if (!entries || !flags || count < 1 || count > kCarScanHistory) return;
  const std::uint32_t frame = host::frameCounter();
  const std::uint32_t now = host::gameTimeMs();
  const float step = host::timeStep() / kStepsPerSecond;
  // The peds are gathered once, before the vehicles, so that all vehicles are tested against the
  // same list.
  g_consideredCount = 0;
  forEachRenderedPed(kConsideredAge, consider, nullptr);

  for (std::int32_t i = 0; i < count; ++i) {
    if (flags[i] & host::pool::kFreeFlag) continue;
    CVehicle* vehicle =
        reinterpret_cast<CVehicle*>(entries + static_cast<std::uint32_t>(i) * host::pool::kVehicleEntrySize);
    const Entity* e = host::asEntity(vehicle);
    const float* m = host::entityMatrix(e);
    if (!m) continue;
    const HostMatrix& frameM = *reinterpret_cast<const HostMatrix*>(m);
    const float* move = host::entityMoveSpeed(e);
    Car c{};
    c.vehicle = vehicle;
    c.R = frameM.right;
    // The matrix's up vector runs along the vehicle and its at vector points to the roof, so they
    // become F and U.
    c.F = frameM.up;
    c.U = frameM.at;
    c.P = frameM.pos;
    c.v = V3{move[0], move[1], move[2]} * S.MoveSpeedScale;
    c.s = std::sqrt(c.v.x * c.v.x + c.v.y * c.v.y);
    const std::uint32_t n = frame - g_carScanHistory.frame[i];
    // The floor keeps the division valid when the time step is zero or the same frame is scanned
    // twice.
    const float dt = std::fmax(step * static_cast<float>(n), kMinDt);
    // Going from 10 to 9.9 m/s in one step of 0.02 s gives 5 m/s2. After a gap of 4 frames or more
    // the old speed says nothing about braking, so 0 is used.
    c.a = n < kHistoryFrames ? (g_carScanHistory.speed[i] - c.s) / dt : 0.0f;
    // Stored before the skips below, so a car still has a recent speed to compare with when the
    // first ped comes into view.
    g_carScanHistory.frame[i] = frame;
    g_carScanHistory.speed[i] = c.s;
    if (!std::isfinite(c.s) || g_consideredCount == 0) continue;
    c.type = host::vehicleType(vehicle);
    c.mass = host::vehicleMass(vehicle);
    const bool haveBox = vehicleBox(e, c.min, c.max);
    c.L = c.max.y - c.min.y;
    if (c.s >= kFastSpeed) {
      if (c.s > kTooFast) continue;
    } else {
      if (haveBox) burnout(c, now);
      if (c.s < kMovingSpeed) continue;
    }
    if (!haveBox) continue;
    wheelsOverBodies(c);
    approaches(c, now);
  }
}
