#pragma once
// The graphics engine's objects the plugin makes itself (textures from generated pixels,
// tinted materials) and its immediate-mode drawing.
#include <cstdint>
#include <vector>

#include "core/host/im3d.h"

namespace flesh {
struct GenTex;
}

// A host texture holding the generated pixels (a 32-bit raster of the same size, linear
// filtering, wrapped), with the caller's one reference; null when the engine makes no raster,
// cannot lock it or makes no texture, and for a texture without pixels or with fewer pixels
// than its size.
void* textureFromPixels(const flesh::GenTex& tex);

// A new host material with the texture that `textureHolder` holds in its first word (a
// material, say; null or holding null: none), coloured the base colour plus a small random
// brightening, each channel at most 255. Null when the engine makes no material.
void* materialWithColor(void* const* textureHolder, int red, int green, int blue);

// Draws the indexed triangle list with the texture (or none), alpha-blended without z-write,
// then empties both lists, keeping their storage. Nothing at all for an empty index list.
// The render states are left as drawn.
void drawIm3D(void* texture, std::vector<rw::Im3DV>& vertices, std::vector<std::uint16_t>& indices);
