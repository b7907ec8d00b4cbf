#include "gore/soft_tissue.h"

SoftRec* findSoftRec(const CPed* ped) {
  (void)ped;
  return nullptr;
}

void jiggleStep(CPed* ped) { (void)ped; }

void jiggleApply(CPed* ped) { (void)ped; }

void softHit(CPed* ped, float strength, vok::V3 point, vok::V3 direction) {
  (void)ped;
  (void)strength;
  (void)point;
  (void)direction;
}
