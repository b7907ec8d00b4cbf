// A second translation unit that uses the noise on its own, to show that every unit of a
// program shares one gradient table.
#pragma once

#include <cstdint>

#include "flesh/vecmath.h"

const flesh::V3* noiseTableFromOtherUnit();
float noiseFromOtherUnit(uint32_t seed, flesh::V3 p);
