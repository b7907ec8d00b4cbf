#pragma once
// Where the stand-in host keeps things in the game's address range. This is the host's side
// of the layout, written from the game's description on its own rather than taken from the
// plugin's headers, so that a wrong address in the plugin shows up as a failed test instead
// of being mirrored here.
#include <cstdint>

namespace hostsim::layout {

// The executable's image range: mapped read-write-execute before anything else runs.
constexpr std::uint32_t kImageBegin = 0x00400000;
constexpr std::uint32_t kImageEnd = 0x00D00000;
// Its code section: execute-read once the routines are laid, as the game's code is.
constexpr std::uint32_t kCodeBegin = 0x00401000;
constexpr std::uint32_t kCodeEnd = 0x00858000;
constexpr std::uint8_t kTrapFill = 0xCC;  // int3: a stray jump into unwritten memory traps

// Globals
constexpr std::uint32_t kFrameCounter = 0xB7CB4C;
constexpr std::uint32_t kGameTimeMs = 0xB7CB84;
constexpr std::uint32_t kTimeStep = 0xB7CB5C;
constexpr std::uint32_t kTimeScale = 0xB7CB64;
constexpr std::uint32_t kPlayerPed = 0xB7CD98;
constexpr std::uint32_t kLineOfSightIgnore = 0xB7CD68;
constexpr std::uint32_t kPedPool = 0xB74490;
constexpr std::uint32_t kVehiclePool = 0xB74494;
constexpr std::uint32_t kObjectPool = 0xB7449C;
constexpr std::uint32_t kModelInfos = 0xA9B0C8;
constexpr std::uint32_t kModelInfoCount = 20000;
constexpr std::uint32_t kClumpAnimOffsetGlobal = 0xB5F878;     // i32
constexpr std::uint32_t kGeometrySkinOffsetGlobal = 0xC978A8;  // i32
constexpr std::uint32_t kGraphicsEngineGlobal = 0xC97B24;      // the engine's instance
constexpr std::uint32_t kFireArray = 0xB71F80;                 // kFireCount fires of kFireSize bytes
constexpr std::uint32_t kFireCount = 60;
constexpr std::uint32_t kFireSize = 40;
constexpr std::uint8_t kFireBurning = 0x1;    // in a fire's first byte
constexpr std::uint32_t kEffects = 0xA9AE00;  // the effects object
constexpr std::uint32_t kPickups = 0x9788C0;  // kPickupCount records of kPickupSize bytes
constexpr std::uint32_t kPickupCount = 620;
constexpr std::uint32_t kPickupSize = 32;
constexpr std::uint32_t kWeaponPickupRounds = 0x8A5F50;  // i16 per weapon type
constexpr std::uint32_t kWeaponTypeCount = 64;
constexpr std::uint32_t kCamera = 0xB6F028;  // the camera object
constexpr std::uint32_t kCameraSize = 0x100;
constexpr std::uint32_t kScreenWidth = 0xC17044;   // i32
constexpr std::uint32_t kScreenHeight = 0xC17048;  // i32
constexpr std::uint32_t kScreenZ = 0xC80460;       // float: z of 2-D vertices
constexpr std::uint32_t kScreenRhw = 0xC80464;     // float: rhw of 2-D vertices
// The scene the blood effects see (blood_scene.h)
constexpr std::uint32_t kSceneCamera = 0xC1703C;   // the engine camera that draws the scene; its frame at +4
constexpr std::uint32_t kRain = 0xC81324;          // float
constexpr std::uint32_t kLightValid = 0xC886E8;    // i32
constexpr std::uint32_t kLightAmbient = 0xC886D4;  // three floats
constexpr std::uint32_t kLightOnObjects = 0xC886C4;    // three floats
constexpr std::uint32_t kGameBloodTexture = 0xC40400;  // the game's blood texture

// Memory read by the first instructions of hooked routines.
constexpr std::uint32_t kWorldUpdateState = 0xB76840;  // dword loaded by the world update
constexpr std::uint32_t kSceneRenderConst = 0xC8132C;  // float loaded by the scene render
constexpr std::uint32_t kHudFlag = 0xA43088;           // byte compared by the HUD draw

// Routines the plugin calls, by their game addresses.
constexpr std::uint32_t kClumpHierarchy = 0x734A40;
constexpr std::uint32_t kHierarchyMatrices = 0x7C5120;
constexpr std::uint32_t kHierarchyNodeIndex = 0x7C51A0;
constexpr std::uint32_t kClumpSkinnedAtomic = 0x734820;
constexpr std::uint32_t kAtomicSkinHierarchy = 0x7C7540;
constexpr std::uint32_t kClumpForAllAtomics = 0x749B70;
constexpr std::uint32_t kFrameWorldMatrix = 0x7F0990;
constexpr std::uint32_t kGeometrySkin = 0x7C7550;
constexpr std::uint32_t kSkinBoneCount = 0x7C77E0;
constexpr std::uint32_t kSkinWeights = 0x7C77F0;
constexpr std::uint32_t kSkinBoneIndices = 0x7C7800;
constexpr std::uint32_t kSkinInverseMatrices = 0x7C7810;
constexpr std::uint32_t kGroundUnderPoint = 0x5696C0;
constexpr std::uint32_t kGroundAt = 0x569660;
constexpr std::uint32_t kLineOfSight = 0x56BA00;
constexpr std::uint32_t kWaterLevel = 0x6EB690;
constexpr std::uint32_t kTaskMemory = 0x61A5A0;
constexpr std::uint32_t kPlayAnimTask = 0x61A8B0;
constexpr std::uint32_t kFallTask = 0x678700;
constexpr std::uint32_t kGiveTask = 0x681AF0;
constexpr std::uint32_t kRunningAnim = 0x4D68B0;
constexpr std::uint32_t kStartAnim = 0x4D4610;
constexpr std::uint32_t kEntityMoved = 0x532B00;
constexpr std::uint32_t kSetPosition = 0x542560;
constexpr std::uint32_t kRasterCreate = 0x7FB230;
constexpr std::uint32_t kRasterLock = 0x7FB2D0;
constexpr std::uint32_t kRasterUnlock = 0x7FAEC0;
constexpr std::uint32_t kTextureCreate = 0x7F37C0;
constexpr std::uint32_t kTextureDestroy = 0x7F3820;
constexpr std::uint32_t kMaterialCreate = 0x74D990;
constexpr std::uint32_t kMaterialSetTexture = 0x74DBC0;
constexpr std::uint32_t kMaterialDestroy = 0x74DA20;
constexpr std::uint32_t kIm3DTransform = 0x7EF450;
constexpr std::uint32_t kIm3DRenderIndexed = 0x7EF550;
constexpr std::uint32_t kIm3DEnd = 0x7EF520;
constexpr std::uint32_t kDrawRect2D = 0x727B60;
constexpr std::uint32_t kDrawSprite2D = 0x728350;
constexpr std::uint32_t kIm2DRenderPrimitive = 0x734E90;
constexpr std::uint32_t kPedPrepareForPose = 0x532B20;
constexpr std::uint32_t kPedHandBack = 0x5E1950;
constexpr std::uint32_t kKnockOffBike = 0x6B5A10;
constexpr std::uint32_t kWaterSplash = 0x4A1070;
constexpr std::uint32_t kClumpDestroy = 0x74A310;
constexpr std::uint32_t kClumpClone = 0x749F70;
constexpr std::uint32_t kClumpSkinHierarchy = 0x734B10;
constexpr std::uint32_t kAtomicTakeHierarchy = 0x4C4EF0;
constexpr std::uint32_t kClumpRender = 0x749B20;
constexpr std::uint32_t kFrameChanged = 0x7F0910;
constexpr std::uint32_t kGeometryDestroy = 0x74CCC0;
constexpr std::uint32_t kAtomicSetGeometry = 0x749D40;
constexpr std::uint32_t kGeometryCreate = 0x74CA90;
constexpr std::uint32_t kGeometryLock = 0x74C7D0;
constexpr std::uint32_t kGeometryUnlock = 0x74C800;
constexpr std::uint32_t kMaterialListAppend = 0x74E350;
constexpr std::uint32_t kEngineAlloc = 0x758920;
constexpr std::uint32_t kSkinCreate = 0x7C75B0;
constexpr std::uint32_t kGeometrySetSkin = 0x7C7560;
constexpr std::uint32_t kRemoveWeapon = 0x5E62B0;
constexpr std::uint32_t kCreatePickup = 0x457380;
constexpr std::uint32_t kPickupMoved = 0x446F90;
constexpr std::uint32_t kCameraShake = 0x50A9F0;
constexpr std::uint32_t kObjectDamage = 0x5A0D90;
constexpr std::uint32_t kObjectPush = 0x5429F0;
constexpr std::uint32_t kFrameName = 0x72FB30;
constexpr std::uint32_t kPedLightingSetup = 0x553F00;
constexpr std::uint32_t kPedLightingReset = 0x5533B0;

// Virtual tables of the tasks the game builds: the fall task's is the one the plugin checks,
// the play-animation task's is the stand-in's own word.
constexpr std::uint32_t kFallTaskVtable = 0x870454;
constexpr std::uint32_t kPlayAnimTaskVtable = 0x870A10;
constexpr std::uint32_t kAssociationVtable = 0x85C718;
// The objects' virtual table, the stand-in's own; slot 4 is told that the object was struck.
constexpr std::uint32_t kObjectVtable = 0x870B00;
constexpr unsigned kObjectVtableSlots = 8;
constexpr unsigned kObjectStruckSlot = 4;

// The CPed virtual table and the two words the plugin checks.
constexpr std::uint32_t kPedVtable = 0x86C380;
constexpr std::uint32_t kPedVtableSlots = 32;  // words written; the rest stays trap fill
constexpr std::uint32_t kPedVtableSlot0Value = 0x5E8CD0;
constexpr unsigned kPedPreRenderSlot = 7;

// Record layouts
constexpr std::uint32_t kPoolEntries = 0x0;
constexpr std::uint32_t kPoolFlags = 0x4;
constexpr std::uint32_t kPoolCount = 0x8;
constexpr std::uint8_t kPoolFreeFlag = 0x80;
constexpr std::uint32_t kPedSize = 1988;
constexpr std::uint32_t kVehicleSize = 2584;
constexpr std::uint32_t kObjectSize = 412;
constexpr std::uint32_t kPedCapacity = 140;
constexpr std::uint32_t kVehicleCapacity = 110;
constexpr std::uint32_t kObjectCapacity = 350;

constexpr std::uint32_t kMatrixPosition = 0x30;
constexpr std::uint32_t kEntityMatrix = 0x14;
constexpr std::uint32_t kEntityClump = 0x18;
constexpr std::uint32_t kEntityFlags = 0x1C;  // u32; bit 0: collides
constexpr std::uint32_t kEntityCollides = 0x1;
constexpr std::uint32_t kEntityModelIndex = 0x22;  // u16
constexpr std::uint32_t kEntityType = 0x36;        // low three bits
constexpr std::uint8_t kEntityTypeVehicle = 2;
constexpr std::uint8_t kEntityTypePed = 3;
constexpr std::uint8_t kEntityTypeObject = 4;
constexpr std::uint32_t kEntityMoveSpeed = 0x44;  // three floats, metres per 1/50 s
constexpr std::uint32_t kEntityMass = 0x8C;       // float, vehicles and objects
constexpr std::uint32_t kPedStateWord = 0x46C;
constexpr std::uint32_t kPedVehicleFlags = 0x46D;  // bit 0: in a vehicle
constexpr std::uint32_t kPedPosedWord = 0x474;
constexpr std::uint32_t kPedIntelligence = 0x47C;
constexpr std::uint32_t kPedWoundByte = 0x484;
constexpr std::uint32_t kPedDeferredRestore = 0x4F4;
constexpr std::uint32_t kPedPreRenderField = 0x530;  // read by the pre-render's first instruction
constexpr std::uint32_t kPedHealth = 0x540;
constexpr std::uint32_t kPedState = 0x544;
constexpr std::uint32_t kPedVehicle = 0x58C;
constexpr std::uint32_t kPedWeapons = 0x5A0;  // 13 records of 28 bytes, the type first
constexpr std::uint32_t kPedWeaponSize = 28;
constexpr std::uint32_t kPedWeaponSlots = 13;
constexpr std::uint32_t kPedCurrentWeaponSlot = 0x718;  // byte
constexpr std::uint32_t kWeaponClipRounds = 0x8;        // in a weapon record
constexpr std::uint32_t kWeaponTotalRounds = 0xC;
constexpr std::uint32_t kPedFire = 0x730;  // the fire it stands in
constexpr std::uint32_t kPedHeadingA = 0x558;
constexpr std::uint32_t kPedHeadingB = 0x55C;
constexpr std::uint32_t kVehicleType = 0x590;  // i32
constexpr std::uint32_t kTaskManagerInIntelligence = 0x4;
constexpr std::uint32_t kModelInfoCollision = 0x14;  // model info -> collision model, box first

// A pickup record: the plugin reads the object and the position; the rest is the stand-in's.
constexpr std::uint32_t kPickupRounds = 0x0;      // u32
constexpr std::uint32_t kPickupObject = 0x4;      // the object that shows it
constexpr std::uint32_t kPickupGeneration = 0x8;  // u16, one more at each create in the record
constexpr std::uint32_t kPickupPosition = 0x10;   // three i16 in eighths of a metre
constexpr std::uint32_t kPickupWeapon = 0x18;     // i32 weapon type
constexpr std::uint32_t kPickupKind = 0x1C;       // u8
constexpr std::uint32_t kPickupLive = 0x1D;       // u8: 1 while it lies in the world

// The graphics engine's records. Where the game leaves a choice, the stand-in made one.
constexpr std::uint32_t kClumpAnimOffset = 0x30;     // written into kClumpAnimOffsetGlobal
constexpr std::uint32_t kGeometrySkinOffset = 0x70;  // written into kGeometrySkinOffsetGlobal
constexpr std::uint32_t kFrameModelling = 0x10;
constexpr std::uint32_t kClumpFrame = 0x4;
constexpr std::uint32_t kClumpFirstAtomic = 0x8;  // the clump's atomics, linked at kAtomicNext
constexpr std::uint32_t kAtomicNext = 0x3C;
constexpr std::uint8_t kAtomicDrawn = 0x4;  // in the atomic's flags byte (+2)
constexpr std::uint32_t kEngineRenderStateSet = 0x20;
constexpr std::uint32_t kEngineRenderStateGet = 0x24;
constexpr std::uint32_t kMeshModuleOffsetGlobal = 0xC9B8C0;  // i32: where the instance keeps the mesh serial
constexpr std::uint32_t kEngineMeshSerial = 0xC0;            // u16 in the engine's instance
constexpr std::uint32_t kAtomicGeometry = 0x18;
constexpr std::uint32_t kTextureFilterAddressing = 0x50;
constexpr std::uint32_t kRasterStride = 24;
constexpr std::uint32_t kMaterialColor = 0x4;

// The fake thread block that FS points at on the game's thread.
constexpr std::uint32_t kThreadBlockSize = 0x1000;
constexpr std::uint32_t kThreadBlockExceptionList = 0x00;  // fs:[0], the handler chain
constexpr std::uint32_t kThreadBlockSelf = 0x18;
constexpr std::uint32_t kExceptionListEnd = 0xFFFFFFFF;

}  // namespace hostsim::layout
