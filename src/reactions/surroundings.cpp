#include "reactions/surroundings.h"

void worldCollide(PedSlot& slot) { (void)slot; }

void pedObstacles(PedSlot& slot) { (void)slot; }
