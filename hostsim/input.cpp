#include "input.h"

#include <unistd.h>

#include <cstdint>

namespace hostsim {
namespace {

bool g_down[256];
Focus g_focus = Focus::Game;
// The two windows that can be in front: the game's and another program's.
int g_gameWindow, g_otherWindow;

}  // namespace

void setKeyDown(int vk, bool down) { g_down[vk & 0xFF] = down; }

void releaseAllKeys() {
  for (bool& d : g_down) d = false;
}

void setFocus(Focus focus) { g_focus = focus; }

void resetInput() {
  releaseAllKeys();
  g_focus = Focus::Game;
}

}  // namespace hostsim

// What the plugin's platform layer finds by name in the program that loaded it.
extern "C" __attribute__((visibility("default"))) short lwStandInKeyState(int vk) {
  return hostsim::g_down[vk & 0xFF] ? static_cast<short>(0x8000) : 0;
}

extern "C" __attribute__((visibility("default"))) void* lwStandInForegroundWindow() {
  using namespace hostsim;
  switch (g_focus) {
    case Focus::Game: return &g_gameWindow;
    case Focus::OtherProgram: return &g_otherWindow;
    case Focus::NoWindow: break;
  }
  return nullptr;
}

extern "C" __attribute__((visibility("default"))) unsigned long lwStandInWindowProcessId(void* window) {
  const unsigned long self = static_cast<unsigned long>(getpid());
  return window == &hostsim::g_gameWindow ? self : self + 1;
}
