#include "tasks.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "entries.h"
#include "layout.h"
#include "memory.h"

#define HS_CDECL __attribute__((cdecl))
#define HS_THISCALL __attribute__((thiscall))

namespace hostsim {
namespace {

constexpr int kTaskBlocks = 1024;
constexpr std::uint32_t kTaskBlockSize = 64;
constexpr int kAssociations = 1024;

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

struct AssociationRec {
  std::uint32_t vtable;
  std::uint32_t next;  // the link: the next association's link, 0 at the end
  std::uint32_t prev;
  std::uint8_t unused[0x18 - 0x0C];
  float blendAmount;  // link + 0x14
  float blendSpeed;   // link + 0x18
  float time;
  float speed;
  std::uint8_t unused2[0x2C - 0x28];
  std::uint16_t id;
  std::uint16_t flags;  // link + 0x2A
  std::int32_t group;
  std::uint32_t clump;
  std::uint8_t rest[0x40 - 0x38];
};
static_assert(offsetof(AssociationRec, blendAmount) == 4 + 0x14 &&
                  offsetof(AssociationRec, blendSpeed) == 4 + 0x18 &&
                  offsetof(AssociationRec, flags) == 4 + 0x2A,
              "association layout, from its link");

TaskRec g_tasks[kTaskBlocks];
int g_tasksUsed = 0;  // blocks handed out at least once, from the front
// A block is live from the game's allocation until the task manager that held it lets it go.
bool g_taskLive[kTaskBlocks];
IntelligenceRec g_intelligence[layout::kPedCapacity];
AssociationRec g_associations[kAssociations];
bool g_associationLive[kAssociations];
bool g_nextFallWordSet = false;
std::uint32_t g_nextFallWord = 0;

template <class T>
T* at(std::uint32_t address) {
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(address));
}

std::uint32_t linkOf(const AssociationRec& a) { return addressOf(&a) + 4; }
AssociationRec* ofLink(std::uint32_t link) { return link ? at<AssociationRec>(link - 4) : nullptr; }

std::uint32_t firstLink(std::uint32_t clump) {
  return readHost<std::uint32_t>(clump + layout::kClumpAnimOffset);
}

std::uint32_t newAssociation(std::uint32_t clump, std::int32_t group, std::int32_t id, float amount,
                             float speed, std::uint16_t flags) {
  for (int i = 0; i < kAssociations; ++i) {
    if (g_associationLive[i]) continue;
    g_associationLive[i] = true;
    AssociationRec& a = g_associations[i];
    a = AssociationRec{};
    a.vtable = layout::kAssociationVtable;
    a.group = group;
    a.id = static_cast<std::uint16_t>(id);
    a.blendAmount = amount;
    a.blendSpeed = speed;
    a.speed = 1.0f;
    a.flags = flags;
    a.clump = clump;
    a.next = firstLink(clump);
    if (AssociationRec* old = ofLink(a.next)) old->prev = linkOf(a);
    writeHost<std::uint32_t>(clump + layout::kClumpAnimOffset, linkOf(a));
    return addressOf(&a);
  }
  return 0;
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
void releaseTask(std::uint32_t address) {
  const int i = taskIndex(address);
  if (i >= 0) g_taskLive[i] = false;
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

// The association of the animation id that runs on the clump, or null.
std::uint32_t HS_CDECL runningAnim(void* clump, std::int32_t id) {
  const NotedCall c = noteCall(Routine::RunningAnim, 0, {addressOf(clump), static_cast<std::uint32_t>(id)});
  std::uint32_t found = 0;
  if (clump && !c.fail) {
    std::uint32_t link = firstLink(addressOf(clump));
    for (int guard = 0; link && guard < kAssociations; ++guard) {
      const AssociationRec* a = ofLink(link);
      if (a->id == static_cast<std::uint16_t>(id)) {
        found = addressOf(a);
        break;
      }
      link = a->next;
    }
  }
  c.result(found);
  return found;
}

// A new association blending in from nothing at `blend` a second.
std::uint32_t HS_CDECL startAnim(void* clump, std::int32_t group, std::int32_t id, float blend) {
  std::uint32_t blendBits;
  std::memcpy(&blendBits, &blend, 4);
  const NotedCall c = noteCall(
      Routine::StartAnim, 0,
      {addressOf(clump), static_cast<std::uint32_t>(group), static_cast<std::uint32_t>(id), blendBits});
  const std::uint32_t a = clump && !c.fail ? newAssociation(addressOf(clump), group, id, 0.0f, blend, 0) : 0;
  c.result(a);
  return a;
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
      {Routine::RunningAnim, layout::kRunningAnim, C::Cdecl, 2, Returns::Word, body(&runningAnim)},
      {Routine::StartAnim, layout::kStartAnim, C::Cdecl, 4, Returns::Word, body(&startAnim)},
  };
}

void resetTasks() {
  std::memset(g_tasks, 0, sizeof g_tasks);
  g_tasksUsed = 0;
  std::memset(g_taskLive, 0, sizeof g_taskLive);
  std::memset(g_intelligence, 0, sizeof g_intelligence);
  std::memset(g_associations, 0, sizeof g_associations);
  std::memset(g_associationLive, 0, sizeof g_associationLive);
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

int liveAssociations() {
  int n = 0;
  for (bool live : g_associationLive) n += live ? 1 : 0;
  return n;
}

bool freedAssociationsIntact(std::string* what) {
  static const AssociationRec kFreed{};
  for (int i = 0; i < kAssociations; ++i) {
    if (g_associationLive[i] || std::memcmp(&g_associations[i], &kFreed, sizeof kFreed) == 0) continue;
    if (what) *what = "freed animation association " + std::to_string(i) + " was written";
    return false;
  }
  return true;
}

void freeAssociations(std::uint32_t clump) {
  for (int i = 0; i < kAssociations; ++i) {
    if (g_associationLive[i] && g_associations[i].clump == clump) {
      g_associationLive[i] = false;
      std::memset(&g_associations[i], 0, sizeof g_associations[i]);
    }
  }
}

void advanceAssociations(float seconds) {
  for (int i = 0; i < kAssociations; ++i) {
    if (!g_associationLive[i]) continue;
    AssociationRec& a = g_associations[i];
    a.time += seconds * a.speed;
    a.blendAmount += seconds * a.blendSpeed;
    if (a.blendAmount > 1.0f) a.blendAmount = 1.0f;
    if (a.blendAmount < 0.0f) a.blendAmount = 0.0f;
  }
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

void buildNextFallTaskWith(std::uint32_t firstWord) {
  g_nextFallWord = firstWord;
  g_nextFallWordSet = true;
}

std::uint32_t addAssociation(std::uint32_t ped, std::int32_t group, std::int32_t id, float blendAmount,
                             float blendSpeed, std::uint16_t flags) {
  const std::uint32_t clump = ped ? readHost<std::uint32_t>(ped + layout::kEntityClump) : 0;
  return clump ? newAssociation(clump, group, id, blendAmount, blendSpeed, flags) : 0;
}

AssociationInfo associationInfo(std::uint32_t association) {
  AssociationInfo info;
  if (!association) return info;
  const AssociationRec* a = at<AssociationRec>(association);
  info.address = association;
  info.group = a->group;
  info.id = a->id;
  info.blendAmount = a->blendAmount;
  info.blendSpeed = a->blendSpeed;
  info.time = a->time;
  info.speed = a->speed;
  info.flags = a->flags;
  return info;
}

std::vector<AssociationInfo> associations(std::uint32_t ped) {
  std::vector<AssociationInfo> out;
  const std::uint32_t clump = ped ? readHost<std::uint32_t>(ped + layout::kEntityClump) : 0;
  if (!clump) return out;
  std::uint32_t link = firstLink(clump);
  for (int guard = 0; link && guard < kAssociations; ++guard) {
    const AssociationRec* a = ofLink(link);
    out.push_back(associationInfo(addressOf(a)));
    link = a->next;
  }
  return out;
}

}  // namespace hostsim
