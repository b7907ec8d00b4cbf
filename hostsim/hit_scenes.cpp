#include "hit_scenes.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "clumps.h"
#include "files.h"
#include "hit_pictures.h"
#include "humanoid.h"
#include "pickups.h"
#include "routines.h"
#include "world.h"

namespace hostsim {
namespace {

constexpr float kPi = 3.14159265f;
constexpr float kSecondsPerFrame = kFrameMs / 1000.0f;
constexpr int kSettleFrames = 25;
constexpr std::int32_t kPistol = 22;
constexpr std::int32_t kFist = 0;
constexpr std::int32_t kTorso = 3;
constexpr std::int32_t kRightArm = 6;
constexpr std::int32_t kHead = 9;

// A ped standing at (x, y) facing the point (fx, fy), settled by a few frames of its animation.
std::uint32_t standing(float x, float y, float fx, float fy) {
  const std::uint32_t ped = createPed(x, y, kRootHeight);
  setMatrix(ped, placement({x, y, kRootHeight}, std::atan2(-(fx - x), fy - y)));
  return ped;
}

// Runs the scene's frames from its event, keeping the drawn bodies at the given frames (and at
// the end); `each` runs after every frame with the frame's number.
template <class Each>
std::vector<SceneShot> watch(const SceneRun& run, const std::vector<std::uint32_t>& peds, std::vector<int> at,
                             Each each) {
  std::sort(at.begin(), at.end());
  const int total = std::max(run.frames, at.back() + 1);
  std::vector<SceneShot> shots;
  std::size_t next = 0;
  for (int frame = 1; frame <= total; ++frame) {
    runFrame();
    each(frame, shots);
    if ((next < at.size() && frame == at[next]) || frame == total) {
      shots.push_back(sceneShot(peds, static_cast<float>(frame) * kSecondsPerFrame));
      ++next;
    }
  }
  return shots;
}

void save(const Picture& picture, const SceneRun& run, const char* name, const char* what) {
  const std::string path = run.dir + "/" + name;
  if (writePicture(picture, path)) {
    std::printf("hostsim: %s, front and side, at %s\n", what, path.c_str());
  } else {
    std::printf("hostsim: no picture (%s)\n", path.c_str());
    markSceneFailed();
  }
}

void noteWhat(std::uint32_t ped, const char* role) { std::printf("hostsim: ped %08X %s\n", ped, role); }

// A round may break the limb it hits, which lays a body down for good: these peds keep theirs.
constexpr const char* kStaggerSettings = "Fractures=0";
constexpr const char* kDisarmSettings = "Fractures=0\nDisarmChance=1";

// A round in the chest of a fresh ped: it staggers in the physics, keeps its feet and is handed
// back to the game.
void staggerScene(const SceneRun& run) {
  const std::uint32_t ped = standing(0, 3, 0, 0);
  noteWhat(ped, "takes a pistol round in the chest");
  runFrames(kSettleFrames);
  gameDamage(ped, playerPed(), kPistol, 10, kTorso, 0);
  const std::vector<SceneShot> shots =
      watch(run, {ped}, {1, 6, 12, 20, 30, 45, 60, 90, 130, 200}, [](int, std::vector<SceneShot>&) {});
  const char* what = "the stagger over the seconds after the round";
  save(sceneStrip(shots, matrixOf(ped), entityPosition(ped), 2.2f, what), run, "stagger.png", what);
}

// The player's fists on a ped's head, four in a row: the daze fills and the ped is knocked out,
// lies and gets up again.
void knockdownScene(const SceneRun& run) {
  const std::uint32_t ped = standing(0, 1.0f, 0, 0);
  noteWhat(ped, "takes four blows of the player's fists on the head");
  runFrames(kSettleFrames);
  for (int i = 0; i < 4; ++i) {
    gameDamage(ped, playerPed(), kFist, 5, kHead, 0);
    if (i < 3) runFrames(8);
  }
  const Vec3 before = entityPosition(ped);
  // Where the body lay last (its pelvis low), to say on the log how far from there it stood up.
  const int pelvis = humanoidNode(1), feet[2] = {humanoidNode(43), humanoidNode(53)};
  Vec3 layPelvis = before, layFeet = before;
  const std::vector<SceneShot> shots =
      watch(run, {ped, playerPed()}, {1, 10, 20, 35, 50, 100, 200, 300, 400, 500},
            [&](int, std::vector<SceneShot>&) {
              const PoseRecord& drawn = poseAt(ped, PoseMoment::Drawn);
              if (pelvis < 0 || feet[0] < 0 || feet[1] < 0 || drawn.count <= pelvis ||
                  drawn.count <= feet[0] || drawn.count <= feet[1] || drawn.nodes[pelvis].pos.z > 0.2f)
                return;
              layPelvis = drawn.nodes[pelvis].pos;
              layFeet = (drawn.nodes[feet[0]].pos + drawn.nodes[feet[1]].pos) * 0.5f;
            });
  const Vec3 attacker = entityPosition(playerPed()), stood = entityPosition(ped);
  const auto away = [&](Vec3 p) { return length(Vec3{p.x - attacker.x, p.y - attacker.y, 0}); };
  std::printf(
      "hostsim: from the player, the ped stood %.2f m before the blows, lay with its pelvis at %.2f m and "
      "its feet at %.2f m, and stands %.2f m after the get-up\n",
      away(before), away(layPelvis), away(layFeet), away(stood));
  const Vec3 between = (entityPosition(ped) + entityPosition(playerPed())) * 0.5f;
  // Seen half from the side, so that neither body hides the other in either row.
  const char* what = "the knock-out, the lying and the get-up, with the player beside";
  save(sceneStrip(shots, placement(between, kPi * 0.25f), between, 3.0f, what), run, "knockdown.png", what);
}

// A round in the right arm of a ped holding a pistol: the gun leaves the hand, flies, bounces and
// comes to rest; its path is drawn.
void disarmScene(const SceneRun& run) {
  const std::uint32_t ped = standing(0, 3, 0, 0);
  setPedWeapon(ped, kPistol);
  setPedWeaponRounds(ped, 17, 150);
  noteWhat(ped, "holds a pistol and takes a round in the right arm");
  runFrames(kSettleFrames);
  const std::size_t before = callCount(Routine::CreatePickup);
  gameDamage(ped, playerPed(), kPistol, 10, kRightArm, 0);
  const HostCall* made = lastCall(Routine::CreatePickup);
  if (callCount(Routine::CreatePickup) == before || !made || static_cast<std::int32_t>(made->result) < 0) {
    std::printf("hostsim: the gun stayed in the hand\n");
    markSceneFailed();
    return;
  }
  const std::uint32_t pickup = made->result;
  // Where the gun's object is: the plugin moves it with the pickup, to the millimetre.
  const auto gunAt = [&] { return matrixOf(pickupInfo(pickup).object).pos; };
  std::vector<Vec3> trail = {gunAt()};
  std::vector<SceneShot> shots = watch(run, {ped}, {1, 6, 12, 20, 30, 45, 60, 90, 150},
                                       [&](int, std::vector<SceneShot>&) { trail.push_back(gunAt()); });
  // Each moment shows the path up to it.
  const int at[] = {1, 6, 12, 20, 30, 45, 60, 90, 150};
  for (std::size_t i = 0; i < shots.size(); ++i) {
    const std::size_t upTo =
        i < sizeof at / sizeof at[0] ? static_cast<std::size_t>(at[i]) : trail.size() - 1;
    shots[i].trail.assign(trail.begin(), trail.begin() + static_cast<long>(std::min(upTo + 1, trail.size())));
  }
  const PickupInfo rest = pickupInfo(pickup);
  std::printf("hostsim: the pistol lies at (%.2f, %.2f, %.2f) with %u rounds\n", rest.position.x,
              rest.position.y, rest.position.z, rest.rounds);
  const Vec3 mid = (entityPosition(ped) + rest.position) * 0.5f;
  const char* what = "the disarming hit and the gun's flight";
  save(sceneStrip(shots, matrixOf(ped), {mid.x, mid.y, entityPosition(ped).z}, 5.5f, what), run, "disarm.png",
       what);
}

// A ped shot dead falls back against another standing behind it.
void obstacleScene(const SceneRun& run) {
  const std::uint32_t ped = standing(0, 3, 0, 0);
  const std::uint32_t other = standing(0.25f, 3.8f, 0, 0);
  noteWhat(ped, "is shot dead in the chest");
  noteWhat(other, "stands behind it");
  runFrames(kSettleFrames);
  gameDamage(ped, playerPed(), kPistol, 120, kTorso, 0);
  const std::vector<SceneShot> shots =
      watch(run, {ped, other}, {1, 8, 15, 22, 30, 40, 55, 75, 110, 170}, [](int, std::vector<SceneShot>&) {});
  const Vec3 between = (entityPosition(ped) + entityPosition(other)) * 0.5f;
  const char* what = "the falling body against the ped behind it";
  save(sceneStrip(shots, matrixOf(ped), between, 3.0f, what), run, "obstacle.png", what);
}

}  // namespace

std::vector<Scene> hitScenes() {
  return {
      {"stagger", "a ped takes a round in the chest, staggers and keeps its feet; writes stagger.png",
       staggerScene, nullptr, 0, kStaggerSettings},
      {"knockdown", "the player's fists knock a ped out; it lies and gets up; writes knockdown.png",
       knockdownScene, nullptr, 0, kStaggerSettings},
      {"disarm", "a round in the arm shoots a pistol out of the hand; writes disarm.png with its flight",
       disarmScene, nullptr, 0, kDisarmSettings},
      {"obstacle", "a ped shot dead falls against another behind it; writes obstacle.png", obstacleScene,
       nullptr, 0, kStaggerSettings},
  };
}

}  // namespace hostsim
