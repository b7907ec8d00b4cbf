#include "scenes.h"

#include "world.h"

namespace hostsim {
namespace {

// The player stands and the game runs its frames.
void idle(int frames) { runFrames(frames); }

}  // namespace

const std::vector<Scene>& scenes() {
  static const std::vector<Scene> all = {
      {"idle", "the player stands while the game runs its frames", idle},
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
