#pragma once
// Scripted scenes of the stand-in, chosen by name on the command line. A scene sets up the
// world on a built host with the plugin loaded, then runs its frames.
#include <string>
#include <vector>

namespace hostsim {

struct SceneRun {
  int frames = 0;
  std::string dir;  // the run's folder: the plugin's files, and the scene's pictures
};

struct Scene {
  const char* name;
  const char* about;
  void (*run)(const SceneRun& run);
};

const std::vector<Scene>& scenes();
const Scene* findScene(const std::string& name);
constexpr const char* kDefaultScene = "idle";

}  // namespace hostsim
