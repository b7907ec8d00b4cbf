#pragma once
// The dismemberment's test entry of the Linux build (compiled in when LW_TEST_ENTRY is defined):
// the cut's requests, plan and application and the gore records, as the plugin built them.
// Look it up with dlsym(plugin, "lwTestCut").
#include <cstdint>
#include <vector>

#include "core/host/types.h"
#include "core/math.h"
#include "platform/win32.h"

namespace flesh {
struct CutSpec;
}  // namespace flesh
struct CutContext;
struct CutOptions;
struct DeferredCut;
struct GoreBatch;
struct GoreCutDef;
struct GoreJob;
struct PedGore;
struct PedSlot;

struct CutEntries {
  int (*requestCut)(PedSlot&, const GoreCutDef*, vok::V3, const CutOptions*);
  bool (*queueCut)(PedSlot&, const GoreCutDef*, vok::V3, const CutOptions*,
                   const std::vector<const GoreCutDef*>*, std::uint8_t);
  bool (*cutPlan)(const CutContext&, const GoreCutDef*, const CutOptions&, flesh::CutSpec&, std::int32_t&,
                  std::uint16_t&, std::int32_t&);
  void (*applyCut)(GoreJob&);
  PedGore& (*claimPedGore)(CPed*);
  void (*dropPieces)(PedGore&, const char*);
  void (*headBurst)(PedGore&, vok::V3, vok::V3);
  DeferredCut* deferredCuts;
  int deferredCutCount;
  PedGore* pedGore;
  int pedGoreCount;
  const GoreCutDef* cutDefs;

  // Drawing.
  void (*drawPedGore)(CPed*);
  void (*drawGoreExtras)(PedGore&, const HostMatrix*, int);
  void (*addTube)(const vok::V3*, int, std::uint32_t, float, float, float, float, float, float);
  void (*stepChain)(vok::V3*, vok::V3*, int, float, float, float, float, vok::V3, bool, vok::V3);
  void (*pushOutOfPlane)(vok::V3*, vok::V3*, int, float, float, vok::V3, vok::V3);
  std::uint32_t (*shadeColor)(vok::V3, float, float, vok::V3, std::uint32_t);
  std::uint32_t (*scaleColor)(std::uint32_t, float);
  GoreBatch* goreBatch;
  const int* substeps;
  const float* stepSeconds;
  vok::V3* camPos;  // where the gore shading sees the camera
};

#if defined(LW_TEST_ENTRY)
extern "C" LW_EXPORT const CutEntries* lwTestCut();
#endif
