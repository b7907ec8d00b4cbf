/*
 * Starts the player's physics flag cleared and gives the scans empty bodies.
 */
#include "reactions/world_scans.h"

std::uint8_t g_cjInPhysics = 0;

void scanCars() {}
void scanFallingWeights() {}
void scanRiders() {}
void playerRules() {}
void blastGoreQueues() {}
