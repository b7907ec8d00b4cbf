/*
 * Replacement bodies for four game routines, along with the table that describes each one's
 * address, calling convention and stack words. Every body first passes its arguments to noteCall;
 * the hand-back and the knock-off then also keep what the ped or the pointers held at that moment,
 * since that memory may change later. Those two lists and the preset knock-off answer are shared
 * by the whole process, so they carry over from one run to the next until resetSideEffects.
 */
#include "side_effects.h"

#include <cstring>

#include "entries.h"
#include "layout.h"
#include "memory.h"
#include "vehicles.h"

#define HS_CDECL __attribute__((cdecl))
#define HS_THISCALL __attribute__((thiscall))

namespace hostsim {
namespace {

std::vector<HandBack> g_handBacks;
std::vector<KnockOff> g_knockOffs;
// Stays in force for every later knock-off, not just one, until set again or reset.
bool g_knockOffAnswer = true;

// Call records hold 32-bit words, so a float goes in by its bit pattern: 1.0f becomes 0x3F800000,
// not 1.
std::uint32_t bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

void HS_THISCALL pedPrepareForPose(void* ped) { noteCall(Routine::PedPrepareForPose, addressOf(ped), {}); }

void HS_THISCALL pedHandBack(void* ped) {
  const NotedCall c = noteCall(Routine::PedHandBack, addressOf(ped), {});
  // A failed call or a null ped is still noted above, but adds no hand-back, and null is never
  // read from.
  if (c.fail || !ped) return;
  g_handBacks.push_back({addressOf(ped), readHost<float>(addressOf(ped) + layout::kPedHealth),
                         readHost<std::uint32_t>(layout::kFrameCounter)});
}

std::uint8_t HS_CDECL knockOffBike(void* bike, float force, std::int32_t zero, void* attacker,
                                   const float* position, const float* velocity) {
  const NotedCall c = noteCall(Routine::KnockOffBike, 0,
                               {addressOf(bike), bits(force), static_cast<std::uint32_t>(zero),
                                addressOf(attacker), addressOf(position), addressOf(velocity)});
  KnockOff k;
  k.bike = addressOf(bike);
  k.attacker = addressOf(attacker);
  k.force = force;
  // With a null pointer the record keeps its zeros.
  if (position) std::memcpy(k.position, position, sizeof k.position);
  if (velocity) std::memcpy(k.velocity, velocity, sizeof k.velocity);
  // Kept even when the call fails or the rider stays on.
  g_knockOffs.push_back(k);
  const std::uint8_t knocked = !c.fail && g_knockOffAnswer ? 1 : 0;
  c.result(knocked);
  if (knocked) riderKnockedOff(addressOf(bike));
  return knocked;
}

void HS_THISCALL waterSplash(void* effects, const float* point) {
  noteCall(Routine::WaterSplash, addressOf(effects), {addressOf(point)});
}

template <class F>
const void* body(F* f) {
  return reinterpret_cast<const void*>(f);
}

}  // namespace

std::vector<CalledRoutine> sideEffectRoutines() {
  using C = Convention;
  // The number counts stack words without the this pointer, so waterSplash has 1 and knockOffBike
  // 6, its float filling one.
  return {
      {Routine::PedPrepareForPose, layout::kPedPrepareForPose, C::Thiscall, 0, Returns::Nothing,
       body(&pedPrepareForPose)},
      {Routine::PedHandBack, layout::kPedHandBack, C::Thiscall, 0, Returns::Nothing, body(&pedHandBack)},
      {Routine::KnockOffBike, layout::kKnockOffBike, C::Cdecl, 6, Returns::Word, body(&knockOffBike)},
      {Routine::WaterSplash, layout::kWaterSplash, C::Thiscall, 1, Returns::Nothing, body(&waterSplash)},
  };
}

const std::vector<HandBack>& handBacks() { return g_handBacks; }

void setKnockOffAnswer(bool knocked) { g_knockOffAnswer = knocked; }

const std::vector<KnockOff>& knockOffs() { return g_knockOffs; }

void resetSideEffects() {
  g_handBacks.clear();
  g_knockOffs.clear();
  g_knockOffAnswer = true;
}

}  // namespace hostsim
