#include "scenes.h"

#include <cstdio>

#include "picture.h"
#include "world.h"

namespace hostsim {
namespace {

// The player stands on the ground while the game runs its frames; at the end a picture of
// him shows his body and its skin as the game's idle animation poses it.
void idle(const SceneRun& run) {
  runFrames(run.frames);
  const std::string path = run.dir + "/idle.png";
  if (writePicture(pedPicture(playerPed()), path)) {
    std::printf("hostsim: picture of the player at %s\n", path.c_str());
  } else {
    std::printf("hostsim: no picture of the player (%s)\n", path.c_str());
  }
}

}  // namespace

const std::vector<Scene>& scenes() {
  static const std::vector<Scene> all = {
      {"idle", "the player stands while the game runs its frames; writes idle.png of him", idle},
  };
  return all;
}

const Scene* findScene(const std::string& name) {
  for (const Scene& s : scenes()) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

}  // namespace hostsim
