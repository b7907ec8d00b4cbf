/*
 * Keeps the state of the simulated game that the plugin reads: three fixed pools of entities with
 * a matrix for each entry, a table of model records, and the globals at the addresses in layout.
 * buildHost puts this state in place and creates the player, so it has to run before anything else
 * here is used. Entities are passed around as 32-bit addresses of their pool entries, and the free
 * bit in a pool's flag byte decides whether an entry is live. runFrame advances clocks, movement,
 * tasks and animations, then calls the game's routines in the order set by setFrameOrder, through
 * callRoutine. Freeing an entry zeroes it, which lets freedEntitiesIntact find later writes to it.
 */
#include "world.h"

#include "fight_host.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "animation.h"
#include "clock.h"
#include "blood_scene.h"
#include "car_parts.h"
#include "clumps.h"
#include "engine.h"
#include "entries.h"
#include "hit_effects.h"
#include "humanoid.h"
#include "input.h"
#include "layout.h"
#include "memory.h"
#include "pickups.h"
#include "queries.h"
#include "screen.h"
#include "side_effects.h"
#include "sites.h"
#include "system.h"
#include "tasks.h"
#include "vehicles.h"
#include "walkers.h"

// Routines listed with Convention::Thiscall in entityRoutines must be compiled with this
// attribute, because the caller passes the entity in a register and the rest on the stack.
#define HS_THISCALL __attribute__((thiscall))

namespace hostsim {
namespace {

// Counts different model numbers defined since the last buildHost; defineModel aborts on one more.
constexpr int kMaxModels = 64;
// The box fills the first 24 bytes; defineModel leaves the rest zero.
constexpr std::uint32_t kCollisionModelSize = 0x30;

// The game's heap: pool records and their entries live outside the image, as in the game.
struct PoolStore {
  // Indexed by the layout's byte offsets divided by 4, since each field is one 32-bit word.
  std::uint32_t record[3];  // entries, flags, count
};

// Entry i starts at i times the entry size. The storage is static, so an entity's address stays
// the same for the whole run and can be turned back into its index by indexIn.
alignas(16) std::uint8_t g_pedEntries[layout::kPedCapacity * layout::kPedSize];
std::uint8_t g_pedFlags[layout::kPedCapacity];
alignas(16) std::uint8_t g_vehicleEntries[layout::kVehicleCapacity * layout::kVehicleSize];
std::uint8_t g_vehicleFlags[layout::kVehicleCapacity];
alignas(16) std::uint8_t g_objectEntries[layout::kObjectCapacity * layout::kObjectSize];
std::uint8_t g_objectFlags[layout::kObjectCapacity];
PoolStore g_pedPool, g_vehiclePool, g_objectPool;

// One matrix per pool entry, under the same index. The entry only holds a pointer to it, so
// removeMatrix can cut the link while the matrix itself stays here.
alignas(16) Mat g_pedMatrices[layout::kPedCapacity];
alignas(16) Mat g_vehicleMatrices[layout::kVehicleCapacity];
alignas(16) Mat g_objectMatrices[layout::kObjectCapacity];
// This and the next array go by ped pool index, not by ped, so freePed has to set them back before
// the entry is handed out again.
bool g_pedVisible[layout::kPedCapacity];
bool g_pedPreRenderStopped[layout::kPedCapacity];
bool g_worldUpdatePaused = false;
FrameOrder g_frameOrder = FrameOrder::UpdateLast;
// Zero when there is no player, as after freePed on the player; runFrame then leaves out the
// player control call.
std::uint32_t g_player = 0;
void (*g_worldUpdateWork)(void*) = nullptr;
void* g_worldUpdateWorkData = nullptr;

// Model information: its collision model pointer at +0x14, the box first in the collision model.
// The game's records sit at word boundaries, and the plugin reads their words in place.
struct ModelStore {
  // Unused records have index 0 too, which is also a valid model number; model() therefore
  // searches only the first g_modelCount records.
  std::uint16_t index = 0;
  // Without the alignment this array would begin 2 bytes into the record, straight after index;
  // with it, it begins at 4.
  alignas(4) std::uint8_t info[0x40] = {};
  alignas(4) std::uint8_t collision[kCollisionModelSize] = {};
};
ModelStore g_models[kMaxModels];
int g_modelCount = 0;

// Everything that differs between the pools, so that the functions below work on any of them. It
// holds pointers to the static arrays, so a copy still changes the real pool.
struct PoolDesc {
  PoolStore* store;
  std::uint8_t* entries;
  std::uint8_t* flags;
  std::uint32_t capacity;
  std::uint32_t size;
  std::uint32_t global;
  Mat* matrices;
};

PoolDesc desc(Pool pool) {
  switch (pool) {
    case Pool::Peds:
      return {&g_pedPool,       g_pedEntries,     g_pedFlags,   layout::kPedCapacity,
              layout::kPedSize, layout::kPedPool, g_pedMatrices};
    case Pool::Vehicles:
      return {&g_vehiclePool,       g_vehicleEntries,     g_vehicleFlags,   layout::kVehicleCapacity,
              layout::kVehicleSize, layout::kVehiclePool, g_vehicleMatrices};
    // Objects share the return after the switch, which gives the function a result on every path.
    case Pool::Objects: break;
  }
  return {&g_objectPool,       g_objectEntries,     g_objectFlags,   layout::kObjectCapacity,
          layout::kObjectSize, layout::kObjectPool, g_objectMatrices};
}

// Empties the pool and points the game's global at its record. Entities that were live are wiped
// without their bodies or intelligence being released, so this belongs only in a full rebuild;
// restorePools repairs the record alone.
void initPool(Pool pool) {
  const PoolDesc d = desc(pool);
  std::memset(d.entries, 0, d.capacity * d.size);
  std::memset(d.flags, layout::kPoolFreeFlag, d.capacity);
  d.store->record[layout::kPoolEntries / 4] = addressOf(d.entries);
  d.store->record[layout::kPoolFlags / 4] = addressOf(d.flags);
  d.store->record[layout::kPoolCount / 4] = d.capacity;
  writeHost<std::uint32_t>(d.global, addressOf(d.store->record));
}

// Gives an index only for the exact start of an entry: base + 2 * size gives 2, while base + 2 *
// size + 4 gives -1. It doesn't look at the free flag, so a freed entry still has an index.
int indexIn(Pool pool, std::uint32_t entity) {
  const PoolDesc d = desc(pool);
  const std::uint32_t base = addressOf(d.entries);
  // Must come before the subtraction, which is unsigned and would wrap to a large offset for a
  // lower address.
  if (entity < base) return -1;
  const std::uint32_t offset = entity - base;
  if (offset % d.size || offset / d.size >= d.capacity) return -1;
  return static_cast<int>(offset / d.size);
}

int pedIndex(std::uint32_t ped) { return indexIn(Pool::Peds, ped); }

// The first free entry, taken, zeroed, with its matrix: -1 when the pool is full.
int takeEntry(Pool pool, const Mat& m, std::uint8_t type) {
  const PoolDesc d = desc(pool);
  for (std::uint32_t i = 0; i < d.capacity; ++i) {
    if (!(d.flags[i] & layout::kPoolFreeFlag)) continue;
    std::uint8_t* rec = d.entries + i * d.size;
    std::memset(rec, 0, d.size);
    d.matrices[i] = m;
    const std::uint32_t e = addressOf(rec);
    // Written after the zeroing, which would otherwise clear the pointer and the type.
    writeHost<std::uint32_t>(e + layout::kEntityMatrix, addressOf(&d.matrices[i]));
    writeHost<std::uint8_t>(e + layout::kEntityType, type);
    d.flags[i] = 0;
    return static_cast<int>(i);
  }
  return -1;
}

// The index is not checked; callers get it from indexIn first. Zeroing also clears the matrix
// pointer, so matrixOf aborts on a freed entity instead of returning an old position.
void freeEntry(Pool pool, int i) {
  const PoolDesc d = desc(pool);
  std::memset(d.entries + i * d.size, 0, d.size);
  d.matrices[i] = Mat{};
  d.flags[i] = layout::kPoolFreeFlag;
}

// A copy in index order, so the caller may free or create entities while going through it.
std::vector<std::uint32_t> live(Pool pool) {
  const PoolDesc d = desc(pool);
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < d.capacity; ++i) {
    if (!(d.flags[i] & layout::kPoolFreeFlag)) out.push_back(addressOf(d.entries + i * d.size));
  }
  return out;
}

ModelStore* model(std::uint16_t index) {
  for (int i = 0; i < g_modelCount; ++i) {
    if (g_models[i].index == index) return &g_models[i];
  }
  return nullptr;
}

void writeGlobals() {
  writeHost<std::uint32_t>(layout::kFrameCounter, 0);
  writeHost<std::uint32_t>(layout::kGameTimeMs, 0);
  writeHost<float>(layout::kTimeStep, 1.0f);
  writeHost<float>(layout::kTimeScale, 1.0f);
  writeHost<std::uint32_t>(layout::kLineOfSightIgnore, 0);
  // The pointers are cleared together with the model records further down, so none is left
  // pointing at a record that has been wiped. Each is 4 bytes wide.
  std::memset(hostPtr(layout::kModelInfos), 0, layout::kModelInfoCount * 4);
  writeHost<std::uint32_t>(layout::kWorldUpdateState, 0);
  writeHost<float>(layout::kSceneRenderConst, 1.0f);
  writeHost<std::uint8_t>(layout::kHudFlag, 0);

  std::memset(hostPtr(layout::kFireArray), 0, layout::kFireCount * layout::kFireSize);
  std::memset(hostPtr(layout::kEffects), 0, 0x100);

  initPool(Pool::Peds);
  initPool(Pool::Vehicles);
  initPool(Pool::Objects);
  std::memset(g_pedVisible, 0, sizeof g_pedVisible);
  std::memset(g_pedPreRenderStopped, 0, sizeof g_pedPreRenderStopped);
  g_worldUpdatePaused = false;
  g_frameOrder = FrameOrder::UpdateLast;
  g_worldUpdateWork = nullptr;
  g_worldUpdateWorkData = nullptr;
  for (ModelStore& m : g_models) m = ModelStore{};
  g_modelCount = 0;
}

// All peds share this one table. Slots other than the two set below hold 0, so a call through one
// of them would jump to address 0.
void writePedVtable() {
  for (unsigned slot = 0; slot < layout::kPedVtableSlots; ++slot) {
    writeHost<std::uint32_t>(layout::kPedVtable + 4 * slot, 0);
  }
  setPedVtableWord(0, layout::kPedVtableSlot0Value);
  // entryOf reads this slot to find the pre-render, so it must hold the routine's address before
  // the first frame.
  setPedVtableWord(layout::kPedPreRenderSlot, siteInfo(Routine::PedPreRender).address);
}

// ---- The game's routines on entities ----------------------------------------------------

// The entity's frame changed: the engine recomputes what hangs from it when it next draws.
void HS_THISCALL entityMoved(void* entity) { noteCall(Routine::EntityMoved, addressOf(entity), {}); }

// Moves the entity by writing only the position in its matrix; the rotation stays. An entity whose
// matrix was removed is left alone.
void HS_THISCALL setPosition(void* entity, float x, float y, float z) {
  const NotedCall c =
      noteCall(Routine::SetPosition, addressOf(entity), {floatBits(x), floatBits(y), floatBits(z)});
  // Tested after noteCall, so a call that is made to fail, or that passes a null entity, is still
  // noted.
  if (c.fail || !entity) return;
  const std::uint32_t matrix = readHost<std::uint32_t>(addressOf(entity) + layout::kEntityMatrix);
  if (matrix) writeHost<Vec3>(matrix + layout::kMatrixPosition, {x, y, z});
}

template <class F>
const void* body(F* f) {
  // A function pointer doesn't convert to an object pointer by itself; the template accepts any
  // signature and calling convention.
  return reinterpret_cast<const void*>(f);
}

}  // namespace

// The number in each row counts the stack arguments without the entity itself: none for
// EntityMoved, three for the coordinates of SetPosition.
std::vector<CalledRoutine> entityRoutines() {
  return {
      {Routine::EntityMoved, layout::kEntityMoved, Convention::Thiscall, 0, Returns::Nothing,
       body(&entityMoved)},
      {Routine::SetPosition, layout::kSetPosition, Convention::Thiscall, 3, Returns::Nothing,
       body(&setPosition)},
  };
}

// The order matters at the end: writeGlobals empties the pools, and the resets clear the modules
// that createPed then uses for the body, intelligence and animation. Creating the player any
// earlier would have it wiped. Addresses of entities from before this call must not be used after
// it.
void buildHost() {
  clearHostRange();
  clearFailures();
  writeSites();
  writeCalledRoutines();
  protectCode();
  writePedVtable();
  writeGlobals();
  resetEngine();
  resetClumps();
  resetTasks();
  resetAnimations();
  resetQueries();
  resetSideEffects();
  resetVehicles();
  resetPickups();
  resetHitEffects();
  resetInput();
  resetFightHost();
  useRealClocks();
  resetScreen();
  resetSystem();
  resetBloodScene();
  resetCarParts();
  resetWalkers();
  // The player is an ordinary ped at the origin. Its pool has just been emptied, so it gets entry
  // 0.
  g_player = createPed(0, 0, kRootHeight);
  writeHost<std::uint32_t>(layout::kPlayerPed, g_player);
  clearHostCalls();
}

// Changes the slot for every ped at once, from the next call on, because entryOf reads the table
// each time.
void setPedVtableWord(unsigned slot, std::uint32_t value) {
  if (slot >= layout::kPedVtableSlots) std::abort();
  writeHost<std::uint32_t>(layout::kPedVtable + 4 * slot, value);
}

// ---- Pools ----------------------------------------------------------------------------

std::uint32_t poolRecord(Pool pool) { return addressOf(desc(pool).store->record); }
std::uint32_t poolEntries(Pool pool) { return addressOf(desc(pool).entries); }
std::uint32_t poolFlags(Pool pool) { return addressOf(desc(pool).flags); }
std::uint32_t poolEntrySize(Pool pool) { return desc(pool).size; }
std::uint32_t poolCapacity(Pool pool) { return desc(pool).capacity; }
// Gives the address whether the entry is live or free; only an index beyond the capacity aborts.
std::uint32_t poolEntry(Pool pool, std::uint32_t index) {
  const PoolDesc d = desc(pool);
  if (index >= d.capacity) std::abort();
  return addressOf(d.entries + index * d.size);
}

// Changes only the record the plugin reads. The functions here go on using the true capacity from
// desc, so a test can present a wrong count, even a negative one, without upsetting the host.
void setPoolCount(Pool pool, std::int32_t count) {
  desc(pool).store->record[layout::kPoolCount / 4] = static_cast<std::uint32_t>(count);
}

// As with setPoolCount, the host's own arrays stay in use; restorePools puts the record back.
void setPoolArrays(Pool pool, std::uint32_t entries, std::uint32_t flags) {
  PoolStore* s = desc(pool).store;
  s->record[layout::kPoolEntries / 4] = entries;
  s->record[layout::kPoolFlags / 4] = flags;
}

void setPoolGlobal(Pool pool, std::uint32_t record) { writeHost<std::uint32_t>(desc(pool).global, record); }

// Undoes setPoolCount, setPoolArrays and setPoolGlobal. Unlike initPool it leaves entries and
// flags alone, so live entities survive.
void restorePools() {
  for (Pool pool : {Pool::Peds, Pool::Vehicles, Pool::Objects}) {
    const PoolDesc d = desc(pool);
    d.store->record[layout::kPoolEntries / 4] = addressOf(d.entries);
    d.store->record[layout::kPoolFlags / 4] = addressOf(d.flags);
    d.store->record[layout::kPoolCount / 4] = d.capacity;
    writeHost<std::uint32_t>(d.global, addressOf(d.store->record));
  }
}

// ---- Peds ----------------------------------------------------------------------------

std::uint32_t createPed(float x, float y, float z) {
  const int i = takeEntry(Pool::Peds, placement({x, y, z}, 0), layout::kEntityTypePed);
  if (i < 0) return 0;
  const std::uint32_t ped = poolEntry(Pool::Peds, static_cast<std::uint32_t>(i));
  writeHost<std::uint32_t>(ped, layout::kPedVtable);
  // Without this flag the ped would get no contacts from moving vehicles, which need a ped with
  // its collision on.
  writeHost<std::uint32_t>(ped + layout::kEntityFlags, layout::kEntityCollides);
  writeHost<float>(ped + layout::kPedHealth, 100.0f);
  makePedBody(ped, i);
  makeIntelligence(ped, i);
  startPedAnimation(ped);
  g_pedVisible[i] = true;
  return ped;
}

// Aborts on an address that is not a ped entry and on a second free, so a mistake in a scene shows
// at once.
void freePed(std::uint32_t ped) {
  const int i = pedIndex(ped);
  if (i < 0 || (g_pedFlags[i] & layout::kPoolFreeFlag)) std::abort();
  stopWalking(ped);
  // Needs the ped's clump, so it has to run before freePedBody and before the entry is zeroed.
  freeAssociations(pedClump(ped));
  freePedBody(i);
  freeIntelligence(i);
  freeEntry(Pool::Peds, i);
  g_pedVisible[i] = false;
  g_pedPreRenderStopped[i] = false;
  if (ped == g_player) {
    g_player = 0;
    // The game's pointer goes too, so that the plugin doesn't find a player in a freed entry.
    writeHost<std::uint32_t>(layout::kPlayerPed, 0);
  }
}

std::uint32_t playerPed() { return g_player; }

bool isLivePed(std::uint32_t ped) {
  const int i = pedIndex(ped);
  // The index is tested first, because -1 would read in front of the flag array.
  return i >= 0 && !(g_pedFlags[i] & layout::kPoolFreeFlag);
}

// A stopped ped is still drawn: runFrame leaves out its pre-render and calls only its render.
// Addresses that are not ped entries are ignored.
void setPedPreRenderStopped(std::uint32_t ped, bool stopped) {
  const int i = pedIndex(ped);
  if (i >= 0) g_pedPreRenderStopped[i] = stopped;
}

float pedHealth(std::uint32_t ped) { return readHost<float>(ped + layout::kPedHealth); }
void setPedHealth(std::uint32_t ped, float health) { writeHost<float>(ped + layout::kPedHealth, health); }

// Selects slot 0 and writes the type into the first word of the first weapon record; the other
// slots keep what they had.
void setPedWeapon(std::uint32_t ped, std::int32_t type) {
  writeHost<std::uint8_t>(ped + layout::kPedCurrentWeaponSlot, 0);
  writeHost<std::int32_t>(ped + layout::kPedWeapons, type);
}

void setPedDeferredRestore(std::uint32_t ped, std::uint32_t value) {
  writeHost<std::uint32_t>(ped + layout::kPedDeferredRestore, value);
}

std::uint32_t entityFlags(std::uint32_t entity) {
  return readHost<std::uint32_t>(entity + layout::kEntityFlags);
}

// Pass 0 to take the ped out. Only bit 0 of the flag byte changes, as the other bits belong to
// other states: flags of 6 become 7 on entering and 6 again on leaving.
void setPedInVehicle(std::uint32_t ped, std::uint32_t vehicle) {
  std::uint8_t flags = readHost<std::uint8_t>(ped + layout::kPedVehicleFlags);
  flags = vehicle ? (flags | 1) : (flags & ~1);
  writeHost<std::uint8_t>(ped + layout::kPedVehicleFlags, flags);
  writeHost<std::uint32_t>(ped + layout::kPedVehicle, vehicle);
}

std::uint32_t fireEntry(int index) {
  if (index < 0 || index >= static_cast<int>(layout::kFireCount)) std::abort();
  return layout::kFireArray + layout::kFireSize * static_cast<std::uint32_t>(index);
}

void setPedFirePointer(std::uint32_t ped, std::uint32_t pointer) {
  writeHost<std::uint32_t>(ped + layout::kPedFire, pointer);
}

// Lighting a ped takes the first fire that isn't burning and points the ped at it; when all of
// them burn, nothing changes. Putting it out frees the fire for another ped.
void setPedOnFire(std::uint32_t ped, bool burning) {
  if (!burning) {
    const std::uint32_t fire = readHost<std::uint32_t>(ped + layout::kPedFire);
    // setPedFirePointer can store any value, so the fire is only written when the pointer lies
    // inside the fire array.
    if (fire >= layout::kFireArray && fire < layout::kFireArray + layout::kFireCount * layout::kFireSize) {
      writeHost<std::uint8_t>(fire, 0);
    }
    setPedFirePointer(ped, 0);
    return;
  }
  for (int i = 0; i < static_cast<int>(layout::kFireCount); ++i) {
    const std::uint32_t fire = fireEntry(i);
    if (readHost<std::uint8_t>(fire) & layout::kFireBurning) continue;
    writeHost<std::uint8_t>(fire, layout::kFireBurning);
    setPedFirePointer(ped, fire);
    return;
  }
}

void setPedVisible(std::uint32_t ped, bool visible) {
  const int i = pedIndex(ped);
  if (i >= 0) g_pedVisible[i] = visible;
}

bool pedVisible(std::uint32_t ped) {
  const int i = pedIndex(ped);
  return i >= 0 && g_pedVisible[i] && !(g_pedFlags[i] & layout::kPoolFreeFlag);
}

std::vector<std::uint32_t> livePeds() { return live(Pool::Peds); }

std::uint32_t entityMatrix(std::uint32_t entity) {
  return readHost<std::uint32_t>(entity + layout::kEntityMatrix);
}

// Aborts when the entity has no matrix, and so does entityPosition; check entityMatrix first when
// it may have been removed.
Mat matrixOf(std::uint32_t entity) {
  const std::uint32_t m = entityMatrix(entity);
  if (!m) std::abort();
  return readHost<Mat>(m);
}

void setMatrix(std::uint32_t entity, const Mat& m) {
  const std::uint32_t at = entityMatrix(entity);
  if (!at) std::abort();
  // Overwrites the matrix the entry points at, so pointers to it that others hold see the new
  // placement.
  writeHost<Mat>(at, m);
}

void removeMatrix(std::uint32_t entity) { writeHost<std::uint32_t>(entity + layout::kEntityMatrix, 0); }

Vec3 entityPosition(std::uint32_t entity) { return matrixOf(entity).pos; }

// Heading is in radians about the vertical axis. stepWalker passes atan2(-dx, dy), so walking
// along (0, 1) gives 0 and along (-1, 0) gives half of pi: a positive heading turns left.
Mat placement(Vec3 position, float heading) {
  Mat m = rotation({0, 0, 1}, heading);
  m.pos = position;
  return m;
}

// ---- Vehicles, objects and their models ------------------------------------------------

void defineModel(std::uint16_t modelIndex, Vec3 boxMin, Vec3 boxMax) {
  if (modelIndex >= layout::kModelInfoCount) std::abort();
  ModelStore* m = model(modelIndex);
  if (!m) {
    if (g_modelCount >= kMaxModels) std::abort();
    m = &g_models[g_modelCount++];
  }
  *m = ModelStore{};
  m->index = modelIndex;
  // The smallest corner takes bytes 0 to 11 and the largest bytes 12 to 23; modelBox reads them
  // back from the same places.
  std::memcpy(m->collision, &boxMin, sizeof boxMin);
  std::memcpy(m->collision + 12, &boxMax, sizeof boxMax);
  const std::uint32_t collision = addressOf(m->collision);
  std::memcpy(m->info + layout::kModelInfoCollision, &collision, 4);
  writeHost<std::uint32_t>(layout::kModelInfos + 4u * modelIndex, addressOf(m->info));
}

// The model stays known but its collision pointer is null, the case in which modelBox returns
// false at its second pointer test.
void removeCollisionModel(std::uint16_t modelIndex) {
  ModelStore* m = model(modelIndex);
  if (m) std::memset(m->info + layout::kModelInfoCollision, 0, 4);
}

// Only the game's pointer goes. The record stays in g_models, still counts toward kMaxModels, and
// is used again if the model is defined once more.
void removeModel(std::uint16_t modelIndex) {
  if (modelIndex < layout::kModelInfoCount)
    writeHost<std::uint32_t>(layout::kModelInfos + 4u * modelIndex, 0);
}

// Follows the game's own pointers rather than g_models, so it sees what the plugin would see after
// a removal. When it returns false, min and max are left untouched.
bool modelBox(std::uint16_t modelIndex, Vec3* min, Vec3* max) {
  if (modelIndex >= layout::kModelInfoCount) return false;
  const std::uint32_t info = readHost<std::uint32_t>(layout::kModelInfos + 4u * modelIndex);
  if (!info) return false;
  const std::uint32_t collision = readHost<std::uint32_t>(info + layout::kModelInfoCollision);
  if (!collision) return false;
  *min = readHost<Vec3>(collision);
  *max = readHost<Vec3>(collision + 12);
  return true;
}

// Returns 0 when the pool is full. The model number is stored without a check, so a vehicle can
// have a model that was never defined.
std::uint32_t createVehicle(std::uint16_t modelIndex, Vec3 position, float heading, std::int32_t type,
                            float mass) {
  const int i = takeEntry(Pool::Vehicles, placement(position, heading), layout::kEntityTypeVehicle);
  if (i < 0) return 0;
  const std::uint32_t v = poolEntry(Pool::Vehicles, static_cast<std::uint32_t>(i));
  writeHost<std::uint16_t>(v + layout::kEntityModelIndex, modelIndex);
  writeHost<float>(v + layout::kEntityMass, mass);
  writeHost<std::int32_t>(v + layout::kVehicleType, type);
  makeVehicleBody(v, i);
  return v;
}

void freeVehicle(std::uint32_t vehicle) {
  const int i = indexIn(Pool::Vehicles, vehicle);
  if (i < 0) std::abort();
  // The body goes by pool index, so it is released while the entry still belongs to this vehicle.
  freeVehicleBody(i);
  freeEntry(Pool::Vehicles, i);
}

std::vector<std::uint32_t> liveVehicles() { return live(Pool::Vehicles); }

std::uint32_t createObject(std::uint16_t modelIndex, Vec3 position, float mass) {
  const int i = takeEntry(Pool::Objects, placement(position, 0), layout::kEntityTypeObject);
  if (i < 0) return 0;
  const std::uint32_t o = poolEntry(Pool::Objects, static_cast<std::uint32_t>(i));
  writeHost<std::uint16_t>(o + layout::kEntityModelIndex, modelIndex);
  writeHost<float>(o + layout::kEntityMass, mass);
  makeObjectRecord(o);
  return o;
}

void freeObject(std::uint32_t object) {
  const int i = indexIn(Pool::Objects, object);
  if (i < 0) std::abort();
  freeEntry(Pool::Objects, i);
}

std::vector<std::uint32_t> liveObjects() { return live(Pool::Objects); }

void setMoveSpeed(std::uint32_t entity, Vec3 speed) {
  writeHost<Vec3>(entity + layout::kEntityMoveSpeed, speed);
}

std::uint32_t frameCounter() { return readHost<std::uint32_t>(layout::kFrameCounter); }
std::uint32_t gameTimeMs() { return readHost<std::uint32_t>(layout::kGameTimeMs); }

// Movement, tasks and animations come first, so the drawing calls see this frame's poses. The
// world update runs once a frame, at the one place that the frame order picks, or not at all while
// paused.
void runFrame() {
  chargeFrame();
  const float step = beginFrameClock();
  moveWorld(step);
  moveObjects(step);
  runTasks();
  // The step counts fiftieths of a second: a step of 1.0 advances the animations by 0.02 s.
  advanceAnimations(step / 50.0f);

  const auto worldUpdate = [] {
    if (!g_worldUpdatePaused) gameWorldUpdate();
  };
  // Runs before the counter goes up, so this update still sees the previous frame's number; with
  // the other orders it sees the new one.
  if (g_frameOrder == FrameOrder::UpdateLast) worldUpdate();
  writeHost<std::uint32_t>(layout::kFrameCounter, frameCounter() + 1);
  advanceFrameClock();
  if (g_frameOrder == FrameOrder::UpdateFirst || g_frameOrder == FrameOrder::PedByPed) worldUpdate();
  // Visible peds in pool order; a ped's pre-render always comes before its render.
  std::uint32_t drawn[layout::kPedCapacity];
  // Goes with drawn, index by index. Both are filled before any ped is drawn, so a ped created or
  // stopped during the drawing calls is only taken into account in the next frame.
  bool preRendered[layout::kPedCapacity];
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; i < layout::kPedCapacity; ++i) {
    if (!(g_pedFlags[i] & layout::kPoolFreeFlag) && g_pedVisible[i]) {
      preRendered[count] = !g_pedPreRenderStopped[i];
      drawn[count++] = addressOf(g_pedEntries + i * layout::kPedSize);
    }
  }
  if (g_frameOrder == FrameOrder::PedByPed) {
    for (std::uint32_t i = 0; i < count; ++i) {
      if (preRendered[i]) gamePedPreRender(drawn[i]);
      gamePedRender(drawn[i]);
    }
  } else {
    for (std::uint32_t i = 0; i < count; ++i) {
      if (preRendered[i]) gamePedPreRender(drawn[i]);
    }
    if (g_frameOrder == FrameOrder::UpdateBetween) worldUpdate();
    // The world update between may have removed a ped: the game draws no removed ped.
    for (std::uint32_t i = 0; i < count; ++i) {
      // Asks again instead of trusting the list, which also leaves out a ped hidden since it was
      // filled.
      if (pedVisible(drawn[i])) gamePedRender(drawn[i]);
    }
  }
  gameSceneRender();
  if (g_player) gamePlayerControl(g_player);
  gameHudDraw();
  endFrameClock();
}

const char* frameOrderName(FrameOrder order) {
  switch (order) {
    case FrameOrder::UpdateLast: return "update last";
    case FrameOrder::UpdateFirst: return "update first";
    case FrameOrder::UpdateBetween: return "update between pre-renders and renders";
    case FrameOrder::PedByPed: return "ped by ped";
  }
  return "?";
}

void setFrameOrder(FrameOrder order) { g_frameOrder = order; }
FrameOrder frameOrder() { return g_frameOrder; }

void setWorldUpdatePaused(bool paused) { g_worldUpdatePaused = paused; }

// The data pointer is kept as it is, so what it points at must live until the work is replaced or
// buildHost clears it. Null work means nothing is run.
void setWorldUpdateWork(void (*work)(void* data), void* data) {
  g_worldUpdateWork = work;
  g_worldUpdateWorkData = data;
}

void runWorldUpdateWork() {
  if (g_worldUpdateWork) g_worldUpdateWork(g_worldUpdateWorkData);
}

void setTimeStep(float step) { writeHost<float>(layout::kTimeStep, step); }

// False means either live or not the start of any entry; it doesn't prove that the entity exists.
bool isFreedEntity(std::uint32_t address) {
  for (Pool pool : {Pool::Peds, Pool::Vehicles, Pool::Objects}) {
    const int i = indexIn(pool, address);
    if (i >= 0) return (desc(pool).flags[i] & layout::kPoolFreeFlag) != 0;
  }
  return false;
}

// Accepts an address anywhere inside an entry, its matrix, or the body and intelligence that go
// with it, and returns the start of the freed entry that owns it. An address 4 bytes into matrix 3
// of a pool gives entry 3. The result is 0 when the owner is live or there is none.
std::uint32_t freedOwnerOf(std::uint32_t address) {
  for (Pool pool : {Pool::Peds, Pool::Vehicles, Pool::Objects}) {
    const PoolDesc d = desc(pool);
    int i = -1;
    const std::uint32_t entries = addressOf(d.entries), matrices = addressOf(d.matrices);
    if (address >= entries && address - entries < d.capacity * d.size) {
      i = static_cast<int>((address - entries) / d.size);
    } else if (address >= matrices && address - matrices < d.capacity * sizeof(Mat)) {
      i = static_cast<int>((address - matrices) / sizeof(Mat));
    } else if (pool == Pool::Peds) {
      i = pedBodyIndexOf(address);
      if (i < 0) i = intelligenceIndexOf(address);
    } else if (pool == Pool::Vehicles) {
      i = vehicleBodyIndexOf(address);
    }
    if (i < 0) continue;
    return (d.flags[i] & layout::kPoolFreeFlag)
               ? addressOf(d.entries + static_cast<std::uint32_t>(i) * d.size)
               : 0;
  }
  return 0;
}

// Compares each free entry and its matrix with the state freeEntry leaves behind, and asks the
// other modules about their parts. An entry that has been taken again is skipped and was zeroed on
// the way, so run this before creating new entities. what may be null.
bool freedEntitiesIntact(std::string* what) {
  // As long as the larger of the ped and vehicle entries, so one block serves to compare entries
  // of every pool.
  static const std::uint8_t
      kZeros[layout::kVehicleSize > layout::kPedSize ? layout::kVehicleSize : layout::kPedSize] = {};
  static_assert(sizeof kZeros >= layout::kObjectSize, "the zeros cover every entry");
  static const Mat kNoMatrix{};
  // Indexed by the pool's enum value, so the order must follow the enum.
  const char* const names[] = {"ped", "vehicle", "object"};
  for (Pool pool : {Pool::Peds, Pool::Vehicles, Pool::Objects}) {
    const PoolDesc d = desc(pool);
    const char* name = names[static_cast<int>(pool)];
    for (std::uint32_t i = 0; i < d.capacity; ++i) {
      if (!(d.flags[i] & layout::kPoolFreeFlag)) continue;
      const char* part = nullptr;
      if (std::memcmp(d.entries + i * d.size, kZeros, d.size) != 0) {
        part = "entry";
      } else if (std::memcmp(&d.matrices[i], &kNoMatrix, sizeof kNoMatrix) != 0) {
        part = "matrix";
      } else if (pool == Pool::Peds && !pedBodyFreed(static_cast<int>(i))) {
        part = "body (clump, skeleton or node matrices)";
      } else if (pool == Pool::Peds && !intelligenceFreed(static_cast<int>(i))) {
        part = "intelligence";
      } else if (pool == Pool::Vehicles && !vehicleBodyFreed(static_cast<int>(i))) {
        part = "body";
      }
      if (!part) continue;
      if (what) {
        char line[160];
        std::snprintf(line, sizeof line, "the %s of freed %s entry %u (%08X) was written", part, name, i,
                      addressOf(d.entries + i * d.size));
        *what = line;
      }
      // Stops at the first damaged entry, so the text describes one even if there are more.
      return false;
    }
  }
  return freedAssociationsIntact(what);
}

void runFrames(int count) {
  for (int i = 0; i < count; ++i) runFrame();
}

namespace {
// The game calls the pre-render through the ped's virtual table, everything else directly.
std::uint32_t entryOf(Routine r, std::uint32_t self) {
  // Read from the ped's table on each call, so a routine the plugin has put in the slot is the one
  // that runs. It needs self to be a ped with its table pointer set.
  if (r == Routine::PedPreRender) {
    const std::uint32_t vtable = readHost<std::uint32_t>(self);
    return readHost<std::uint32_t>(vtable + 4 * layout::kPedPreRenderSlot);
  }
  return siteInfo(r).address;
}
}  // namespace

CallResult callRoutine(Routine r, std::uint32_t self, std::initializer_list<std::uint32_t> args) {
  return callGame(entryOf(r, self), siteInfo(r).convention, self, args.begin(), args.size());
}

// As above, with arguments gathered at run time and a stack skew handed on to callGame.
CallResult callRoutine(Routine r, std::uint32_t self, const std::vector<std::uint32_t>& args,
                       std::uint32_t stackSkew) {
  return callGame(entryOf(r, self), siteInfo(r).convention, self, args.data(), args.size(), stackSkew);
}

// Not a member routine, so self is 0. Signed values are cast to the 32-bit words in which all
// arguments travel.
CallResult gameDamage(std::uint32_t victim, std::uint32_t attacker, std::int32_t weapon, std::int32_t damage,
                      std::int32_t piece, std::uint32_t extra) {
  return callRoutine(Routine::Damage, 0,
                     {victim, attacker, static_cast<std::uint32_t>(weapon),
                      static_cast<std::uint32_t>(damage), static_cast<std::uint32_t>(piece), extra});
}

CallResult gamePedPreRender(std::uint32_t ped) { return callRoutine(Routine::PedPreRender, ped, {}); }
CallResult gamePedRender(std::uint32_t ped) { return callRoutine(Routine::PedRender, ped, {}); }

// Floats go as their bit patterns, not converted to integers: a radius of 1.0 is passed as
// 0x3F800000. The position is passed by address and must stay valid during the call.
CallResult gameExplosion(const float* position, float radius, float f3, std::int32_t i4, std::uint32_t source,
                         std::int32_t i6, float f7) {
  return callRoutine(Routine::Explosion, 0,
                     {addressOf(position), floatBits(radius), floatBits(f3), static_cast<std::uint32_t>(i4),
                      source, static_cast<std::uint32_t>(i6), floatBits(f7)});
}

// The weapon is the object the routine is called on, so it goes as self and not among the
// arguments.
CallResult gameBulletImpact(std::uint32_t weapon, std::uint32_t shooter, std::uint32_t victim,
                            const float* start, const float* end, std::uint32_t hit, std::int32_t extra) {
  return callRoutine(
      Routine::BulletImpact, weapon,
      {shooter, victim, addressOf(start), addressOf(end), hit, static_cast<std::uint32_t>(extra)});
}

CallResult gameWorldUpdate() { return callRoutine(Routine::WorldUpdate, 0, {}); }
CallResult gameSceneRender() { return callRoutine(Routine::SceneRender, 0, {}); }
CallResult gamePlayerControl(std::uint32_t ped) { return callRoutine(Routine::PlayerControl, ped, {}); }

CallResult gameGroundShadow(std::uint8_t type, std::uint32_t texture, const float* position, float ax,
                            float ay, float bx, float by, std::uint16_t value, std::uint8_t b1,
                            std::uint8_t b2, std::uint8_t b3, float f1, std::int32_t lifetimeMs, float f2) {
  return callRoutine(
      Routine::GroundShadow, 0,
      {type, texture, addressOf(position), floatBits(ax), floatBits(ay), floatBits(bx), floatBits(by), value,
       b1, b2, b3, floatBits(f1), static_cast<std::uint32_t>(lifetimeMs), floatBits(f2)});
}

CallResult gameBloodParticles(std::uint32_t effects, const float* position, const float* direction,
                              std::int32_t count, float f) {
  return callRoutine(
      Routine::BloodParticles, effects,
      {addressOf(position), addressOf(direction), static_cast<std::uint32_t>(count), floatBits(f)});
}

// The array type fixes the count at 17 when compiling. The words go through unchanged, so the
// caller has to turn floats into bits first.
CallResult gameBloodShadowPool(const std::uint32_t (&a)[17]) {
  const SiteInfo& s = siteInfo(Routine::BloodShadowPool);
  return callGame(s.address, s.convention, 0, a, 17);
}

CallResult gamePedHitByVehicle(std::uint32_t ped, std::uint32_t vehicle, float impulse, std::uint8_t flag) {
  return callRoutine(Routine::PedHitByVehicle, ped, {vehicle, floatBits(impulse), flag});
}

CallResult gameHudDraw() { return callRoutine(Routine::HudDraw, 0, {}); }

}  // namespace hostsim
