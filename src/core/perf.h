#pragma once
// Frame-time reports: how much of each frame the plugin's own work takes, in fifteen named
// sections, logged as a hitch line when a slow frame was mostly ours and as a summary every 15 s
// of game time. A timed block costs two reads of the high-resolution counter and one addition.
#include <cstdint>

enum class PerfSection : int {
  guns = 0,
  carWeightScan = 1,
  playerRiders = 2,
  goreQueue = 3,
  jobsApplied = 4,
  blood = 5,
  splatter = 6,
  physics = 7,
  bonesAtRender = 8,
  piecesDrawn = 9,
  hits = 10,
  blast = 11,
  meshCopy = 12,
  geometryRebuilt = 13,
  gameDrewRebuiltPed = 14,
};
constexpr int kPerfSectionCount = 15;

// The report's name of each section.
extern const char* const g_perfSectionNames[kPerfSectionCount];
// Milliseconds spent in each section during the current frame; zeroed by every perfFrame.
extern double g_perfMs[kPerfSectionCount];

// Milliseconds per tick of the high-resolution counter, computed once on first use.
double perfMsPerTick();
std::int64_t perfCounterNow();

// Times its own lifetime into a section: put it at the start of the block to time.
struct PfScope {
  explicit PfScope(PerfSection section) : section(static_cast<int>(section)), start(perfCounterNow()) {}
  ~PfScope();
  PfScope(const PfScope&) = delete;
  PfScope& operator=(const PfScope&) = delete;

  int section;
  std::int64_t start;
};

// Closes the previous counted frame: called by the per-frame world update once per frame number
// while the plugin is on, before that frame's timed work.
void perfFrame();
