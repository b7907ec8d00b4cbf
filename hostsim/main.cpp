// The stand-in host game as a program: loads the plugin from a folder of its own and runs
// a scene.
//   hostsim --plugin <Limpwright.so> --dir <folder> [--scene <name>] [--frames N] [--seed N]
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostsim.h"

namespace {

void usage() {
  std::fprintf(
      stderr,
      "usage: hostsim --plugin <Limpwright.so> --dir <folder> [--scene <name>] [--frames N] [--seed N]\n"
      "scenes:");
  for (const hostsim::Scene& s : hostsim::scenes()) std::fprintf(stderr, "\n  %-10s %s", s.name, s.about);
  std::fprintf(stderr, "\n");
}

}  // namespace

int main(int argc, char** argv) {
  // The game's image range must be ours before anything else can map into it.
  std::string error;
  if (!hostsim::mapHostRange(&error)) {
    std::fprintf(stderr, "hostsim: %s\n", error.c_str());
    return 2;
  }

  std::string pluginPath, dir, sceneName = hostsim::kDefaultScene;
  long frames = 300;
  unsigned long seed = 1;
  for (int i = 1; i < argc; ++i) {
    const char* opt = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!value) {
      usage();
      return 2;
    }
    if (!std::strcmp(opt, "--plugin")) {
      pluginPath = value;
    } else if (!std::strcmp(opt, "--dir")) {
      dir = value;
    } else if (!std::strcmp(opt, "--scene")) {
      sceneName = value;
    } else if (!std::strcmp(opt, "--frames")) {
      char* end = nullptr;
      frames = std::strtol(value, &end, 10);
      if (!end || *end || frames < 0 || frames > INT_MAX) {
        std::fprintf(stderr, "hostsim: --frames wants a count, got \"%s\"\n", value);
        return 2;
      }
    } else if (!std::strcmp(opt, "--seed")) {
      char* end = nullptr;
      seed = std::strtoul(value, &end, 10);
      if (!end || *end || *value == '-' || seed > UINT32_MAX) {
        std::fprintf(stderr, "hostsim: --seed wants a number, got \"%s\"\n", value);
        return 2;
      }
    } else {
      usage();
      return 2;
    }
    ++i;
  }
  if (pluginPath.empty() || dir.empty()) {
    usage();
    return 2;
  }
  const hostsim::Scene* scene = hostsim::findScene(sceneName);
  if (!scene) {
    std::fprintf(stderr, "hostsim: no scene \"%s\"\n", sceneName.c_str());
    usage();
    return 2;
  }

  if (!hostsim::makeFolders(dir)) {
    std::fprintf(stderr, "hostsim: cannot create %s\n", dir.c_str());
    return 1;
  }
  char resolved[PATH_MAX];
  if (realpath(dir.c_str(), resolved)) dir = resolved;
  const std::string loadPath = dir + "/Limpwright.so";
  if (!hostsim::copyFile(pluginPath, loadPath, &error)) {
    std::fprintf(stderr, "hostsim: %s\n", error.c_str());
    return 1;
  }

  hostsim::SceneRun run;
  run.frames = static_cast<int>(frames);
  run.dir = dir;
  run.seed = static_cast<std::uint32_t>(seed);
  if (scene->prepare) scene->prepare(run);

  hostsim::buildHost();
  if (!hostsim::enterGameThread(&error)) {
    std::fprintf(stderr, "hostsim: %s\n", error.c_str());
    return 1;
  }
  if (!hostsim::loadPlugin(loadPath, &error)) {
    std::fprintf(stderr, "hostsim: cannot load the plugin: %s\n", error.c_str());
    return 1;
  }
  scene->run(run);

  std::printf("hostsim: scene %s, %u frames, %u calls that broke their convention\n", scene->name,
              hostsim::frameCounter(), hostsim::conventionBreaks());
  std::printf("hostsim: log at %s/Limpwright.log\n", dir.c_str());
  return hostsim::conventionBreaks() || hostsim::sceneFailed() ? 1 : 0;
}
