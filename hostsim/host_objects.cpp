/*
 * Collects the counts of live engine objects, tasks and animations from the modules that keep them
 * into one record, so that two moments can be compared and put into words. A new count has to go
 * into all three functions, or a change in it passes unseen.
 */
#include "host_objects.h"

#include <cstdio>

#include "animation.h"
#include "clumps.h"
#include "engine.h"
#include "geometry.h"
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
  o.geometries = liveGeometries();
  o.skins = liveSkins();
  o.engineBlocks = liveEngineBlocks();
  return o;
}

// Each kind must match by itself: one texture more and one raster fewer is a difference, though
// the sum is the same.
bool operator==(const HostObjects& a, const HostObjects& b) {
  return a.rasters == b.rasters && a.textures == b.textures && a.materials == b.materials &&
         a.tasks == b.tasks && a.looseTasks == b.looseTasks && a.associations == b.associations &&
         a.geometryRefs == b.geometryRefs && a.geometries == b.geometries && a.skins == b.skins &&
         a.engineBlocks == b.engineBlocks;
}

std::string describe(const HostObjects& o) {
  char line[300];
  std::snprintf(
      line, sizeof line,
      "rasters %d, textures %d, materials %d, tasks %d (%d held by no ped), animations %d, geometry "
      "references %d, geometries %d, skins %d, engine blocks %d",
      o.rasters, o.textures, o.materials, o.tasks, o.looseTasks, o.associations, o.geometryRefs, o.geometries,
      o.skins, o.engineBlocks);
  return line;
}

}  // namespace hostsim
