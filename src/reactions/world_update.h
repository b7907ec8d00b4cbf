#pragma once
// The per-frame world update hook's state: once per frame number, and a gap of more than 30
// frames since the last enabled update counts as a pause.
#include <cstdint>

extern std::uint32_t g_tickFrame;
extern std::uint32_t g_lastWorkFrame;
extern std::uint8_t g_texThreadStarted;

// A gap of more than this many frames since the last enabled world update is a pause.
constexpr std::uint32_t kPauseFrames = 30;
