#pragma once
// Blood spreading on rebuilt skin: the blood layers that a job laid reach the host as extra
// vertices with a small stain's texture coordinates; each entry lays them out again in the live
// geometry for a growing stain, along an ease-out curve, until the stain has its full size.
// Game thread only.
#include <cstdint>
#include <vector>

#include "flesh/blood_layer.h"

struct BloodGrow {
  void* owner = nullptr;     // the ped; with onPiece the clump of a cut-off piece
  std::uint8_t onPiece = 0;  // 1: the stain lies on a cut-off piece
  void* atomic = nullptr;    // the skinned atomic that shows the stain
  void* geometry = nullptr;  // whose vertices the layer indexes
  flesh::BloodLayer layer;
  std::uint32_t startMs = 0;
  float duration = 0.0f;   // s to full size
  float progress = -1.0f;  // the growth last written, -1 before the first write
};

// In the order appended; an erased entry's gap closes. The list holds no reference on the host's
// objects: every step checks that owner, atomic and geometry still belong together.
extern std::vector<BloodGrow> g_bloodGrow;
extern std::uint32_t g_lastGrowMs;

// At most every 350 game ms: the stale entries erased, at most two stains written, each only
// when its growth rose by more than 0.06, then once more at full size before it leaves.
void stepBloodGrow();

// Every entry on `from` follows the geometry that replaced it.
void moveBloodGrow(void* from, void* to);

// A layer starts growing in at `startMs` over `duration` seconds on the atomic's geometry.
void growLayer(void* owner, std::uint8_t onPiece, void* atomic, void* geometry,
               const flesh::BloodLayer& layer, std::uint32_t startMs, float duration);
// Every layer so, each over base + up to spread / 100 seconds, drawn in the layers' order.
void growLayers(void* owner, std::uint8_t onPiece, void* atomic, void* geometry,
                const std::vector<flesh::BloodLayer>& layers, float base, int spread, std::uint32_t startMs);
