// Where the plugin's files land: beside the plugin, and nowhere when its folder cannot be
// named in full.
#include <dirent.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "plugin_run.h"

namespace {

using lwtest::literal;

// Every file below `dir`, as paths relative to it.
void listFiles(const std::string& dir, const std::string& prefix, std::vector<std::string>* out) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    if (e->d_type == DT_DIR) {
      listFiles(path, prefix + name + "/", out);
    } else {
      out->push_back(prefix + name);
    }
  }
  closedir(d);
}

TEST(PluginFilesInHost, TheIniIsWrittenBesideThePluginOnTheFirstStartAndTheLogLandsThere) {
  lwtest::PluginFolder folder;
  lwtest::prepareHost();
  ASSERT_FALSE(hostsim::fileExists(folder.file("Limpwright.ini")));
  ASSERT_TRUE(lwtest::startPlugin(folder));

  std::vector<std::string> files;
  listFiles(folder.dir(), "", &files);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"Limpwright.ini", "Limpwright.log", "Limpwright.so"}));
  const std::vector<std::string> ini = hostsim::readLines(folder.file("Limpwright.ini"));
  ASSERT_FALSE(ini.empty());
  EXPECT_EQ(ini.front(), "[Limpwright]");
  ASSERT_FALSE(lwtest::logLines(folder).empty());
  EXPECT_EQ(lwtest::logLines(folder).front(), "Limpwright 0.13.2 (VOK Flesh, VOK Fight, menu) starting");
}

// The module path is the plugin's full file name; the log and ini paths are its folder plus
// a 14-character name, one longer than "Limpwright.so". A path that fills the 260-character
// buffer, or would be cut there, leaves the plugin without files: no log, no ini read or
// written, every key at its default, and still every hook.
TEST(PluginFilesInHost, AFolderThatCannotBeNamedInFullGetsNoFileAndDefaults) {
  const struct {
    std::size_t pluginPathLength;
    bool filesUsed;
  } cases[] = {
      {258, true},   // the log path takes 259 characters and its terminator: fits
      {259, false},  // the module path fits, the log path would be cut
      {260, false},  // the module path fills the buffer
      {300, false},
  };
  const std::string ini = "[Limpwright]\nMaxActive=3\n";
  for (const auto& c : cases) {
    SCOPED_TRACE("plugin path of " + std::to_string(c.pluginPathLength) + " characters");
    lwtest::PluginFolder folder = lwtest::PluginFolder::withPluginPathLength(c.pluginPathLength);
    ASSERT_TRUE(folder.ok());
    ASSERT_EQ(folder.plugin().size(), c.pluginPathLength);
    ASSERT_TRUE(hostsim::writeFile(folder.file("Limpwright.ini"), ini));
    const std::string& root = folder.root();
    std::vector<std::string> filesBefore;
    listFiles(root, "", &filesBefore);

    const lwtest::ChildResult child = lwtest::runInChild([&] {
      hostsim::buildHost();
      if (!hostsim::enterGameThread() || !hostsim::loadPlugin(folder.plugin())) return;
      const Settings& s = lwtest::pluginSettings();
      lwtest::report("maxActive", s.MaxActive);
      lwtest::report("enabled", s.Enabled);
      lwtest::report("hud", hostsim::siteBytes(13)[0]);
    });
    ASSERT_TRUE(child.exited && child.exitCode == 0) << "child died, signal " << child.signal;
    ASSERT_EQ(child.facts.count("maxActive"), 1u);
    EXPECT_EQ(child.facts.at("maxActive"), c.filesUsed ? "3" : "6");
    EXPECT_EQ(child.facts.at("enabled"), "1");
    EXPECT_EQ(child.facts.at("hud"), std::to_string(0xE9));
    EXPECT_EQ(hostsim::readFile(folder.file("Limpwright.ini")), ini) << "the ini is never rewritten";

    std::vector<std::string> filesAfter;
    listFiles(root, "", &filesAfter);
    if (c.filesUsed) {
      EXPECT_EQ(filesAfter.size(), filesBefore.size() + 1);
      EXPECT_TRUE(hostsim::fileExists(folder.file("Limpwright.log")));
      EXPECT_EQ(lwtest::logLines(folder).size(), 4u);
    } else {
      EXPECT_EQ(filesAfter, filesBefore) << "nothing is written to a cut-off path";
    }
  }
}

}  // namespace
