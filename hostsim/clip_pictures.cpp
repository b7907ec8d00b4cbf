/*
 * Renders each registered clip as a strip of eight poses and writes it as a PNG. One ped serves
 * for them all: clipNodes gives a pose in model space, the ped's placement carries it into the
 * world, and poseStrip draws it. The ped is freed after the last clip.
 */
#include "clip_pictures.h"

#include <cstdio>

#include "clips.h"
#include "humanoid.h"
#include "picture.h"
#include "world.h"

namespace hostsim {

bool writeClipPictures(const std::string& dir) {
  constexpr int kMoments = 8;
  const std::uint32_t ped = createPed(0, 0, kRootHeight);
  const Mat view = placement({0, 0, kRootHeight}, 0);
  setMatrix(ped, view);
  const int nodes = static_cast<int>(humanoid().bones.size());
  bool ok = true;
  for (const Clip* clip : allClips()) {
    std::vector<PoseShot> shots;
    for (int k = 0; k < kMoments; ++k) {
      PoseShot shot;
      // Both ends are included: a 7 s clip is shot at 0, 1 and so on to 7 s, where a looped one
      // wraps to its first pose again.
      shot.seconds = clip->duration * static_cast<float>(k) / (kMoments - 1);
      Mat model[kClipNodes];
      clipNodes(*clip, shot.seconds, model);
      for (int i = 0; i < nodes; ++i) shot.nodes.push_back(compose(view, model[i]));
      shots.push_back(shot);
    }
    const std::string path =
        dir + "/clip-" + std::to_string(clip->group) + "-" + std::to_string(clip->id) + ".png";
    char title[160];
    std::snprintf(title, sizeof title, "ANIMATION %d OF GROUP %d: %s, %.2f S, %s", clip->id, clip->group,
                  clip->name, clip->duration,
                  clip->looped    ? "LOOPED"
                  : clip->partial ? "ONCE, OVER THE IDLE"
                                  : "ONCE");
    if (writePicture(poseStrip(ped, shots, view, {}, title), path)) {
      std::printf("hostsim: %s (%.2f s) at %s\n", clip->name, clip->duration, path.c_str());
    } else {
      std::printf("hostsim: no picture of %s (%s)\n", clip->name, path.c_str());
      // A failed picture does not stop the remaining clips.
      ok = false;
    }
  }
  freePed(ped);
  return ok;
}

}  // namespace hostsim
