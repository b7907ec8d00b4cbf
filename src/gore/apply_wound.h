#pragma once
// The game's thread's end of a wound job: the new geometry built from the job's mesh and put on
// the ped, the player's own mesh kept so that it can be given back, the job's blood layers
// turned into spreading blood, its bleeding sources started and the exit wound's spray thrown.
#include <cstdint>

#include "gore/gore_jobs.h"

// The player's own geometry while he wears a wounded one; it holds one reference.
struct PlayerOwnMesh {
  std::uint8_t died = 0;  // the player died since it was kept
  void* clump = nullptr;
  void* atomic = nullptr;
  void* geometry = nullptr;  // null: nothing kept
};
extern PlayerOwnMesh g_playerOwnMesh;

// A done wound job onto its ped; the caller frees the slot afterwards.
void applyWound(GoreJob& job);
