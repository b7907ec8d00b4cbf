/*
 * Simulates the game state around fighting: animation blocks that are requested and streamed in,
 * the pad's words, control flags and a state table. Tests set this state through the setters,
 * which write it into game memory where the code under test reads it. Blocks live in g_blocks and
 * are mirrored to memory by writeBlock, so a change of state needs both. A load takes two calls:
 * requestModel marks a block and loadRequested then loads it.
 */
#include "fight_host.h"

#include <cstring>

#include "memory.h"
#include "routines.h"

#define HS_CDECL __attribute__((cdecl))

namespace hostsim {
namespace {

// Where the game keeps what its fight reads.
constexpr std::uint32_t kControlFlags = 0xB73566;  // byte
// These are fixed places in the game's memory, written with writeHost; the ped constants below are
// offsets added to a ped's address.
constexpr std::uint32_t kBusyByte = 0xBA67A4;
constexpr std::uint32_t kStateIndex = 0xA476AC;  // i32: a byte offset into the table below
constexpr std::uint32_t kStateTable = 0xA49960;
constexpr std::uint32_t kStateTableBytes = 0x400;
constexpr std::uint32_t kPedType = 0x598;  // i32
constexpr std::uint32_t kPedCurrentWeaponSlot = 0x718;

// The animation blocks: a 32-byte record each from kBlocks, the name in its first 16 bytes and
// the loaded byte 16 bytes in; the streaming ids of blocks start at kBlockStreamBase.
constexpr std::uint32_t kBlocks = 0xB5D4A0;
constexpr std::uint32_t kBlockSize = 32;
constexpr std::uint32_t kBlockLoadedAt = 16;
constexpr std::int32_t kBlockStreamBase = 25575;
constexpr std::uint32_t kBlockIndexAddr = 0x4D3990, kRequestAddr = 0x4087E0, kLoadNowAddr = 0x40EA10,
                        kAddRefAddr = 0x4D3FB0, kControlSwitchAddr = 0x601640;

struct Block {
  const char* name;
  std::int32_t group;  // the animation group that lives in it
  BlockState state;
  bool requested;
  int refs;
};
// The game's first blocks hold what always plays; the fight styles come after.
constexpr std::int32_t kFirstFightBlock = 5;
// The order matters: position i is block index 5 + i, so fight_b is 5 and fight_e is 8.
Block g_blocks[] = {
    {"fight_b", 34, BlockState::OnDisk, false, 0},
    {"fight_c", 35, BlockState::OnDisk, false, 0},
    {"fight_d", 36, BlockState::OnDisk, false, 0},
    {"fight_e", 44, BlockState::OnDisk, false, 0},
};
constexpr int kBlockCount = sizeof g_blocks / sizeof g_blocks[0];

// The pad as notePadAtControl last saw it, kept apart from the live pad so that later writes don't
// change it.
std::uint8_t g_padAtControl[kPadBytes];

// Takes a position in g_blocks, not a game block index. Position 0 is game block 5, whose record
// lies 5 × 32 = 160 bytes after the first.
std::uint32_t blockRecord(int i) {
  return kBlocks + kBlockSize * static_cast<std::uint32_t>(kFirstFightBlock + i);
}

void writeBlock(int i) {
  std::uint8_t name[16] = {};
  // Copies at most 15 characters into a zeroed buffer, so the name in the record always ends in a
  // zero byte.
  std::strncpy(reinterpret_cast<char*>(name), g_blocks[i].name, sizeof name - 1);
  writeHostBytes(blockRecord(i), name, sizeof name);
  writeHost<std::uint8_t>(blockRecord(i) + kBlockLoadedAt, g_blocks[i].state == BlockState::Loaded ? 1 : 0);
}

Block* blockNamed(const char* name) {
  for (Block& b : g_blocks) {
    if (name && std::strcmp(b.name, name) == 0) return &b;
  }
  return nullptr;
}

// Returns the game's index, or -1 for a null or unknown name or a call made to fail. The
// comparison is case-sensitive.
std::int32_t HS_CDECL blockIndex(const char* name) {
  const NotedCall c = noteCall(Routine::AnimBlockIndex, 0, {addressOf(name)});
  std::int32_t index = -1;
  for (int i = 0; i < kBlockCount && !c.fail; ++i) {
    if (name && std::strcmp(g_blocks[i].name, name) == 0) index = kFirstFightBlock + i;
  }
  c.result(static_cast<std::uint32_t>(index));
  return index;
}

// Turns a game block index into a position in g_blocks, or -1 when it is not a fight block;
// callers must check before indexing.
int ofIndex(std::int32_t index) {
  const std::int32_t i = index - kFirstFightBlock;
  return i >= 0 && i < kBlockCount ? i : -1;
}

void HS_CDECL requestModel(std::int32_t id, std::int32_t flags) {
  const NotedCall c =
      noteCall(Routine::RequestModel, 0, {static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(flags)});
  // Streaming id 25580 less the base 25575 is block 5, so position 0. Other ids are noted as calls
  // but have no effect here.
  const int i = ofIndex(id - kBlockStreamBase);
  if (!c.fail && i >= 0) g_blocks[i].requested = true;
}

// Streams in at once what was requested and can be read.
void HS_CDECL loadRequested(std::int32_t onlyPriority) {
  const NotedCall c = noteCall(Routine::LoadRequested, 0, {static_cast<std::uint32_t>(onlyPriority)});
  if (c.fail) return;
  for (int i = 0; i < kBlockCount; ++i) {
    Block& b = g_blocks[i];
    if (!b.requested) continue;
    // The request is used up whether or not the block can load. Only a block on disk becomes
    // loaded; one in another state keeps it and needs a new request later.
    b.requested = false;
    if (b.state == BlockState::OnDisk) b.state = BlockState::Loaded;
    writeBlock(i);
  }
}

// Only counts, for animBlockRefs to report; the block need not be loaded.
void HS_CDECL addBlockRef(std::int32_t index) {
  const NotedCall c = noteCall(Routine::AnimBlockAddRef, 0, {static_cast<std::uint32_t>(index)});
  const int i = ofIndex(index);
  if (!c.fail && i >= 0) ++g_blocks[i].refs;
}

// Changes no state: the noted call and its arguments are all a test can observe.
void HS_CDECL controlSwitch(void* intelligence, std::int32_t on) {
  noteCall(Routine::PlayerControlSwitch, 0, {addressOf(intelligence), static_cast<std::uint32_t>(on)});
}

template <class F>
const void* body(F* f) {
  return reinterpret_cast<const void*>(f);
}

}  // namespace

void setPadWord(std::uint32_t address, std::int16_t value) {
  // The whole 16-bit word must lie inside the pad, so the last accepted address is two bytes
  // before its end; others are ignored.
  if (address < kPadBegin || address + 2 > kPadBegin + kPadBytes) return;
  writeHost<std::int16_t>(address, value);
}

std::int16_t padWord(std::uint32_t address) { return readHost<std::int16_t>(address); }

void fillPad(std::int16_t value) {
  for (std::uint32_t a = kPadBegin; a < kPadBegin + kPadBytes; a += 2) writeHost<std::int16_t>(a, value);
}

std::vector<std::int16_t> padAtControl() {
  std::vector<std::int16_t> out(kPadBytes / 2);
  std::memcpy(out.data(), g_padAtControl, kPadBytes);
  return out;
}

void notePadAtControl() {
  const std::vector<std::uint8_t> bytes = readHostBytes(kPadBegin, kPadBytes);
  std::memcpy(g_padAtControl, bytes.data(), kPadBytes);
}

void setControlFlags(std::uint8_t flags) { writeHost<std::uint8_t>(kControlFlags, flags); }
void setBusyByte(std::uint8_t value) { writeHost<std::uint8_t>(kBusyByte, value); }
void setStateIndex(std::int32_t byteOffset) { writeHost<std::int32_t>(kStateIndex, byteOffset); }
void setStateWord(std::int32_t byteOffset, std::int32_t value) {
  // Negative offsets are rejected before the cast, which would turn them into large unsigned
  // values. With 0x400 bytes, the last offset accepted is 1020.
  if (byteOffset < 0 || static_cast<std::uint32_t>(byteOffset) + 4 > kStateTableBytes) return;
  writeHost<std::int32_t>(kStateTable + static_cast<std::uint32_t>(byteOffset), value);
}

// Sets the state directly, without a request, and updates the record in memory. Requests and
// reference counts stay as they were; unknown names are ignored.
void setAnimBlock(const char* name, BlockState state) {
  if (Block* b = blockNamed(name)) {
    b->state = state;
    writeBlock(static_cast<int>(b - g_blocks));
  }
}

bool animBlockLoaded(const char* name) {
  const Block* b = blockNamed(name);
  return b && b->state == BlockState::Loaded;
}

int animBlockRefs(const char* name) {
  const Block* b = blockNamed(name);
  return b ? b->refs : 0;
}

bool animGroupLoaded(std::int32_t group) {
  for (const Block& b : g_blocks) {
    if (b.group == group) return b.state == BlockState::Loaded;
  }
  // A group in none of the fight blocks counts as loaded, since the game's first blocks hold what
  // always plays.
  return true;
}

void setPedType(std::uint32_t ped, std::int32_t type) { writeHost<std::int32_t>(ped + kPedType, type); }
void setPedWeaponSlot(std::uint32_t ped, std::uint8_t slot) {
  writeHost<std::uint8_t>(ped + kPedCurrentWeaponSlot, slot);
}

// Puts the blocks back on disk and zeroes the pad, its snapshot, the flags and the state table.
// Ped types and weapon slots are left alone, as they lie in each ped's own memory.
void resetFightHost() {
  for (int i = 0; i < kBlockCount; ++i) {
    g_blocks[i].state = BlockState::OnDisk;
    g_blocks[i].requested = false;
    g_blocks[i].refs = 0;
    writeBlock(i);
  }
  std::memset(g_padAtControl, 0, sizeof g_padAtControl);
  fillPad(0);
  setControlFlags(0);
  setBusyByte(0);
  setStateIndex(0);
  for (std::uint32_t a = 0; a < kStateTableBytes; a += 4) writeHost<std::int32_t>(kStateTable + a, 0);
}

std::vector<CalledRoutine> fightRoutines() {
  using C = Convention;
  return {
      {Routine::AnimBlockIndex, kBlockIndexAddr, C::Cdecl, 1, Returns::Word, body(&blockIndex)},
      {Routine::RequestModel, kRequestAddr, C::Cdecl, 2, Returns::Nothing, body(&requestModel)},
      {Routine::LoadRequested, kLoadNowAddr, C::Cdecl, 1, Returns::Nothing, body(&loadRequested)},
      {Routine::AnimBlockAddRef, kAddRefAddr, C::Cdecl, 1, Returns::Nothing, body(&addBlockRef)},
      {Routine::PlayerControlSwitch, kControlSwitchAddr, C::Cdecl, 2, Returns::Nothing, body(&controlSwitch)},
  };
}

}  // namespace hostsim
