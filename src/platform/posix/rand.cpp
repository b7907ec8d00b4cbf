// The plugin's rand on Linux is the Windows runtime's: the same generator, one state per thread
// starting at seed 1, values 0..32767, so that both builds draw the same numbers. It stays hidden
// inside the shared object: neither the host nor anything else loaded binds to it.

#include <cstdlib>

namespace {
thread_local unsigned int t_randState = 1;
}

extern "C" {

__attribute__((visibility("hidden"))) void srand(unsigned int seed) noexcept { t_randState = seed; }

__attribute__((visibility("hidden"))) int rand(void) noexcept {
  t_randState = t_randState * 214013u + 2531011u;
  return static_cast<int>((t_randState >> 16) & 0x7FFFu);
}

}  // extern "C"
