#pragma once
// A blast on a ragdoll. Blasts come with their own work; until then a blast hit is answered by
// the reaction it starts and nothing more.
#include "core/host/types.h"

struct PedSlot;
struct BlastRecord;

void blastReaction(PedSlot& slot, CPed* victim, CPed* attacker, const BlastRecord* blast);
