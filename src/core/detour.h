#pragma once
// Patching the host's code: a detour puts a jump to a handler over a routine's first
// instructions and keeps those instructions in a trampoline, through which the handler still
// runs the routine. Nothing is ever unpatched.
#include <cstdint>

// Bytes of one trampoline: the stolen instructions and a jump back behind them.
constexpr int kTrampolineSize = 32;

// Detours the `length` bytes (5..10) at `site` to `handler`, provided they are exactly
// `expected`. Returns the trampoline, or null when the row was not installed, each cause with its
// own log line and the site left as it was: a length outside 5..10, different bytes, no memory for
// the trampoline, or no write access to the site (the trampoline is given back). The stolen bytes
// are copied unchanged, so they must hold no relative branch.
void* installDetour(std::uintptr_t site, const std::uint8_t* expected, int length, const void* handler);

// Points the 5-byte relative jump at `site` to `handler` instead. Returns the jump's old
// target, where the handler goes on; null when the site holds no jump or cannot be made writable
// (each logged).
void* retargetJump(std::uintptr_t site, const void* handler);
