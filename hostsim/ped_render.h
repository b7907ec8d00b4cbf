#pragma once
// The game's drawing of a ped, for people to look at: the geometry its skinned atomic wears
// (the plugin's own after a wound), posed by the skeleton's node matrices through the skin's
// inverse bind matrices, each of the geometry's per-material triangle lists (its triangles when
// it has none) in its material's colour and texture, with the texture coordinates the engine
// took at the geometry's last unlock, lit by one light and the sky, into the one rasteriser.
#include <cstdint>
#include <string>

#include "hostmath.h"
#include "raster.h"

namespace hostsim {

struct PedLight {
  Vec3 toLight = {0.35f, -0.6f, 0.72f};  // unit, toward the light
  float ambient = 0.42f;
  float diffuse = 0.68f;
};

// Draws the ped into the target (which needs a depth buffer). False when the ped has no skinned
// geometry or skeleton to draw.
bool drawPed(raster::Target& target, const raster::Camera& camera, std::uint32_t ped,
             const PedLight& light = {});

// Draws the ped in the pose its last render drew it with (a reaction's pose, which the game's
// own takes back after the draw); as drawPed when it was never drawn.
bool drawPedAsDrawn(raster::Target& target, const raster::Camera& camera, std::uint32_t ped,
                    const PedLight& light = {});

// Draws one of the engine's clones of a clump (a cut-off piece) as its own skeleton poses it.
// False when it is no live clone or its skin does not follow its own skeleton.
bool drawClone(raster::Target& target, const raster::Camera& camera, std::uint32_t clump,
               const PedLight& light = {});

// A ground of checker tiles around (x, y) at height z, for the pictures: it shows scale (tiles of
// half a metre) and where the ped stands.
void drawGround(raster::Target& target, const raster::Camera& camera, Vec3 centre, float halfSize);

// A view of the ped from `distance` metres along its facing turned by `turn` radians (0: its
// front, pi: its back), looking at `target` (world).
raster::Camera pedView(std::uint32_t ped, Vec3 target, float distance, float turn, float fovRadians,
                       int width, int height);

}  // namespace hostsim
