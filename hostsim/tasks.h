#pragma once
// Tasks and animations of the stand-in: task memory, the play-animation and fall tasks, the
// task manager in each ped's intelligence, and the animation associations of a clump (the
// list the game walks to blend its animations).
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

// ---- Animation associations --------------------------------------------------------------

constexpr std::uint16_t kAnimPartial = 0x10;

struct AssociationInfo {
  std::uint32_t address = 0;  // the association; its link is 4 bytes in
  std::int32_t group = 0, id = 0;
  float blendAmount = 0, blendSpeed = 0, time = 0, speed = 0;
  std::uint16_t flags = 0;
};

// Starts an animation on the ped's clump as the game does for itself: first in its list.
std::uint32_t addAssociation(std::uint32_t ped, std::int32_t group, std::int32_t id, float blendAmount,
                             float blendSpeed, std::uint16_t flags);
std::vector<AssociationInfo> associations(std::uint32_t ped);  // in list order
AssociationInfo associationInfo(std::uint32_t association);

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
int liveAssociations();
// Every association the game let go still holds nothing but zeros; else says which was written.
bool freedAssociationsIntact(std::string* what);
void freeAssociations(std::uint32_t clump);
// One frame of the game's animation clock: blends move by their speed, times by theirs.
void advanceAssociations(float seconds);

}  // namespace hostsim
