#pragma once
// The picture of a scene: panels of one size in rows under a band of title words, each panel a
// view of the scene's peds from a camera of its own, with its words in its top left corner and,
// on a sheet with bars, a bar of its row's colour over it.
#include <cstdint>
#include <functional>
#include <string>

#include "hostmath.h"
#include "ped_render.h"
#include "raster.h"

namespace hostsim {

// A panel: the background, the ground 4 m round `ground`, and what `draw` puts in with a light
// from over the viewer's shoulder, so that every view shows its side of the body.
raster::Target scenePanel(int width, int height, const raster::Camera& camera, Vec3 ground,
                          const std::function<void(raster::Target&, const PedLight&)>& draw);
// The panel's words: `first` in ink and, when given, `second` in grey under it.
void panelWords(raster::Target& panel, const std::string& first, const std::string& second = {});

class SceneSheet {
 public:
  // `bar`: the height of the bar over each panel; 0 puts none.
  SceneSheet(int columns, int rows, int panelWidth, int panelHeight, int titleHeight, int bar = 0);

  void title(const std::string& words);
  void place(int column, int row, const raster::Target& panel, std::uint32_t barColor = 0);
  // False, with a line saying so and the scene marked failed, when the PNG cannot be written.
  bool write(const std::string& path) const;

 private:
  int panelW_, panelH_, titleH_, bar_;
  raster::Target sheet_;
};

}  // namespace hostsim
