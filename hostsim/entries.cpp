/*
 * Gathers the routine tables of the other modules into one list, which drives both calling a
 * routine by its identifier and writing jumps at the game's addresses. The list is built once, on
 * first use, and stays unchanged, so references into it remain valid.
 */
#include "entries.h"

#include <cstdlib>

#include "animation.h"
#include "fight_host.h"
#include "memory.h"

namespace hostsim {

const std::vector<CalledRoutine>& calledRoutines() {
  static const std::vector<CalledRoutine> all = [] {
    std::vector<CalledRoutine> out;
    for (auto list : {clumpRoutines, entityRoutines, queryRoutines, taskRoutines, animationRoutines,
                      engineRoutines, sideEffectRoutines, geometryRoutines, pickupRoutines, hitEffectRoutines,
                      screenRoutines, fightRoutines, bloodSceneRoutines, cloneRoutines}) {
      for (const CalledRoutine& r : list()) out.push_back(r);
    }
    return out;
  }();
  return all;
}

const CalledRoutine& calledRoutine(Routine r) {
  for (const CalledRoutine& c : calledRoutines()) {
    if (c.routine == r) return c;
  }
  // A routine absent from every table can't be called at all, so the lookup stops the program
  // rather than returning a null its callers would have to check.
  std::abort();
}

CallResult callCalled(Routine r, std::uint32_t self, std::initializer_list<std::uint32_t> args) {
  const CalledRoutine& c = calledRoutine(r);
  return c.returns == Returns::Float ? callGameFloat(c.address, c.convention, self, args.begin(), args.size())
                                     : callGame(c.address, c.convention, self, args.begin(), args.size());
}

void writeCalledRoutines() {
  for (const CalledRoutine& c : calledRoutines()) {
    // The engine's render-state functions are reached through the engine's record, not at a
    // game address.
    if (c.address == addressOf(c.body)) continue;
    CodeWriter(c.address).jumpTo(c.body);
  }
}

}  // namespace hostsim
