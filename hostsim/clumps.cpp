/*
 * Builds ped and vehicle bodies out of engine records, keeps them posed, and answers the game
 * routines that walk from a clump to its atomics, skeleton and node matrices. A body lives in the
 * slot its maker is given, and its clump address is written into the entity's memory. The routines
 * follow the addresses in the records, while a ped's body keeps its own true count and matrices
 * beside them, so a test can break a link and the body can still be found and posed. resetClumps
 * clears the pools, so bodies are made after it.
 */
#include "clumps.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "animation.h"
#include "clump_clone.h"
#include "clump_records.h"
#include "engine.h"
#include "entries.h"
#include "geometry.h"
#include "geometry_records.h"
#include "humanoid.h"
#include "layout.h"
#include "memory.h"

#define HS_CDECL __attribute__((cdecl))

namespace hostsim {
namespace {

constexpr int kMaxHierarchies = 64;
// Bounds the walk up through parent frames, so frames linked in a circle still end: at most 8
// parents are applied.
constexpr int kFrameChainLimit = 8;

constexpr int kMaxInfoStride = 32;

// nodeCount is the body's true count, while hierarchy.nodeCount is what readers of the record are
// told; setNodeCountReported changes just the latter. Nodes, information and atomics are pointed
// to by address, so a body stays in its slot.
struct PedBody {
  bool live = false;
  std::uint32_t ped = 0;
  ClumpRec clump{};
  FrameRec frame{};
  AtomicRec atomics[kMaxAtomicsPerClump]{};
  int atomicCount = 0;
  HierarchyRec hierarchy{};
  NodeInfoRec nodeInfo[kMaxNodes]{};
  Mat nodes[kMaxNodes]{};
  int nodeCount = 0;
  int infoStride = sizeof(NodeInfoRec);
  std::uint8_t stridedInfo[kMaxNodes * kMaxInfoStride]{};
  PoseRecord poses[3]{};
};

struct VehicleBody {
  bool live = false;
  std::uint32_t vehicle = 0;
  ClumpRec clump{};
  FrameRec frame{};
  FrameRec parts[kMaxPartFrames]{};
  int partCount = 0;
};

PedBody g_peds[layout::kPedCapacity];
VehicleBody g_vehicles[layout::kVehicleCapacity];
// The record points into the two vectors, so they must not grow or be reassigned while its address
// is in use.
struct SpareHierarchy {
  HierarchyRec rec{};
  std::vector<NodeInfoRec> info;
  std::vector<Mat> nodes;
};
SpareHierarchy g_spare[kMaxHierarchies];
int g_spareCount = 0;

// Back to a fresh record, in place: the records are large, and a temporary of one
// trips the compiler.
template <class T>
void renew(T& record) {
  record.~T();
  new (&record) T();
}

template <class T>
T* at(std::uint32_t address) {
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(address));
}

PedBody* bodyOf(std::uint32_t ped) {
  if (!ped) return nullptr;
  for (PedBody& b : g_peds) {
    if (b.live && b.ped == ped) return &b;
  }
  return nullptr;
}

VehicleBody* bodyOfVehicle(std::uint32_t vehicle) {
  for (VehicleBody& b : g_vehicles) {
    if (b.live && b.vehicle == vehicle) return &b;
  }
  return nullptr;
}

// Answers the first atomic whose geometry carries skin data, passing over those without; 0 if none
// is found within 64 links, the limit that ends a circular list.
std::uint32_t firstSkinnedAtomic(const ClumpRec* clump) {
  std::uint32_t a = clump->firstAtomic;
  for (int guard = 0; a && guard < 64; ++guard) {
    const AtomicRec* atomic = at<AtomicRec>(a);
    if (atomic->geometry && at<GeometryRec>(atomic->geometry)->skin) return a;
    a = atomic->next;
  }
  return 0;
}

// Appends atomic i by writing its address into atomic i - 1, so atomics must be linked in index
// order. Geometry and hierarchy are left for the caller.
void linkAtomic(PedBody& b, int i) {
  AtomicRec& a = b.atomics[i];
  a.frame = addressOf(&b.frame);
  a.clump = addressOf(&b.clump);
  a.flags = 4;
  a.next = 0;
  if (i > 0) b.atomics[i - 1].next = addressOf(&a);
}

// ---- The game's routines ------------------------------------------------------------

// The clump's skeleton: the hierarchy of its skinned atomic.
std::uint32_t HS_CDECL clumpHierarchy(void* clump) {
  const NotedCall c = noteCall(Routine::ClumpHierarchy, 0, {addressOf(clump)});
  std::uint32_t h = 0;
  if (clump && !c.fail) {
    const std::uint32_t atomic = firstSkinnedAtomic(static_cast<ClumpRec*>(clump));
    if (atomic) h = at<AtomicRec>(atomic)->hierarchy;
  }
  c.result(h);
  return h;
}

// The game's accessor answers the aligned array, which is the hierarchy's own in every sound skeleton.
std::uint32_t HS_CDECL hierarchyMatrices(void* hierarchy) {
  const NotedCall c = noteCall(Routine::HierarchyMatrices, 0, {addressOf(hierarchy)});
  const std::uint32_t m = hierarchy && !c.fail ? static_cast<HierarchyRec*>(hierarchy)->alignedMatrices : 0;
  c.result(m);
  return m;
}

// The node-information stride of a ped's skeleton, 16 for every other hierarchy.
std::uint32_t infoStrideOf(const HierarchyRec* h) {
  for (const PedBody& b : g_peds) {
    if (b.live && &b.hierarchy == h) return static_cast<std::uint32_t>(b.infoStride);
  }
  return sizeof(NodeInfoRec);
}

std::int32_t HS_CDECL hierarchyNodeIndex(void* hierarchy, std::int32_t boneId) {
  const NotedCall c =
      noteCall(Routine::HierarchyNodeIndex, 0, {addressOf(hierarchy), static_cast<std::uint32_t>(boneId)});
  // -1 means no such bone, an empty link or a failed call; the call note keeps it as the unsigned
  // word 0xFFFFFFFF.
  std::int32_t node = -1;
  const HierarchyRec* h = static_cast<HierarchyRec*>(hierarchy);
  if (h && h->nodeInfo && !c.fail) {
    const std::uint32_t stride = infoStrideOf(h);
    // The id is the first field of an entry whatever the stride: with stride 20, node 3's id is at
    // byte 60. The first match wins when two nodes share an id, and a reported count above 64 is
    // searched only up to 64.
    for (std::int32_t i = 0; i < h->nodeCount && i < kMaxNodes; ++i) {
      if (readHost<std::int32_t>(h->nodeInfo + stride * static_cast<std::uint32_t>(i)) == boneId) {
        node = i;
        break;
      }
    }
  }
  c.result(static_cast<std::uint32_t>(node));
  return node;
}

std::uint32_t HS_CDECL clumpSkinnedAtomic(void* clump) {
  const NotedCall c = noteCall(Routine::ClumpSkinnedAtomic, 0, {addressOf(clump)});
  const std::uint32_t a = clump && !c.fail ? firstSkinnedAtomic(static_cast<ClumpRec*>(clump)) : 0;
  c.result(a);
  return a;
}

std::uint32_t HS_CDECL atomicSkinHierarchy(void* atomic) {
  const NotedCall c = noteCall(Routine::AtomicSkinHierarchy, 0, {addressOf(atomic)});
  const std::uint32_t h = atomic && !c.fail ? static_cast<AtomicRec*>(atomic)->hierarchy : 0;
  c.result(h);
  return h;
}

using AtomicCallback = void*(HS_CDECL*)(void* atomic, void* data);

// Calls the callback for each atomic of the clump until one answers null.
void* HS_CDECL clumpForAllAtomics(void* clump, AtomicCallback callback, void* data) {
  const NotedCall c =
      noteCall(Routine::ClumpForAllAtomics, 0,
               {addressOf(clump), addressOf(reinterpret_cast<void*>(callback)), addressOf(data)});
  if (clump && callback && !c.fail) {
    std::uint32_t a = static_cast<ClumpRec*>(clump)->firstAtomic;
    for (int guard = 0; a && guard < 64; ++guard) {
      // Read before the callback runs, so the walk goes on along the old link even if the callback
      // changes this atomic.
      const std::uint32_t next = at<AtomicRec>(a)->next;
      if (!callback(at<void>(a), data)) break;
      a = next;
    }
  }
  c.result(addressOf(clump));
  return clump;
}

// The frame's world matrix: its modelling matrix carried through its parents.
std::uint32_t HS_CDECL frameWorldMatrix(void* frame) {
  const NotedCall c = noteCall(Routine::FrameWorldMatrix, 0, {addressOf(frame)});
  if (!frame || c.fail) {
    c.result(0);
    return 0;
  }
  FrameRec* f = static_cast<FrameRec*>(frame);
  Mat world = f->modelling;
  std::uint32_t p = f->parent;
  // Each parent's modelling matrix is applied in turn, from the nearest up. A parent's stored ltm
  // is not used, as it may be out of date: animatePed and placeVehicleBody write modelling and
  // leave ltm as it was.
  for (int depth = 0; p && depth < kFrameChainLimit; ++depth) {
    const FrameRec* parent = at<FrameRec>(p);
    world = compose(parent->modelling, world);
    p = parent->parent;
  }
  // The answer is an address inside the frame, so the next call on the same frame overwrites what
  // an earlier caller was given.
  f->ltm = world;
  c.result(addressOf(&f->ltm));
  return addressOf(&f->ltm);
}

template <class F>
const void* body(F* f) {
  return reinterpret_cast<const void*>(f);
}

}  // namespace

std::vector<CalledRoutine> clumpRoutines() {
  using C = Convention;
  return {
      {Routine::ClumpHierarchy, layout::kClumpHierarchy, C::Cdecl, 1, Returns::Word, body(&clumpHierarchy)},
      {Routine::HierarchyMatrices, layout::kHierarchyMatrices, C::Cdecl, 1, Returns::Word,
       body(&hierarchyMatrices)},
      {Routine::HierarchyNodeIndex, layout::kHierarchyNodeIndex, C::Cdecl, 2, Returns::Word,
       body(&hierarchyNodeIndex)},
      {Routine::ClumpSkinnedAtomic, layout::kClumpSkinnedAtomic, C::Cdecl, 1, Returns::Word,
       body(&clumpSkinnedAtomic)},
      {Routine::AtomicSkinHierarchy, layout::kAtomicSkinHierarchy, C::Cdecl, 1, Returns::Word,
       body(&atomicSkinHierarchy)},
      {Routine::ClumpForAllAtomics, layout::kClumpForAllAtomics, C::Cdecl, 3, Returns::Word,
       body(&clumpForAllAtomics)},
      {Routine::FrameWorldMatrix, layout::kFrameWorldMatrix, C::Cdecl, 1, Returns::Word,
       body(&frameWorldMatrix)},
  };
}

// ---- Building and animating bodies ----------------------------------------------------

void resetClumps() {
  // Geometry references held by bodies and clones are not dropped one by one, since
  // resetGeometries follows and deals with the geometries as a whole.
  resetClones();
  for (PedBody& b : g_peds) renew(b);
  for (VehicleBody& b : g_vehicles) renew(b);
  for (SpareHierarchy& s : g_spare) renew(s);
  g_spareCount = 0;
  resetGeometries();
  writeHost<std::int32_t>(layout::kClumpAnimOffsetGlobal, layout::kClumpAnimOffset);
  writeHost<std::int32_t>(layout::kGeometrySkinOffsetGlobal, layout::kGeometrySkinOffset);
}

// The slot must be empty or already freed: renew drops no geometry references, so one still held
// by an earlier body would stay counted. The humanoid's bones have to fit the kMaxNodes entries.
void makePedBody(std::uint32_t ped, int index) {
  PedBody& b = g_peds[index];
  renew(b);
  b.live = true;
  b.ped = ped;
  const Humanoid& h = humanoid();
  b.nodeCount = static_cast<int>(h.bones.size());
  for (int i = 0; i < b.nodeCount; ++i) {
    b.nodeInfo[i] = {h.bones[i].id, i, h.bones[i].flags, 0};
  }
  b.hierarchy.nodeCount = b.nodeCount;
  b.hierarchy.matrices = b.hierarchy.alignedMatrices = addressOf(b.nodes);
  b.hierarchy.nodeInfo = addressOf(b.nodeInfo);

  b.frame.modelling = identity();
  b.frame.ltm = identity();
  b.clump.frame = addressOf(&b.frame);
  b.clump.firstAtomic = addressOf(&b.atomics[0]);
  b.atomicCount = 1;
  linkAtomic(b, 0);
  b.atomics[0].geometry = humanoidGeometry();
  b.atomics[0].hierarchy = addressOf(&b.hierarchy);
  takeGeometryRef(humanoidGeometry());
  writeHost<std::uint32_t>(ped + layout::kEntityClump, addressOf(&b.clump));
  // Last, as it looks the body up by ped and poses it from the entity's matrix; with no matrix
  // yet, the nodes stay at their defaults until a later call.
  animatePed(ped);
}

void freePedBody(int index) {
  PedBody& b = g_peds[index];
  if (!b.live) return;
  // Before renew, which clears the count and the geometries this loop reads.
  for (int i = 0; i < b.atomicCount; ++i) dropGeometryRef(b.atomics[i].geometry);
  // The records go with the ped: what pointed at them now finds zeros.
  renew(b);
}

void animatePed(std::uint32_t ped) {
  PedBody* b = bodyOf(ped);
  if (!b) return;
  const std::uint32_t matrix = readHost<std::uint32_t>(ped + layout::kEntityMatrix);
  if (!matrix) return;
  b->frame.modelling = *at<Mat>(matrix);
  const int n = static_cast<int>(humanoid().bones.size());
  Mat pose[kMaxNodes];
  animationPose(addressOf(&b->clump), pose, n);
  // The pose is relative to the ped, and composing with the frame's matrix puts it in the world.
  // It goes to the body's own array, so a hierarchy pointed elsewhere by setBodyLink doesn't
  // receive it.
  for (int i = 0; i < n && i < b->nodeCount; ++i) b->nodes[i] = compose(b->frame.modelling, pose[i]);
}

void makeVehicleBody(std::uint32_t vehicle, int index) {
  VehicleBody& b = g_vehicles[index];
  renew(b);
  b.live = true;
  b.vehicle = vehicle;
  b.clump.frame = addressOf(&b.frame);
  writeHost<std::uint32_t>(vehicle + layout::kEntityClump, addressOf(&b.clump));
  placeVehicleBody(vehicle);
}

// Vehicle clumps are given no atomics here, so there is no geometry reference to drop.
void freeVehicleBody(int index) { renew(g_vehicles[index]); }

void placeVehicleBody(std::uint32_t vehicle) {
  VehicleBody* b = bodyOfVehicle(vehicle);
  if (!b) return;
  const std::uint32_t matrix = readHost<std::uint32_t>(vehicle + layout::kEntityMatrix);
  if (matrix) b->frame.modelling = *at<Mat>(matrix);
}

// Fills out only when skin, morph targets and triangles are all there; on false it is left
// untouched. The materials are copied, but the other pointers lead into the geometry's own data
// and last no longer than it does.
bool readSkinnedGeometry(std::uint32_t geometry, SkinnedGeometry* out) {
  if (!geometry || !out) return false;
  const GeometryRec* g = at<GeometryRec>(geometry);
  if (!g->skin || !g->morphTargets || !g->triangles) return false;
  const MorphTargetRec* morph = at<MorphTargetRec>(g->morphTargets);
  const SkinRec* skin = at<SkinRec>(g->skin);
  out->vertexCount = g->vertexCount;
  out->triangleCount = g->triangleCount;
  out->boneCount = skin->boneCount;
  out->positions = at<Vec3>(morph->positions);
  out->normals = morph->normals ? at<Vec3>(morph->normals) : nullptr;
  out->triangles = at<std::uint16_t>(g->triangles);
  out->boneIndices = at<std::uint8_t>(skin->boneIndices);
  out->weights = at<float>(skin->weights);
  out->inverseBind = at<Mat>(skin->inverseMatrices);
  out->materials.assign(at<std::uint32_t>(g->materials), at<std::uint32_t>(g->materials) + g->materialCount);
  return true;
}

// ---- What a test reads or breaks ------------------------------------------------------

std::uint32_t pedClump(std::uint32_t ped) {
  // Read from the entity's memory, not the body, so this and the functions below that build on it
  // see links changed by setBodyLink.
  return ped ? readHost<std::uint32_t>(ped + layout::kEntityClump) : 0;
}

std::uint32_t pedFrame(std::uint32_t ped) {
  const std::uint32_t clump = pedClump(ped);
  return clump ? at<ClumpRec>(clump)->frame : 0;
}

std::uint32_t pedSkinnedAtomic(std::uint32_t ped) {
  const std::uint32_t clump = pedClump(ped);
  return clump ? firstSkinnedAtomic(at<ClumpRec>(clump)) : 0;
}

std::uint32_t pedHierarchy(std::uint32_t ped) {
  const std::uint32_t atomic = pedSkinnedAtomic(ped);
  return atomic ? at<AtomicRec>(atomic)->hierarchy : 0;
}

std::uint32_t pedGeometry(std::uint32_t ped) {
  const std::uint32_t atomic = pedSkinnedAtomic(ped);
  return atomic ? at<AtomicRec>(atomic)->geometry : 0;
}

int pedNodeCount(std::uint32_t ped) {
  const PedBody* b = bodyOf(ped);
  return b ? b->nodeCount : 0;
}

Mat nodeMatrix(std::uint32_t ped, int node) {
  const PedBody* b = bodyOf(ped);
  if (!b || node < 0 || node >= b->nodeCount) std::abort();
  return b->nodes[node];
}

void setNodeMatrix(std::uint32_t ped, int node, const Mat& m) {
  PedBody* b = bodyOf(ped);
  if (!b || node < 0 || node >= b->nodeCount) std::abort();
  b->nodes[node] = m;
}

int nodeOfBone(std::uint32_t ped, std::int32_t boneId) {
  const PedBody* b = bodyOf(ped);
  if (!b) return -1;
  for (int i = 0; i < b->nodeCount; ++i) {
    if (b->nodeInfo[i].id == boneId) return i;
  }
  return -1;
}

void setNodeBoneId(std::uint32_t ped, int node, std::int32_t boneId) {
  PedBody* b = bodyOf(ped);
  if (!b || node < 0 || node >= b->nodeCount) std::abort();
  // Changes the plain array only; setNodeInfoStride copies ids from it, so to be seen through a
  // strided table this must come first.
  b->nodeInfo[node].id = boneId;
}

void setNodeCountReported(std::uint32_t ped, std::int32_t count) {
  PedBody* b = bodyOf(ped);
  if (!b) std::abort();
  // animatePed, notePose and nodeOfBone go on using the body's true count, so a wrong count here
  // misleads only readers of the hierarchy record.
  b->hierarchy.nodeCount = count;
}

void setBodyLink(std::uint32_t ped, BodyLink link, std::uint32_t to) {
  PedBody* b = bodyOf(ped);
  if (!b) std::abort();
  switch (link) {
    case BodyLink::Clump: writeHost<std::uint32_t>(ped + layout::kEntityClump, to); break;
    case BodyLink::Frame: b->clump.frame = to; break;
    case BodyLink::Hierarchy:
      for (int i = 0; i < b->atomicCount; ++i) b->atomics[i].hierarchy = to;
      break;
    case BodyLink::NodeMatrices: b->hierarchy.matrices = b->hierarchy.alignedMatrices = to; break;
    case BodyLink::NodeInfo: b->hierarchy.nodeInfo = to; break;
    case BodyLink::Geometry: b->atomics[0].geometry = to; break;
    // Splits the two matrix links: code reading matrices still finds the old array, while
    // hierarchyMatrices answers the new one.
    case BodyLink::AlignedMatrices: b->hierarchy.alignedMatrices = to; break;
  }
}

void setNodeInfoStride(std::uint32_t ped, int stride) {
  PedBody* b = bodyOf(ped);
  // Twelve bytes hold the three fields copied below, id, index and flags; the frame field is left
  // out.
  if (!b || stride < 12 || stride > kMaxInfoStride) std::abort();
  b->infoStride = stride;
  std::memset(b->stridedInfo, 0, sizeof b->stridedInfo);
  for (int i = 0; i < b->nodeCount; ++i) {
    std::uint8_t* e = b->stridedInfo + i * stride;
    std::memcpy(e, &b->nodeInfo[i].id, 4);
    std::memcpy(e + 4, &b->nodeInfo[i].index, 4);
    std::memcpy(e + 8, &b->nodeInfo[i].flags, 4);
  }
  b->hierarchy.nodeInfo = addressOf(b->stridedInfo);
}

const PoseRecord& poseAt(std::uint32_t ped, PoseMoment moment) {
  static const PoseRecord kNone;
  const PedBody* b = bodyOf(ped);
  // A reference into the body's slot: the next notePose for that moment, or freeing the ped,
  // changes what it shows.
  return b ? b->poses[static_cast<int>(moment)] : kNone;
}

void notePose(std::uint32_t ped, PoseMoment moment) {
  PedBody* b = bodyOf(ped);
  if (!b) return;
  PoseRecord& r = b->poses[static_cast<int>(moment)];
  r.frame = readHost<std::uint32_t>(layout::kFrameCounter);
  r.count = b->nodeCount;
  const std::uint32_t matrices = b->hierarchy.alignedMatrices;
  // Taken through the link, not from b->nodes, so the record shows what a reader of the hierarchy
  // would see. A matrix is 64 bytes, so node 3 is read at offset 192.
  for (int i = 0; i < b->nodeCount; ++i) r.nodes[i] = matrices ? *at<Mat>(matrices + 64u * i) : Mat{};
}

std::uint32_t addAtomic(std::uint32_t ped, bool skinned, std::uint32_t hierarchy) {
  PedBody* b = bodyOf(ped);
  if (!b || b->atomicCount >= kMaxAtomicsPerClump) return 0;
  const int i = b->atomicCount++;
  linkAtomic(*b, i);
  AtomicRec& a = b->atomics[i];
  a.geometry = skinned ? humanoidGeometry() : propGeometry();
  takeGeometryRef(a.geometry);
  a.hierarchy = hierarchy;
  return addressOf(&a);
}

std::uint32_t makeHierarchy(const std::vector<std::int32_t>& ids, const std::vector<std::int32_t>& flags,
                            std::int32_t reportedCount) {
  if (g_spareCount >= kMaxHierarchies || ids.size() != flags.size()) std::abort();
  SpareHierarchy& s = g_spare[g_spareCount++];
  s.info.clear();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    s.info.push_back({ids[i], static_cast<std::int32_t>(i), flags[i], 0});
  }
  // An empty skeleton still gets one matrix, so its matrix address is real while its node
  // information is 0.
  s.nodes.assign(ids.size() ? ids.size() : 1, identity());
  s.rec = HierarchyRec{};
  // The reported count may differ from the number of ids, which lets a test describe a skeleton
  // whose count is wrong.
  s.rec.nodeCount = reportedCount;
  s.rec.nodeInfo = ids.empty() ? 0 : addressOf(s.info.data());
  s.rec.matrices = s.rec.alignedMatrices = addressOf(s.nodes.data());
  return addressOf(&s.rec);
}

std::uint32_t makeSpareHierarchy() {
  const Humanoid& h = humanoid();
  std::vector<std::int32_t> ids, flags;
  for (const HumanoidBone& b : h.bones) {
    ids.push_back(b.id);
    flags.push_back(b.flags);
  }
  return makeHierarchy(ids, flags, static_cast<std::int32_t>(ids.size()));
}

void setFrameModelling(std::uint32_t frame, const Mat& m) { at<FrameRec>(frame)->modelling = m; }

std::uint32_t addPartFrame(std::uint32_t vehicle, const Mat& local) {
  VehicleBody* b = bodyOfVehicle(vehicle);
  if (!b || b->partCount >= kMaxPartFrames) return 0;
  FrameRec& f = b->parts[b->partCount++];
  f = FrameRec{};
  // Hung from the vehicle's frame, so frameWorldMatrix carries the part along whenever
  // placeVehicleBody moves the vehicle.
  f.parent = addressOf(&b->frame);
  f.modelling = local;
  return addressOf(&f);
}

}  // namespace hostsim

namespace hostsim {

namespace {
template <class T>
const T& freedRecord() {
  static T record;
  // Built by the same renew as the slots, because the comparison is byte for byte and a cleared
  // ped body is not all zeros: its infoStride is 16.
  static const bool made = (renew(record), true);
  (void)made;
  return record;
}
}  // namespace

bool pedBodyFreed(int index) {
  return std::memcmp(&g_peds[index], &freedRecord<PedBody>(), sizeof(PedBody)) == 0;
}

bool vehicleBodyFreed(int index) {
  return std::memcmp(&g_vehicles[index], &freedRecord<VehicleBody>(), sizeof(VehicleBody)) == 0;
}

namespace {
template <class T, std::size_t N>
int recordIndexOf(const T (&records)[N], std::uint32_t address) {
  const std::uint32_t base = addressOf(records);
  // An address anywhere inside a record counts, not just its start: 8 bytes into the third record
  // gives 2. The base check comes first, as the unsigned subtraction would wrap.
  if (address < base || address - base >= sizeof records) return -1;
  return static_cast<int>((address - base) / sizeof(T));
}
}  // namespace

int atomicsWearing(std::uint32_t geometry) {
  int n = 0;
  for (const PedBody& b : g_peds) {
    if (!b.live) continue;
    // Counts atomics, not peds: a ped with two atomics wearing the geometry adds 2.
    for (int i = 0; i < b.atomicCount; ++i) n += b.atomics[i].geometry == geometry ? 1 : 0;
  }
  return n + cloneAtomicsWearing(geometry);
}

int pedBodyIndexOf(std::uint32_t address) { return recordIndexOf(g_peds, address); }
int vehicleBodyIndexOf(std::uint32_t address) { return recordIndexOf(g_vehicles, address); }

}  // namespace hostsim
