/*
 * Hands out entries of the fixed table g_pedSlots to ped reactions and finds them again by ped.
 * The state decides how a slot counts: none is free, corpse is kept but not active, and the other
 * states count against S.MaxActive. chooseSlot may end a reaction or keep it as a corpse to make
 * room, so its caller gets a slot it may overwrite. Physics worlds are handled apart from the
 * states: they are made ahead, passed between slots and released at exit.
 */
#include "reactions/slots.h"

#include <new>

#include "core/host/access.h"
#include "core/settings.h"
#include "reactions/end.h"

PedSlot::PedSlot() = default;

namespace {

// A corpse not updated for this many frames counts as older than any that was.
constexpr std::uint32_t kCorpseStaleFrames = 20;
constexpr float kCorpseStaleAge = 1000.0f;  // s

constexpr char kCorpseSlotReused[] = "corpse slot reused";
constexpr char kPhysicsSlotReused[] = "physics slot reused";

float corpseScore(const PedSlot& s, std::uint32_t now) {
  // The unsigned difference stays right when the frame counter wraps. A corpse with clock 5 that
  // was last seen 21 frames ago scores 1005 and so beats one with clock 900 seen in this frame.
  return s.clock + (now - s.lastSeenFrame > kCorpseStaleFrames ? kCorpseStaleAge : 0.0f);
}

bool isActive(const PedSlot& s) { return s.state != SlotState::none && s.state != SlotState::corpse; }

}  // namespace

PedSlot& PedSlot::operator=(const PedSlot& other) {
  if (this == &other) return *this;
  PedSlotFields::operator=(other);
  // No ragdoll exists between these two lines, so nothing that touches it may come between them.
  ragdoll.~Ragdoll();
  new (&ragdoll) vok::Ragdoll();
  return *this;
}

PedSlot* findSlot(const CPed* ped) {
  if (!ped) return nullptr;
  for (PedSlot& slot : g_pedSlots) {
    if (slot.state != SlotState::none && slot.ped == ped) return &slot;
  }
  return nullptr;
}

int activeSlotCount() {
  int n = 0;
  for (const PedSlot& s : g_pedSlots) n += isActive(s) ? 1 : 0;
  return n;
}

int corpseCount() {
  int n = 0;
  for (const PedSlot& s : g_pedSlots) n += s.state == SlotState::corpse ? 1 : 0;
  return n;
}

bool canActivate() {
  if (activeSlotCount() < S.MaxActive) return true;
  for (const PedSlot& s : g_pedSlots) {
    if (s.state == SlotState::physics && s.dead) return true;
  }
  return false;
}

PedSlot* oldestCorpse(const PedSlot* except) {
  const std::uint32_t now = host::frameCounter();
  PedSlot* best = nullptr;
  float bestScore = 0.0f;
  for (PedSlot& s : g_pedSlots) {
    if (s.state != SlotState::corpse || &s == except) continue;
    const float score = corpseScore(s, now);
    if (!best || score > bestScore) {
      best = &s;
      bestScore = score;
    }
  }
  return best;
}

PedSlot* chooseSlot() {
  PedSlot* freeSlot = nullptr;
  PedSlot* deadRagdoll = nullptr;
  int active = 0;
  for (PedSlot& s : g_pedSlots) {
    if (s.state == SlotState::none && !freeSlot) freeSlot = &s;
    if (isActive(s)) ++active;
    if (s.state == SlotState::physics && s.dead && (!deadRagdoll || s.clock > deadRagdoll->clock))
      deadRagdoll = &s;
  }
  PedSlot* corpse = oldestCorpse();

  if (active < S.MaxActive) {
    if (freeSlot) return freeSlot;
    if (corpse) {
      endReaction(*corpse, kCorpseSlotReused);
      return corpse;
    }
    return nullptr;
  }
  if (!deadRagdoll) return nullptr;
  // Keeping the dead ragdoll uses up its slot, so this path needs a second place for the new
  // reaction: a free slot, or another corpse that can be ended.
  if (deadRagdoll->poseReady && S.KeepCorpses && S.MaxCorpses > 0 &&
      (freeSlot || oldestCorpse(deadRagdoll))) {
    keepCorpse(*deadRagdoll);
    for (PedSlot& s : g_pedSlots) {
      if (s.state == SlotState::none) return &s;
    }
    PedSlot* other = oldestCorpse(deadRagdoll);
    if (!other) return nullptr;
    endReaction(*other, kCorpseSlotReused);
    return other;
  }
  endReaction(*deadRagdoll, kPhysicsSlotReused);
  return deadRagdoll;
}

void destroySlots() {
  for (int i = kPedSlotCount - 1; i >= 0; --i) g_pedSlots[i].ragdoll.releaseWorld();
}

void prepareSlotWorlds(int count) {
  int held = 0;
  for (const PedSlot& s : g_pedSlots) held += s.ragdoll.world ? 1 : 0;
  for (PedSlot& s : g_pedSlots) {
    if (held >= count) return;
    if (s.ragdoll.world) continue;
    s.ragdoll.makeWorld();
    ++held;
  }
}

void giveSlotAWorld(PedSlot& slot) {
  if (slot.ragdoll.world) return;
  for (PedSlot& s : g_pedSlots) {
    // A built ragdoll still needs its world, so only an unbuilt one gives it up.
    if (&s == &slot || s.ragdoll.built || !s.ragdoll.world) continue;
    slot.ragdoll.takeWorldOf(s.ragdoll);
    return;
  }
}
