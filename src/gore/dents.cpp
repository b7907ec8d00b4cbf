#include "gore/dents.h"

DentCount* dentBudget(CPed* ped, bool create) {
  (void)ped;
  (void)create;
  return nullptr;
}

bool requestDent(CPed* ped, std::int32_t boneId, float strength, vok::V3 point, vok::V3 push, vok::V3 second,
                 const flesh::DentSpec* spec, std::uint8_t mark, std::uint8_t flatten) {
  (void)ped;
  (void)boneId;
  (void)strength;
  (void)point;
  (void)push;
  (void)second;
  (void)spec;
  (void)mark;
  (void)flatten;
  return false;
}
