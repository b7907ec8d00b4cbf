#pragma once
// A small software rasteriser for people to look at a ped: its skinned mesh as its skeleton
// poses it now, from the front and from its right side, and once more from the front coloured
// by the bones its vertices follow, standing on the ground under it.
#include <cstdint>
#include <string>
#include <vector>

#include "hostmath.h"

namespace hostsim {

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // rows from the top
};

// The mesh of the ped's skinned atomic in the world, each vertex carried by its bones' node
// matrices and inverse bind matrices. Empty when the ped has no skinned geometry or skeleton.
std::vector<Vec3> skinnedPositions(std::uint32_t ped);
// The same mesh carried by the given node matrices (one per node of the ped's skeleton).
std::vector<Vec3> skinnedPositions(std::uint32_t ped, const std::vector<Mat>& nodes);

// Three panels side by side: front, right side, front with the skin weights, each with its name
// and heights above the ground every 0.5 m, and a legend of the bones' colours. An empty
// picture when the ped has no skinned geometry or skeleton.
Picture pedPicture(std::uint32_t ped);
// The ped's body at moments of a scene, side by side: a row from its front and a row from its
// right side, both as seen from `view` (the ped's placement at the start), each panel following
// the body's pelvis and carrying the moment's time as a bar along its top.
// A vehicle in a shot, drawn as its collision box.
struct BoxShot {
  Mat frame;  // the vehicle's matrix
  Vec3 min, max;
};
struct PoseShot {
  float seconds = 0;           // since the scene's event
  std::vector<Mat> nodes;      // the skeleton's node matrices as drawn
  std::vector<BoxShot> boxes;  // vehicles near the body
};
struct StripScale {
  float pixelsPerMetre = 130.0f;
  bool followHeight = false;  // the panels rise and fall with the pelvis, not only follow it across
};
// The words above the panels say what the strip shows: `title` first when there is one.
Picture poseStrip(std::uint32_t ped, const std::vector<PoseShot>& shots, const Mat& view,
                  StripScale scale = {}, const std::string& title = {});

bool writePicture(const Picture& picture, const std::string& path);

}  // namespace hostsim
