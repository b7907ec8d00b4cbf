#pragma once
// The procedural humanoid that every ped of the stand-in wears: a skeleton with the game's bone
// ids and a skinned mesh of a game ped's size, bound in a T-pose. The game's animations that
// pose it are clips (clips.h). Plain data, built once and the same in every process, so
// tests that need a skinned body can use it without a host.
//
// Model space: the ped's own frame, origin at the root bone, facing +y, z up, its right hand
// toward +x, its soles kRootHeight below the origin.
#include <cstdint>
#include <vector>

#include "hostmath.h"

namespace hostsim {

constexpr float kRootHeight = 1.0f;  // a standing ped's position above the ground under it

struct HumanoidBone {
  std::int32_t id;      // the game's bone id
  std::int32_t parent;  // node index, -1 for the root
  std::int32_t flags;   // node-information flags: 2 a sibling follows the subtree, 1 a branch ends here
  Vec3 bind;            // the joint in model space, in the T-pose
  const char* name;
};

struct HumanoidVertex {
  Vec3 pos;  // model space, T-pose
  Vec3 normal;
  float u, v;
  std::uint8_t bone[4];  // node indices
  float weight[4];       // summing to 1, heaviest first
};

struct HumanoidTriangle {
  std::uint16_t v[3];  // counter-clockwise seen from outside
  std::uint16_t material;
};

struct HumanoidMaterial {
  const char* name;
  std::uint8_t rgba[4];
};

struct Humanoid {
  std::vector<HumanoidBone> bones;  // in node order: depth first, parents before children
  std::vector<Mat> inverseBind;     // per node: model space to the bone's own space
  std::vector<HumanoidVertex> vertices;
  std::vector<HumanoidTriangle> triangles;
  std::vector<HumanoidMaterial> materials;
};

const Humanoid& humanoid();

// The node with that bone id, -1 when the skeleton has none.
int humanoidNode(std::int32_t boneId);

// Model-space node matrices (one per bone, written to `out`) from each node's turn relative to
// its bind; the root's turn may carry where the root sits. Clips (clips.h) pose the body so.
void chainTurns(const Mat* turn, Mat* out);

// The T-pose the mesh is bound in.
void bindPose(Mat* out);

}  // namespace hostsim
