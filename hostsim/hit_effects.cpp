#include "hit_effects.h"

#include <cmath>
#include <cstring>
#include <map>

#include "entries.h"
#include "layout.h"
#include "memory.h"
#include "world.h"

#define HS_THISCALL __attribute__((thiscall))

namespace hostsim {
namespace {

constexpr std::uint32_t kTickStart = 100000;  // a machine up for a while
constexpr float kObjectFriction = 0.0016f;    // game speed units lost per frame of 1/50 s: 4 m/s2
constexpr float kStoppedSpeed = 1e-5f;

std::vector<float> g_shakes;
std::uint32_t g_ticks = kTickStart;
float g_givenStep = 1.0f;   // the frame's step before the time scale
bool g_stepScaled = false;  // the frame runs with a scaled step
float g_scale = 1.0f;
float g_msCarry = 0.0f;  // fractions of a game millisecond not yet counted
std::map<std::uint32_t, StruckObject> g_struck;

std::uint32_t bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

void HS_THISCALL cameraShake(void* camera, float amount, std::int32_t a, std::int32_t b, std::int32_t c) {
  noteCall(Routine::CameraShake, addressOf(camera),
           {bits(amount), static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b),
            static_cast<std::uint32_t>(c)});
  g_shakes.push_back(amount);
}

void HS_THISCALL objectDamage(void* object, float amount, const float* point, const float* direction,
                              void* by, std::int32_t weapon) {
  const NotedCall c = noteCall(Routine::ObjectDamage, addressOf(object),
                               {bits(amount), addressOf(point), addressOf(direction), addressOf(by),
                                static_cast<std::uint32_t>(weapon)});
  if (c.fail || !object) return;
  StruckObject& s = g_struck[addressOf(object)];
  s.damage += amount;
  ++s.hits;
  s.by = addressOf(by);
  s.weapon = weapon;
}

void HS_THISCALL objectStruck(void* object, std::int32_t arg) {
  noteCall(Routine::ObjectStruck, addressOf(object), {static_cast<std::uint32_t>(arg)});
  if (object) ++g_struck[addressOf(object)].struck;
}

// A force on the object: its move speed changes by the force over its mass.
void HS_THISCALL objectPush(void* object, float x, float y, float z) {
  const NotedCall c = noteCall(Routine::ObjectPush, addressOf(object), {bits(x), bits(y), bits(z)});
  if (c.fail || !object) return;
  const std::uint32_t o = addressOf(object);
  const float mass = readHost<float>(o + layout::kEntityMass);
  if (!(mass > 0.0f)) return;
  // On the ground the lift dies away at once: the object slides.
  const Vec3 v = readHost<Vec3>(o + layout::kEntityMoveSpeed);
  writeHost<Vec3>(o + layout::kEntityMoveSpeed, v + Vec3{x, y, 0.0f} * (1.0f / mass));
}

template <class F>
const void* body(F* f) {
  return reinterpret_cast<const void*>(f);
}

}  // namespace

std::vector<CalledRoutine> hitEffectRoutines() {
  using C = Convention;
  return {
      {Routine::CameraShake, layout::kCameraShake, C::Thiscall, 4, Returns::Nothing, body(&cameraShake)},
      {Routine::ObjectDamage, layout::kObjectDamage, C::Thiscall, 5, Returns::Nothing, body(&objectDamage)},
      {Routine::ObjectPush, layout::kObjectPush, C::Thiscall, 3, Returns::Nothing, body(&objectPush)},
      // A virtual method: reached through the objects' table, at no game address of its own.
      {Routine::ObjectStruck, addressOf(body(&objectStruck)), C::Thiscall, 1, Returns::Nothing,
       body(&objectStruck)},
  };
}

const std::vector<float>& cameraShakes() { return g_shakes; }

std::uint32_t tickCount() { return g_ticks; }
void setTickCount(std::uint32_t ms) { g_ticks = ms; }

void passFrame(std::uint32_t ms) {
  writeHost<std::uint32_t>(layout::kFrameCounter, frameCounter() + 1);
  writeHost<std::uint32_t>(layout::kGameTimeMs, gameTimeMs() + ms);
  g_ticks += ms;
}

float timeScale() { return readHost<float>(layout::kTimeScale); }
void setTimeScale(float scale) { writeHost<float>(layout::kTimeScale, scale); }

StruckObject struckObject(std::uint32_t object) {
  const auto it = g_struck.find(object);
  return it == g_struck.end() ? StruckObject{} : it->second;
}

void resetHitEffects() {
  g_shakes.clear();
  g_ticks = kTickStart;
  g_stepScaled = false;
  g_msCarry = 0.0f;
  g_struck.clear();
  std::memset(hostPtr(layout::kCamera), 0, layout::kCameraSize);
  for (unsigned i = 0; i < layout::kObjectVtableSlots; ++i) {
    // Only the struck method is the stand-in's; a call of any other slot traps.
    writeHost<std::uint32_t>(layout::kObjectVtable + 4 * i,
                             i == layout::kObjectStruckSlot ? addressOf(body(&objectStruck)) : 0xCCCCCCCCu);
  }
}

float beginFrameClock() {
  g_givenStep = readHost<float>(layout::kTimeStep);
  const float scale = readHost<float>(layout::kTimeScale);
  g_scale = std::isfinite(scale) && scale >= 0.0f ? scale : 1.0f;
  g_stepScaled = g_scale != 1.0f;
  if (g_stepScaled) writeHost<float>(layout::kTimeStep, g_givenStep * g_scale);
  return g_givenStep * g_scale;
}

void advanceFrameClock() {
  g_msCarry += static_cast<float>(kFrameMs) * g_scale;
  const std::uint32_t ms = static_cast<std::uint32_t>(g_msCarry);
  g_msCarry -= static_cast<float>(ms);
  writeHost<std::uint32_t>(layout::kGameTimeMs, gameTimeMs() + ms);
  g_ticks += kFrameMs;
}

void endFrameClock() {
  if (g_stepScaled) writeHost<float>(layout::kTimeStep, g_givenStep);
  g_stepScaled = false;
}

void moveObjects(float step) {
  for (std::uint32_t o : liveObjects()) {
    const std::uint32_t m = entityMatrix(o);
    Vec3 v = readHost<Vec3>(o + layout::kEntityMoveSpeed);
    // A thing falling (with a vertical speed) is the game's fall to move.
    if (!m || v.z != 0.0f || (std::fabs(v.x) + std::fabs(v.y)) < kStoppedSpeed) continue;
    const float s = std::sqrt(v.x * v.x + v.y * v.y);
    const float left = s > kObjectFriction * step ? (s - kObjectFriction * step) / s : 0.0f;
    writeHost<Vec3>(m + layout::kMatrixPosition, readHost<Vec3>(m + layout::kMatrixPosition) + v * step);
    writeHost<Vec3>(o + layout::kEntityMoveSpeed, v * left);
  }
}

void makeObjectRecord(std::uint32_t object) { writeHost<std::uint32_t>(object, layout::kObjectVtable); }

}  // namespace hostsim

// The plugin's GetTickCount asks the program that loaded it for this, by name.
extern "C" __attribute__((visibility("default"))) unsigned long lwStandInTickCount() {
  return hostsim::tickCount();
}
