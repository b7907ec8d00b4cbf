#pragma once
// The system under the game, as the plugin's threads and events meet it: a test can make it
// refuse new threads or events, as a process out of them would.
namespace hostsim {

// While set, every CreateThread (or CreateEventA) of the plugin fails. buildHost clears both.
void setThreadsRefused(bool refused);
void setEventsRefused(bool refused);
// The plugin's CreateThread calls that the system did not refuse, since the host was built.
int threadsGranted();

void resetSystem();

}  // namespace hostsim
