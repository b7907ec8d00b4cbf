#include "tasks.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "animation.h"
#include "entries.h"
#include "layout.h"
#include "memory.h"

#define HS_CDECL __attribute__((cdecl))
#define HS_THISCALL __attribute__((thiscall))

namespace hostsim {
namespace {

constexpr int kTaskBlocks = 1024;
constexpr std::uint32_t kTaskBlockSize = 64;

// ---- The records, in the game's layout ------------------------------------------------

struct TaskRec {
  std::uint32_t vtable;
  std::uint32_t parent;
  std::int32_t a, b;  // group and animation id, or kind and duration
  float blend;
  std::uint32_t flag;
  std::uint32_t size;  // the stand-in's own note: the memory asked for
  std::uint8_t rest[kTaskBlockSize - 28];
};
static_assert(sizeof(TaskRec) == kTaskBlockSize, "a task block");

struct IntelligenceRec {
  std::uint32_t ped;
  std::uint32_t taskManager[8];  // at kTaskManagerInIntelligence: the primary task first
  std::uint8_t rest[0x100 - 36];
};
static_assert(offsetof(IntelligenceRec, taskManager) == layout::kTaskManagerInIntelligence,
              "intelligence layout");

TaskRec g_tasks[kTaskBlocks];
int g_tasksUsed = 0;  // blocks handed out at least once, from the front
// A block is live from the game's allocation until the task manager that held it lets it go.
bool g_taskLive[kTaskBlocks];
IntelligenceRec g_intelligence[layout::kPedCapacity];
// What a play-animation task did with its animation, per block: the stand-in's own note, kept
// outside the game's memory.
struct TaskAnim {
  bool started;
  std::uint32_t association, serial;
};
TaskAnim g_taskAnim[kTaskBlocks];
bool g_nextFallWordSet = false;
std::uint32_t g_nextFallWord = 0;

template <class T>
T* at(std::uint32_t address) {
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(address));
}

// ---- The game's routines ------------------------------------------------------------

int taskIndex(std::uint32_t address) {
  const std::uint32_t base = addressOf(g_tasks);
  if (address < base || (address - base) % kTaskBlockSize || (address - base) / kTaskBlockSize >= kTaskBlocks)
    return -1;
  return static_cast<int>((address - base) / kTaskBlockSize);
}

// The game deletes a task its manager no longer holds. The block keeps what it held until it is
// handed out again, and fresh blocks go first, so a short test still reads an old task.
// A play-animation task that goes before its animation ended takes the animation with it.
void releaseTask(std::uint32_t address) {
  const int i = taskIndex(address);
  if (i < 0) return;
  g_taskLive[i] = false;
  TaskAnim& anim = g_taskAnim[i];
  if (anim.started && associationLive(anim.association, anim.serial) &&
      !associationInfo(anim.association).ended) {
    blendOut(anim.association);
  }
  anim = TaskAnim{};
}

int takeTaskBlock() {
  if (g_tasksUsed < kTaskBlocks) return g_tasksUsed++;
  for (int i = 0; i < kTaskBlocks; ++i) {
    if (!g_taskLive[i]) return i;
  }
  return -1;
}

std::uint32_t HS_CDECL taskMemory(std::uint32_t size) {
  const NotedCall c = noteCall(Routine::TaskMemory, 0, {size});
  const int block = c.fail || size == 0 || size > kTaskBlockSize ? -1 : takeTaskBlock();
  if (block < 0) {
    c.result(0);
    return 0;
  }
  g_taskLive[block] = true;
  TaskRec& t = g_tasks[block];
  g_taskAnim[block] = TaskAnim{};
  std::memset(&t, 0xCD, sizeof t);  // what a fresh allocation holds: not a task yet
  t.size = size;
  c.result(addressOf(&t));
  return addressOf(&t);
}

std::uint32_t HS_THISCALL playAnimTask(void* memory, std::int32_t group, std::int32_t id, float blend,
                                       std::uint8_t flag) {
  std::uint32_t blendBits;
  std::memcpy(&blendBits, &blend, 4);
  const NotedCall c =
      noteCall(Routine::PlayAnimTask, addressOf(memory),
               {static_cast<std::uint32_t>(group), static_cast<std::uint32_t>(id), blendBits, flag});
  if (c.fail || !memory) {
    c.result(0);
    return 0;
  }
  TaskRec* t = static_cast<TaskRec*>(memory);
  t->vtable = layout::kPlayAnimTaskVtable;
  t->parent = 0;
  t->a = group;
  t->b = id;
  t->blend = blend;
  t->flag = flag;
  c.result(addressOf(memory));
  return addressOf(memory);
}

std::uint32_t HS_THISCALL fallTask(void* memory, std::int32_t kind, std::int32_t durationMs) {
  const NotedCall c = noteCall(Routine::FallTask, addressOf(memory),
                               {static_cast<std::uint32_t>(kind), static_cast<std::uint32_t>(durationMs)});
  const bool otherWord = g_nextFallWordSet;
  g_nextFallWordSet = false;
  if (c.fail || !memory) {
    c.result(0);
    return 0;
  }
  TaskRec* t = static_cast<TaskRec*>(memory);
  t->vtable = otherWord ? g_nextFallWord : layout::kFallTaskVtable;
  t->parent = 0;
  t->a = kind;
  t->b = durationMs;
  t->blend = 0;
  t->flag = 0;
  c.result(addressOf(memory));
  return addressOf(memory);
}

// The task manager takes the task as the ped's primary task, deleting the one it held; a null
// task clears it. A manager that refuses (a failure asked for) keeps what it had.
void HS_THISCALL giveTask(void* manager, void* task, std::int32_t a, std::int32_t b) {
  const NotedCall c =
      noteCall(Routine::GiveTask, addressOf(manager),
               {addressOf(task), static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)});
  if (c.fail || !manager) return;
  std::uint32_t& held = static_cast<std::uint32_t*>(manager)[0];
  if (held != addressOf(task)) releaseTask(held);
  held = addressOf(task);
}

template <class F>
const void* body(F* f) {
  return reinterpret_cast<const void*>(f);
}

}  // namespace

std::vector<CalledRoutine> taskRoutines() {
  using C = Convention;
  return {
      {Routine::TaskMemory, layout::kTaskMemory, C::Cdecl, 1, Returns::Word, body(&taskMemory)},
      {Routine::PlayAnimTask, layout::kPlayAnimTask, C::Thiscall, 4, Returns::Word, body(&playAnimTask)},
      {Routine::FallTask, layout::kFallTask, C::Thiscall, 2, Returns::Word, body(&fallTask)},
      {Routine::GiveTask, layout::kGiveTask, C::Thiscall, 3, Returns::Nothing, body(&giveTask)},
  };
}

void resetTasks() {
  std::memset(g_tasks, 0, sizeof g_tasks);
  g_tasksUsed = 0;
  std::memset(g_taskLive, 0, sizeof g_taskLive);
  std::memset(g_intelligence, 0, sizeof g_intelligence);
  std::memset(g_taskAnim, 0, sizeof g_taskAnim);
  g_nextFallWordSet = false;
}

void makeIntelligence(std::uint32_t ped, int index) {
  IntelligenceRec& i = g_intelligence[index];
  std::memset(&i, 0, sizeof i);
  i.ped = ped;
  writeHost<std::uint32_t>(ped + layout::kPedIntelligence, addressOf(&i));
}

void freeIntelligence(int index) {
  releaseTask(g_intelligence[index].taskManager[0]);
  std::memset(&g_intelligence[index], 0, sizeof g_intelligence[index]);
}

int intelligenceIndexOf(std::uint32_t address) {
  const std::uint32_t base = addressOf(g_intelligence);
  if (address < base || address - base >= sizeof g_intelligence) return -1;
  return static_cast<int>((address - base) / sizeof(IntelligenceRec));
}

bool intelligenceFreed(int index) {
  static const IntelligenceRec kFreed{};
  return std::memcmp(&g_intelligence[index], &kFreed, sizeof kFreed) == 0;
}

int liveTasks() {
  int n = 0;
  for (bool live : g_taskLive) n += live ? 1 : 0;
  return n;
}

int looseTasks() {
  bool held[kTaskBlocks] = {};
  for (const IntelligenceRec& i : g_intelligence) {
    const int t = taskIndex(i.taskManager[0]);
    if (t >= 0 && i.ped) held[t] = true;
  }
  int n = 0;
  for (int i = 0; i < kTaskBlocks; ++i) n += g_taskLive[i] && !held[i] ? 1 : 0;
  return n;
}

TaskInfo taskInfo(std::uint32_t task) {
  TaskInfo info;
  if (!task) return info;
  const TaskRec* t = at<TaskRec>(task);
  info.address = task;
  info.vtable = t->vtable;
  info.size = t->size;
  info.a = t->a;
  info.b = t->b;
  info.blend = t->blend;
  info.flag = t->flag;
  return info;
}

std::uint32_t pedIntelligence(std::uint32_t ped) {
  return ped ? readHost<std::uint32_t>(ped + layout::kPedIntelligence) : 0;
}

std::uint32_t pedTask(std::uint32_t ped) {
  const std::uint32_t i = pedIntelligence(ped);
  return i ? readHost<std::uint32_t>(i + layout::kTaskManagerInIntelligence) : 0;
}

void removeIntelligence(std::uint32_t ped) { writeHost<std::uint32_t>(ped + layout::kPedIntelligence, 0); }

void runTasks() {
  for (IntelligenceRec& intelligence : g_intelligence) {
    std::uint32_t& held = intelligence.taskManager[0];
    const int i = taskIndex(held);
    if (!intelligence.ped || i < 0 || g_tasks[i].vtable != layout::kPlayAnimTaskVtable) continue;
    TaskAnim& anim = g_taskAnim[i];
    const TaskRec& t = g_tasks[i];
    if (!anim.started) {
      anim.started = true;
      anim.association = blendAnimation(intelligence.ped, t.a, t.b, t.blend);
      anim.serial = associationSerial(anim.association);
    }
    // Done when its animation ended or went (or never was): the manager lets the task go.
    if (!associationLive(anim.association, anim.serial) || associationInfo(anim.association).ended) {
      releaseTask(held);
      held = 0;
    }
  }
}

void buildNextFallTaskWith(std::uint32_t firstWord) {
  g_nextFallWord = firstWord;
  g_nextFallWordSet = true;
}

}  // namespace hostsim
