/*
 * Emulates the game's pickup routines on the fixed table of pickup records in host memory, and
 * lets the rest of the host read, collect and set up the same records. pickupRoutines hands out
 * the three routines; each notes its call first, and the create and remove routines then do
 * nothing more when the noted call is marked to fail. A created pickup passes from a free record
 * to a live one, and collectPickup frees it again for the next create. Beyond host memory the one
 * shared state is a flag that fails the next create; resetPickups clears it with the table.
 */
#include "pickups.h"

#include <cmath>
#include <cstring>

#include "entries.h"
#include "layout.h"
#include "memory.h"
#include "world.h"

// These conventions must agree with the Convention each routine is listed under in pickupRoutines,
// since the two together describe one binary interface.
#define HS_CDECL __attribute__((cdecl))
#define HS_THISCALL __attribute__((thiscall))

namespace hostsim {
namespace {

constexpr std::uint16_t kPickupModel = 1200;  // the model of a dropped weapon: no collision box
// A signed 16-bit count of eighths spans -4096 to 4095.875 metres.
constexpr float kEighths = 8.0f;
// One-shot: the next createPickup clears it, whatever the outcome of that call.
bool g_failNextPickup = false;

// Takes a plain index or a whole handle, as the mask drops the reuse count: 0x00030005 names
// record 5. It checks no range, so callers compare the low half with kPickupCount first.
std::uint32_t recordAt(std::uint32_t index) {
  return layout::kPickups + (index & 0xFFFFu) * layout::kPickupSize;
}

std::uint32_t bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Rounds to the nearest eighth, so 10.3 m is stored as 82 and reads back as 10.25 m. The clamp
// comes before the cast because converting an out-of-range float to an integer is undefined.
std::int16_t eighths(float v) {
  const float r = std::round(v * kEighths);
  return static_cast<std::int16_t>(r < -32768.0f ? -32768.0f : (r > 32767.0f ? 32767.0f : r));
}

// The game's own pickup of a weapon lying in the world: a record, an object that shows it, and
// a handle whose high bits count the record's reuses.
std::int32_t HS_CDECL createPickup(float x, float y, float z, std::int32_t weaponType, std::int32_t kind,
                                   std::int32_t rounds, std::int32_t a, std::int32_t b) {
  const NotedCall c = noteCall(
      Routine::CreatePickup, 0,
      {bits(x), bits(y), bits(z), static_cast<std::uint32_t>(weaponType), static_cast<std::uint32_t>(kind),
       static_cast<std::uint32_t>(rounds), static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)});
  std::int32_t index = -1;
  if (!c.fail && !g_failNextPickup) {
    for (std::uint32_t i = 0; i < layout::kPickupCount; ++i) {
      const std::uint32_t r = recordAt(i);
      if (readHost<std::uint8_t>(r + layout::kPickupLive)) continue;
      // The object is made before the record is touched, so a failed creation leaves the record
      // free with its reuse count unchanged.
      const std::uint32_t object = createObject(kPickupModel, {x, y, z}, 2.0f);
      if (!object) break;
      // Read before the wipe below, which would lose the count. It wraps from 65535 to 0.
      const std::uint16_t generation =
          static_cast<std::uint16_t>(readHost<std::uint16_t>(r + layout::kPickupGeneration) + 1);
      std::uint8_t zero[layout::kPickupSize] = {};
      writeHostBytes(r, zero, sizeof zero);
      writeHost<std::uint32_t>(r + layout::kPickupRounds, static_cast<std::uint32_t>(rounds));
      writeHost<std::uint32_t>(r + layout::kPickupObject, object);
      writeHost<std::uint16_t>(r + layout::kPickupGeneration, generation);
      const std::int16_t at[3] = {eighths(x), eighths(y), eighths(z)};
      writeHostBytes(r + layout::kPickupPosition, reinterpret_cast<const std::uint8_t*>(at), sizeof at);
      writeHost<std::int32_t>(r + layout::kPickupWeapon, weaponType);
      writeHost<std::uint8_t>(r + layout::kPickupKind, static_cast<std::uint8_t>(kind));
      writeHost<std::uint8_t>(r + layout::kPickupLive, 1);
      // Reuse 3 of record 5 gives 0x00030005. From reuse 0x8000 on the handle is negative, so
      // failure is told by comparing with -1, not by the sign.
      index = static_cast<std::int32_t>((static_cast<std::uint32_t>(generation) << 16) | i);
      break;
    }
  }
  g_failNextPickup = false;
  c.result(static_cast<std::uint32_t>(index));
  return index;
}

void HS_THISCALL pickupMoved(void* object) { noteCall(Routine::PickupMoved, addressOf(object), {}); }

// The ped no longer carries the weapon: every record of that type is emptied.
void HS_THISCALL removeWeapon(void* ped, std::int32_t weaponType) {
  const NotedCall c =
      noteCall(Routine::RemoveWeapon, addressOf(ped), {static_cast<std::uint32_t>(weaponType)});
  if (c.fail || !ped) return;
  for (std::uint32_t slot = 0; slot < layout::kPedWeaponSlots; ++slot) {
    const std::uint32_t w = addressOf(ped) + layout::kPedWeapons + slot * layout::kPedWeaponSize;
    // A slot's first word is its weapon type. The loop runs on after a match, and the ped's
    // current slot number is left alone, so pedCurrentWeapon then reads 0 from an emptied current
    // slot.
    if (readHost<std::int32_t>(w) != weaponType) continue;
    std::uint8_t zero[layout::kPedWeaponSize] = {};
    writeHostBytes(w, zero, sizeof zero);
  }
}

template <class F>
const void* body(F* f) {
  return reinterpret_cast<const void*>(f);
}

}  // namespace

std::vector<CalledRoutine> pickupRoutines() {
  using C = Convention;
  // The number counts the arguments after any object pointer: 8 for the cdecl create, 0 and 1 for
  // the thiscall routines.
  return {
      {Routine::CreatePickup, layout::kCreatePickup, C::Cdecl, 8, Returns::Word, body(&createPickup)},
      {Routine::PickupMoved, layout::kPickupMoved, C::Thiscall, 0, Returns::Nothing, body(&pickupMoved)},
      {Routine::RemoveWeapon, layout::kRemoveWeapon, C::Thiscall, 1, Returns::Nothing, body(&removeWeapon)},
  };
}

// An index out of range gives the defaults. The high bits are not compared with the record's
// count, so a caller holding an old handle must check generation itself. A collected record still
// shows its last weapon, position and rounds.
PickupInfo pickupInfo(std::uint32_t index) {
  PickupInfo p;
  if ((index & 0xFFFFu) >= layout::kPickupCount) return p;
  const std::uint32_t r = recordAt(index);
  p.live = readHost<std::uint8_t>(r + layout::kPickupLive) != 0;
  p.object = readHost<std::uint32_t>(r + layout::kPickupObject);
  for (int i = 0; i < 3; ++i) p.raw[i] = readHost<std::int16_t>(r + layout::kPickupPosition + 2 * i);
  p.position = {p.raw[0] / kEighths, p.raw[1] / kEighths, p.raw[2] / kEighths};
  p.weaponType = readHost<std::int32_t>(r + layout::kPickupWeapon);
  p.kind = readHost<std::uint8_t>(r + layout::kPickupKind);
  p.rounds = readHost<std::uint32_t>(r + layout::kPickupRounds);
  p.generation = readHost<std::uint16_t>(r + layout::kPickupGeneration);
  return p;
}

int livePickups() {
  int n = 0;
  for (std::uint32_t i = 0; i < layout::kPickupCount; ++i)
    n += readHost<std::uint8_t>(recordAt(i) + layout::kPickupLive) ? 1 : 0;
  return n;
}

void collectPickup(std::uint32_t index) {
  if ((index & 0xFFFFu) >= layout::kPickupCount) return;
  const std::uint32_t r = recordAt(index);
  // Collecting the same pickup twice frees its object once. The reuse count stays, so the next
  // create in this record gives a different handle.
  if (!readHost<std::uint8_t>(r + layout::kPickupLive)) return;
  const std::uint32_t object = readHost<std::uint32_t>(r + layout::kPickupObject);
  if (object) freeObject(object);
  writeHost<std::uint32_t>(r + layout::kPickupObject, 0);
  writeHost<std::uint8_t>(r + layout::kPickupLive, 0);
}

void failNextPickup() { g_failNextPickup = true; }

void setWeaponPickupRounds(std::int32_t weaponType, std::int16_t rounds) {
  if (weaponType < 0 || static_cast<std::uint32_t>(weaponType) >= layout::kWeaponTypeCount) return;
  writeHost<std::int16_t>(layout::kWeaponPickupRounds + 2u * static_cast<std::uint32_t>(weaponType), rounds);
}

// Returns -1 when the slot number lies outside the ped's slots; setPedWeaponRounds writes nothing
// in that case.
std::int32_t pedCurrentWeapon(std::uint32_t ped) {
  const std::uint8_t slot = readHost<std::uint8_t>(ped + layout::kPedCurrentWeaponSlot);
  if (slot >= layout::kPedWeaponSlots) return -1;
  return readHost<std::int32_t>(ped + layout::kPedWeapons + slot * layout::kPedWeaponSize);
}

void setPedWeaponRounds(std::uint32_t ped, std::int32_t clip, std::int32_t total) {
  const std::uint8_t slot = readHost<std::uint8_t>(ped + layout::kPedCurrentWeaponSlot);
  if (slot >= layout::kPedWeaponSlots) return;
  const std::uint32_t w = ped + layout::kPedWeapons + slot * layout::kPedWeaponSize;
  writeHost<std::int32_t>(w + layout::kWeaponClipRounds, clip);
  writeHost<std::int32_t>(w + layout::kWeaponTotalRounds, total);
}

void resetPickups() {
  // The reuse counts go too, so the first pickup afterwards has the handle 0x00010000.
  std::memset(hostPtr(layout::kPickups), 0, layout::kPickupCount * layout::kPickupSize);
  // Rounds a pickup of each weapon holds, by kind of gun.
  for (std::uint32_t t = 0; t < layout::kWeaponTypeCount; ++t) {
    // Types outside the ranges below keep 1.
    std::int16_t rounds = 1;
    if (t >= 22 && t <= 24) rounds = 34;
    if (t >= 25 && t <= 27) rounds = 16;
    if (t >= 28 && t <= 32) rounds = 60;
    if (t == 33 || t == 34) rounds = 10;
    writeHost<std::int16_t>(layout::kWeaponPickupRounds + 2u * t, rounds);
  }
  g_failNextPickup = false;
}

}  // namespace hostsim
