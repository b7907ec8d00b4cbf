#pragma once
// The stand-in's own implementations of the game's routines, and the record of their calls.
// Each hooked routine is entered at its game address (see sites.h) and ends up here with the
// game's calling convention; what arrived and what was returned is kept, so that a test can
// tell that a call through the plugin's hook reached the game intact. The routines the plugin
// calls lie behind jumps at their game addresses (entries.h) and keep their calls here too.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace hostsim {

// The game's routines that the stand-in implements. The first thirteen are the hooked ones,
// numbered as the plugin installs them.
enum class Routine : std::uint8_t {
  None = 0,
  Damage = 1,
  PedPreRender = 2,
  PedRender = 3,
  Explosion = 4,
  BulletImpact = 5,
  WorldUpdate = 6,
  SceneRender = 7,
  PlayerControl = 8,
  GroundShadow = 9,
  BloodParticles = 10,
  BloodShadowPool = 11,
  PedHitByVehicle = 12,
  HudDraw = 13,
  // The routines the plugin calls (entries.h has their addresses and conventions).
  ClumpHierarchy,
  HierarchyMatrices,
  HierarchyNodeIndex,
  ClumpSkinnedAtomic,
  AtomicSkinHierarchy,
  ClumpForAllAtomics,
  FrameWorldMatrix,
  GeometrySkin,
  SkinBoneCount,
  SkinWeights,
  SkinBoneIndices,
  SkinInverseMatrices,
  GroundUnderPoint,
  GroundAt,
  LineOfSight,
  WaterLevel,
  TaskMemory,
  PlayAnimTask,
  FallTask,
  GiveTask,
  RunningAnim,
  StartAnim,
  EntityMoved,
  SetPosition,
  RasterCreate,
  RasterLock,
  RasterUnlock,
  TextureCreate,
  TextureDestroy,
  MaterialCreate,
  MaterialSetTexture,
  MaterialDestroy,
  RenderStateSet,
  Im3DTransform,
  Im3DRenderIndexed,
  Im3DEnd,
  PedPrepareForPose,
  PedHandBack,
  KnockOffBike,
  WaterSplash,
  ClumpDestroy,
  GeometryDestroy,
  AtomicSetGeometry,
  GeometryCreate,
  GeometryLock,
  GeometryUnlock,
  MaterialListAppend,
  EngineAlloc,
  SkinCreate,
  GeometrySetSkin,
  FrameName,
  PedLightingSetup,
  PedLightingReset,
  RenderStateGet,
  // Pickups, weapons, the camera and struck objects (pickups.h, hit_effects.h).
  RemoveWeapon,
  CreatePickup,
  PickupMoved,
  CameraShake,
  ObjectDamage,
  ObjectStruck,
  ObjectPush,
  DrawRect2D,
  DrawSprite2D,
  Im2DRenderPrimitive,
  // The fight's animation blocks and the player's control switch (fight_host.h).
  AnimBlockIndex,
  RequestModel,
  LoadRequested,
  AnimBlockAddRef,
  PlayerControlSwitch,
  // Clones of clumps, their render and destroy (clump_clone.h).
  ClumpClone,
  ClumpSkinHierarchy,
  AtomicTakeHierarchy,
  ClumpRender,
  FrameChanged,
  Count
};
constexpr int kHookedRoutines = 13;

const char* routineName(Routine r);

constexpr unsigned kMaxRecordedArgs = 17;

// The machine state in which a routine was entered, before any instruction of its own ran.
struct EntryState {
  std::uint32_t eax, ecx, edx, ebx, esi, edi, ebp;
  std::uint32_t esp;  // pointing at the return address
  std::uint32_t eflags;
  std::uint32_t returnAddress;
};

struct HostCall {
  Routine routine = Routine::None;
  std::uint32_t frame = 0;  // the game's frame counter at the call
  std::uint32_t self = 0;   // `this` of a method, 0 for a free routine
  std::uint8_t argCount = 0;
  std::uint32_t args[kMaxRecordedArgs] = {};
  bool returnsValue = false;
  std::uint32_t result = 0;
  // As the routine's entry saw it: after the game's first instructions and the fix-up,
  // or, for the blood-shadow jump, as the jump's caller left it.
  EntryState entry{};
};

// Every call since the last clear, oldest first. The record keeps the first 65536 calls
// after a clear (a long demo would otherwise grow without end); the counts go on.
const std::vector<HostCall>& hostCalls();
void clearHostCalls();
std::size_t callCount(Routine r);
const HostCall* lastCall(Routine r);

// Makes the routine fault (a write through a null pointer, in the stand-in's own code) on
// its next call: a crash outside the plugin, for the crash guard's tests.
void faultOnNextCall(Routine r);

// Makes the next `times` calls of a routine the plugin calls fail as the game's would: a
// null or false result (a routine without one refuses its work). Cleared by buildHost.
void failNextCalls(Routine r, unsigned times = 1);
// A slow day of the game: every call of the routine takes this long before its work (0: none).
// Cleared with the failures.
void delayCalls(Routine r, unsigned microseconds);
void clearFailures();

// For the stand-in's own routines: records a call, as `record` of a hooked routine does,
// and answers whether a failure was asked for it (the request is then used up).
struct NotedCall {
  std::size_t index;  // in hostCalls(); beyond it once the record is full
  bool fail;
  // Keeps the routine's result with its call.
  void result(std::uint32_t value) const;
};
NotedCall noteCall(Routine r, std::uint32_t self, std::initializer_list<std::uint32_t> args);

// The entry of each stand-in routine, for the jumps at the game's addresses: it records the
// entry state, then goes on to the routine's C++ body with the stack as it came.
const void* routineEntry(Routine r);

}  // namespace hostsim
