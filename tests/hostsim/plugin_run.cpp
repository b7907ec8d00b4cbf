/*
 * Prepares a plugin start and collects what it leaves behind. A PluginFolder owns a temporary
 * folder with a copy of the plugin; prepareHost must come before startPlugin, which loads that
 * copy, and the settings and log can be read after it. runInChild forks, and facts reported in the
 * child come back through a pipe as lines of key, tab and value. The pipe's descriptor is set only
 * in the child, so report does nothing elsewhere.
 */
#include "plugin_run.h"

#include <ftw.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <regex>

#include <gtest/gtest.h>

namespace lwtest {
namespace {

int g_reportFd = -1;

// Resolves symbolic links in the path, keeping the unresolved one if that fails. Empty means that
// no folder was made.
std::string resolvedTempFolder() {
  const std::string made = hostsim::makeTempFolder("lw-hostsim-");
  if (made.empty()) return made;
  char resolved[PATH_MAX];
  return realpath(made.c_str(), resolved) ? std::string(resolved) : made;
}

int removeEntry(const char* path, const struct stat*, int, FTW*) { return std::remove(path); }

}  // namespace

const char* const kDefaultSettingsLine =
    "settings: enabled=1 debug=0 maxActive=6 shots=1 melee=1 blast=1 getup=1 corpses=1/10 "
    "force=1.00 strength=1.00";

PluginFolder::PluginFolder() : PluginFolder(resolvedTempFolder()) {}

// An empty dir_ marks failure for ok(). root_ is kept even when the copy fails, so the destructor
// still removes the folder.
PluginFolder::PluginFolder(const std::string& root) : root_(root), dir_(root) {
  if (root_.empty()) return;
  if (!hostsim::copyFile(LW_PLUGIN_PATH, plugin())) dir_.clear();
}

PluginFolder PluginFolder::withPluginPathLength(std::size_t pathLength) {
  PluginFolder f{resolvedTempFolder(), 0};
  const std::string leaf = "/Limpwright.so";
  if (f.root_.empty() || f.root_.size() + leaf.size() + 2 > pathLength) return f;
  std::size_t remaining = pathLength - f.root_.size() - leaf.size();
  std::string dir = f.root_;
  while (remaining > 0) {
    // Components of at most 200 characters; the last one takes the rest (at least two).
    const std::size_t take = remaining > 201 ? 151 : remaining;
    // Each piece counts its slash. With a root of 20 characters and a length of 300, 266 remain
    // after the 14 of the leaf: 151, then 115. Taking 151 only above 201 leaves at least 51, so no
    // piece is a bare slash.
    dir += "/" + std::string(take - 1, 'd');
    remaining -= take;
  }
  if (!hostsim::makeFolders(dir)) return f;
  // Set before the copy, because plugin() builds its path from it.
  f.dir_ = dir;
  if (!hostsim::copyFile(LW_PLUGIN_PATH, f.plugin())) f.dir_.clear();
  return f;
}

PluginFolder::PluginFolder(const std::string& root, int) : root_(root) {}

PluginFolder::PluginFolder(PluginFolder&& other) noexcept
    : root_(std::move(other.root_)), dir_(std::move(other.dir_)) {
  // A moved-from string may keep its text, and the other object's destructor would then delete the
  // folder this one now owns.
  other.root_.clear();
  other.dir_.clear();
}

PluginFolder::~PluginFolder() {
  if (!root_.empty() && !std::getenv("LW_KEEP_TEST_FOLDERS")) {
    // Depth first, because a directory can be removed only once it is empty; links are removed,
    // not followed.
    nftw(root_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
}

void prepareHost() {
  hostsim::buildHost();
  std::string error;
  // A fatal failure ends only this function, so callers that go on must check for it.
  ASSERT_TRUE(hostsim::enterGameThread(&error)) << error;
}

bool startPlugin(const PluginFolder& folder) {
  if (!folder.ok()) {
    ADD_FAILURE() << "no folder with the plugin";
    return false;
  }
  std::string error;
  if (!hostsim::loadPlugin(folder.plugin(), &error)) {
    ADD_FAILURE() << "loading " << folder.plugin() << ": " << error;
    return false;
  }
  return true;
}

Settings& pluginSettings() {
  static Settings fallback;
  void* s = hostsim::pluginSymbol("S");
  if (!s) {
    ADD_FAILURE() << "the plugin exports no S";
    return fallback;
  }
  return *static_cast<Settings*>(s);
}

std::vector<std::string> logLines(const PluginFolder& folder) {
  return hostsim::readLines(folder.file("Limpwright.log"));
}

void expectLinesMatch(const std::vector<std::string>& actual, const std::vector<std::string>& patterns) {
  std::string all;
  for (const std::string& line : actual) all += "  " + line + "\n";
  EXPECT_EQ(actual.size(), patterns.size()) << "log:\n" << all;
  for (std::size_t i = 0; i < actual.size() && i < patterns.size(); ++i) {
    EXPECT_TRUE(std::regex_match(actual[i], std::regex(patterns[i])))
        << "line " << i + 1 << ": \"" << actual[i] << "\"\n does not match: " << patterns[i];
  }
}

std::string literal(const std::string& text) {
  static const std::string special = R"(\^$.|?*+()[]{})";
  std::string out;
  for (char c : text) {
    if (special.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

ChildResult runInChild(const std::function<void()>& body) {
  ChildResult result;
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe";
    return result;
  }
  // Text still buffered at the fork would be printed by both processes.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork";
    close(fds[0]);
    close(fds[1]);
    return result;
  }
  if (pid == 0) {
    close(fds[0]);
    g_reportFd = fds[1];
    body();
    std::fflush(nullptr);
    // Skips the destructors of objects copied from the parent, so the child does not delete the
    // parent's folders.
    _exit(0);
  }
  // While the parent held a write end, read would never see the end of the data.
  close(fds[1]);
  std::string text;
  char buf[4096];
  for (;;) {
    // Reading to the end comes before waiting: a child blocked on a full pipe would never exit.
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exited = WIFEXITED(status);
  result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
  result.signaled = WIFSIGNALED(status);
  result.signal = result.signaled ? WTERMSIG(status) : 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const std::size_t tab = line.find('\t');
    // Only the first tab splits, and a repeated key keeps its last value.
    if (tab != std::string::npos) result.facts[line.substr(0, tab)] = line.substr(tab + 1);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return result;
}

void report(const std::string& key, const std::string& value) {
  if (g_reportFd < 0) return;
  std::string line = key + "\t";
  // A newline would end the fact early.
  for (char c : value) line += c == '\n' ? ' ' : c;
  line += "\n";
  // One write per fact, so that facts reported before a deliberate crash arrive whole.
  ssize_t unused = write(g_reportFd, line.data(), line.size());
  (void)unused;
}

void report(const std::string& key, long long value) { report(key, std::to_string(value)); }

int reportFd() { return g_reportFd; }

}  // namespace lwtest
