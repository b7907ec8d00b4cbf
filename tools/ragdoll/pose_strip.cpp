// Draws a ragdoll's pose over time as PNG strips: one column per sampled moment, the front
// view (x across, z up) above the side view (y across, z up), each moment's time and mode on
// it. Each view follows the pelvis sideways; the ground is the dark line, the grid is 0.5 m.
//
//   ragdoll_pose_strip <folder> [scenario ... | all] [--moments N] [--seconds S]
//
// Writes <folder>/<scenario>.png for each scenario (dead-drop when none is named); --help
// lists them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include "common/out_folder.h"
#include "common/png.h"
#include "common/text.h"
#include "poses.h"
#include "ragdoll/ragdoll.h"

using vok::V3;

namespace {

constexpr int kCellW = 220;
constexpr int kCellH = 280;
// At this scale a cell of 220 by 280 pixels shows 2.2 m across and 2.8 m of height.
constexpr float kPixelsPerMetre = 100.f;
constexpr float kDt = 1.f / 60.f;

struct Rgb {
  std::uint8_t r, g, b;
};

// RGB image, three bytes a pixel, rows from the top, white at the start. Nothing blends: a later
// set() replaces an earlier one, so the order of drawing decides what stays visible.
struct Canvas {
  int w, h;
  std::vector<std::uint8_t> px;
  Canvas(int w_, int h_) : w(w_), h(h_), px(static_cast<std::size_t>(w_) * h_ * 3, 255) {}
  // Pixels off the canvas are dropped here, but the borders between cells are not known to this
  // method; callers that must stay in their cell clip first.
  void set(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 3];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
  }
  // The result points into px rather than holding a copy, so text drawn through it lands in this
  // canvas.
  text::RgbBytes pixels() { return {px.data(), w, h}; }
  // A capsule of radius r pixels around the segment (ax, ay)-(bx, by), clipped to a cell.
  void capsule(float ax, float ay, float bx, float by, float r, Rgb c, int x0, int y0, int x1, int y1) {
    // The loop covers only the capsule's bounding box cut to the cell. x1 and y1 are exclusive,
    // hence the - 1 below; a capsule wholly outside leaves an empty range and draws nothing.
    int lx = std::max(x0, static_cast<int>(std::floor(std::min(ax, bx) - r)));
    int hx = std::min(x1 - 1, static_cast<int>(std::ceil(std::max(ax, bx) + r)));
    int ly = std::max(y0, static_cast<int>(std::floor(std::min(ay, by) - r)));
    int hy = std::min(y1 - 1, static_cast<int>(std::ceil(std::max(ay, by) + r)));
    const float dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
    for (int y = ly; y <= hy; ++y)
      for (int x = lx; x <= hx; ++x) {
        // t is the pixel's projection onto the segment, clamped to its ends, which makes the round
        // caps. For (0, 0)-(10, 0) and pixel (13, 4), t = 1.3 becomes 1 and the squared distance
        // is 9 + 16 = 25, so it is painted from r = 5 up. A segment of no length takes t = 0 and
        // gives a disc, which is how drawView() marks the points.
        float t = len2 > 0.f ? ((x - ax) * dx + (y - ay) * dy) / len2 : 0.f;
        t = std::max(0.f, std::min(1.f, t));
        const float ex = ax + t * dx - x, ey = ay + t * dy - y;
        if (ex * ex + ey * ey <= r * r) set(x, y, c);
      }
  }
};

Rgb bodyColour(int body) {
  switch (body) {
    case vok::kBodyHead: return {200, 150, 110};
    case vok::kBodyLUpperArm:
    case vok::kBodyLForearm:
    case vok::kBodyLThigh:
    case vok::kBodyLCalf: return {60, 110, 200};  // left side blue
    case vok::kBodyRUpperArm:
    case vok::kBodyRForearm:
    case vok::kBodyRThigh:
    case vok::kBodyRCalf: return {200, 70, 60};  // right side red
    default: return {90, 90, 90};
  }
}

// The car's box, filled, as the view sees it.
struct CarBox {
  bool on = false;
  V3 corners[8];
};

// Copies the ragdoll's car box into world space; with no car near, the box stays off and
// drawView() skips it.
CarBox carBoxOf(const vok::Ragdoll& rd) {
  CarBox box;
  if (!rd.carNear) return box;
  box.on = true;
  // The bits of i pick the low or high side on each axis: i = 5 (binary 101) takes the greatest x,
  // the least y and the greatest z.
  for (int i = 0; i < 8; ++i) {
    const float x = i & 1 ? rd.carBoxMax.x : rd.carBoxMin.x;
    const float y = i & 2 ? rd.carBoxMax.y : rd.carBoxMin.y;
    const float z = i & 4 ? rd.carBoxMax.z : rd.carBoxMin.z;
    box.corners[i] = rd.carOrigin + rd.carAxisX * x + rd.carAxisY * y + rd.carAxisZ * z;
  }
  return box;
}

// Paints one cell whose top left pixel is (cellX, cellY), back to front: grid, ground, car, limbs,
// points, border. headEnd comes separately because the head's capsule ends there and not at a
// ragdoll point.
void drawView(Canvas& c, const V3* pts, V3 headEnd, float groundZ, int cellX, int cellY, bool front,
              const CarBox& car = CarBox()) {
  const int x0 = cellX, y0 = cellY, x1 = cellX + kCellW, y1 = cellY + kCellH;
  auto across = [front](V3 p) { return front ? p.x : p.y; };
  const float centre = across(pts[vok::kPelvis]);
  // Keep the ground in view while the body is near it; follow a high body.
  float bottom = groundZ - 0.3f;
  // A pelvis more than 1.7 m above the ground moves the window up and is then held 1.4 m above its
  // lower edge, the middle of the cell. With the ground at 0 and the pelvis at 10 m, bottom is 8.6
  // and the ground line falls outside the cell.
  if (pts[vok::kPelvis].z - bottom > 2.0f) bottom = pts[vok::kPelvis].z - 1.4f;
  auto sx = [&](V3 p) { return x0 + kCellW / 2.f + (across(p) - centre) * kPixelsPerMetre; };
  // Image rows count downward while z grows upward, so height is subtracted from the cell's lower
  // edge.
  auto sy = [&](V3 p) { return y1 - (p.z - bottom) * kPixelsPerMetre; };

  // Grid every 0.5 m.
  const Rgb grid = {228, 228, 228};
  for (int k = -10; k <= 10; ++k) {
    // Lines stay on world multiples of 0.5 m while the view follows the pelvis, so they show its
    // travel. With centre = 0.3 the nearest multiple is 0.5, and the k = 0 line lies 20 pixels
    // right of the middle.
    float gx = x0 + kCellW / 2.f + (std::round(centre * 2.f) / 2.f + 0.5f * k - centre) * kPixelsPerMetre;
    if (gx >= x0 && gx < x1)
      for (int y = y0; y < y1; ++y) c.set(static_cast<int>(gx), y, grid);
  }
  // Starts at the first multiple of 0.5 m not below the window's edge: bottom = -0.3 gives z = 0.
  for (float z = std::ceil(bottom * 2.f) / 2.f; z < bottom + kCellH / kPixelsPerMetre; z += 0.5f) {
    int gy = static_cast<int>(sy({0.f, 0.f, z}));
    // A line exactly at bottom maps to y1, which is already the row after this cell.
    if (gy < y0 || gy >= y1) continue;
    for (int x = x0; x < x1; ++x) c.set(x, gy, grid);
  }
  int groundY = static_cast<int>(sy({0.f, 0.f, groundZ}));
  for (int t = 0; t < 3; ++t)
    if (groundY + t >= y0 && groundY + t < y1)
      for (int x = x0; x < x1; ++x) c.set(x, groundY + t, {40, 40, 40});

  if (car.on) {
    // The fill is the upright rectangle around all eight projected corners, so a car turned away
    // from the view axes would look larger than its outline.
    float lx = 1e9f, hx = -1e9f, ly = 1e9f, hy = -1e9f;
    for (const V3& p : car.corners) {
      lx = std::min(lx, sx(p));
      hx = std::max(hx, sx(p));
      ly = std::min(ly, sy(p));
      hy = std::max(hy, sy(p));
    }
    for (int y = std::max(y0, static_cast<int>(ly)); y < std::min(y1, static_cast<int>(hy)); ++y)
      for (int x = std::max(x0, static_cast<int>(lx)); x < std::min(x1, static_cast<int>(hx)); ++x)
        c.set(x, y, {190, 190, 200});
  }

  // Far side first so the near limbs stay on top.
  static const int order[vok::kBodyCount] = {vok::kBodyRThigh,   vok::kBodyRCalf,     vok::kBodyRUpperArm,
                                             vok::kBodyRForearm, vok::kBodyPelvis,    vok::kBodyAbdomen,
                                             vok::kBodyChest,    vok::kBodyHead,      vok::kBodyLThigh,
                                             vok::kBodyLCalf,    vok::kBodyLUpperArm, vok::kBodyLForearm};
  for (int b : order) {
    const vok::BodyDef& d = vok::g_bodyDefs[b];
    V3 a = pts[d.pointA];
    V3 e = b == vok::kBodyHead ? headEnd : pts[d.pointB];
    c.capsule(sx(a), sy(a), sx(e), sy(e), d.radius * kPixelsPerMetre, bodyColour(b), x0, y0, x1, y1);
  }
  // The points themselves.
  for (int k = 0; k < vok::kPointCount; ++k)
    c.capsule(sx(pts[k]), sy(pts[k]), sx(pts[k]), sy(pts[k]), 1.6f, {0, 0, 0}, x0, y0, x1, y1);
  // Cell border.
  for (int x = x0; x < x1; ++x) c.set(x, y0, {160, 160, 160});
  // Only the top and left edges are drawn; the neighbouring cell's own border closes the other
  // sides.
  for (int y = y0; y < y1; ++y) c.set(x0, y, {160, 160, 160});
}

constexpr int kTextScale = 2;
constexpr std::uint32_t kInk = 0xFF202020, kPaper = 0xFFFFFFFF;

// What a cell shows: its moment and the body's mode at the top, the view under it.
void labelCell(Canvas& c, int cellX, int cellY, float seconds, const char* mode, bool front) {
  char when[64];
  std::snprintf(when, sizeof when, "%.2f S  %s", seconds, mode);
  text::label(c.pixels(), when, cellX + 4, cellY + 4, kTextScale, kInk, kPaper);
  text::label(c.pixels(), front ? "FRONT" : "SIDE", cellX + 4, cellY + 4 + 9 * kTextScale, kTextScale,
              0xFF606060, kPaper);
}

// What happens to the ragdoll between two frames, besides its step.
struct Scene {
  bool withCar = false;
  V3 carOrigin = {}, carVelocity = {}, carForward = {0.f, 1.f, 0.f};
  // Steps count from 0, so -1 means no push.
  int pushAtStep = -1;
  V3 push = {};
};

struct Scenario {
  const char* name;
  const char* about;
};
// The first entry is drawn when the command line names none. A name is also the key setUp()
// compares and the PNG's file name, so a new entry needs its own branch there.
const Scenario kScenarios[] = {
    {"dead-drop", "a dead body drops where it stood"},
    {"high-fall", "a dead body falls from 10 m"},
    {"blast", "a blast from 2 m to its left throws a dead body"},
    {"bail", "a dead body leaves a vehicle at 12 m/s"},
    {"standing", "a living body stands and keeps its balance"},
    {"push-step", "a living body is pushed and steps to catch itself"},
    {"car-hit", "a car at 10 m/s hits a standing body"},
    {"car-push", "a car at 1 m/s pushes a standing body"},
    {"burning", "a living body catches fire"},
};

// Puts a new ragdoll into the scenario's first pose and leaves in scene what advance() applies
// later. Every branch calls initFrom() before any event such as blast() or die(). A name without a
// branch returns false.
bool setUp(const std::string& name, vok::Ragdoll& rd, Scene& scene) {
  using namespace vok::testing;
  rd.seed = 0.37f;
  rd.groundZ = 0.f;
  if (name == "dead-drop") {
    Pose p = standingPose();
    rd.initFrom(p.data(), kFacingY);
    rd.die(-1.f);
  } else if (name == "high-fall") {
    Pose p = shifted(standingPose(), {0.f, 0.f, 10.f});
    rd.initFrom(p.data(), kFacingY);
    rd.fallStart({0.f, 1.f, 0.f});
    rd.die(-1.f);
  } else if (name == "blast") {
    Pose p = standingPose();
    rd.initFrom(p.data(), kFacingY);
    rd.blast({-2.f, 0.f, 0.3f}, 8.f, 0.6f, 0.4f);
    rd.die(-1.f);
  } else if (name == "bail") {
    Pose p = standingPose();
    rd.initFrom(p.data(), kFacingY);
    rd.bail({0.f, 12.f, 0.f}, {0.f, 0.f, 0.f}, 3.f);
    rd.die(-1.f);
  } else if (name == "standing") {
    Pose p = standingPose();
    rd.initFrom(p.data(), kFacingY);
  } else if (name == "push-step") {
    Pose p = standingPose();
    rd.initFrom(p.data(), kFacingY);
    // Step 20 comes a third of a second in, so the body is first seen standing undisturbed.
    scene.pushAtStep = 20;
    scene.push = {0.4f, 1.4f, 0.f};
  } else if (name == "car-hit" || name == "car-push") {
    Pose p = standingPose();
    rd.initFrom(p.data(), kFacingY);
    const bool hit = name == "car-hit";
    scene.withCar = true;
    scene.carForward = {0.f, -1.f, 0.f};
    // 2.2 m is half the car's length as advance() passes it, so the added part is the gap between
    // its front and the body's origin. The hit starts 1.5 m off and covers that in 0.15 s at 10
    // m/s; the push starts 0.6 m off and takes 0.6 s.
    scene.carOrigin = {0.f, 2.2f + (hit ? 1.5f : 0.6f), 0.f};
    scene.carVelocity = scene.carForward * (hit ? 10.f : 1.f);
    rd.carGrabChance = 0.f;
  } else if (name == "burning") {
    Pose p = standingPose();
    rd.initFrom(p.data(), kFacingY);
    rd.setBurning(true);
  } else {
    return false;
  }
  return true;
}

// Runs one frame of kDt. The push and the car's state go in before step() so that this step feels
// them; the car moves on afterwards, so step 0 sees it at its starting place.
void advance(vok::Ragdoll& rd, Scene& scene, int stepIndex) {
  // Every body gets the same change of velocity whatever its mass, so the push carries the whole
  // figure along instead of bending it at one limb.
  if (stepIndex == scene.pushAtStep)
    for (btRigidBody* b : rd.bodies)
      b->setLinearVelocity(b->getLinearVelocity() + btVector3(scene.push.x, scene.push.y, scene.push.z));
  if (scene.withCar) {
    const V3 f = scene.carForward;
    const V3 right = vok::cross(f, {0.f, 0.f, 1.f});
    // The box is relative to the car's origin, which lies at the middle of its underside: 1.8 m
    // wide, 4.4 m long and 1.4 m high.
    rd.carSet(scene.carOrigin, right, f, {0.f, 0.f, 1.f}, scene.carVelocity, {-0.9f, -2.2f, 0.f},
              {0.9f, 2.2f, 1.4f});
  }
  rd.step(kDt);
  scene.carOrigin += scene.carVelocity * kDt;
}

void usage(std::FILE* to, const char* program) {
  std::fprintf(to,
               "usage: %s <folder> [scenario ... | all] [--moments N] [--seconds S]\n"
               "A ragdoll's pose over time, front and side, one PNG per scenario in <folder>\n"
               "(8 moments over 3 s unless told otherwise). Scenarios:\n",
               program);
  for (const Scenario& s : kScenarios) std::fprintf(to, "  %-10s %s\n", s.name, s.about);
}

// Exact match only. The pointer leads into the constant table, so it stays valid for the whole
// run; null means no such scenario.
const Scenario* findScenario(const std::string& name) {
  for (const Scenario& s : kScenarios) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

// Simulates one scenario from start to end, pausing at each moment to paint that column's two
// cells, then adds the title and writes the file. False means the PNG could not be written.
bool drawScenario(const Scenario& which, int moments, float seconds, const std::string& path) {
  // Large, and its world is its own: one a scenario.
  const std::unique_ptr<vok::Ragdoll> body = std::make_unique<vok::Ragdoll>();
  vok::Ragdoll& rd = *body;
  Scene scene;
  setUp(which.name, rd, scene);

  constexpr int kTitle = 24;
  Canvas canvas(kCellW * moments, kTitle + kCellH * 2);
  // Rounded, not cut, because 1/60 is inexact in a float and the quotient could land just under a
  // whole number; 3 s is 180 steps.
  const int totalSteps = std::max(0, static_cast<int>(std::lround(seconds / kDt)));
  int stepIndex = 0;
  for (int f = 0; f < moments; ++f) {
    // Spreads the moments evenly from step 0 to the last: 8 moments over 180 steps fall on 0, 25,
    // 51, 77, 102, 128, 154 and 180. A single moment shows the start, which also avoids dividing
    // by zero.
    const int wantStep = moments > 1 ? totalSteps * f / (moments - 1) : 0;
    // stepIndex carries over between moments, so the same simulation runs on and only the steps
    // still lacking are taken.
    for (; stepIndex < wantStep; ++stepIndex) advance(rd, scene, stepIndex);
    const btTransform& head = rd.bodies[vok::kBodyHead]->getCenterOfMassTransform();
    // Column 0 of the basis is the head body's own x axis in world space; half the segment's
    // length along it from the centre gives the end of the head.
    const btVector3 hx = head.getBasis().getColumn(0);
    const btVector3 he = head.getOrigin() + hx * (rd.segLen[vok::kBodyHead] / 2.f);
    const V3 headEnd = {he.x(), he.y(), he.z()};
    const CarBox car = carBoxOf(rd);
    // A mode outside 0 to 5 shows the first name instead of reading past the known entries.
    const char* mode = vok::g_ragdollModeNames[rd.mode < 0 || rd.mode > 5 ? 0 : rd.mode];
    for (bool front : {true, false}) {
      const int cellY = kTitle + (front ? 0 : kCellH);
      drawView(canvas, rd.points, headEnd, rd.groundZ, f * kCellW, cellY, front, car);
      labelCell(canvas, f * kCellW, cellY, stepIndex * kDt, mode, front);
    }
    std::printf("  moment %d: t = %.2f s, mode %s, pelvis (%.2f, %.2f, %.2f), landing speed %.2f\n", f,
                stepIndex * kDt, mode, rd.points[0].x, rd.points[0].y, rd.points[0].z, rd.landingSpeed);
  }
  const std::string title = std::string(which.name) + ": " + which.about +
                            ".  GRID 0.5 M.  LEFT LIMBS BLUE, RIGHT RED" +
                            (scene.withCar ? ", THE CAR GREY" : "");
  text::draw(canvas.pixels(), title, 6, 6, kTextScale, kInk);
  if (!png::write(path.c_str(), canvas.w, canvas.h, 3, canvas.px.data())) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  std::printf("wrote %s (%d x %d)\n", path.c_str(), canvas.w, canvas.h);
  return true;
}

}  // namespace

// Exits with 0 when every picture was written, 1 when one failed and 2 for a bad command line or
// folder.
int main(int argc, char** argv) {
  std::string folder;
  std::vector<const Scenario*> chosen;
  int moments = 8;
  float seconds = 3.f;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage(stdout, argv[0]);
      return 0;
    }
    if (arg == "--moments" || arg == "--seconds") {
      char* end = nullptr;
      const double v = i + 1 < argc ? std::strtod(argv[i + 1], &end) : 0;
      // end stays null when no value follows the option, and *end catches trailing characters as
      // in "8x". Writing !(v > 0) refuses NaN along with zero and negatives.
      if (!end || *end || !(v > 0) || v > 1000) {
        std::fprintf(stderr, "%s wants a positive number\n", arg.c_str());
        return 2;
      }
      ++i;
      // The fraction is cut, so 0.5 becomes 0 here; the call to drawScenario() raises that to 1.
      if (arg == "--moments") moments = static_cast<int>(v);
      if (arg == "--seconds") seconds = static_cast<float>(v);
    } else if (arg == "all") {
      for (const Scenario& s : kScenarios) chosen.push_back(&s);
    } else if (const Scenario* s = findScenario(arg)) {
      // Scenario names are tried before the folder, so the arguments may come in any order, but a
      // folder called blast has to be given as ./blast.
      chosen.push_back(s);
    } else if (folder.empty() && arg[0] != '-') {
      // Only the first unmatched word becomes the folder; a second one is reported as unknown,
      // which also catches misspelt scenarios.
      folder = arg;
    } else {
      std::fprintf(stderr, "unknown scenario or option \"%s\"\n", arg.c_str());
      usage(stderr, argv[0]);
      return 2;
    }
  }
  if (folder.empty()) {
    usage(stderr, argv[0]);
    return 2;
  }
  std::string dir, why;
  if (!outfolder::prepare(folder, &dir, &why)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return 2;
  }
  if (chosen.empty()) chosen.push_back(&kScenarios[0]);
  bool ok = true;
  for (const Scenario* s : chosen) {
    std::printf("%s: %s\n", s->name, s->about);
    // The call stands left of && so that the remaining scenarios are still drawn after one has
    // failed.
    ok = drawScenario(*s, std::max(1, moments), seconds, dir + "/" + s->name + ".png") && ok;
  }
  return ok ? 0 : 1;
}
