#pragma once
// The gore pipeline's four job slots and the worker thread that runs them. The game's thread
// fills a free slot with a copy of a ped (takeJobSlot, snapshot.h) and the request of one job
// kind, and hands it over with submitJob; the worker runs the job body on the copy and marks
// the slot done; a later frame applies the result to the ped and frees the slot
// (applyGoreJobs, apply_jobs.h).
//
// The slot's state word is the only hand-over between the threads: free and done slots belong
// to the game's thread, a running slot to the worker, and a queued slot to nobody but the
// worker's compare-exchange. The exchange into queued publishes the copy, the exchange into
// done publishes the results.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/host/types.h"
#include "flesh/blood_layer.h"
#include "flesh/cut_scratch.h"
#include "flesh/dent.h"
#include "flesh/field.h"
#include "flesh/mesh.h"
#include "flesh/punch.h"
#include "flesh/soft_weights.h"
#include "gore/static_table.h"
#include "platform/win32.h"

struct GoreCutDef;

enum class GoreJobState : std::int32_t { free = 0, queued = 1, running = 2, done = 3 };

// The job body treats every value but 1 to 4 as a cut.
enum class GoreJobKind : std::int32_t { cut = 0, wound = 1, fracture = 2, dent = 3, soft = 4 };

constexpr int kGoreJobCount = 4;
constexpr int kJobMaxBones = 64;

struct GoreJob {
  // A bleeding source that the applier starts, held in the space of one bone.
  struct EmitSeed {
    std::int32_t bone = 0;  // skeleton index
    flesh::V3 point;        // in that bone's own space
    flesh::V3 dir;          // unit, in the bone's space
    std::int32_t kind = 0;  // the bleeder's kind
    float strength = 0.0f;
    float life = 0.0f;      // s
    std::uint8_t flag = 0;  // 1: on a cut-off piece
  };
  // A further round punched in the same wound job.
  struct WMore {
    flesh::V3 point;
    flesh::V3 dir;
  };
  // A further cut of a cut job.
  struct CutPart {
    flesh::CutSpec spec;
    const GoreCutDef* cutDef = nullptr;
    std::int32_t cutPart = 0;
    std::int32_t pieceRoot = -1;
    std::uint16_t pieceMask = 0;
    flesh::Mesh mesh;
    std::uint8_t valid = 0;
  };

  // The snapshot (takeJobSlot).
  CPed* ped = nullptr;  // null while the slot is free
  void* clump = nullptr;
  void* atomic = nullptr;
  void* geometry = nullptr;  // the source geometry
  void* skin = nullptr;
  std::int32_t boneCount = 0;
  flesh::Mesh src;  // emptied when the job body ends
  flesh::Skeleton skeleton;
  std::vector<flesh::Mat> mats;  // one per bone, rest to posed
  // Cut requests.
  flesh::CutSpec cut;
  flesh::CutScratch cutScratch;  // the cut's working storage, kept with the slot
  const GoreCutDef* cutDef = nullptr;
  std::int32_t cutPart = 0;
  std::int32_t pieceRoot = -1;
  std::uint16_t pieceMask = 0;
  std::int32_t partOfBone[kJobMaxBones] = {};
  flesh::V3 cutVelocity;
  // Results.
  flesh::Mesh body;   // replaces the ped's mesh
  flesh::Mesh piece;  // a cut's cut-off piece
  std::int32_t bodyLoops = 0;
  std::int32_t pieceLoops = 0;
  std::int32_t splits = 0;
  std::string cutReport;
  std::uint8_t ok = 0;  // the worker made a result to apply
  std::uint32_t queuedMs = 0;
  std::uint32_t workerMs = 0;
  std::uint8_t cutCause = 0;
  GoreJobKind kind = GoreJobKind::cut;
  flesh::SoftResult softOut;
  std::int32_t putBack = 0;  // vertices the worker put back on their bones
  // Dent requests.
  flesh::DentSpec dent;
  std::uint8_t flattened = 0;
  std::uint8_t bruise = 0;  // a soft-tissue job reads it as the female flag
  float bruiseStage = 7.0f;
  float bruiseLift = 0.0016f;
  std::uint8_t bareBone[kJobMaxBones] = {};  // 1: the bone's skin is bare (head, neck, forearms, hands)
  flesh::DentScratch dentScratch;            // the dent's working storage, kept with the slot
  // Fracture requests.
  std::int32_t fracBone = -1;
  std::int32_t fracChild = -1;
  float fracAlong = 0.5f;
  float fracWidth = 0.0f;
  flesh::V3 fracDir;
  std::int32_t fracRec = -1;
  // Wound requests.
  flesh::V3 woundPoint;  // posed space, the first round
  flesh::V3 woundDir;
  float holeRadius = 0.01f;
  float bloodSize = 0.03f;  // also the largest exit hole
  float penetration = 0.6f;
  std::uint8_t exitAllowed = 0;
  std::int32_t skinMat[6] = {-1, -1, -1, -1, -1, -1};  // in src's materials, per skin kind
  std::int32_t special = 0;                            // 0 a bullet, 1 stopped by a vest, 2 by a helmet
  std::int32_t weapon = 0;
  std::string report;                // the applier logs it
  flesh::PunchScratch punchScratch;  // the punch's working storage, kept with the slot
  flesh::BloodScratch bloodScratch;  // and the blood layers'
  std::vector<flesh::BloodLayer> bodyLayers;
  std::vector<flesh::BloodLayer> pieceLayers;
  std::vector<EmitSeed> emitSeeds;
  flesh::V3 exitPoint;
  flesh::V3 exitDir;
  std::uint8_t exitSpray = 0;
  std::vector<CutPart> cutParts;
  std::uint8_t blast = 0;
  flesh::V3 blastVelocity;
  std::vector<WMore> more;
  std::atomic<std::int32_t> state{0};  // GoreJobState; changed only by exchange or compare-exchange

  GoreJobState loadState() const { return static_cast<GoreJobState>(state.load(std::memory_order_acquire)); }
};

extern StaticTable<GoreJob, kGoreJobCount> g_goreJobs;
extern HANDLE g_workerEvent;   // auto-reset; null until the first submission
extern HANDLE g_workerThread;  // null until the first submission

// A job in any state but free holds the ped.
bool goreJobHolds(const CPed* ped);
// Slots in state free.
int freeJobSlots();

// Makes sure the worker and its event exist, creating what is missing. A failed creation is
// logged once and tried again at most once a second; false until both exist.
bool startWorker();

// Hands a filled free slot over to the worker: ok 0, the queue time, the report emptied, the
// state queued, the worker woken. Without a worker the slot's copy is dropped, the slot stays
// free and the result is false.
bool submitJob(GoreJob& job);

// The worker thread's routine: never returns.
DWORD WINAPI goreWorker(LPVOID unused);

// The job body, on the worker: dispatches on the kind. It touches only the job's own copies.
void runGoreJob(GoreJob& job);
// The bodies of the other kinds; refused while they are not built, the slot then done without
// a result.
void cutJob(GoreJob& job);
void fractureJob(GoreJob& job);
void dentJob(GoreJob& job);
void softJob(GoreJob& job);

// Bone k's own space to posed space in the job's copy.
flesh::Mat posedBoneMatrix(const GoreJob& job, int bone);
// A bleeding source at a posed point, held in the space of the heaviest bone of the vertex
// nearest to it. The cut's applier calls it on the game's thread with a finished job too.
GoreJob::EmitSeed anchorToBone(const GoreJob& job, const flesh::Mesh& mesh, flesh::V3 point, flesh::V3 dir,
                               std::int32_t kind, float strength, float life, std::uint8_t flag);
// Per material of the mesh: true where no blood may be laid (a generated texture or a skin kind).
std::vector<bool> noBloodMaterialMask(const GoreJob& job, const flesh::Mesh& mesh);

// Tests of the Linux build can hold the worker before it takes a queued slot (1) or after it
// took one and before its body runs (2), to watch the slot's states; 0 lets it run.
extern std::atomic<std::int32_t> g_workerHold;
