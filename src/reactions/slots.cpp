#include "reactions/slots.h"

#include "core/log.h"
#include "core/settings.h"

PedSlot g_pedSlots[kPedSlotCount];

void endReaction(PedSlot& slot, const char* reason) {
  if (S.Debug) logLine("ped %p: reaction ends (%s) after %.2fs", static_cast<void*>(slot.ped), reason, slot.clock);
  slot.state = SlotState::none;
  slot.ped = nullptr;
}
