#pragma once
// The game's routines that the plugin calls: where each lies, its calling convention and what
// it returns. At each game address the stand-in writes a jump to its own implementation,
// which has exactly that convention, so that a caller with the wrong one breaks its stack.
#include <cstdint>
#include <vector>

#include "callharness.h"
#include "routines.h"

namespace hostsim {

enum class Returns { Nothing, Word, Float };

struct CalledRoutine {
  Routine routine;
  std::uint32_t address;  // the game's; for the engine's render-state function, the function's own
  Convention convention;
  std::uint8_t stackArgs;  // 32-bit words on the stack
  Returns returns;
  const void* body;
};

const std::vector<CalledRoutine>& calledRoutines();
const CalledRoutine& calledRoutine(Routine r);

// Calls the routine as the plugin does, through the call harness; a float result is in
// `result`'s st0.
CallResult callCalled(Routine r, std::uint32_t self, std::initializer_list<std::uint32_t> args);

// The jumps at the game's addresses.
void writeCalledRoutines();

// Each file's routines.
std::vector<CalledRoutine> clumpRoutines();
std::vector<CalledRoutine> entityRoutines();
std::vector<CalledRoutine> queryRoutines();
std::vector<CalledRoutine> taskRoutines();
std::vector<CalledRoutine> engineRoutines();
std::vector<CalledRoutine> sideEffectRoutines();
std::vector<CalledRoutine> geometryRoutines();
std::vector<CalledRoutine> pickupRoutines();
std::vector<CalledRoutine> hitEffectRoutines();
std::vector<CalledRoutine> screenRoutines();
std::vector<CalledRoutine> bloodSceneRoutines();
std::vector<CalledRoutine> cloneRoutines();

}  // namespace hostsim
