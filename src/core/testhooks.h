#pragma once
// A test-only entry of the Linux build (compiled in when LW_TEST_ENTRY is defined): makes a chosen
// hardware fault inside the plugin's own code, so that tests can watch the crash guard on the
// loaded plugin. Look it up with dlsym(plugin, "lwTestFault").

#include "platform/win32.h"

enum class TestFault : int {
  accessViolation = 1,     // a write through a null pointer
  divideByZero = 2,        // an integer division by zero
  illegalInstruction = 3,  // ud2
  stackOverflow = 4,       // unbounded recursion
  callOutside = 5,         // calls `outside`: a fault there lies in the game's code, not the plugin's
};

#if defined(LW_TEST_ENTRY)
// Sets g_doing to `doing` (may be null), then makes the fault. Returns only for an unknown kind, or
// when `outside` returns.
extern "C" LW_EXPORT void lwTestFault(int kind, const char* doing, void (*outside)());
#endif
