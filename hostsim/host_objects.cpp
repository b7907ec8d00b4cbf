#include "host_objects.h"

#include <cstdio>

#include "clumps.h"
#include "engine.h"
#include "tasks.h"

namespace hostsim {

HostObjects hostObjects() {
  HostObjects o;
  o.rasters = liveRasters();
  o.textures = liveTextures();
  o.materials = liveMaterials();
  o.tasks = liveTasks();
  o.looseTasks = looseTasks();
  o.associations = liveAssociations();
  o.geometryRefs = humanoidGeometryRefs();
  return o;
}

bool operator==(const HostObjects& a, const HostObjects& b) {
  return a.rasters == b.rasters && a.textures == b.textures && a.materials == b.materials &&
         a.tasks == b.tasks && a.looseTasks == b.looseTasks && a.associations == b.associations &&
         a.geometryRefs == b.geometryRefs;
}

std::string describe(const HostObjects& o) {
  char line[200];
  std::snprintf(
      line, sizeof line,
      "rasters %d, textures %d, materials %d, tasks %d (%d held by no ped), animations %d, geometry "
      "references %d",
      o.rasters, o.textures, o.materials, o.tasks, o.looseTasks, o.associations, o.geometryRefs);
  return line;
}

}  // namespace hostsim
