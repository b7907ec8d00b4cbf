#pragma once
// Helpers of the end-to-end tests: a folder per start holding the built plugin, the plugin's
// settings record and log, and child processes for tests that need several starts (the
// plugin cannot be unloaded, so each start needs a process of its own).
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/settings.h"
#include "hostsim.h"

namespace lwtest {

// A fresh folder holding a copy of the plugin this build made, removed afterwards.
class PluginFolder {
 public:
  PluginFolder();
  // A folder whose copy of the plugin has a full path of exactly `pathLength` characters.
  static PluginFolder withPluginPathLength(std::size_t pathLength);
  PluginFolder(PluginFolder&&) noexcept;
  PluginFolder(const PluginFolder&) = delete;
  ~PluginFolder();

  const std::string& dir() const { return dir_; }
  // The temporary folder that holds everything of this start (dir() or a folder above it).
  const std::string& root() const { return root_; }
  std::string file(const std::string& name) const { return dir_ + "/" + name; }
  std::string plugin() const { return file("Limpwright.so"); }
  bool ok() const { return !dir_.empty(); }

 private:
  explicit PluginFolder(const std::string& root);
  PluginFolder(const std::string& root, int);  // root only, no copy yet
  std::string root_;
  std::string dir_;
};

// A fresh host of the supported executable, with this thread as the game's thread. Variants
// of the executable (hostsim::alterSiteByte, hostsim::setPedVtableWord) go after it.
void prepareHost();

// Loads the plugin from the folder (DllMain at process attach). False with a test failure
// when it cannot be loaded.
bool startPlugin(const PluginFolder& folder);

// The plugin's exported settings record.
Settings& pluginSettings();

std::vector<std::string> logLines(const PluginFolder& folder);

// The settings line of a start with every key at its default.
extern const char* const kDefaultSettingsLine;

// Each actual line must match the pattern at its index (ECMAScript regular expressions over
// the whole line), and the counts must agree.
void expectLinesMatch(const std::vector<std::string>& actual, const std::vector<std::string>& patterns);
// A pattern that matches `text` literally.
std::string literal(const std::string& text);
// A pattern for one pointer as the log prints it.
constexpr const char* kPointer = "[0-9A-F]{8}";

// Runs `body` in a forked child, which ends with exit code 0 after it, unless it dies.
// `body` reports facts with `report(key, value)`; the parent gets them back.
struct ChildResult {
  bool exited = false;
  int exitCode = -1;
  bool signaled = false;
  int signal = 0;
  std::map<std::string, std::string> facts;
};
ChildResult runInChild(const std::function<void()>& body);
void report(const std::string& key, const std::string& value);
void report(const std::string& key, long long value);
// The descriptor the child reports through (for a signal handler, which must not allocate).
int reportFd();

}  // namespace lwtest
