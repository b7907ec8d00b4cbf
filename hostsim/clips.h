#pragma once
// The animations the stand-in's game can play: clips made procedurally from the humanoid's
// bones. A clip is a pose as a function of its own playing time: a turn of each node relative
// to the T-pose the mesh is bound in, and where the root sits in the ped's model space.
// Associations (animation.h) play clips on a ped's clump and blend them.
//
// Adding clips: write them in a file of your own as a ClipSet (clips_base.cpp is the example:
// key poses written as Stances, played with keyedPose, or a function of time for a cycle), and
// name the set once in kClipSets in clips.cpp. A clip is found by its group and animation id.
#include <cstdint>
#include <vector>

#include "hostmath.h"

namespace hostsim {

// ---- Turns ------------------------------------------------------------------------------

struct Quat {
  float w = 1, x = 0, y = 0, z = 0;
};
// A turn by `angle` radians about `axis`.
Quat quatAbout(Vec3 axis, float angle);
// b first, then a, as compose(matOf(a), matOf(b)).
Quat operator*(Quat a, Quat b);
Mat matOf(Quat q);
// From a to b by t in 0..1, along the shorter way.
Quat blendTurn(Quat a, Quat b, float t);

// ---- Poses and clips --------------------------------------------------------------------

constexpr int kClipNodes = 32;  // the humanoid's nodes fit

struct ClipPose {
  Quat turn[kClipNodes];      // per node, relative to its bind
  Vec3 root;                  // the root's position in model space; (0, 0, 0) where it stands
  std::uint32_t moves = ~0u;  // a bit per node the clip sets: a partial clip leaves the rest alone
  bool grounded = false;      // the root's height keeps the lower sole on the ground
};

// a blended toward b by w in 0..1 (the nodes b moves, and b's root).
void blendPose(ClipPose& a, const ClipPose& b, float w);
// Model-space node matrices of the pose on the humanoid.
void nodesOf(const ClipPose& pose, Mat* out);
// Raises or lowers the root until the lower sole rests on the ground as when standing.
void groundPose(ClipPose& pose);

struct Clip {
  std::int32_t group, id;
  const char* name;
  float duration;  // seconds
  bool looped;     // else it holds its last pose at the end and the game lets it go
  bool partial;    // sets only `moves` of its pose, over what the others give
  void (*pose)(float seconds, ClipPose& out);  // seconds within 0..duration
};

struct ClipSet {
  const Clip* clips;
  int count;
};

// Null when no clip has that group and id.
const Clip* findClip(std::int32_t group, std::int32_t id);
const std::vector<const Clip*>& allClips();
// The clip's pose at its playing time (wrapped or held as the clip plays), in model space; a
// partial clip over the idle's first pose.
void clipNodes(const Clip& clip, float seconds, Mat* out);

// The stand-in's animation ids in group 0 (the ones the plugin names are the game's).
namespace anim {
constexpr std::int32_t kWalk = 0;
constexpr std::int32_t kIdle = 3;
constexpr std::int32_t kHitFront = 29;  // the round came from in front: the body is thrown back
constexpr std::int32_t kHitBack = 30;
constexpr std::int32_t kHitLeft = 31;  // from its left
constexpr std::int32_t kHitRight = 32;
constexpr std::int32_t kClutch = 36;  // partial: the left hand held to the belly
constexpr std::int32_t kGetUpFromBack = 112;
constexpr std::int32_t kGetUpFromFront = 115;
}  // namespace anim

// ---- Writing clips -------------------------------------------------------------------------

// A body pose in joint angles (radians) that a person can read: bends are positive forward,
// turns positive toward the body's left, leans positive toward its right. The defaults are the
// idle's rest: arms hanging a little forward, elbows and knees soft.
struct Stance {
  Vec3 root;             // the root, from where it is when standing (metres, model space)
  bool grounded = true;  // the root is raised or lowered until the lower sole rests on the ground
  float pitch = 0, lean = 0, turn = 0;  // the whole body about the hips
  float spine = 0, chest = 0, neck = 0, head = 0;
  float chestLean = 0, chestTurn = 0, look = 0;
  struct Arm {
    float collar = 0.20f;  // the shoulder drops
    float down = 1.04f;    // the arm from the T toward hanging at the side
    float swing = 0.08f;   // forward in the T's plane
    float raise = 0;       // forward from where it hangs
    float twist = 0;       // about its own length, + turning a bent forearm in across the body
    float elbow = 0.30f, wrist = 0.10f;
  } leftArm, rightArm;
  struct Leg {
    float lift = 0.03f;  // the thigh forward
    float spread = 0.03f, knee = 0.06f, ankle = 0.03f;
  } leftLeg, rightLeg;
};
ClipPose stancePose(const Stance& s);

struct ClipKey {
  float at;  // seconds
  ClipPose pose;
};
// Between the keys around `seconds`, eased in and out; the first and last hold outside them.
// Between two grounded keys the soles stay on the ground.
void keyedPose(const std::vector<ClipKey>& keys, float seconds, ClipPose& out);
// Keys from stances, a partial clip's keys limited to the nodes of these bone ids.
std::vector<ClipKey> keysOf(const std::vector<std::pair<float, Stance>>& stances,
                            const std::vector<std::int32_t>& onlyBones = {});

}  // namespace hostsim
