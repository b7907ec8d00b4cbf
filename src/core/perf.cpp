/*
 * Adds timed blocks up into milliseconds per section and turns the sums into log lines. A PfScope
 * adds its lifetime to g_perfMs when it ends; perfFrame reads those sums together with the counter
 * distance since its last call, updates g_report and zeroes the sums. It has to run before the new
 * frame's timed blocks, or their time would be charged to the frame being closed. Nothing is
 * locked, so all of this belongs on one thread.
 */
#include "core/perf.h"

#include <cstdio>

#include "core/host/access.h"
#include "core/log.h"
#include "platform/win32.h"

// Indexed by the PerfSection value: a section added or moved there must be added or moved here
// too.
const char* const g_perfSectionNames[kPerfSectionCount] = {
    "guns",  "car/weight scan", "player/riders", "gore queue",       "jobs applied",
    "blood", "splatter",        "physics",       "bones at render",  "pieces drawn",
    "hits",  "blast",           "mesh copy",     "geometry rebuilt", "game drew a rebuilt ped",
};
double g_perfMs[kPerfSectionCount];

namespace {

constexpr double kSlowFrameMs = 70.0;
constexpr double kOwnShareForHitch = 0.35;  // no unit, a share of the frame's time
constexpr std::uint32_t kHitchSpacingMs = 500;
constexpr std::uint32_t kSummaryEveryMs = 15000;
constexpr double kHitchListMs = 1.0;
constexpr double kSummaryListMs = 0.5;
constexpr int kListChars = 512;

double g_msPerTick = 0.0;  // 0 until first use

struct Report {
  bool counted = false;  // a frame was closed before
  std::int64_t lastCounter = 0;
  int frames = 0;
  double frameSum = 0.0;
  double ownSum = 0.0;
  double worstOwn = 0.0;
  // A copy of all sections from the frame with the largest own time, so the summary can explain
  // that one frame.
  double worstSections[kPerfSectionCount] = {};
  int overSlow = 0;
  std::uint32_t lastHitchMs = 0;
  std::uint32_t lastSummaryMs = 0;
};
Report g_report;

// The mesh copy and the geometry rebuild are the gore pipeline's own budgeted work: listed, but
// not counted against the frame.
bool countsAsOwn(int section) {
  return section != static_cast<int>(PerfSection::meshCopy) &&
         section != static_cast<int>(PerfSection::geometryRebuilt);
}

// "name 1.2, name 3.4" for each section of at least `atLeast` ms, in section order.
void listSections(const double* ms, double atLeast, char* out) {
  int used = 0;
  out[0] = 0;
  for (int i = 0; i < kPerfSectionCount; ++i) {
    if (ms[i] < atLeast) continue;
    const int n = std::snprintf(out + used, static_cast<std::size_t>(kListChars - used), "%s%s %.1f",
                                used ? ", " : "", g_perfSectionNames[i], ms[i]);
    // snprintf returns the length it wanted, not what it wrote, so `used` can pass the buffer's
    // end; stopping here keeps the remaining size from going negative.
    if (n < 0) break;
    used += n;
    if (used >= kListChars - 1) {
      out[kListChars - 1] = 0;
      break;
    }
  }
}

}  // namespace

double perfMsPerTick() {
  if (g_msPerTick == 0.0) {
    LARGE_INTEGER frequency;
    const bool ok = QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0;
    // The fallback is not zero, so a failed query is not repeated on every call.
    g_msPerTick = ok ? 1000.0 / static_cast<double>(frequency.QuadPart) : 1.0e-6;
  }
  return g_msPerTick;
}

std::int64_t perfCounterNow() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// Adding lets several blocks of one section sum up within a frame. A block nested in one of
// another section counts in both.
PfScope::~PfScope() { g_perfMs[section] += static_cast<double>(perfCounterNow() - start) * perfMsPerTick(); }

void perfFrame() {
  Report& r = g_report;
  const std::int64_t now = perfCounterNow();
  // The first call has no earlier counter to measure from; its 0 ms can never pass as a slow
  // frame.
  const double frameMs = r.counted ? static_cast<double>(now - r.lastCounter) * perfMsPerTick() : 0.0;
  r.lastCounter = now;
  r.counted = true;

  double own = 0.0;
  for (int i = 0; i < kPerfSectionCount; ++i)
    if (countsAsOwn(i)) own += g_perfMs[i];
  r.frames += 1;
  r.ownSum += own;
  r.frameSum += frameMs;
  if (own > r.worstOwn) {
    r.worstOwn = own;
    for (int i = 0; i < kPerfSectionCount; ++i) r.worstSections[i] = g_perfMs[i];
  }

  const std::uint32_t gameMs = host::gameTimeMs();
  if (frameMs > kSlowFrameMs) {
    r.overSlow += 1;
    // A 100 ms frame with 40 ms of ours is logged, one with 30 ms is not. The unsigned difference
    // stays right when the game clock wraps.
    if (own > kOwnShareForHitch * frameMs && gameMs - r.lastHitchMs > kHitchSpacingMs) {
      r.lastHitchMs = gameMs;
      char list[kListChars];
      listSections(g_perfMs, kHitchListMs, list);
      logLine("perf: HITCH - frame %.0f ms, ours %.0f ms: %s", frameMs, own, list);
    }
  }

  if (gameMs - r.lastSummaryMs > kSummaryEveryMs && r.frames > 0) {
    r.lastSummaryMs = gameMs;
    // 900 frames in 15000 ms give 60 fps. A sum of 1 ms or less, as after the first call alone, is
    // taken as 1 ms to avoid dividing by zero.
    const double fps = r.frameSum > 1.0 ? r.frames * 1000.0 / r.frameSum : r.frames * 1000.0;
    char list[kListChars];
    listSections(r.worstSections, kSummaryListMs, list);
    logLine("perf: %d frames (%.0f fps), ours %.2f ms a frame, worst %.1f ms (%s), frames over 70 ms: %d",
            r.frames, fps, r.ownSum / r.frames, r.worstOwn, list, r.overSlow);
    r.frames = 0;
    r.overSlow = 0;
    r.frameSum = 0.0;
    r.ownSum = 0.0;
    r.worstOwn = 0.0;
    // The next summary names the worst frame of its own period, never one of this.
    for (double& ms : r.worstSections) ms = 0.0;
  }

  for (double& ms : g_perfMs) ms = 0.0;
}
