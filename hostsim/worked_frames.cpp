#include "worked_frames.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "gore/apply_jobs.h"
#include "gore/gore_jobs.h"
#include "gore/gore_testhooks.h"
#include "plugin.h"
#include "system.h"
#include "world.h"

namespace hostsim {
namespace {

constexpr auto kPoll = std::chrono::microseconds(200);
// The worker's hold points: before it takes a queued slot, and after it took one and before the
// job's body runs.
constexpr std::int32_t kHoldBeforeSlot = 1, kHoldInJob = 2;

const GoreEntries* gore() {
  using Entry = const GoreEntries* (*)();
  const auto e = reinterpret_cast<Entry>(pluginSymbol("lwTestGore"));
  return e ? e() : nullptr;
}

bool inHand(std::int32_t state) {
  return state == static_cast<std::int32_t>(GoreJobState::queued) ||
         state == static_cast<std::int32_t>(GoreJobState::running);
}

// The texture set is built once, on a thread the plugin starts on its first frame; the only other
// thread it starts is the worker, on the first job.
bool buildingTextures(const GoreEntries& g) {
  const int worker = *g.workerThread ? 1 : 0;
  return threadsGranted() > worker && g.genTexReady->load() != 1;
}

bool busy(const GoreEntries& g) {
  for (int i = 0; i < g.jobCount; ++i) {
    if (inHand(g.job(i)->state.load())) return true;
  }
  for (int i = 0; i < g.sectionSlotCount; ++i) {
    if (inHand(g.sectionSlot(i)->state.load())) return true;
  }
  return buildingTextures(g);
}

// Moves the hold word from `from` to `to`; a test's hold (or none) is left as it is.
bool moveHold(const GoreEntries& g, std::int32_t from, std::int32_t to) {
  return g.workerHold->compare_exchange_strong(from, to);
}

// The slowing of slowWorker: how long its next hold lasts once the worker is let go, and the
// thread that ends the hold.
double g_slowMs = 0;
struct SlowHold {
  std::thread releaser;
  ~SlowHold() {
    if (releaser.joinable()) releaser.join();
  }
};
SlowHold g_slow;

// Lets the worker go: into the slow hold when one is due, for its time.
void letGo(const GoreEntries& g) {
  if (g_slowMs <= 0) {
    g.workerHold->store(0);
    return;
  }
  if (g_slow.releaser.joinable()) g_slow.releaser.join();
  std::atomic<std::int32_t>* hold = g.workerHold;
  hold->store(kHoldInJob);
  g_slow.releaser = std::thread([hold, ms = g_slowMs] {
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
    std::int32_t mine = kHoldInJob;
    hold->compare_exchange_strong(mine, 0);
  });
  g_slowMs = 0;
}

bool waitIdle(const GoreEntries& g, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (busy(g)) {
    if (std::chrono::steady_clock::now() >= end) {
      std::printf("hostsim: after %.1f s of real time the plugin still had %s; the frames go on without it\n",
                  seconds,
                  buildingTextures(g) ? "its texture set to build" : "gore jobs or section pictures in hand");
      return false;
    }
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

}  // namespace

bool waitForWorker(double seconds) {
  const GoreEntries* g = gore();
  if (!g) return true;
  if (g->workerHold->load() == kHoldBeforeSlot) letGo(*g);
  const bool idle = waitIdle(*g, seconds);
  moveHold(*g, 0, kHoldBeforeSlot);
  return idle;
}

void runFrameWorked() {
  const GoreEntries* g = gore();
  // Unless held since the last worked frame, what the worker may have taken meanwhile is done
  // before the frame.
  if (g && g->workerHold->load() != kHoldBeforeSlot) waitForWorker();
  runFrame();
  waitForWorker();
}

void runFramesWorked(int count) {
  for (int i = 0; i < count; ++i) runFrameWorked();
}

void releaseWorker() {
  if (const GoreEntries* g = gore()) moveHold(*g, kHoldBeforeSlot, 0);
}

void slowWorker(double ms) {
  const GoreEntries* g = gore();
  if (!g) return;
  g_slowMs = ms;
  if (g->workerHold->load() != kHoldBeforeSlot) letGo(*g);
}

}  // namespace hostsim
