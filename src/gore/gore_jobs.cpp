/*
 * Runs gore jobs away from the game's thread. submitJob resets a filled slot's result fields, lets
 * startWorker create the event and thread if needed, then sets the slot to queued and signals.
 * goreWorker claims queued slots by compare-exchange, runs each through runSlot and marks it done.
 * No lock guards a slot's fields, so whatever one thread hands over must be written before its
 * state exchange.
 */
#include "gore/gore_jobs.h"

#include <cstdio>

#include "core/log.h"
#include "flesh/noise.h"
#include "gore/apply_jobs.h"

namespace {

constexpr DWORD kWorkerWaitMs = 500;
constexpr DWORD kStartRetryMs = 1000;
constexpr float kRestLimit = 0.75f;  // a rest position this far from its bone was blown up

DWORD g_lastStartTry = 0;
bool g_startTried = false;
bool g_eventFailLogged = false;
bool g_threadFailLogged = false;

void holdWorker(std::int32_t point) {
#if defined(LW_TEST_ENTRY)
  while (g_workerHold.load() == point) Sleep(1);
#else
  (void)point;
#endif
}

void runSlot(GoreJob& job) {
  holdWorker(2);
  runGoreJob(job);
  if (job.ok) {
    const std::vector<flesh::Bone>& bones = job.skeleton.bones;
    // Runs on the worker before the slot is done, so the applier gets meshes already repaired.
    int n = flesh::sanitizeRest(job.body, job.mats, bones, kRestLimit) +
            flesh::sanitizeRest(job.piece, job.mats, bones, kRestLimit);
    for (GoreJob::CutPart& part : job.cutParts) {
      if (part.valid) n += flesh::sanitizeRest(part.mesh, job.mats, bones, kRestLimit);
    }
    if (n > 0) {
      char line[64];
      std::snprintf(line, sizeof line, "; %d vertices put back on their bones", n);
      job.report += line;
      job.putBack = n;
    }
  }
}

}  // namespace

HANDLE g_workerEvent = nullptr;
std::atomic<std::int32_t> g_workerHold{0};

bool goreJobHolds(const CPed* ped) {
  if (!ped) return false;
  for (const GoreJob& j : g_goreJobs) {
    if (j.ped == ped && j.loadState() != GoreJobState::free) return true;
  }
  return false;
}

int freeJobSlots() {
  int n = 0;
  for (const GoreJob& j : g_goreJobs) n += j.loadState() == GoreJobState::free ? 1 : 0;
  return n;
}

bool startWorker() {
  if (g_workerThread) return true;
  const DWORD now = GetTickCount();
  // Unsigned subtraction stays right when the tick count wraps round to zero.
  if (g_startTried && now - g_lastStartTry < kStartRetryMs) return false;
  g_startTried = true;
  g_lastStartTry = now;
  // Built here, on the game's thread, before any thread that reads it exists.
  flesh::Noise::table();
  if (!g_workerEvent) g_workerEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!g_workerEvent) {
    if (!g_eventFailLogged)
      logLine("VOK Flesh: the gore worker has no event (CreateEventA failed) - jobs wait");
    g_eventFailLogged = true;
    return false;
  }
  g_workerThread = CreateThread(nullptr, 0, goreWorker, nullptr, 0, nullptr);
  if (!g_workerThread) {
    if (!g_threadFailLogged)
      logLine("VOK Flesh: the gore worker did not start (CreateThread failed) - jobs wait");
    g_threadFailLogged = true;
    return false;
  }
  return true;
}

bool submitJob(GoreJob& job) {
  job.ok = 0;
  job.queuedMs = GetTickCount();
  job.report.clear();
  if (!startWorker()) {
    // The slot stays free: without a worker it would stay queued for good.
    job.ped = nullptr;
    job.src = flesh::Mesh();
    job.mats.clear();
    return false;
  }
  // Must follow every write to the slot, as the worker may claim it at once, even before SetEvent.
  job.state.exchange(static_cast<std::int32_t>(GoreJobState::queued));
  SetEvent(g_workerEvent);
  return true;
}

DWORD WINAPI goreWorker(LPVOID unused) {
  (void)unused;
  for (;;) {
    // The event is auto-reset, so several signals can merge into one wake-up; scanning all the
    // slots still finds each queued job.
    WaitForSingleObject(g_workerEvent, kWorkerWaitMs);  // a time-out and a signal alike
    for (GoreJob& job : g_goreJobs) {
      holdWorker(1);
      std::int32_t queued = static_cast<std::int32_t>(GoreJobState::queued);
      // Fails for a slot in any other state, leaving it untouched.
      if (!job.state.compare_exchange_strong(queued, static_cast<std::int32_t>(GoreJobState::running)))
        continue;
      runSlot(job);
      job.state.exchange(static_cast<std::int32_t>(GoreJobState::done));
    }
    renderQueuedSections();
  }
}
