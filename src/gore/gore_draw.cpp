// Drawing a ped's gore once a frame: its cut-off pieces posed with the ped's bones, and the
// extras the plugin draws itself.
#include "gore/ped_gore.h"

void drawPedGore(CPed* ped) { (void)ped; }
