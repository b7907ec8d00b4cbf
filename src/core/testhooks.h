#pragma once
// Test-only entries of the Linux build (compiled in when LW_TEST_ENTRY is defined). lwTestFault
// makes a chosen hardware fault inside the plugin's own code, so that tests can watch the crash
// guard on the loaded plugin; lwTestHostAccess hands out the host helpers, which stay hidden
// symbols of the plugin, so that tests can drive them against the stand-in host. Look them up
// with dlsym(plugin, name).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/host/callconv.h"
#include "core/host/im3d.h"
#include "core/host/types.h"
#include "core/math.h"
#include "platform/win32.h"

struct GoreCutDef;
struct PedSlot;
struct PedGore;
struct RenderedPed;
struct BoneSnapshot;
struct LastHit;
struct SkinHierarchyCollector;
struct Splash;
struct SpyLog;
struct BodyOnCar;
struct CarHitPause;
struct HeadUnderWheel;
struct BlastGore;
struct RocketHit;
struct BlastHistory;
struct BlastRecord;
struct CutDraws;
struct WeightCrush;
struct RiderKnockRec;
struct CjWatch;
struct DentCount;
struct AirDrop;
struct HiddenPed;
namespace flesh {
struct GenTex;
}

enum class TestFault : int {
  accessViolation = 1,     // a write through a null pointer
  divideByZero = 2,        // an integer division by zero
  illegalInstruction = 3,  // ud2
  stackOverflow = 4,       // unbounded recursion
  callOutside = 5,         // calls `outside`: a fault there lies in the game's code, not the plugin's
};

// The host helpers and the tables they read, as the plugin built them.
struct HostAccessEntries {
  bool (*isPedValid)(const void*);
  bool (*isVehicleValid)(const void*);
  bool (*isObjectValid)(const void*);
  bool (*isMemoryUsable)(const void*, std::size_t);
  vok::V3 (*pedPosition)(const CPed*);
  bool (*boneMatrix)(const CPed*, std::int32_t, HostMatrix*);
  vok::V3 (*bonePosition)(const CPed*, std::int32_t, bool*);
  vok::V3 (*limbTarget)(const CPed*, std::int32_t);
  vok::V3 (*piecePosition)(const CPed*, std::int32_t);
  vok::V3 (*pointAlongBones)(const PedSlot&, const GoreCutDef&, float);
  float (*distToBoneSegment)(const PedSlot&, const GoreCutDef&, vok::V3);
  float (*nearestBoneDist)(const CPed*, vok::V3);
  std::int32_t (*subtreeEnd)(const void*, std::int32_t);
  void*(LW_CDECL* collectSkinHierarchies)(void*, void*);
  bool (*playAnimTask)(CPed*, std::int32_t, std::int32_t, float, std::uint8_t);
  bool (*startFallTask)(CPed*, std::int32_t, std::int32_t);
  void (*stopPartialAnims)(CPed*);
  void (*movePedTo)(PedSlot&, CPed*, float, float, float);
  void (*setPedHeading)(CPed*, float, float);
  bool (*vehicleBox)(const Entity*, vok::V3&, vok::V3&);
  bool (*entityBounds)(const Splash&, vok::V3&, vok::V3&, vok::V3&, vok::V3&);
  void* (*textureFromPixels)(const flesh::GenTex&);
  void* (*materialWithColor)(void* const*, int, int, int);
  void (*drawIm3D)(void*, std::vector<rw::Im3DV>&, std::vector<std::uint16_t>&);
  PedSlot* slots;  // g_pedSlots
  int slotCount;
  const GoreCutDef* cutDefs;  // g_goreCutDefs
  const int* faultCount;      // soft faults counted so far
};

// The reactions and the tables they keep, as the plugin built them.
struct ReactionEntries {
  PedSlot* (*startReaction)(CPed*, CPed*, std::int32_t, std::int32_t, std::int32_t, bool, bool,
                            const vok::V3*, const HostMatrix*);
  void (*endReaction)(PedSlot&, const char*);
  void (*keepCorpse)(PedSlot&);
  void (*handBack)(PedSlot&, bool, const char*, float);
  bool (*canActivate)();
  void (*updateReaction)(CPed*, PedSlot*);
  CPed* (*storedAttacker)(PedSlot&);
  bool (*isTPose)(const vok::V3*);
  void (*poseFromPoints)(PedSlot&, const vok::V3*, const vok::V3*);
  void (*poseFromBodies)(PedSlot&);
  float (*uprightFactor)(const PedSlot&);
  int (*forEachRenderedPed)(std::uint32_t, void (*)(CPed*, void*), void*);
  PedSlot* slots;
  int slotCount;
  PedGore* pedGore;
  int pedGoreCount;
  RenderedPed* renderedPeds;
  int* renderedPedCount;
  BoneSnapshot* boneSnapshots;
  LastHit* lastHit;
  float* hitForceScale;
  std::uint8_t* inOwnDamage;
  std::uint32_t* lastWorkFrame;
  std::uint32_t* sweepFrame;
  const int* faultCount;
};

// The physics library's memory inside the plugin, as the counting allocator of the test build
// sees it from the moment it was switched on. The library is linked into the plugin and hidden,
// so only a counter inside can see it. A block made before counting began and freed after it
// counts as -1: the figures are differences from the moment of switching on.
struct PhysicsAllocCounts {
  std::int64_t liveBlocks;   // blocks the library holds from its pool
  std::int64_t liveBytes;    // the bytes it asked for in them
  std::int64_t allocations;  // times the pool took memory from the heap
  std::int64_t frees;        // times it gave memory back to the heap
};

// One reaction slot in plain figures, for programs that do not share the plugin's record layout.
struct SlotView {
  std::uint32_t ped;   // 0 when free
  std::int32_t state;  // SlotState
  std::uint8_t dead;
  std::uint8_t ragdollBuilt;
  std::uint8_t pointsFinite;  // every ragdoll point (1 when no ragdoll is built)
  std::uint8_t bodiesFinite;  // every body's place and velocities (1 when no ragdoll is built)
  std::uint8_t worldKept;     // the ragdoll holds its physics world (built or kept for the next reaction)
  std::int32_t worldObjects;  // collision objects in that world
};

// What long randomized runs watch: the physics library's memory, the slots, the log, the faults,
// and the menu's reload of the ini.
struct SoakEntries {
  // Switches the counting allocator on; later calls leave it as it is.
  void (*countPhysicsAllocations)();
  const PhysicsAllocCounts* physicsAllocations;
  // Fills up to `max` views in table order; returns the number of slots.
  int (*slotViews)(SlotView* out, int max);
  const int* logLines;    // lines written through the log since the start
  const int* faultCount;  // soft faults counted so far
  void (*reloadIni)();    // as the menu's "Reload ini"
  // Frees the physics world that every slot whose ragdoll is not built keeps for its next
  // reaction, as the exit handler of the slots does.
  void (*freeKeptWorlds)();
};

// The physics library's profile-zone setters inside the plugin, for benchmarks that time its
// sub-steps within the plugin's own frames.
struct PhysicsProfileEntries {
  void (*setEnterZone)(void (*)(const char*));
  void (*setLeaveZone)(void (*)());
};

// Vehicles, blasts and falls, and the tables they keep.
struct CarEntries {
  void (*scanCars)();
  void (*carHitsPed)(CPed*, CVehicle*, float);
  bool (*carContact)(PedSlot&);
  float (*measureBonnet)(std::uint16_t, vok::V3, vok::V3, int*);
  void (*crushFlat)(CPed*, vok::V3, const char*);
  void (*blastHitsPed)(CPed*, Entity*, float, vok::V3);
  void (*blastReaction)(PedSlot&, CPed*, CPed*, const BlastRecord*);
  DentCount* (*dentBudget)(CPed*, bool);
  int (*blastCutRow)(const CutDraws&);
  int (*rocketCuts)(const CutDraws&, int*);
  float* bonnetTops;  // by model index, kBonnetModels of them
  BodyOnCar* bodyOnCar;
  CarHitPause* carHitPause;
  HeadUnderWheel* headUnderWheel;
  BlastGore* blastGore;
  RocketHit* rocketHits;
  BlastHistory* blastHistory;
  WeightCrush* weightCrushes;
  RiderKnockRec* riderKnocks;
  CjWatch* cjWatch;
  std::uint8_t* cjInPhysics;
  std::uint32_t* cjLockUntil;
  AirDrop* airDrops;
  int* airDropNext;
  HiddenPed* hiddenPeds;
  SpyLog* spy;  // what was asked of the gore pipeline and the blood effects
};

struct MenuItem;
struct Glyph;
struct ExitLog;

// The plugin's own surface: frame-time reports, the menu and its font.
struct SurfaceEntries {
  double* perfMs;  // g_perfMs, one per section
  void (*perfFrame)();
  void (*oneScope)();  // one PfScope around nothing, for its cost
  std::uint8_t* menuOpen;
  int* menuRow;
  int* menuScroll;
  const MenuItem* menuItems;
  int menuItemCount;
  std::uint32_t (*nextCodePoint)(const char** cursor);
  const Glyph* (*glyphFor)(std::uint32_t codePoint);
  const Glyph* glyphs;
  int glyphCount;
  const std::uint8_t* fontRuns;
  std::uint32_t fontRunBytes;
  const char* (*keyName)(std::int32_t vk);
  void (*applySettingValue)(int row, float value);
  const ExitLog* exitLog;
  const std::int32_t* hostMisses;  // settings-host polls that found nothing
  const std::uint8_t* hostTried;
  void (*recFrame)(PedSlot& slot, CPed* ped, const vok::V3* points, float value);
};

#if defined(LW_TEST_ENTRY)
// Sets g_doing to `doing` (may be null), then makes the fault. Returns only for an unknown kind, or
// when `outside` returns.
extern "C" LW_EXPORT void lwTestFault(int kind, const char* doing, void (*outside)());

extern "C" LW_EXPORT const HostAccessEntries* lwTestHostAccess();

extern "C" LW_EXPORT const ReactionEntries* lwTestReactions();

extern "C" LW_EXPORT const SoakEntries* lwTestSoak();

extern "C" LW_EXPORT const PhysicsProfileEntries* lwTestPhysicsProfile();

extern "C" LW_EXPORT const CarEntries* lwTestCars();
extern "C" LW_EXPORT const SurfaceEntries* lwTestSurface();
#endif
