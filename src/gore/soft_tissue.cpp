#include "gore/soft_tissue.h"

#include "core/request_spy.h"

SoftRec* findSoftRec(const CPed* ped) {
  (void)ped;
  return nullptr;
}

void jiggleStep(CPed* ped) { (void)ped; }

void jiggleApply(CPed* ped) { (void)ped; }

void softHit(CPed* ped, float strength, vok::V3 point, vok::V3 direction) {
  SpyRequest q;
  q.kind = SpyKind::softHit;
  q.ped = ped;
  q.a = strength;
  q.p = point;
  q.d = direction;
  spyNote(q, 0);
}
