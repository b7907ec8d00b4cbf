#include "cut_scene.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "batch_draw.h"
#include "blood_scene.h"
#include "blood_scenes.h"
#include "car_parts.h"
#include "clump_clone.h"
#include "clumps.h"
#include "files.h"
#include "gore/cut_testhooks.h"
#include "gore/ped_gore.h"
#include "host_objects.h"
#include "humanoid.h"
#include "memory.h"
#include "ped_render.h"
#include "plugin.h"
#include "raster.h"
#include "scene_sheet.h"
#include "shots.h"
#include "vehicles.h"
#include "worked_frames.h"
#include "world.h"

namespace hostsim {
namespace {

constexpr float kPi = 3.14159265f;
constexpr int kPanelW = 320, kPanelH = 400, kTitleH = 58;
constexpr std::int32_t kShotgun = 25;
constexpr std::int32_t kLeftUpperArm = 32, kLeftForearm = 33, kHeadBone = 5;
// The car over the head: where it starts, how far past the head it drives and how fast.
constexpr float kCarRunUp = 7.0f, kCarRunOn = 14.0f;  // m
constexpr float kCarSpeed = 3.0f;                     // m/s
constexpr float kTyreEdge = 0.2f;                     // m, the head's place across the tyre from its middle

const CutEntries* cutEntries() {
  using Entry = const CutEntries* (*)();
  const auto e = reinterpret_cast<Entry>(pluginSymbol("lwTestCut"));
  return e ? e() : nullptr;
}

const PedGore* recordOf(std::uint32_t ped) {
  const CutEntries* c = cutEntries();
  for (int i = 0; c && i < c->pedGoreCount; ++i) {
    if (addressOf(c->pedGore[i].ped) == ped) return &c->pedGore[i];
  }
  return nullptr;
}

Vec3 v(vok::V3 p) { return {p.x, p.y, p.z}; }

// The ped's node as its last render drew it.
Mat drawnNode(std::uint32_t ped, int node) {
  const PoseRecord& r = poseAt(ped, PoseMoment::Drawn);
  return r.frame && node < r.count ? r.nodes[node] : nodeMatrix(ped, node);
}

struct Panel {
  std::string what;
  raster::Camera camera;
  float distance;
};

// The ped, its pieces and the plugin's batches of this frame, as the game draws them.
// The ped, its pieces, the vehicles and the plugin's batches of the last frame, as the game draws
// them, seen from the panel's camera.
raster::Target renderPanel(std::uint32_t ped, const Panel& p) {
  const Vec3 pos = entityPosition(ped);
  raster::Target t = scenePanel(kPanelW, kPanelH, p.camera, {pos.x, pos.y, 0.0f},
                                [&](raster::Target& to, const PedLight& light) {
                                  drawVehicles(to, p.camera);
                                  drawPedAsDrawn(to, p.camera, ped, light);
                                  for (std::uint32_t c : liveClones()) drawClone(to, p.camera, c, light);
                                  drawFrameBatches(to, p.camera);
                                });
  char line[96];
  std::snprintf(line, sizeof line, "%s\n%.2f M AWAY", p.what.c_str(), p.distance);
  panelWords(t, line);
  return t;
}

raster::Target drawPanel(std::uint32_t ped, const Panel& p) {
  // The game's camera where the panel's is, for one frame: the gore is shaded for this view.
  setCamera(p.camera.eye, p.camera.eye + p.camera.forward);
  runFrameWorked();
  return renderPanel(ped, p);
}

// Frames, each with the worker given the time it needs, until `done` holds or `most` frames ran.
bool framesUntil(const std::function<bool()>& done, int most) {
  for (int i = 0; i < most && !done(); ++i) runFrameWorked();
  return done();
}

// A view at `target` from `distance` along `from` (a direction, made level when nearly so).
raster::Camera viewAlong(Vec3 target, Vec3 from, float distance, float fov) {
  return raster::lookAt(target + unit(from) * distance, target, fov, kPanelW, kPanelH);
}

// A cut face: its middle, the way out of it, its radius.
struct Face {
  Vec3 centre, out;
  float radius;
};

// The share of the face that a camera sees: of its middle and eight points round it at half its
// radius, those above the ground that nothing hides by more than 5 cm (the bone stub and the
// strands stand out of the face by less).
float seenShare(const raster::Target& t, const raster::Camera& cam, const Face& f) {
  const Vec3 a = unit(cross(f.out, std::fabs(f.out.z) < 0.9f ? Vec3{0, 0, 1} : Vec3{1, 0, 0}));
  const Vec3 b = cross(f.out, a);
  int seen = 0;
  for (int k = -1; k < 8; ++k) {
    const float angle = static_cast<float>(k) * kPi / 4.0f;
    const Vec3 q =
        k < 0 ? f.centre : f.centre + (a * std::cos(angle) + b * std::sin(angle)) * (0.5f * f.radius);
    raster::Vertex at, nearer;
    if (q.z < 0.0f) continue;  // under the ground, which the pools and stains lie on
    if (!raster::project(cam, q, &at) || !raster::project(cam, q + unit(cam.eye - q) * 0.05f, &nearer))
      continue;
    const int x = static_cast<int>(at.x), y = static_cast<int>(at.y);
    if (x < 0 || y < 0 || x >= t.width || y >= t.height) continue;
    if (t.depth[static_cast<std::size_t>(y) * t.width + x] >= nearer.z) ++seen;
  }
  return static_cast<float>(seen) / 9.0f;
}

// The view of the face from outside it at `distance`, its eye above the ground, that sees the
// most of it: from straight out of the face first, then turned about the vertical and raised,
// until nothing stands in the way (the body, the ground, the piece's own sleeve).
raster::Camera faceView(std::uint32_t ped, const Face& f, float distance, float fov) {
  const Vec3 flat = {f.out.x, f.out.y, 0.0f};
  const Vec3 level = length(flat) > 0.2f ? unit(flat) : Vec3{1, 0, 0};
  raster::Camera best = viewAlong(f.centre, f.out + Vec3{0, 0, 0.2f}, distance, fov);
  float bestShare = -1.0f;
  for (float lift : {0.2f, 0.6f, 1.2f, 2.5f}) {
    for (float turn : {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 1.6f, -1.6f}) {
      const float c = std::cos(turn), sn = std::sin(turn);
      const Vec3 around = {level.x * c - level.y * sn, level.x * sn + level.y * c, 0.0f};
      const Vec3 from = unit(around + Vec3{0, 0, lift});
      if (f.centre.z + from.z * distance < 0.08f || dot(from, f.out) < 0.1f) continue;
      const raster::Camera cam = viewAlong(f.centre, from, distance, fov);
      const float share = seenShare(renderPanel(ped, {"", cam, distance}), cam, f);
      if (share > bestShare + 0.01f) {
        best = cam;
        bestShare = share;
      }
      if (share > 0.99f) return cam;
    }
  }
  return best;
}

bool writeSheet(const std::vector<raster::Target>& panels, const std::string& title,
                const std::string& path) {
  const int columns = 3;
  const int rows = static_cast<int>((panels.size() + columns - 1) / columns);
  SceneSheet sheet(columns, rows, kPanelW, kPanelH, kTitleH);
  sheet.title(title);
  for (std::size_t i = 0; i < panels.size(); ++i)
    sheet.place(static_cast<int>(i) % columns, static_cast<int>(i) / columns, panels[i]);
  return sheet.write(path);
}

// Frames until the blood's textures are made (once the generated texture set is ready), so that
// its drops, stains and pools are drawn in the pictures.
void untilBloodDrawn() {
  framesUntil([] { return hostObjects().textures >= 7; }, 500);
}

// What follows `key` in the last line of the plugin's log that holds it; empty when none does.
std::string lastLogged(const std::string& dir, const std::string& key) {
  std::string found;
  for (const std::string& line : readLines(dir + "/Limpwright.log")) {
    const std::size_t at = line.find(key);
    if (at != std::string::npos) found = line.substr(at + key.size());
  }
  return found;
}

}  // namespace

void cutScene(const SceneRun& run) {
  const WorkedFrames worked;  // its outcome the same on a busy machine as on an idle one
  untilBloodDrawn();
  const std::uint32_t ped = createPed(0, 3, kRootHeight);
  setMatrix(ped, placement({0, 3, kRootHeight}, kPi));  // facing the player at the origin
  runFramesWorked(25);
  std::vector<raster::Target> panels;
  const Vec3 pos = entityPosition(ped);
  const Vec3 middle = {pos.x, pos.y, pos.z - kRootHeight + 0.92f};
  panels.push_back(
      drawPanel(ped, {"BEFORE, FRONT", pedView(ped, middle, 3.2f, 0.0f, 0.62f, kPanelW, kPanelH), 3.2f}));

  const Vec3 arm = (bonePosition(ped, kLeftUpperArm) * 0.6f + bonePosition(ped, kLeftForearm) * 0.4f);
  const Vec3 towards = {0, 1, 0};
  gameShot(playerPed(), ped, kShotgun, arm - towards * 2.0f, arm + towards, 200);
  std::printf(
      "hostsim: ped %08X takes a shotgun round (weapon %d) in the left upper arm at (%.2f %.2f %.2f)\n", ped,
      kShotgun, arm.x, arm.y, arm.z);
  if (!framesUntil([&] { return recordOf(ped) && recordOf(ped)->pieceCount > 0; }, 500)) {
    std::printf("hostsim: the arm was not cut off\n");
    markSceneFailed();
    return;
  }
  const int frames = run.frames > 0 ? run.frames : 150;
  runFramesWorked(frames);  // it falls; the piece lands
  const PedGore& g = *recordOf(ped);
  const float after = static_cast<float>(frames) * kFrameMs / 1000.0f;
  std::printf("hostsim: %d piece(s), %zu strands, %zu bone stubs, %zu shards, %d wound spots\n", g.pieceCount,
              g.strands.size(), g.stubs.size(), g.shards.size(), g.spotCount);

  // The two cut faces: where the strands' discs lie, else at the first pair of bone stubs (the
  // body's and the piece's), each with the way out of it.
  Face body{bonePosition(ped, kLeftUpperArm), {0, 0, 1}, 0.04f}, piece = body;
  bool found = false;
  for (const Strand& s : g.strands) {
    if (!s.discAValid || !s.discBValid) continue;
    const Mat a = drawnNode(ped, s.boneA), b = drawnNode(ped, s.boneB);
    const float r = s.sectionRadius > 0.01f ? s.sectionRadius : 0.04f;
    body = {apply(a, v(s.discACentre)), unit(applyDir(a, v(s.discANormal))), r};
    piece = {apply(b, v(s.discBCentre)), unit(applyDir(b, v(s.discBNormal))), r};
    found = true;
    break;
  }
  if (!found && g.stubs.size() >= 2) {
    const BoneStub& sa = g.stubs[0];
    const BoneStub& sb = g.stubs[1];
    const Mat a = drawnNode(ped, sa.bone), b = drawnNode(ped, sb.bone);
    body = {apply(a, v(sa.centre)), unit(applyDir(a, v(sa.axis))), 0.04f};
    piece = {apply(b, v(sb.centre)), unit(applyDir(b, v(sb.axis))), 0.04f};
  }
  const Vec3 pelvis = drawnNode(ped, 0).pos;
  const Vec3 lying = {pelvis.x, pelvis.y, 0.3f};
  panels.push_back(
      drawPanel(ped, {"AFTER, FROM ABOVE", viewAlong(lying, {0.3f, -0.6f, 1.0f}, 3.0f, 0.7f), 3.0f}));
  panels.push_back(
      drawPanel(ped, {"AFTER, FROM THE SIDE", viewAlong(lying, {1.0f, -0.2f, 0.35f}, 2.6f, 0.7f), 2.6f}));
  // Each face from outside it, from where nothing hides it, however the body and the arm fell.
  // The stump is bound to the shoulder, which nothing keeps out of the ground: when the body lies
  // on it, the panel says so.
  const bool sunk = body.centre.z < 0.25f * body.radius;
  panels.push_back(drawPanel(
      ped, {sunk ? "THE BODY'S CAP: SECTION\n(ITS STUMP SUNK IN THE GROUND)" : "THE BODY'S CAP: SECTION",
            faceView(ped, body, 0.3f, 0.6f), 0.3f}));
  panels.push_back(drawPanel(ped, {"THE SEVERED ARM'S CAP", faceView(ped, piece, 0.3f, 0.6f), 0.3f}));
  // The body's cut face from aside, where its strands and its bone stub stand out of it.
  const Vec3 across = unit(cross(body.out, Vec3{0, 0, 1}));
  const Face aside{body.centre + body.out * 0.03f, unit(across + body.out * 0.5f), body.radius};
  panels.push_back(drawPanel(ped, {"STRANDS AND BONE STUBS", faceView(ped, aside, 0.3f, 0.7f), 0.3f}));

  char title[320];
  std::snprintf(
      title, sizeof title,
      "A PED TAKES A SHOTGUN ROUND (WEAPON %d) IN THE LEFT UPPER ARM: THE ARM COMES OFF AND THE PED FALLS\n"
      "FIRST PANEL BEFORE THE ROUND; THE OTHERS %.1f S AFTER IT: THE BODY, ITS OPEN CAP (BONE, MARROW,\n"
      "MUSCLE, FAT, SKIN), THE ARM ON THE GROUND WITH ITS OWN CAP, THE TISSUE STRANDS AND BONE STUBS",
      kShotgun, after);
  const std::string path = run.dir + "/cut.png";
  if (writeSheet(panels, title, path)) std::printf("hostsim: cut.png at %s\n", path.c_str());
}

void headshotScene(const SceneRun& run) {
  const WorkedFrames worked;  // its outcome the same on a busy machine as on an idle one
  untilBloodDrawn();
  const std::uint32_t ped = createPed(0, 3, kRootHeight);
  setMatrix(ped, placement({0, 3, kRootHeight}, kPi));
  runFramesWorked(25);
  std::vector<raster::Target> panels;
  const Vec3 pos = entityPosition(ped);
  const Vec3 middle = {pos.x, pos.y, pos.z - kRootHeight + 0.92f};
  panels.push_back(
      drawPanel(ped, {"BEFORE, FRONT", pedView(ped, middle, 3.2f, 0.0f, 0.62f, kPanelW, kPanelH), 3.2f}));
  // A lethal round in the chest: it falls and lies.
  const Vec3 chest = bonePosition(ped, 3);
  gameShot(playerPed(), ped, 24, chest - Vec3{0, 3, 0}, chest + Vec3{0, 1, 0}, 200);
  runFramesWorked(150);
  const Vec3 head = drawnNode(ped, nodeOfBone(ped, kHeadBone)).pos;
  // A car comes along +x with the outer edge of its right tyres on the line of the head: the body
  // lies beside the car's way, only the head under its wheels.
  const VehicleKind& kind = vehicleKind(VehicleModel::Car);
  const float column = 0.78f * (kind.boxMax.x - kind.boxMin.x) * 0.5f;
  const float laneY = head.y + column + kTyreEdge;  // facing +x, the car's right is -y
  const std::uint32_t car = spawnVehicle(VehicleModel::Car, head.x - kCarRunUp, laneY, -kPi / 2);
  giveCarParts(car);
  const Vec3 at = entityPosition(car);
  drive(car, {{{head.x + kCarRunOn, laneY, at.z}, kCarSpeed},
              {{head.x + kCarRunOn + 3.0f, laneY, at.z}, 0, 3.0f}});
  setMoveSpeed(car, {kCarSpeed / 50.0f, 0, 0});
  std::printf(
      "hostsim: ped %08X shot dead and lying, its head at (%.2f %.2f %.2f); a car of %.0f kg comes at %.1f "
      "m/s\n",
      ped, head.x, head.y, head.z, kind.mass, kCarSpeed);
  // The car's front a metre short of the head.
  for (int f = 0; f < 500 && entityPosition(car).x + kind.boxMax.y < head.x - 1.0f; ++f) runFrameWorked();
  panels.push_back(
      drawPanel(ped, {"SHOT DEAD, LYING; A CAR COMES",
                      viewAlong(head + Vec3{-1.0f, 0.5f, 0}, {0.3f, -1.0f, 0.8f}, 4.0f, 0.8f), 4.0f}));
  if (!framesUntil([&] { return recordOf(ped) && !recordOf(ped)->shards.empty(); }, 500)) {
    std::printf("hostsim: the head did not burst\n");
    markSceneFailed();
    return;
  }
  const std::uint32_t burstMs = gameTimeMs();
  panels.push_back(
      drawPanel(ped, {"0.02 S AFTER THE BURST", viewAlong(head, {0.6f, -1.0f, 0.6f}, 1.6f, 0.7f), 1.6f}));
  runFramesWorked(10);
  char when[64];
  std::snprintf(when, sizeof when, "%.2f S LATER: SHARDS FLY",
                static_cast<float>(gameTimeMs() - burstMs) / 1000.0f);
  panels.push_back(
      drawPanel(ped, {when, viewAlong(head + Vec3{0.8f, 0, 0}, {0.3f, -1.0f, 0.6f}, 2.4f, 0.8f), 2.4f}));
  const int frames = run.frames > 0 ? run.frames : 150;
  runFramesWorked(frames);
  const PedGore& g = *recordOf(ped);
  std::size_t resting = 0;
  Vec3 mean = {0, 0, 0};
  for (const Shard& s : g.shards) {
    resting += s.resting ? 1 : 0;
    mean = mean + v(s.pos) * (1.0f / static_cast<float>(g.shards.size()));
  }
  // The record's shards are the burst head's and the splinters the cut laid at the neck's bones,
  // as the plugin's own lines count them.
  int burst = -1, stubs = -1, splinters = -1;
  std::sscanf(lastLogged(run.dir, "VOK Flesh: head burst, ").c_str(), "%d", &burst);
  std::sscanf(lastLogged(run.dir, "VOK Flesh bones: ").c_str(), "%d stubs, %d splinters", &stubs, &splinters);
  std::printf(
      "hostsim: %zu shards (%d of the burst head, %d splinters of the neck's bones; %zu at rest), %zu bone "
      "stubs, %zu strands, %d piece(s)\n",
      g.shards.size(), burst, splinters, resting, g.stubs.size(), g.strands.size(), g.pieceCount);
  std::snprintf(when, sizeof when, "%.1f S LATER: AT REST",
                static_cast<float>(gameTimeMs() - burstMs) / 1000.0f);
  panels.push_back(drawPanel(ped, {when, viewAlong(mean, {0.2f, -0.5f, 1.0f}, 1.6f, 0.8f), 1.6f}));
  // The neck's stump, seen along its first bone stub out of the body's face: the spine's stubs
  // stand near the middle, the airway's ring lies towards the throat, the vessels at the sides.
  if (!g.stubs.empty()) {
    const BoneStub& b = g.stubs[0];
    const Mat m = drawnNode(ped, b.bone);
    const Vec3 c = apply(m, v(b.centre));
    const Vec3 d = unit(applyDir(m, v(b.axis)));
    panels.push_back(drawPanel(ped, {"THE NECK'S STUMP: SPINE'S STUBS,\nAIRWAY, VESSELS",
                                     viewAlong(c, d + Vec3{0, 0, 0.3f}, 0.45f, 0.6f), 0.45f}));
  }
  const std::string path = run.dir + "/headshot.png";
  char title[320];
  std::snprintf(
      title, sizeof title,
      "A PED SHOT DEAD LIES BESIDE A CAR'S WAY; THE CAR (%.0f KG, %.0f M/S) RUNS ITS RIGHT WHEELS OVER THE\n"
      "HEAD, WHICH BURSTS: %d SHARDS OF BONE, SCALP AND FLESH, %d SPLINTERS OF THE NECK'S BONES AND A SPRAY\n"
      "OF BLOOD FLY ALONG THE CAR'S WAY (+X) AND COME TO REST AMONG STAINS; THE NECK KEEPS ITS CAP, BONE "
      "STUBS",
      kind.mass, kCarSpeed, burst, splinters);
  if (writeSheet(panels, title, path)) std::printf("hostsim: headshot.png at %s\n", path.c_str());
}

}  // namespace hostsim
