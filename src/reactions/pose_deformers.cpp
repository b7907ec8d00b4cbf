#include "reactions/pose_deformers.h"

#include "core/host/access.h"

namespace {

// The game's animations that must not fight the plugin's pose of a ped.
constexpr std::int32_t kFadedAnims[] = {29, 30, 31, 32, 33, 34, 35, 37, 40};
constexpr float kFadeShare = 0.25f;
constexpr float kFadeDelta = -8.0f;

}  // namespace

void fadeOutAnims(void* clump) {
  if (!clump) return;
  for (std::int32_t id : kFadedAnims) {
    void* a = host::runningAnim(clump, id);
    if (!a) continue;
    host::associationBlendAmount(a) *= kFadeShare;
    if (host::associationBlendDelta(a) > kFadeDelta) host::associationBlendDelta(a) = kFadeDelta;
  }
}

void boneSpringStep(CPed* ped) { (void)ped; }
void fractureBend(CPed* ped) { (void)ped; }
void strikeReach(CPed* ped) { (void)ped; }
