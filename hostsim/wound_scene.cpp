#include "wound_scene.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "clumps.h"
#include "files.h"
#include "geometry.h"
#include "humanoid.h"
#include "ped_render.h"
#include "raster.h"
#include "scene_sheet.h"
#include "shots.h"
#include "world.h"

namespace hostsim {
namespace {

constexpr float kPi = 3.14159265f;
constexpr int kPanelW = 300, kPanelH = 420, kBar = 8, kTitleH = 40;
constexpr std::int32_t kRifle = 31;   // its rounds leave the body by an exit wound
constexpr std::int32_t kPistol = 24;  // a heavy pistol's
constexpr std::int32_t kChestBone = 4, kRightUpperArm = 22, kRightForearm = 23;

struct Panel {
  const char* name;
  float distance;  // metres from what it looks at
  raster::Camera camera;
};

// The ped's panels: whole from the front and the back, and close to each wound.
std::vector<Panel> panels(std::uint32_t ped, Vec3 chestHit, Vec3 chestExit, Vec3 armHit) {
  const Vec3 pos = entityPosition(ped);
  const Vec3 middle = {pos.x, pos.y, pos.z - kRootHeight + 0.92f};
  const float whole = 0.62f, close = 0.55f;
  std::vector<Panel> out;
  out.push_back({"FRONT", 3.2f, pedView(ped, middle, 3.2f, 0.0f, whole, kPanelW, kPanelH)});
  out.push_back({"BACK", 3.2f, pedView(ped, middle, 3.2f, kPi, whole, kPanelW, kPanelH)});
  out.push_back({"CHEST ENTRY", 0.55f, pedView(ped, chestHit, 0.55f, 0.0f, close, kPanelW, kPanelH)});
  out.push_back(
      {"CHEST EXIT, FROM BEHIND", 0.55f, pedView(ped, chestExit, 0.55f, kPi, close, kPanelW, kPanelH)});
  out.push_back({"RIGHT ARM", 0.5f, pedView(ped, armHit, 0.5f, 0.0f, close, kPanelW, kPanelH)});
  return out;
}

// A row of the panels: the ped as the game draws it now, a bar over each panel in the row's colour,
// and on each panel its moment (`when`), its view and how far away it is seen from.
void drawRow(SceneSheet& sheet, int row, std::uint32_t ped, const std::vector<Panel>& views,
             std::uint32_t bar, const std::string& when) {
  for (std::size_t i = 0; i < views.size(); ++i) {
    const Vec3 pos = entityPosition(ped);
    raster::Target t = scenePanel(
        kPanelW, kPanelH, views[i].camera, {pos.x, pos.y, pos.z - kRootHeight},
        [&](raster::Target& to, const PedLight& light) { drawPed(to, views[i].camera, ped, light); });
    char view[64];
    std::snprintf(view, sizeof view, "%s, %.2f M AWAY", views[i].name, views[i].distance);
    panelWords(t, when, view);
    sheet.place(static_cast<int>(i), row, t, bar);
  }
}

// Frames, with the worker given time between them, until the ped wears another geometry.
bool untilRebuilt(std::uint32_t ped, std::uint32_t from) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    runFrame();
    if (pedGeometry(ped) != from) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Where the round that struck at `hit` along `dir` leaves the body: the last face of the posed
// mesh on its line.
Vec3 exitOf(std::uint32_t ped, Vec3 hit, Vec3 dir) {
  const Vec3 far = hit + dir * 1.0f;
  const ShotHit back = traceShot(ped, far, hit + dir * 0.01f);
  return back.hit ? back.point : hit;
}

}  // namespace

void woundScene(const SceneRun& run) {
  const std::uint32_t ped = createPed(0, 3, kRootHeight);
  setMatrix(ped, placement({0, 3, kRootHeight}, kPi));  // facing the player at the origin
  runFrames(25);
  const Vec3 towards = {0, 1, 0};
  const Vec3 chest = bonePosition(ped, kChestBone) + Vec3{0.03f, 0, -0.05f};
  const Vec3 arm = (bonePosition(ped, kRightUpperArm) + bonePosition(ped, kRightForearm)) * 0.5f;
  const ShotHit chestAim = traceShot(ped, chest - towards * 3.0f, chest + towards);
  const ShotHit armAim = traceShot(ped, arm - towards * 3.0f, arm + towards);
  if (!chestAim.hit || !armAim.hit) {
    std::printf("hostsim: the rounds would miss the ped\n");
    markSceneFailed();
    return;
  }
  const Vec3 chestExit = exitOf(ped, chestAim.point, towards);
  const std::vector<Panel> views = panels(ped, chestAim.point, chestExit, armAim.point);

  SceneSheet sheet(static_cast<int>(views.size()), 2, kPanelW, kPanelH, kTitleH, kBar);
  const int frames = run.frames > 0 ? run.frames : 500;
  const float after = static_cast<float>(frames) * kFrameMs / 1000.0f;
  char title[200];
  std::snprintf(title, sizeof title,
                "A PED SHOT IN THE CHEST (WEAPON %d, IT LEAVES BY AN EXIT WOUND) AND IN THE RIGHT ARM "
                "(WEAPON %d), AS THE GAME DRAWS IT\nTOP ROW (GREY BAR): BEFORE THE ROUNDS.  BOTTOM ROW "
                "(RED BAR): %.1f S AFTER THEM",
                kRifle, kPistol, after);
  sheet.title(title);
  drawRow(sheet, 0, ped, views, 0xFF9A9A9Au, "BEFORE");

  const std::uint32_t unwounded = pedGeometry(ped);
  gameShot(playerPed(), ped, kRifle, chest - towards * 3.0f, chest + towards, 12);
  std::printf(
      "hostsim: ped %08X shot in the chest (weapon %d) at (%.2f %.2f %.2f), exit expected at (%.2f %.2f "
      "%.2f)\n",
      ped, kRifle, chestAim.point.x, chestAim.point.y, chestAim.point.z, chestExit.x, chestExit.y,
      chestExit.z);
  if (!untilRebuilt(ped, unwounded)) {
    std::printf("hostsim: the chest wound was not applied\n");
    markSceneFailed();
  }
  runFrames(10);  // past the burst of the first round
  const std::uint32_t chestOnly = pedGeometry(ped);
  gameShot(playerPed(), ped, kPistol, arm - towards * 3.0f, arm + towards, 12);
  std::printf("hostsim: ped %08X shot in the right arm (weapon %d) at (%.2f %.2f %.2f)\n", ped, kPistol,
              armAim.point.x, armAim.point.y, armAim.point.z);
  if (!untilRebuilt(ped, chestOnly)) {
    std::printf("hostsim: the arm wound was not applied\n");
    markSceneFailed();
  }
  // The blood spreads over some seconds.
  runFrames(frames);
  const GeometryInfo g = geometryInfo(pedGeometry(ped));
  std::printf("hostsim: the ped wears a rebuilt mesh of %d vertices (%d before), %zu materials\n", g.vertices,
              geometryInfo(unwounded).vertices, g.materials.size());
  char afterWords[32];
  std::snprintf(afterWords, sizeof afterWords, "%.1f S AFTER", after);
  drawRow(sheet, 1, ped, views, 0xFFB02020u, afterWords);

  const std::string path = run.dir + "/wound.png";
  if (sheet.write(path)) {
    std::printf(
        "hostsim: wound.png at %s: top row before the rounds (grey bar), bottom row %.1f s after them (red "
        "bar);\n"
        "  columns: front, back, the chest's entry close, its exit close (from behind), the arm close\n",
        path.c_str(), after);
  }
}

}  // namespace hostsim
