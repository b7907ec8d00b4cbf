#pragma once
// Dismemberment on the game's thread: a cut request (parked while a job holds the ped), the
// copy of the ped that a cut job works on, and the plan that turns one cut definition into the
// flesh library's cut request: the bones it cuts between, the plane, the noise, the section's
// region and texture frame, and the ragdoll bodies that come off. The worker's side of the job
// (cut_job.cpp) and the applier (apply_cut.h) finish it.
#include <cstdint>
#include <vector>

#include "core/host/types.h"
#include "core/math.h"
#include "flesh/blood_layer.h"
#include "flesh/field.h"
#include "flesh/mesh.h"

struct GoreCutDef;
struct GoreJob;
struct PedSlot;

// The options of one cut request; the receiver copies them.
struct CutOptions {
  std::uint8_t hitKnown = 0;  // the cut follows a known hit point
  std::uint8_t tearing = 0;   // the limb is torn, not cut: tearDir sets the plane
  vok::V3 hit = {};           // posed world space
  vok::V3 tearDir = {};       // the direction of the tearing pull
  vok::V3 shotDir = {};       // the direction of the blow or shot
  std::uint8_t cause = 0;     // 1 clean blade, 2 chainsaw, 3 and 4 shattered, 5 blast, 6 head burst
};

// A request that waited because a job held its ped.
struct DeferredCut {
  CPed* ped = nullptr;  // null: free
  const GoreCutDef* cutDef = nullptr;
  vok::V3 velocity = {};
  std::uint32_t timeMs = 0;  // game ms when parked
  CutOptions options;
};
constexpr int kDeferredCutCount = 8;
extern DeferredCut g_deferredCuts[kDeferredCutCount];

// 1 when the cut was queued or parked, 0 when refused (the parking list full included).
int requestCut(PedSlot& slot, const GoreCutDef* cutDef, vok::V3 velocity, const CutOptions* options);

// Copies the ped into a free job slot and submits the cut, with further cuts of the same job
// (`extraDefs`, may be null) and the blast flag. True when submitted; nothing changed when not.
bool queueCut(PedSlot& slot, const GoreCutDef* cutDef, vok::V3 velocity, const CutOptions* options,
              const std::vector<const GoreCutDef*>* extraDefs, std::uint8_t blast);

// What the plan reads of the ped: its skeleton copy, its slot and the posed node matrices.
struct CutContext {
  const std::vector<flesh::Bone>* bones = nullptr;
  const PedSlot* slot = nullptr;
  const HostMatrix* nodes = nullptr;  // one per skeleton bone index
  std::int32_t boneCount = 0;
};

// The flesh cut request for one definition, the body part that comes off, every body that comes
// off with it and the piece's root bone. False, with its own line where the cut cannot be made.
bool cutPlan(const CutContext& context, const GoreCutDef* cutDef, const CutOptions& options,
             flesh::CutSpec& spec, std::int32_t& part, std::uint16_t& mask, std::int32_t& root);

// The bodies that hang from `part`, itself included (bit n for body n); 0 outside 0..11.
std::uint16_t bodiesFrom(std::int32_t part);

// The applier's retries of parked cuts, once a frame: each gone after 4000 ms or with its ped.
void retryDeferredCuts();
// Heads that a wheel came down on are cut off as a burst, once their ped's physics can take it.
void headsUnderWheels();

// The worker's side of a cut (job bodies read only the job's copies).
// Vertices that a cut left on bones of the other side go rigidly onto the kept bone with the
// most of their weight, their posed position kept.
void rebindToKeptBones(const GoreJob& job, std::uint16_t pieceMask, std::int32_t pieceRoot, flesh::Mesh& mesh,
                       bool pieceSide);
// Up to `count` blood layers running down from the cut's edge, the first at its lowest vertex.
void addBloodLayers(const GoreJob& job, flesh::Mesh& mesh, std::vector<flesh::BloodLayer>& out, int count);
