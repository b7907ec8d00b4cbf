#include <cstring>

extern "C" __attribute__((visibility("default"))) int lwTestModuleAnswer() { return 42; }

// Uses the C library, so that its symbols are within reach of a lookup through this module.
extern "C" __attribute__((visibility("default"))) int lwTestModuleLength(const char* text) {
  return static_cast<int>(std::strlen(text));
}
