/*
 * Finds where a segment meets the triangles a vehicle is drawn with, and lays smears and blood
 * splashes there. Single marks, the delayed rounds for a body lying on a car and the wheel-over
 * splashes all go through vehicleMeshHit, which returns the point and normal and leaves the part's
 * frame and glass flag in g_meshHit. That global must still describe the hit when laySplash runs,
 * so it is set again before a further splash from the same ray. The line-of-sight ignore entity is
 * shared with the rest of the game, so the code that changes it puts the old value back.
 */
#include "blood/car_marks.h"

#include <cmath>
#include <cstring>

#include "blood/driver.h"
#include "blood/prints.h"
#include "blood/splash.h"
#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/request_spy.h"
#include "reactions/car_hits.h"
#include "reactions/slots.h"

MeshHit g_meshHit;
std::int32_t g_meshHitWarnings = 0;
LastWheelOver g_lastWheelOver;

namespace {

const vok::V3 kXAxis = {1.0f, 0.0f, 0.0f};
// A part with more triangles than this is skipped as if it were unreadable, which bounds the cost
// of one ray.
constexpr std::int32_t kMaxPartTriangles = 40000;
constexpr int kMaxFallbackWarnings = 3;
constexpr float kNearOnly = 0.45f;
constexpr std::uint32_t kBodyOnCarLife = 3000;
// Milliseconds after the hit at which each round falls due, indexed by the record's passes count.
constexpr std::uint32_t kRoundAtMs[2] = {220, 520};
constexpr std::uint32_t kWheelRepeatMs = 249;

// Row i starts at float 4 * i, and its fourth float is left out. Rows 0 to 2 are axes and row 3 is
// the position.
vok::V3 row(const float* m, int i) { return {m[4 * i], m[4 * i + 1], m[4 * i + 2]}; }

// Parts the game does not draw at full detail, and the wheels, take no marks.
bool markablePart(const char* name) {
  // A part without a name still takes marks. "wheel" counts only at the start of the name, the two
  // suffixes anywhere in it.
  if (!name) return true;
  return std::strncmp(name, "wheel", 5) != 0 && !std::strstr(name, "_vlo") && !std::strstr(name, "_lo");
}

// Distance from c to the segment, with d the whole segment and len its length, which must not be
// zero. For d = (2, 0, 0) and c - from = (3, 1, 0), s is 6 / 2 = 3, clamped to 2, so the nearest
// point is the far end and the distance is about 1.41.
float segmentDistance(vok::V3 c, vok::V3 from, vok::V3 d, float len) {
  float s = vok::dot(c - from, d) / len;
  s = s < 0.0f ? 0.0f : (s > len ? len : s);
  const vok::V3 off = c - (from + d * (s / len));
  return std::sqrt(vok::dot(off, off));
}

// One list serves every ray. Its reserve equals the limit in collectAtomic, so filling it never
// reallocates.
std::vector<void*>& atomicList() {
  static std::vector<void*> list = [] {
    std::vector<void*> v;
    v.reserve(kMaxCarParts);
    return v;
  }();
  return list;
}

bool collisionFallback(CVehicle* vehicle, vok::V3 from, vok::V3 to, std::size_t gathered, vok::V3& point,
                       vok::V3& normal) {
  // The count goes up on every fallback, but only the first three are logged.
  ++g_meshHitWarnings;
  if (g_meshHitWarnings <= kMaxFallbackWarnings) {
    logLine("vehicle %p: no drawn triangles readable (%u parts) - stains on its collision",
            static_cast<void*>(vehicle), static_cast<unsigned>(gathered));
  }
  const float a[3] = {from.x, from.y, from.z};
  const float b[3] = {to.x, to.y, to.z};
  float record[24] = {};
  Entity* met = nullptr;
  // The ray has to meet this very vehicle; anything else in front of it counts as a miss.
  // g_meshHit stays cleared on this path, so the caller sees no frame and no glass.
  if (!host::lineOfSight(a, b, reinterpret_cast<HitRecord*>(record), &met, false, true, false, false, false,
                         false, false, false) ||
      met != reinterpret_cast<Entity*>(vehicle)) {
    return false;
  }
  const vok::V3 d = to - from;
  point = {record[0], record[1], record[2]};
  normal = unitOr({record[4], record[5], record[6]}, kXAxis);
  if (vok::dot(normal, d) > 0.0f) normal = -normal;
  return true;
}

}  // namespace

void* LW_CDECL collectAtomic(void* atomic, void* list) {
  std::vector<void*>& atomics = *static_cast<std::vector<void*>*>(list);
  if (atomics.size() < static_cast<std::size_t>(kMaxCarParts)) atomics.push_back(atomic);
  // RenderWare ends the walk when the callback returns null, so the atomic is returned even when
  // the full list drops it.
  return atomic;
}

// Tests each triangle of the drawn parts and keeps the hit nearest to `from`. g_meshHit is cleared
// first, so a false result never leaves an older hit behind, and point and normal are written only
// on true.
bool vehicleMeshHit(CVehicle* vehicle, vok::V3 from, vok::V3 to, vok::V3& point, vok::V3& normal) {
  g_meshHit = MeshHit{};
  if (!vehicle) return false;
  void* clump = host::entityClump(host::asEntity(vehicle));
  if (!clump) return false;
  std::vector<void*>& atomics = atomicList();
  atomics.clear();
  host::clumpForAllAtomics(clump, &collectAtomic, &atomics);
  const vok::V3 d = to - from;
  const float len = std::sqrt(vok::dot(d, d));
  // segmentDistance divides by this length, so a segment of almost no length stops here.
  if (len < 1e-4f) return false;

  float best = 1e9f;
  void* bestFrame = nullptr;
  std::uint8_t bestGlass = 0;
  vok::V3 bestNormal = kXAxis;
  bool readable = false;
  for (void* atomic : atomics) {
    if (!(host::atomicFlags(atomic) & host::atomic::kDrawnBit)) continue;
    void* frame = host::atomicFrame(atomic);
    void* geometry = host::atomicGeometry(atomic);
    if (!frame || !geometry || !markablePart(host::frameName(frame))) continue;
    const void* morph = host::geometryMorphTarget(geometry);
    const float* positions = morph ? host::morphPositions(morph) : nullptr;
    const std::uint16_t* tris = host::geometryTriangles(geometry);
    const std::int32_t triCount = host::geometryTriangleCount(geometry);
    const std::int32_t vertexCount = host::geometryVertexCount(geometry);
    if (!positions || !tris || triCount < 1 || triCount > kMaxPartTriangles || vertexCount < 1) continue;
    const float* m = host::frameWorldMatrix(frame);
    if (!m) continue;
    // Set before the sphere test: a ray that passes a readable car by is a plain miss and must not
    // fall back to the collision.
    readable = true;
    const vok::V3 right = row(m, 0), up = row(m, 1), at = row(m, 2), pos = row(m, 3);

    const float r = host::morphSphereRadius(morph);
    if (r > 0.0f && std::isfinite(r)) {
      const float* c = host::morphSphereCentre(morph);
      const vok::V3 centre = right * c[0] + up * c[1] + at * c[2] + pos;
      // The bounding sphere gets 0.02 plus 5 percent of slack, so a radius of 0.5 is tested as
      // 0.545. A radius that is zero or not finite skips this shortcut, and the triangles decide.
      if (segmentDistance(centre, from, d, len) > 0.02f + 1.05f * r) continue;
    }
    // World point to part space. Dividing by each axis's squared length also undoes scale: on an
    // axis of length 2, a point two world units out gives 4 / 4 = 1.
    auto local = [&](vok::V3 p) {
      const vok::V3 q = p - pos;
      return vok::V3{vok::dot(q, right) / vok::dot(right, right), vok::dot(q, up) / vok::dot(up, up),
                     vok::dot(q, at) / vok::dot(at, at)};
    };
    const vok::V3 o = local(from);
    // Left unnormalised on purpose: hitT is then the fraction 0 to 1 of the whole segment in every
    // part's space, so hits on different parts compare directly and the world point is from + d *
    // best.
    const vok::V3 dir = local(to) - o;
    void* const* materials = host::geometryMaterials(geometry);
    const std::int32_t materialCount = host::geometryMaterialCount(geometry);
    for (std::int32_t k = 0; k < triCount; ++k) {
      // A triangle is four 16-bit values: three vertex indices, then the material index.
      const std::uint16_t* t = tris + 4 * k;
      const int i0 = t[0], i1 = t[1], i2 = t[2];
      if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount) continue;
      const vok::V3 v0 = {positions[3 * i0], positions[3 * i0 + 1], positions[3 * i0 + 2]};
      const vok::V3 e1 = vok::V3{positions[3 * i1], positions[3 * i1 + 1], positions[3 * i1 + 2]} - v0;
      const vok::V3 e2 = vok::V3{positions[3 * i2], positions[3 * i2 + 1], positions[3 * i2 + 2]} - v0;
      const vok::V3 p = vok::cross(dir, e2);
      const float det = vok::dot(e1, p);
      // A determinant near zero means the ray runs along the triangle or the triangle has no area.
      // Taking the absolute value keeps triangles that face either way.
      if (std::fabs(det) < 1e-9f) continue;
      const float inv = 1.0f / det;
      const vok::V3 s = o - v0;
      const float u = vok::dot(s, p) * inv;
      if (u < 0.0f || u > 1.0f) continue;
      const vok::V3 q = vok::cross(s, e1);
      const float v = vok::dot(dir, q) * inv;
      if (v < 0.0f || u + v > 1.0f) continue;
      const float hitT = vok::dot(e2, q) * inv;
      if (hitT < 0.0f || hitT > 1.0f || hitT >= best) continue;
      best = hitT;
      bestFrame = frame;
      const std::uint16_t material = t[3];
      // A material index out of range, or a missing table, counts as not glass.
      const void* mat = material < materialCount && materials ? materials[material] : nullptr;
      bestGlass = mat && host::materialAlpha(mat) <= host::material::kGlassAlphaMax ? 1 : 0;
      const vok::V3 n = vok::cross(e1, e2);
      bestNormal = unitOr(right * n.x + up * n.y + at * n.z, kXAxis);
    }
  }
  if (!readable) return collisionFallback(vehicle, from, to, atomics.size(), point, normal);
  // best still holds its starting 1e9 when no triangle was met, since accepted hits are at most 1.
  if (best > 1.0f) return false;
  g_meshHit.frame = bestFrame;
  g_meshHit.glass = bestGlass;
  point = from + d * best;
  normal = vok::dot(bestNormal, d) > 0.0f ? -bestNormal : bestNormal;
  return true;
}

// An answer from spyNote other than kNoSpyAnswer replaces the whole mark. Otherwise the result is
// 1 when something was laid and 0 for a miss, a hit too far off or glass that takes no blood.
int carMark(CVehicle* vehicle, float speed, vok::V3 from, vok::V3 to, vok::V3 direction, bool nearOnly) {
  SpyRequest q;
  q.kind = SpyKind::carMark;
  q.ped = reinterpret_cast<CPed*>(host::lineOfSightIgnore());
  q.vehicle = vehicle;
  q.a = speed;
  q.p = from;
  q.d = to;
  q.e = direction;
  q.flag = nearOnly ? 1 : 0;
  const std::int32_t told = spyNote(q, kNoSpyAnswer);
  if (told != kNoSpyAnswer) return told;
  vok::V3 P, N;
  if (!vehicleMeshHit(vehicle, from, to, P, N)) {
    if (S.Debug) logLine("car %p: a mark's ray met nothing", static_cast<void*>(vehicle));
    return 0;
  }
  // Copied out now, because the first laySplash clears the frame in g_meshHit and the second
  // splash needs it too.
  void* const frame = g_meshHit.frame;
  const bool glass = g_meshHit.glass != 0;
  if (S.Debug) {
    if (const float* m = host::entityMatrix(host::asEntity(vehicle))) {
      const vok::V3 right = row(m, 0), forward = row(m, 1), up = row(m, 2), pos = row(m, 3);
      const char* name = frame ? host::frameName(frame) : nullptr;
      const vok::V3 q = P - pos;
      logLine("car %p: a mark on '%s'%s at (%.2f %.2f %.2f) in the car, normal (%.2f %.2f %.2f)",
              static_cast<void*>(vehicle), name ? name : "?", glass ? " (glass)" : "", vok::dot(q, right),
              vok::dot(q, forward), vok::dot(q, up), vok::dot(N, right), vok::dot(N, forward),
              vok::dot(N, up));
    }
  }
  const vok::V3 mid = (from + to) * 0.5f;
  const vok::V3 off = P - mid;
  // The distance is taken from the middle of the segment. A mesh hit lies on the segment, so only
  // one longer than 0.9 can be turned down here.
  if (nearOnly && std::sqrt(vok::dot(off, off)) > kNearOnly) return 0;
  Entity* const e = reinterpret_cast<Entity*>(vehicle);
  if (glass) {
    // Glass takes no smear, only blood, and only from speed 4 up. At speed 8 the factor is 0.5 +
    // 0.6 = 1.1, giving a size from 0.066 to 0.121.
    if (!(S.Bleed && speed >= 4.0f)) return 0;
    g_meshHit.frame = frame;
    laySplash(P, std::fmin(0.0625f * speed + 0.6f, 1.5f) * (0.06f + 0.05f * randomFraction()), 0.0f, N,
              direction, e, kSplashBlood);
    return 1;
  }
  g_meshHit.frame = frame;
  // The smear does not depend on S.Bleed. Speed 10 gives 0.08 + 0.12 = 0.2, and the cap of 0.3 is
  // reached at 22.5.
  laySplash(P, std::fmin(0.008f * speed + 0.12f, 0.3f), 0.0f, N, direction, e, kSplashSmear);
  if (S.Bleed) {
    g_meshHit.frame = frame;
    // Raised 0.002 along the normal, so the blood does not lie in the same plane as the smear.
    laySplash(P + N * 0.002f, std::fmin(0.0625f * speed + 0.55f, 1.6f) * (0.07f + 0.05f * randomFraction()),
              0.0f, N, direction, e, kSplashBlood);
  }
  return 1;
}

void bodyOnCarMarks() {
  const std::uint32_t now = host::gameTimeMs();
  for (BodyOnCar& r : g_bodyOnCar) {
    if (!r.ped) continue;
    // Validity is checked before the vehicle or ped is used below, and clearing ped frees the
    // record.
    if (now - r.start > kBodyOnCarLife || !isVehicleValid(r.vehicle) || !isPedValid(r.ped)) {
      r.ped = nullptr;
      continue;
    }
    // Done with both rounds, the record stays until its time is up: the car-hit code finds its
    // recent hits there, to mark a car only once in a while for the same body.
    if (r.passes >= 2) continue;
    if (now - r.start < kRoundAtMs[r.passes]) continue;
    // Counted before the checks that follow, so a round that finds no ragdoll or matrix is spent,
    // not retried. One call does at most one round per record: if a long frame jumps from 200 to
    // 600 ms, the second round comes on the next call.
    ++r.passes;
    const PedSlot* slot = findSlot(r.ped);
    const float* m = host::entityMatrix(host::asEntity(r.vehicle));
    if (!slot || slot->state != SlotState::physics || !slot->ragdoll.built || !m) continue;
    Entity*& ignore = host::lineOfSightIgnore();
    Entity* const saved = ignore;
    // The body lies where these rays start, and the collision fallback could meet it before the
    // car.
    ignore = reinterpret_cast<Entity*>(r.ped);
    const vok::V3 forward = row(m, 1), up = row(m, 2), pos = row(m, 3);
    const vok::V3 C = pos + up * 0.2f;
    const vok::V3 dir = unitOr(up * 0.2f - forward, kXAxis);
    int sum = 0;
    // Each ray follows the line from a point just above the car's origin through a ragdoll point,
    // starting 0.45 outside that point and ending 0.35 inside it.
    for (int point : {4, 2, 0}) {
      const vok::V3 Q = slot->ragdoll.points[point];
      const vok::V3 n = unitOr(Q - C, kXAxis);
      sum +=
          carMark(r.vehicle, r.speed * (point == 4 ? 1.1f : 0.85f), Q + n * 0.45f, Q - n * 0.35f, dir, true);
    }
    ignore = saved;
    if (sum > 0 && S.Debug) {
      logLine("ped %p: %d more marks where the body lay on the car", static_cast<void*>(r.ped), sum);
    }
  }
}

void wheelOverBody(CVehicle* vehicle, float x, float y, float z, vok::V3 A, vok::V3 B, vok::V3 C, vok::V3 O,
                   float width, vok::V3 V, float speed, float amount, bool twoWheeler) {
  SpyRequest q;
  q.kind = SpyKind::wheelOver;
  q.vehicle = vehicle;
  q.p = {x, y, z};
  q.d = V;
  q.a = amount;
  q.b = width;
  q.flag = twoWheeler ? 1 : 0;
  if (spyNote(q, kNoSpyAnswer) != kNoSpyAnswer) return;
  if (!S.Bleed || !S.NewBlood || !isVehicleValid(vehicle)) return;
  const std::uint32_t now = host::gameTimeMs();
  // The same car with its wheel within 0.1 along the car is ignored for 249 ms, so a wheel resting
  // on a body does not splash on every frame. Only the last accepted wheel is remembered.
  if (g_lastWheelOver.vehicle == vehicle && now - g_lastWheelOver.ms <= kWheelRepeatMs &&
      std::fabs(g_lastWheelOver.along - y) < 0.1f) {
    return;
  }
  g_lastWheelOver = {vehicle, now, y};
  // s is the direction of travel along the car's forward axis, and sdir points up and backwards
  // against it, as a wheel throws.
  const float s = vok::dot(V, B) >= 0.0f ? 1.0f : -1.0f;
  const float side = twoWheeler ? 1.0f : (x >= 0.0f ? 1.0f : -1.0f);
  const vok::V3 sdir = unitOr(C * 0.55f - B * s, kXAxis);
  Entity*& ignore = host::lineOfSightIgnore();
  Entity* const saved = ignore;
  ignore = nullptr;
  Entity* const e = reinterpret_cast<Entity*>(vehicle);

  int stains = 0;
  // An amount of 1 allows 7 splashes in at most 21 tries, so rays that miss can be made up for
  // without looping on.
  const int most = twoWheeler ? 3 : static_cast<int>(3.0f * amount + 4.0f);
  const int tries = twoWheeler ? 9 : 3 * most;
  const float scale = std::fmin(0.6f + 0.4f * amount + speed / 30.0f, 1.5f);
  int laid = 0;
  for (int k = 0; k < tries && laid < most; ++k) {
    // Spreads the rays from 0.15 ahead of the wheel to 0.9 behind it, seen in the direction of
    // travel.
    const float y2 = y - (1.05f * randomFraction() - 0.15f) * s;
    vok::V3 from, to;
    if (twoWheeler) {
      // On a two-wheeler the ray starts up to 0.7 to either side and runs down or level towards
      // the middle line.
      const float h = z + 0.3f + 0.5f * randomFraction();
      const float across = 1.4f * randomFraction() - 0.7f;
      from = O + A * across + B * y2 + C * h;
      to = O + B * y2 + C * (z + 0.4f);
    } else {
      // On a car the ray runs level from 0.9 outboard of the wheel to 0.25 inboard, so it meets
      // the bodywork from outside.
      const float h = z + 0.12f + 0.63f * randomFraction();
      from = O + A * (x + 0.9f * side) + B * y2 + C * h;
      to = O + A * (x - 0.25f * side) + B * y2 + C * h;
    }
    vok::V3 P, N;
    if (vehicleMeshHit(vehicle, from, to, P, N)) {
      laySplash(P, (0.06f + 0.06f * randomFraction()) * scale, 0.0f, N, sdir, e, kSplashBlood);
      ++laid;
      ++stains;
    }
  }
  if (!twoWheeler) {
    // Starts 0.35 behind the wheel and rises by 1, leaning 0.2 towards the travel, to reach what
    // lies above the tyre.
    const vok::V3 from = O + A * x + B * (y - 0.35f * s) + C * (z + 0.05f);
    const vok::V3 to = from + C + B * (0.2f * s);
    for (int k = 0; k < 2; ++k) {
      vok::V3 P, N;
      if (vehicleMeshHit(vehicle, from, to, P, N)) {
        laySplash(P, 0.12f, 0.0f, N, sdir, e, kSplashBlood);
        ++stains;
      }
    }
  }
  ignore = saved;
  // The tyre turns bloody even when none of the rays met the car.
  markBloodyWheel(vehicle, {x, y, z}, width, amount);
  if (S.Debug) {
    logLine("car %p: a body under the wheel - %d stains on the body, the tyre prints blood",
            static_cast<void*>(vehicle), stains);
  }
}
