#pragma once
// The graphics engine of the stand-in: rasters, textures and materials with real reference
// counts (an object goes at its last reference, and a texture takes its raster with it), the
// render states, and immediate-mode drawing. Every render-state change and every Im3D batch is
// recorded, so that a test can tell what was drawn and how.
#include <cstdint>
#include <vector>

#include "hostmath.h"

namespace hostsim {

// ---- Objects ---------------------------------------------------------------------------

struct RasterInfo {
  bool live = false;
  std::int32_t width = 0, height = 0, depth = 0, type = 0;
  std::int32_t stride = 0;  // as the raster reports it
  bool locked = false;
  std::int32_t lockMode = 0;
};
RasterInfo rasterInfo(std::uint32_t raster);
// The raster's pixels, row by row without the stride's padding.
std::vector<std::uint32_t> rasterPixels(std::uint32_t raster);

struct TextureInfo {
  bool live = false;
  std::int32_t refs = 0;
  std::uint32_t raster = 0;
  std::uint32_t filterAddressing = 0;
};
TextureInfo textureInfo(std::uint32_t texture);

struct MaterialInfo {
  bool live = false;
  std::int32_t refs = 0;
  std::uint32_t texture = 0;
  std::uint8_t rgba[4] = {};
};
MaterialInfo materialInfo(std::uint32_t material);

int liveRasters();
int liveTextures();
int liveMaterials();

// The next raster made reports this row stride in bytes and is laid out with it; 0 or less:
// the raster reports that and its rows lie width × 4 bytes apart.
void setNextRasterStride(std::int32_t bytes);

// A material the game made for itself (the peds' own), with one reference.
std::uint32_t makeMaterial(const std::uint8_t rgba[4]);
// A reference more or less, as the engine's own objects (material lists) take and drop them.
void retainMaterial(std::uint32_t material);
void releaseMaterial(std::uint32_t material);

// ---- Drawing ----------------------------------------------------------------------------

struct Im3DVertex {
  float x, y, z;
  float nx, ny, nz;
  std::uint32_t color;
  float u, v;
};
static_assert(sizeof(Im3DVertex) == 36, "the engine's immediate-mode vertex");

struct RenderStateChange {
  std::int32_t state;
  std::uint32_t value;
};

// One indexed draw of a transform's vertices: its primitive type and its indices.
struct Im3DDraw {
  std::int32_t primitive = 0;
  std::vector<std::uint16_t> indices;
};

// One transform of vertices, and what was drawn from it before the end.
struct Im3DBatch {
  std::uint32_t frame = 0;
  std::vector<Im3DVertex> vertices;  // copied at the transform, as the engine does
  std::uint32_t matrix = 0;
  std::uint32_t flags = 0;
  // Render states in force at the transform: state number and value.
  std::vector<RenderStateChange> states;
  // The matrix given at the transform as it was then: the vertices lie in its space.
  bool transformed = false;
  Mat transform;
  bool drawn = false;
  std::int32_t primitive = 0;  // the latest draw's
  std::vector<std::uint16_t> indices;
  std::vector<Im3DDraw> draws;  // every draw, in order
  bool ended = false;
};

// The batches since the last clear, oldest first: at most the latest 4096 (a long run draws every
// frame, and the oldest half goes when the record is full).
const std::vector<Im3DBatch>& im3dBatches();
const std::vector<RenderStateChange>& renderStateChanges();
// The value a render state holds now; 0 when never set.
std::uint32_t renderState(std::int32_t state);
void clearDrawRecord();

// The engine's render-state function, which the engine's instance record points at.
std::uint32_t renderStateFunctionAddress();

void resetEngine();

}  // namespace hostsim
