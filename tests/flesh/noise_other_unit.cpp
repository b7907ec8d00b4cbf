/*
 * Hands out the noise's table and samples exactly as this unit sees them.
 */
#include "noise_other_unit.h"

#include "flesh/noise.h"

const flesh::V3* noiseTableFromOtherUnit() { return flesh::Noise::table(); }

float noiseFromOtherUnit(uint32_t seed, flesh::V3 p) { return flesh::Noise(seed).at(p); }
