#include "reactions/disarm.h"

PendingDisarm g_pendingDisarm;
HitStopState g_hitStop;

void disarm() { g_pendingDisarm.victim = nullptr; }

void stepDroppedWeapons(float dt) { (void)dt; }

void hitStop(std::uint32_t ms, float shake) {
  (void)ms;
  (void)shake;
}
