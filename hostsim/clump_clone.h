#pragma once
// The engine's clones of a clump (the cut-off pieces of a ped): a clone has its own clump,
// frame, atomics and skeleton copy; its atomics wear the source's geometries (a reference each)
// and, as the engine leaves them, still follow the source's skeleton until told otherwise. The
// engine's render of a clump is recorded with the frame it came in; destroying a clone drops
// its atomics' references and frees its records.
#include <cstdint>
#include <vector>

#include "hostmath.h"

namespace hostsim {

constexpr int kMaxClones = 64;

struct CloneInfo {
  bool live = false;
  std::uint32_t source = 0;  // the clump it was cloned from
  std::uint32_t clump = 0, frame = 0, hierarchy = 0;
  std::uint32_t skinnedAtomic = 0;
  std::uint32_t geometry = 0;         // what its skinned atomic wears
  std::uint32_t atomicHierarchy = 0;  // the skeleton its skinned atomic follows
  std::uint32_t hierarchyWord = 0;    // the first word of its skeleton
  int nodeCount = 0;
  std::uint32_t renderedFrame = 0;  // the frame of its last render, 0 never
  int frameChanges = 0;             // its frame marked changed
};
CloneInfo cloneInfo(std::uint32_t clump);
// The clones not destroyed, in the order made.
std::vector<std::uint32_t> liveClones();
int clonesMade();
int clonesDestroyed();
// Destroy calls for a clump the engine did not clone (a ped's own, say).
int foreignDestroys();
// The clone's node matrices, as the last pose written into them left them.
Mat cloneNode(std::uint32_t clump, int node);
// The clone's frame matrix.
Mat cloneFrame(std::uint32_t clump);

bool isClone(std::uint32_t clump);
// The clones' atomics that wear the geometry.
int cloneAtomicsWearing(std::uint32_t geometry);
void resetClones();

}  // namespace hostsim
