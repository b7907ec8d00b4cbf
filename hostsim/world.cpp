#include "world.h"

#include <cstdlib>
#include <cstring>

#include "layout.h"
#include "memory.h"
#include "sites.h"

namespace hostsim {
namespace {

// The game's heap: pool records and their entries live outside the image, as in the game.
struct PoolStore {
  std::uint32_t record[3];  // entries, flags, count
};

alignas(16) std::uint8_t g_pedEntries[layout::kPedCapacity * layout::kPedSize];
std::uint8_t g_pedFlags[layout::kPedCapacity];
alignas(16) std::uint8_t g_vehicleEntries[layout::kVehicleCapacity * layout::kVehicleSize];
std::uint8_t g_vehicleFlags[layout::kVehicleCapacity];
alignas(16) std::uint8_t g_objectEntries[layout::kObjectCapacity * layout::kObjectSize];
std::uint8_t g_objectFlags[layout::kObjectCapacity];
PoolStore g_pedPool, g_vehiclePool, g_objectPool;

alignas(16) float g_pedMatrices[layout::kPedCapacity][16];
bool g_pedVisible[layout::kPedCapacity];
std::uint32_t g_player = 0;

void initPool(PoolStore& pool, std::uint8_t* entries, std::uint8_t* flags, std::uint32_t capacity,
              std::uint32_t entrySize, std::uint32_t global) {
  std::memset(entries, 0, capacity * entrySize);
  std::memset(flags, layout::kPoolFreeFlag, capacity);
  pool.record[layout::kPoolEntries / 4] = addressOf(entries);
  pool.record[layout::kPoolFlags / 4] = addressOf(flags);
  pool.record[layout::kPoolCount / 4] = capacity;
  writeHost<std::uint32_t>(global, addressOf(pool.record));
}

int pedIndex(std::uint32_t ped) {
  const std::uint32_t base = addressOf(g_pedEntries);
  if (ped < base) return -1;
  const std::uint32_t offset = ped - base;
  if (offset % layout::kPedSize || offset / layout::kPedSize >= layout::kPedCapacity) return -1;
  return static_cast<int>(offset / layout::kPedSize);
}

void writeGlobals() {
  writeHost<std::uint32_t>(layout::kFrameCounter, 0);
  writeHost<std::uint32_t>(layout::kGameTimeMs, 0);
  writeHost<float>(layout::kTimeStep, 1.0f);
  writeHost<float>(layout::kTimeScale, 1.0f);
  writeHost<std::uint32_t>(layout::kLineOfSightIgnore, 0);
  std::memset(hostPtr(layout::kModelInfos), 0, layout::kModelInfoCount * 4);
  writeHost<std::uint32_t>(layout::kWorldUpdateState, 0);
  writeHost<float>(layout::kSceneRenderConst, 1.0f);
  writeHost<std::uint8_t>(layout::kHudFlag, 0);

  initPool(g_pedPool, g_pedEntries, g_pedFlags, layout::kPedCapacity, layout::kPedSize, layout::kPedPool);
  initPool(g_vehiclePool, g_vehicleEntries, g_vehicleFlags, layout::kVehicleCapacity,
           layout::kVehicleSize, layout::kVehiclePool);
  initPool(g_objectPool, g_objectEntries, g_objectFlags, layout::kObjectCapacity, layout::kObjectSize,
           layout::kObjectPool);
  std::memset(g_pedVisible, 0, sizeof g_pedVisible);
}

void writePedVtable() {
  for (unsigned slot = 0; slot < layout::kPedVtableSlots; ++slot) {
    writeHost<std::uint32_t>(layout::kPedVtable + 4 * slot, 0);
  }
  setPedVtableWord(0, layout::kPedVtableSlot0Value);
  setPedVtableWord(layout::kPedPreRenderSlot, siteInfo(Routine::PedPreRender).address);
}

}  // namespace

void buildHost() {
  clearHostRange();
  writeSites();
  writePedVtable();
  writeGlobals();
  g_player = createPed();
  writeHost<std::uint32_t>(layout::kPlayerPed, g_player);
  clearHostCalls();
}

void setPedVtableWord(unsigned slot, std::uint32_t value) {
  if (slot >= layout::kPedVtableSlots) std::abort();
  writeHost<std::uint32_t>(layout::kPedVtable + 4 * slot, value);
}

std::uint32_t createPed(float x, float y, float z) {
  for (std::uint32_t i = 0; i < layout::kPedCapacity; ++i) {
    if (!(g_pedFlags[i] & layout::kPoolFreeFlag)) continue;
    std::uint8_t* rec = g_pedEntries + i * layout::kPedSize;
    std::memset(rec, 0, layout::kPedSize);
    float* m = g_pedMatrices[i];
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 0};
    std::memcpy(m, identity, sizeof identity);
    const std::uint32_t ped = addressOf(rec);
    writeHost<std::uint32_t>(ped, layout::kPedVtable);
    writeHost<std::uint32_t>(ped + layout::kEntityMatrix, addressOf(m));
    writeHost<float>(ped + layout::kPedHealth, 100.0f);
    g_pedFlags[i] = 0;
    g_pedVisible[i] = true;
    return ped;
  }
  return 0;
}

std::uint32_t playerPed() { return g_player; }

void setPedVisible(std::uint32_t ped, bool visible) {
  const int i = pedIndex(ped);
  if (i >= 0) g_pedVisible[i] = visible;
}

bool pedVisible(std::uint32_t ped) {
  const int i = pedIndex(ped);
  return i >= 0 && g_pedVisible[i] && !(g_pedFlags[i] & layout::kPoolFreeFlag);
}

std::vector<std::uint32_t> livePeds() {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < layout::kPedCapacity; ++i) {
    if (!(g_pedFlags[i] & layout::kPoolFreeFlag)) out.push_back(addressOf(g_pedEntries + i * layout::kPedSize));
  }
  return out;
}

std::uint32_t frameCounter() { return readHost<std::uint32_t>(layout::kFrameCounter); }
std::uint32_t gameTimeMs() { return readHost<std::uint32_t>(layout::kGameTimeMs); }

void runFrame() {
  writeHost<std::uint32_t>(layout::kFrameCounter, frameCounter() + 1);
  writeHost<std::uint32_t>(layout::kGameTimeMs, gameTimeMs() + kFrameMs);

  gameWorldUpdate();
  // Visible peds in pool order; a ped's pre-render always comes before its render.
  std::uint32_t drawn[layout::kPedCapacity];
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; i < layout::kPedCapacity; ++i) {
    if (!(g_pedFlags[i] & layout::kPoolFreeFlag) && g_pedVisible[i]) {
      drawn[count++] = addressOf(g_pedEntries + i * layout::kPedSize);
    }
  }
  for (std::uint32_t i = 0; i < count; ++i) gamePedPreRender(drawn[i]);
  for (std::uint32_t i = 0; i < count; ++i) gamePedRender(drawn[i]);
  gameSceneRender();
  if (g_player) gamePlayerControl(g_player);
  gameHudDraw();
}

void runFrames(int count) {
  for (int i = 0; i < count; ++i) runFrame();
}

namespace {
// The game calls the pre-render through the ped's virtual table, everything else directly.
std::uint32_t entryOf(Routine r, std::uint32_t self) {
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

CallResult callRoutine(Routine r, std::uint32_t self, const std::vector<std::uint32_t>& args,
                       std::uint32_t stackSkew) {
  return callGame(entryOf(r, self), siteInfo(r).convention, self, args.data(), args.size(), stackSkew);
}

CallResult gameDamage(std::uint32_t victim, std::uint32_t attacker, std::int32_t weapon,
                      std::int32_t damage, std::int32_t piece, std::uint32_t extra) {
  return callRoutine(Routine::Damage, 0,
                     {victim, attacker, static_cast<std::uint32_t>(weapon),
                      static_cast<std::uint32_t>(damage), static_cast<std::uint32_t>(piece), extra});
}

CallResult gamePedPreRender(std::uint32_t ped) { return callRoutine(Routine::PedPreRender, ped, {}); }
CallResult gamePedRender(std::uint32_t ped) { return callRoutine(Routine::PedRender, ped, {}); }

CallResult gameExplosion(const float* position, float radius, float f3, std::int32_t i4,
                         std::uint32_t source, std::int32_t i6, float f7) {
  return callRoutine(Routine::Explosion, 0,
                     {addressOf(position), floatBits(radius), floatBits(f3), static_cast<std::uint32_t>(i4),
                      source, static_cast<std::uint32_t>(i6), floatBits(f7)});
}

CallResult gameBulletImpact(std::uint32_t weapon, std::uint32_t shooter, std::uint32_t victim,
                            const float* start, const float* end, std::uint32_t hit,
                            std::int32_t extra) {
  return callRoutine(Routine::BulletImpact, weapon,
                     {shooter, victim, addressOf(start), addressOf(end), hit,
                      static_cast<std::uint32_t>(extra)});
}

CallResult gameWorldUpdate() { return callRoutine(Routine::WorldUpdate, 0, {}); }
CallResult gameSceneRender() { return callRoutine(Routine::SceneRender, 0, {}); }
CallResult gamePlayerControl(std::uint32_t ped) { return callRoutine(Routine::PlayerControl, ped, {}); }

CallResult gameGroundShadow(std::uint8_t type, std::uint32_t texture, const float* position,
                            float ax, float ay, float bx, float by, std::uint16_t value,
                            std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, float f1,
                            std::int32_t lifetimeMs, float f2) {
  return callRoutine(Routine::GroundShadow, 0,
                     {type, texture, addressOf(position), floatBits(ax), floatBits(ay), floatBits(bx),
                      floatBits(by), value, b1, b2, b3, floatBits(f1),
                      static_cast<std::uint32_t>(lifetimeMs), floatBits(f2)});
}

CallResult gameBloodParticles(std::uint32_t effects, const float* position, const float* direction,
                              std::int32_t count, float f) {
  return callRoutine(Routine::BloodParticles, effects,
                     {addressOf(position), addressOf(direction), static_cast<std::uint32_t>(count),
                      floatBits(f)});
}

CallResult gameBloodShadowPool(const std::uint32_t (&a)[17]) {
  const SiteInfo& s = siteInfo(Routine::BloodShadowPool);
  return callGame(s.address, s.convention, 0, a, 17);
}

CallResult gamePedHitByVehicle(std::uint32_t ped, std::uint32_t vehicle, float impulse,
                               std::uint8_t flag) {
  return callRoutine(Routine::PedHitByVehicle, ped, {vehicle, floatBits(impulse), flag});
}

CallResult gameHudDraw() { return callRoutine(Routine::HudDraw, 0, {}); }

}  // namespace hostsim
