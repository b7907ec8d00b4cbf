#pragma once
// The plugin's menu on the game's screen: opened, moved through and edited with the keys, and
// drawn into menu-ru.png and menu-en.png.
#include "scenes.h"

namespace hostsim {

void menuScene(const SceneRun& run);

}  // namespace hostsim
