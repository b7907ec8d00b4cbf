#pragma once
// The humanoid's mesh with more vertices, as a game's denser ped model is: the same surface with
// its edges split, longest first. A split is made in every triangle that shares the edge's two
// places (vertices at one position are one place), so that texture and skin seams stay seams and
// every closed part stays closed without T-junctions. The new vertex is the edge's midpoint, with
// the two ends' texture coordinates, normals and skin weights blended as a modeller's
// subdivision blends them; triangles keep their material.
#include <vector>

#include "humanoid.h"

namespace hostsim {

struct DenseHumanoid {
  std::vector<HumanoidVertex> vertices;
  std::vector<HumanoidTriangle> triangles;
};

// Exactly `vertices` vertices: a split adds one vertex per side of a seam, so the last splits
// pass over seam edges that would overshoot the count. Asked for the humanoid's own count or
// less, the humanoid as it is; indices stay 16-bit, so at most 65,536.
DenseHumanoid refinedHumanoid(int vertices);

}  // namespace hostsim
