#include "core/recording.h"

#include <cstdarg>
#include <cstdio>

#include "core/host/access.h"
#include "reactions/slots.h"

void recOpen(PedSlot& slot, CPed* ped, std::int32_t weapon, std::int32_t damage, std::int32_t piece,
             bool dead) {
  (void)slot;
  (void)ped;
  (void)weapon;
  (void)damage;
  (void)piece;
  (void)dead;
}

void recFrame(PedSlot& slot, CPed* ped, const vok::V3* points, float value) {
  (void)slot;
  (void)ped;
  (void)points;
  (void)value;
}

void recEvent(PedSlot& slot, const char* format, ...) {
  if (!slot.recStream) return;
  std::fprintf(slot.recStream, "E,%u,%u,", host::frameCounter(), host::gameTimeMs());
  va_list args;
  va_start(args, format);
  std::vfprintf(slot.recStream, format, args);
  va_end(args);
  std::fputc('\n', slot.recStream);
}

void recClose(PedSlot& slot, const char* reason) {
  if (!slot.recStream) return;
  recEvent(slot, "end %s", reason);
  std::fclose(slot.recStream);
  slot.recStream = nullptr;
}
