#pragma once
// Offsets and sizes of the host's records, in bytes, for its 32-bit layout.
#include <cstdint>

namespace host {

using Offset = std::uint32_t;

// A pool: the host globals hold a pointer to one.
namespace pool {
constexpr Offset kEntries = 0x0;          // entry array
constexpr Offset kFlags = 0x4;            // one flag byte per entry
constexpr Offset kCount = 0x8;            // signed 32-bit number of entries
constexpr std::uint8_t kFreeFlag = 0x80;  // flag bit 7 set: the entry is free
constexpr std::uint32_t kPedEntrySize = 1988;
constexpr std::uint32_t kVehicleEntrySize = 2584;
constexpr std::uint32_t kObjectEntrySize = 412;
}  // namespace pool

// Every placed thing: peds, vehicles, objects.
namespace entity {
constexpr Offset kMatrix = 0x14;  // pointer to a Matrix, may be null
constexpr Offset kClump = 0x18;
constexpr Offset kFlags = 0x1C;              // 32-bit flag word
constexpr std::uint32_t kCollidesBit = 0x1;  // the entity collides (with cars, for a ped)
constexpr Offset kModelIndex = 0x22;         // 16-bit
constexpr Offset kType = 0x36;               // byte; its low three bits are the kind below
constexpr std::uint8_t kTypeMask = 0x7;
constexpr std::uint8_t kTypeBuilding = 1;
constexpr std::uint8_t kTypeVehicle = 2;
constexpr std::uint8_t kTypePed = 3;
constexpr std::uint8_t kTypeObject = 4;
constexpr Offset kMoveSpeed = 0x44;  // three floats, game units per 1/50 s
}  // namespace entity

// An object of the object pool: an entity with virtual methods.
namespace object {
constexpr std::uint32_t kStruckSlot = 4;  // virtual method told that the object was struck: (0)
}  // namespace object

// The collision record a line test fills, and a shot's: where the round struck, the surface's
// normal there and which piece of a body it was.
namespace hitrecord {
constexpr Offset kPoint = 0x0;       // three floats
constexpr Offset kNormal = 0x10;     // three floats
constexpr Offset kPiece = 0x25;      // byte
constexpr std::uint32_t kSize = 64;  // room for the whole record
}  // namespace hitrecord

// The game's pickups (global::kPickups).
namespace pickup {
constexpr std::uint32_t kCount = 620;
constexpr std::uint32_t kSize = 32;
constexpr Offset kObject = 0x4;               // the pickup's object, may be null
constexpr Offset kPosition = 0x10;            // three i16, eighths of a metre
constexpr float kPositionUnits = 8.0f;        // per metre
constexpr std::int32_t kKindDropped = 4;      // a weapon dropped in the world
constexpr std::uint32_t kIndexMask = 0xFFFF;  // an index's low 16 bits name the record
}  // namespace pickup

// A matrix: rows of three floats, each in 16 bytes.
namespace matrix {
constexpr Offset kRight = 0x00;
constexpr Offset kForward = 0x10;
constexpr Offset kUp = 0x20;
constexpr Offset kPosition = 0x30;
constexpr std::uint32_t kSize = 64;
}  // namespace matrix

namespace ped {
constexpr Offset kVirtualTable = 0x0;
constexpr Offset kStateWord = 0x46C;     // 32-bit word the logs print as the ped's state
constexpr Offset kVehicleFlags = 0x46D;  // bit 0: in a vehicle (with kVehicle set)
constexpr Offset kPosedWord = 0x474;     // 32-bit; kPosedBit is set while the plugin poses the ped
constexpr std::uint32_t kPosedBit = 0x400;
constexpr Offset kWoundByte = 0x484;  // byte; kNoLightWounds keeps the lighter wound levels away
constexpr std::uint8_t kNoLightWounds = 2;
constexpr Offset kDeferredRestore = 0x4F4;  // 32-bit; nonzero: put the game's matrices back later
constexpr std::uint8_t kInVehicleBit = 0x1;
constexpr Offset kIntelligence = 0x47C;
constexpr Offset kTaskManagerInIntelligence = 0x4;
constexpr Offset kHealth = 0x540;    // float
constexpr Offset kArmour = 0x548;    // float
constexpr Offset kPedState = 0x544;  // i32
constexpr Offset kHeadingA = 0x558;
constexpr Offset kHeadingB = 0x55C;
constexpr Offset kVehicle = 0x58C;
constexpr Offset kPedType = 0x598;  // i32
constexpr Offset kWeapons = 0x5A0;  // kWeaponCount records of kWeaponSize, type first
constexpr std::uint32_t kWeaponCount = 13;
constexpr std::uint32_t kWeaponSize = 28;
constexpr std::uint8_t kWeaponSlotLast = 12;
constexpr Offset kCurrentWeaponSlot = 0x718;  // byte
constexpr Offset kFire = 0x730;  // pointer into the fire array, or anything else when not burning
}  // namespace ped

// Models whose peds wear armour of their own.
namespace model {
constexpr std::uint16_t kArmouredFirst = 285;  // 285..287
constexpr std::uint16_t kArmouredLast = 287;
constexpr std::uint16_t kHelmetA = 285;  // of them, with a helmet
constexpr std::uint16_t kHelmetB = 287;
}  // namespace model

// The game's fire array (global::kFireArray).
namespace fire {
constexpr std::uint32_t kCount = 60;
constexpr std::uint32_t kSize = 40;
constexpr std::uint8_t kBurningBit = 0x1;  // in an entry's first byte
}  // namespace fire

// One of a ped's weapon records.
namespace weapon {
constexpr Offset kType = 0x0;
constexpr Offset kClipRounds = 0x8;
constexpr Offset kTotalRounds = 0xC;
}  // namespace weapon

namespace vehicle {
constexpr Offset kMass = 0x8C;       // float, kg
constexpr Offset kHandling = 0x384;  // pointer to the handling record
constexpr Offset kType = 0x590;      // 32-bit
constexpr std::int32_t kTypeTrain = 6;
constexpr std::int32_t kTypeMotorbike = 9;
constexpr std::int32_t kTypeBicycle = 10;
}  // namespace vehicle

// A vehicle's handling record.
namespace handling {
constexpr Offset kDriveLetter = 0x74;  // byte: 'F' front wheels, 'R' rear wheels, else all
}  // namespace handling

// The game's list of explosions (global::kExplosionList).
namespace explosion {
constexpr std::uint32_t kCount = 48;
constexpr std::uint32_t kSize = 124;
constexpr Offset kType = 0x00;       // 32-bit
constexpr Offset kPosition = 0x04;   // three floats
constexpr Offset kRadius = 0x10;     // float
constexpr Offset kStartTime = 0x2C;  // game ms
}  // namespace explosion

// The graphics engine's scene records.
namespace clump {
constexpr Offset kFrame = 0x4;
// Where the animation data lies is a global (global::kClumpAnimOffset); only offsets in this
// range can be a plugin block of a clump.
constexpr std::int32_t kAnimOffsetMin = 1;
constexpr std::int32_t kAnimOffsetMax = 1024;
}  // namespace clump

namespace frame {
constexpr Offset kModelling = 0x10;  // a Matrix
}  // namespace frame

namespace atomic {
constexpr Offset kFlags = 0x2;  // byte
constexpr std::uint8_t kDrawnBit = 0x4;
constexpr Offset kFrame = 0x4;
constexpr Offset kGeometry = 0x18;
}  // namespace atomic

namespace geometry {
constexpr Offset kFormat = 0x8;          // u32 format flags
constexpr Offset kRefCount = 0xE;        // u16
constexpr Offset kTriangleCount = 0x10;  // i32
constexpr Offset kVertexCount = 0x14;    // i32
constexpr Offset kMaterials = 0x20;      // array of material pointers
constexpr Offset kMaterialCount = 0x24;  // i32
constexpr Offset kTriangles = 0x2C;      // kTriangleSize bytes each: three u16 corners, a u16 material
constexpr std::uint32_t kTriangleSize = 8;
constexpr Offset kTexCoords = 0x34;   // the first set: two floats a vertex, or null
constexpr Offset kMeshHeader = 0x54;  // the per-material triangle lists, or null
constexpr Offset kMorphTarget = 0x5C;
constexpr Offset kMaterialList = kMaterials;  // the list record starts with its array
// Format flags
constexpr std::uint32_t kFormatPositions = 0x2;
constexpr std::uint32_t kFormatTextured = 0x4;
constexpr std::uint32_t kFormatNormals = 0x10;
constexpr std::uint32_t kFormatLit = 0x20;
constexpr std::uint32_t kFormatModulateMaterialColor = 0x40;
constexpr std::uint32_t kFormatOneTexCoordSet = 0x10000;
// Lock flags
constexpr std::int32_t kLockTexCoords = 16;
}  // namespace geometry

namespace morphtarget {
constexpr Offset kSphereCentre = 0x4;  // three floats, in the part's own space
constexpr Offset kSphereRadius = 0x10;
constexpr Offset kPositions = 0x14;  // three floats a vertex
constexpr Offset kNormals = 0x18;    // three floats a vertex, or null
}  // namespace morphtarget

namespace camera {
constexpr Offset kFrame = 0x4;
}  // namespace camera

// The per-material triangle lists of a geometry: a header, then one entry per list.
namespace meshheader {
constexpr std::uint32_t kHeaderSize = 16;  // flags u32, count u16, serial u16, indices u32, first u32
constexpr Offset kFlags = 0x0;
constexpr Offset kMeshCount = 0x4;   // u16
constexpr Offset kSerial = 0x6;      // u16
constexpr Offset kIndexCount = 0x8;  // u32, over all lists
constexpr Offset kFirstMesh = 0xC;   // u32
constexpr std::uint32_t kTriangleLists = 0;
constexpr std::uint32_t kEntrySize = 12;  // index run pointer, index count u32, material pointer
}  // namespace meshheader

// An animation hierarchy: the skeleton of a skinned clump.
namespace hierarchy {
constexpr Offset kNodeCount = 0x4;  // i32
constexpr Offset kMatrices = 0x8;   // the hierarchy's own node matrix array
constexpr Offset kNodeInfo = 0x10;  // pointer to the node-information array
constexpr std::uint32_t kNodeInfoStride = 16;
constexpr Offset kNodeId = 0x0;     // i32 bone id, first in every entry
constexpr Offset kNodeFlags = 0x8;  // i32
// The tree is stored in depth-first order with a parent stack: a node with a later sibling
// pushes its parent, a node that ends a branch pops the parent of what follows.
constexpr std::int32_t kPopParent = 0x1;
constexpr std::int32_t kPushParent = 0x2;
// Skeletons have at most this many nodes that the plugin looks at, whatever the count says.
constexpr std::int32_t kMaxNodes = 96;
}  // namespace hierarchy

// One link of a clump's list of animation associations.
namespace animlink {
constexpr Offset kNext = 0x0;
constexpr Offset kBlendAmount = 0x14;  // float
constexpr Offset kBlendSpeed = 0x18;   // float
constexpr Offset kValueA = 0x0A;       // 16-bit, printed by the start's animation list
constexpr Offset kValueB = 0x28;       // 16-bit, printed likewise
constexpr Offset kFlags = 0x2A;        // 16-bit
constexpr std::uint16_t kPartialFlag = 0x10;
constexpr int kMaxWalked = 64;  // a broken list must not hold the game's thread
}  // namespace animlink

// An animation association, from its start (its link lies 4 bytes in).
namespace association {
constexpr Offset kBlendAmount = 0x18;  // float
constexpr Offset kBlendDelta = 0x1C;   // float
constexpr Offset kTime = 0x20;         // float, seconds played
constexpr Offset kSpeed = 0x24;        // float
}  // namespace association

// Bone ids of the host's ped skeletons that the plugin looks for by name.
namespace bone {
constexpr std::int32_t kRoot = 1;
constexpr std::int32_t kPelvis = 2;
constexpr std::int32_t kSpine = 3;
constexpr std::int32_t kChest = 4;
constexpr std::int32_t kNeck = 5;
constexpr std::int32_t kHead = 8;
constexpr std::int32_t kRightCollarbone = 21;
constexpr std::int32_t kRightUpperArm = 22;
constexpr std::int32_t kRightForearm = 23;
constexpr std::int32_t kRightHand = 24;
constexpr std::int32_t kRightFingers = 25;
constexpr std::int32_t kLeftCollarbone = 31;
constexpr std::int32_t kLeftUpperArm = 32;
constexpr std::int32_t kLeftForearm = 33;
constexpr std::int32_t kLeftHand = 34;
constexpr std::int32_t kLeftThigh = 41;
constexpr std::int32_t kLeftCalf = 42;
constexpr std::int32_t kLeftFoot = 43;
constexpr std::int32_t kLeftToe = 44;
constexpr std::int32_t kRightThigh = 51;
constexpr std::int32_t kRightCalf = 52;
constexpr std::int32_t kRightFoot = 53;
}  // namespace bone

// The game's weapon types, as its damage events carry them, by class.
namespace weapontype {
constexpr std::int32_t kFist = 0;
constexpr std::int32_t kBlade = 8;
constexpr std::int32_t kChainsaw = 9;
constexpr std::int32_t kMeleeLast = 15;
constexpr std::int32_t kShotgunFirst = 25;  // 25..27: the shotguns
constexpr std::int32_t kShotgunLast = 27;
constexpr std::int32_t kGunFirst = 22;
constexpr std::int32_t kGunLast = 34;      // the rounds that make a shot reaction
constexpr std::int32_t kFirearmLast = 38;  // a hand holding one of 22..38 holds a gun
constexpr std::int32_t kDrowning = 53;
}  // namespace weapontype

// Animation ids of the game's group 0 that the plugin starts, fades or watches.
namespace anim {
constexpr std::int32_t kIdle = 3;
constexpr std::int32_t kGetUpFromBack = 112;
constexpr std::int32_t kGetUpFromFront = 115;
constexpr std::int32_t kGetUpFirst = 112;  // 112..115: the get-ups the watch follows
constexpr std::int32_t kGetUpLast = 115;
}  // namespace anim

// The host's body pieces of a hit.
namespace piece {
constexpr std::int32_t kTorso = 3;
constexpr std::int32_t kPelvis = 4;
constexpr std::int32_t kLeftArm = 5;
constexpr std::int32_t kRightArm = 6;
constexpr std::int32_t kLeftLeg = 7;
constexpr std::int32_t kRightLeg = 8;
constexpr std::int32_t kHead = 9;
}  // namespace piece

namespace modelinfo {
constexpr Offset kCollisionModel = 0x14;  // pointer; the model's box is its first 24 bytes
constexpr Offset kBoxMin = 0x0;           // three floats
constexpr Offset kBoxMax = 0xC;           // three floats
constexpr Offset kCollisionData = 0x2C;   // in the collision model: pointer to its collision data
constexpr std::uint32_t kCollisionModelSize = 48;
}  // namespace modelinfo

// A model's collision data: spheres, boxes and a triangle mesh in model coordinates.
namespace coldata {
constexpr Offset kSphereCount = 0x0;  // u16
constexpr Offset kBoxCount = 0x2;     // u16
constexpr Offset kFaceCount = 0x4;    // u16
constexpr Offset kSpheres = 0x8;      // kSphereSize each: centre, radius
constexpr Offset kBoxes = 0xC;        // kBoxSize each: min, max
constexpr Offset kVertices = 0x14;    // three i16 each, in 1/kVertexUnits m
constexpr Offset kFaces = 0x18;       // kFaceSize each, the first three u16 vertex indices
constexpr std::uint32_t kSize = 36;
constexpr std::uint32_t kSphereSize = 20;
constexpr std::uint32_t kBoxSize = 28;
constexpr std::uint32_t kVertexSize = 6;
constexpr std::uint32_t kFaceSize = 8;
constexpr float kVertexUnits = 128.0f;  // a vertex's stored units in a metre
}  // namespace coldata

namespace task {
constexpr std::uint32_t kPlayAnimSize = 32;
constexpr std::uint32_t kFallSize = 24;
}  // namespace task

namespace raster {
constexpr Offset kStride = 24;  // i32 bytes per row, 0 or less when not known
constexpr std::int32_t kDepth32 = 32;
constexpr std::int32_t kTypeTexture8888 = 0x504;
constexpr std::int32_t kLockLevel0 = 0;
constexpr std::int32_t kLockWrite = 1;
}  // namespace raster

namespace texture {
constexpr Offset kRaster = 0x0;
constexpr Offset kFilterAddressing = 0x50;       // u32
constexpr std::uint32_t kLinearWrap = 0x3302;    // linear filtering, wrapped in u and v
constexpr std::uint32_t kLinearRepeat = 0x1102;  // linear filtering, repeating along a track
}  // namespace texture

namespace material {
constexpr Offset kTexture = 0x0;
constexpr Offset kColor = 0x4;  // bytes red, green, blue, alpha
constexpr Offset kAlpha = 0x7;
constexpr std::uint8_t kGlassAlphaMax = 249;  // at or below: a see-through material
}  // namespace material

// The graphics engine's instance record (global::kGraphicsEngine points at it).
namespace engine {
constexpr Offset kRenderStateSet = 0x20;  // function (state, value) -> bool
constexpr Offset kRenderStateGet = 0x24;  // function (state, pointer to the value) -> bool
}  // namespace engine

namespace renderstate {
constexpr std::int32_t kTextureRaster = 1;
constexpr std::int32_t kZTest = 6;
constexpr std::int32_t kZWrite = 8;
constexpr std::int32_t kTextureFilter = 9;
constexpr std::uint32_t kFilterLinear = 2;
constexpr std::int32_t kSourceBlend = 10;
constexpr std::int32_t kDestinationBlend = 11;
constexpr std::int32_t kVertexAlpha = 12;
constexpr std::int32_t kBloodPassState = 18;  // set to 1 while the blood is drawn
constexpr std::uint32_t kBlendSourceAlpha = 5;
constexpr std::uint32_t kBlendInverseSourceAlpha = 6;
}  // namespace renderstate

namespace im3d {
constexpr std::uint32_t kFlagsUntextured = 24;
constexpr std::uint32_t kFlagsTextured = 25;
constexpr std::int32_t kTriangleList = 3;
}  // namespace im3d

namespace im2d {
constexpr std::int32_t kTriangleList = 3;
}  // namespace im2d

constexpr std::uint32_t kNodeMatrixSize = 64;
constexpr std::uint32_t kModelInfoCount = 20000;
constexpr std::int32_t kMaxPoolCount = 4096;  // a larger count is no pool the plugin trusts

}  // namespace host
