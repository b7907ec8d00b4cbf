/*
 * Looks up, hands out and empties the records of a fixed table. A null ped marks a record as free,
 * and claimPedGore leaves it null in a newly handed out record: until the caller fills it in,
 * findPedGore cannot find that record.
 */
#include "gore/ped_gore.h"

#include "core/host/access.h"
#include "core/log.h"
#include "core/settings.h"

PedGore* findPedGore(const CPed* ped) {
  if (!ped) return nullptr;
  for (PedGore& g : g_pedGore) {
    if (g.ped == ped) return &g;
  }
  return nullptr;
}

PedGore& claimPedGore(CPed* ped) {
  if (PedGore* own = findPedGore(ped)) return *own;
  for (PedGore& g : g_pedGore) {
    if (!g.ped) return g;
  }
  PedGore* oldest = &g_pedGore[0];
  for (PedGore& g : g_pedGore) {
    // Strictly less, so of records drawn in the same frame the first in the table gives way.
    if (g.lastDrawnFrame < oldest->lastDrawnFrame) oldest = &g;
  }
  dropPieces(*oldest, "slots full");
  return *oldest;
}

void dropPieces(PedGore& record, const char* reason) {
  for (int i = 0; i < record.pieceCount && i < kMaxPieces; ++i) {
    if (record.pieces[i]) host::clumpDestroy(record.pieces[i]);
    record.pieces[i] = nullptr;
  }
  if (S.Debug) {
    logLine("ped %p: VOK Flesh: %d piece(s) removed (%s)", static_cast<void*>(record.ped), record.pieceCount,
            reason);
  }
  // A fresh record, so that the vectors give their storage back too.
  record = PedGore{};
}
