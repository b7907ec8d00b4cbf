/*
 * Turns blood calls into SpyRequest records handed to spyNote, and draws nothing itself. A call
 * becomes one record whose general fields p, d, e, a and b mean something different for each kind.
 * The exception is addBleeder, which fills a slot of g_bleeders and records nothing.
 */
#include "blood/blood_ops.h"

#include "core/host/access.h"
#include "core/request_spy.h"
#include "core/settings.h"

AirDrop g_airDrops[kAirDropCount];
int g_airDropNext = 0;
Bleeder g_bleeders[kBleederCount];

namespace {

constexpr float kCorpsePoolShare = 0.95f;
constexpr float kCorpsePoolGrowth = 9.0f;

}  // namespace

void addPool(vok::V3 position, float size, float growSeconds) {
  SpyRequest q;
  q.kind = SpyKind::pool;
  q.p = position;
  q.a = size;
  q.b = growSeconds;
  spyNote(q, 0);
}

// With NewBlood on, two records go out in a fixed order: the poolOrGame one with the full size,
// then the pool one. A size of 1.0 gives a pool of 0.95 that grows for 9 seconds.
void addPoolOrGame(vok::V3 position, float size) {
  SpyRequest q;
  q.kind = SpyKind::poolOrGame;
  q.p = position;
  q.a = size;
  spyNote(q, 0);
  // The game's own blood shadow stands in when the plugin's blood is off; it comes with the
  // blood effects' hook on it.
  if (S.NewBlood) addPool(position, size * kCorpsePoolShare, kCorpsePoolGrowth);
}

void spawnMist(vok::V3 position, float size, float life, vok::V3 velocity) {
  SpyRequest q;
  q.kind = SpyKind::mist;
  q.p = position;
  q.a = size;
  q.b = life;
  q.d = velocity;
  spyNote(q, 0);
}

// A null ped marks a free slot, so the first one found is taken, and a full table returns null
// instead of replacing a bleeder. Callers must test the result.
Bleeder* addBleeder(CPed* ped, std::int32_t node, vok::V3 localPoint, vok::V3 localDir, std::int32_t kind,
                    float strength, float life) {
  (void)localDir;
  (void)kind;
  (void)life;
  for (Bleeder& b : g_bleeders) {
    if (b.ped) continue;
    b = {ped, localPoint, strength, node};
    return &b;
  }
  return nullptr;
}

void splatterRays(vok::V3 origin, float strength, vok::V3 direction, std::int32_t weapon, CPed* victim) {
  SpyRequest q;
  q.kind = SpyKind::splatter;
  q.ped = victim;
  q.index = weapon;
  q.a = strength;
  q.p = origin;
  q.d = direction;
  spyNote(q, 0);
}

int carMark(CVehicle* vehicle, float speed, vok::V3 from, vok::V3 to, vok::V3 reference,
            std::uint8_t nearOnly) {
  SpyRequest q;
  q.kind = SpyKind::carMark;
  // The entity that line-of-sight tests leave out at this moment travels in the ped field, so it
  // must be set before the call.
  q.ped = reinterpret_cast<CPed*>(host::lineOfSightIgnore());
  q.vehicle = vehicle;
  q.a = speed;
  q.p = from;
  q.d = to;
  q.e = reference;
  q.flag = nearOnly;
  return spyNote(q, 0);
}

void markBloodyWheel(CVehicle* vehicle, vok::V3 wheel, float width, float amount) {
  SpyRequest q;
  q.kind = SpyKind::bloodyWheel;
  q.vehicle = vehicle;
  q.p = wheel;
  q.a = amount;
  q.b = width;
  spyNote(q, 0);
}

void wheelOverBody(CVehicle* vehicle, vok::V3 wheel, vok::V3 right, vok::V3 forward, vok::V3 up,
                   vok::V3 position, float halfWidth, vok::V3 travel, float speed, float amount,
                   std::uint8_t singleTrack) {
  (void)right;
  (void)forward;
  (void)up;
  (void)position;
  (void)speed;
  // The axes, position and speed stay out of the record; only the fields set here can be compared.
  SpyRequest q;
  q.kind = SpyKind::wheelOver;
  q.vehicle = vehicle;
  q.p = wheel;
  q.d = travel;
  q.a = amount;
  q.b = halfWidth;
  q.flag = singleTrack;
  spyNote(q, 0);
}
