#include "host_bench.h"

#include <cstdio>
#include <map>

namespace host_bench {

std::string loadPlugin(const std::string& keys) {
  std::string error;
  if (!hostsim::hostRangeMapped()) {
    std::fprintf(stderr, "the game's image range is not mapped\n");
    return {};
  }
  hostsim::buildHost();
  if (!hostsim::enterGameThread(&error)) {
    std::fprintf(stderr, "cannot enter the game's thread: %s\n", error.c_str());
    return {};
  }
  const std::string dir = hostsim::makeTempFolder("lw-bench-");
  if (dir.empty() || !hostsim::copyFile(LW_PLUGIN_PATH, dir + "/Limpwright.so", &error)) {
    std::fprintf(stderr, "cannot copy the plugin into a temp folder: %s\n", error.c_str());
    return {};
  }
  // Written beside the copied plugin before the load, so the settings are in place when its code
  // first runs.
  if (!hostsim::writeFile(dir + "/Limpwright.ini", "[Limpwright]\n" + keys)) {
    std::fprintf(stderr, "cannot write %s/Limpwright.ini\n", dir.c_str());
    return {};
  }
  if (!hostsim::loadPlugin(dir + "/Limpwright.so", &error)) {
    std::fprintf(stderr, "cannot load the plugin: %s\n", error.c_str());
    return {};
  }
  return dir;
}

DensePed densePed(int vertices, float firstX) {
  static std::map<int, DensePed> made;
  auto it = made.find(vertices);
  // A known count ignores `firstX` and returns the original geometry handle, even if the ped has
  // since been given another.
  if (it != made.end()) return it->second;
  // The offset counts peds of every size: with one already made, a `firstX` of 30 gives 33.
  const float x = firstX + 3.0f * static_cast<float>(made.size());
  DensePed d;
  d.ped = hostsim::createPed(x, 4, hostsim::kRootHeight);
  hostsim::setMatrix(d.ped, hostsim::placement({x, 4, hostsim::kRootHeight}, 3.14159265f));
  hostsim::SkinnedGeometrySpec spec;
  spec.vertices = vertices;
  d.geometry = hostsim::makeSkinnedGeometry(spec);
  hostsim::setPedGeometry(d.ped, d.geometry);
  hostsim::runFrames(2);
  made[vertices] = d;
  return d;
}

}  // namespace host_bench
