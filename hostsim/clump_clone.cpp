/*
 * Stands in for the engine routines that clone, render and destroy clumps, using a fixed pool of
 * records that refer to each other by 32-bit address. clumpClone fills a free slot, the other
 * routines find a clone again by the address of its clump or frame, and clumpDestroy clears the
 * slot for reuse. Each copied atomic holds one geometry reference from clone to destroy. The query
 * functions at the end read the same pool, and the three totals last until resetClones.
 */
#include "clump_clone.h"

#include <cstring>
#include <new>

#include "clump_records.h"
#include "entries.h"
#include "geometry.h"
#include "geometry_records.h"
#include "layout.h"
#include "memory.h"
#include "routines.h"

#define HS_CDECL __attribute__((cdecl))

namespace hostsim {
namespace {

// Records inside a body hold addresses of one another, so a body must stay at its place in
// g_clones and can't be copied to another slot.
struct CloneBody {
  bool live = false;
  std::uint32_t source = 0;
  ClumpRec clump{};
  FrameRec frame{};
  AtomicRec atomics[10]{};
  int atomicCount = 0;
  HierarchyRec hierarchy{};
  NodeInfoRec nodeInfo[kMaxNodes]{};
  Mat nodes[kMaxNodes]{};
  std::uint32_t renderedFrame = 0;
  int frameChanges = 0;
};

CloneBody g_clones[kMaxClones];
int g_made = 0, g_destroyed = 0, g_foreign = 0;

template <class T>
T* at(std::uint32_t address) {
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(address));
}

// Only live slots match, so a destroyed clone's address gives null until its slot is used again,
// when the same address names the new clone.
CloneBody* cloneOf(std::uint32_t clump) {
  for (CloneBody& c : g_clones) {
    if (c.live && addressOf(&c.clump) == clump) return &c;
  }
  return nullptr;
}

CloneBody* cloneOfFrame(std::uint32_t frame) {
  for (CloneBody& c : g_clones) {
    if (c.live && addressOf(&c.frame) == frame) return &c;
  }
  return nullptr;
}

// Gives the first atomic whose geometry has skin data, or 0. The guard ends the walk after 64
// atomics, so a list linked in a circle can't hang it.
std::uint32_t skinnedAtomicOf(const ClumpRec* clump) {
  std::uint32_t a = clump->firstAtomic;
  for (int guard = 0; a && guard < 64; ++guard) {
    const AtomicRec* atomic = at<AtomicRec>(a);
    if (atomic->geometry && at<GeometryRec>(atomic->geometry)->skin) return a;
    a = atomic->next;
  }
  return 0;
}

// Rebuilt in place, so the slot keeps its address while its fields return to their defaults, live
// = false among them.
void renew(CloneBody& c) {
  c.~CloneBody();
  new (&c) CloneBody();
}

std::uint32_t HS_CDECL clumpClone(void* clump) {
  const NotedCall call = noteCall(Routine::ClumpClone, 0, {addressOf(clump)});
  CloneBody* c = nullptr;
  for (CloneBody& b : g_clones) {
    if (!b.live) {
      c = &b;
      break;
    }
  }
  // A null clump, a call told to fail and a full pool all answer 0, before any slot or geometry
  // reference is touched.
  if (!clump || call.fail || !c) {
    call.result(0);
    return 0;
  }
  const ClumpRec* src = static_cast<const ClumpRec*>(clump);
  renew(*c);
  c->live = true;
  c->source = addressOf(clump);
  if (src->frame) c->frame.modelling = at<FrameRec>(src->frame)->modelling;
  // The clone's frame has no parent, so its world matrix equals its modelling matrix.
  c->frame.ltm = c->frame.modelling;
  c->clump.frame = addressOf(&c->frame);
  std::uint32_t a = src->firstAtomic;
  // At most ten atomics are copied, the size of the array; atomics beyond that are left out of the
  // clone.
  for (int guard = 0; a && guard < 64 && c->atomicCount < 10; ++guard) {
    const AtomicRec* from = at<AtomicRec>(a);
    AtomicRec& to = c->atomics[c->atomicCount];
    to = *from;
    to.frame = addressOf(&c->frame);
    to.clump = addressOf(&c->clump);
    // The copy brought the source's link with it; it is cut here and the previous copy is joined
    // on, so the list never runs into the source's atomics.
    to.next = 0;
    if (c->atomicCount > 0) c->atomics[c->atomicCount - 1].next = addressOf(&to);
    takeGeometryRef(to.geometry);
    ++c->atomicCount;
    a = from->next;
  }
  c->clump.firstAtomic = c->atomicCount ? addressOf(&c->atomics[0]) : 0;
  // The skeleton is copied; the atomics keep following the source's until the game points them.
  const std::uint32_t skinned = skinnedAtomicOf(src);
  const HierarchyRec* h = skinned ? at<HierarchyRec>(at<AtomicRec>(skinned)->hierarchy) : nullptr;
  if (h && h->nodeCount > 0) {
    // A reported count above the arrays is cut to fit: 70 becomes 64, and the clone reports 64
    // too.
    const int n = h->nodeCount < kMaxNodes ? h->nodeCount : kMaxNodes;
    c->hierarchy.flags = h->flags;
    c->hierarchy.nodeCount = n;
    for (int i = 0; i < n; ++i) {
      if (h->nodeInfo) c->nodeInfo[i] = at<NodeInfoRec>(h->nodeInfo)[i];
      if (h->alignedMatrices) c->nodes[i] = at<Mat>(h->alignedMatrices)[i];
    }
    c->hierarchy.nodeInfo = addressOf(c->nodeInfo);
    c->hierarchy.matrices = c->hierarchy.alignedMatrices = addressOf(c->nodes);
  }
  ++g_made;
  call.result(addressOf(&c->clump));
  return addressOf(&c->clump);
}

// The hierarchy of the clump's skinned atomic's skeleton: a clone's own copy, else the one
// its skinned atomic follows.
std::uint32_t HS_CDECL clumpSkinHierarchy(void* clump) {
  const NotedCall call = noteCall(Routine::ClumpSkinHierarchy, 0, {addressOf(clump)});
  std::uint32_t h = 0;
  if (clump && !call.fail) {
    if (CloneBody* c = cloneOf(addressOf(clump))) {
      // A clone answers its own copy even while its atomics still point at the source's skeleton,
      // so this can differ from the atomic's hierarchy field.
      h = c->hierarchy.nodeCount > 0 ? addressOf(&c->hierarchy) : 0;
    } else if (const std::uint32_t a = skinnedAtomicOf(static_cast<ClumpRec*>(clump))) {
      h = at<AtomicRec>(a)->hierarchy;
    }
  }
  call.result(h);
  return h;
}

// The game's per-atomic callback: the atomic's skin follows the hierarchy in `data`.
std::uint32_t HS_CDECL atomicTakeHierarchy(void* atomic, void* hierarchy) {
  const NotedCall call = noteCall(Routine::AtomicTakeHierarchy, 0, {addressOf(atomic), addressOf(hierarchy)});
  if (atomic && !call.fail) static_cast<AtomicRec*>(atomic)->hierarchy = addressOf(hierarchy);
  call.result(addressOf(atomic));
  return addressOf(atomic);
}

std::uint32_t HS_CDECL clumpRender(void* clump) {
  const NotedCall call = noteCall(Routine::ClumpRender, 0, {addressOf(clump)});
  // Nothing is drawn; a clump that is not a live clone leaves no record here.
  if (CloneBody* c = clump && !call.fail ? cloneOf(addressOf(clump)) : nullptr)
    c->renderedFrame = readHost<std::uint32_t>(layout::kFrameCounter);
  call.result(addressOf(clump));
  return addressOf(clump);
}

std::uint32_t HS_CDECL frameChanged(void* frame) {
  const NotedCall call = noteCall(Routine::FrameChanged, 0, {addressOf(frame)});
  if (CloneBody* c = frame && !call.fail ? cloneOfFrame(addressOf(frame)) : nullptr) ++c->frameChanges;
  call.result(addressOf(frame));
  return addressOf(frame);
}

void HS_CDECL clumpDestroy(void* clump) {
  const NotedCall call = noteCall(Routine::ClumpDestroy, 0, {addressOf(clump)});
  if (!clump || call.fail) return;
  CloneBody* c = cloneOf(addressOf(clump));
  if (!c) {
    ++g_foreign;
    return;
  }
  // Uses the count and geometries that renew clears, so it has to come first.
  for (int i = 0; i < c->atomicCount; ++i) dropGeometryRef(c->atomics[i].geometry);
  renew(*c);
  ++g_destroyed;
}

template <class F>
const void* body(F* f) {
  return reinterpret_cast<const void*>(f);
}

}  // namespace

std::vector<CalledRoutine> cloneRoutines() {
  using C = Convention;
  return {
      {Routine::ClumpClone, layout::kClumpClone, C::Cdecl, 1, Returns::Word, body(&clumpClone)},
      {Routine::ClumpSkinHierarchy, layout::kClumpSkinHierarchy, C::Cdecl, 1, Returns::Word,
       body(&clumpSkinHierarchy)},
      {Routine::AtomicTakeHierarchy, layout::kAtomicTakeHierarchy, C::Cdecl, 2, Returns::Word,
       body(&atomicTakeHierarchy)},
      {Routine::ClumpRender, layout::kClumpRender, C::Cdecl, 1, Returns::Word, body(&clumpRender)},
      {Routine::FrameChanged, layout::kFrameChanged, C::Cdecl, 1, Returns::Word, body(&frameChanged)},
      {Routine::ClumpDestroy, layout::kClumpDestroy, C::Cdecl, 1, Returns::Nothing, body(&clumpDestroy)},
  };
}

CloneInfo cloneInfo(std::uint32_t clump) {
  CloneInfo i;
  const CloneBody* c = cloneOf(clump);
  if (!c) return i;
  i.live = true;
  i.source = c->source;
  i.clump = clump;
  i.frame = addressOf(&c->frame);
  i.hierarchy = addressOf(&c->hierarchy);
  i.skinnedAtomic = skinnedAtomicOf(&c->clump);
  if (i.skinnedAtomic) {
    i.geometry = at<AtomicRec>(i.skinnedAtomic)->geometry;
    i.atomicHierarchy = at<AtomicRec>(i.skinnedAtomic)->hierarchy;
  }
  // The first word is the flags field, which clumpClone copies from the source when there is a
  // skeleton.
  std::memcpy(&i.hierarchyWord, &c->hierarchy, 4);
  i.nodeCount = c->hierarchy.nodeCount;
  i.renderedFrame = c->renderedFrame;
  i.frameChanges = c->frameChanges;
  return i;
}

std::vector<std::uint32_t> liveClones() {
  std::vector<std::uint32_t> out;
  for (const CloneBody& c : g_clones) {
    if (c.live) out.push_back(addressOf(&c.clump));
  }
  return out;
}

int clonesMade() { return g_made; }
int clonesDestroyed() { return g_destroyed; }
int foreignDestroys() { return g_foreign; }
int cloneAtomicsWearing(std::uint32_t geometry) {
  int n = 0;
  for (const CloneBody& c : g_clones) {
    if (!c.live) continue;
    for (int i = 0; i < c.atomicCount; ++i) n += c.atomics[i].geometry == geometry ? 1 : 0;
  }
  return n;
}

bool isClone(std::uint32_t clump) { return cloneOf(clump) != nullptr; }

Mat cloneNode(std::uint32_t clump, int node) {
  const CloneBody* c = cloneOf(clump);
  // An unknown clone or a node out of range gives a default matrix instead of stopping the
  // program.
  return c && node >= 0 && node < c->hierarchy.nodeCount ? c->nodes[node] : Mat{};
}

Mat cloneFrame(std::uint32_t clump) {
  const CloneBody* c = cloneOf(clump);
  return c ? c->frame.modelling : Mat{};
}

void resetClones() {
  // The geometries are reset with them: nothing to drop.
  for (CloneBody& c : g_clones) renew(c);
  g_made = g_destroyed = g_foreign = 0;
}

}  // namespace hostsim
