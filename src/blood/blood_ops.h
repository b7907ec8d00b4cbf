#pragma once
// The blood operations that the reactions and the gore pipeline call, and the tables they fill
// directly (the drops in the air, the bleeders, the bodies on cars).
#include "blood/car_marks.h"
#include "blood/drops.h"
#include "blood/pools.h"
#include "blood/prints.h"
#include "blood/splash.h"
