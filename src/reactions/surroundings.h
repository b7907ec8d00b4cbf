#pragma once
// The game's world around a ragdoll, as proxies in its private world: the nearest other peds as
// capsules a falling body strikes, walls and steps from the game's line tests as blockers, the
// nearest wall beside the chest for a hand to plant on, a lower ground under a falling body, and
// loose objects the body strikes, pushed and damaged through the game.
#include <cstdint>

struct PedSlot;
struct Entity;

// An object a body knocked lately: not knocked again for a moment.
struct ObjectKnock {
  Entity* object;
  std::uint32_t ms;  // game ms
};
constexpr int kObjectKnockCount = 32;
extern ObjectKnock g_objectKnocks[kObjectKnockCount];

void worldCollide(PedSlot& slot);
void pedObstacles(PedSlot& slot);
