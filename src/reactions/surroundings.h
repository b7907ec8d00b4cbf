#pragma once
// The game's world around a ragdoll, as proxies in its private world: walls, steps and
// ledges from line tests, and the nearest other peds as capsules. They come with their own
// work; until then a ragdoll meets only its own ground.
struct PedSlot;

void worldCollide(PedSlot& slot);
void pedObstacles(PedSlot& slot);
