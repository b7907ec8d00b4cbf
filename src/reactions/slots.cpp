#include "reactions/slots.h"

#include <new>

#include "core/log.h"
#include "core/settings.h"

PedSlot g_pedSlots[kPedSlotCount];

PedSlot& PedSlot::operator=(const PedSlot& other) {
  if (this == &other) return *this;
  PedSlotFields::operator=(other);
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

void endReaction(PedSlot& slot, const char* reason) {
  if (S.Debug) logLine("ped %p: reaction ends (%s) after %.2fs", static_cast<void*>(slot.ped), reason, slot.clock);
  slot.state = SlotState::none;
  slot.ped = nullptr;
}
