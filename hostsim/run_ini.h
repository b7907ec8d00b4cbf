#pragma once
// The ini a run of the stand-in's program loads the plugin with: the user's own file in the run's
// folder is kept; the settings a scene needs and the diagnostic lines asked for on the command
// line are laid over it for that run alone.
#include <string>
#include <utility>
#include <vector>

namespace hostsim {

using Setting = std::pair<std::string, std::string>;  // key, value

// "Key=value" lines (a scene's settings) as settings; lines without '=' are left out.
std::vector<Setting> settingsOf(const char* lines);

// `ini` with each setting in its [Limpwright] section: the key's line replaced, or added under
// the section's header, or the section added when there is none. Every other line stays.
std::string withSettings(const std::string& ini, const std::vector<Setting>& settings);

// The settings in the folder's Limpwright.ini while it lives; the file as it was (or no file)
// after.
class SettingsForRun {
 public:
  SettingsForRun(const std::string& dir, const std::vector<Setting>& settings);
  ~SettingsForRun();
  SettingsForRun(const SettingsForRun&) = delete;
  SettingsForRun& operator=(const SettingsForRun&) = delete;

 private:
  std::string path_, before_;
  bool had_ = false;
};

}  // namespace hostsim
