// The crash guard runs on whichever thread faults, inside the fault: it formats its line by hand
// into its own buffer (no allocation, no runtime formatter) and hands it to the log stream in one
// write followed by a flush. It never handles the exception and never changes the context.

#include <climits>
#include <cstring>

#include "core/log.h"
#include "core/settings.h"

namespace {

constexpr int kGameCrashesLogged = 2;

class CrashLine {
 public:
  CrashLine& text(const char* s) {
    while (*s && used_ < sizeof buffer_ - 1) buffer_[used_++] = *s++;
    return *this;
  }
  // Eight upper-case hex digits, as %08X.
  CrashLine& hex8(uint32_t value) {
    char digits[9];
    for (int i = 7; i >= 0; --i, value >>= 4) digits[i] = "0123456789ABCDEF"[value & 0xF];
    digits[8] = 0;
    return text(digits);
  }
  void write(FILE* log) {
    buffer_[used_++] = '\n';
    std::fwrite(buffer_, 1, used_, log);
    std::fflush(log);
  }

 private:
  char buffer_[512];
  size_t used_ = 0;
};

bool isGuardedCode(DWORD code) {
  return code == EXCEPTION_ACCESS_VIOLATION || code == EXCEPTION_ILLEGAL_INSTRUCTION ||
         code == EXCEPTION_INT_DIVIDE_BY_ZERO || code == EXCEPTION_STACK_OVERFLOW;
}

// Counts one game-code fault; true while it is among the first ones worth a line.
bool countGameCrash() {
  int before = __atomic_load_n(&g_gameCrashCount, __ATOMIC_RELAXED);
  while (before < INT_MAX && !__atomic_compare_exchange_n(&g_gameCrashCount, &before, before + 1, false,
                                                          __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
  return before < kGameCrashesLogged;
}

}  // namespace

LONG WINAPI crashGuard(EXCEPTION_POINTERS* info) {
  if (!info || !info->ExceptionRecord) return EXCEPTION_CONTINUE_SEARCH;
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  if (!isGuardedCode(code)) return EXCEPTION_CONTINUE_SEARCH;

  const uintptr_t at = reinterpret_cast<uintptr_t>(info->ExceptionRecord->ExceptionAddress);
  const uintptr_t base = g_imageBase;
  const bool inside = at - base < g_imageSize;
  const char* doing = g_doing;
  FILE* log = g_log;

  if (!inside) {
    if (code == EXCEPTION_ACCESS_VIOLATION && doing && countGameCrash() && log) {
      CrashLine()
          .text("CRASH in game code at ")
          .hex8(static_cast<uint32_t>(at))
          .text(" while Limpwright was doing: ")
          .text(doing)
          .text(" (please send this log)")
          .write(log);
    }
    return EXCEPTION_CONTINUE_SEARCH;
  }

  // Two threads may fault at once: only one logs.
  if (__atomic_exchange_n(&g_crashLogged, 1, __ATOMIC_ACQ_REL)) return EXCEPTION_CONTINUE_SEARCH;
  S.Enabled = 0;
  if (log) {
    CrashLine line;
    line.text("CRASH inside Limpwright ")
        .text(kPluginVersion)
        .text(": code ")
        .hex8(static_cast<uint32_t>(code))
        .text(" at +")
        .hex8(static_cast<uint32_t>(at - base))
        .text(" (base ")
        .hex8(static_cast<uint32_t>(base))
        .text(")");
    if (doing) line.text(" while doing: ").text(doing);
    line.write(log);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}
