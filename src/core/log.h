#pragma once
// The plugin's log, the budget of soft internal faults, and the crash guard.

#include <cstdint>
#include <cstdio>

#include "platform/win32.h"

// The log stream; null when the file did not open, and then every line is dropped.
extern FILE* g_log;
// Lines written through logLine since the start; never reset.
extern int g_logLines;
// Soft faults counted since the start; never reset.
extern int g_faultCount;
// The host work in progress during which a fault in the game's code is worth logging; null when none.
// Volatile because the crash guard reads it in the middle of a fault: a writer whose risky work is
// inline code rather than a call also puts std::atomic_signal_fence after setting it, so that the
// store cannot sink past that work.
extern const char* volatile g_doing;
// Set once a crash inside the plugin has been logged.
extern unsigned char g_crashLogged;
// Access violations in the game's code seen while g_doing was set.
extern int g_gameCrashCount;
// The plugin's own image, [g_imageBase, g_imageBase + g_imageSize): a fault there is the plugin's.
extern uintptr_t g_imageBase;
extern uint32_t g_imageSize;

// One printf-style line and a newline. Silent without a log and once S.LogLineCap lines are
// written. Pointers (%p) print as eight upper-case hex digits on every build. The Windows build
// formats with the system runtime, so its compiler checks formats against that runtime's rules.
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Counts one soft fault; when the budget S.MaxFaults is spent the plugin switches itself off.
void countFault(const char* text);

// The vectored exception handler: logs a crash inside the plugin once and switches it off, logs the
// first two access violations in the game's code while g_doing is set; never handles anything.
LONG WINAPI crashGuard(EXCEPTION_POINTERS* info);

// Copies `format` into `out` with every %p conversion written as %08X, so that the C runtimes of
// both builds print pointers alike (the pointer is passed on as it is: both builds are 32-bit).
// Returns `out`, or `format` itself when the copy does not fit.
const char* hexPointerFormat(const char* format, char* out, size_t size);

// The version in the start line and the crash line.
constexpr char kPluginVersion[] = "0.13.2";
