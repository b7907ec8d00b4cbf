/*
 * Formats log lines and keeps the budget of soft faults. Each line's format passes through
 * hexPointerFormat into a stack buffer before vfprintf consumes the arguments unchanged. Fault
 * reports use the same path, so they count towards the line cap, yet faults are still counted once
 * the log is full or absent.
 */
#include "core/log.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstring>

#include "core/settings.h"

static_assert(sizeof(void*) == sizeof(unsigned int), "pointers are passed on to %08X as they are");

FILE* g_log;
int g_logLines;
int g_faultCount;
const char* volatile g_doing;
unsigned char g_crashLogged;
int g_gameCrashCount;
uintptr_t g_imageBase;
uint32_t g_imageSize;

namespace {
// Every one of the first lines reaches the file at once; later lines only every tenth.
constexpr int kFlushEachLineUpTo = 80;
constexpr int kFlushEvery = 10;
}  // namespace

const char* hexPointerFormat(const char* format, char* out, size_t size) {
  size_t used = 0;
  auto put = [&](const char* from, size_t length) {
    // The >= keeps a byte for the terminator: a 512-byte buffer takes at most 511 characters.
    if (used + length >= size) return false;
    std::memcpy(out + used, from, length);
    used += length;
    return true;
  };
  for (const char* p = format; *p;) {
    if (*p != '%') {
      if (!put(p++, 1)) return format;
      continue;
    }
    const char* spec = p++;
    if (*p == '%') {
      // Copied as a pair, so the p in "%%p" stays plain text.
      if (!put("%%", 2)) return format;
      ++p;
      continue;
    }
    bool starred = false;
    while (*p && std::strchr("-+ #0'", *p)) ++p;
    while (*p == '*' || std::isdigit(static_cast<unsigned char>(*p))) starred |= *p++ == '*';
    if (*p == '.') {
      ++p;
      while (*p == '*' || std::isdigit(static_cast<unsigned char>(*p))) starred |= *p++ == '*';
    }
    while (*p && std::strchr("hlLqjzt", *p)) ++p;
    if (*p == 'I') {  // the Windows runtime's I32 and I64 sizes
      ++p;
      while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    }
    // A starred width or precision takes an argument of its own: such a %p stays as it is.
    if (*p == 'p' && !starred) {
      // Flags and width are dropped: "%-12p" also becomes "%08X".
      if (!put("%08X", 4)) return format;
      ++p;
      continue;
    }
    // A format that ends inside a conversion leaves p on the terminator, which must not be stepped
    // over.
    if (*p) ++p;
    if (!put(spec, static_cast<size_t>(p - spec))) return format;
  }
  out[used] = 0;
  return out;
}

void logLine(const char* format, ...) {
  if (!g_log || g_logLines >= S.LogLineCap) return;
  char rewritten[512];
  const char* fixedFormat = hexPointerFormat(format, rewritten, sizeof rewritten);
  va_list args;
  va_start(args, format);
  std::vfprintf(g_log, fixedFormat, args);
  va_end(args);
  std::fputc('\n', g_log);
  // The count here excludes the current line: 0 to 79 flush each time, then 80, 90 and so on,
  // leaving up to nine lines buffered between flushes.
  if (g_logLines < kFlushEachLineUpTo || g_logLines % kFlushEvery == 0) std::fflush(g_log);
  ++g_logLines;
}

void countFault(const char* text) {
  if (g_faultCount < INT_MAX) ++g_faultCount;
  logLine("fault %d/%d: %s", g_faultCount, S.MaxFaults, text);
  // Testing Enabled keeps the switch-off message from repeating with each later fault while the
  // plugin stays off.
  if (g_faultCount >= S.MaxFaults && S.Enabled) {
    S.Enabled = 0;
    logLine("too many internal errors, Limpwright switched off for this session");
  }
}
