// Starts on executables that differ from the supported one, and on ini settings that change
// the start: each start in a child process of its own.
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "plugin_run.h"

namespace {

using hostsim::Routine;
using lwtest::kPointer;
using lwtest::literal;

// Runs the plugin's start once per table entry and compares three views of the result: the host's
// bytes, the Enabled setting and the log. Within a child the order matters: build the host, enter
// the game thread, make the alteration, load the plugin, then report facts by key. Where the host
// is altered, the snapshot comes after the alteration, so a later difference is a write made while
// loading. The parent first asserts that the child ended normally and reported, then reads the
// facts and the log left in the folder.
const char* const kStartLine = "Limpwright 0.13.2 (VOK Flesh, VOK Fight, menu) starting";

// Two upper-case digits a byte without separators, so {0xE9, 0x05} gives "E905" and equal strings
// mean equal bytes.
std::string hexBytes(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char b[4];
  for (std::uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02X", v);
    out += b;
  }
  return out;
}

// Takes the site as hooked when it holds an x86 near jump (E9) whose target lies in the plugin.
// The displacement counts from the end of the five-byte instruction: a jump at 0x400000 with
// displacement 0x10 lands at 0x400015. A negative displacement works too, since the unsigned sum
// wraps round.
bool jumpsIntoPlugin(int row) {
  const hostsim::SiteInfo& s = hostsim::siteInfo(row);
  const std::vector<std::uint8_t> bytes = hostsim::siteBytes(row);
  std::int32_t displacement;
  // Copied out because the displacement starts at the second byte, which need not be aligned for a
  // 32-bit read.
  std::memcpy(&displacement, &bytes[1], 4);
  return bytes[0] == 0xE9 && hostsim::inPlugin(s.address + 5 + static_cast<std::uint32_t>(displacement));
}

// The range is half-open: the byte at address + length is outside the site. The skipped row's own
// bytes count as outside, so a write to the site that should have been left alone shows up as
// stray.
bool inOtherSite(std::uint32_t address, int skippedRow) {
  for (int row = 1; row <= hostsim::kHookedRoutines; ++row) {
    const hostsim::SiteInfo& s = hostsim::siteInfo(row);
    if (row != skippedRow && address >= s.address && address < s.address + s.length) return true;
  }
  return false;
}

// ---- One byte of one site differs ----------------------------------------------------------

struct Corruption {
  // Counted from 1, as siteInfo takes it. The test also goes by the number: rows 1 to 3 are
  // required hooks, and row 13 is the one the menu needs.
  int row;
  unsigned index;                     // the byte changed (flipped in its lowest bit)
  std::vector<std::string> rowLines;  // what the row's failure logs before the menu line
};

std::string unexpectedAt(const char* site) {
  return literal("detour at " + std::string(site) + ": unexpected bytes, skipped");
}

// The three arguments belong to rows 9, 10 and 11 in that order. They go in without literal(), so
// that kPointer keeps its own meaning in the expected line.
std::string bloodLine(const std::string& stain, const std::string& fx, const std::string& pool) {
  return literal("blood hooks not all installed (") + stain + " " + fx + " " + pool +
         literal("): some of the game's own blood stays");
}

// How the log shows a hook that was not installed; its neighbours in the same line are expected as
// kPointer.
const std::string kNull = "00000000";

// One entry for each of the 13 rows. Rows 1 to 3 and 13 list just the skipped site, because the
// test adds their consequences itself; row 6 has no further line at all. Row 11 is worded
// differently: its first byte is the one changed, and the site is refused for not being a jump.
const Corruption kCorruptions[] = {
    {1, 6, {unexpectedAt("0073A530")}},
    {2, 0, {unexpectedAt("005E8A20")}},
    {3, 2, {unexpectedAt("005E7680")}},
    {4,
     9,
     {unexpectedAt("0056B790"),
      literal("explosion hook not installed: blasts react only through weapon damage")}},
    {5,
     3,
     {unexpectedAt("0073B550"), literal("bullet impact hook not installed: cuts at the bone's middle")}},
    {6, 1, {unexpectedAt("00553910")}},
    {7,
     8,
     {unexpectedAt("0053DF40"),
      literal("scene hook not installed: cut-off parts vanish when their ped is off the screen")}},
    {8, 5, {unexpectedAt("0060EA90"), literal("player hook not installed: VOK Fight off")}},
    {9, 2, {unexpectedAt("00706F60"), bloodLine(kNull, kPointer, kPointer)}},
    {10, 5, {unexpectedAt("0049EB00"), bloodLine(kPointer, kNull, kPointer)}},
    {11, 0, {literal("detour at 0070BA00: not a jump, skipped"), bloodLine(kPointer, kPointer, kNull)}},
    {12, 7, {unexpectedAt("005F0360"), literal("vehicle hook not installed: no reactions to cars")}},
    {13, 6, {unexpectedAt("0058FAE0")}},
};

TEST(StartOnOtherHosts, ARowWithOneByteOffIsSkippedAndTheOthersInstall) {
  for (const Corruption& c : kCorruptions) {
    const hostsim::SiteInfo& site = hostsim::siteInfo(c.row);
    SCOPED_TRACE(std::string("row ") + std::to_string(c.row) + " (" + site.name + ")");
    lwtest::PluginFolder folder;
    ASSERT_TRUE(folder.ok());
    const lwtest::ChildResult child = lwtest::runInChild([&] {
      hostsim::buildHost();
      // A return before the first report leaves "loaded" missing, which the parent takes as a
      // failed start.
      if (!hostsim::enterGameThread()) return;
      // Flipping one bit of the expected byte is certain to give another value, whatever that byte
      // is.
      hostsim::alterSiteByte(c.row, c.index, site.expected[c.index] ^ 0x01);
      // Taken after the byte is altered, so the alteration itself is not counted as a change.
      const std::vector<std::uint8_t> before = hostsim::snapshotHostRange();
      const std::string siteBefore = hexBytes(hostsim::readHostBytes(site.address, 16));
      if (!hostsim::loadPlugin(folder.plugin())) return;
      lwtest::report("loaded", 1);
      lwtest::report("siteKept", hexBytes(hostsim::readHostBytes(site.address, 16)) == siteBefore);
      std::string installed;
      for (int row = 1; row <= hostsim::kHookedRoutines; ++row) {
        // The altered row is left out, giving 12 characters. With row 4 altered, the fourth
        // character stands for row 5.
        if (row != c.row) installed += jumpsIntoPlugin(row) ? '1' : '0';
      }
      lwtest::report("othersInstalled", installed);
      long stray = 0;
      // Writes into the other rows' sites are what installing does; what is counted is a change
      // anywhere else in the range.
      for (std::uint32_t a : hostsim::changedSince(before, 100000)) stray += inOtherSite(a, c.row) ? 0 : 1;
      lwtest::report("strayChanges", stray);
      Settings& s = lwtest::pluginSettings();
      lwtest::report("enabled", s.Enabled);
      // The menu or the settings host may write S.Enabled; the next HUD frame applies the
      // settings, which must not bring a plugin without its required hooks back.
      s.Enabled = 1;
      hostsim::gameHudDraw();
      lwtest::report("enabledAfterHud", s.Enabled);
    });
    ASSERT_TRUE(child.exited && child.exitCode == 0) << "child died, signal " << child.signal;
    ASSERT_EQ(child.facts.count("loaded"), 1u);
    EXPECT_EQ(child.facts.at("siteKept"), "1");
    EXPECT_EQ(child.facts.at("othersInstalled"), std::string(12, '1'));
    EXPECT_EQ(child.facts.at("strayChanges"), "0");

    // Without one of these three the plugin turns itself off; without another row it runs on with
    // that feature missing.
    const bool required = c.row <= 3;
    std::vector<std::string> expected = {literal(kStartLine), literal(lwtest::kDefaultSettingsLine)};
    // The order is part of the check: the row's failure comes before the menu line, and the
    // verdict on the whole start comes last.
    expected.insert(expected.end(), c.rowLines.begin(), c.rowLines.end());
    expected.push_back(c.row == 13 ? literal("menu: HUD hook not installed, no menu")
                                   : literal("menu: F11 (key 122)"));
    if (required) {
      const std::string damage = c.row == 1 ? kNull : kPointer;
      const std::string prerender = c.row == 2 ? kNull : kPointer;
      const std::string render = c.row == 3 ? kNull : kPointer;
      // With row 2 altered this reads damage kPointer, prerender 00000000, render kPointer.
      expected.push_back(literal("hook installation incomplete (damage ") + damage + literal(", prerender ") +
                         prerender + literal(", render ") + render + literal("). Plugin disabled."));
    } else {
      expected.push_back(literal("hooks installed"));
    }
    lwtest::expectLinesMatch(lwtest::logLines(folder), expected);
    EXPECT_EQ(child.facts.at("enabled"), required ? "0" : "1");
    // With row 13 skipped the HUD draw does not reach the plugin, so the 1 written by the child
    // would prove nothing.
    if (c.row != 13) {
      EXPECT_EQ(child.facts.at("enabledAfterHud"), required ? "0" : "1");
    }
  }
}

// ---- The CPed virtual table differs --------------------------------------------------------

TEST(StartOnOtherHosts, AnotherVirtualTableLeavesEveryHostByteAsItWas) {
  // Each case sets one word of the table; the last one also takes the table's page away.
  const struct {
    const char* what;
    unsigned slot;
    std::uint32_t value;
    bool pageMapped;
  } cases[] = {
      {"slot 0 differs", 0, 0x5E8CD1, true},
      {"slot 7 differs", 7, 0x5E8A21, true},
      {"slot 7 is null", 7, 0, true},
      // An executable whose image does not reach the table: checked, not read blind.
      {"no table page", 0, 0x5E8CD0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lwtest::PluginFolder folder;
    ASSERT_TRUE(folder.ok());
    const lwtest::ChildResult child = lwtest::runInChild([&] {
      hostsim::buildHost();
      if (!hostsim::enterGameThread()) return;
      hostsim::setPedVtableWord(c.slot, c.value);
      // The word is written first, while its page can still be reached.
      if (!c.pageMapped) hostsim::setHostPageAccessible(0x86C380, false);
      const std::vector<std::uint8_t> before = hostsim::snapshotHostRange();
      if (!hostsim::loadPlugin(folder.plugin())) return;
      lwtest::report("changed", static_cast<long long>(hostsim::changedSince(before).size()));
      lwtest::report("enabled", lwtest::pluginSettings().Enabled);
    });
    ASSERT_TRUE(child.exited && child.exitCode == 0) << "child died, signal " << child.signal;
    ASSERT_EQ(child.facts.count("changed"), 1u);
    // No change at all, not even in sites whose bytes are right: the table is checked before the
    // first hook is written. The log agrees, having neither a menu line nor a line about a site.
    EXPECT_EQ(child.facts.at("changed"), "0");
    EXPECT_EQ(child.facts.at("enabled"), "0");
    lwtest::expectLinesMatch(
        lwtest::logLines(folder),
        {literal(kStartLine), literal(lwtest::kDefaultSettingsLine),
         literal("unsupported game executable (CPed vtable does not match). Plugin disabled.")});
  }
}

// ---- Ini settings that the start reads -----------------------------------------------------

TEST(StartOnOtherHosts, IniSettingsOfTheStartAreHonoured) {
  // The log lines are given in full, so a setting that is read but printed differently fails too:
  // ShotForce=1.5 must appear as force=1.50, and key 113 as F2.
  const struct {
    const char* ini;
    const char* settingsLine;
    const char* menuLine;
    int enabledAtEnd;
  } cases[] = {
      // Installed with the plugin on, then left as the ini says.
      {"[Limpwright]\nEnabled=0\n",
       "settings: enabled=0 debug=0 maxActive=6 shots=1 melee=1 blast=1 getup=1 corpses=1/10 force=1.00 "
       "strength=1.00",
       "menu: F11 (key 122)", 0},
      {"[Limpwright]\nMenuKey=122\n", lwtest::kDefaultSettingsLine, "menu: F11 (key 122)", 1},
      {"[Limpwright]\nMenuKey=113\nMaxActive=3\nShotForce=1.5\n",
       "settings: enabled=1 debug=0 maxActive=3 shots=1 melee=1 blast=1 getup=1 corpses=1/10 force=1.50 "
       "strength=1.00",
       "menu: F2 (key 113)", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    lwtest::PluginFolder folder;
    ASSERT_TRUE(folder.ok());
    // Must be in the folder before the child loads the plugin, because the start reads it.
    ASSERT_TRUE(hostsim::writeFile(folder.file("Limpwright.ini"), c.ini));
    const lwtest::ChildResult child = lwtest::runInChild([&] {
      hostsim::buildHost();
      if (!hostsim::enterGameThread() || !hostsim::loadPlugin(folder.plugin())) return;
      std::string installed;
      for (int row = 1; row <= hostsim::kHookedRoutines; ++row) installed += jumpsIntoPlugin(row) ? '1' : '0';
      lwtest::report("installed", installed);
      lwtest::report("enabled", lwtest::pluginSettings().Enabled);
    });
    ASSERT_TRUE(child.exited && child.exitCode == 0) << "child died, signal " << child.signal;
    ASSERT_EQ(child.facts.count("installed"), 1u);
    // All 13 hooks are expected with Enabled=0 as well; that setting changes the final state, not
    // what is installed.
    EXPECT_EQ(child.facts.at("installed"), std::string(13, '1'));
    EXPECT_EQ(child.facts.at("enabled"), std::to_string(c.enabledAtEnd));
    lwtest::expectLinesMatch(lwtest::logLines(folder), {literal(kStartLine), literal(c.settingsLine),
                                                        literal(c.menuLine), literal("hooks installed")});
  }
}

}  // namespace
