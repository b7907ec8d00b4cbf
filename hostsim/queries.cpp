/*
 * Answers ground, water and line-of-sight queries from a small scene of flat ground, boxes and
 * water rectangles, plus the live entities. The setters fill file-level state that lasts until
 * resetQueries. The cdecl routines at the top note each call, honour a requested failure, pass the
 * work to groundUnder, groundAt, waterAt or lineTest, and record the answer they return.
 * queryRoutines pairs those routines with their game addresses, argument counts and return kinds,
 * so a changed signature must be matched there.
 */
#include "queries.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "entries.h"
#include "humanoid.h"
#include "layout.h"
#include "memory.h"
#include "world.h"

#define HS_CDECL __attribute__((cdecl))

namespace hostsim {
namespace {

constexpr float kNoGround = 0.0f;  // what the game answers where it finds nothing
// A ped's shape for the line test: a box about its position.
constexpr float kPedHalfWidth = 0.3f;
constexpr float kPedBelow = kRootHeight;
constexpr float kPedAbove = 0.8f;
constexpr std::size_t kHitPoint = 0x0;
constexpr std::size_t kHitNormal = 0x10;

struct Block {
  Vec3 min, max;
};
struct Water {
  float minX, minY, maxX, maxY, level;
};

bool g_flatGround = true;
float g_groundHeight = 0.0f;
std::vector<Block> g_blocks;
std::vector<Water> g_water;

// The segment from + t (to - from), t in [0, 1], against an axis-aligned box in `m`'s frame.
bool segmentBox(const Mat& m, Vec3 min, Vec3 max, Vec3 from, Vec3 to, float* t, Vec3* normal) {
  const Mat inv = rigidInverse(m);
  const Vec3 a = apply(inv, from), d = applyDir(inv, to - from);
  float enter = 0, leave = 1;
  int axis = -1;
  float sign = 0;
  const float o[3] = {a.x, a.y, a.z}, v[3] = {d.x, d.y, d.z};
  const float lo[3] = {min.x, min.y, min.z}, hi[3] = {max.x, max.y, max.z};
  // Each axis narrows the stretch of t that lies between its two faces; the box is met only if
  // some stretch is left after all three. For a box from 0 to 1 on x and a segment from x = -1 to
  // x = 3, t0 is 0.25 and t1 is 0.5.
  for (int i = 0; i < 3; ++i) {
    // A segment parallel to these faces would divide by nearly zero, so it only has to lie between
    // them and sets no limit on t.
    if (std::fabs(v[i]) < 1e-12f) {
      if (o[i] < lo[i] || o[i] > hi[i]) return false;
      continue;
    }
    float t0 = (lo[i] - o[i]) / v[i], t1 = (hi[i] - o[i]) / v[i];
    // Moving towards positive values enters by the low face, whose normal is -1; the swap below
    // marks the opposite direction, which enters by the high face.
    float s = -1;
    if (t0 > t1) {
      std::swap(t0, t1);
      s = 1;
    }
    // The strict test leaves axis at -1 when the start is inside the box or exactly on the face it
    // enters by, and both then count as no hit.
    if (t0 > enter) {
      enter = t0;
      axis = i;
      sign = s;
    }
    if (t1 < leave) leave = t1;
    if (enter > leave) return false;
  }
  if (axis < 0) return false;  // starts inside: nothing to meet
  Vec3 n = {axis == 0 ? sign : 0, axis == 1 ? sign : 0, axis == 2 ? sign : 0};
  *t = enter;
  *normal = applyDir(m, n);
  return true;
}

// Keeps the nearer of two hits. On equal t the earlier candidate stays, so the order in which
// lineTest offers things decides ties.
void consider(LineHit& best, float& bestT, float t, Vec3 from, Vec3 to, Vec3 normal, std::uint32_t entity) {
  if (t >= bestT) return;
  bestT = t;
  best.hit = true;
  best.point = from + (to - from) * t;
  best.normal = normal;
  best.entity = entity;
}

// ---- The game's routines ------------------------------------------------------------

float HS_CDECL groundUnderPoint(float x, float y, float z, std::uint8_t* found, std::int32_t unused) {
  const NotedCall c = noteCall(
      Routine::GroundUnderPoint, 0,
      {floatBits(x), floatBits(y), floatBits(z), addressOf(found), static_cast<std::uint32_t>(unused)});
  bool there = false;
  // A forced failure gives the same answer as finding nothing: height 0 with the found flag
  // cleared. The flag is what tells that apart from real ground at height 0.
  float h = c.fail ? kNoGround : groundUnder({x, y, z}, &there);
  if (c.fail) there = false;
  if (found) *found = there ? 1 : 0;
  c.result(floatBits(h));
  return h;
}

float HS_CDECL groundAtRoutine(float x, float y) {
  const NotedCall c = noteCall(Routine::GroundAt, 0, {floatBits(x), floatBits(y)});
  const float h = c.fail ? kNoGround : groundAt(x, y);
  c.result(floatBits(h));
  return h;
}

std::uint8_t HS_CDECL lineOfSight(const float* from, const float* to, void* hitRecord,
                                  std::uint32_t* hitEntity, std::uint8_t buildings, std::uint8_t vehicles,
                                  std::uint8_t peds, std::uint8_t objects, std::uint8_t dummies,
                                  std::uint8_t seeThrough, std::uint8_t camera, std::uint8_t shootThrough) {
  const NotedCall c =
      noteCall(Routine::LineOfSight, 0,
               {addressOf(from), addressOf(to), addressOf(hitRecord), addressOf(hitEntity), buildings,
                vehicles, peds, objects, dummies, seeThrough, camera, shootThrough});
  if (c.fail || !from || !to) {
    c.result(0);
    return 0;
  }
  const LineHit h =
      lineTest({from[0], from[1], from[2]}, {to[0], to[1], to[2]}, buildings, vehicles, peds, objects);
  // On a miss neither output is written, so the caller's old contents remain. On a hit only the
  // point and the normal are filled in; the rest of the record is left as it was.
  if (h.hit && hitRecord) {
    std::memcpy(static_cast<std::uint8_t*>(hitRecord) + kHitPoint, &h.point, sizeof h.point);
    std::memcpy(static_cast<std::uint8_t*>(hitRecord) + kHitNormal, &h.normal, sizeof h.normal);
  }
  if (h.hit && hitEntity) *hitEntity = h.entity;
  c.result(h.hit ? 1 : 0);
  return h.hit ? 1 : 0;
}

std::uint8_t HS_CDECL waterLevel(float x, float y, float z, float* level, std::int32_t a, std::int32_t b) {
  const NotedCall c = noteCall(Routine::WaterLevel, 0,
                               {floatBits(x), floatBits(y), floatBits(z), addressOf(level),
                                static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)});
  float l = 0;
  const bool there = !c.fail && waterAt(x, y, &l);
  if (there && level) *level = l;
  c.result(there ? 1 : 0);
  return there ? 1 : 0;
}

template <class F>
const void* body(F* f) {
  return reinterpret_cast<const void*>(f);
}

}  // namespace

std::vector<CalledRoutine> queryRoutines() {
  using C = Convention;
  return {
      {Routine::GroundUnderPoint, layout::kGroundUnderPoint, C::Cdecl, 5, Returns::Float,
       body(&groundUnderPoint)},
      {Routine::GroundAt, layout::kGroundAt, C::Cdecl, 2, Returns::Float, body(&groundAtRoutine)},
      {Routine::LineOfSight, layout::kLineOfSight, C::Cdecl, 12, Returns::Word, body(&lineOfSight)},
      {Routine::WaterLevel, layout::kWaterLevel, C::Cdecl, 6, Returns::Word, body(&waterLevel)},
  };
}

void setFlatGround(float height) {
  g_flatGround = true;
  g_groundHeight = height;
}

void removeFlatGround() { g_flatGround = false; }

void addBlock(Vec3 min, Vec3 max) { g_blocks.push_back({min, max}); }

void addWater(float minX, float minY, float maxX, float maxY, float level) {
  g_water.push_back({minX, minY, maxX, maxY, level});
}

void resetQueries() {
  g_flatGround = true;
  g_groundHeight = 0.0f;
  g_blocks.clear();
  g_water.clear();
}

float groundUnder(Vec3 p, bool* found) {
  bool any = false;
  float best = kNoGround;
  // Takes a surface only if it is at or below the point and higher than the best so far. With
  // ground at 0 and block tops at 0.2 and 3, a point at z = 1 gets 0.2. The flag is needed because
  // the first surface may lie below the initial 0.
  auto take = [&](float top) {
    if (top <= p.z && (!any || top > best)) {
      best = top;
      any = true;
    }
  };
  if (g_flatGround) take(g_groundHeight);
  for (const Block& b : g_blocks) {
    if (p.x >= b.min.x && p.x <= b.max.x && p.y >= b.min.y && p.y <= b.max.y) take(b.max.z);
  }
  if (found) *found = any;
  return best;
}

float groundAt(float x, float y) {
  bool found = false;
  // Starting from a huge height puts ordinary surfaces below the point, so the highest one wins.
  const float h = groundUnder({x, y, 1e30f}, &found);
  return found ? h : kNoGround;
}

bool waterAt(float x, float y, float* level) {
  // Where areas overlap, the one added first gives the level, even if a later one is higher.
  for (const Water& w : g_water) {
    if (x >= w.minX && x <= w.maxX && y >= w.minY && y <= w.maxY) {
      if (level) *level = w.level;
      return true;
    }
  }
  return false;
}

LineHit lineTest(Vec3 from, Vec3 to, bool buildings, bool vehicles, bool peds, bool objects) {
  LineHit best;
  // Hits have t between 0 and 1, so a start of 2 lets even a hit at the very end of the segment be
  // taken.
  float bestT = 2;
  const std::uint32_t ignored = readHost<std::uint32_t>(layout::kLineOfSightIgnore);
  if (buildings) {
    // The product is zero or negative when the ends lie on opposite sides of the ground or touch
    // it. From z = 2 to z = -1 over ground 0, t is 2 / 3. Excluding equal heights keeps that
    // division defined.
    if (g_flatGround && (from.z - g_groundHeight) * (to.z - g_groundHeight) <= 0 && from.z != to.z) {
      consider(best, bestT, (from.z - g_groundHeight) / (from.z - to.z), from, to,
               {0, 0, from.z > to.z ? 1.0f : -1.0f}, 0);
    }
    for (const Block& b : g_blocks) {
      float t;
      Vec3 n;
      if (segmentBox(identity(), b.min, b.max, from, to, &t, &n)) consider(best, bestT, t, from, to, n, 0);
    }
  }
  auto entities = [&](const std::vector<std::uint32_t>& list, bool isPed) {
    for (std::uint32_t e : list) {
      if (e == ignored) continue;
      const std::uint32_t matrix = readHost<std::uint32_t>(e + layout::kEntityMatrix);
      // An entity without a matrix has no placement to test against, so lines pass through it.
      if (!matrix) continue;
      Vec3 min, max;
      if (isPed) {
        min = {-kPedHalfWidth, -kPedHalfWidth, -kPedBelow};
        max = {kPedHalfWidth, kPedHalfWidth, kPedAbove};
      } else if (!modelBox(readHost<std::uint16_t>(e + layout::kEntityModelIndex), &min, &max)) {
        continue;
      }
      float t;
      Vec3 n;
      // The box is given in the entity's own frame; segmentBox moves the segment into that frame
      // and turns the normal back to the world.
      if (segmentBox(*reinterpret_cast<const Mat*>(static_cast<std::uintptr_t>(matrix)), min, max, from, to,
                     &t, &n)) {
        consider(best, bestT, t, from, to, n, e);
      }
    }
  };
  if (vehicles) entities(liveVehicles(), false);
  if (peds) entities(livePeds(), true);
  if (objects) entities(liveObjects(), false);
  return best;
}

}  // namespace hostsim
