// Keyboard, mouse and window focus come from the program that loads the plugin (the stand-in
// host), found by name at run time so that the plugin needs nothing of it at link time.

#include <dlfcn.h>
#include <unistd.h>

#include "platform/win32.h"

namespace {

using KeyStateSource = short (*)(int vk);
using ForegroundSource = void* (*)();
using WindowProcessSource = unsigned long (*)(void* window);

struct InputSources {
  KeyStateSource keyState;
  ForegroundSource foreground;
  WindowProcessSource windowProcess;
};

const InputSources& sources() {
  static const InputSources found = {
      reinterpret_cast<KeyStateSource>(dlsym(RTLD_DEFAULT, "lwStandInKeyState")),
      reinterpret_cast<ForegroundSource>(dlsym(RTLD_DEFAULT, "lwStandInForegroundWindow")),
      reinterpret_cast<WindowProcessSource>(dlsym(RTLD_DEFAULT, "lwStandInWindowProcessId")),
  };
  return found;
}

}  // namespace

extern "C" {

SHORT WINAPI GetAsyncKeyState(int vk) {
  const KeyStateSource source = sources().keyState;
  return source ? source(vk) : 0;
}

HWND WINAPI GetForegroundWindow(void) {
  const ForegroundSource source = sources().foreground;
  return source ? source() : nullptr;
}

DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD processId) {
  if (!window) {
    if (processId) *processId = 0;
    return 0;
  }
  const WindowProcessSource source = sources().windowProcess;
  const DWORD process = source ? static_cast<DWORD>(source(window)) : static_cast<DWORD>(getpid());
  if (processId) *processId = process;
  // The window's thread: the process's main thread stands in for it.
  return process;
}

}  // extern "C"
