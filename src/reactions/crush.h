#pragma once
// A body crushed flat under something too heavy to survive: the wheels of a heavy vehicle or a
// train, or a weight that came down on it. Once per body: its dent record remembers it.
#include "core/host/types.h"
#include "core/math.h"

// `direction` is the horizontal way the crushing thing moved; `cause` names it in the log.
void crushFlat(CPed* ped, vok::V3 direction, const char* cause);

// The host's ground under (x, y) from z down; -1e9 when there is none.
float groundBelow(vok::V3 p);
