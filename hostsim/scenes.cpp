#include "scenes.h"

#include "fight_scenes.h"

#include <cstdio>

#include "blood_scenes.h"
#include "car_scenes.h"
#include "clip_pictures.h"
#include "clumps.h"
#include "files.h"
#include "hit_scenes.h"
#include "humanoid.h"
#include "menu_scene.h"
#include "picture.h"
#include "soak.h"
#include "world.h"
#include "cut_scene.h"
#include "blunt_scene.h"
#include "wound_scene.h"

namespace hostsim {
namespace {

constexpr float kPi = 3.14159265f;
constexpr float kSecondsPerFrame = kFrameMs / 1000.0f;
constexpr int kSettleFrames = 25;  // the ped stands and the game animates it before the shot
constexpr std::int32_t kPistol = 22;
constexpr std::int32_t kTorso = 3;
constexpr std::int32_t kLeftLeg = 7;
// The survivor lies about eight seconds before it gets up, and the get-up takes three.
constexpr int kWoundedFrames = 750;

// A round may break the leg it hits, which keeps the body down far longer than the scene runs:
// the wounded ped here is one who gets up.
constexpr const char* kNoFractures = "Fractures=0";

// The player stands on the ground while the game runs its frames; at the end a picture of
// him shows his body and its skin as the game's idle animation poses it.
void idle(const SceneRun& run) {
  runFrames(run.frames);
  const std::string path = run.dir + "/idle.png";
  if (writePicture(pedPicture(playerPed()), path)) {
    std::printf("hostsim: picture of the player at %s\n", path.c_str());
  } else {
    std::printf("hostsim: no picture of the player (%s)\n", path.c_str());
  }
}

// A ped three metres in front of the player takes a round, and the frames go on; the ped's
// drawn pose is kept at moments after the hit and laid out in a picture.
// `at`: the frames after the shot whose pose goes into the picture, in order; the scene runs at
// least one frame past the last, and the last frame is kept too.
void shootAndWatch(const SceneRun& run, std::int32_t damage, std::int32_t piece, const char* picture,
                   const char* title, const std::vector<int>& at) {
  const std::uint32_t ped = createPed(0, 3, kRootHeight);
  const Mat start = placement({0, 3, kRootHeight}, kPi);  // facing the player
  setMatrix(ped, start);
  runFrames(kSettleFrames);
  gameDamage(ped, playerPed(), kPistol, damage, piece, 0);
  std::printf("hostsim: ped %08X shot (weapon %d, damage %d, piece %d), health now %.0f\n", ped, kPistol,
              damage, piece, pedHealth(ped));

  std::vector<PoseShot> shots;
  int frame = 0;
  const auto keep = [&]() {
    const PoseRecord& drawn = poseAt(ped, PoseMoment::Drawn);
    PoseShot shot;
    shot.seconds = static_cast<float>(frame) * kSecondsPerFrame;
    shot.nodes.assign(drawn.nodes, drawn.nodes + drawn.count);
    shots.push_back(shot);
  };
  const int total = run.frames > at.back() ? run.frames : at.back() + 1;
  std::size_t next = 0;
  while (frame < total) {
    runFrame();
    ++frame;
    if (next < at.size() && frame == at[next]) {
      keep();
      ++next;
    }
  }
  keep();
  const std::string path = run.dir + "/" + picture;
  if (writePicture(poseStrip(ped, shots, start, {}, title), path)) {
    std::printf("hostsim: the body over %.1f s, front and side, at %s\n", shots.back().seconds, path.c_str());
  } else {
    std::printf("hostsim: no picture of the body (%s)\n", path.c_str());
  }
}

void shot(const SceneRun& run) {
  shootAndWatch(run, 120, kTorso, "shot.png", "A LETHAL PISTOL ROUND IN THE CHEST",
                {1, 5, 10, 15, 22, 30, 40, 50, 75, 125, 200});
}

// Down, a while on the ground, then the game's get-up played to its end.
void wounded(const SceneRun& run) {
  shootAndWatch(run, 25, kLeftLeg, "wounded.png",
                "A PISTOL ROUND IN THE LEFT LEG: DOWN, THEN THE GAME'S GET-UP",
                {1, 10, 25, 50, 100, 250, 400, 520, 560, 590, 620, 650, 690});
}

// Random play for the given frames and seed, every invariant checked after every frame.
void soak(const SceneRun& run) {
  SoakOptions options;
  options.frames = run.frames;
  options.seed = run.seed;
  options.dir = run.dir;
  options.progressEvery = 10000;
  const SoakResult result = runSoak(options);
  std::printf("%s", describe(result).c_str());
  if (!result.ok) markSceneFailed();
}

// Every clip the stand-in's game can play, over its playing time.
void clips(const SceneRun& run) {
  if (!writeClipPictures(run.dir)) markSceneFailed();
}

bool g_sceneFailed = false;

}  // namespace

void markSceneFailed() { g_sceneFailed = true; }
bool sceneFailed() { return g_sceneFailed; }

const std::vector<Scene>& scenes() {
  static const std::vector<Scene> all = [] {
    std::vector<Scene> list = {
        {"shot", "a ped takes a lethal round in the chest and falls; writes shot.png of its fall", shot,
         nullptr},
        {"wounded", "a ped takes a round in the leg, goes down and gets up again; writes wounded.png",
         wounded, nullptr, kWoundedFrames, kNoFractures},
        {"idle", "the player stands while the game runs its frames; writes idle.png of him", idle, nullptr},
        {"clips", "writes a picture of every animation the stand-in's game plays, over its playing time",
         clips, nullptr},
        {"recorded", "the shot with the reaction recorded into Limpwright_rec/rec_000.csv", shot, nullptr, 0,
         "Debug=1\nRecord=1"},
        // The menu as a fresh ini has it: in Russian, opened with F11.
        {"menu", "the plugin's menu opened, moved through and edited; writes menu-ru.png and menu-en.png",
         menuScene, nullptr, 0, "MenuEnglish=0\nMenuKey=122"},
        // Every diagnostic line is formatted from live state: the soak has them on.
        {"soak", "random play with a seed (--seed), every invariant checked after every frame", soak, nullptr,
         0, "Debug=1"},
        // The ped stands through its rounds (no reaction starts), so that before and after show one pose.
        {"wound", "a ped takes a round in the chest and one in the arm; writes wound.png, before and after",
         woundScene, nullptr, 0, "Debug=1\nReactShots=0"},
        // Gore sure to follow a shotgun's round at three metres.
        {"cut", "a shotgun round takes a ped's left arm off and the ped falls; writes cut.png", cutScene,
         nullptr, 0, "Debug=1\nGoreChance=10"},
        {"headshot",
         "a car runs over a lying ped's head, which bursts into shards with blood; writes headshot.png",
         headshotScene, nullptr, 0, "Debug=1"},
        {"blunt",
         "a ped clubbed on the head and on the shin until it breaks; writes blunt.png, before and after",
         bluntScene, nullptr, 0, "Debug=1"},
    };
    for (const Scene& s : carScenes()) list.push_back(s);
    for (const Scene& s : hitScenes()) list.push_back(s);
    for (const Scene& s : fightScenes()) list.push_back(s);
    for (const Scene& s : bloodScenes()) list.push_back(s);
    return list;
  }();
  return all;
}

const Scene* findScene(const std::string& name) {
  for (const Scene& s : scenes()) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

}  // namespace hostsim
