/*
 * Answers the two exported counter queries from the machine's monotonic clock, or from a scripted
 * time once scriptClocks takes over. Scripted time moves through advanceClocks, which chargeFrame
 * and chargeRoutine also use, so the costs have no effect while the clock is real. The counter and
 * its frequency switch together on one flag, so a reader must take both after the switch.
 */
#include "clock.h"

#include <time.h>

#include <cmath>

namespace hostsim {
namespace {

bool g_scripted = false;
double g_ms = 0;  // scripted time since the script began
std::int64_t g_counterBase = 0;
std::int64_t g_frequency = 10000000;
double g_frameCost = 0;
double g_routineCost[static_cast<int>(Routine::Count)] = {};

std::int64_t monotonicNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

}  // namespace

void scriptClocks(std::int64_t counter, std::int64_t frequency) {
  g_scripted = true;
  g_ms = 0;
  g_counterBase = counter;
  g_frequency = frequency > 0 ? frequency : 10000000;
}

void useRealClocks() {
  g_scripted = false;
  g_frameCost = 0;
  for (double& c : g_routineCost) c = 0;
}

bool clocksScripted() { return g_scripted; }

void advanceClocks(double ms) {
  if (g_scripted && ms > 0) g_ms += ms;
}

void setFrameCost(double ms) { g_frameCost = ms; }

void setRoutineCost(Routine r, double ms) {
  const int i = static_cast<int>(r);
  if (i >= 0 && i < static_cast<int>(Routine::Count)) g_routineCost[i] = ms;
}

void chargeRoutine(Routine r) {
  const int i = static_cast<int>(r);
  if (i >= 0 && i < static_cast<int>(Routine::Count)) advanceClocks(g_routineCost[i]);
}

void chargeFrame() { advanceClocks(g_frameCost); }

}  // namespace hostsim

// What the plugin's platform layer finds by name in the program that loaded it.
extern "C" __attribute__((visibility("default"))) std::int64_t lwStandInPerformanceCounter() {
  using namespace hostsim;
  if (!g_scripted) return monotonicNanoseconds();
  // Converted from the total time at each read, so fractions of a tick are not lost between moves:
  // base 1000000 at 10000000 ticks a second, moved by 1.5 ms, reads 1015000.
  return g_counterBase +
         static_cast<std::int64_t>(std::llround(g_ms * static_cast<double>(g_frequency) / 1000.0));
}

extern "C" __attribute__((visibility("default"))) std::int64_t lwStandInPerformanceFrequency() {
  using namespace hostsim;
  return g_scripted ? g_frequency : 1000000000LL;
}
