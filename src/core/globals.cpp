// The plugin's one static initialiser: every global table at its fixed size with its per-record
// defaults, built in this order when the library is loaded (after the physics library's and the
// standard library's own initialisers), and the exit handlers registered right after their tables.
// At exit the handlers run in the reverse order: the settings host's registration is withdrawn
// first, the reaction slots with their physics worlds go last.
//
// The order is the order of the definitions below: within one source file the objects are built
// in the order they are defined and destroyed in the reverse. A table that comes with a later
// part of the plugin takes its place here.
//
// Nothing here calls the game, allocates, starts a thread or logs. The handlers free only the
// plugin's own memory; none reaches the hooks, the gore worker, its event or the log. On Windows
// no other thread of the game runs any more when they do; the stand-in ends its process without
// running them at all.
#include "core/globals.h"

#include <cstdlib>

#include "core/host/records.h"
#include "core/menu.h"
#include "core/settings_host.h"
#include "gore/apply_jobs.h"
#include "gore/blood_grow.h"
#include "gore/fractures.h"
#include "gore/gen_textures.h"
#include "gore/gore_jobs.h"
#include "gore/ped_gore.h"
#include "gore/soft_tissue.h"
#include "gore/wound_requests.h"
#include "reactions/injuries.h"
#include "reactions/pose_deformers.h"
#include "reactions/riders.h"
#include "reactions/slots.h"

ExitLog g_exitLog;

namespace {

void note(const char* (&list)[kExitLogSize], int& count, const char* name) {
  if (count < kExitLogSize) list[count++] = name;
}

void slotsAtExit() {
  note(g_exitLog.ran, g_exitLog.ranCount, "destroySlots");
  destroySlots();
}

void settingsHostAtExit() {
  note(g_exitLog.ran, g_exitLog.ranCount, "unregisterSettings");
  unregisterSettings();
}

// An exit handler of our own, registered where it is defined.
struct ExitHandler {
  ExitHandler(void (*handler)(), const char* name) {
    note(g_exitLog.registered, g_exitLog.registeredCount, name);
    std::atexit(handler);
  }
};

// Defined right after a table whose own destructor is its exit handler: destroyed right before
// that table is, it notes the destructor's turn.
struct TableEnd {
  explicit TableEnd(const char* name) : name(name) {
    note(g_exitLog.registered, g_exitLog.registeredCount, name);
  }
  ~TableEnd() { note(g_exitLog.ran, g_exitLog.ranCount, name); }
  const char* name;
};

// The few non-zero defaults of the plain-data tables, each set right after its table is built.
struct BoneSpringDefaults {
  BoneSpringDefaults() {
    for (BoneSpringRec& b : g_boneSprings) {
      b.footNodes[0] = b.footNodes[1] = -1;
      b.chestNode = b.neckNode = b.spineNode = -1;
    }
  }
};

struct RiderKnockDefaults {
  RiderKnockDefaults() {
    for (RiderKnockRec& k : g_riderKnocks) k.piece = host::piece::kTorso;
  }
};

struct FractureDefaults {
  FractureDefaults() {
    for (FractureRec& f : g_fractures) resetFracture(f);
  }
};

struct ReachDefaults {
  ReachDefaults() {
    for (ReachRec& r : g_reachRecs) r.firstNode = -1;
  }
};

}  // namespace

// 1. The reaction slots, each with its ragdoll, at their records' own defaults.
PedSlot g_pedSlots[kPedSlotCount];
static const ExitHandler g_slotsExit(slotsAtExit, "destroySlots");

// 2. The bone springs: plain data, no handler; the cached nodes of the feet, chest, neck and
// spine are absent until a ped's skeleton is read.
BoneSpringRec g_boneSprings[kBoneSpringCount];
static const BoneSpringDefaults g_boneSpringDefaults;

// 3. Riders knocked off their bikes: plain data, no handler; a knock strikes the torso unless
// told otherwise.
RiderKnockRec g_riderKnocks[kRiderKnockCount];
static const RiderKnockDefaults g_riderKnockDefaults;

// 4. The gore records.
PedGore g_pedGore[kPedGoreCount];
static const TableEnd g_pedGoreEnd("g_pedGore");

// 5. The generated texture set. Before it is published the prebuild thread may still be writing
// it, and nothing waits for that thread: only a published set is destroyed. Its ready word is
// constant-initialised, so it reads 0 before anything here is built.
std::atomic<std::int32_t> g_genTexReady{0};
StaticTable<flesh::GenTex, kGenTexCount> g_genTex([] { return g_genTexReady.load() == 1; });
static const TableEnd g_genTexEnd("g_genTex");

// 6. Blood growing on rebuilt skin.
std::vector<BloodGrow> g_bloodGrow;
static const TableEnd g_bloodGrowEnd("g_bloodGrow");

// 7. The gore job slots. Once the worker exists it may be inside any slot: the table then stays.
// Its thread handle is constant-initialised, as the ready word is.
HANDLE g_workerThread = nullptr;
StaticTable<GoreJob, kGoreJobCount> g_goreJobs([] { return g_workerThread == nullptr; });
static const TableEnd g_goreJobsEnd("g_goreJobs");

// 8. The wound requests' scratch of merged rounds.
std::vector<GoreJob::WMore> g_woundMore;
static const TableEnd g_woundMoreEnd("g_woundMore");

// 9. The section textures the worker draws, kept like the job slots.
StaticTable<SectionTexSlot, kSectionTexCount> g_sectionTex([] { return g_workerThread == nullptr; });
static const TableEnd g_sectionTexEnd("g_sectionTex");

// 10. The fractures: plain data, no handler.
FractureRec g_fractures[kFractureCount];
static const FractureDefaults g_fractureDefaults;

// 11. The soft-tissue records and the models with nothing to sway: plain data, no handler; the
// records' own defaults leave them free.
SoftRec g_softRecs[kSoftRecCount];
std::uint8_t g_noSway[kNoSwayModels];

// 12. The reaching limbs: plain data, no handler; no chain is bent.
ReachRec g_reachRecs[kReachRecCount];
static const ReachDefaults g_reachDefaults;

// 13. The menu's vertex buffer, then the settings host's withdrawal: the first to run at exit.
std::vector<V2D> g_menuVerts;
static const TableEnd g_menuVertsEnd("g_menuVerts");
static const ExitHandler g_settingsHostExit(settingsHostAtExit, "unregisterSettings");
