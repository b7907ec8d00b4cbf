#pragma once
// The keyboard and the window focus as the plugin reads them (GetAsyncKeyState,
// GetForegroundWindow, GetWindowThreadProcessId): keys are up and the game's window is in
// front until a test says otherwise.
namespace hostsim {

void setKeyDown(int vk, bool down);
void releaseAllKeys();

enum class Focus { Game, OtherProgram, NoWindow };
void setFocus(Focus focus);

// Back to no key held and the game in front (buildHost does this too).
void resetInput();

}  // namespace hostsim
