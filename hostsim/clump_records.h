#pragma once
// The graphics engine's scene records in the game's layout: clumps, frames, atomics,
// animation hierarchies and their node information. Shared by the ped and vehicle bodies and
// by the clones the engine makes of a clump.
#include <cstddef>
#include <cstdint>

#include "hostmath.h"
#include "layout.h"

namespace hostsim {

struct ClumpRec {
  std::uint8_t header[4];
  std::uint32_t frame;
  std::uint32_t firstAtomic;  // the clump's atomics, linked through AtomicRec::next
  std::uint8_t unused[0x30 - 0x0C];
  std::uint32_t animLinks;  // the first association link: at kClumpAnimOffset
  std::uint32_t spare[3];
};
static_assert(sizeof(ClumpRec) == 0x40 && offsetof(ClumpRec, frame) == 0x4, "clump layout");
static_assert(offsetof(ClumpRec, animLinks) == layout::kClumpAnimOffset, "the clump's animation data");

struct FrameRec {
  std::uint8_t header[4];
  std::uint32_t parent;
  std::uint32_t dirtyLink[2];
  Mat modelling;
  Mat ltm;
  std::uint32_t rest[5];
};
static_assert(offsetof(FrameRec, modelling) == 0x10 && offsetof(FrameRec, ltm) == 0x50, "frame layout");

struct AtomicRec {
  std::uint8_t type, subType, flags, privateFlags;  // flags bit 4: drawn
  std::uint32_t frame;
  std::uint8_t unused[0x18 - 0x08];
  std::uint32_t geometry;
  std::uint8_t unused2[0x3C - 0x1C];
  std::uint32_t next;
  std::uint32_t hierarchy;  // the hierarchy its skin follows
  std::uint32_t clump;
};
static_assert(offsetof(AtomicRec, geometry) == 0x18 && sizeof(AtomicRec) == 0x48, "atomic layout");

struct HierarchyRec {
  std::int32_t flags;
  std::int32_t nodeCount;
  std::uint32_t matrices;
  std::uint32_t alignedMatrices;
  std::uint32_t nodeInfo;
  std::uint32_t spare[3];
};
static_assert(offsetof(HierarchyRec, nodeCount) == 0x4 && offsetof(HierarchyRec, nodeInfo) == 0x10,
              "hierarchy layout");

struct NodeInfoRec {
  std::int32_t id;
  std::int32_t index;
  std::int32_t flags;
  std::uint32_t frame;
};
static_assert(sizeof(NodeInfoRec) == 16, "node information is 16 bytes an entry");

constexpr int kMaxNodes = 64;

}  // namespace hostsim
