#include "menu_scene.h"

#include <cstdio>
#include <string>

#include "input.h"
#include "screen.h"
#include "world.h"

namespace hostsim {
namespace {

constexpr int kMenuKey = 122;  // F11, the menu key of a fresh ini
constexpr int kDown = 0x28, kUp = 0x26, kRight = 0x27, kLeft = 0x25;
// A plain background in place of the game's picture.
constexpr std::uint32_t kBackground = 0xFF5F7180;

// One press: the key goes down for a frame and comes up for the next.
void press(int vk, int times = 1) {
  for (int i = 0; i < times; ++i) {
    setKeyDown(vk, true);
    runFrame();
    setKeyDown(vk, false);
    runFrame();
  }
}

void picture(const SceneRun& run, const char* name) {
  runFrame();  // the screen as the menu now draws it
  const std::string path = run.dir + "/" + name;
  if (raster::writePng(screenPicture(kBackground), path)) {
    std::printf("hostsim: the menu at %dx%d in %s\n", screenWidth(), screenHeight(), path.c_str());
  } else {
    std::printf("hostsim: no picture of the menu (%s)\n", path.c_str());
    markSceneFailed();
  }
}

}  // namespace

void menuScene(const SceneRun& run) {
  runFrames(run.frames > 0 ? 10 : 0);
  press(kMenuKey);
  // Russian first, as a fresh ini has it: down to "Сила попадания" (the heading between is
  // skipped) and one step up.
  press(kDown, 5);
  press(kRight);
  picture(run, "menu-ru.png");
  // The step back, up to the language row and over to English; then far down the list (the
  // window scrolls), switching "Wounded stay down" off on the way.
  press(kLeft);
  press(kUp, 5);
  press(kRight);
  press(kDown, 21);
  press(kRight);
  press(kDown, 9);
  picture(run, "menu-en.png");
  press(kMenuKey);  // closing writes the changed ini
  std::printf("hostsim: menu closed; the log and Limpwright.ini are in %s\n", run.dir.c_str());
}

}  // namespace hostsim
