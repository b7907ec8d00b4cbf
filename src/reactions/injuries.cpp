#include "reactions/injuries.h"

bool breakBone(CPed* ped, std::int32_t boneId, float severity, vok::V3 direction) {
  (void)ped;
  (void)boneId;
  (void)severity;
  (void)direction;
  return false;
}

void bluntMark(CPed* victim, CPed* attacker, std::int32_t weapon, std::int32_t damage, std::int32_t piece) {
  (void)victim;
  (void)attacker;
  (void)weapon;
  (void)damage;
  (void)piece;
}

void boneSprings(CPed* ped, float strength, vok::V3 point, vok::V3 direction, std::uint8_t exact) {
  (void)ped;
  (void)strength;
  (void)point;
  (void)direction;
  (void)exact;
}

void rememberPush(CPed* ped, CPed* attacker, std::int32_t weapon, std::int32_t damage, std::int32_t piece,
                  float dx, float dy, float dz) {
  (void)ped;
  (void)attacker;
  (void)weapon;
  (void)damage;
  (void)piece;
  (void)dx;
  (void)dy;
  (void)dz;
}
