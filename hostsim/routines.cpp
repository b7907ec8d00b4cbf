/*
 * Plays the game's side of the plugin's hooks. A hooked routine comes in through an assembly stub,
 * which saves the machine state in hs_entryState and jumps through hs_routineBodies to a C++ body.
 * Each body first calls record(), which builds a HostCall with arrived(), files it in g_calls and
 * makes up a result; some then do a little of the game's work, such as lowering health or posing a
 * ped. Routines without a stub report through noteCall(), which shares arrived(), the list and the
 * counts, and applies the delays and failures asked for beforehand.
 */
#include "routines.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <initializer_list>

#include "animation.h"
#include "clock.h"
#include "clumps.h"
#include "fight_host.h"
#include "world.h"
#include "layout.h"
#include "memory.h"
#include "vehicles.h"
#include "walkers.h"
#include "world.h"

// A body must have the convention its callers use, since the stub jumps in with the caller's stack
// untouched. Under cdecl the caller removes the arguments; under thiscall `this` comes in ecx and
// the body pops the rest, so the wrong one would leave esp off after the return.
#define HS_CDECL __attribute__((cdecl))
#define HS_THISCALL __attribute__((thiscall))

namespace hostsim {

extern "C" {
// One per thread, overwritten by the next stub entered on that thread, which is why record()
// copies it into the call before the body starts its own work.
thread_local EntryState hs_entryState;
// The C++ bodies, by routine number; the entry stubs jump through this table (filled below).
extern const void* const hs_routineBodies[];
}

// The stubs write ten 32-bit words at fixed offsets, from eax at 0 to returnAddress at 36. The
// check sees a change of size but not two fields swapped, so the order in EntryState and the
// offsets in the stubs must be changed together.
static_assert(sizeof(EntryState) == 40, "the entry stubs' layout");

// Entry stub n records the registers, flags, stack pointer and return address in which the
// routine was entered, then jumps to body n with all of them as they came.
// clang-format off
__asm__(
    ".text\n"
    ".intel_syntax noprefix\n"
    ".macro HS_ENTRY n\n"
    ".globl hs_entry_\\n\n"
    "hs_entry_\\n:\n"
    "  mov DWORD PTR gs:hs_entryState@ntpoff + 0, eax\n"
    "  mov DWORD PTR gs:hs_entryState@ntpoff + 4, ecx\n"
    "  mov DWORD PTR gs:hs_entryState@ntpoff + 8, edx\n"
    "  mov DWORD PTR gs:hs_entryState@ntpoff + 12, ebx\n"
    "  mov DWORD PTR gs:hs_entryState@ntpoff + 16, esi\n"
    "  mov DWORD PTR gs:hs_entryState@ntpoff + 20, edi\n"
    "  mov DWORD PTR gs:hs_entryState@ntpoff + 24, ebp\n"
    "  mov DWORD PTR gs:hs_entryState@ntpoff + 28, esp\n"
    "  pushfd\n"
    "  pop DWORD PTR gs:hs_entryState@ntpoff + 32\n"
    "  mov eax, [esp]\n"
    "  mov DWORD PTR gs:hs_entryState@ntpoff + 36, eax\n"
    "  mov eax, DWORD PTR gs:hs_entryState@ntpoff + 0\n"
    "  jmp DWORD PTR [hs_routineBodies + 4 * \\n]\n"
    ".endm\n"
    "HS_ENTRY 1\nHS_ENTRY 2\nHS_ENTRY 3\nHS_ENTRY 4\nHS_ENTRY 5\nHS_ENTRY 6\nHS_ENTRY 7\n"
    "HS_ENTRY 8\nHS_ENTRY 9\nHS_ENTRY 10\nHS_ENTRY 11\nHS_ENTRY 12\nHS_ENTRY 13\n"
    ".att_syntax prefix\n");
// clang-format on

extern "C" const char hs_entry_1[], hs_entry_2[], hs_entry_3[], hs_entry_4[], hs_entry_5[], hs_entry_6[],
    hs_entry_7[], hs_entry_8[], hs_entry_9[], hs_entry_10[], hs_entry_11[], hs_entry_12[], hs_entry_13[];

namespace {

// Doubles as the index noteCall() gives a call that was not kept: the list stops at 65536 entries,
// so index 65536 is past its end and NotedCall::result() ignores it.
constexpr std::size_t kRecordCap = 1u << 16;

std::vector<HostCall> g_calls;
std::size_t g_counts[static_cast<int>(Routine::Count)] = {};
// Goes up with each call through arrived() and is not reset by clearHostCalls(), so the same call
// made again after a clear still gets a different sequence number mixed into its result.
std::uint32_t g_sequence = 0;
// One-shot switches that record() reads, while the failure counts and delays below are read by
// noteCall().
bool g_faultNext[static_cast<int>(Routine::Count)] = {};
unsigned g_failNext[static_cast<int>(Routine::Count)] = {};
unsigned g_delayUs[static_cast<int>(Routine::Count)] = {};
// Read through a volatile so that the compiler cannot see the null and emit a trap instead.
volatile std::uintptr_t g_faultAddress = 0;

std::uint32_t words(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
template <class T>
std::uint32_t words(T* p) {
  return addressOf(p);
}
std::uint32_t words(std::uint32_t v) { return v; }
// Keeps the bit pattern of a negative number: -1 becomes 0xFFFFFFFF.
std::uint32_t words(std::int32_t v) { return static_cast<std::uint32_t>(v); }
std::uint32_t words(std::uint16_t v) { return v; }
std::uint32_t words(std::uint8_t v) { return v; }

// A result that depends on the routine, its arguments and the order of the calls, so that a
// value handed back by a hook can only have come from this call.
std::uint32_t resultFor(const HostCall& c) {
  // An FNV-1a hash, started with the routine's number and fed each word byte by byte, lowest byte
  // first. 0x00000102 goes in as 02, 01, 00, 00.
  std::uint32_t h = 2166136261u ^ static_cast<std::uint32_t>(c.routine);
  auto mix = [&h](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 16777619u;
    }
  };
  mix(c.self);
  for (unsigned i = 0; i < c.argCount; ++i) mix(c.args[i]);
  // Makes two calls with equal arguments give different results. arrived() must already have
  // advanced the number, so the first call of the run mixes in 1.
  mix(g_sequence);
  return h;
}

// A call as it arrived, numbered in the order of all calls.
HostCall arrived(Routine r, std::uint32_t self, std::initializer_list<std::uint32_t> args) {
  chargeRoutine(r);
  HostCall c;
  c.routine = r;
  c.frame = readHost<std::uint32_t>(layout::kFrameCounter);
  c.self = self;
  for (std::uint32_t a : args) {
    // Arguments beyond kMaxRecordedArgs are dropped without a word, and argCount stays at the
    // limit; a routine with more needs the constant raised.
    if (c.argCount < kMaxRecordedArgs) c.args[c.argCount++] = a;
  }
  ++g_sequence;
  return c;
}

// The common first step of the hooked bodies. Its return value is what a body with a result must
// hand back, so that the caller sees the same value as the record.
std::uint32_t record(Routine r, std::uint32_t self, std::initializer_list<std::uint32_t> args,
                     bool returnsValue) {
  const int index = static_cast<int>(r);
  // Comes before anything is noted, so a call that faults leaves no entry, count or sequence
  // number. The switch is cleared before the write because the write does not come back here; the
  // next call then runs normally.
  if (g_faultNext[index]) {
    g_faultNext[index] = false;
    *reinterpret_cast<volatile std::uint32_t*>(g_faultAddress) = 0;
  }
  HostCall c = arrived(r, self, args);
  c.entry = hs_entryState;
  c.returnsValue = returnsValue;
  // Must follow arrived(), which fills in the arguments and the sequence number that the hash
  // reads.
  c.result = returnsValue ? resultFor(c) : 0;
  ++g_counts[index];
  // With the list full, the call is still counted and still gets its result; just the entry is
  // left out.
  if (g_calls.size() < kRecordCap) g_calls.push_back(c);
  return c.result;
}

// ---- The routines, each with the game's own arguments and convention ------------------

// A live ped loses the damage from its health, down to 0.
void hurt(void* ped, float amount) {
  // Written as !(amount > 0) so that a NaN is turned away along with zero and negative amounts; a
  // NaN would otherwise end up in the health sum.
  if (!isLivePed(words(ped)) || !(amount > 0.0f)) return;
  const std::uint32_t at = words(ped) + layout::kPedHealth;
  const float health = readHost<float>(at) - amount;
  // Health 100 less 25 leaves 75; health 30 less 50 gives -20 and is stored as 0.
  writeHost<float>(at, health > 0.0f ? health : 0.0f);
}

std::uint32_t HS_CDECL damage(void* victim, void* attacker, std::int32_t weapon, std::int32_t amount,
                              std::int32_t piece, std::uint32_t extra) {
  const std::uint32_t result = record(
      Routine::Damage, 0,
      {words(victim), words(attacker), words(weapon), words(amount), words(piece), words(extra)}, true);
  // Has to be read before hurt() changes the health. isLivePed() stands first so that the health
  // is read just for an address it accepts.
  const bool wasAlive = isLivePed(words(victim)) && pedHealth(words(victim)) > 0.0f;
  hurt(victim, static_cast<float>(amount));
  // The reaction is for a ped that was hit and survived. With health 30, an amount of 10 leaves 20
  // and plays it; an amount of 50 leaves 0 and does not.
  if (wasAlive && amount > 0 && pedHealth(words(victim)) > 0.0f)
    playHitReaction(words(victim), words(attacker), piece);
  return result;
}

// The game's animation of the frame poses the ped here, before anything else sees its skeleton.
void HS_THISCALL pedPreRender(void* ped) {
  record(Routine::PedPreRender, words(ped), {}, false);
  // The moments are noted in the order they happen: this one before the walker and the animation
  // touch the ped, PoseMoment::Animated after both. Moving either call would make the notes
  // describe a different skeleton.
  notePose(words(ped), PoseMoment::PreRenderEntry);
  // The game's clock is in milliseconds and the walker takes seconds: 1500 becomes 1.5.
  stepWalker(words(ped), static_cast<float>(readHost<std::uint32_t>(layout::kGameTimeMs)) / 1000.0f);
  animatePed(words(ped));
  notePose(words(ped), PoseMoment::Animated);
}

// What is drawn is the skeleton as the ped's render finds it.
void HS_THISCALL pedRender(void* ped) {
  record(Routine::PedRender, words(ped), {}, false);
  notePose(words(ped), PoseMoment::Drawn);
}

void HS_CDECL explosion(const float* position, float radius, float f3, std::int32_t i4, void* source,
                        std::int32_t i6, float f7) {
  // Pointers are recorded as addresses, so the entry for `position` does not keep the coordinates;
  // listExplosion() is handed the pointer itself while the caller's data is still there.
  record(Routine::Explosion, 0,
         {words(position), words(radius), words(f3), words(i4), words(source), words(i6), words(f7)}, false);
  listExplosion(position, radius, i4);
}

std::uint32_t HS_THISCALL bulletImpact(void* weapon, void* shooter, void* victim, const float* start,
                                       const float* end, void* hit, std::int32_t extra) {
  // The weapon is the `this` of the call and goes into `self`, so args[0] is the shooter.
  return record(Routine::BulletImpact, words(weapon),
                {words(shooter), words(victim), words(start), words(end), words(hit), words(extra)}, true);
}

void HS_CDECL worldUpdate() {
  // Recorded before the work, so this entry stands ahead of whatever calls the work itself notes.
  record(Routine::WorldUpdate, 0, {}, false);
  runWorldUpdateWork();
}

void HS_CDECL sceneRender() { record(Routine::SceneRender, 0, {}, false); }

void HS_THISCALL playerControl(void* ped) {
  record(Routine::PlayerControl, words(ped), {}, false);
  notePadAtControl();
}

// Under cdecl the byte and 16-bit arguments take a whole four-byte stack slot each. Their declared
// types pick the right overload of words(), which widens with zeros: a b1 of 0x80 is kept as
// 0x00000080.
std::uint32_t HS_CDECL groundShadow(std::uint8_t type, void* texture, const float* position, float ax,
                                    float ay, float bx, float by, std::uint16_t value, std::uint8_t b1,
                                    std::uint8_t b2, std::uint8_t b3, float f1, std::int32_t lifetimeMs,
                                    float f2) {
  return record(Routine::GroundShadow, 0,
                {words(type), words(texture), words(position), words(ax), words(ay), words(bx), words(by),
                 words(value), words(b1), words(b2), words(b3), words(f1), words(lifetimeMs), words(f2)},
                true);
}

std::uint32_t HS_THISCALL bloodParticles(void* effects, const float* position, const float* direction,
                                         std::int32_t count, float f) {
  return record(Routine::BloodParticles, words(effects),
                {words(position), words(direction), words(count), words(f)}, true);
}

// All seventeen stack words are taken as plain integers and recorded just as they came, floats and
// pointers included. This fills kMaxRecordedArgs exactly.
std::uint32_t HS_CDECL bloodShadowPool(std::uint32_t a0, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3,
                                       std::uint32_t a4, std::uint32_t a5, std::uint32_t a6, std::uint32_t a7,
                                       std::uint32_t a8, std::uint32_t a9, std::uint32_t a10,
                                       std::uint32_t a11, std::uint32_t a12, std::uint32_t a13,
                                       std::uint32_t a14, std::uint32_t a15, std::uint32_t a16) {
  return record(Routine::BloodShadowPool, 0,
                {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16}, true);
}

void HS_THISCALL pedHitByVehicle(void* ped, void* vehicle, float impulse, std::uint8_t flag) {
  record(Routine::PedHitByVehicle, words(ped), {words(vehicle), words(impulse), words(flag)}, false);
  // The impulse is taken from the health one for one. A ped that is not alive loses nothing here,
  // but the shove below is still called for it.
  hurt(ped, impulse);
  shovePedClear(words(ped), words(vehicle));
}

void HS_CDECL hudDraw() { record(Routine::HudDraw, 0, {}, false); }

}  // namespace

const char* routineName(Routine r) {
  switch (r) {
    case Routine::None: return "none";
    case Routine::Damage: return "damage";
    case Routine::PedPreRender: return "ped pre-render";
    case Routine::PedRender: return "ped render";
    case Routine::Explosion: return "explosion";
    case Routine::BulletImpact: return "bullet impact";
    case Routine::WorldUpdate: return "world update";
    case Routine::SceneRender: return "scene render";
    case Routine::PlayerControl: return "player control";
    case Routine::GroundShadow: return "ground shadow";
    case Routine::BloodParticles: return "blood particles";
    case Routine::BloodShadowPool: return "blood shadow pool";
    case Routine::PedHitByVehicle: return "ped hit by vehicle";
    case Routine::HudDraw: return "HUD draw";
    case Routine::ClumpHierarchy: return "clump hierarchy";
    case Routine::HierarchyMatrices: return "hierarchy matrices";
    case Routine::HierarchyNodeIndex: return "hierarchy node index";
    case Routine::ClumpSkinnedAtomic: return "clump skinned atomic";
    case Routine::AtomicSkinHierarchy: return "atomic skin hierarchy";
    case Routine::ClumpForAllAtomics: return "clump for all atomics";
    case Routine::FrameWorldMatrix: return "frame world matrix";
    case Routine::GeometrySkin: return "geometry skin";
    case Routine::SkinBoneCount: return "skin bone count";
    case Routine::SkinWeights: return "skin weights";
    case Routine::SkinBoneIndices: return "skin bone indices";
    case Routine::SkinInverseMatrices: return "skin inverse matrices";
    case Routine::GroundUnderPoint: return "ground under point";
    case Routine::GroundAt: return "ground at";
    case Routine::LineOfSight: return "line of sight";
    case Routine::WaterLevel: return "water level";
    case Routine::TaskMemory: return "task memory";
    case Routine::PlayAnimTask: return "play-animation task";
    case Routine::FallTask: return "fall task";
    case Routine::GiveTask: return "give task";
    case Routine::RunningAnim: return "running animation";
    case Routine::StartAnim: return "start animation";
    case Routine::EntityMoved: return "entity moved";
    case Routine::SetPosition: return "set position";
    case Routine::RasterCreate: return "raster create";
    case Routine::RasterLock: return "raster lock";
    case Routine::RasterUnlock: return "raster unlock";
    case Routine::TextureCreate: return "texture create";
    case Routine::TextureDestroy: return "texture destroy";
    case Routine::MaterialCreate: return "material create";
    case Routine::MaterialSetTexture: return "material set texture";
    case Routine::MaterialDestroy: return "material destroy";
    case Routine::RenderStateSet: return "render state set";
    case Routine::Im3DTransform: return "im3d transform";
    case Routine::Im3DRenderIndexed: return "im3d render indexed";
    case Routine::Im3DEnd: return "im3d end";
    case Routine::PedPrepareForPose: return "ped prepare for pose";
    case Routine::PedHandBack: return "ped hand back";
    case Routine::KnockOffBike: return "knock off bike";
    case Routine::WaterSplash: return "water splash";
    case Routine::ClumpDestroy: return "clump destroy";
    case Routine::ClumpClone: return "clump clone";
    case Routine::ClumpSkinHierarchy: return "clump skin hierarchy";
    case Routine::AtomicTakeHierarchy: return "atomic takes a hierarchy";
    case Routine::ClumpRender: return "clump render";
    case Routine::FrameChanged: return "frame changed";
    case Routine::GeometryDestroy: return "geometry destroy";
    case Routine::AtomicSetGeometry: return "atomic set geometry";
    case Routine::GeometryCreate: return "geometry create";
    case Routine::GeometryLock: return "geometry lock";
    case Routine::GeometryUnlock: return "geometry unlock";
    case Routine::MaterialListAppend: return "material list append";
    case Routine::EngineAlloc: return "engine alloc";
    case Routine::SkinCreate: return "skin create";
    case Routine::GeometrySetSkin: return "geometry set skin";
    case Routine::FrameName: return "frame name";
    case Routine::PedLightingSetup: return "ped lighting set-up";
    case Routine::PedLightingReset: return "ped lighting reset";
    case Routine::RenderStateGet: return "render state get";
    case Routine::RemoveWeapon: return "remove weapon";
    case Routine::CreatePickup: return "create pickup";
    case Routine::PickupMoved: return "pickup moved";
    case Routine::CameraShake: return "camera shake";
    case Routine::ObjectDamage: return "object damage";
    case Routine::ObjectStruck: return "object struck";
    case Routine::ObjectPush: return "object push";
    case Routine::DrawRect2D: return "2-D rectangle";
    case Routine::DrawSprite2D: return "2-D sprite";
    case Routine::Im2DRenderPrimitive: return "im2d render primitive";
    case Routine::AnimBlockIndex: return "animation block index";
    case Routine::RequestModel: return "request model";
    case Routine::LoadRequested: return "load requested";
    case Routine::AnimBlockAddRef: return "animation block reference";
    case Routine::PlayerControlSwitch: return "player control switch";
    // Without a default the compiler can warn about a routine that has no name here. Count, and a
    // number outside the enum, end at "?", so callers get a printable string in every case.
    case Routine::Count: break;
  }
  return "?";
}

const std::vector<HostCall>& hostCalls() { return g_calls; }

// Leaves the sequence number and any faults, failures and delays still waiting as they are.
void clearHostCalls() {
  g_calls.clear();
  std::memset(g_counts, 0, sizeof g_counts);
}

std::size_t callCount(Routine r) { return g_counts[static_cast<int>(r)]; }

// Searches from the newest entry back. The pointer leads into g_calls, so use it before the next
// recorded call or clear. Once the list is full this is the last call kept, not the last one made,
// and null can come back although callCount() is above 0.
const HostCall* lastCall(Routine r) {
  for (auto it = g_calls.rbegin(); it != g_calls.rend(); ++it) {
    if (it->routine == r) return &*it;
  }
  return nullptr;
}

// Asking twice before the call still gives one fault. clearFailures() does not take the request
// back.
void faultOnNextCall(Routine r) { g_faultNext[static_cast<int>(r)] = true; }

// Leaves `entry` zeroed, since no stub ran for this call, and returnsValue false until result() is
// called. The failure is merely reported: the calling routine has to refuse its work itself.
NotedCall noteCall(Routine r, std::uint32_t self, std::initializer_list<std::uint32_t> args) {
  const int index = static_cast<int>(r);
  const HostCall c = arrived(r, self, args);
  ++g_counts[index];
  NotedCall noted{kRecordCap, false};
  if (g_delayUs[index]) std::this_thread::sleep_for(std::chrono::microseconds(g_delayUs[index]));
  // One request is used up per call, even when the list is full and the call is not kept.
  if (g_failNext[index]) {
    --g_failNext[index];
    noted.fail = true;
  }
  if (g_calls.size() < kRecordCap) {
    // Taken before push_back, when the size equals the position the new entry will get.
    noted.index = g_calls.size();
    g_calls.push_back(c);
  }
  return noted;
}

void NotedCall::result(std::uint32_t value) const {
  // A clear in between leaves nothing to attach the result to.
  if (index >= g_calls.size() || g_calls[index].routine == Routine::None) return;
  g_calls[index].returnsValue = true;
  g_calls[index].result = value;
}

// Adds to what is still waiting: 2 and then 3 make the next five calls fail.
void failNextCalls(Routine r, unsigned times) { g_failNext[static_cast<int>(r)] += times; }

void clearFailures() {
  std::memset(g_failNext, 0, sizeof g_failNext);
  std::memset(g_delayUs, 0, sizeof g_delayUs);
}

// Replaces the earlier delay instead of adding to it.
void delayCalls(Routine r, unsigned microseconds) { g_delayUs[static_cast<int>(r)] = microseconds; }

extern "C" {
// Indexed by the routine's number, with slot 0 unused: stub 3 jumps through byte offset 12, to
// pedRender. The order must follow the enum, as the check below compares the count alone.
const void* const hs_routineBodies[] = {
    nullptr,
    reinterpret_cast<const void*>(&damage),
    reinterpret_cast<const void*>(&pedPreRender),
    reinterpret_cast<const void*>(&pedRender),
    reinterpret_cast<const void*>(&explosion),
    reinterpret_cast<const void*>(&bulletImpact),
    reinterpret_cast<const void*>(&worldUpdate),
    reinterpret_cast<const void*>(&sceneRender),
    reinterpret_cast<const void*>(&playerControl),
    reinterpret_cast<const void*>(&groundShadow),
    reinterpret_cast<const void*>(&bloodParticles),
    reinterpret_cast<const void*>(&bloodShadowPool),
    reinterpret_cast<const void*>(&pedHitByVehicle),
    reinterpret_cast<const void*>(&hudDraw),
};
}
static_assert(sizeof hs_routineBodies / sizeof hs_routineBodies[0] == kHookedRoutines + 1,
              "one body per hooked routine");

namespace {

// In the same order as the bodies, so that entry n leads to body n.
const char* const kEntries[] = {nullptr,     hs_entry_1,  hs_entry_2,  hs_entry_3, hs_entry_4,
                                hs_entry_5,  hs_entry_6,  hs_entry_7,  hs_entry_8, hs_entry_9,
                                hs_entry_10, hs_entry_11, hs_entry_12, hs_entry_13};
static_assert(sizeof kEntries / sizeof kEntries[0] == kHookedRoutines + 1, "one entry per hooked routine");

}  // namespace

const void* routineEntry(Routine r) {
  const int index = static_cast<int>(r);
  // None, and the routines numbered from 14 up, have no stub and give null: Damage (1) gives
  // hs_entry_1, ClumpHierarchy (14) nothing.
  if (index <= 0 || index > kHookedRoutines) return nullptr;
  return kEntries[index];
}

}  // namespace hostsim
