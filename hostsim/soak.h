#pragma once
// A long run of seeded random play against the loaded plugin: peds come and go (also in the
// middle of a reaction, also inside the game's world update), take rounds, blows and blasts, are
// hit by cars and ride bikes, burn, stop being pre-rendered or drawn, are moved, killed and
// revived by the game; the world update pauses, the time step changes, and the plugin's settings
// are switched off and on and reloaded from its ini. After every frame the run checks what must
// always hold, and stops at the first frame where it does not.
//
//   hostsim::SoakOptions o;  o.frames = 3000;  o.seed = 7;  o.dir = folder;
//   const hostsim::SoakResult r = hostsim::runSoak(o);    // host built, plugin loaded
//   if (!r.ok) puts(hostsim::describe(r).c_str());
#include <cstdint>
#include <string>

namespace hostsim {

struct SoakOptions {
  int frames = 100000;
  std::uint32_t seed = 1;
  std::string dir;        // the plugin's folder: its ini (rewritten for reloads) and its log
  int progressEvery = 0;  // frames between progress lines on stdout; 0: none
  // Runs after each frame, before its checks: lets a test break something on purpose.
  void (*afterFrame)(int frame, void* data) = nullptr;
  void* afterFrameData = nullptr;
};

// What the run did and the most it saw.
struct SoakFigures {
  int frames = 0;
  int pedsCreated = 0, pedsRemoved = 0;
  int removedInReaction = 0;     // their ped still held a slot
  int removedInWorldUpdate = 0;  // by the game inside its world update
  int shots = 0, lethalShots = 0, blows = 0, blasts = 0, carHits = 0, rides = 0, fires = 0;
  int bulletImpacts = 0;   // shots that met the body and went through the bullet impact
  int goreJobs = 0;        // job slots seen done
  int peakGeometries = 0;  // geometries the plugin had made, at once
  int bleeds = 0;          // shots the soak's own dice splattered and bled, beside the gore pipeline's
  int pieces = 0;          // cut-off pieces at once, at most
  int pauses = 0, preRenderStops = 0, hides = 0, moves = 0, kills = 0, revivals = 0, timeSteps = 0;
  int switchOffs = 0, settingChanges = 0, iniReloads = 0;
  int frameOrders = 0;  // changes of the frame's order
  int reactions = 0;    // slots taken by a ped
  int peakSlots = 0, peakRagdolls = 0;
  long long peakPhysicsBlocks = 0, peakPhysicsBytes = 0;
  long long peakBlocksPerRagdoll = 0;
  long long physicsAllocations = 0;
  int peakBlood[10] = {};  // records in use at once, by blood table (blood/scene_entries.h)
  int faults = 0;          // soft faults the plugin counted
  int logLines = 0;
};

struct SoakResult {
  bool ok = false;
  std::uint32_t seed = 0;
  int frame = 0;  // the frame after which an invariant broke (1 is the first)
  std::string failure;
  SoakFigures figures;
};

// The ini the plugin starts with in a soak: written into the folder before the plugin loads.
std::string soakIni();

// Runs on the game's thread of a built host with the plugin loaded (once per process).
SoakResult runSoak(const SoakOptions& options);

// One paragraph: the outcome, the seed, the frame and what broke, then the figures.
std::string describe(const SoakResult& result);

// A run's live physics memory may not exceed this much per ragdoll that holds a world (built, or
// kept for its next reaction): the world with twelve bodies, their joints and blockers, and a car,
// and the pools of 4096 manifolds and algorithms that the worlds share.
constexpr long long kSoakBlocksPerRagdoll = 600;
constexpr long long kSoakBytesPerRagdoll = 6ll << 20;

}  // namespace hostsim
