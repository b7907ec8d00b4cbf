/*
 * Draws scene pictures and lays them out on one sheet. scenePanel() renders a panel, panelWords()
 * labels it, and SceneSheet copies finished panels into a grid under a title band, then saves the
 * sheet as a PNG.
 */
#include "scene_sheet.h"

#include <cstdio>

#include "common/text.h"
#include "scenes.h"

namespace hostsim {
namespace {

constexpr int kGap = 6, kTextScale = 2;
constexpr std::uint32_t kBackground = 0xFF5E6E7Cu, kSheet = 0xFF202020u;
constexpr std::uint32_t kInk = 0xFF1E1E1Eu, kGrey = 0xFF505050u, kPaper = 0xFFF4F4F4u;

}  // namespace

raster::Target scenePanel(int width, int height, const raster::Camera& camera, Vec3 ground,
                          const std::function<void(raster::Target&, const PedLight&)>& draw) {
  raster::Target t = raster::makeTarget(width, height, true);
  raster::clear(t, kBackground);
  drawGround(t, camera, ground, 4.0f);
  PedLight light;
  // Points from the scene back towards the camera, shifted by a fixed offset, so the lit side
  // stays in view wherever the camera stands.
  light.toLight = unit(camera.forward * -1.0f + Vec3{0.25f, 0, 0.7f});
  draw(t, light);
  return t;
}

void panelWords(raster::Target& panel, const std::string& first, const std::string& second) {
  const text::ArgbWords words{panel.color.data(), panel.width, panel.height};
  text::label(words, first, 4, 4, kTextScale, kInk, kPaper);
  if (!second.empty())
    text::label(words, second, 4, 4 + text::height(first, kTextScale) + 4 * kTextScale, kTextScale, kGrey,
                kPaper);
}

// A gap goes before each column and after the last: two columns of 100 need 6 + 2 * 106 = 218
// pixels.
SceneSheet::SceneSheet(int columns, int rows, int panelWidth, int panelHeight, int titleHeight, int bar)
    : panelW_(panelWidth),
      panelH_(panelHeight),
      titleH_(titleHeight),
      bar_(bar),
      sheet_(raster::makeTarget(kGap + columns * (panelWidth + kGap),
                                titleHeight + kGap + rows * (panelHeight + bar + kGap), false)) {
  raster::clear(sheet_, kSheet);
}

void SceneSheet::title(const std::string& words) {
  const text::ArgbWords sheetWords{sheet_.color.data(), sheet_.width, sheet_.height};
  // Clears the whole band first, so a second title replaces the first.
  text::fill(sheetWords, 0, 0, sheet_.width, titleH_, kPaper);
  text::draw(sheetWords, words, 6, 6, kTextScale, kInk);
}

// The colour bar sits above the panel. The panel must be no larger than the size given to the
// constructor, as the copy runs over the panel's own size. Column 1 with width 100 starts at x =
// 112.
void SceneSheet::place(int column, int row, const raster::Target& panel, std::uint32_t barColor) {
  const int x0 = kGap + column * (panelW_ + kGap);
  const int y0 = titleH_ + kGap + row * (panelH_ + bar_ + kGap);
  for (int y = 0; y < bar_; ++y)
    for (int x = 0; x < panelW_; ++x)
      sheet_.color[static_cast<std::size_t>(y0 + y) * sheet_.width + x0 + x] = barColor;
  for (int y = 0; y < panel.height; ++y)
    for (int x = 0; x < panel.width; ++x)
      sheet_.color[static_cast<std::size_t>(y0 + bar_ + y) * sheet_.width + x0 + x] = panel.at(x, y);
}

bool SceneSheet::write(const std::string& path) const {
  if (raster::writePng(sheet_, path)) return true;
  std::printf("hostsim: no picture (%s)\n", path.c_str());
  // A picture that could not be written fails the scene, even if the caller ignores the result.
  markSceneFailed();
  return false;
}

}  // namespace hostsim
