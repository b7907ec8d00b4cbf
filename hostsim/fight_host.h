#pragma once
// The parts of the game that its melee fight reads and drives: the player's pad state (96 bytes
// of signed 16-bit words), the control-flag bytes that say the player may not act, the streamed
// animation blocks of the fight styles with the game's request, load and reference routines,
// the player's control switch, and the ped types. All of it starts as a game in free play: the
// pad at rest, no flag raised, every fight block on the disk but none in memory.
#include <cstdint>
#include <vector>

#include "entries.h"

namespace hostsim {

// ---- The pad ------------------------------------------------------------------------------
constexpr std::uint32_t kPadBegin = 0xB73458;
constexpr std::uint32_t kPadBytes = 96;
// A word of the pad by its game address (kPadBegin .. kPadBegin + 94, even).
void setPadWord(std::uint32_t address, std::int16_t value);
std::int16_t padWord(std::uint32_t address);
// Every word of the pad at `value`.
void fillPad(std::int16_t value);
// The pad as the game's player control routine found it on its last call (all zero before one).
std::vector<std::int16_t> padAtControl();

// ---- Conditions the game raises -------------------------------------------------------------
// The player's control flags (a cut-scene, a phone call), the byte the game raises while the
// player is busy in a mission script, and the game's state table with the index into it.
void setControlFlags(std::uint8_t flags);
void setBusyByte(std::uint8_t value);
// The index word and the word at the table's base plus that many bytes.
void setStateIndex(std::int32_t byteOffset);
void setStateWord(std::int32_t byteOffset, std::int32_t value);

// ---- Animation blocks ---------------------------------------------------------------------
enum class BlockState {
  OnDisk,   // the game loads it when asked to
  Missing,  // asking does not bring it in
  Loaded,   // in memory from the start
};
// Blocks by name: "fight_b" (group 34), "fight_c" (35), "fight_d" (36), "fight_e" (44).
void setAnimBlock(const char* name, BlockState state);
bool animBlockLoaded(const char* name);
int animBlockRefs(const char* name);
// Whether the animations of the group can play: its block, if it needs one, is in memory.
bool animGroupLoaded(std::int32_t group);

// ---- Peds -----------------------------------------------------------------------------------
void setPedType(std::uint32_t ped, std::int32_t type);
// The weapon slot the ped holds (0..12 name records; the game leaves other values in it too).
void setPedWeaponSlot(std::uint32_t ped, std::uint8_t slot);

// ---- The stand-in's own use -----------------------------------------------------------------
void resetFightHost();
void notePadAtControl();
std::vector<CalledRoutine> fightRoutines();

}  // namespace hostsim
