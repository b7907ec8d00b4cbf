#include "walkers.h"

#include <cmath>
#include <vector>

#include "clips.h"
#include "clumps.h"
#include "humanoid.h"
#include "layout.h"
#include "memory.h"
#include "world.h"

namespace hostsim {
namespace {

constexpr float kPi = 3.14159265f;
constexpr float kStride = 1.3f;     // m walked per cycle of both legs
constexpr float kHipSwing = 0.42f;  // rad, forward and back
constexpr float kKneeBend = 1.15f;  // rad at the middle of the forward swing
constexpr int kMaxNodes = 64;

struct Walker {
  std::uint32_t ped = 0;
  Vec3 direction;
  float speed = 0;
  float distance = 0;
  float lastSeconds = -1;
};
std::vector<Walker> g_walkers;

Walker* walkerOf(std::uint32_t ped) {
  for (Walker& w : g_walkers) {
    if (w.ped == ped) return &w;
  }
  return nullptr;
}

// Turns the nodes of a leg from `first` on (the subtree hanging there) about the pivot.
void turnSubtree(Mat* pose, const std::vector<int>& nodes, Vec3 pivot, const Mat& turn) {
  for (int n : nodes) {
    Mat& m = pose[n];
    m.right = applyDir(turn, m.right);
    m.up = applyDir(turn, m.up);
    m.at = applyDir(turn, m.at);
    m.pos = pivot + applyDir(turn, m.pos - pivot);
  }
}

}  // namespace

void walkPose(float seconds, float distance, Mat* out) {
  // The game's idle under the legs' swing.
  clipNodes(*findClip(0, anim::kIdle), seconds, out);
  const float phase = 2 * kPi * distance / kStride;
  for (int leg = 0; leg < 2; ++leg) {
    const std::int32_t thigh = leg == 0 ? 41 : 51;
    const float shift = leg == 0 ? 0.0f : kPi;
    // Forward while the swing's angle grows; the knee bends then and the foot lifts.
    const float hip = kHipSwing * std::sin(phase + shift);
    const float knee = kKneeBend * std::fmax(0.0f, std::cos(phase + shift));
    const std::vector<int> whole = {humanoidNode(thigh), humanoidNode(thigh + 1), humanoidNode(thigh + 2),
                                    humanoidNode(thigh + 3)};
    const std::vector<int> below(whole.begin() + 1, whole.end());
    turnSubtree(out, whole, out[whole[0]].pos, rotation({1, 0, 0}, hip));
    turnSubtree(out, below, out[below[0]].pos, rotation({1, 0, 0}, -knee));
    // The ankle keeps the sole near level, so the foot still points ahead while it swings.
    const std::vector<int> foot(whole.begin() + 2, whole.end());
    turnSubtree(out, foot, out[foot[0]].pos, rotation({1, 0, 0}, 0.8f * (knee - hip)));
  }
  // The foot that carries the body rests on the ground.
  const float lowest = std::fmin(out[humanoidNode(43)].pos.z, out[humanoidNode(53)].pos.z);
  const float lift = humanoid().bones[humanoidNode(43)].bind.z - lowest;
  for (std::size_t i = 0; i < humanoid().bones.size(); ++i) out[i].pos.z += lift;
}

void walkPed(std::uint32_t ped, Vec3 direction, float speed) {
  Walker* w = walkerOf(ped);
  if (!w) {
    g_walkers.push_back({});
    w = &g_walkers.back();
  }
  *w = Walker{};
  w->ped = ped;
  w->direction = unit({direction.x, direction.y, 0});
  w->speed = speed;
}

void stopWalking(std::uint32_t ped) {
  for (Walker& w : g_walkers) {
    if (w.ped == ped) w.ped = 0;
  }
}

bool isWalking(std::uint32_t ped) { return walkerOf(ped) != nullptr; }

void poseWalker(std::uint32_t ped, float seconds) {
  Walker* w = walkerOf(ped);
  if (!w || !isLivePed(ped)) return;
  const std::uint32_t matrix = entityMatrix(ped);
  const std::uint32_t frame = pedFrame(ped);
  if (!matrix || !frame) return;
  const float dt = w->lastSeconds < 0 ? 0.0f : seconds - w->lastSeconds;
  w->lastSeconds = seconds;
  w->distance += w->speed * dt;
  const Mat placed = placement(entityPosition(ped) + w->direction * (w->speed * dt),
                               std::atan2(-w->direction.x, w->direction.y));
  setMatrix(ped, placed);
  writeHost<Mat>(frame + layout::kFrameModelling, placed);
  Mat pose[kMaxNodes];
  walkPose(seconds, w->distance, pose);
  const int n = pedNodeCount(ped);
  for (int i = 0; i < n && i < static_cast<int>(humanoid().bones.size()); ++i) {
    setNodeMatrix(ped, i, compose(placed, pose[i]));
  }
}

void resetWalkers() { g_walkers.clear(); }

}  // namespace hostsim
