// The stand-in host game as a program: loads the plugin from a folder of its own and runs
// a scene.
//   hostsim --plugin <Limpwright.so> --dir <folder> [--scene <name>] [--frames N] [--seed N] [--debug]
//   hostsim --help
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/out_folder.h"
#include "hostsim.h"
#include "run_ini.h"

namespace {

constexpr int kDefaultFrames = 300;  // six seconds of the game

// Writes to the stream it is given, so that --help can be piped from stdout while a mistake on the
// command line prints the same text to stderr.
void usage(std::FILE* to) {
  std::fprintf(
      to,
      "usage: hostsim --plugin <Limpwright.so> --dir <folder> [--scene <name>] [--frames N] [--seed N]\n"
      "               [--debug]\n"
      "Loads the plugin from <folder> (a copy of it is put there) and runs a scene of the stand-in\n"
      "game; the plugin's log and the scene's pictures land in <folder>. An ini already in <folder>\n"
      "is used, with a scene's own settings laid over it for the run alone; --debug switches\n"
      "the plugin's diagnostic lines on for this run.\n"
      "scenes (the default is %s):\n",
      hostsim::kDefaultScene);
  for (const hostsim::Scene& s : hostsim::scenes()) {
    std::fprintf(to, "  %-10s %s", s.name, s.about);
    if (s.frames > 0) std::fprintf(to, " (%d frames)", s.frames);
    for (const hostsim::Setting& setting : hostsim::settingsOf(s.settings))
      std::fprintf(to, " [%s=%s]", setting.first.c_str(), setting.second.c_str());
    std::fprintf(to, "\n");
  }
}

}  // namespace

// Exits with 2 for a bad command line, an image range that cannot be mapped or a folder that
// cannot be prepared. It exits with 1 when the copy, the game thread, the plugin load or the run
// itself fails.
int main(int argc, char** argv) {
  // The game's image range must be ours before anything else can map into it.
  std::string error;
  if (!hostsim::mapHostRange(&error)) {
    std::fprintf(stderr, "hostsim: %s\n", error.c_str());
    return 2;
  }

  std::string pluginPath, dir, sceneName = hostsim::kDefaultScene;
  long frames = -1;  // the scene's own count
  unsigned long seed = 1;
  bool debug = false;
  for (int i = 1; i < argc; ++i) {
    const char* opt = argv[i];
    if (!std::strcmp(opt, "--help") || !std::strcmp(opt, "-h")) {
      usage(stdout);
      return 0;
    }
    if (!std::strcmp(opt, "--debug")) {
      debug = true;
      continue;
    }
    // Every option handled below takes a value, so one that ends the command line is a usage
    // error. --help and --debug are dealt with before this point because they take none.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!value) {
      usage(stderr);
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
      // strtol leaves end at the first character it did not use, so "30x" stops at the x and is
      // refused. The INT_MAX bound keeps the later cast to int exact.
      if (!end || *end || frames < 0 || frames > INT_MAX) {
        std::fprintf(stderr, "hostsim: --frames wants a count, got \"%s\"\n", value);
        return 2;
      }
    } else if (!std::strcmp(opt, "--seed")) {
      char* end = nullptr;
      seed = std::strtoul(value, &end, 10);
      // strtoul accepts a minus sign and wraps the result, turning "-1" into the largest unsigned
      // long, so the sign is looked for in the text itself.
      if (!end || *end || *value == '-' || seed > UINT32_MAX) {
        std::fprintf(stderr, "hostsim: --seed wants a number, got \"%s\"\n", value);
        return 2;
      }
    } else {
      usage(stderr);
      return 2;
    }
    // Steps over the value; the loop's own increment then reaches the next option.
    ++i;
  }
  if (pluginPath.empty() || dir.empty()) {
    usage(stderr);
    return 2;
  }
  const hostsim::Scene* scene = hostsim::findScene(sceneName);
  if (!scene) {
    std::fprintf(stderr, "hostsim: no scene \"%s\"\n", sceneName.c_str());
    usage(stderr);
    return 2;
  }

  std::string resolved;
  if (!outfolder::prepare(dir, &resolved, &error)) {
    std::fprintf(stderr, "hostsim: %s\n", error.c_str());
    return 2;
  }
  // From here on the copy, the run, the ini overlay and the closing message all use the resolved
  // folder.
  dir = resolved;
  const std::string loadPath = dir + "/Limpwright.so";
  if (!hostsim::copyFile(pluginPath, loadPath, &error)) {
    std::fprintf(stderr, "hostsim: %s\n", error.c_str());
    return 1;
  }

  hostsim::SceneRun run;
  // A negative count means --frames was not given. "--frames 0" is therefore kept as zero, while a
  // scene with no count of its own gets 300.
  run.frames = frames >= 0 ? static_cast<int>(frames) : scene->frames > 0 ? scene->frames : kDefaultFrames;
  run.dir = dir;
  run.seed = static_cast<std::uint32_t>(seed);
  // Optional hook, called once frames, dir and seed are filled in, but before the ini overlay is
  // made and the plugin is loaded.
  if (scene->prepare) scene->prepare(run);
  std::vector<hostsim::Setting> settings = hostsim::settingsOf(scene->settings);
  if (debug) settings.push_back({"Debug", "1"});
  // Held by pointer so that a run without settings makes no overlay, and so that the overlay can
  // be ended before main's scope does.
  std::unique_ptr<hostsim::SettingsForRun> forRun;
  if (!settings.empty()) {
    forRun = std::make_unique<hostsim::SettingsForRun>(dir, settings);
    std::printf("hostsim: for this run, over the folder's ini:");
    for (const hostsim::Setting& s : settings) std::printf(" %s=%s", s.first.c_str(), s.second.c_str());
    std::printf("\n");
  }

  // mapHostRange left the range full of trap bytes, so the host has to be built before the plugin
  // is loaded and looks into it.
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
  // Ended by hand here, so that the ini is restored before endProcess is called.
  forRun.reset();  // the ini as the folder had it before

  std::printf("hostsim: scene %s, %u frames, %u calls that broke their convention\n", scene->name,
              hostsim::frameCounter(), hostsim::conventionBreaks());
  std::printf("hostsim: log at %s/Limpwright.log\n", dir.c_str());
  // Either a broken calling convention or a scene marked as failed is enough for status 1, even if
  // the scene ran to its last frame.
  hostsim::endProcess(hostsim::conventionBreaks() || hostsim::sceneFailed() ? 1 : 0);
}
