// Files and folders.

#include <sys/stat.h>

#include "platform/win32.h"

extern "C" {

// Path attributes and folder creation on stat and mkdir; stat follows links, so a dangling one has
// no attributes.
DWORD WINAPI GetFileAttributesA(LPCSTR path) {
  struct stat info;
  if (!path || stat(path, &info) != 0) return INVALID_FILE_ATTRIBUTES;
  return S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

// FALSE also when the folder already exists; parents are not made.
BOOL WINAPI CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES) {
  return path && mkdir(path, 0777) == 0 ? TRUE : FALSE;
}

}  // extern "C"
