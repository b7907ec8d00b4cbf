#include "fight_scenes.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fight_host.h"
#include "hit_pictures.h"
#include "humanoid.h"
#include "input.h"
#include "world.h"

namespace hostsim {
namespace {

constexpr float kSecondsPerFrame = kFrameMs / 1000.0f;
constexpr int kFightFrames = 320;
constexpr int kLeftButton = 0x01, kRightButton = 0x02, kSpace = 0x20;

std::uint32_t fighter(float x, float y) {
  const std::uint32_t ped = createPed(x, y, kRootHeight);
  setMatrix(ped, placement({x, y, kRootHeight}, std::atan2(x, -y)));
  setPedType(ped, 7);  // a gang member: it fights back
  setPedHealth(ped, 400.0f);
  return ped;
}

// The player's keys at a frame of the scene: taps, a hold, a block and a dodge, over and over.
void playerKeys(int frame) {
  const int f = frame % 160;
  setKeyDown(kLeftButton,
             (f >= 10 && f < 12) || (f >= 40 && f < 42) || (f >= 58 && f < 60) || (f >= 90 && f < 108));
  setKeyDown(kRightButton, f >= 120 && f < 140);
  setKeyDown(kSpace, f >= 148 && f < 150);
}

// The player and two peds exchange blows; the strip shows them from above and from the side.
void fightScene(const SceneRun& run) {
  const std::uint32_t player = playerPed();
  setPedHealth(player, 1e6f);
  const std::uint32_t a = fighter(-0.5f, 1.05f), b = fighter(0.6f, 1.1f);
  std::printf("hostsim: ped %08X and ped %08X fight the player\n", a, b);
  runFrames(25);
  // Each opens with a punch of the game's own melee: that is what makes a ped one of his fighters.
  gameDamage(player, a, 0, 3, 3, 0);
  runFrames(10);
  gameDamage(player, b, 0, 3, 3, 0);
  const int total = run.frames > 0 ? run.frames : kFightFrames;
  const int every = total / 10;
  std::vector<SceneShot> shots;
  for (int frame = 1; frame <= total; ++frame) {
    playerKeys(frame);
    runFrame();
    if (frame % every == 0)
      shots.push_back(sceneShot({player, a, b}, static_cast<float>(frame) * kSecondsPerFrame));
  }
  releaseAllKeys();
  // Seen from above: the view's front row points up, so its camera looks down with +y up the
  // panel; its right side is +x, so the side row looks along -x with +y to the right.
  Mat above;
  above.right = {1, 0, 0};
  above.up = {0, 0, 1};
  above.at = {0, -1, 0};
  above.pos = {0, 0.7f, 0};
  const std::string path = run.dir + "/fight.png";
  const char* what = "the player (low from above, left from the side) and two peds fighting him";
  if (writePicture(sceneStrip(shots, above, {0, 0.7f, 0}, 3.2f, what), path)) {
    std::printf("hostsim: %s, from above and from the side, at %s\n", what, path.c_str());
  } else {
    std::printf("hostsim: no picture (%s)\n", path.c_str());
    markSceneFailed();
  }
}

}  // namespace

std::vector<Scene> fightScenes() {
  return {{"fight", "the player and two peds exchange blows for some seconds; writes fight.png", fightScene,
           nullptr, kFightFrames, "Debug=1"}};
}

}  // namespace hostsim
