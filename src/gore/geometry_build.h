#pragma once
// A new skinned geometry of the host's graphics engine from a mesh that a gore job made: its
// vertices in bind pose, its materials, its skin (the source's inverse bone matrices reused)
// and its per-material triangle lists. Game thread only. The caller owns the creation
// reference; it sets the geometry on the ped's skinned atomic and then drops its own.
#include <cstdint>
#include <vector>

#include "flesh/mesh.h"

// A material that shows a generated texture with a recipe, with one reference held, and that
// texture in the converted mesh (valid while the mesh lives unchanged).
struct GoreTexOut {
  void* material = nullptr;
  const flesh::GenTex* tex = nullptr;
};

constexpr std::int32_t kBuildMaxVertices = 65000;  // the host's vertex indices are 16-bit

// On while the results of a blast tear-apart are converted (set by the cut's applier).
extern std::uint8_t g_blastTint;
// The geometry built last; the ped render hook times the game's first draw of it.
extern void* g_lastRebuiltGeometry;
// Milliseconds of the last successful build: copy, skin, meshes.
extern double g_buildPhaseMs[3];

// Null, with nothing left of what it made, for a mesh without vertices or triangles or with
// more than 65,000 vertices, and whenever the engine gives no geometry, no skin or no triangle
// lists for it: a geometry without its skin must never go onto a skinned atomic.
void* buildGeometry(const flesh::Mesh& mesh, void* sourceGeometry, void* sourceSkin, std::int32_t boneCount,
                    std::vector<GoreTexOut>* texOut);

// Milliseconds from the high-resolution counter's ticks; the factor is taken once.
double counterMs(long long ticks);
long long counterNow();
