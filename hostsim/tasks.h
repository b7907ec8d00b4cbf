#pragma once
// Tasks of the stand-in: task memory, the play-animation and fall tasks, and the task manager
// in each ped's intelligence. The animations a task plays are animation.h's.
#include <cstdint>
#include <string>
#include <vector>

namespace hostsim {

// ---- Tasks -----------------------------------------------------------------------------

struct TaskInfo {
  std::uint32_t address = 0;
  std::uint32_t vtable = 0;  // its first word
  std::uint32_t size = 0;    // of the memory it was built in
  // play-animation task: group, animation id, blend, flag; fall task: kind, duration (ms)
  std::int32_t a = 0, b = 0;
  float blend = 0;
  std::uint32_t flag = 0;
};
TaskInfo taskInfo(std::uint32_t task);

// The task the ped's task manager holds (0: none).
std::uint32_t pedTask(std::uint32_t ped);
std::uint32_t pedIntelligence(std::uint32_t ped);
// A ped without intelligence.
void removeIntelligence(std::uint32_t ped);

// The next fall task the game builds carries this word where its virtual table belongs (a game
// that built something else in the memory).
void buildNextFallTaskWith(std::uint32_t firstWord);

// ---- The stand-in's own use -------------------------------------------------------------

void resetTasks();
void makeIntelligence(std::uint32_t ped, int index);
// Its task goes with it.
void freeIntelligence(int index);
// The intelligence of a freed pool entry still holds nothing but zeros.
bool intelligenceFreed(int index);
// The ped pool index whose intelligence holds the address; -1 when none does.
int intelligenceIndexOf(std::uint32_t address);
// Task memory the game handed out and has not deleted yet; the part of it that no ped's task
// manager holds (nothing would ever delete it: a leak).
int liveTasks();
int looseTasks();
// One frame of the peds' tasks, before their animations advance: a play-animation task starts
// its animation the first time it runs and ends when the animation has ended (or went).
void runTasks();

}  // namespace hostsim
