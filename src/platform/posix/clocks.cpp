// Clocks: the tick count and the performance counter from the program that loads the plugin when
// it offers them, found by name (the stand-in host counts its frames' milliseconds, and its tests
// move the counter), else on the monotonic clock; local time on the real-time clock.

#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <time.h>

#include "platform/win32.h"

namespace {

constexpr long long kNanosecondsPerSecond = 1000000000LL;

long long monotonicNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

using TickSource = unsigned long (*)();
using CounterSource = int64_t (*)();

struct ClockSources {
  TickSource tick;
  CounterSource counter;
  CounterSource frequency;
};

const ClockSources& sources() {
  static const ClockSources found = {
      reinterpret_cast<TickSource>(dlsym(RTLD_DEFAULT, "lwStandInTickCount")),
      reinterpret_cast<CounterSource>(dlsym(RTLD_DEFAULT, "lwStandInPerformanceCounter")),
      reinterpret_cast<CounterSource>(dlsym(RTLD_DEFAULT, "lwStandInPerformanceFrequency")),
  };
  return found;
}

}  // namespace

extern "C" {

// Milliseconds, wrapping at 2^32 as the Windows count does.
DWORD WINAPI GetTickCount(void) {
  if (const TickSource source = sources().tick) return static_cast<DWORD>(source());
  return static_cast<DWORD>(static_cast<unsigned long long>(monotonicNanoseconds() / 1000000));
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) return FALSE;
  const ClockSources& s = sources();
  count->QuadPart = s.counter && s.frequency ? s.counter() : monotonicNanoseconds();
  return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return FALSE;
  const ClockSources& s = sources();
  frequency->QuadPart = s.counter && s.frequency ? s.frequency() : kNanosecondsPerSecond;
  return TRUE;
}

void WINAPI GetLocalTime(LPSYSTEMTIME time) {
  if (!time) return;
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const time_t seconds = now.tv_sec;
  tm local;
  localtime_r(&seconds, &local);
  time->wYear = static_cast<WORD>(local.tm_year + 1900);
  time->wMonth = static_cast<WORD>(local.tm_mon + 1);
  time->wDayOfWeek = static_cast<WORD>(local.tm_wday);
  time->wDay = static_cast<WORD>(local.tm_mday);
  time->wHour = static_cast<WORD>(local.tm_hour);
  time->wMinute = static_cast<WORD>(local.tm_min);
  time->wSecond = static_cast<WORD>(local.tm_sec);
  time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

void WINAPI Sleep(DWORD milliseconds) {
  timespec left = {static_cast<time_t>(milliseconds / 1000),
                   static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // extern "C"
