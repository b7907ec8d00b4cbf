/*
 * Reads and writes the running game's memory and calls its routines through thin inline wrappers
 * built on three templates: one turns an absolute address into a reference, one a record plus a
 * byte offset, one an address into a callable function. The wrappers keep no state, so a value is
 * fetched anew at each call and may differ the next time. A wrapper returning a reference or a
 * non-const pointer lets its caller change the game's own data. Null and range checks exist in a
 * few wrappers; elsewhere the caller must have made them. Results often feed one another, as when
 * a clump gives a hierarchy, the hierarchy its matrices, or task memory a task that is then handed
 * to a ped.
 */
#pragma once
// Typed access to the host: its globals, the fields of its records and its routines. The
// addresses and offsets come from addresses.h and records.h; nothing else in the plugin
// turns a host number into a pointer.
#include <cstdint>
#include <cstring>

#include "core/host/addresses.h"
#include "core/host/callconv.h"
#include "core/host/records.h"
#include "core/host/types.h"
#include "core/math.h"

namespace host {

// The reference is the game's variable itself, not a copy. T must have the size and signedness the
// game uses there, since the cast hides a mismatch from the compiler.
template <class T>
inline T& at(Address address) {
  return *reinterpret_cast<T*>(address);
}

// The offset counts bytes whatever the record's type, because the sum is made on an integer. The
// record is taken as const yet the result is writable, so one template serves readers and writers;
// each wrapper's own signature decides what its callers may change. A null record yields an
// address equal to the offset, which a later null test would not recognise.
template <class T>
inline T& field(const void* record, Offset offset) {
  return *reinterpret_cast<T*>(reinterpret_cast<std::uintptr_t>(record) + offset);
}

// ---- Globals -------------------------------------------------------------------------

inline std::uint32_t frameCounter() { return at<std::uint32_t>(global::kFrameCounter); }
inline std::uint32_t gameTimeMs() { return at<std::uint32_t>(global::kGameTimeMs); }
inline float timeStep() { return at<float>(global::kTimeStep); }
// Returned by reference, unlike timeStep, so assigning to it changes the game's own variable.
inline float& timeScale() { return at<float>(global::kTimeScale); }
inline CPed* playerPed() { return at<CPed*>(global::kPlayerPed); }
// This refers to the game's pointer, not to the entity. lineOfSight has no parameter for an entity
// to skip, so a caller that stores one here should put the earlier value back afterwards.
inline Entity*& lineOfSightIgnore() { return at<Entity*>(global::kLineOfSightIgnore); }
inline void* pedPool() { return at<void*>(global::kPedPool); }
inline void* vehiclePool() { return at<void*>(global::kVehiclePool); }
inline void* objectPool() { return at<void*>(global::kObjectPool); }
// The table starts at the address itself, so no pointer is loaded first. The index is unsigned, so
// a model id of -1 arrives as 4294967295 and fails the same single comparison. An entry can be
// null too, so null does not tell an index out of range from an empty entry.
inline void* modelInfo(std::uint32_t modelIndex) {
  return modelIndex < kModelInfoCount ? reinterpret_cast<void* const*>(global::kModelInfos)[modelIndex]
                                      : nullptr;
}

// Takes the address of the slot, not of the table, and returns the word as a number to compare or
// keep.
inline std::uint32_t pedVtableWord(Address slotAddress) { return at<std::uint32_t>(slotAddress); }
inline std::int16_t padSteer() { return at<std::int16_t>(global::kPadSteer); }
inline std::int16_t padAccelerate() { return at<std::int16_t>(global::kPadAccelerate); }
// The record of the game's explosion list at `index` (0..explosion::kCount - 1).
inline const void* explosionRecord(std::uint32_t index) {
  // Unlike modelInfo this makes no range check: index 2 simply gives the list's start plus two
  // record sizes.
  return reinterpret_cast<const void*>(global::kExplosionList + index * explosion::kSize);
}

// The engine hands out the places of attached data at run time, so the offset is read from the
// game instead of being a constant. It is the kind of value clumpFirstAnimLink expects as its
// second argument.
inline std::int32_t clumpAnimOffset() { return at<std::int32_t>(global::kClumpAnimOffset); }
// geometrySkinWord adds this to a geometry's address to find the skin word.
inline std::int32_t geometrySkinOffset() { return at<std::int32_t>(global::kGeometrySkinOffset); }
// This can be null while there is no engine instance. The two render-state getters below test for
// that; meshSerial does not.
inline void* graphicsEngine() { return at<void*>(global::kGraphicsEngine); }
// The array lies at this address, so nothing is loaded: the result is where the records begin, as
// a number.
inline std::uintptr_t fireArray() { return global::kFireArray; }
// The effects object also lies at its address, and the pointer serves as `this` in waterSplash.
inline void* effects() { return reinterpret_cast<void*>(global::kEffects); }
inline std::int32_t screenWidth() { return at<std::int32_t>(global::kScreenWidth); }
inline std::int32_t screenHeight() { return at<std::int32_t>(global::kScreenHeight); }
inline float screenZ() { return at<float>(global::kScreenZ); }
inline float screenRhw() { return at<float>(global::kScreenRhw); }
// Zeroes three separate blocks of 4, 44 and 40 bytes. The lengths are part of the game's layout: a
// longer one would wipe whatever lies behind the block, a shorter one would leave some input
// standing.
inline void clearPadInput() {
  std::memset(reinterpret_cast<void*>(global::kPadBlockA), 0, 4);
  std::memset(reinterpret_cast<void*>(global::kPadBlockB), 0, 44);
  std::memset(reinterpret_cast<void*>(global::kPadBlockC), 0, 40);
}
// A pointer is loaded from the global here, whereas cameraShake uses the address kCamera as the
// object itself.
inline void* sceneCamera() { return at<void*>(global::kSceneCamera); }
inline float rainLevel() { return at<float>(global::kRain); }
inline bool lightDataValid() { return at<std::int32_t>(global::kLightValid) != 0; }
// Points into the game's memory, so the floats read through it follow the game's changes. Copy
// them if they must stay the same over several steps.
inline const float* lightAmbient() { return &at<float>(global::kLightAmbient); }
inline const float* lightOnObjects() { return &at<float>(global::kLightOnObjects); }
inline void* gameBloodTexture() { return at<void*>(global::kGameBloodTexture); }

inline std::int16_t padWord(Address address) { return at<std::int16_t>(address); }
// Clears a single 16-bit word, the same one padWord reads at that address, and leaves its
// neighbours alone.
inline void clearPadWord(Address address) { at<std::int16_t>(address) = 0; }
inline std::uint8_t controlFlags() { return at<std::uint8_t>(global::kControlFlags); }
inline std::uint8_t busyByte() { return at<std::uint8_t>(global::kBusyByte); }
inline std::int32_t stateIndex() { return at<std::int32_t>(global::kStateIndex); }
// The table word at the index, read as the byte offset the game keeps; the caller checks the
// address lies in mapped memory first.
inline Address stateWordAddress(std::int32_t byteOffset) {
  // The offset is added unscaled: 8 means eight bytes past the table's start, not its eighth
  // entry.
  return global::kStateTable + static_cast<Address>(static_cast<std::uint32_t>(byteOffset));
}
// Block 3 is looked up at the start plus three strides. The index is not checked, and a negative
// one turns into a huge unsigned number, so a failed lookup by name has to be ruled out first.
inline std::uint8_t animBlockLoaded(std::int32_t index) {
  return at<std::uint8_t>(global::kAnimBlockLoaded +
                          global::kAnimBlockStride * static_cast<std::uint32_t>(index));
}

// ---- Records -------------------------------------------------------------------------

inline void* poolEntries(const void* p) { return field<void*>(p, pool::kEntries); }
inline std::uint8_t* poolFlags(const void* p) { return field<std::uint8_t*>(p, pool::kFlags); }
inline std::int32_t poolCount(const void* p) { return field<std::int32_t>(p, pool::kCount); }

// The entity stores a pointer to its matrix and this loads it. entityMoveSpeed differs: its floats
// lie inside the entity, so it returns their address. Writing through either changes the entity
// directly.
inline float* entityMatrix(const Entity* e) { return field<float*>(e, entity::kMatrix); }
inline void* entityClump(const Entity* e) { return field<void*>(e, entity::kClump); }
inline std::uint16_t entityModelIndex(const Entity* e) {
  return field<std::uint16_t>(e, entity::kModelIndex);
}
inline float* entityMoveSpeed(const Entity* e) { return &field<float>(e, entity::kMoveSpeed); }
// The address stays the same, which relies on a ped's record starting with the entity's fields.
// The overload for vehicles rests on the same layout.
inline const Entity* asEntity(const CPed* p) { return reinterpret_cast<const Entity*>(p); }
inline const Entity* asEntity(const CVehicle* v) { return reinterpret_cast<const Entity*>(v); }

// Takes an untyped pointer so that peds, vehicles and objects fit without a cast. When changing
// one bit, use |= or &= on the reference, since a plain assignment replaces the other flags as
// well.
inline std::uint32_t& entityFlags(void* e) { return field<std::uint32_t>(e, entity::kFlags); }

// Health is a reference and can be written; armour, next to it, is returned by value and cannot.
inline float& pedHealth(CPed* p) { return field<float>(p, ped::kHealth); }
inline float pedArmour(const CPed* p) { return field<float>(p, ped::kArmour); }
// Points into the hit record, so it must not outlive a record kept on the stack.
inline const float* hitPoint(const HitRecord* h) { return &field<float>(h, hitrecord::kPoint); }
inline std::uint8_t hitPiece(const HitRecord* h) { return field<std::uint8_t>(h, hitrecord::kPiece); }
inline std::int32_t pedState(const CPed* p) { return field<std::int32_t>(p, ped::kPedState); }
inline std::uint32_t pedStateWord(const CPed* p) { return field<std::uint32_t>(p, ped::kStateWord); }
// A reference, unlike pedStateWord, so a caller can set this word as well as read it.
inline std::uint32_t& pedPosedWord(CPed* p) { return field<std::uint32_t>(p, ped::kPosedWord); }
inline std::uint8_t pedWoundByte(const CPed* p) { return field<std::uint8_t>(p, ped::kWoundByte); }
inline std::uint32_t pedDeferredRestore(const CPed* p) {
  return field<std::uint32_t>(p, ped::kDeferredRestore);
}
// Returned as a number like fireArray, so the two can be compared or subtracted without knowing
// the record's type.
inline std::uintptr_t pedFire(const CPed* p) { return field<std::uintptr_t>(p, ped::kFire); }
// The flag is tested first because the pointer field alone does not show that the ped is inside: a
// ped on foot gets null here even if the field still holds a vehicle.
inline CVehicle* pedVehicle(const CPed* p) {
  return (field<std::uint8_t>(p, ped::kVehicleFlags) & ped::kInVehicleBit)
             ? field<CVehicle*>(p, ped::kVehicle)
             : nullptr;
}
// The vehicle field as it stands, whether or not the in-vehicle flag is set.
inline CVehicle* pedVehiclePointer(const CPed* p) { return field<CVehicle*>(p, ped::kVehicle); }
inline void* pedIntelligence(const CPed* p) { return field<void*>(p, ped::kIntelligence); }
// The task manager is a part of the intelligence record, not a pointer in it, so its address is
// found by adding an offset. Without the null test, a ped that has no intelligence would give a
// small non-null address that callers would take for a manager.
inline void* pedTaskManager(const CPed* p) {
  void* intelligence = pedIntelligence(p);
  return intelligence ? reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(intelligence) +
                                                ped::kTaskManagerInIntelligence)
                      : nullptr;
}
inline std::int32_t pedType(const CPed* p) { return field<std::int32_t>(p, ped::kPedType); }
// The two headings are separate fields, and writing one leaves the other as it was.
inline float& pedHeadingA(CPed* p) { return field<float>(p, ped::kHeadingA); }
inline float& pedHeadingB(CPed* p) { return field<float>(p, ped::kHeadingB); }
// Weapon records lie one after another inside the ped: slot 2 begins two record sizes after the
// first. The result points into the ped and is valid only as long as the ped is. The slot is
// unsigned, so one comparison covers negative input too.
inline WeaponRecord* pedWeapon(CPed* p, std::uint32_t slot) {
  return slot < ped::kWeaponCount ? &field<WeaponRecord>(p, ped::kWeapons + slot * ped::kWeaponSize)
                                  : nullptr;
}
inline std::uint8_t pedCurrentWeaponSlot(const CPed* p) {
  return field<std::uint8_t>(p, ped::kCurrentWeaponSlot);
}
inline std::int32_t weaponType(const WeaponRecord* w) { return field<std::int32_t>(w, weapon::kType); }
// The type of the weapon in the ped's current slot; -1 for a slot outside the records.
inline std::int32_t pedCurrentWeaponType(CPed* p) {
  // The slot byte comes straight from the ped. One at or past kWeaponCount makes pedWeapon return
  // null, which becomes the -1 below instead of a read beyond the records.
  const WeaponRecord* w = pedWeapon(p, pedCurrentWeaponSlot(p));
  return w ? weaponType(w) : -1;
}

inline float vehicleMass(const CVehicle* v) { return field<float>(v, vehicle::kMass); }

// The type shares its byte with other bits, so the mask is needed before comparing: the raw byte
// would differ between two entities of one type whose other bits differ.
inline std::uint8_t entityType(const Entity* e) {
  return static_cast<std::uint8_t>(field<std::uint8_t>(e, entity::kType) & entity::kTypeMask);
}

// The rounds a pickup of the weapon type holds, from the game's table.
inline std::int16_t weaponPickupRounds(std::int32_t weaponType) {
  // Entries are two bytes wide, so type 3 is read six bytes into the table. Nothing checks the
  // type: the -1 that pedCurrentWeaponType can return would read the two bytes in front of the
  // table and must be filtered out by the caller.
  return reinterpret_cast<const std::int16_t*>(global::kWeaponPickupRounds)[weaponType];
}
// The pickup record of an index whose low 16 bits the caller checked against pickup::kCount.
inline std::uint8_t* pickupRecord(std::uint32_t index) {
  // The mask lets a handle with extra upper bits be passed unchanged: with a mask of 0xFFFF,
  // 0x00050003 selects record 3. The mask does not enforce the count, hence the caller's check.
  return reinterpret_cast<std::uint8_t*>(global::kPickups + (index & pickup::kIndexMask) * pickup::kSize);
}
inline Entity* pickupObject(const std::uint8_t* record) { return field<Entity*>(record, pickup::kObject); }
// The game keeps pickup positions as 16-bit integers, so a float coordinate has to be converted to
// the game's form before it is stored through this pointer.
inline std::int16_t* pickupPosition(std::uint8_t* record) {
  return &field<std::int16_t>(record, pickup::kPosition);
}
inline std::int32_t vehicleType(const CVehicle* v) { return field<std::int32_t>(v, vehicle::kType); }
inline const void* vehicleHandling(const CVehicle* v) { return field<const void*>(v, vehicle::kHandling); }
// Objects and vehicles keep their mass at the same place.
inline float entityMass(const Entity* e) { return field<float>(e, vehicle::kMass); }

// The first word of a host object with virtual methods: its virtual table.
inline std::uint32_t vtableOf(const void* object) { return field<std::uint32_t>(object, 0); }

// The graphics engine's records.
inline void* clumpFrame(const void* clump) { return field<void*>(clump, clump::kFrame); }
// The matrix lies inside the frame and is relative to the parent frame. After writing to it, call
// frameChanged, or the engine may go on using world matrices worked out from the old values.
inline float* frameModelling(void* frame) { return &field<float>(frame, frame::kModelling); }
inline void* atomicGeometry(const void* atomic) { return field<void*>(atomic, atomic::kGeometry); }
// The geometry's skin word, at the place the engine gave skins; 0 when it has none.
inline std::uint32_t geometrySkinWord(const void* geometry) {
  // Reads the word directly instead of asking the engine through geometrySkin. The offset is
  // fetched from the game at each call.
  return field<std::uint32_t>(geometry, static_cast<Offset>(geometrySkinOffset()));
}
inline std::int32_t hierarchyNodeCount(const void* h) {
  return field<std::int32_t>(h, hierarchy::kNodeCount);
}
// Typed as bytes because the readers below step through the entries by a stride in bytes.
inline std::uint8_t* hierarchyNodeInfo(const void* h) {
  return field<std::uint8_t*>(h, hierarchy::kNodeInfo);
}
// With a stride of 16, node 3 starts 48 bytes into the table. The node must lie between 0 and the
// hierarchy's node count, exclusive; nothing here checks it.
inline std::int32_t nodeInfoId(const std::uint8_t* info, std::uint32_t stride, std::int32_t node) {
  return field<std::int32_t>(info + stride * static_cast<std::uint32_t>(node), hierarchy::kNodeId);
}
// Loads the pointer stored in the record, while hierarchyMatrices obtains its result from an
// engine routine.
inline const void* hierarchyOwnMatrices(const void* h) { return field<const void*>(h, hierarchy::kMatrices); }
// A node's flags in a table of `stride` bytes an entry.
inline std::int32_t nodeInfoFlagsAt(const std::uint8_t* info, std::uint32_t stride, std::int32_t node) {
  return field<std::int32_t>(info + stride * static_cast<std::uint32_t>(node), hierarchy::kNodeFlags);
}
// The same lookup as nodeInfoFlagsAt, for tables whose entries have the engine's usual stride.
inline std::int32_t nodeInfoFlags(const std::uint8_t* info, std::int32_t node) {
  return field<std::int32_t>(info + hierarchy::kNodeInfoStride * static_cast<std::uint32_t>(node),
                             hierarchy::kNodeFlags);
}
// The first association link of a clump's animation data; null when it has none.
inline void* clumpFirstAnimLink(const void* clump, std::int32_t offset) {
  // A walk over the clump's animations starts here and goes on with animLinkNext. The clump must
  // not be null, because the offset is added to it untested.
  return field<void*>(clump, static_cast<Offset>(offset));
}
// Read the next link before doing anything that could free the present one.
inline void* animLinkNext(const void* link) { return field<void*>(link, animlink::kNext); }
inline float& animLinkBlendAmount(void* link) { return field<float>(link, animlink::kBlendAmount); }
inline float& animLinkBlendSpeed(void* link) { return field<float>(link, animlink::kBlendSpeed); }
inline std::uint16_t animLinkFlags(const void* link) { return field<std::uint16_t>(link, animlink::kFlags); }
inline std::uint16_t animLinkValueA(const void* link) {
  return field<std::uint16_t>(link, animlink::kValueA);
}
inline std::uint16_t animLinkValueB(const void* link) {
  return field<std::uint16_t>(link, animlink::kValueB);
}
// Associations and links have separate sets of offsets, so a pointer of one kind must not be given
// to the accessors of the other. The four association fields are references and can be changed
// while the animation plays.
inline float& associationBlendAmount(void* a) { return field<float>(a, association::kBlendAmount); }
inline float& associationBlendDelta(void* a) { return field<float>(a, association::kBlendDelta); }
inline float& associationTime(void* a) { return field<float>(a, association::kTime); }
inline float& associationSpeed(void* a) { return field<float>(a, association::kSpeed); }
// This count bounds the per-vertex arrays: positions, normals and texture coordinates, as well as
// the skin's weights and bone indices.
inline std::int32_t geometryVertexCount(const void* g) {
  return field<std::int32_t>(g, geometry::kVertexCount);
}
inline std::uint32_t geometryFormat(const void* g) { return field<std::uint32_t>(g, geometry::kFormat); }
// The number of holders that keep the geometry alive. geometryDestroy takes one off and frees the
// geometry with the last, so raising the count by hand has to be matched by one more
// geometryDestroy later.
inline std::uint16_t& geometryRefCount(void* g) { return field<std::uint16_t>(g, geometry::kRefCount); }
inline std::int32_t geometryTriangleCount(const void* g) {
  return field<std::int32_t>(g, geometry::kTriangleCount);
}
// Valid indices run from 0 to geometryMaterialCount - 1.
inline void* const* geometryMaterials(const void* g) { return field<void* const*>(g, geometry::kMaterials); }
inline std::int32_t geometryMaterialCount(const void* g) {
  return field<std::int32_t>(g, geometry::kMaterialCount);
}
// The list is embedded in the geometry, so this is an address inside it, fit for
// materialListAppend. Appending may move the array behind the list, so fetch geometryMaterials
// again afterwards.
inline void* geometryMaterialList(void* g) {
  return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(g) + geometry::kMaterialList);
}
// A triangle takes four 16-bit words, three vertex indices and a material index, so triangle 5
// begins at word 20.
inline std::uint16_t* geometryTriangles(const void* g) {
  return field<std::uint16_t*>(g, geometry::kTriangles);
}
inline float* geometryTexCoords(const void* g) { return field<float*>(g, geometry::kTexCoords); }
// A reference to the pointer itself, so a caller can exchange the header as well as read it.
inline void*& geometryMeshHeader(void* g) { return field<void*>(g, geometry::kMeshHeader); }
// Positions and normals belong to the morph target, not to the geometry, so reaching them takes
// two steps: this one, then morphPositions or morphNormals.
inline void* geometryMorphTarget(const void* g) { return field<void*>(g, geometry::kMorphTarget); }
inline float* morphPositions(const void* m) { return field<float*>(m, morphtarget::kPositions); }
inline float* morphNormals(const void* m) { return field<float*>(m, morphtarget::kNormals); }
// A model's collision model, or null.
inline void* modelCollision(const void* info) { return field<void*>(info, modelinfo::kCollisionModel); }
// The last step from a model to its shapes, after modelInfo and modelCollision. Both of those can
// give null, and this one does not test its argument.
inline const void* collisionData(const void* collisionModel) {
  return field<const void*>(collisionModel, modelinfo::kCollisionData);
}
// The distance between rows in bytes, which can exceed width times pixel size. textureFromPixels
// reads it while the raster is locked and falls back to the tight row size when it is not
// positive.
inline std::int32_t rasterStride(const void* r) { return field<std::int32_t>(r, raster::kStride); }
inline void* textureRaster(const void* t) { return field<void*>(t, texture::kRaster); }
// Filter mode and wrapping share this word, so one assignment sets them together and replaces what
// was there.
inline std::uint32_t& textureFilterAddressing(void* t) {
  return field<std::uint32_t>(t, texture::kFilterAddressing);
}
// Four bytes inside the material in the order red, green, blue, alpha; materialWithColor writes
// them this way.
inline std::uint8_t* materialColor(void* m) { return &field<std::uint8_t>(m, material::kColor); }
inline std::uint8_t materialAlpha(const void* m) { return field<std::uint8_t>(m, material::kAlpha); }
inline void* cameraFrame(const void* c) { return field<void*>(c, camera::kFrame); }
inline std::uint8_t atomicFlags(const void* a) { return field<std::uint8_t>(a, atomic::kFlags); }
inline void* atomicFrame(const void* a) { return field<void*>(a, atomic::kFrame); }
inline const float* morphSphereCentre(const void* m) { return &field<float>(m, morphtarget::kSphereCentre); }
inline float morphSphereRadius(const void* m) { return field<float>(m, morphtarget::kSphereRadius); }

// ---- Routines ------------------------------------------------------------------------
// Conventions: a routine that builds a task in task memory or works on a record is a method
// (thiscall); the rest are free routines (cdecl), the graphics engine's among them. Both are a
// reading of the host, to be checked on the real executable.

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
// The reverse of nodeInfoId. A bone id is a label and not a position, so it has to be turned into
// a node index before it can select a matrix. The engine answers -1 for an id the hierarchy lacks;
// test for it before indexing.
inline std::int32_t hierarchyNodeIndex(void* hierarchy, std::int32_t boneId) {
  return routineAt<std::int32_t(LW_CDECL*)(void*, std::int32_t)>(routine::kHierarchyNodeIndex)(hierarchy,
                                                                                               boneId);
}
inline void* clumpSkinnedAtomic(void* clump) {
  return routineAt<void*(LW_CDECL*)(void*)>(routine::kClumpSkinnedAtomic)(clump);
}
inline void* atomicSkinHierarchy(void* atomic) {
  return routineAt<void*(LW_CDECL*)(void*)>(routine::kAtomicSkinHierarchy)(atomic);
}

using AtomicCallback = void*(LW_CDECL*)(void* atomic, void* data);
// The callback runs before this returns, so `data` may point at the caller's locals. It must be
// cdecl and return the atomic to go on, since a null return ends the walk early.
inline void clumpForAllAtomics(void* clump, AtomicCallback callback, void* data) {
  routineAt<void*(LW_CDECL*)(void*, AtomicCallback, void*)>(routine::kClumpForAllAtomics)(clump, callback,
                                                                                          data);
}
// An unskinned geometry has no skin to return, so test for null before using the skin readers
// below.
inline void* geometrySkin(void* geometry) {
  return routineAt<void*(LW_CDECL*)(void*)>(routine::kGeometrySkin)(geometry);
}
// One matrix for each bone, skinBoneCount in all, owned by the skin.
inline const HostMatrix* skinInverseMatrices(void* skin) {
  return routineAt<const HostMatrix*(LW_CDECL*)(void*)>(routine::kSkinInverseMatrices)(skin);
}
inline std::int32_t skinBoneCount(void* skin) {
  return routineAt<std::int32_t(LW_CDECL*)(void*)>(routine::kSkinBoneCount)(skin);
}
// Four weights for each vertex: those of vertex 10 begin at float 40.
inline const float* skinWeights(void* skin) {
  return routineAt<const float*(LW_CDECL*)(void*)>(routine::kSkinWeights)(skin);
}
// One word for each vertex with four bone numbers packed a byte apiece, the lowest byte belonging
// to the first weight. Vertex 10 uses word 10.
inline const std::uint32_t* skinBoneIndices(void* skin) {
  return routineAt<const std::uint32_t*(LW_CDECL*)(void*)>(routine::kSkinBoneIndices)(skin);
}
// The engine copies the arrays.
inline void* skinCreate(std::int32_t vertices, std::int32_t bones, const float* weights,
                        const std::uint32_t* indices, const HostMatrix* inverseMatrices) {
  // Expects the layouts that skinWeights, skinBoneIndices and skinInverseMatrices return: four
  // floats and one word a vertex, one matrix a bone.
  return routineAt<void*(LW_CDECL*)(std::int32_t, std::int32_t, const float*, const std::uint32_t*,
                                    const HostMatrix*)>(routine::kSkinCreate)(vertices, bones, weights,
                                                                              indices, inverseMatrices);
}
inline void geometrySetSkin(void* geometry, void* skin) {
  routineAt<void*(LW_CDECL*)(void*, void*)>(routine::kGeometrySetSkin)(geometry, skin);
}
// The engine returns a new geometry already locked. Its arrays are filled through the accessors
// above, and geometryUnlock then makes it ready to draw.
inline void* geometryCreate(std::int32_t vertices, std::int32_t triangles, std::uint32_t format) {
  return routineAt<void*(LW_CDECL*)(std::int32_t, std::int32_t, std::uint32_t)>(routine::kGeometryCreate)(
      vertices, triangles, format);
}
// The flags name the parts about to change, so that unlocking knows what to rebuild.
inline void* geometryLock(void* geometry, std::int32_t flags) {
  return routineAt<void*(LW_CDECL*)(void*, std::int32_t)>(routine::kGeometryLock)(geometry, flags);
}
// Returns null when the engine could not finish the rebuild, so the result deserves a test before
// the geometry is used.
inline void* geometryUnlock(void* geometry) {
  return routineAt<void*(LW_CDECL*)(void*)>(routine::kGeometryUnlock)(geometry);
}
// The result is the material's index in the list, the number a triangle's material word must
// carry.
inline std::int32_t materialListAppend(void* list, void* material) {
  return routineAt<std::int32_t(LW_CDECL*)(void*, void*)>(routine::kMaterialListAppend)(list, material);
}
// For blocks the engine will later free itself. Such memory belongs to the engine's allocator and
// must not go to delete or free.
inline void* engineAlloc(std::uint32_t bytes) {
  return routineAt<void*(LW_CDECL*)(std::uint32_t)>(routine::kEngineAlloc)(bytes);
}
// The engine's next serial number for per-material triangle lists, kept in its instance.
inline std::uint16_t& meshSerial() {
  // Takes two reads: the offset of the mesh data from a global, then the 16-bit number in the
  // engine's instance. The instance must exist, as no null test is made. The result is a
  // reference, so a caller that uses a number can also advance it.
  return field<std::uint16_t>(graphicsEngine(),
                              static_cast<Offset>(at<std::int32_t>(global::kMeshModuleOffset)));
}
inline void clumpDestroy(void* clump) { routineAt<void(LW_CDECL*)(void*)>(routine::kClumpDestroy)(clump); }
inline void geometryDestroy(void* geometry) {
  routineAt<void(LW_CDECL*)(void*)>(routine::kGeometryDestroy)(geometry);
}
// The atomic takes its own reference to the new geometry and drops the one to the old. A caller
// that created the geometry still holds its first reference and gives it back with
// geometryDestroy.
inline void atomicSetGeometry(void* atomic, void* geometry, std::uint32_t flags) {
  routineAt<void*(LW_CDECL*)(void*, void*, std::uint32_t)>(routine::kAtomicSetGeometry)(atomic, geometry,
                                                                                        flags);
}
// The clone belongs to the caller and ends with clumpDestroy. It shares its geometries with the
// source, so changing vertices through one shows in both unless the geometry is replaced first.
inline void* clumpClone(void* clump) {
  return routineAt<void*(LW_CDECL*)(void*)>(routine::kClumpClone)(clump);
}
inline void* clumpSkinHierarchy(void* clump) {
  return routineAt<void*(LW_CDECL*)(void*)>(routine::kClumpSkinHierarchy)(clump);
}
// Every atomic of the clump follows the hierarchy, through the game's own per-atomic callback.
inline void clumpAtomicsTakeHierarchy(void* clump, void* hierarchy) {
  // The callback is a game routine, so only its address is passed, cast to a pointer, and the
  // hierarchy travels as the callback's data.
  routineAt<void*(LW_CDECL*)(void*, void*, void*)>(routine::kClumpForAllAtomics)(
      clump, reinterpret_cast<void*>(static_cast<std::uintptr_t>(routine::kAtomicTakeHierarchy)), hierarchy);
}
inline void clumpRender(void* clump) { routineAt<void*(LW_CDECL*)(void*)>(routine::kClumpRender)(clump); }
// Needed after a write through frameModelling.
inline void frameChanged(void* frame) { routineAt<void*(LW_CDECL*)(void*)>(routine::kFrameChanged)(frame); }

inline void pedPrepareForPose(CPed* p) {
  routineAt<void(LW_THISCALL*)(CPed*)>(routine::kPedPrepareForPose)(p);
}
inline void pedHandBack(CPed* p) { routineAt<void(LW_THISCALL*)(CPed*)>(routine::kPedHandBack)(p); }
// A free routine by the reading of its call site; to be checked first on the real game.
inline bool knockOffBike(CVehicle* bike, float force, std::int32_t zero, CPed* attacker,
                         const float* position, const float* velocity) {
  // The result is read as one byte and compared with 0, because a routine returning a byte-sized
  // truth value need not clear the rest of the register. lineOfSight and waterLevel do the same.
  return routineAt<std::uint8_t(LW_CDECL*)(CVehicle*, float, std::int32_t, CPed*, const float*,
                                           const float*)>(routine::kKnockOffBike)(bike, force, zero, attacker,
                                                                                  position, velocity) != 0;
}
// Takes a weapon type, whereas pedWeapon takes a slot; the two numbers are not interchangeable.
inline void removeWeapon(CPed* p, std::int32_t weaponType) {
  routineAt<void(LW_THISCALL*)(CPed*, std::int32_t)>(routine::kRemoveWeapon)(p, weaponType);
}
inline std::int32_t createPickup(float x, float y, float z, std::int32_t weaponType, std::int32_t kind,
                                 std::int32_t rounds) {
  // The last two arguments are fixed at 0. The result is a handle whose low bits select the
  // record, to be checked against pickup::kCount before pickupRecord is called.
  return routineAt<std::int32_t(LW_CDECL*)(float, float, float, std::int32_t, std::int32_t, std::int32_t,
                                           std::int32_t, std::int32_t)>(routine::kCreatePickup)(
      x, y, z, weaponType, kind, rounds, 0, 0);
}
inline void pickupMoved(Entity* object) {
  routineAt<void(LW_THISCALL*)(Entity*)>(routine::kPickupMoved)(object);
}
inline void objectDamage(Entity* object, float amount, const float* point, const float* direction, Entity* by,
                         std::int32_t weaponType) {
  routineAt<void(LW_THISCALL*)(Entity*, float, const float*, const float*, Entity*, std::int32_t)>(
      routine::kObjectDamage)(object, amount, point, direction, by, weaponType);
}
// The object's own method for having been struck (a slot of its virtual table).
inline void objectStruck(Entity* object) {
  // The routine is looked up in the object's own table, so a derived kind of object runs its own
  // version. The object must be live, since its first word is followed without a test.
  const std::uintptr_t* table = reinterpret_cast<const std::uintptr_t*>(vtableOf(object));
  reinterpret_cast<void(LW_THISCALL*)(Entity*, std::int32_t)>(table[object::kStruckSlot])(object, 0);
}
inline void objectPush(Entity* object, float x, float y, float z) {
  routineAt<void(LW_THISCALL*)(Entity*, float, float, float)>(routine::kObjectPush)(object, x, y, z);
}
// Runs on the camera object at its fixed address, with the three trailing arguments fixed at 0.
inline void cameraShake(float amount) {
  routineAt<void(LW_THISCALL*)(void*, float, std::int32_t, std::int32_t, std::int32_t)>(
      routine::kCameraShake)(reinterpret_cast<void*>(global::kCamera), amount, 0, 0, 0);
}

inline void waterSplash(const float* point) {
  routineAt<void(LW_THISCALL*)(void*, const float*)>(routine::kWaterSplash)(effects(), point);
}

inline void entityMoved(Entity* e) { routineAt<void(LW_THISCALL*)(Entity*)>(routine::kEntityMoved)(e); }
inline void setPosition(Entity* e, float x, float y, float z) {
  routineAt<void(LW_THISCALL*)(Entity*, float, float, float)>(routine::kSetPosition)(e, x, y, z);
}

// The height is the return value and success is reported separately through `found`. Test that
// byte before using the height.
inline float groundUnderPoint(float x, float y, float z, std::uint8_t* found) {
  return routineAt<float(LW_CDECL*)(float, float, float, std::uint8_t*, std::int32_t)>(
      routine::kGroundUnderPoint)(x, y, z, found, 0);
}
inline float groundAt(float x, float y) {
  return routineAt<float(LW_CDECL*)(float, float)>(routine::kGroundAt)(x, y);
}
// The answer says whether something was struck; use `hit` and `hitEntity` only when it is true.
// The eight switches are passed on in order.
inline bool lineOfSight(const float* from, const float* to, HitRecord* hit, Entity** hitEntity, bool f1,
                        bool f2, bool f3, bool f4, bool f5, bool f6, bool f7, bool f8) {
  return routineAt<std::uint8_t(LW_CDECL*)(const float*, const float*, HitRecord*, Entity**, bool, bool, bool,
                                           bool, bool, bool, bool, bool)>(routine::kLineOfSight)(
             from, to, hit, hitEntity, f1, f2, f3, f4, f5, f6, f7, f8) != 0;
}
// Use `level` only when the result is true.
inline bool waterLevel(float x, float y, float z, float* level) {
  return routineAt<std::uint8_t(LW_CDECL*)(float, float, float, float*, std::int32_t, std::int32_t)>(
             routine::kWaterLevel)(x, y, z, level, 0, 0) != 0;
}

// The first of three steps: memory from here, a task built in it by one of the builders below,
// then giveTask. The size must cover the whole task record, and a null result has to be caught
// before a builder writes into it.
inline void* taskMemory(std::uint32_t size) {
  return routineAt<void*(LW_CDECL*)(std::uint32_t)>(routine::kTaskMemory)(size);
}
// Runs the game's constructor on raw memory, which is why the memory is passed as `this`. The
// returned pointer is what giveTask expects.
inline void* buildPlayAnimTask(void* memory, std::int32_t group, std::int32_t animId, float blend,
                               std::uint8_t flag) {
  return routineAt<void*(LW_THISCALL*)(void*, std::int32_t, std::int32_t, float, std::uint8_t)>(
      routine::kPlayAnimTask)(memory, group, animId, blend, flag);
}
inline void* buildFallTask(void* memory, std::int32_t anim, std::int32_t timeMs) {
  return routineAt<void*(LW_THISCALL*)(void*, std::int32_t, std::int32_t)>(routine::kFallTask)(memory, anim,
                                                                                               timeMs);
}
// pedTaskManager supplies the first argument and can return null, which is not tested here.
inline void giveTask(void* taskManager, void* task, std::int32_t a, std::int32_t b) {
  routineAt<void(LW_THISCALL*)(void*, void*, std::int32_t, std::int32_t)>(routine::kGiveTask)(taskManager,
                                                                                              task, a, b);
}
// Gives the association for the accessors above, or null when the clump is not playing that
// animation.
inline void* runningAnim(void* clump, std::int32_t animId) {
  return routineAt<void*(LW_CDECL*)(void*, std::int32_t)>(routine::kRunningAnim)(clump, animId);
}
inline void* startAnim(void* clump, std::int32_t group, std::int32_t animId, float blend) {
  return routineAt<void*(LW_CDECL*)(void*, std::int32_t, std::int32_t, float)>(routine::kStartAnim)(
      clump, group, animId, blend);
}

// Can be negative for a name the game does not know; animBlockLoaded and animBlockAddRef do not
// check for it.
inline std::int32_t animBlockIndex(const char* name) {
  return routineAt<std::int32_t(LW_CDECL*)(const char*)>(routine::kAnimBlockIndex)(name);
}
// Only queues the request; loadRequested does the loading, so the two belong together in that
// order.
inline void requestModel(std::int32_t id, std::int32_t flags) {
  routineAt<void(LW_CDECL*)(std::int32_t, std::int32_t)>(routine::kRequestModel)(id, flags);
}
inline void loadRequested(std::int32_t onlyPriority) {
  routineAt<void(LW_CDECL*)(std::int32_t)>(routine::kLoadRequested)(onlyPriority);
}
// Holds the block in memory while its animations are in use. Call it once the block is loaded.
inline void animBlockAddRef(std::int32_t index) {
  routineAt<void(LW_CDECL*)(std::int32_t)>(routine::kAnimBlockAddRef)(index);
}
inline void playerControlSwitch(void* intelligence, std::int32_t on) {
  routineAt<void(LW_CDECL*)(void*, std::int32_t)>(routine::kPlayerControlSwitch)(intelligence, on);
}

// The graphics engine. Its routines are free functions with stack arguments.
inline const float* frameWorldMatrix(void* frame) {
  // The frame's placement in the world with its parents' included, unlike frameModelling. The
  // engine brings it up to date when needed and keeps ownership, so copy it if it must outlast a
  // change to the frame.
  return routineAt<const float*(LW_CDECL*)(void*)>(routine::kFrameWorldMatrix)(frame);
}
inline void* rasterCreate(std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t type) {
  return routineAt<void*(LW_CDECL*)(std::int32_t, std::int32_t, std::int32_t, std::int32_t)>(
      routine::kRasterCreate)(width, height, depth, type);
}
// A non-null result must be followed by rasterUnlock. Step from row to row with rasterStride, not
// with the width.
inline std::uint8_t* rasterLock(void* r, std::int32_t level, std::int32_t mode) {
  return routineAt<std::uint8_t*(LW_CDECL*)(void*, std::int32_t, std::int32_t)>(routine::kRasterLock)(
      r, level, mode);
}
inline void rasterUnlock(void* r) { routineAt<void*(LW_CDECL*)(void*)>(routine::kRasterUnlock)(r); }
// On success the texture takes over the raster and textureDestroy releases both, so the raster is
// not destroyed separately.
inline void* textureFromRaster(void* r) {
  return routineAt<void*(LW_CDECL*)(void*)>(routine::kTextureFromRaster)(r);
}
inline void* materialCreate() { return routineAt<void*(LW_CDECL*)()>(routine::kMaterialCreate)(); }
// The material takes its own reference to the texture; the caller keeps the one it had.
inline void materialSetTexture(void* m, void* t) {
  routineAt<void*(LW_CDECL*)(void*, void*)>(routine::kMaterialSetTexture)(m, t);
}
// Gives back one reference, so a material that something else still holds stays alive.
inline void materialDestroy(void* m) {
  routineAt<std::int32_t(LW_CDECL*)(void*)>(routine::kMaterialDestroy)(m);
}
inline void textureDestroy(void* t) {
  routineAt<std::int32_t(LW_CDECL*)(void*)>(routine::kTextureDestroy)(t);
}
// The engine's render-state function, or null when the engine gives none.
using RenderStateSetFn = std::int32_t(LW_CDECL*)(std::int32_t state, void* value);
inline RenderStateSetFn renderStateFunction() {
  void* e = graphicsEngine();
  // The function pointer is stored in the engine's instance, so it is looked up at each call and
  // needs the instance to exist.
  return e ? field<RenderStateSetFn>(e, engine::kRenderStateSet) : nullptr;
}
// The engine's function that reads a render state into the variable, or null.
using RenderStateGetFn = std::int32_t(LW_CDECL*)(std::int32_t state, void* value);
// Here `value` is the address of the variable to fill, while the setter takes the value itself in
// the same parameter.
inline RenderStateGetFn renderStateGetFunction() {
  void* e = graphicsEngine();
  return e ? field<RenderStateGetFn>(e, engine::kRenderStateGet) : nullptr;
}
inline const char* frameName(void* frame) {
  return routineAt<const char*(LW_CDECL*)(void*)>(routine::kFrameName)(frame);
}
// The returned byte has to be kept and handed to pedLightingReset once the ped is drawn, so the
// two calls form a pair around the drawing.
inline std::uint8_t pedLightingSetup(CPed* p) {
  return routineAt<std::uint8_t(LW_THISCALL*)(CPed*)>(routine::kPedLightingSetup)(p);
}
inline void pedLightingReset(CPed* p, std::uint8_t saved) {
  routineAt<void(LW_THISCALL*)(CPed*, std::uint8_t)>(routine::kPedLightingReset)(p, saved);
}
// Opens a batch: a non-null result is followed by the draw and then im3dEnd, a null one by
// neither. The vertices must stay where they are until im3dEnd. drawIm3D passes a null matrix, for
// vertices already in world space.
inline void* im3dTransform(void* vertices, std::uint32_t count, void* matrix, std::uint32_t flags) {
  return routineAt<void*(LW_CDECL*)(void*, std::uint32_t, void*, std::uint32_t)>(routine::kIm3DTransform)(
      vertices, count, matrix, flags);
}
// `count` is the number of indices, so two triangles need 6. Indices are 16 bits wide and reach no
// further than vertex 65535.
inline void im3dRenderIndexed(std::int32_t primitive, std::uint16_t* indices, std::int32_t count) {
  routineAt<std::int32_t(LW_CDECL*)(std::int32_t, std::uint16_t*, std::int32_t)>(routine::kIm3DRenderIndexed)(
      primitive, indices, count);
}
inline void im3dEnd() { routineAt<std::int32_t(LW_CDECL*)()>(routine::kIm3DEnd)(); }

// 2-D drawing. A rectangle is {left, bottom, right, top} in screen pixels (bottom the larger y), a
// colour {red, green, blue, alpha}; a sprite is a record whose first word is its texture.
inline void drawRect2D(const float* rect, const std::uint8_t* rgba) {
  // A box 100 wide and 20 high with its top left corner at (10, 30) is {10, 50, 110, 30}.
  routineAt<void(LW_CDECL*)(const float*, const std::uint8_t*)>(routine::kDrawRect2D)(rect, rgba);
}
// `sprite` is the address of the word that holds the texture, not the texture itself.
inline void drawSprite2D(void* sprite, const float* rect, const std::uint8_t* rgba) {
  routineAt<void(LW_THISCALL*)(void*, const float*, const std::uint8_t*)>(routine::kDrawSprite2D)(sprite,
                                                                                                  rect, rgba);
}
// These vertices are already in screen space and skip any transform, so they must carry their own
// depth values; screenZ and screenRhw give the ones the game uses.
inline void im2dRenderPrimitive(std::int32_t primitive, void* vertices, std::int32_t count) {
  routineAt<std::int32_t(LW_CDECL*)(std::int32_t, void*, std::int32_t)>(routine::kIm2DRenderPrimitive)(
      primitive, vertices, count);
}

}  // namespace host
