#include "system.h"

#include <atomic>
#include <cstring>

namespace hostsim {

// Read from whichever thread of the plugin creates one.
std::atomic<bool> g_threadsRefused{false};
std::atomic<bool> g_eventsRefused{false};
std::atomic<int> g_threadsGranted{0};

void setThreadsRefused(bool refused) { g_threadsRefused.store(refused); }
void setEventsRefused(bool refused) { g_eventsRefused.store(refused); }

int threadsGranted() { return g_threadsGranted.load(); }

void resetSystem() {
  g_threadsGranted.store(0);
  g_threadsRefused.store(false);
  g_eventsRefused.store(false);
}

}  // namespace hostsim

// The plugin's CreateThread and CreateEventA on Linux ask the program that loaded it, by name.
extern "C" __attribute__((visibility("default"))) int lwStandInRefuseCreate(const char* what) {
  if (std::strcmp(what, "thread") == 0) {
    if (hostsim::g_threadsRefused.load()) return 1;
    hostsim::g_threadsGranted.fetch_add(1);
    return 0;
  }
  if (std::strcmp(what, "event") == 0) return hostsim::g_eventsRefused.load() ? 1 : 0;
  return 0;
}
