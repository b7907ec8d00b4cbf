#include "reactions/blasts.h"

void blastReaction(PedSlot& slot, CPed* victim, CPed* attacker, const BlastRecord* blast) {
  (void)slot;
  (void)victim;
  (void)attacker;
  (void)blast;
}
