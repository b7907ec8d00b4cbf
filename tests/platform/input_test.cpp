// Key state and focus come from the loading program's exported functions.

#include <gtest/gtest.h>

#include "platform/win32.h"

namespace {
short g_keys[256];
void* g_window;
unsigned long g_windowProcess;
}  // namespace

// C linkage and default visibility keep the plain name exported, so it can be found by name. The
// mask keeps the index within the 256 entries.
extern "C" __attribute__((visibility("default"))) short lwStandInKeyState(int vk) {
  return g_keys[vk & 0xFF];
}
extern "C" __attribute__((visibility("default"))) void* lwStandInForegroundWindow() { return g_window; }
extern "C" __attribute__((visibility("default"))) unsigned long lwStandInWindowProcessId(void*) {
  return g_windowProcess;
}

namespace {

TEST(Input, KeysAndFocusComeFromTheLoadingProgram) {
  // As a short, 0x8001 is negative: the top bit means the key is down.
  g_keys[VK_F11] = static_cast<short>(0x8001);
  EXPECT_LT(GetAsyncKeyState(VK_F11), 0);
  EXPECT_EQ(GetAsyncKeyState(VK_SPACE), 0);

  EXPECT_EQ(GetForegroundWindow(), nullptr);
  int window = 0;
  g_window = &window;
  g_windowProcess = GetCurrentProcessId();
  HWND front = GetForegroundWindow();
  EXPECT_EQ(front, &window);
  DWORD process = 0;
  GetWindowThreadProcessId(front, &process);
  EXPECT_EQ(process, GetCurrentProcessId());
  g_windowProcess = GetCurrentProcessId() + 1;
  GetWindowThreadProcessId(front, &process);
  EXPECT_NE(process, GetCurrentProcessId());
  GetWindowThreadProcessId(nullptr, &process);
  EXPECT_EQ(process, 0u);
}

}  // namespace
