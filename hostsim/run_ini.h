#pragma once
// The ini a run of the stand-in's program loads the plugin with: the user's own file in the run's
// folder is kept as it is; diagnostic lines asked for on the command line are switched on for
// that run alone.
#include <string>

namespace hostsim {

// `ini` with Debug=1 in its [Limpwright] section: the key's line replaced, or added under the
// section's header, or the section added when there is none. Every other line stays as it was.
std::string withDiagnostics(const std::string& ini);

// Debug=1 in the folder's Limpwright.ini while it lives; the file as it was (or no file) after.
class DiagnosticsForRun {
 public:
  explicit DiagnosticsForRun(const std::string& dir);
  ~DiagnosticsForRun();
  DiagnosticsForRun(const DiagnosticsForRun&) = delete;
  DiagnosticsForRun& operator=(const DiagnosticsForRun&) = delete;

 private:
  std::string path_, before_;
  bool had_ = false;
};

}  // namespace hostsim
