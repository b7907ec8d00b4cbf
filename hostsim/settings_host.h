#pragma once
// The settings host that another plugin of the game would be: the stand-in's own module
// (settings_host/knobcabinet.*), loaded under the host's file name so that the plugin finds it by
// module name, answering as the test chose. Without a load, the host is absent.
#include <string>

#include "settings_host/knobcabinet.h"

namespace hostsim {

// Loads the module at `path` (the build's Knobcabinet.asi) and sets how it answers.
bool loadSettingsHost(const std::string& path, knobcabinet::Mode mode, std::string* error = nullptr);
bool settingsHostLoaded();
// What the host was given; null before a load.
const knobcabinet::Record* settingsHostRecord();
// The host asks the plugin to save: its save callback's result, -1 without one.
int settingsHostSave();

}  // namespace hostsim
