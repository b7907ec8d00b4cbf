#include "walkers.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "animation.h"
#include "clips.h"
#include "clumps.h"
#include "humanoid.h"
#include "world.h"

namespace hostsim {
namespace {

constexpr float kBlendInPerS = 6.0f;  // how fast the walk takes over from the idle
constexpr int kStrideSamples = 64;    // poses of the clip read for its stride
constexpr std::int32_t kHeelBone = 43;

struct Walker {
  std::uint32_t ped = 0;
  Vec3 direction;
  float speed = 0;  // m/s
  float lastSeconds = -1;
  std::uint32_t association = 0, serial = 0;
};
std::vector<Walker> g_walkers;

Walker* walkerOf(std::uint32_t ped) {
  for (Walker& w : g_walkers) {
    if (w.ped == ped) return &w;
  }
  return nullptr;
}

}  // namespace

float walkStride() {
  static const float stride = [] {
    const Clip* walk = findClip(0, anim::kWalk);
    if (!walk) return 0.0f;
    // A foot on the ground moves back under the body by the whole reach of its swing while the
    // body goes on by as much, and the other foot does the same in the second half of the cycle.
    float lo = 1e9f, hi = -1e9f;
    const int heel = humanoidNode(kHeelBone);
    for (int i = 0; i < kStrideSamples; ++i) {
      Mat pose[kClipNodes];
      clipNodes(*walk, walk->duration * static_cast<float>(i) / kStrideSamples, pose);
      lo = std::min(lo, pose[heel].pos.y);
      hi = std::max(hi, pose[heel].pos.y);
    }
    return 2.0f * (hi - lo);
  }();
  return stride;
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
  w->association = blendAnimation(ped, 0, anim::kWalk, kBlendInPerS);
  w->serial = associationSerial(w->association);
  const Clip* walk = findClip(0, anim::kWalk);
  if (w->association && walk && walkStride() > 0.0f)
    setAssociationSpeed(w->association, speed / walkStride() * walk->duration);
}

void stopWalking(std::uint32_t ped) {
  for (Walker& w : g_walkers) {
    if (w.ped != ped) continue;
    if (w.association && associationLive(w.association, w.serial)) blendOut(w.association);
    w.ped = 0;
  }
}

bool isWalking(std::uint32_t ped) { return walkerOf(ped) != nullptr; }

void stepWalker(std::uint32_t ped, float seconds) {
  Walker* w = walkerOf(ped);
  if (!w || !isLivePed(ped) || !entityMatrix(ped)) return;
  const float dt = w->lastSeconds < 0 ? 0.0f : seconds - w->lastSeconds;
  w->lastSeconds = seconds;
  setMatrix(ped, placement(entityPosition(ped) + w->direction * (w->speed * dt),
                           std::atan2(-w->direction.x, w->direction.y)));
}

void resetWalkers() { g_walkers.clear(); }

}  // namespace hostsim
