/*
 * Builds animation and fall tasks in memory obtained from the game and hands them to a ped's task
 * manager, and silences partial animations by editing the clump's animation list. The manager is
 * looked up before memory is requested, so a ped without one costs no allocation.
 */
#include "core/anim_tasks.h"

#include "core/host/access.h"
#include "core/log.h"

bool playAnimTask(CPed* ped, std::int32_t group, std::int32_t animId, float blend, std::uint8_t flag) {
  if (!ped) return false;
  void* manager = host::pedTaskManager(ped);
  if (!manager) return false;
  void* memory = host::taskMemory(host::task::kPlayAnimSize);
  if (!memory) return false;
  void* task = host::buildPlayAnimTask(memory, group, animId, blend, flag);
  if (!task) return false;
  host::giveTask(manager, task, 0, 0);
  return true;
}

bool startFallTask(CPed* ped, std::int32_t kind, std::int32_t durationMs) {
  if (!ped) return false;
  void* manager = host::pedTaskManager(ped);
  if (!manager) return false;
  void* memory = host::taskMemory(host::task::kFallSize);
  if (!memory) return false;
  void* task = host::buildFallTask(memory, kind, durationMs);
  // Anything else in the memory would be run by the game as a fall task.
  if (!task || host::vtableOf(task) != host::vtable::kFallTask) {
    countFault("fall task not created");
    return false;
  }
  host::giveTask(manager, task, 0, 0);
  return true;
}

void stopPartialAnims(CPed* ped) {
  if (!ped) return;
  void* clump = host::entityClump(host::asEntity(ped));
  if (!clump) return;
  const std::int32_t offset = host::clumpAnimOffset();
  // The offset is read from the game and used to find the list inside the clump, so a value out of
  // range ends the call before anything is touched.
  if (offset < host::clump::kAnimOffsetMin || offset > host::clump::kAnimOffsetMax) return;
  void* link = host::clumpFirstAnimLink(clump, offset);
  // The limit ends the walk even if the links form a loop.
  for (int i = 0; link && i < host::animlink::kMaxWalked; ++i) {
    if (host::animLinkFlags(link) & host::animlink::kPartialFlag) {
      host::animLinkBlendAmount(link) = 0.0f;
      // A positive speed would blend the animation back in.
      if (host::animLinkBlendSpeed(link) > 0.0f) host::animLinkBlendSpeed(link) = 0.0f;
    }
    link = host::animLinkNext(link);
  }
}
