#pragma once
// Typed access to the host: its globals, the fields of its records and its routines. The
// addresses and offsets come from addresses.h and records.h; nothing else in the plugin
// turns a host number into a pointer.
#include <cstdint>

#include "core/host/addresses.h"
#include "core/host/callconv.h"
#include "core/host/records.h"
#include "core/host/types.h"

namespace host {

template <class T>
inline T& at(Address address) {
  return *reinterpret_cast<T*>(address);
}

template <class T>
inline T& field(const void* record, Offset offset) {
  return *reinterpret_cast<T*>(reinterpret_cast<std::uintptr_t>(record) + offset);
}

// ---- Globals -------------------------------------------------------------------------

inline std::uint32_t frameCounter() { return at<std::uint32_t>(global::kFrameCounter); }
inline std::uint32_t gameTimeMs() { return at<std::uint32_t>(global::kGameTimeMs); }
inline float timeStep() { return at<float>(global::kTimeStep); }
inline float& timeScale() { return at<float>(global::kTimeScale); }
inline CPed* playerPed() { return at<CPed*>(global::kPlayerPed); }
inline Entity*& lineOfSightIgnore() { return at<Entity*>(global::kLineOfSightIgnore); }
inline void* pedPool() { return at<void*>(global::kPedPool); }
inline void* vehiclePool() { return at<void*>(global::kVehiclePool); }
inline void* objectPool() { return at<void*>(global::kObjectPool); }
inline void* modelInfo(std::uint32_t modelIndex) {
  return modelIndex < kModelInfoCount ? reinterpret_cast<void* const*>(global::kModelInfos)[modelIndex]
                                      : nullptr;
}

inline std::uint32_t pedVtableWord(Address slotAddress) { return at<std::uint32_t>(slotAddress); }

// ---- Records -------------------------------------------------------------------------

inline void* poolEntries(const void* p) { return field<void*>(p, pool::kEntries); }
inline std::uint8_t* poolFlags(const void* p) { return field<std::uint8_t*>(p, pool::kFlags); }
inline std::int32_t poolCount(const void* p) { return field<std::int32_t>(p, pool::kCount); }

inline float* entityMatrix(const Entity* e) { return field<float*>(e, entity::kMatrix); }
inline void* entityClump(const Entity* e) { return field<void*>(e, entity::kClump); }
inline std::uint16_t entityModelIndex(const Entity* e) {
  return field<std::uint16_t>(e, entity::kModelIndex);
}
inline float* entityMoveSpeed(const Entity* e) { return &field<float>(e, entity::kMoveSpeed); }
inline const Entity* asEntity(const CPed* p) { return reinterpret_cast<const Entity*>(p); }
inline const Entity* asEntity(const CVehicle* v) { return reinterpret_cast<const Entity*>(v); }

inline float& pedHealth(CPed* p) { return field<float>(p, ped::kHealth); }
inline CVehicle* pedVehicle(const CPed* p) {
  return (field<std::uint8_t>(p, ped::kVehicleFlags) & ped::kInVehicleBit)
             ? field<CVehicle*>(p, ped::kVehicle)
             : nullptr;
}
inline void* pedIntelligence(const CPed* p) { return field<void*>(p, ped::kIntelligence); }
inline void* pedTaskManager(const CPed* p) {
  void* intelligence = pedIntelligence(p);
  return intelligence ? reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(intelligence) +
                                                ped::kTaskManagerInIntelligence)
                      : nullptr;
}
inline float& pedHeadingA(CPed* p) { return field<float>(p, ped::kHeadingA); }
inline float& pedHeadingB(CPed* p) { return field<float>(p, ped::kHeadingB); }
inline WeaponRecord* pedWeapon(CPed* p, std::uint32_t slot) {
  return slot < ped::kWeaponCount ? &field<WeaponRecord>(p, ped::kWeapons + slot * ped::kWeaponSize)
                                  : nullptr;
}
inline std::uint8_t pedCurrentWeaponSlot(const CPed* p) {
  return field<std::uint8_t>(p, ped::kCurrentWeaponSlot);
}
inline std::int32_t weaponType(const WeaponRecord* w) { return field<std::int32_t>(w, 0); }

inline float vehicleMass(const CVehicle* v) { return field<float>(v, vehicle::kMass); }
inline std::int32_t vehicleType(const CVehicle* v) { return field<std::int32_t>(v, vehicle::kType); }

// ---- Routines ------------------------------------------------------------------------
// Conventions follow the way the Parts describe each call: a routine built "in" task memory
// or called "on" a record is a method (thiscall); the rest are free routines (cdecl). Both
// are a reading of the host, to be checked on the real executable.

template <class Fn>
inline Fn routineAt(Address address) {
  return reinterpret_cast<Fn>(address);
}

inline void* clumpHierarchy(void* clump) {
  return routineAt<void*(LW_CDECL*)(void*)>(routine::kClumpHierarchy)(clump);
}
inline void* hierarchyMatrices(void* hierarchy) {
  return routineAt<void*(LW_CDECL*)(void*)>(routine::kHierarchyMatrices)(hierarchy);
}
inline std::int32_t hierarchyNodeIndex(void* hierarchy, std::int32_t boneId) {
  return routineAt<std::int32_t(LW_CDECL*)(void*, std::int32_t)>(routine::kHierarchyNodeIndex)(
      hierarchy, boneId);
}
inline void* clumpSkinnedAtomic(void* clump) {
  return routineAt<void*(LW_CDECL*)(void*)>(routine::kClumpSkinnedAtomic)(clump);
}

inline float groundUnderPoint(float x, float y, float z, std::uint8_t* found) {
  return routineAt<float(LW_CDECL*)(float, float, float, std::uint8_t*, std::int32_t)>(
      routine::kGroundUnderPoint)(x, y, z, found, 0);
}
inline float groundAt(float x, float y) {
  return routineAt<float(LW_CDECL*)(float, float)>(routine::kGroundAt)(x, y);
}
inline bool lineOfSight(const float* from, const float* to, HitRecord* hit, Entity** hitEntity,
                        bool f1, bool f2, bool f3, bool f4, bool f5, bool f6, bool f7, bool f8) {
  return routineAt<std::uint8_t(LW_CDECL*)(const float*, const float*, HitRecord*, Entity**, bool,
                                            bool, bool, bool, bool, bool, bool, bool)>(
             routine::kLineOfSight)(from, to, hit, hitEntity, f1, f2, f3, f4, f5, f6, f7, f8) != 0;
}
inline bool waterLevel(float x, float y, float z, float* level) {
  return routineAt<std::uint8_t(LW_CDECL*)(float, float, float, float*, std::int32_t,
                                            std::int32_t)>(routine::kWaterLevel)(x, y, z, level, 0,
                                                                                 0) != 0;
}

inline void* taskMemory(std::uint32_t size) {
  return routineAt<void*(LW_CDECL*)(std::uint32_t)>(routine::kTaskMemory)(size);
}
inline void* buildPlayAnimTask(void* memory, std::int32_t group, std::int32_t animId, float blend,
                               std::uint8_t flag) {
  return routineAt<void*(LW_THISCALL*)(void*, std::int32_t, std::int32_t, float, std::uint8_t)>(
      routine::kPlayAnimTask)(memory, group, animId, blend, flag);
}
inline void* buildFallTask(void* memory, std::int32_t anim, std::int32_t timeMs) {
  return routineAt<void*(LW_THISCALL*)(void*, std::int32_t, std::int32_t)>(routine::kFallTask)(
      memory, anim, timeMs);
}
inline void giveTask(void* taskManager, void* task, std::int32_t a, std::int32_t b) {
  routineAt<void(LW_THISCALL*)(void*, void*, std::int32_t, std::int32_t)>(routine::kGiveTask)(
      taskManager, task, a, b);
}
inline void* runningAnim(void* clump, std::int32_t animId) {
  return routineAt<void*(LW_CDECL*)(void*, std::int32_t)>(routine::kRunningAnim)(clump, animId);
}
inline void* startAnim(void* clump, std::int32_t group, std::int32_t animId, float blend) {
  return routineAt<void*(LW_CDECL*)(void*, std::int32_t, std::int32_t, float)>(
      routine::kStartAnim)(clump, group, animId, blend);
}

}  // namespace host
