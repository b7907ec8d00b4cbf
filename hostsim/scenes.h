#pragma once
// Scripted scenes of the stand-in, chosen by name on the command line. A scene may prepare the
// run's folder before the plugin loads, then sets up the world on a built host with the plugin
// loaded and runs its frames. The ini the user keeps in the folder is the plugin's (with none the
// plugin writes its own defaults); a scene's own settings are laid over it for the run alone.
#include <cstdint>
#include <string>
#include <vector>

namespace hostsim {

struct SceneRun {
  int frames = 0;
  std::string dir;         // the run's folder: the plugin's files, and the scene's pictures
  std::uint32_t seed = 1;  // for scenes that play at random
};

struct Scene {
  const char* name;
  const char* about;
  void (*run)(const SceneRun& run);
  void (*prepare)(const SceneRun& run);  // null: nothing before the plugin loads
  int frames = 0;                        // how long it runs unless told: 0 for the program's default
  const char* settings = nullptr;        // "Key=value" lines it runs with, whatever the ini says
};

const std::vector<Scene>& scenes();
// A scene that found something wrong says so here; the program then ends with a failure.
void markSceneFailed();
bool sceneFailed();
const Scene* findScene(const std::string& name);
constexpr const char* kDefaultScene = "shot";

}  // namespace hostsim
