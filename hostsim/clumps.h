#pragma once
// The graphics engine's scene records of the stand-in: clumps with their frames and atomics,
// animation hierarchies with node information and node matrices, skinned geometries with
// their materials and skins, and the game's routines that read them. Every ped wears the
// humanoid (humanoid.h); vehicles get a clump, a frame and frames for their parts.
#include <cstdint>
#include <vector>

#include "hostmath.h"

namespace hostsim {

constexpr int kMaxAtomicsPerClump = 10;
constexpr int kMaxPartFrames = 4;

// ---- What a test reads or breaks ------------------------------------------------------

// The records of a ped's body; 0 for a ped without one.
std::uint32_t pedClump(std::uint32_t ped);
std::uint32_t pedFrame(std::uint32_t ped);
std::uint32_t pedSkinnedAtomic(std::uint32_t ped);
std::uint32_t pedHierarchy(std::uint32_t ped);
std::uint32_t pedGeometry(std::uint32_t ped);
int pedNodeCount(std::uint32_t ped);
// The node's matrix in the skeleton, as the game's animation left it.
Mat nodeMatrix(std::uint32_t ped, int node);
void setNodeMatrix(std::uint32_t ped, int node, const Mat& m);
// The node with that bone id in the ped's skeleton (the first one), -1 when none.
int nodeOfBone(std::uint32_t ped, std::int32_t boneId);
// Another skeleton in the same clump: changes the id of a node.
void setNodeBoneId(std::uint32_t ped, int node, std::int32_t boneId);
// A skeleton that reports another node count (more than the nodes it has is the game's own bug).
void setNodeCountReported(std::uint32_t ped, std::int32_t count);

// Pointers of the ped's records that the game can lose.
enum class BodyLink {
  Clump,            // the ped's clump (entity +0x18)
  Frame,            // the clump's frame
  Hierarchy,        // the clump's skeleton (no skinned atomic with a hierarchy)
  NodeMatrices,     // the skeleton's node matrices
  NodeInfo,         // the skeleton's node information
  Geometry,         // the skinned atomic's geometry
  AlignedMatrices,  // only the node matrices the game's accessor answers (not the hierarchy's own)
};
// The link then points at `to` (0: the record is gone).
void setBodyLink(std::uint32_t ped, BodyLink link, std::uint32_t to = 0);

// The ped's node information laid out again with `stride` bytes an entry (12 at least: id,
// index, flags); the game's node lookup reads it with that stride. The stand-in's own lookups
// by bone id (nodeOfBone, setNodeBoneId) keep the old table.
void setNodeInfoStride(std::uint32_t ped, int stride);

// The ped's skeleton at three moments of its frame, as last seen: when its pre-render was
// entered, right after the game's animation in it, and when its render drew it.
enum class PoseMoment { PreRenderEntry, Animated, Drawn };
struct PoseRecord {
  std::uint32_t frame = 0;  // 0: never
  int count = 0;
  Mat nodes[64];
};
const PoseRecord& poseAt(std::uint32_t ped, PoseMoment moment);
void notePose(std::uint32_t ped, PoseMoment moment);

// A further atomic in the ped's clump: with the humanoid's skinned geometry or with a small
// unskinned one, its skin following `hierarchy` (0: none). Returns the atomic, 0 when full.
std::uint32_t addAtomic(std::uint32_t ped, bool skinned, std::uint32_t hierarchy);
// A hierarchy of the stand-in's own, not any ped's: as another skinned part of a clump has.
std::uint32_t makeSpareHierarchy();

// A frame for a part of a vehicle (a door, a wheel), at `local` in the vehicle's frame.
std::uint32_t addPartFrame(std::uint32_t vehicle, const Mat& local);
void setFrameModelling(std::uint32_t frame, const Mat& m);

// A node-information table of the game's layout (16-byte entries) of a skeleton the test
// describes: bone ids and flags per node. The hierarchy record comes back; it stays until
// the next buildHost.
std::uint32_t makeHierarchy(const std::vector<std::int32_t>& ids, const std::vector<std::int32_t>& flags,
                            std::int32_t reportedCount);

// ---- The stand-in's own use -------------------------------------------------------------

void resetClumps();
// Builds the body of the ped in pool entry `index` and puts its clump into the ped record.
void makePedBody(std::uint32_t ped, int index);
void freePedBody(int index);
// The game's animation for one ped: its frame follows its matrix and the pose its animations
// give (animation.h) is written into the node matrices.
void animatePed(std::uint32_t ped);
void makeVehicleBody(std::uint32_t vehicle, int index);
void freeVehicleBody(int index);
// The body records of a freed pool entry are still as the free left them.
bool pedBodyFreed(int index);
bool vehicleBodyFreed(int index);
// References to the humanoid's skinned geometry: the model's own and one per atomic that wears it.
int humanoidGeometryRefs();
// The atomics of the peds' bodies and of the engine's clones that wear the geometry.
int atomicsWearing(std::uint32_t geometry);
// The pool index whose body records hold the address (its clump, skeleton, node matrices, ...);
// -1 when none does.
int pedBodyIndexOf(std::uint32_t address);
int vehicleBodyIndexOf(std::uint32_t address);
// The vehicle's frame follows its matrix.
void placeVehicleBody(std::uint32_t vehicle);
// The skinned geometry and skin of an atomic, for drawing.
struct SkinnedGeometry {
  int vertexCount = 0, triangleCount = 0, boneCount = 0;
  const Vec3* positions = nullptr;
  const Vec3* normals = nullptr;
  const std::uint16_t* triangles = nullptr;  // four words a triangle: three corners, material
  const std::uint8_t* boneIndices = nullptr;
  const float* weights = nullptr;
  const Mat* inverseBind = nullptr;
  std::vector<std::uint32_t> materials;
};
bool readSkinnedGeometry(std::uint32_t geometry, SkinnedGeometry* out);

}  // namespace hostsim
