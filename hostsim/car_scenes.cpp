// Scenes of cars, blasts and falls: each runs a moment of the game and lays the body's pose at
// moments after the event out in a strip, front and side, with the vehicles drawn as their
// boxes.
#include "car_scenes.h"

#include <cmath>
#include <cstdio>
#include <functional>

#include "clumps.h"
#include "files.h"
#include "humanoid.h"
#include "memory.h"
#include "picture.h"
#include "queries.h"
#include "routines.h"
#include "vehicles.h"
#include "world.h"

namespace hostsim {
namespace {

constexpr float kPi = 3.14159265f;
constexpr float kKmh = 3.6f;
constexpr float kSecondsPerFrame = kFrameMs / 1000.0f;
constexpr int kSettleFrames = 25;
constexpr std::int32_t kBlastWeapon = 51;
constexpr std::int32_t kTorso = 3;

// Heading that faces along (dx, dy): 0 faces +y, positive turns toward -x.
float headingAlong(float dx, float dy) { return std::atan2(-dx, dy); }

BoxShot boxOf(std::uint32_t vehicle) {
  BoxShot b;
  b.frame = matrixOf(vehicle);
  modelBox(readHost<std::uint16_t>(vehicle + 0x22), &b.min, &b.max);
  return b;
}

// Runs frames until `started` holds (at most `wait`), then keeps the ped's drawn pose at the
// given seconds after that moment, with the vehicles' boxes, and writes the strip.
void watch(const SceneRun& run, std::uint32_t ped, const std::vector<std::uint32_t>& vehicles,
           const std::function<bool()>& started, int wait, const std::vector<float>& moments, const Mat& view,
           StripScale scale, const char* picture, const char* title) {
  int frame = 0;
  while (frame < wait && !started()) {
    runFrame();
    ++frame;
  }
  if (!started()) std::printf("hostsim: the event did not come in %d frames\n", wait);
  std::vector<PoseShot> shots;
  int since = 0;
  for (float at : moments) {
    const int target = static_cast<int>(std::lround(at / kSecondsPerFrame));
    while (since < target) {
      runFrame();
      ++since;
    }
    const PoseRecord& drawn = poseAt(ped, PoseMoment::Drawn);
    PoseShot shot;
    shot.seconds = static_cast<float>(since) * kSecondsPerFrame;
    shot.nodes.assign(drawn.nodes, drawn.nodes + drawn.count);
    for (std::uint32_t v : vehicles) {
      if (isLivePed(ped) && entityMatrix(v)) shot.boxes.push_back(boxOf(v));
    }
    shots.push_back(shot);
  }
  while (since + frame < run.frames) {
    runFrame();
    ++since;
  }
  const std::string path = run.dir + "/" + picture;
  if (writePicture(poseStrip(ped, shots, view, scale, title), path)) {
    std::printf("hostsim: the body over %.1f s, front and side, at %s\n", shots.back().seconds, path.c_str());
  } else {
    std::printf("hostsim: no picture of the body (%s)\n", path.c_str());
  }
}

// The reaction has begun: the game's routine was reached or the plugin posed the ped.
bool posedByPlugin(std::uint32_t ped) { return readHost<std::uint32_t>(ped + 0x474) & 0x400; }

const std::vector<float> kCarMoments = {0, 0.1f, 0.2f, 0.3f, 0.45f, 0.6f, 0.8f, 1.0f, 1.4f, 2.0f, 3.0f};

// A car driving `speed` m/s along +x from `back` metres before the ped, which faces it.
void carAtPed(const SceneRun& run, float speed, float back, const char* picture, StripScale scale,
              const char* title) {
  const std::uint32_t ped = createPed(20, 0, kRootHeight);
  const Mat start = placement({20, 0, kRootHeight}, headingAlong(-1, 0));
  setMatrix(ped, start);
  runFrames(kSettleFrames);
  const std::uint32_t car = spawnVehicle(VehicleModel::Car, 20 - back, 0, headingAlong(1, 0));
  const Vec3 at = entityPosition(car);
  drive(car, {{{20 + 12, 0, at.z}, speed}, {{20 + 14, 0, at.z}, 0, 6}});
  setMoveSpeed(car, {speed / 50.0f, 0, 0});
  std::printf("hostsim: a car at %.0f km/h toward ped %08X\n", speed * kKmh, ped);
  watch(
      run, ped, {car}, [&] { return posedByPlugin(ped); }, 400, kCarMoments, start, scale, picture, title);
  std::printf("hostsim: ped health %.0f, %zu calls of the game's ped-hit-by-vehicle routine\n",
              pedHealth(ped), callCount(Routine::PedHitByVehicle));
}

void car(const SceneRun& run) {
  carAtPed(run, 30.0f / kKmh, 12.0f, "car.png", {70.0f, false},
           "A CAR AT 30 KM/H HITS A PED, THE CAR SEE-THROUGH");
}

void slowCar(const SceneRun& run) {
  const std::vector<float> moments = {0, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 4.0f, 5.0f};
  const std::uint32_t ped = createPed(20, 0, kRootHeight);
  const Mat start = placement({20, 0, kRootHeight}, headingAlong(-1, 0));
  setMatrix(ped, start);
  runFrames(kSettleFrames);
  const float speed = 4.0f / kKmh;
  const std::uint32_t car = spawnVehicle(VehicleModel::Car, 20 - 4.0f, 0, headingAlong(1, 0));
  const Vec3 at = entityPosition(car);
  drive(car, {{{20 + 3.5f, 0, at.z}, speed}, {{20 + 3.6f, 0, at.z}, 0, 2}});
  setMoveSpeed(car, {speed / 50.0f, 0, 0});
  std::printf("hostsim: a car at walking pace nosing into ped %08X\n", ped);
  watch(
      run, ped, {car}, [&] { return posedByPlugin(ped); }, 600, moments, start, {70.0f, false}, "slowcar.png",
      "A CAR AT WALKING PACE PUSHES A PED, THE CAR SEE-THROUGH");
}

// An explosion among three peds, each at its own distance; the game deals the blast's damage by
// distance, as it does.
void blast(const SceneRun& run) {
  const Vec3 centre = {20, 0, 0.2f};
  const float radius = 6.0f;
  const float distances[3] = {1.5f, 3.0f, 5.0f};
  std::uint32_t peds[3];
  Mat starts[3];
  for (int i = 0; i < 3; ++i) {
    const float a = 2.1f * static_cast<float>(i);
    const Vec3 p = {centre.x + distances[i] * std::cos(a), centre.y + distances[i] * std::sin(a),
                    kRootHeight};
    peds[i] = createPed(p.x, p.y, p.z);
    starts[i] = placement(p, headingAlong(centre.x - p.x, centre.y - p.y));
    setMatrix(peds[i], starts[i]);
  }
  runFrames(kSettleFrames);
  explode(centre, radius, 0, playerPed());
  for (int i = 0; i < 3; ++i) {
    const Vec3 d = entityPosition(peds[i]) - centre;
    const float dist = length(d);
    const std::int32_t damage =
        dist < radius ? static_cast<std::int32_t>(250.0f * (1.0f - dist / radius)) + 1 : 0;
    if (damage > 0) gameDamage(peds[i], playerPed(), kBlastWeapon, damage, kTorso, 0);
    std::printf("hostsim: ped %08X %.1f m from the blast, health %.0f\n", peds[i], dist, pedHealth(peds[i]));
  }
  // The three bodies side by side in time: each its own strip.
  const char* names[3] = {"blast_near.png", "blast_mid.png", "blast_far.png"};
  const std::vector<float> moments = {0, 0.1f, 0.2f, 0.35f, 0.5f, 0.75f, 1.0f, 1.5f, 2.5f};
  std::vector<std::vector<PoseShot>> shots(3);
  int since = 0;
  for (float at : moments) {
    const int target = static_cast<int>(std::lround(at / kSecondsPerFrame));
    while (since < target) {
      runFrame();
      ++since;
    }
    for (int i = 0; i < 3; ++i) {
      const PoseRecord& drawn = poseAt(peds[i], PoseMoment::Drawn);
      PoseShot shot;
      shot.seconds = static_cast<float>(since) * kSecondsPerFrame;
      shot.nodes.assign(drawn.nodes, drawn.nodes + drawn.count);
      shots[i].push_back(shot);
    }
  }
  for (int i = 0; i < 3; ++i) {
    const std::string path = run.dir + "/" + names[i];
    char title[64];
    std::snprintf(title, sizeof title, "THE BODY %.1f M FROM THE BLAST", distances[i]);
    if (writePicture(poseStrip(peds[i], shots[i], starts[i], {60.0f, false}, title), path))
      std::printf("hostsim: the body %.1f m from the blast at %s\n", distances[i], path.c_str());
  }
  runFrames(run.frames > since ? run.frames - since : 0);
}

// The player jumps out of a car at 60 km/h.
void bail(const SceneRun& run) {
  const std::uint32_t player = playerPed();
  const float speed = 60.0f / kKmh;
  const std::uint32_t car = spawnVehicle(VehicleModel::Car, -40, 20, headingAlong(1, 0));
  const Vec3 at = entityPosition(car);
  drive(car, {{{200, 20, at.z}, speed}});
  setMoveSpeed(car, {speed / 50.0f, 0, 0});
  seatPed(player, car);
  runFrames(2 * kSettleFrames);
  leaveVehicle(player, 1);
  const Mat start = matrixOf(player);
  std::printf("hostsim: the player leaves the car at %.0f km/h\n", vehicleSpeed(car) * kKmh);
  watch(
      run, player, {car}, [&] { return posedByPlugin(player); }, 10, kCarMoments, start, {60.0f, false},
      "bail.png", "THE PLAYER JUMPS OUT OF A CAR AT 60 KM/H, THE CAR SEE-THROUGH");
  std::printf("hostsim: the player's health %.0f\n", pedHealth(player));
}

// The player walks off a roof 8 m up.
void drop(const SceneRun& run) {
  const std::uint32_t player = playerPed();
  addBlock({10, -5, 0}, {20, 5, 8});
  Mat m = placement({19.6f, 0, 8 + kRootHeight}, headingAlong(1, 0));
  setMatrix(player, m);
  // The game has run a while: a long drop is never the first thing after a start.
  runFrames(4 * kSettleFrames);
  setMoveSpeed(player, {1.5f / 50.0f, 0, 0});
  const Mat start = matrixOf(player);
  std::printf("hostsim: the player walks off a roof 8 m up\n");
  const std::vector<float> moments = {0, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f, 1.2f, 1.5f, 2.0f, 3.0f};
  watch(
      run, player, {}, [&] { return posedByPlugin(player); }, 200, moments, start, {80.0f, true}, "drop.png",
      "THE PLAYER WALKS OFF A ROOF 8 M UP");
  std::printf("hostsim: the player's health %.0f\n", pedHealth(player));
}

}  // namespace

std::vector<Scene> carScenes() {
  return {
      {"car", "a car at 30 km/h hits a ped, who goes over the bonnet; writes car.png", car, nullptr},
      {"slowcar", "a car at walking pace pushes a ped; writes slowcar.png", slowCar, nullptr},
      {"blast", "an explosion among three peds; writes blast_near.png, blast_mid.png, blast_far.png", blast,
       nullptr},
      {"bail", "the player jumps out of a car at 60 km/h; writes bail.png", bail, nullptr},
      {"drop", "the player walks off a roof and falls 8 m; writes drop.png", drop, nullptr},
  };
}

}  // namespace hostsim
