/*
 * Hands tests the plugin's internals as tables of function and data pointers, and makes hardware
 * faults on request. Each table is a function-local static, so its address stays valid after the
 * call, and the data pointers lead to the live variables, not to copies. For soak runs there is
 * also a counting layer around the physics allocator and a flat view of each reaction slot.
 * Everything depends on LW_TEST_ENTRY; the reaction and car tables are also left out when
 * LW_CORE_ONLY is defined.
 */
#include "core/testhooks.h"

#if defined(LW_TEST_ENTRY)

#include <atomic>

#include "core/log.h"

namespace {

// Volatile so that the compiler can neither see the null pointer, the zero nor the end of the
// recursion, and has to emit the faulting instructions as written.
volatile uintptr_t g_nowhere = 0;
volatile int g_zero = 0;
volatile int g_dividend = 7;
// recurse counts up from 0, so it does not meet -1 before the stack is used up.
volatile int g_depthLimit = -1;

// Each call must really take stack: noinline keeps the calls separate, the volatile buffer gives
// each frame at least 256 bytes, and the addition after the inner call stops it from becoming a
// tail call, which could run as a loop.
__attribute__((noinline)) int recurse(int depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  if (depth == g_depthLimit) return 0;
  return recurse(depth + 1) + frame[0];
}

}  // namespace

extern "C" LW_EXPORT void lwTestFault(int kind, const char* doing, void (*outside)()) {
  g_doing = doing;
  // The compiler may not move the store to g_doing past this fence, so the text is in place when
  // the fault is raised. The fence after the switch likewise keeps the clearing from moving ahead
  // of it.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  switch (static_cast<TestFault>(kind)) {
    case TestFault::accessViolation: *reinterpret_cast<volatile int*>(g_nowhere) = 1; break;
    case TestFault::divideByZero: {
      // Both operands are read from volatiles, so the 7 / 0 is carried out at run time rather than
      // folded away.
      volatile int result = g_dividend / g_zero;
      (void)result;
      break;
    }
    case TestFault::illegalInstruction: __asm__ volatile("ud2"); break;
    case TestFault::stackOverflow: recurse(0); break;
    case TestFault::callOutside:
      // A null pointer skips the call, and the function returns normally.
      if (outside) outside();
      break;
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_doing = nullptr;
}

#endif

#if defined(LW_TEST_ENTRY)

#include "core/anim_tasks.h"
#include "core/graphics.h"
#include "core/host_checks.h"
#include "core/placement.h"
#include "core/skeleton.h"
#include "gore/cut_defs.h"
#include "reactions/slots.h"

extern "C" LW_EXPORT const HostAccessEntries* lwTestHostAccess() {
  // Filled by position, so the order must match HostAccessEntries. Neighbours of the same type,
  // such as isPedValid and isVehicleValid, would swap without a compile error.
  static const HostAccessEntries entries = {
      isPedValid,        isVehicleValid,
      isObjectValid,     isMemoryUsable,
      pedPosition,       boneMatrix,
      bonePosition,      limbTarget,
      piecePosition,     pointAlongBones,
      distToBoneSegment, nearestBoneDist,
      subtreeEnd,        collectSkinHierarchies,
      playAnimTask,      startFallTask,
      stopPartialAnims,  movePedTo,
      setPedHeading,     vehicleBox,
      entityBounds,      textureFromPixels,
      materialWithColor, drawIm3D,
      g_pedSlots,        kPedSlotCount,
      g_goreCutDefs,     &g_faultCount,
  };
  return &entries;
}

#endif

#if defined(LW_TEST_ENTRY) && !defined(LW_CORE_ONLY)

#include "gore/ped_gore.h"
#include "reactions/damage_hook.h"
#include "reactions/end.h"
#include "reactions/pose_transfer.h"
#include "reactions/prerender_hook.h"
#include "reactions/start.h"
#include "reactions/update.h"
#include "reactions/world_update.h"

extern "C" LW_EXPORT const ReactionEntries* lwTestReactions() {
  // Positional like the table above. Arrays go in as a pointer to their first element, single
  // variables by address, so a test can both read and set values such as g_hitForceScale.
  static const ReactionEntries entries = {
      startReaction,   endReaction,   keepCorpse,       handBack,       canActivate,      updateReaction,
      storedAttacker,  isTPose,       poseFromPoints,   poseFromBodies, uprightFactor,    forEachRenderedPed,
      g_pedSlots,      kPedSlotCount, g_pedGore,        kPedGoreCount,  g_renderedPeds,   &g_renderedPedCount,
      g_boneSnapshots, &g_lastHit,    &g_hitForceScale, &g_inOwnDamage, &g_lastWorkFrame, &g_sweepFrame,
      &g_faultCount,
  };
  return &entries;
}

#endif

#if defined(LW_TEST_ENTRY)

#include <cmath>
#include <cstdlib>

#include <BulletDynamics/Dynamics/btDiscreteDynamicsWorld.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>
#include <LinearMath/btAlignedAllocator.h>
#include <LinearMath/btQuickprof.h>

#include "core/settings.h"
#include "ragdoll/physics_memory.h"
#include "reactions/slots.h"

namespace {

PhysicsAllocCounts g_physicsAllocs;
bool g_countingPhysics = false;

// Blocks the library holds are counted where they pass the pool; what the pool takes from the
// heap is counted under it. Plain malloc and free there, so that what the pool took before the
// switch can still be freed through the counting functions.
void* countingPhysicsAlloc(std::size_t size, int alignment) {
  void* p = vok::physicsAlloc(size, alignment);
  // A failed request leaves the counts alone, as no block came out of it.
  if (!p) return nullptr;
  ++g_physicsAllocs.liveBlocks;
  g_physicsAllocs.liveBytes += static_cast<std::int64_t>(size);
  return p;
}

void countingPhysicsFree(void* p) {
  if (!p) return;
  --g_physicsAllocs.liveBlocks;
  // The size has to be asked for while the block is still held, hence before physicsFree.
  g_physicsAllocs.liveBytes -= static_cast<std::int64_t>(vok::physicsBlockSize(p));
  vok::physicsFree(p);
}

void* countingHeapAlloc(std::size_t size) {
  // Counts calls, so a malloc that returns null is included; countingHeapFree, by contrast, leaves
  // out null pointers.
  ++g_physicsAllocs.allocations;
  return std::malloc(size);
}

void countingHeapFree(void* p) {
  if (p) ++g_physicsAllocs.frees;
  std::free(p);
}

// Hooks both levels: the heap under the pool, and the library's own calls into the pool. One block
// from the library need not mean one heap allocation, so the two pairs of figures can move apart.
void countPhysicsAllocations() {
  if (g_countingPhysics) return;
  g_countingPhysics = true;
  vok::setPhysicsHeap(&countingHeapAlloc, &countingHeapFree);
  btAlignedAllocSetCustomAligned(&countingPhysicsAlloc, &countingPhysicsFree);
}

// One test covers three components: a NaN or an infinity in any of them carries into the sum, and
// opposite infinities add up to NaN.
bool finite(const btVector3& v) { return std::isfinite(v.x() + v.y() + v.z()); }

SlotView viewOf(const PedSlot& s) {
  SlotView v{};
  // The cast keeps the low 32 bits, which is the whole address in a 32-bit build.
  v.ped = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(s.ped));
  v.state = static_cast<std::int32_t>(s.state);
  v.dead = s.dead;
  v.ragdollBuilt = s.ragdoll.built;
  v.worldKept = s.ragdoll.world != nullptr;
  // Read before the early return below, because a slot can hold a world while no ragdoll is built.
  v.worldObjects = s.ragdoll.world ? s.ragdoll.world->getNumCollisionObjects() : 0;
  v.pointsFinite = 1;
  v.bodiesFinite = 1;
  // Without a built ragdoll the points and bodies are not examined, and both finite flags keep
  // their 1.
  if (!s.ragdoll.built) return v;
  for (const vok::V3& p : s.ragdoll.points) {
    if (!std::isfinite(p.x + p.y + p.z)) v.pointsFinite = 0;
  }
  for (const btRigidBody* b : s.ragdoll.bodies) {
    // Entries of the body table may be null; they do not count as a failure.
    if (!b) continue;
    if (!finite(b->getWorldTransform().getOrigin()) || !finite(b->getLinearVelocity()) ||
        !finite(b->getAngularVelocity())) {
      v.bodiesFinite = 0;
    }
  }
  return v;
}

void freeKeptWorlds() {
  for (PedSlot& s : g_pedSlots) {
    // A built ragdoll is still using its world, so that one is left in place.
    if (!s.ragdoll.built) s.ragdoll.releaseWorld();
  }
}

int slotViews(SlotView* out, int max) {
  // Stops at the smaller of max and the table size. The return value is the table size either way,
  // so a max of 0 asks for the size without writing to out.
  for (int i = 0; i < kPedSlotCount && i < max; ++i) out[i] = viewOf(g_pedSlots[i]);
  return kPedSlotCount;
}

}  // namespace

extern "C" LW_EXPORT const SoakEntries* lwTestSoak() {
  static const SoakEntries entries = {
      countPhysicsAllocations, &g_physicsAllocs, slotViews,      &g_logLines,
      &g_faultCount,           menuReloadIni,    freeKeptWorlds,
  };
  return &entries;
}

extern "C" LW_EXPORT const PhysicsProfileEntries* lwTestPhysicsProfile() {
  // These are the library's setter functions themselves, so a benchmark calls them to install its
  // own zone callbacks.
  static const PhysicsProfileEntries entries = {btSetCustomEnterProfileZoneFunc,
                                                btSetCustomLeaveProfileZoneFunc};
  return &entries;
}

#endif

#if defined(LW_TEST_ENTRY) && !defined(LW_CORE_ONLY)

#include "blood/blood_ops.h"
#include "core/request_spy.h"
#include "gore/dents.h"
#include "reactions/blasts.h"
#include "reactions/car_contact.h"
#include "reactions/car_hits.h"
#include "reactions/car_scan.h"
#include "reactions/crush.h"
#include "reactions/render_hook.h"
#include "reactions/riders.h"
#include "reactions/update.h"
#include "reactions/world_scans.h"

extern "C" LW_EXPORT const CarEntries* lwTestCars() {
  // Positional again, in the order of CarEntries. The arrays go out without a length beside them,
  // so the caller has to know their sizes.
  static const CarEntries entries = {
      scanCars,      carHitsPed,       carContact,     measureBonnet,  crushFlat,      blastHitsPed,
      blastReaction, dentBudget,       blastCutRow,    rocketCuts,     g_bonnetTops,   g_bodyOnCar,
      g_carHitPause, g_headUnderWheel, g_blastGore,    g_rocketHits,   g_blastHistory, g_weightCrushes,
      g_riderKnocks, &g_cjWatch,       &g_cjInPhysics, &g_cjLockUntil, g_airDrops,     &g_airDropNext,
      g_hidePeds,    &g_spyLog,
  };
  return &entries;
}

#endif
