#include "gore/fractures.h"

#include <cstring>

namespace {

constexpr float kResetT = 0.5f;
constexpr float kResetMass = 3.0f;
constexpr float kResetLever = 0.25f;

struct FractureTable {
  FractureTable() {
    for (FractureRec& f : g_fractures) resetFracture(f);
  }
};

}  // namespace

FractureRec g_fractures[kFractureCount];
// After the table, so that it runs on records that already exist.
static const FractureTable g_fractureDefaults;

void resetFracture(FractureRec& f) {
  std::memset(&f, 0, sizeof f);
  f.brokenNode = f.firstNode = f.endNode = -1;
  f.t = kResetT;
  f.mass = kResetMass;
  f.lever = kResetLever;
}

int activeFractures(const CPed* ped) {
  if (!ped) return 0;
  int n = 0;
  for (const FractureRec& f : g_fractures) {
    if (f.ped == ped && f.active) ++n;
  }
  return n;
}
