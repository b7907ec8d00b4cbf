#pragma once
// The game's state in the stand-in: its globals, pools and peds, its clock, and the frame
// loop that calls the hooked routines in the game's order.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "callharness.h"
#include "hostmath.h"
#include "routines.h"

namespace hostsim {

// A fresh host of the supported executable: the range refilled with int3, the routine
// entries (hooked and called), the CPed virtual table, every global, empty pools, flat ground
// at height 0 and the player standing on it at the origin. Clears the call record, the draw
// record and every failure asked for.
void buildHost();

// A differently built executable: one word of the CPed virtual table changed.
void setPedVtableWord(unsigned slot, std::uint32_t value);

// ---- Pools ----------------------------------------------------------------------------
// The game's three pools at their fixed globals. An entity is its address in its pool; a
// freed entry keeps its memory (zeroed but for the pool's flag), and the next entity of that
// kind takes the first free entry, so a pointer kept across a free and a create names a
// different entity.
enum class Pool { Peds, Vehicles, Objects };
std::uint32_t poolRecord(Pool pool);  // the record the pool global points at
std::uint32_t poolEntries(Pool pool);
std::uint32_t poolFlags(Pool pool);
std::uint32_t poolEntrySize(Pool pool);
std::uint32_t poolCapacity(Pool pool);
std::uint32_t poolEntry(Pool pool, std::uint32_t index);
// A game in a bad state: the pool's record says another count, or points at no arrays, or the
// global points at no record at all. restorePools puts back what buildHost made.
void setPoolCount(Pool pool, std::int32_t count);
void setPoolArrays(Pool pool, std::uint32_t entries, std::uint32_t flags);
void setPoolGlobal(Pool pool, std::uint32_t record);
void restorePools();

// ---- Peds ----------------------------------------------------------------------------
// New peds are live, visible, at full health, with the humanoid's body in the idle pose,
// facing +y. A ped stands on the ground kRootHeight (humanoid.h) below its position.
std::uint32_t createPed(float x = 0, float y = 0, float z = 0);
// The entry becomes free; the ped's records (matrix, clump, skeleton, intelligence) go.
void freePed(std::uint32_t ped);
std::uint32_t playerPed();
// A live entry of the ped pool.
bool isLivePed(std::uint32_t ped);
void setPedVisible(std::uint32_t ped, bool visible);
bool pedVisible(std::uint32_t ped);
// The game stops running the ped's pre-render while it still draws it.
void setPedPreRenderStopped(std::uint32_t ped, bool stopped);

// The ped's own fields that the plugin reads.
float pedHealth(std::uint32_t ped);
void setPedHealth(std::uint32_t ped, float health);
// The weapon type in the ped's current weapon slot (slot 0 is the one that holds it).
void setPedWeapon(std::uint32_t ped, std::int32_t type);
// The field the render reads to put the game's matrices back only at the next pre-render.
void setPedDeferredRestore(std::uint32_t ped, std::uint32_t value);
std::uint32_t entityFlags(std::uint32_t entity);
// The ped sits in the vehicle (0: on foot).
void setPedInVehicle(std::uint32_t ped, std::uint32_t vehicle);

// ---- Fire -------------------------------------------------------------------------------
// The ped stands in a burning fire of the game's fire array (its fire pointer names it), or in
// none. `pointer` overrides where the ped's fire pointer points.
void setPedOnFire(std::uint32_t ped, bool burning);
void setPedFirePointer(std::uint32_t ped, std::uint32_t pointer);
std::uint32_t fireEntry(int index);
std::vector<std::uint32_t> livePeds();
// The entity's matrix (0 when it has none) and the ways to move it as the game would.
std::uint32_t entityMatrix(std::uint32_t entity);
Mat matrixOf(std::uint32_t entity);
void setMatrix(std::uint32_t entity, const Mat& m);
void removeMatrix(std::uint32_t entity);
Vec3 entityPosition(std::uint32_t entity);
// Facing `heading` radians (0: +y, positive turns toward -x).
Mat placement(Vec3 position, float heading);

// ---- Vehicles, objects and their models ------------------------------------------------
// The model information at 0xA9B0C8 for a model index, with its collision box.
void defineModel(std::uint16_t modelIndex, Vec3 boxMin, Vec3 boxMax);
void removeCollisionModel(std::uint16_t modelIndex);  // the model keeps its information
void removeModel(std::uint16_t modelIndex);
bool modelBox(std::uint16_t modelIndex, Vec3* min, Vec3* max);

constexpr std::int32_t kVehicleCar = 0;
constexpr std::int32_t kVehicleTrain = 6;
constexpr std::int32_t kVehicleMotorbike = 9;
constexpr std::int32_t kVehicleBicycle = 10;
// Vehicles move along their move speed every frame.
std::uint32_t createVehicle(std::uint16_t modelIndex, Vec3 position, float heading = 0,
                            std::int32_t type = kVehicleCar, float mass = 1500);
void freeVehicle(std::uint32_t vehicle);
std::vector<std::uint32_t> liveVehicles();
std::uint32_t createObject(std::uint16_t modelIndex, Vec3 position, float mass = 50);
void freeObject(std::uint32_t object);
std::vector<std::uint32_t> liveObjects();
// Metres per 1/50 s, as the game keeps it.
void setMoveSpeed(std::uint32_t entity, Vec3 speed);

// ---- Time ----------------------------------------------------------------------------
constexpr std::uint32_t kFrameMs = 20;  // one frame at a time step of 1.0 (1/50 s)
std::uint32_t frameCounter();
std::uint32_t gameTimeMs();

// Where a frame's world update falls among its drawing. The game promises only that a ped's
// pre-render comes before its render and that the scene render comes after the ped renders.
enum class FrameOrder {
  // The world update closes the frame drawn last; then the counter moves on and the new frame
  // is drawn. A ped's pre-render and render of a frame number come before its world update.
  UpdateLast,
  // The counter moves on, the world update runs, then the frame is drawn.
  UpdateFirst,
  // The counter moves on, every ped is pre-rendered, the world update runs, the peds are rendered.
  UpdateBetween,
  // The counter moves on, the world update runs, then each ped is pre-rendered and rendered in turn.
  PedByPed,
};
constexpr FrameOrder kFrameOrders[] = {FrameOrder::UpdateLast, FrameOrder::UpdateFirst,
                                       FrameOrder::UpdateBetween, FrameOrder::PedByPed};
const char* frameOrderName(FrameOrder order);
// Until the next buildHost, which brings back UpdateLast.
void setFrameOrder(FrameOrder order);
FrameOrder frameOrder();

// One frame: vehicles move and animations play, then the world update, the frame counter and the
// clock moving on, and the drawing of the new frame in the frame order: the pre-render of every
// visible ped (where the game's animation poses it), their renders, the scene render, the
// player's control, the HUD.
void runFrame();
void runFrames(int count);
// The game's world update stops (a menu, a pause) while its frames are still drawn.
void setWorldUpdatePaused(bool paused);
// What the game does in its own world update, before the routine returns to whoever hooked it
// (it removes peds there, for one): `work` runs inside every world update until replaced; null
// for nothing.
void setWorldUpdateWork(void (*work)(void* data), void* data);
void runWorldUpdateWork();
// The game's time step: 1.0 is a frame of 1/50 s.
void setTimeStep(float step);

// ---- Freed entries ----------------------------------------------------------------------
// The address is a pool entry that is free now.
bool isFreedEntity(std::uint32_t address);
// The free entry whose records hold the address: the entry itself, its matrix, a ped's body
// (clump, frame, atomics, skeleton, node matrices) and intelligence, a vehicle's body. 0 when the
// address lies in no such record, or its entry is live.
std::uint32_t freedOwnerOf(std::uint32_t address);
// Every free entry of the three pools, its matrix, and a free ped's body and intelligence, still
// hold what the free left there, and so does every animation association the game let go.
// Otherwise false, with what was written in `what`.
bool freedEntitiesIntact(std::string* what);

// ---- The game's calls of its hooked routines ------------------------------------------
// Each enters the routine at its game address (the pre-render through the ped's virtual
// table) with the routine's convention, on a misaligned stack.
CallResult callRoutine(Routine r, std::uint32_t self, std::initializer_list<std::uint32_t> args);
// The same with the arguments in a list and a chosen stack skew (esp modulo 16 at the call).
CallResult callRoutine(Routine r, std::uint32_t self, const std::vector<std::uint32_t>& args,
                       std::uint32_t stackSkew);

CallResult gameDamage(std::uint32_t victim, std::uint32_t attacker, std::int32_t weapon, std::int32_t damage,
                      std::int32_t piece, std::uint32_t extra);
CallResult gamePedPreRender(std::uint32_t ped);
CallResult gamePedRender(std::uint32_t ped);
CallResult gameExplosion(const float* position, float radius, float f3, std::int32_t i4, std::uint32_t source,
                         std::int32_t i6, float f7);
CallResult gameBulletImpact(std::uint32_t weapon, std::uint32_t shooter, std::uint32_t victim,
                            const float* start, const float* end, std::uint32_t hit, std::int32_t extra);
CallResult gameWorldUpdate();
CallResult gameSceneRender();
CallResult gamePlayerControl(std::uint32_t ped);
CallResult gameGroundShadow(std::uint8_t type, std::uint32_t texture, const float* position, float ax,
                            float ay, float bx, float by, std::uint16_t value, std::uint8_t b1,
                            std::uint8_t b2, std::uint8_t b3, float f1, std::int32_t lifetimeMs, float f2);
CallResult gameBloodParticles(std::uint32_t effects, const float* position, const float* direction,
                              std::int32_t count, float f);
CallResult gameBloodShadowPool(const std::uint32_t (&args)[17]);
CallResult gamePedHitByVehicle(std::uint32_t ped, std::uint32_t vehicle, float impulse, std::uint8_t flag);
CallResult gameHudDraw();

}  // namespace hostsim
