#include "gore/ped_gore.h"

#include "core/host/access.h"
#include "core/log.h"
#include "core/settings.h"

PedGore g_pedGore[kPedGoreCount];

PedGore* findPedGore(const CPed* ped) {
  if (!ped) return nullptr;
  for (PedGore& g : g_pedGore) {
    if (g.ped == ped) return &g;
  }
  return nullptr;
}

void dropPieces(PedGore& record, const char* reason) {
  const int count =
      record.pieceCount < 0 ? 0 : (record.pieceCount > kMaxPieces ? kMaxPieces : record.pieceCount);
  for (int i = 0; i < count; ++i) {
    if (record.pieceClumps[i]) host::clumpDestroy(record.pieceClumps[i]);
  }
  if (S.Debug) {
    logLine("ped %p: VOK Flesh: %d piece(s) removed (%s)", static_cast<void*>(record.ped), record.pieceCount,
            reason);
  }
  record = PedGore{};
}

void drawPedGore(CPed* ped) { (void)ped; }

int requestCut(PedSlot& slot, int cutRow, float dx, float dy, float dz, const CutOptions& options) {
  (void)slot;
  (void)cutRow;
  (void)dx;
  (void)dy;
  (void)dz;
  (void)options;
  return 0;
}
