// Draws a ragdoll's pose over time as a PNG strip: one column per sampled moment, the
// front view (x across, z up) above the side view (y across, z up). Each view follows
// the pelvis sideways; the ground is the dark line, the grid is 0.5 m.
//
//   ragdoll_pose_strip [scenario] [out.png] [frames] [seconds]
//   scenarios: dead-drop (default), high-fall, blast, bail, standing, push-step,
//   car-hit, car-push, burning; a car shows as its grey box
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include "common/png.h"
#include "poses.h"
#include "ragdoll/ragdoll.h"

using vok::V3;

namespace {

constexpr int kCellW = 220;
constexpr int kCellH = 280;
constexpr float kPixelsPerMetre = 100.f;
constexpr float kDt = 1.f / 60.f;

struct Rgb {
  std::uint8_t r, g, b;
};

struct Canvas {
  int w, h;
  std::vector<std::uint8_t> px;
  Canvas(int w_, int h_) : w(w_), h(h_), px(static_cast<std::size_t>(w_) * h_ * 3, 255) {}
  void set(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 3];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
  }
  // A capsule of radius r pixels around the segment (ax, ay)-(bx, by), clipped to a cell.
  void capsule(float ax, float ay, float bx, float by, float r, Rgb c, int x0, int y0, int x1, int y1) {
    int lx = std::max(x0, static_cast<int>(std::floor(std::min(ax, bx) - r)));
    int hx = std::min(x1 - 1, static_cast<int>(std::ceil(std::max(ax, bx) + r)));
    int ly = std::max(y0, static_cast<int>(std::floor(std::min(ay, by) - r)));
    int hy = std::min(y1 - 1, static_cast<int>(std::ceil(std::max(ay, by) + r)));
    const float dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
    for (int y = ly; y <= hy; ++y)
      for (int x = lx; x <= hx; ++x) {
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

CarBox carBoxOf(const vok::Ragdoll& rd) {
  CarBox box;
  if (!rd.carNear) return box;
  box.on = true;
  for (int i = 0; i < 8; ++i) {
    const float x = i & 1 ? rd.carBoxMax.x : rd.carBoxMin.x;
    const float y = i & 2 ? rd.carBoxMax.y : rd.carBoxMin.y;
    const float z = i & 4 ? rd.carBoxMax.z : rd.carBoxMin.z;
    box.corners[i] = rd.carOrigin + rd.carAxisX * x + rd.carAxisY * y + rd.carAxisZ * z;
  }
  return box;
}

void drawView(Canvas& c, const V3* pts, V3 headEnd, float groundZ, int cellX, int cellY, bool front,
              const CarBox& car = CarBox()) {
  const int x0 = cellX, y0 = cellY, x1 = cellX + kCellW, y1 = cellY + kCellH;
  auto across = [front](V3 p) { return front ? p.x : p.y; };
  const float centre = across(pts[vok::kPelvis]);
  // Keep the ground in view while the body is near it; follow a high body.
  float bottom = groundZ - 0.3f;
  if (pts[vok::kPelvis].z - bottom > 2.0f) bottom = pts[vok::kPelvis].z - 1.4f;
  auto sx = [&](V3 p) { return x0 + kCellW / 2.f + (across(p) - centre) * kPixelsPerMetre; };
  auto sy = [&](V3 p) { return y1 - (p.z - bottom) * kPixelsPerMetre; };

  // Grid every 0.5 m.
  const Rgb grid = {228, 228, 228};
  for (int k = -10; k <= 10; ++k) {
    float gx = x0 + kCellW / 2.f + (std::round(centre * 2.f) / 2.f + 0.5f * k - centre) * kPixelsPerMetre;
    if (gx >= x0 && gx < x1)
      for (int y = y0; y < y1; ++y) c.set(static_cast<int>(gx), y, grid);
  }
  for (float z = std::ceil(bottom * 2.f) / 2.f; z < bottom + kCellH / kPixelsPerMetre; z += 0.5f) {
    int gy = static_cast<int>(sy({0.f, 0.f, z}));
    if (gy < y0 || gy >= y1) continue;
    for (int x = x0; x < x1; ++x) c.set(x, gy, grid);
  }
  int groundY = static_cast<int>(sy({0.f, 0.f, groundZ}));
  for (int t = 0; t < 3; ++t)
    if (groundY + t >= y0 && groundY + t < y1)
      for (int x = x0; x < x1; ++x) c.set(x, groundY + t, {40, 40, 40});

  if (car.on) {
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
  for (int y = y0; y < y1; ++y) c.set(x0, y, {160, 160, 160});
}

// What happens to the ragdoll between two frames, besides its step.
struct Scene {
  bool withCar = false;
  V3 carOrigin = {}, carVelocity = {}, carForward = {0.f, 1.f, 0.f};
  int pushAtStep = -1;
  V3 push = {};
};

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
    scene.pushAtStep = 20;
    scene.push = {0.4f, 1.4f, 0.f};
  } else if (name == "car-hit" || name == "car-push") {
    Pose p = standingPose();
    rd.initFrom(p.data(), kFacingY);
    const bool hit = name == "car-hit";
    scene.withCar = true;
    scene.carForward = {0.f, -1.f, 0.f};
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

void advance(vok::Ragdoll& rd, Scene& scene, int stepIndex) {
  if (stepIndex == scene.pushAtStep)
    for (btRigidBody* b : rd.bodies)
      b->setLinearVelocity(b->getLinearVelocity() + btVector3(scene.push.x, scene.push.y, scene.push.z));
  if (scene.withCar) {
    const V3 f = scene.carForward;
    const V3 right = vok::cross(f, {0.f, 0.f, 1.f});
    rd.carSet(scene.carOrigin, right, f, {0.f, 0.f, 1.f}, scene.carVelocity, {-0.9f, -2.2f, 0.f},
              {0.9f, 2.2f, 1.4f});
  }
  rd.step(kDt);
  scene.carOrigin += scene.carVelocity * kDt;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string scenario = argc > 1 ? argv[1] : "dead-drop";
  const std::string out = argc > 2 ? argv[2] : scenario + ".png";
  const int frames = argc > 3 ? std::max(1, std::atoi(argv[3])) : 8;
  const float seconds = argc > 4 ? static_cast<float>(std::atof(argv[4])) : 3.f;

  static vok::Ragdoll rd;
  Scene scene;
  if (!setUp(scenario, rd, scene)) {
    std::fprintf(stderr,
                 "unknown scenario '%s' (dead-drop, high-fall, blast, bail, standing, push-step, car-hit, "
                 "car-push, burning)\n",
                 scenario.c_str());
    return 2;
  }

  Canvas canvas(kCellW * frames, kCellH * 2);
  const int totalSteps = std::max(0, static_cast<int>(std::lround(seconds / kDt)));
  int stepIndex = 0;
  for (int f = 0; f < frames; ++f) {
    const int wantStep = frames > 1 ? totalSteps * f / (frames - 1) : 0;
    for (; stepIndex < wantStep; ++stepIndex) advance(rd, scene, stepIndex);
    const btTransform& head = rd.bodies[vok::kBodyHead]->getCenterOfMassTransform();
    const btVector3 hx = head.getBasis().getColumn(0);
    const btVector3 he = head.getOrigin() + hx * (rd.segLen[vok::kBodyHead] / 2.f);
    const V3 headEnd = {he.x(), he.y(), he.z()};
    const CarBox car = carBoxOf(rd);
    drawView(canvas, rd.points, headEnd, rd.groundZ, f * kCellW, 0, true, car);
    drawView(canvas, rd.points, headEnd, rd.groundZ, f * kCellW, kCellH, false, car);
    std::printf("frame %d: t = %.2f s, mode %s, pelvis (%.2f, %.2f, %.2f), landing speed %.2f\n", f,
                stepIndex * kDt, vok::g_ragdollModeNames[rd.mode < 0 || rd.mode > 5 ? 0 : rd.mode],
                rd.points[0].x, rd.points[0].y, rd.points[0].z, rd.landingSpeed);
  }
  if (!png::write(out.c_str(), canvas.w, canvas.h, 3, canvas.px.data())) {
    std::fprintf(stderr, "cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("wrote %s (%d x %d)\n", out.c_str(), canvas.w, canvas.h);
  return 0;
}
