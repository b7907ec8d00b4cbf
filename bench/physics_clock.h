// The physics library's own time inside the frames a benchmark steps through the plugin: the
// library's sub-steps (its profile zone "internalSingleStepSimulation") less the tick callback
// that ends each of them (the joint and twist guards), read from the library's profile zones.
// The baseline so comes from the very frames that are timed, on the trajectory the controller
// makes; what the library does around its sub-steps (gravity, motion states, clearing forces)
// counts with the plugin.
#pragma once

#include <chrono>
#include <cstring>

namespace physics_clock {

using Clock = std::chrono::steady_clock;

struct Totals {
  long long bulletNs = 0;  // inside the sub-steps, before the tick callback
  long long tickNs = 0;    // in the tick callbacks
  long long subSteps = 0;
};

inline Totals g_totals;
inline int g_depth = 0;
inline bool g_inSubStep = false;
inline Clock::time_point g_subStepStart, g_lastInnerEnd;

inline long long nanoseconds(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

inline void enterZone(const char* name) {
  if (g_depth++ != 0) return;
  g_inSubStep = std::strcmp(name, "internalSingleStepSimulation") == 0;
  if (g_inSubStep) g_subStepStart = g_lastInnerEnd = Clock::now();
}

// The zones directly inside a sub-step end before its tick callback starts; the callback itself
// enters none.
inline void leaveZone() {
  const int open = --g_depth;
  if (!g_inSubStep || open > 1) return;
  const Clock::time_point now = Clock::now();
  if (open == 1) {
    g_lastInnerEnd = now;
    return;
  }
  g_totals.bulletNs += nanoseconds(g_lastInnerEnd - g_subStepStart);
  g_totals.tickNs += nanoseconds(now - g_lastInnerEnd);
  ++g_totals.subSteps;
  g_inSubStep = false;
}

// Hooks the clock into a copy of the library through its two profile-zone setters.
template <class SetEnter, class SetLeave>
void install(SetEnter setEnter, SetLeave setLeave) {
  setEnter(&enterZone);
  setLeave(&leaveZone);
}

// Frames timed by the benchmark itself, with the library's time inside them; frames stepped
// outside begin and end (a scene's way to its start) count for neither.
struct FrameTimer {
  long long totalNs = 0, bulletNs = 0, subSteps = 0;
  long long frames = 0;
  Totals atBegin;
  Clock::time_point began;

  void begin() {
    atBegin = g_totals;
    began = Clock::now();
  }
  void end() {
    totalNs += nanoseconds(Clock::now() - began);
    bulletNs += g_totals.bulletNs - atBegin.bulletNs;
    subSteps += g_totals.subSteps - atBegin.subSteps;
    ++frames;
  }
  // bullet_us: the library's time per frame; plugin_share: the rest of the frame's time over
  // the whole; ratio: the whole frame over the library's time.
  template <class State>
  void report(State& state) const {
    const double n = frames ? static_cast<double>(frames) : 1.0;
    const double bullet = static_cast<double>(bulletNs), total = static_cast<double>(totalNs);
    state.counters["bullet_us"] = bullet / n / 1000.0;
    state.counters["plugin_share"] = total > 0 ? (total - bullet) / total : 0.0;
    state.counters["ratio"] = bullet > 0 ? total / bullet : 0.0;
    state.counters["substeps/frame"] = static_cast<double>(subSteps) / n;
  }
};

}  // namespace physics_clock
