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

// Three panels side by side: front, right side, front with the skin weights. An empty
// picture when the ped has no skinned geometry or skeleton.
Picture pedPicture(std::uint32_t ped);
bool writePicture(const Picture& picture, const std::string& path);

}  // namespace hostsim
