#pragma once
// The per-frame world work that belongs to later triggers: cars and falling weights against
// peds, riders knocked off bikes, the player's own falls and crashes, and the blast gore
// queues. Each comes with its own work; until then each does nothing.
#include <cstdint>

// The player's body is in the physics (his own fall or crash).
extern std::uint8_t g_cjInPhysics;

void scanCars();
void scanFallingWeights();
void scanRiders();
void playerRules();
void blastGoreQueues();
