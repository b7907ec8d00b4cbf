#pragma once
// Test-only entry of the Linux build: how a hit lands, as the plugin built it. The functions
// stay hidden symbols of the plugin; tests take them from lwTestHits (dlsym) and drive them
// against the stand-in host.
#include <cstdint>

#include "core/host/types.h"
#include "core/math.h"
#include "platform/win32.h"

namespace vok {
class Ragdoll;
}
struct PedSlot;
struct FractureRec;
struct BoneSpringRec;
struct RiderKnockRec;
struct DroppedWeapon;
struct HitStopState;
struct PendingDisarm;
struct PendingBreak;
struct StabilityEntry;
struct DazeEntry;
struct SpyLog;
struct ReachRec;
struct PlayerFight;
struct ObjectKnock;

struct HitEntries {
  bool (*breakBone)(CPed*, std::int32_t, float, vok::V3);
  void (*bluntMark)(CPed*, CPed*, std::int32_t, std::int32_t, std::int32_t);
  void (*boneSprings)(CPed*, float, vok::V3, vok::V3, std::uint8_t);
  void (*rememberPush)(CPed*, CPed*, std::int32_t, std::int32_t, std::int32_t, float, float, float);
  void (*disarm)();
  void (*stepDroppedWeapons)(float);
  bool (*movePickup)(std::int32_t, float, float, float, float, const Entity*);
  void (*hitStop)(std::uint32_t, float);
  StabilityEntry* (*pedStability)(CPed*);
  float (*hitCost)(std::int32_t, std::int32_t, float, float);
  float (*weaponForce)(std::int32_t);
  void (*applyHitToBodies)(vok::Ragdoll&, float, int, float, float, float);
  void (*knockback)(PedSlot&, int, const void*, float, float, bool);
  FractureRec* fractures;
  int fractureCount;
  BoneSpringRec* springs;
  int springCount;
  RiderKnockRec* riderKnocks;
  int riderKnockCount;
  DroppedWeapon* droppedWeapons;
  int droppedWeaponCount;
  HitStopState* hitStopState;
  PendingDisarm* pendingDisarm;
  PendingBreak* pendingBreak;
  StabilityEntry* stability;
  int stabilityCount;
  DazeEntry* daze;
  int dazeCount;
  SpyLog* spy;  // what was asked of the gore pipeline and the blood effects
  float (*bellWeight)(float, float);
  void (*reachLimb)(CPed*, std::int32_t, float, vok::V3);
  void (*fadeOutAnims)(void*);
  ReachRec* reachRecs;
  int reachRecCount;
  PlayerFight* playerFight;
  void (*boneSpringStep)(CPed*);
  void (*fractureBend)(CPed*);
  void (*strikeReach)(CPed*);
  void (*worldCollide)(PedSlot&);
  void (*pedObstacles)(PedSlot&);
  ObjectKnock* objectKnocks;
  int objectKnockCount;
};

#if defined(LW_TEST_ENTRY)
extern "C" LW_EXPORT const HitEntries* lwTestHits();
#endif
