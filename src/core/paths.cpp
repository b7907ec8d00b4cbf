#include "core/paths.h"

#include <cstdio>
#include <cstring>

char g_pluginDir[kMaxPath];

bool moduleFolder(HMODULE module, char (&dir)[kMaxPath]) {
  // A name that fills the buffer may have been cut: it is refused, never used.
  const DWORD length = GetModuleFileNameA(module, dir, kMaxPath);
  if (length == 0 || length >= static_cast<DWORD>(kMaxPath)) {
    dir[0] = 0;
    return false;
  }
  if (char* last = std::strrchr(dir, kPathSeparator)) last[1] = 0;
  return true;
}

bool joinPath(char (&out)[kMaxPath], const char* dir, const char* name) {
  const int length = dir && dir[0] ? std::snprintf(out, kMaxPath, "%s%s", dir, name) : -1;
  if (length < 0 || length >= kMaxPath) {
    out[0] = 0;
    return false;
  }
  return true;
}
