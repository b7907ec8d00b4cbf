#include "blood_scenes.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "blood/scene_entries.h"
#include "batch_draw.h"
#include "blood_scene.h"
#include "car_parts.h"
#include "clumps.h"
#include "common/text.h"
#include "engine.h"
#include "files.h"
#include "host_objects.h"
#include "humanoid.h"
#include "layout.h"
#include "memory.h"
#include "ped_render.h"
#include "picture.h"
#include "plugin.h"
#include "queries.h"
#include "shots.h"
#include "vehicles.h"
#include "walkers.h"
#include "world.h"

namespace hostsim {
namespace {

constexpr int kShotWidth = 480, kShotHeight = 320;
constexpr int kBarHeight = 6;
constexpr std::uint32_t kSky = 0xFFB4C8DC, kGround = 0xFF6A6E64, kWall = 0xFFB8B0A0, kBar = 0xFFAA1E1E;
constexpr float kFov = 0.9f;  // radians, vertical
constexpr int kTextScale = 2;
constexpr std::uint32_t kInk = 0xFF1E1E1E, kPaper = 0xFFF4F4F4;
constexpr int kColumns = 4;             // pictures a row in blood.png
constexpr std::int32_t kChestBone = 4;  // the rounds go through it
constexpr std::int32_t kBodyBone = 3;   // where the walker and the car come to the body
constexpr std::int32_t kRifle = 31;     // its rounds leave the body by an exit wound
constexpr std::int32_t kRoundDamage = 60;
constexpr int kPacedFrames = 60;
constexpr float kWalkSpeed = 1.3f;  // m/s

// What the scene stood in: the blocks it added, for drawing.
std::vector<std::pair<Vec3, Vec3>> g_blocks;

std::uint32_t shade(std::uint32_t color, float light) {
  auto ch = [&](int s) {
    return static_cast<std::uint32_t>(std::min(255.0f, static_cast<float>(color >> s & 0xFF) * light));
  };
  return 0xFF000000u | ch(16) << 16 | ch(8) << 8 | ch(0);
}

void quad(raster::Target& t, const raster::State& s, const raster::Camera& cam, Vec3 a, Vec3 b, Vec3 c,
          Vec3 d, std::uint32_t color) {
  raster::drawWorldTriangle(t, s, cam, {a, color}, {b, color}, {c, color});
  raster::drawWorldTriangle(t, s, cam, {a, color}, {c, color}, {d, color});
}

void drawBox(raster::Target& t, const raster::State& s, const raster::Camera& cam, Vec3 lo, Vec3 hi,
             std::uint32_t color) {
  const Vec3 p[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                     {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
  quad(t, s, cam, p[4], p[5], p[6], p[7], shade(color, 1.0f));   // top
  quad(t, s, cam, p[0], p[1], p[5], p[4], shade(color, 0.85f));  // -y
  quad(t, s, cam, p[3], p[2], p[6], p[7], shade(color, 0.7f));   // +y
  quad(t, s, cam, p[0], p[3], p[7], p[4], shade(color, 0.75f));  // -x
  quad(t, s, cam, p[1], p[2], p[6], p[5], shade(color, 0.9f));   // +x
}

// The peds as the game drew them this frame: their own geometry (wounds and all), in the pose their
// render drew, textured.
void drawPeds(raster::Target& t, const raster::Camera& cam) {
  for (std::uint32_t ped : livePeds()) drawPedAsDrawn(t, cam, ped);
}

void drawCars(raster::Target& t, const raster::State& s, const raster::Camera& cam) {
  std::vector<WorldTriangle> tris;
  for (std::uint32_t v : liveVehicles()) carTriangles(v, &tris);
  const Vec3 light = unit(Vec3{0.3f, -0.5f, 0.8f});
  raster::State glass = s;
  glass.blend = true;
  glass.depthWrite = false;
  for (const WorldTriangle& w : tris) {
    const float l = 0.45f + 0.55f * std::fabs(dot(unit(cross(w.b - w.a, w.c - w.a)), light));
    const bool seeThrough = w.alpha <= 249;
    const std::uint32_t color = (shade(seeThrough ? 0xFF405060u : 0xFF3050A0u, l) & 0x00FFFFFFu) |
                                std::uint32_t(seeThrough ? 110 : 255) << 24;
    raster::drawWorldTriangle(t, seeThrough ? glass : s, cam, {w.a, color}, {w.b, color}, {w.c, color});
  }
}

const BloodSceneEntries* bloodEntries() {
  using Entry = const BloodSceneEntries* (*)();
  const auto entry = reinterpret_cast<Entry>(pluginSymbol("lwTestBloodScene"));
  return entry ? entry() : nullptr;
}

void timeBar(raster::Target& t, float share) {
  const int w = static_cast<int>(std::clamp(share, 0.0f, 1.0f) * static_cast<float>(t.width));
  for (int y = 0; y < kBarHeight; ++y) {
    for (int x = 0; x < t.width; ++x)
      t.color[static_cast<std::size_t>(y) * t.width + x] = x < w ? kBar : 0xFF282828u;
  }
}

// The moment's time and what it shows, under the time bar.
void caption(raster::Target& t, float seconds, const char* what) {
  const text::ArgbWords words{t.color.data(), t.width, t.height};
  char when[32];
  std::snprintf(when, sizeof when, "%.2f S", seconds);
  const int w = text::label(words, when, 4, kBarHeight + 4, kTextScale, kInk, kPaper);
  text::label(words, what, 4 + w + 6, kBarHeight + 4, kTextScale, 0xFF505050, kPaper);
}

void prepareBlood(const SceneRun& run) {
  writeFile(run.dir + "/Limpwright.ini", "[Limpwright]\nDebug=1\nBloodMist=0.8\nSplatterOnPeds=0\n");
}

// A ped shot beside a wall, a ped who walks through its pool, a car over the body.
void bloodScene(const SceneRun& run) {
  const BloodSceneEntries* blood = bloodEntries();
  if (!blood) {
    std::fprintf(stderr, "blood: the plugin carries no blood entry\n");
    markSceneFailed();
    return;
  }
  g_blocks = {{{-4, 4.0f, 0}, {4, 4.4f, 3}}};
  for (const auto& b : g_blocks) addBlock(b.first, b.second);
  setCamera({3.4f, -2.6f, 2.3f}, {0.0f, 1.8f, 0.2f});

  // The victim stands three metres in front of the wall, facing the shooter at the origin: the
  // rounds' blood reaches the wall, and the body falls on open ground where its pool shows.
  const std::uint32_t victim = createPed(0, 1.0f, kRootHeight);
  setMatrix(victim, placement({0, 1.0f, kRootHeight}, 3.14159265f));
  // The stand-in runs its frames far faster than the game: the texture set, built on a thread of
  // its own, is waited for, as the game's first seconds would give it time.
  for (int i = 0; i < 10000 && hostObjects().textures < 7; ++i) {
    runFrame();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  runFrames(25);

  // Moments of the scene, in seconds after the shot, what was drawn then and from where: the game's
  // camera, or close from above the body's pool or the walker's way out of it.
  enum class View { camera, abovePool, abovePrints };
  struct Moment {
    float seconds;
    const char* about;
    View view;
  };
  const Moment moments[] = {{0.12f, "THE ROUNDS: DROPS, MIST", View::camera},
                            {0.6f, "FALLING: SPATTER ON THE WALL", View::camera},
                            {3.2f, "CLOSE: THE POOL BEGINS UNDER THE BODY", View::abovePool},
                            {5.3f, "A WALKER THROUGH THE POOL", View::camera},
                            {8.5f, "CLOSE: THE PRINTS FADE STEP BY STEP", View::abovePrints},
                            {12.5f, "CLOSE: THE POOL GROWN", View::abovePool},
                            {14.5f, "THE CAR OVER THE BODY", View::camera},
                            {21.0f, "TYRE MARKS, PRINTS", View::camera}};
  constexpr std::size_t kMoments = sizeof moments / sizeof moments[0];
  std::vector<raster::Target> shots;
  const int total = std::max(run.frames, 22 * 50);
  std::uint32_t walker = 0, car = 0;
  std::size_t next = 0;
  Vec3 pool, turn;
  for (int f = 0; f < total; ++f) {
    const float t = static_cast<float>(f) * kFrameMs / 1000.0f;
    if (f == 0 || f == 10 || f == 20) {
      // Three rounds from the player through the chest, as the game fires them: the bullet impact
      // lays the splatter behind each on the wall and the gore pipeline cuts the wounds that bleed.
      const Vec3 chest = bonePosition(victim, kChestBone);
      const Vec3 from = {0.0f, 0.0f, chest.z};
      const Vec3 along = unit(chest - from);
      if (!gameShot(playerPed(), victim, kRifle, from, chest + along, kRoundDamage).hit) {
        std::fprintf(stderr, "blood: a round missed the victim\n");
        markSceneFailed();
      }
    }
    if (f < kPacedFrames) {
      // The gore worker cuts the wounds on a thread of its own, as fast as on the game's first
      // frames after the rounds: those frames go at the game's pace.
      std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(kFrameMs)));
    }
    if (f == static_cast<int>(3.5f * 50)) {
      // From beside the body through the pool under it, then off over the open ground.
      pool = nodeMatrix(victim, nodeOfBone(victim, kBodyBone)).pos;
      walker = createPed(pool.x - 2.5f, pool.y - 0.15f, kRootHeight);
      walkPed(walker, {1, 0, 0}, kWalkSpeed);
    }
    if (walker && isWalking(walker) && isLivePed(walker) && entityPosition(walker).x > pool.x + 0.7f &&
        f < static_cast<int>(14.0f * 50)) {
      walkPed(walker, {1.0f, -0.6f, 0}, kWalkSpeed);
      turn = entityPosition(walker);
      turn.z = 0;
      pool.x = 1e9f;  // turned once
    }
    if (walker && f == static_cast<int>(14.0f * 50)) stopWalking(walker);
    if (f == static_cast<int>(13.0f * 50)) {
      const Vec3 body = nodeMatrix(victim, nodeOfBone(victim, kBodyBone)).pos;
      car = spawnVehicle(VehicleModel::Car, -9.0f, body.y - 0.6f, -3.14159265f / 2);
      giveCarParts(car);
      drive(car, {{{12.0f, body.y - 0.6f, 0}, 7.0f}});
    }
    runFrame();
    if (next < kMoments && t + 1e-4f >= moments[next].seconds) {
      const Mat camera = cameraMatrix();
      const Vec3 body = nodeMatrix(victim, nodeOfBone(victim, kBodyBone)).pos;
      const Vec3 prints = turn + Vec3{0.5f, -0.3f, -turn.z};  // the first steps out of the pool
      const Vec3 ground = {body.x, body.y, 0.0f};
      if (moments[next].view == View::abovePool) setCamera(ground + Vec3{0.6f, -1.3f, 2.6f}, ground);
      if (moments[next].view == View::abovePrints) setCamera(prints + Vec3{0.4f, -1.1f, 1.5f}, prints);
      raster::Target shot = cameraView(kShotWidth, kShotHeight);
      setCamera(camera.pos, camera.pos + camera.up);
      timeBar(shot, moments[next].seconds / moments[kMoments - 1].seconds);
      caption(shot, moments[next].seconds, moments[next].about);
      char name[64];
      std::snprintf(name, sizeof name, "/blood_%02zu_%04.1fs.png", next + 1, moments[next].seconds);
      if (!raster::writePng(shot, run.dir + name)) markSceneFailed();
      shots.push_back(std::move(shot));
      ++next;
    }
  }
  // Last, the car where it stopped, seen from its front and side: the marks on its body.
  const std::vector<std::uint32_t> vehicles = liveVehicles();
  if (car && std::find(vehicles.begin(), vehicles.end(), car) != vehicles.end()) {
    const Vec3 at = matrixOf(car).pos;
    setCamera({at.x + 4.0f, at.y - 3.5f, 2.0f}, {at.x + 0.5f, at.y, 0.6f});
    runFrame();
    raster::Target shot = cameraView(kShotWidth, kShotHeight);
    timeBar(shot, 1.0f);
    caption(shot, static_cast<float>(total) * kFrameMs / 1000.0f, "THE CAR: MARKS ON ITS BODY");
    if (!raster::writePng(shot, run.dir + "/blood_09_car.png")) markSceneFailed();
    shots.push_back(std::move(shot));
  }
  // The moments together, four to a row.
  const int rows = static_cast<int>((shots.size() + kColumns - 1) / kColumns);
  raster::Target all = raster::makeTarget(kColumns * kShotWidth, rows * kShotHeight, false);
  for (std::size_t i = 0; i < shots.size(); ++i) {
    const int ox = static_cast<int>(i % kColumns) * kShotWidth,
              oy = static_cast<int>(i / kColumns) * kShotHeight;
    for (int y = 0; y < kShotHeight; ++y) {
      for (int x = 0; x < kShotWidth; ++x)
        all.color[static_cast<std::size_t>(oy + y) * all.width + ox + x] = shots[i].at(x, y);
    }
  }
  if (!raster::writePng(all, run.dir + "/blood.png")) markSceneFailed();
  std::int32_t n[7];
  blood->counts(n);
  std::printf(
      "blood: %d splashes, %d pools, %d stains, %d prints, %d tyre marks, %d mist, %d drops; pictures in "
      "%s\n",
      n[0], n[1], n[2], n[3], n[4], n[5], n[6], run.dir.c_str());
  (void)walker;
}

}  // namespace

raster::Target cameraView(int width, int height) {
  raster::Target t = raster::makeTarget(width, height, true);
  raster::clear(t, kSky);
  const Mat m = cameraMatrix();
  const raster::Camera cam = raster::lookAt(m.pos, m.pos + m.up, kFov, width, height);
  raster::State solid;
  solid.depthTest = solid.depthWrite = true;
  const float g = 0.0f, r = 40.0f;
  quad(t, solid, cam, {-r, -r, g}, {r, -r, g}, {r, r, g}, {-r, r, g}, kGround);
  for (const auto& b : g_blocks) drawBox(t, solid, cam, b.first, b.second, kWall);
  drawCars(t, solid, cam);
  drawPeds(t, cam);
  drawFrameBatches(t, cam);
  return t;
}

void drawVehicles(raster::Target& target, const raster::Camera& camera) {
  raster::State solid;
  solid.depthTest = solid.depthWrite = true;
  drawCars(target, solid, camera);
}

std::vector<Scene> bloodScenes() {
  return {{"blood",
           "a ped shot beside a wall bleeds, a second walks through the pool and a car drives over the body; "
           "writes blood.png, blood_NN_<s>s.png and blood_09_car.png from the game's camera",
           bloodScene, prepareBlood}};
}

}  // namespace hostsim
