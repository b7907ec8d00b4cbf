#pragma once
// The reaction slots: one per ped in a reaction or kept as a corpse.

#include <cstdint>

// Host ped record; only ever handled by pointer.
struct CPed;

enum class SlotState : int32_t {
  none = 0,
  handback = 1,
  physics = 2,
  corpse = 3,
};

struct PedSlot {
  CPed* ped = nullptr;      // null when free
  SlotState state = SlotState::none;   // a slot belongs to its ped while this is not none
  float clock = 0.0f;       // reaction clock, seconds
};

constexpr int kPedSlotCount = 24;
extern PedSlot g_pedSlots[kPedSlotCount];

// The one way a slot becomes free, whatever its state; the reason says why in the log.
void endReaction(PedSlot& slot, const char* reason);
