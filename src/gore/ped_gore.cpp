#include "gore/ped_gore.h"

#include "core/host/access.h"
#include "core/log.h"
#include "core/request_spy.h"
#include "core/settings.h"
#include "reactions/slots.h"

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

namespace {

SpyRequest cutRequest(SpyKind kind, const PedSlot& slot, int row, vok::V3 direction,
                      const CutOptions& options) {
  SpyRequest q;
  q.kind = kind;
  q.ped = slot.ped;
  q.index = row;
  q.d = direction;
  q.p = options.point;
  q.e = options.shotDirection;
  q.flag = options.style;
  q.flag2 = options.pointGiven;
  return q;
}

}  // namespace

int requestCut(PedSlot& slot, int cutRow, float dx, float dy, float dz, const CutOptions& options) {
  return spyNote(cutRequest(SpyKind::cut, slot, cutRow, {dx, dy, dz}, options), 0);
}

bool queueCut(PedSlot& slot, int firstRow, vok::V3 direction, const CutOptions& options, const int* rows,
              int rowCount, bool several) {
  SpyRequest q = cutRequest(SpyKind::queueCut, slot, firstRow, direction, options);
  for (int i = 0; rows && i < rowCount && i < 8; ++i) q.rows[q.rowCount++] = rows[i];
  q.several = several ? 1 : 0;
  return spyNote(q, 0) != 0;
}
