/*
 * Turns moments of a running scene into one picture. sceneShot has to be called in the frame it is
 * to show, because it copies each ped's skeleton as drawn; sceneStrip can run later and skins the
 * bodies from those copies. It renders each moment twice, from two sides, into a panel of its own
 * and copies the panels into a grid under a title band. Geometry and materials are read from the
 * peds only when the strip is drawn, so the peds must still exist then.
 */
#include "hit_pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "clumps.h"
#include "common/text.h"
#include "engine.h"
#include "queries.h"
#include "raster.h"

namespace hostsim {
namespace {

constexpr int kPanelWidth = 300, kPanelHeight = 300;
constexpr int kBarHeight = 6;
constexpr std::uint32_t kSky = 0xFFB4C8DC, kGround = 0xFF5C6852, kRule = 0xFF282828;
constexpr std::uint32_t kBar = 0xFFAA1E1E, kTrail = 0xFFD86A00, kThing = 0xFF101010;
constexpr float kTrailDot = 0.035f, kThingSize = 0.09f;  // metres
constexpr int kTitleHeight = 24, kTextScale = 2;
constexpr std::uint32_t kInk = 0xFF1E1E1E, kPaper = 0xFFF4F4F4;

// Each channel is capped at 255, so a light above 1 cannot spill into the next colour; the
// material's own alpha is ignored.
std::uint32_t shaded(const MaterialInfo& m, float light) {
  const auto channel = [&](int i) { return static_cast<std::uint32_t>(std::min(255.0f, m.rgba[i] * light)); };
  return 0xFF000000u | (channel(0) << 16) | (channel(1) << 8) | channel(2);
}

void fill(raster::Target& t, int x0, int y0, int w, int h, std::uint32_t color) {
  for (int y = std::max(0, y0); y < std::min(t.height, y0 + h); ++y) {
    for (int x = std::max(0, x0); x < std::min(t.width, x0 + w); ++x)
      t.color[static_cast<std::size_t>(y) * t.width + x] = color;
  }
}

// A square of `size` metres about the point, facing the camera, in front of what is at its depth.
void mark(raster::Target& t, const raster::Camera& cam, Vec3 p, float size, std::uint32_t color) {
  raster::Vertex v;
  if (!raster::project(cam, p, &v)) return;
  // At a focal of 100 pixels a metre, a thing of 0.09 m gives 4.5, cut to 4, so a square of 8
  // pixels; the minimum of 1 keeps a tiny dot visible.
  const int half = std::max(1, static_cast<int>(size * cam.focal * 0.5f));
  fill(t, static_cast<int>(v.x) - half, static_cast<int>(v.y) - half, 2 * half, 2 * half, color);
}

void drawBody(raster::Target& t, const raster::Camera& cam, const SceneBody& body) {
  SkinnedGeometry g;
  if (!readSkinnedGeometry(pedGeometry(body.ped), &g)) return;
  const std::vector<Vec3> p = skinnedPositions(body.ped, body.nodes);
  if (p.empty()) return;
  std::vector<MaterialInfo> materials;
  for (std::uint32_t m : g.materials) materials.push_back(materialInfo(m));
  const Vec3 light = unit(cam.forward * -0.8f + cam.right * -0.35f + Vec3{0, 0, 0.6f});
  raster::State state;
  state.depthTest = state.depthWrite = true;
  for (int i = 0; i < g.triangleCount; ++i) {
    const std::uint16_t* tri = g.triangles + 4 * i;
    if (tri[0] >= p.size() || tri[1] >= p.size() || tri[2] >= p.size()) continue;
    const Vec3 a = p[tri[0]], b = p[tri[1]], c = p[tri[2]];
    const Vec3 n = unit(cross(b - a, c - a));
    // The absolute value lights a face the same from both sides, so the winding of its corners
    // does not matter: edge-on to the light gives 0.35, square to it 1.
    const float l = 0.35f + 0.65f * std::max(0.0f, std::fabs(dot(n, light)));
    // The fourth word is the material's index; one outside the list shows as magenta instead of
    // reading past the end.
    const std::uint32_t color = tri[3] < materials.size() ? shaded(materials[tri[3]], l) : 0xFFFF00FFu;
    raster::drawWorldTriangle(t, state, cam, {a, color}, {b, color}, {c, color});
  }
}

}  // namespace

SceneShot sceneShot(const std::vector<std::uint32_t>& peds, float seconds) {
  SceneShot shot;
  shot.seconds = seconds;
  for (std::uint32_t ped : peds) {
    const PoseRecord& drawn = poseAt(ped, PoseMoment::Drawn);
    shot.bodies.push_back({ped, std::vector<Mat>(drawn.nodes, drawn.nodes + drawn.count)});
  }
  return shot;
}

Picture sceneStrip(const std::vector<SceneShot>& shots, const Mat& view, Vec3 centre, float metresAcross,
                   const std::string& title) {
  Picture pic;
  if (shots.empty()) return pic;
  const int columns = static_cast<int>(shots.size());
  raster::Target all = raster::makeTarget(kPanelWidth * columns, kTitleHeight + 2 * kPanelHeight, false);
  const float ppm = kPanelWidth / metresAcross;
  bool found = false;
  // Where no ground is found, a level one metre below the centre takes its place for aiming, and
  // no ground is filled in unless seen from above. At 3 m across there are 100 pixels a metre: the
  // camera aims 1.35 - 0.1 = 1.25 m above the floor, so the ground line falls 125 pixels below the
  // panel's middle.
  const float floor = groundUnder(centre, &found);
  // Ground low in the panel, a little of it showing under the soles.
  const Vec3 look = {centre.x, centre.y,
                     (found ? floor : centre.z - 1.0f) + 0.45f * kPanelHeight / ppm - 0.1f};
  // The camera looks against the view's forward row to see its front, then against its right row
  // to see that side.
  const Vec3 forwardRows[2] = {applyDir(view, {0, -1, 0}), applyDir(view, {-1, 0, 0})};
  // A view whose front looks down sees the ground under everything, and says so in its label.
  const bool fromAbove = unit(forwardRows[0]).z < -0.9f;
  // A last moment at zero would make the bar divide by zero. With 4 s as the last, a shot at 1 s
  // gets a bar of 292 / 4 = 73 pixels.
  const float last = shots.back().seconds > 0 ? shots.back().seconds : 1.0f;
  for (int i = 0; i < columns; ++i) {
    for (int row = 0; row < 2; ++row) {
      raster::Target panel = raster::makeTarget(kPanelWidth, kPanelHeight, true);
      raster::clear(panel, kSky);
      const raster::Camera cam = raster::orthoView(look, forwardRows[row], ppm, kPanelWidth, kPanelHeight);
      raster::Vertex g;
      if (row == 0 && fromAbove)
        raster::clear(panel, kGround);
      else if (found && raster::project(cam, {look.x, look.y, floor}, &g))
        fill(panel, 0, static_cast<int>(g.y), kPanelWidth, kPanelHeight, kGround);
      for (const SceneBody& b : shots[i].bodies) drawBody(panel, cam, b);
      const std::vector<Vec3>& trail = shots[i].trail;
      // Marks come after the bodies and write colour without a depth check, so the path shows even
      // where it runs behind a body; the newest point is drawn last and covers the dots near it.
      for (std::size_t k = 0; k < trail.size(); ++k) {
        const bool now = k + 1 == trail.size();
        mark(panel, cam, trail[k], now ? kThingSize : kTrailDot, now ? kThing : kTrail);
      }
      const int filled = static_cast<int>((kPanelWidth - 8) * std::min(1.0f, shots[i].seconds / last));
      fill(panel, 4, 3, filled, kBarHeight, kBar);
      const text::ArgbWords words{panel.color.data(), panel.width, panel.height};
      char when[32];
      std::snprintf(when, sizeof when, "%.2f S", shots[i].seconds);
      const int w = text::label(words, when, 4, 12, kTextScale, kInk, kPaper);
      text::label(words, row == 0 ? (fromAbove ? "ABOVE" : "FRONT") : "SIDE", 4 + w + 6, 12, kTextScale,
                  0xFF505050, kPaper);
      fill(panel, kPanelWidth - 1, 0, 1, kPanelHeight, kRule);
      fill(panel, 0, kPanelHeight - 1, kPanelWidth, 1, kRule);
      for (int y = 0; y < kPanelHeight; ++y) {
        for (int x = 0; x < kPanelWidth; ++x)
          all.color[static_cast<std::size_t>(kTitleHeight + row * kPanelHeight + y) * all.width +
                    i * kPanelWidth + x] = panel.at(x, y);
      }
    }
  }
  const text::ArgbWords words{all.color.data(), all.width, all.height};
  text::fill(words, 0, 0, all.width, kTitleHeight, kPaper);
  char scale[96];
  std::snprintf(scale, sizeof scale, "%s, RIGHT SIDE BELOW, EACH PANEL %.1f M ACROSS, TIMES SINCE THE EVENT",
                fromAbove ? "FROM ABOVE ON TOP" : "FRONT ABOVE", metresAcross);
  text::draw(words, title.empty() ? std::string(scale) : title + ".  " + scale, 6, 6, kTextScale, kInk);
  pic.width = all.width;
  pic.height = all.height;
  pic.rgb = raster::rgbBytes(all);
  return pic;
}

}  // namespace hostsim
