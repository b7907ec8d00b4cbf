// The ini a run of the stand-in's program uses: the user's file kept, a scene's settings and the
// diagnostic lines laid over it for one run only, every other line as the user wrote it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "run_ini.h"

namespace {

// Checks how settings are laid over an ini's text and how a run's temporary ini is undone.
// withSettings maps one text to another, so its cases are plain before and after pairs; settingsOf
// turns a scene's lines into the settings it takes. SettingsForRun applies the same kind of change
// to a file on disk for as long as the object lives, and its test looks at the file inside and
// after that scope.
struct IniCase {
  const char* name;
  const char* before;
  const char* after;
};

// GoogleTest prints a failing parameter through this; otherwise it would dump the struct's bytes.
void PrintTo(const IniCase& c, std::ostream* os) { *os << c.name; }

class Diagnostics : public testing::TestWithParam<IniCase> {};

TEST_P(Diagnostics, SwitchOnTheDebugKeyAndLeaveTheRest) {
  EXPECT_EQ(hostsim::withSettings(GetParam().before, {{"Debug", "1"}}), GetParam().after);
}

// A key already in the section is rewritten where it stands, a missing one goes straight under the
// header, and a missing section is appended to existing text after a blank line.
INSTANTIATE_TEST_SUITE_P(
    Inis, Diagnostics,
    testing::Values(IniCase{"NoFile", "", "[Limpwright]\nDebug=1\n"},
                    IniCase{"TheKeyOff", "[Limpwright]\nMaxActive=4\nDebug=0\nFlinch=1\n",
                            "[Limpwright]\nMaxActive=4\nDebug=1\nFlinch=1\n"},
                    IniCase{"NoKey", "[Limpwright]\nMaxActive=4\n", "[Limpwright]\nDebug=1\nMaxActive=4\n"},
                    IniCase{"SpacesAndCase", "[limpwright]\n  debug = 0\n", "[limpwright]\nDebug=1\n"},
                    IniCase{"AnotherSectionsKeyIsNotOurs", "[Other]\nDebug=0\n[Limpwright]\nA=1\n",
                            "[Other]\nDebug=0\n[Limpwright]\nDebug=1\nA=1\n"},
                    IniCase{"NoSection", "; a comment\nA=1\n", "; a comment\nA=1\n\n[Limpwright]\nDebug=1\n"},
                    IniCase{"WindowsLineEnds", "[Limpwright]\r\nDebug=0\r\nA=2\r\n",
                            "[Limpwright]\r\nDebug=1\r\nA=2\r\n"},
                    IniCase{"NoLastLineEnd", "[Limpwright]\nA=1", "[Limpwright]\nDebug=1\nA=1\n"}),
    [](const testing::TestParamInfo<IniCase>& info) { return info.param.name; });

TEST(SceneSettings, AreReadFromTheirLinesAndLaidOverInTurn) {
  const std::vector<hostsim::Setting> s =
      hostsim::settingsOf("Fractures=0\n DisarmChance = 1 \nnot a setting\n");
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1], (hostsim::Setting{"DisarmChance", "1"}));
  EXPECT_TRUE(hostsim::settingsOf(nullptr).empty());
  // Fractures is there and changes in place; DisarmChance is not, so it goes in under the header
  // and ends up first.
  EXPECT_EQ(hostsim::withSettings("[Limpwright]\nFractures=1\n", s),
            "[Limpwright]\nDisarmChance=1\nFractures=0\n");
}

TEST(SettingsForRun, PutTheUsersFileBackOrLeaveNoneBehind) {
  const std::string dir = hostsim::makeTempFolder("run_ini_test");
  ASSERT_FALSE(dir.empty());
  const std::string ini = dir + "/Limpwright.ini";
  {
    // Destroyed at the closing brace, which is what undoes the change; the check after the block
    // depends on it.
    const hostsim::SettingsForRun on(dir, {{"Debug", "1"}});
    EXPECT_EQ(hostsim::readFile(ini), "[Limpwright]\nDebug=1\n");
  }
  EXPECT_FALSE(hostsim::fileExists(ini)) << "the plugin writes its defaults on the next run";

  const std::string mine = "[Limpwright]\nDebug=0\nMaxActive=3\n";
  ASSERT_TRUE(hostsim::writeFile(ini, mine));
  {
    const hostsim::SettingsForRun on(dir, {{"Debug", "1"}});
    EXPECT_EQ(hostsim::readFile(ini), "[Limpwright]\nDebug=1\nMaxActive=3\n");
  }
  EXPECT_EQ(hostsim::readFile(ini), mine);
}

}  // namespace
