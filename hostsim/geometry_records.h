#pragma once
// The graphics engine's geometry, morph target and skin records in the game's layout, shared by
// the stand-in's files that build bodies (clumps.cpp) and keep geometries (geometry.cpp).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hostmath.h"
#include "layout.h"

namespace hostsim {

struct GeometryRec {
  std::uint8_t header[8];
  std::uint32_t format;
  std::uint16_t lockFlags;
  std::uint16_t refCount;
  std::int32_t triangleCount;
  std::int32_t vertexCount;
  std::int32_t morphTargetCount;
  std::int32_t texCoordSets;
  std::uint32_t materials;  // the material list: array of material pointers, count, space
  std::int32_t materialCount;
  std::int32_t materialSpace;
  std::uint32_t triangles;  // 8 bytes each: three corners, the material
  std::uint32_t prelit;
  std::uint32_t texCoords;  // two floats a vertex
  std::uint32_t moreTexCoords[7];
  std::uint32_t meshHeader;
  std::uint32_t resEntry;
  std::uint32_t morphTargets;
  std::uint32_t unused[4];
  std::uint32_t skin;  // at kGeometrySkinOffset
  std::uint32_t spare[3];
};
static_assert(offsetof(GeometryRec, format) == 0x08 && offsetof(GeometryRec, refCount) == 0x0E &&
                  offsetof(GeometryRec, vertexCount) == 0x14 && offsetof(GeometryRec, materials) == 0x20 &&
                  offsetof(GeometryRec, triangles) == 0x2C && offsetof(GeometryRec, texCoords) == 0x34 &&
                  offsetof(GeometryRec, meshHeader) == 0x54 && offsetof(GeometryRec, morphTargets) == 0x5C,
              "geometry layout");
static_assert(offsetof(GeometryRec, skin) == layout::kGeometrySkinOffset, "the geometry's skin word");

struct MorphTargetRec {
  std::uint32_t geometry;
  Vec3 centre;
  float radius;
  std::uint32_t positions;
  std::uint32_t normals;
  std::uint32_t spare;
};
static_assert(offsetof(MorphTargetRec, positions) == 0x14 && offsetof(MorphTargetRec, normals) == 0x18,
              "morph target layout");

struct SkinRec {
  std::int32_t boneCount;
  std::uint32_t boneIndices;  // four bytes a vertex
  std::uint32_t weights;      // four floats a vertex
  std::uint32_t inverseMatrices;
};

// A skin with the arrays it points at.
struct SkinStore {
  SkinRec rec{};
  std::vector<std::uint8_t> boneIndices;
  std::vector<float> weights;
  std::vector<Mat> inverseBind;
};

// A geometry with everything it points at.
struct GeometryStore {
  GeometryRec rec{};
  MorphTargetRec morph{};
  SkinStore skin{};
  std::vector<Vec3> positions, normals;
  std::vector<float> uvs;
  std::vector<std::uint16_t> triangles;
  std::vector<std::uint32_t> materials;
  // The texture coordinates as the engine took them at the last unlock: what it draws.
  std::vector<float> drawnUvs;
};

// The humanoid's skinned geometry (skinned) or a small flat plate without a skin, each with one
// reference: the model's own.
void fillModelGeometry(GeometryStore& g, bool skinned);
std::uint32_t propGeometry();

}  // namespace hostsim
