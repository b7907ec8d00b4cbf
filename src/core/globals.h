#pragma once
// The plugin's global tables are built by one static initialiser (core/globals.cpp), which also
// registers their exit handlers. This record says which handlers were registered and which ran,
// in order, so that a test can watch the exit.
constexpr int kExitLogSize = 16;

struct ExitLog {
  const char* registered[kExitLogSize];
  int registeredCount;
  const char* ran[kExitLogSize];
  int ranCount;
};
extern ExitLog g_exitLog;
