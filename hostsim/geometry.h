#pragma once
// The graphics engine's geometries in the stand-in: the models' own (the humanoid's skinned
// mesh that every ped wears, a small unskinned plate), and those the engine makes on request,
// with real reference counts (an atomic that wears a geometry holds one; the last reference
// destroys it with its skin, its per-material triangle lists and its hold on its materials),
// locking, material lists, skins, the engine's allocator and its mesh serial counter.
//
// The engine takes a geometry's texture coordinates for drawing when it is unlocked; a write
// made while it is not locked is not seen and is counted at the next lock.
#include <cstdint>
#include <vector>

namespace hostsim {

struct GeometryInfo {
  bool live = false;
  bool model = false;  // a model's own, kept by the model's reference
  int refs = 0;
  int vertices = 0, triangles = 0;
  std::uint32_t format = 0;
  std::uint16_t lockFlags = 0;  // 0: unlocked
  std::uint32_t skin = 0;
  int skinBones = 0;
  std::vector<std::uint32_t> materials;
  std::uint32_t meshHeader = 0;
  int locks = 0, unlocks = 0;
  int writesWhileUnlocked = 0;  // texture coordinates changed outside a lock, as found at locks
};
GeometryInfo geometryInfo(std::uint32_t geometry);

std::uint32_t humanoidGeometry();
// The texture coordinates the engine draws the geometry with: as they were at its last unlock.
std::vector<float> drawnTexCoords(std::uint32_t geometry);
// Geometries the engine made on request and has not destroyed; skins likewise; blocks of its
// allocator not freed.
int liveGeometries();
// The geometries the engine made on request and has not destroyed.
std::vector<std::uint32_t> madeGeometries();
int liveSkins();
int liveEngineBlocks();

// A skinned geometry the game made for a model of its own, with one reference (the caller's):
// the humanoid's mesh, its vertices cut to `vertices` (with the triangles among them) or its
// surface refined to exactly that many (dense_humanoid.h; 0: as it is; indices stay 16-bit, so at
// most 65,536), its
// skin naming `bones` bones (0: the humanoid's; the extra inverse matrices are identities),
// without the arrays switched off.
struct SkinnedGeometrySpec {
  int vertices = 0;
  int bones = 0;
  bool normals = true;
  bool texCoords = true;
  bool positions = true;
  bool triangles = true;
  bool skin = true;
  bool weights = true;
  bool boneIndices = true;
  bool inverseMatrices = true;
};
std::uint32_t makeSkinnedGeometry(const SkinnedGeometrySpec& spec);
// The ped's skinned atomic wears the geometry: a reference taken, the old geometry's dropped.
void setPedGeometry(std::uint32_t ped, std::uint32_t geometry);
// A reference more or less, as the engine's own objects take and drop them.
void takeGeometryRef(std::uint32_t geometry);
void dropGeometryRef(std::uint32_t geometry);

// The engine's mesh serial counter: the number the next per-material triangle lists get.
std::uint16_t meshSerial();
void setMeshSerial(std::uint16_t serial);

// The next geometry the engine creates comes without that array.
enum class GeometryArray { Positions, TexCoords, Triangles };
void dropArrayOfNextGeometry(GeometryArray array);

void resetGeometries();

}  // namespace hostsim
