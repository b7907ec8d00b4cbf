#pragma once
// Fixed addresses in the supported host executable. Every host address the plugin uses is
// named here once; code reaches it through access.h (globals, routines) or hooksites.h.
#include <cstdint>

namespace host {

using Address = std::uintptr_t;

namespace global {
constexpr Address kFrameCounter = 0xB7CB4C;        // u32, one more per frame
constexpr Address kGameTimeMs = 0xB7CB84;          // u32 milliseconds
constexpr Address kTimeStep = 0xB7CB5C;            // float, 1/50 s units
constexpr Address kTimeScale = 0xB7CB64;           // float
constexpr Address kPlayerPed = 0xB7CD98;           // CPed*
constexpr Address kLineOfSightIgnore = 0xB7CD68;   // Entity* skipped by the line test
constexpr Address kPedPool = 0xB74490;             // Pool*
constexpr Address kVehiclePool = 0xB74494;         // Pool*
constexpr Address kObjectPool = 0xB7449C;          // Pool*
constexpr Address kModelInfos = 0xA9B0C8;          // void*[kModelInfoCount]
constexpr Address kClumpAnimOffset = 0xB5F878;     // i32: where a clump keeps its animation data
constexpr Address kGeometrySkinOffset = 0xC978A8;  // i32: where a geometry keeps its skin word
constexpr Address kGraphicsEngine = 0xC97B24;      // pointer to the graphics engine's instance
constexpr Address kFireArray = 0xB71F80;           // the game's fires (fire::kCount records)
constexpr Address kEffects = 0xA9AE00;             // the effects object of blood and splashes
constexpr Address kMeshModuleOffset = 0xC9B8C0;    // i32: where the engine's instance keeps the mesh serial
constexpr Address kExplosionList = 0xC88950;       // explosion::kCount records of explosion::kSize
constexpr Address kPadSteer = 0xB73474;            // i16: the player's controls, two pad values
constexpr Address kPadAccelerate = 0xB73478;       // i16
constexpr Address kPickups = 0x9788C0;             // pickup::kCount records of pickup::kSize bytes
constexpr Address kWeaponPickupRounds = 0x8A5F50;  // i16 per weapon type: rounds a pickup of it holds
constexpr Address kCamera = 0xB6F028;              // the camera object
constexpr Address kScreenWidth = 0xC17044;         // i32 pixels
constexpr Address kScreenHeight = 0xC17048;        // i32 pixels
constexpr Address kScreenZ = 0xC80460;             // float: the z of 2-D vertices
constexpr Address kScreenRhw = 0xC80464;           // float: the rhw of 2-D vertices
// The player's pad state, in three blocks: zeroed, the player's ped does nothing this frame.
constexpr Address kPadBlockA = 0xB73458;  // 4 bytes
constexpr Address kPadBlockB = 0xB73460;  // 44 bytes
constexpr Address kPadBlockC = 0xB73490;  // 40 bytes
// Words of the pad the fight reads and empties (i16 each).
constexpr Address kPadMoveX = 0xB73458;  // movement, negative = left
constexpr Address kPadMoveY = 0xB7345A;
constexpr Address kPadMeleeWords[] = {0xB73464, 0xB7347A, 0xB73494, 0xB734AA};  // the game's own melee
constexpr Address kPadSpaceWords[] = {0xB73474, 0xB734A4};                      // what the space bar does
// Raised while the player may not act for himself; all zero lets the fight run.
constexpr Address kControlFlags = 0xB73566;  // byte
constexpr Address kBusyByte = 0xBA67A4;      // byte
constexpr Address kStateIndex = 0xA476AC;    // i32, a byte offset into kStateTable
constexpr Address kStateTable = 0xA49960;
// The loaded byte of animation block i lies at kAnimBlockLoaded + kAnimBlockStride x i.
constexpr Address kAnimBlockLoaded = 0xB5D4B0;
constexpr std::uint32_t kAnimBlockStride = 32;
constexpr std::int32_t kAnimBlockStreamBase = 25575;  // a block's streaming id is its index plus this
// What the blood effects read of the scene
constexpr Address kSceneCamera =
    0xC1703C;                        // pointer to the engine camera that draws the scene, its frame at +4
constexpr Address kRain = 0xC81324;  // float, 0 dry .. 1 full rain
constexpr Address kLightValid = 0xC886E8;        // i32, non-zero while the light data holds
constexpr Address kLightAmbient = 0xC886D4;      // three floats, red, green, blue
constexpr Address kLightOnObjects = 0xC886C4;    // three floats, red, green, blue
constexpr Address kGameBloodTexture = 0xC40400;  // the game's own blood texture, or null
}  // namespace global

namespace routine {
// Skeletons
constexpr Address kClumpHierarchy = 0x734A40;       // clump -> animation hierarchy or null
constexpr Address kHierarchyMatrices = 0x7C5120;    // hierarchy -> 64-byte node matrices
constexpr Address kHierarchyNodeIndex = 0x7C51A0;   // (hierarchy, bone id) -> node index, < 0 when absent
constexpr Address kClumpSkinnedAtomic = 0x734820;   // clump -> skinned atomic
constexpr Address kAtomicSkinHierarchy = 0x7C7540;  // atomic -> the hierarchy its skin follows
constexpr Address kClumpForAllAtomics = 0x749B70;   // (clump, callback, data): each atomic until null
constexpr Address kGeometrySkin = 0x7C7550;         // geometry -> its skin or null
constexpr Address kSkinBoneCount = 0x7C77E0;        // skin -> its bone count
constexpr Address kSkinWeights = 0x7C77F0;          // skin -> four floats a vertex, or null
constexpr Address kSkinBoneIndices = 0x7C7800;      // skin -> four bone bytes a vertex, or null
constexpr Address kSkinCreate = 0x7C75B0;  // (vertices, bones, weights, indices, inverse matrices) -> skin
constexpr Address kGeometrySetSkin = 0x7C7560;      // (geometry, skin) -> geometry
constexpr Address kSkinInverseMatrices = 0x7C7810;  // skin -> 64-byte inverse bind matrices, one a node
constexpr Address kClumpDestroy = 0x74A310;         // clump -> destroys it with its atomics
constexpr Address kGeometryDestroy = 0x74CCC0;      // geometry -> drops one reference
constexpr Address kAtomicSetGeometry = 0x749D40;    // (atomic, geometry, flags): takes its own reference
constexpr Address kClumpClone = 0x749F70;           // clump -> a copy with its own frames and atomics
constexpr Address kClumpSkinHierarchy = 0x734B10;   // clump -> the hierarchy of its skinned atomic or null
constexpr Address kAtomicTakeHierarchy = 0x4C4EF0;  // callback (atomic, hierarchy): its skin follows it
constexpr Address kClumpRender = 0x749B20;          // clump -> draws its atomics
constexpr Address kFrameChanged = 0x7F0910;         // frame -> marked for the engine's update
// Geometry
constexpr Address kGeometryCreate = 0x74CA90;      // (vertices, triangles, format) -> geometry, locked
constexpr Address kGeometryLock = 0x74C7D0;        // (geometry, lock flags) -> geometry
constexpr Address kGeometryUnlock = 0x74C800;      // geometry -> geometry
constexpr Address kMaterialListAppend = 0x74E350;  // (material list, material) -> index; takes a reference
constexpr Address kEngineAlloc = 0x758920;         // (bytes) -> memory the engine frees with its object
// Entities
constexpr Address kEntityMoved = 0x532B00;  // method: the entity's frame changed
constexpr Address kSetPosition = 0x542560;  // method: (x, y, z) into the entity's matrix
// Peds
constexpr Address kPedPrepareForPose = 0x532B20;  // method: before the plugin poses the ped itself
constexpr Address kPedHandBack = 0x5E1950;        // method: the game takes a living ped back
constexpr Address kKnockOffBike = 0x6B5A10;       // (bike, force, 0, attacker, position*, velocity*) -> byte
constexpr Address kRemoveWeapon = 0x5E62B0;       // method: (weapon type) taken from the ped
// Pickups and objects
constexpr Address kCreatePickup = 0x457380;  // (x, y, z, weapon type, kind, rounds, 0, 0) -> index, < 0: none
constexpr Address kPickupMoved = 0x446F90;   // method of a pickup's object: it was moved
constexpr Address kObjectDamage = 0x5A0D90;  // method: (amount, point*, direction*, by entity, weapon)
constexpr Address kObjectPush = 0x5429F0;    // method: (x, y, z) added to the object's move speed
// Camera
constexpr Address kCameraShake = 0x50A9F0;  // method of the camera: (amount, 0, 0, 0)
// Effects
constexpr Address kWaterSplash = 0x4A1070;  // method of the effects object: (point*)
// World queries
constexpr Address kGroundUnderPoint = 0x5696C0;  // (x, y, z, found byte*, 0) -> height
constexpr Address kGroundAt = 0x569660;          // (x, y) -> height
constexpr Address kLineOfSight = 0x56BA00;       // (from, to, hit, entity*, eight flags) -> hit
constexpr Address kWaterLevel = 0x6EB690;        // (x, y, z, level*, 0, 0) -> water found
// Tasks and animations
constexpr Address kTaskMemory = 0x61A5A0;    // (size) -> memory for a task
constexpr Address kPlayAnimTask = 0x61A8B0;  // builds a play-animation task in task memory
constexpr Address kFallTask = 0x678700;      // builds a fall task in task memory
constexpr Address kGiveTask = 0x681AF0;      // hands a task to a task manager
constexpr Address kRunningAnim = 0x4D68B0;   // (clump, animation id) -> association
constexpr Address kStartAnim = 0x4D4610;     // (clump, group, id, blend) -> association
// Animation blocks and the player's controls
constexpr Address kAnimBlockIndex = 0x4D3990;       // (name) -> block index, < 0 when unknown
constexpr Address kRequestModel = 0x4087E0;         // (streaming id, flags)
constexpr Address kLoadRequested = 0x40EA10;        // (0): streams in what was requested, now
constexpr Address kAnimBlockAddRef = 0x4D3FB0;      // (block index)
constexpr Address kPlayerControlSwitch = 0x601640;  // (player intelligence, 1 on)
// Graphics engine
constexpr Address kFrameWorldMatrix = 0x7F0990;    // frame -> its world matrix or null
constexpr Address kRasterCreate = 0x7FB230;        // (width, height, depth, type) -> raster
constexpr Address kRasterLock = 0x7FB2D0;          // (raster, level, mode) -> pixels or null
constexpr Address kRasterUnlock = 0x7FAEC0;        // raster -> raster
constexpr Address kTextureFromRaster = 0x7F37C0;   // raster -> texture holding it
constexpr Address kMaterialCreate = 0x74D990;      // () -> material
constexpr Address kMaterialSetTexture = 0x74DBC0;  // (material, texture) -> material; takes a reference
constexpr Address kMaterialDestroy = 0x74DA20;     // material -> drops one reference
constexpr Address kTextureDestroy = 0x7F3820;      // texture -> drops one reference
constexpr Address kIm3DTransform = 0x7EF450;       // (vertices, count, matrix, flags) -> non-null
constexpr Address kIm3DRenderIndexed = 0x7EF550;   // (primitive type, indices, count)
constexpr Address kIm3DEnd = 0x7EF520;
// 2-D drawing
constexpr Address kDrawRect2D = 0x727B60;    // (rect {left, bottom, right, top}*, colour {r, g, b, a}*)
constexpr Address kDrawSprite2D = 0x728350;  // method of a sprite {texture}: (rect*, colour*)
constexpr Address kIm2DRenderPrimitive = 0x734E90;  // (primitive type, screen vertices, count)
constexpr Address kFrameName = 0x72FB30;            // frame -> its name, or null
// Peds drawn outside their own render
constexpr Address kPedLightingSetup = 0x553F00;  // method: sets the ped's lighting -> byte
constexpr Address kPedLightingReset = 0x5533B0;  // method: (that byte) puts it back
}  // namespace routine

namespace vtable {
constexpr Address kPed = 0x86C380;         // the CPed virtual table
constexpr Address kFallTask = 0x870454;    // first word of a fall task the host built
constexpr unsigned kPedPreRenderSlot = 7;  // the ped pre-render routine's slot
}  // namespace vtable

// The routines the plugin hooks; the bytes it expects at each are in hooksites.h.
namespace site {
constexpr Address kDamage = 0x73A530;
constexpr Address kPedPreRender = 0x5E8A20;
constexpr Address kPedRender = 0x5E7680;
constexpr Address kExplosion = 0x56B790;
constexpr Address kBulletImpact = 0x73B550;
constexpr Address kWorldUpdate = 0x553910;
constexpr Address kSceneRender = 0x53DF40;
constexpr Address kPlayerControl = 0x60EA90;
constexpr Address kGroundShadow = 0x706F60;
constexpr Address kBloodParticles = 0x49EB00;
constexpr Address kBloodShadowJump = 0x70BA00;  // a 5-byte relative jump, retargeted
constexpr Address kPedHitByVehicle = 0x5F0360;
constexpr Address kHudDraw = 0x58FAE0;
}  // namespace site

namespace vtable {
// The two words that identify the supported executable: slot 0, and slot 7, which must be
// the pre-render routine that the plugin hooks.
constexpr Address kPedSlot0 = kPed;
constexpr Address kPedSlot7 = kPed + 4 * kPedPreRenderSlot;
constexpr std::uint32_t kPedSlot0Expected = 0x5E8CD0;
constexpr std::uint32_t kPedSlot7Expected = site::kPedPreRender;
}  // namespace vtable

}  // namespace host
