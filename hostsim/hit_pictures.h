#pragma once
// Pictures of a hit for people: several bodies at moments of a scene, from the front and from
// the side, with the path of a thrown thing drawn among them.
#include <cstdint>
#include <string>
#include <vector>

#include "hostmath.h"
#include "picture.h"

namespace hostsim {

struct SceneBody {
  std::uint32_t ped = 0;
  std::vector<Mat> nodes;  // its skeleton as drawn at the moment
};

struct SceneShot {
  float seconds = 0;  // since the scene's event
  std::vector<SceneBody> bodies;
  std::vector<Vec3> trail;  // where a thrown thing was until now; its last point is where it is
};

// The bodies as a ped's render drew them in this frame, and the moment's time.
SceneShot sceneShot(const std::vector<std::uint32_t>& peds, float seconds);

// The moments side by side: a row seen from the front of `view` (a placement: its forward row
// is the front) and a row seen from its right side, every panel centred on `centre` and
// `metresAcross` wide, so that the bodies move within it; the moment's time is a bar along
// each panel's top, full at the last moment, and in words under it with the panel's view; a band
// above the panels says what the strip shows (`title` first) and its scale.
Picture sceneStrip(const std::vector<SceneShot>& shots, const Mat& view, Vec3 centre, float metresAcross,
                   const std::string& title = {});

}  // namespace hostsim
