#pragma once
// Drawing a ped's gore: its cut-off pieces posed with the ped's bones and drawn by the game,
// and the extras the plugin animates and draws itself in one immediate-mode batch a ped: the
// tissue strands (verlet chains in sub-steps of at most 1/120 s, torn when stretched too far),
// the bone stubs and the shards, and the pool under each wound spot once it is old enough.
// Game thread only, inside the render hooks.
#include <cstdint>
#include <vector>

#include "core/host/im3d.h"
#include "core/math.h"

struct PedGore;

// The one batch of gore extras: emptied by each drawGoreExtras, its storage kept.
struct GoreBatch {
  std::vector<rw::Im3DV> vertices;
  std::vector<std::uint16_t> indices;
};
constexpr std::size_t kGoreBatchLimit = 60000;  // 16-bit indices
extern GoreBatch g_goreBatch;

// The simulation step of the last drawGoreExtras: its sub-steps and their length (s).
extern int g_goreSubsteps;
extern float g_goreStepSeconds;

// The record's extras for this frame with the ped's node matrices (n of them, may be null).
void drawGoreExtras(PedGore& record, const HostMatrix* mats, int n);

// A tube (a flat two-sided ribbon with ribbonWidth > 0) along n points, radius r0 to r1.
void addTube(const vok::V3* points, int n, std::uint32_t colour, float r0, float r1, float ribbonWidth,
             float wobble, float phase, float flatten);
// One verlet sub-step of a chain with its constraint passes, pinned at anchorA (and anchorB).
void stepChain(vok::V3* pos, vok::V3* prev, int count, float segLength, float h, float floorZ, float damping,
               vok::V3 anchorA, bool bothEnds, vok::V3 anchorB = {});
// Points in front of a cut face, within radius of its axis, are pushed out to margin.
void pushOutOfPlane(vok::V3* pos, vok::V3* prev, int count, float margin, float radius, vok::V3 centre,
                    vok::V3 normal);
// The lit colour of a gore surface (sun, camera highlight, rim darkening), 0xFFRRGGBB.
std::uint32_t shadeColor(vok::V3 position, float specStrength, float specPower, vok::V3 normal,
                         std::uint32_t colour);
// Red, green and blue times f, capped at 255; alpha 255.
std::uint32_t scaleColor(std::uint32_t colour, float f);
