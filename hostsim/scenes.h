#pragma once
// Scripted scenes of the stand-in, chosen by name on the command line. A scene may prepare the
// run's folder before the plugin loads (its ini, say), then sets up the world on a built host
// with the plugin loaded and runs its frames.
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
};

const std::vector<Scene>& scenes();
// The run's ini with the plugin's diagnostic lines on, so that a scene can be followed in its log.
void writeSceneIni(const SceneRun& run);
// A scene that found something wrong says so here; the program then ends with a failure.
void markSceneFailed();
bool sceneFailed();
const Scene* findScene(const std::string& name);
constexpr const char* kDefaultScene = "shot";

}  // namespace hostsim
