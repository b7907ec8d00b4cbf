#pragma once
// Where the stand-in host keeps things in the game's address range. This is the host's side
// of the layout, written from the game's description on its own rather than taken from the
// plugin's headers, so that a wrong address in the plugin shows up as a failed test instead
// of being mirrored here.
#include <cstdint>

namespace hostsim::layout {

// The executable's image range: mapped read-write-execute before anything else runs.
constexpr std::uint32_t kImageBegin = 0x00400000;
constexpr std::uint32_t kImageEnd = 0x00D00000;
constexpr std::uint8_t kTrapFill = 0xCC;  // int3: a stray jump into unwritten memory traps

// Globals
constexpr std::uint32_t kFrameCounter = 0xB7CB4C;
constexpr std::uint32_t kGameTimeMs = 0xB7CB84;
constexpr std::uint32_t kTimeStep = 0xB7CB5C;
constexpr std::uint32_t kTimeScale = 0xB7CB64;
constexpr std::uint32_t kPlayerPed = 0xB7CD98;
constexpr std::uint32_t kLineOfSightIgnore = 0xB7CD68;
constexpr std::uint32_t kPedPool = 0xB74490;
constexpr std::uint32_t kVehiclePool = 0xB74494;
constexpr std::uint32_t kObjectPool = 0xB7449C;
constexpr std::uint32_t kModelInfos = 0xA9B0C8;
constexpr std::uint32_t kModelInfoCount = 20000;

// Memory read by the first instructions of hooked routines.
constexpr std::uint32_t kWorldUpdateState = 0xB76840;  // dword loaded by the world update
constexpr std::uint32_t kSceneRenderConst = 0xC8132C;  // float loaded by the scene render
constexpr std::uint32_t kHudFlag = 0xA43088;           // byte compared by the HUD draw

// The CPed virtual table and the two words the plugin checks.
constexpr std::uint32_t kPedVtable = 0x86C380;
constexpr std::uint32_t kPedVtableSlots = 32;  // words written; the rest stays trap fill
constexpr std::uint32_t kPedVtableSlot0Value = 0x5E8CD0;
constexpr unsigned kPedPreRenderSlot = 7;

// Record layouts
constexpr std::uint32_t kPoolEntries = 0x0;
constexpr std::uint32_t kPoolFlags = 0x4;
constexpr std::uint32_t kPoolCount = 0x8;
constexpr std::uint8_t kPoolFreeFlag = 0x80;
constexpr std::uint32_t kPedSize = 1988;
constexpr std::uint32_t kVehicleSize = 2584;
constexpr std::uint32_t kObjectSize = 412;
constexpr std::uint32_t kPedCapacity = 140;
constexpr std::uint32_t kVehicleCapacity = 110;
constexpr std::uint32_t kObjectCapacity = 350;

constexpr std::uint32_t kEntityMatrix = 0x14;
constexpr std::uint32_t kPedPreRenderField = 0x530;  // read by the pre-render's first instruction
constexpr std::uint32_t kPedHealth = 0x540;

// The fake thread block that FS points at on the game's thread.
constexpr std::uint32_t kThreadBlockSize = 0x1000;
constexpr std::uint32_t kThreadBlockExceptionList = 0x00;  // fs:[0], the handler chain
constexpr std::uint32_t kThreadBlockSelf = 0x18;
constexpr std::uint32_t kExceptionListEnd = 0xFFFFFFFF;

}  // namespace hostsim::layout
