#pragma once
// The host objects that come and go while the game runs, counted where the stand-in keeps them:
// what the graphics engine holds by reference count, the task memory the game handed out, the
// animations playing on clumps, and the references to the humanoid's geometry. Two counts taken
// around a stretch of play tell whether the plugin left anything behind.
#include <ostream>
#include <string>

namespace hostsim {

struct HostObjects {
  int rasters = 0;
  int textures = 0;
  int materials = 0;
  int tasks = 0;       // task memory not deleted yet
  int looseTasks = 0;  // of it, held by no ped's task manager
  int associations = 0;
  int geometryRefs = 0;  // references to the humanoid's skinned geometry
  int geometries = 0;    // made by the engine on request, not destroyed yet
  int skins = 0;
  int engineBlocks = 0;  // the engine's allocations not freed yet
};

HostObjects hostObjects();
bool operator==(const HostObjects& a, const HostObjects& b);
inline bool operator!=(const HostObjects& a, const HostObjects& b) { return !(a == b); }
// "rasters 0, textures 0, ..." for a message.
std::string describe(const HostObjects& o);
inline std::ostream& operator<<(std::ostream& os, const HostObjects& o) { return os << describe(o); }

}  // namespace hostsim
