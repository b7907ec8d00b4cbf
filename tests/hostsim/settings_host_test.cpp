// Registration with the settings host, as the stand-in's host module answers it (absent, taking
// everything, without bound settings, with no API, refusing), the records it was given, its save,
// and the exit: the load-time tables and the order in which the exit handlers run.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/globals.h"
#include "core/host/records.h"
#include "core/testhooks.h"
#include "gore/fractures.h"
#include "plugin_run.h"
#include "reactions/hit_testhooks.h"
#include "reactions/injuries.h"
#include "reactions/pose_deformers.h"
#include "reactions/riders.h"
#include "reactions/slots.h"

namespace {

using knobcabinet::Mode;

// Starts the plugin, loads a settings host that behaves according to its Mode, runs frames so that
// the plugin's poll finds it, and then checks what the host recorded and what the plugin logged.
// Later tests read the plugin's tables straight after load, before a frame has run, and the log of
// its exit handlers. Tests that need several fresh plugins or a real process exit run in a child
// process and pass facts back as text. This accessor gives null when the plugin exports no such
// entry.
const SurfaceEntries* surface() {
  auto entry = reinterpret_cast<const SurfaceEntries* (*)()>(hostsim::pluginSymbol("lwTestSurface"));
  return entry ? entry() : nullptr;
}

class SettingsHost : public testing::Test {
 protected:
  // The plugin started with the tick count at `tick` (0: where the stand-in starts it); it moves
  // 20 ms a frame.
  void start(std::uint32_t tick = 0, const std::string& ini = "") {
    lwtest::prepareHost();
    // Tick count and ini are set before the plugin starts, so that both are in force from the
    // beginning. No frame runs in this function, so a test can still load the host before the
    // first poll.
    if (tick) hostsim::setTickCount(tick);
    if (!ini.empty()) hostsim::writeFile(folder_.file("Limpwright.ini"), ini);
    ASSERT_TRUE(lwtest::startPlugin(folder_));
    ui_ = surface();
    ASSERT_NE(ui_, nullptr);
  }
  void loadHost(Mode mode) {
    std::string error;
    ASSERT_TRUE(hostsim::loadSettingsHost(LW_SETTINGS_HOST_PATH, mode, &error)) << error;
  }
  std::vector<std::string> hostLines() const {
    std::vector<std::string> out;
    for (const std::string& l : lwtest::logLines(folder_))
      if (l.rfind("Knobcabinet", 0) == 0) out.push_back(l);
    return out;
  }
  // Null when there is no record or the id was not registered.
  const knobcabinet::Setting* setting(const char* id) const {
    const knobcabinet::Record* r = hostsim::settingsHostRecord();
    for (int i = 0; r && i < r->settingCount; ++i)
      if (!std::strcmp(r->settings[i].id, id)) return &r->settings[i];
    return nullptr;
  }

  lwtest::PluginFolder folder_;
  const SurfaceEntries* ui_ = nullptr;
};

// Eleven polls 2 s apart span 20 s, so the 30 s run leaves about 10 s in which a twelfth would
// show.
TEST_F(SettingsHost, AbsentItIsLookedFor11Times2sApartThenNeverAgain) {
  start();
  std::vector<std::uint32_t> missesAt;
  std::int32_t misses = 0;
  const std::uint32_t first = hostsim::gameTimeMs();
  for (int frame = 0; frame < 1500; ++frame) {  // 30 s
    hostsim::runFrame();
    // Polls are seen only through the miss counter: each change is stamped with the time since the
    // start, and the gaps between stamps are what is compared.
    if (*ui_->hostMisses != misses) {
      misses = *ui_->hostMisses;
      missesAt.push_back(hostsim::gameTimeMs() - first);
    }
  }
  ASSERT_EQ(missesAt.size(), 11u);
  for (std::size_t i = 1; i < missesAt.size(); ++i) EXPECT_EQ(missesAt[i] - missesAt[i - 1], 2000u) << i;
  EXPECT_TRUE(*ui_->hostTried);
  // Arriving now, it is never found.
  loadHost(Mode::AcceptAll);
  hostsim::runFrames(300);
  EXPECT_EQ(hostsim::settingsHostRecord()->getApiCalls, 0);
  EXPECT_TRUE(hostLines().empty());
}

TEST_F(SettingsHost, ArrivingBeforeTheEleventhPollItIsFoundThere) {
  start();
  // 100 frames of 20 ms make one 2 s interval. The first poll comes at once, so 1000 frames hold
  // ten, and the eleventh falls within the next 101.
  hostsim::runFrames(10 * 100);  // ten polls, 2 s apart
  EXPECT_EQ(*ui_->hostMisses, 10);
  loadHost(Mode::AcceptAll);
  hostsim::runFrames(101);
  EXPECT_EQ(hostsim::settingsHostRecord()->registerCalls, 1);
  lwtest::expectLinesMatch(hostLines(),
                           {lwtest::literal("Knobcabinet: Limpwright registered (46 settings)")});
}

// 30 days are 2,592,000,000 ms: that fits an unsigned 32-bit tick count but exceeds the signed
// maximum of 2,147,483,647, so ticks compared as signed can come out negative. The 30u keeps the
// product itself unsigned.
TEST_F(SettingsHost, AMachineUpForWeeksStillPollsAtOnce) {
  // 30 days of ticks: a first poll timed from 0 would read as 24 days in the future.
  start(30u * 24 * 3600 * 1000);
  loadHost(Mode::AcceptAll);
  hostsim::runFrames(2);
  EXPECT_EQ(hostsim::settingsHostRecord()->registerCalls, 1);
}

TEST_F(SettingsHost, TakingEverythingGetsTheRecordsAsTheyAreLaidOut) {
  // Both values differ from their defaults, 6 and 1.0, so the test can tell the default in a
  // record from the current value sent after it.
  start(0, "[Limpwright]\nMaxActive=3\nHitImpulse=1.5\n");
  loadHost(Mode::AcceptAll);
  hostsim::runFrames(2);
  lwtest::expectLinesMatch(hostLines(),
                           {lwtest::literal("Knobcabinet: Limpwright registered (46 settings)")});
  const knobcabinet::Record& r = *hostsim::settingsHostRecord();
  EXPECT_EQ(r.getApiArgs[0], 1);
  EXPECT_EQ(r.getApiArgs[1], 56);
  EXPECT_EQ(r.infoSize, 64u);
  EXPECT_EQ(r.infoVersion, 1u);
  EXPECT_STREQ(r.id, "tarnwick5.limpwright");
  EXPECT_STREQ(r.name, "Limpwright");
  EXPECT_STREQ(r.author, "tarnwick5");
  EXPECT_STREQ(r.version, "0.13.2");
  EXPECT_STREQ(r.category, "Gameplay");
  for (const char* named : {"VOK Flesh", "VOK Blood", "VOK Fight"})
    EXPECT_NE(std::strstr(r.description, named), nullptr) << r.description;
  EXPECT_TRUE(r.infoZerosZero);
  EXPECT_NE(r.save, nullptr);

  ASSERT_EQ(r.settingCount, 46);
  // A reference to the plugin's own settings: the addresses of its members are compared with the
  // field pointers the host received.
  Settings& S = lwtest::pluginSettings();
  struct Case {
    const char* id;
    const char* label;
    const char* section;
    std::uint32_t type;
    std::int32_t intDefault;
    float floatDefault;
    double min, max, step;
    void* field;
    std::uint32_t width;
  };
  // Type 1 is a one-byte switch, type 2 a four-byte integer, type 3 a four-byte float; the default
  // that does not apply stays 0. A null field leaves the address unchecked.
  const Case cases[] = {
      {"menuenglish", "Language: English", "General", 1, 0, 0, 0, 1, 1, &S.MenuEnglish, 1},
      {"maxactive", "Ragdolls at once", "General", 2, 6, 0, 1, 8, 1, &S.MaxActive, 4},
      {"hitimpulse", "Hit impulse", "Physics", 3, 0, 1.0f, 0.2f, 3, 0.1f, nullptr, 4},
      {"meleeknockdown", "Melee knockdown", "Physics", 3, 0, 0.75f, 0.2f, 2, 0.05f, &S.MeleeKnockdown, 4},
      {"vokfight", "VOK Fight", "VOK Fight", 1, 1, 0, 0, 1, 1, &S.VokFight, 1},
      {"woundmeshbudget", "Wound mesh budget", "VOK Flesh", 2, 11000, 0, 4000, 30000, 1000,
       &S.WoundMeshBudget, 4},
      {"debug", "Debug log", "System", 1, 0, 0, 0, 1, 1, &S.Debug, 1},
  };
  for (const Case& c : cases) {
    const knobcabinet::Setting* s = setting(c.id);
    ASSERT_NE(s, nullptr) << c.id;
    EXPECT_EQ(s->size, 336u);
    EXPECT_STREQ(s->label, c.label);
    EXPECT_STREQ(s->section, c.section);
    EXPECT_EQ(s->type, c.type);
    EXPECT_EQ(s->typeAgain, c.type);
    EXPECT_EQ(s->intDefault, c.intDefault) << c.id;
    EXPECT_FLOAT_EQ(s->floatDefault, c.floatDefault) << c.id;
    // Compared as floats because a limit such as 0.2f, widened to double, is not equal to the
    // double 0.2.
    EXPECT_FLOAT_EQ(static_cast<float>(s->minimum), static_cast<float>(c.min)) << c.id;
    EXPECT_FLOAT_EQ(static_cast<float>(s->maximum), static_cast<float>(c.max)) << c.id;
    EXPECT_FLOAT_EQ(static_cast<float>(s->step), static_cast<float>(c.step)) << c.id;
    EXPECT_TRUE(s->otherBytesZero) << c.id;
    EXPECT_EQ(s->bindingSize, 16u);
    EXPECT_EQ(s->bindingType, c.type);
    EXPECT_EQ(s->bindingWidth, c.width);
    if (c.field) {
      EXPECT_EQ(s->field, c.field) << c.id;
    }
  }
  // The values sent after each setting: the plugin's own, as the ini gave them.
  ASSERT_EQ(r.setValueCount, 46);
  for (int i = 0; i < r.setValueCount; ++i) {
    const knobcabinet::SetValue& v = r.setValues[i];
    EXPECT_EQ(v.handleLow, 0x1234u);
    EXPECT_EQ(v.handleHigh, 0xABCDu);
    if (!std::strcmp(v.id, "maxactive")) {
      EXPECT_EQ(v.intValue, 3);
    }
    if (!std::strcmp(v.id, "hitimpulse")) {
      EXPECT_FLOAT_EQ(v.floatValue, 1.5f);
    }
    if (!std::strcmp(v.id, "enabled")) {
      EXPECT_EQ(v.intValue, 1);
    }
  }
  // What the host writes into a bound field is the setting from then on.
  *static_cast<std::int32_t*>(setting("maxactive")->field) = 5;
  // No call announces the change: the field pointer leads into the plugin's own settings, so the
  // write is seen directly.
  EXPECT_EQ(S.MaxActive, 5);
  hostsim::runFrames(300);
  EXPECT_EQ(r.registerCalls, 1) << "one attempt only";
}

TEST_F(SettingsHost, RefusalsAreLoggedOnceWithTheirCode) {
  struct Case {
    Mode mode;
    const char* line;
    int settings;
  };
  const Case cases[] = {
      {Mode::NoBoundSettings, "Knobcabinet: Limpwright registered (0 settings, some refused)", 0},
      {Mode::NullApi, "Knobcabinet found, registration refused (1)", 0},
      // An API without its register entry cannot be called: refused, not a crash of the game.
      {Mode::NoRegisterEntry, "Knobcabinet found, registration refused (1)", 0},
      {Mode::RefusePlugin, "Knobcabinet found, registration refused (7)", 0},
      {Mode::NoSetValue, "Knobcabinet: Limpwright registered (46 settings)", 46},
  };
  // The code in brackets is 1 for a null API or a missing register entry, and 7 in the mode where
  // the host refuses the plugin. A host without its set-value entry still counts as a full
  // registration.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A plugin makes one registration attempt only, so each mode gets a child with a fresh one.
    // Facts travel back as text, which is why numbers are compared as strings.
    const lwtest::ChildResult child = lwtest::runInChild([&] {
      start();
      loadHost(c.mode);
      hostsim::runFrames(400);  // 8 s: a retry would have come
      const std::vector<std::string> lines = hostLines();
      lwtest::report("lines", static_cast<long long>(lines.size()));
      lwtest::report("line", lines.empty() ? "" : lines[0]);
      lwtest::report("settings", hostsim::settingsHostRecord()->settingCount);
      lwtest::report("getApi", hostsim::settingsHostRecord()->getApiCalls);
    });
    ASSERT_TRUE(child.exited && child.exitCode == 0);
    // getApi is reported last, so its presence shows that the child got through the whole body; it
    // also keeps at() from throwing below.
    ASSERT_EQ(child.facts.count("getApi"), 1u);
    EXPECT_EQ(child.facts.at("lines"), "1");
    EXPECT_EQ(child.facts.at("line"), c.line);
    EXPECT_EQ(child.facts.at("settings"), std::to_string(c.settings));
    EXPECT_EQ(child.facts.at("getApi"), "1");
  }
}

// Three values are set in the ini and Enabled is left out of it, so both kinds have to survive the
// host's writes.
TEST_F(SettingsHost, AHostThatOverwritesTheFieldsGetsThePluginsValuesPutBack) {
  start(0, "[Limpwright]\nMaxActive=3\nBloodMist=0.8\nDebug=1\n");
  loadHost(Mode::OverwriteOnSet);
  hostsim::runFrames(2);
  const Settings& S = lwtest::pluginSettings();
  EXPECT_EQ(S.MaxActive, 3);
  EXPECT_FLOAT_EQ(S.BloodMist, 0.8f);
  EXPECT_EQ(S.Debug, 1);
  EXPECT_EQ(S.Enabled, 1);
}

TEST_F(SettingsHost, ItsSaveWritesTheIniAndAnswers1) {
  start();
  loadHost(Mode::AcceptAll);
  hostsim::runFrames(2);
  *static_cast<std::int32_t*>(setting("maxcorpses")->field) = 4;
  // The host calls back into the plugin here. The new value was written through the field pointer
  // only, so finding it in the ini shows that the save reads the live settings.
  EXPECT_EQ(hostsim::settingsHostSave(), 1);
  bool found = false;
  for (const std::string& l : hostsim::readLines(folder_.file("Limpwright.ini")))
    found = found || l == "MaxCorpses=4";
  EXPECT_TRUE(found);
  const std::vector<std::string> log = lwtest::logLines(folder_);
  EXPECT_EQ(std::count(log.begin(), log.end(), "menu: settings saved to Limpwright.ini"), 1);
}

// ---- Load and exit --------------------------------------------------------------------

TEST(StaticTables, RightAfterLoadEverySlotIsFreeAndUnrecorded) {
  // No frame is run, so everything seen below is the state that loading alone leaves.
  lwtest::PluginFolder folder;
  lwtest::prepareHost();
  ASSERT_TRUE(lwtest::startPlugin(folder));
  auto rx = reinterpret_cast<const ReactionEntries* (*)()>(hostsim::pluginSymbol("lwTestReactions"))();
  ASSERT_EQ(rx->slotCount, 24);
  for (int i = 0; i < rx->slotCount; ++i) {
    const PedSlot& s = rx->slots[i];
    EXPECT_EQ(s.state, SlotState::none) << i;
    EXPECT_EQ(s.ped, nullptr) << i;
    EXPECT_EQ(s.recStream, nullptr) << i;
    // -1 rather than 0, since 0 is a real file number: the first recording is rec_000.
    EXPECT_EQ(s.recNumber, -1) << i;
    EXPECT_EQ(s.recLastMode, -1) << i;
    EXPECT_EQ(s.recLastState, -1) << i;
    EXPECT_EQ(s.ragdoll.built, 0) << i;
  }
  const ExitLog& exits = *surface()->exitLog;
  const std::vector<std::string> registered(exits.registered, exits.registered + exits.registeredCount);
  // The order matters: exit handlers run last registered first, so unregisterSettings, registered
  // last, runs before the tables are destroyed.
  EXPECT_EQ(registered,
            (std::vector<std::string>{"destroySlots", "g_pedGore", "g_genTex", "g_bloodGrow", "g_goreJobs",
                                      "g_woundMore", "g_sectionTex", "g_menuVerts", "unregisterSettings"}));
  EXPECT_EQ(exits.ranCount, 0);
}

TEST(StaticTables, RightAfterLoadThePlainTablesHoldTheirDefaults) {
  lwtest::PluginFolder folder;
  lwtest::prepareHost();
  ASSERT_TRUE(lwtest::startPlugin(folder));
  auto hits = reinterpret_cast<const HitEntries* (*)()>(hostsim::pluginSymbol("lwTestHits"))();
  ASSERT_NE(hits, nullptr);
  ASSERT_EQ(hits->springCount, 24);
  // Many of these defaults are not zero, so a table that was merely zero-filled at load would fail
  // here.
  for (int i = 0; i < hits->springCount; ++i) {
    const BoneSpringRec& b = hits->springs[i];
    EXPECT_EQ(b.ped, nullptr) << i;
    EXPECT_EQ(b.footNodes[0], -1) << i;
    EXPECT_EQ(b.footNodes[1], -1) << i;
    EXPECT_EQ(b.chestNode, -1) << i;
    EXPECT_EQ(b.neckNode, -1) << i;
    EXPECT_EQ(b.spineNode, -1) << i;
  }
  ASSERT_EQ(hits->riderKnockCount, 8);
  for (int i = 0; i < hits->riderKnockCount; ++i) {
    EXPECT_EQ(hits->riderKnocks[i].ped, nullptr) << i;
    EXPECT_EQ(hits->riderKnocks[i].piece, host::piece::kTorso) << i;
  }
  ASSERT_EQ(hits->fractureCount, 24);
  for (int i = 0; i < hits->fractureCount; ++i) {
    const FractureRec& f = hits->fractures[i];
    EXPECT_EQ(f.bone, -1) << i;
    EXPECT_EQ(f.child, -1) << i;
    EXPECT_EQ(f.chainEnd, -1) << i;
    // 0.5, 3 and 0.25 are exact in binary, so plain equality is enough.
    EXPECT_EQ(f.along, 0.5f) << i;
    EXPECT_EQ(f.mass, 3.0f) << i;
    EXPECT_EQ(f.lever, 0.25f) << i;
  }
  ASSERT_EQ(hits->reachRecCount, 8);
  for (int i = 0; i < hits->reachRecCount; ++i) {
    EXPECT_EQ(hits->reachRecs[i].ped, nullptr) << i;
    EXPECT_EQ(hits->reachRecs[i].firstNode, -1) << i;
  }
}

// The child's own report runs last at its exit: it is registered before the plugin is loaded.
const SurfaceEntries* g_exitingPlugin = nullptr;
// Needs g_exitingPlugin set before the exit begins. The names are joined by single spaces in the
// order they ran, to be compared as one string.
void reportExit() {
  const ExitLog& exits = *g_exitingPlugin->exitLog;
  std::string ran;
  for (int i = 0; i < exits.ranCount; ++i) ran += std::string(i ? " " : "") + exits.ran[i];
  lwtest::report("ran", ran);
  lwtest::report("unregistered", hostsim::settingsHostRecord()->unregisterCalls);
  lwtest::report("handleLow", hostsim::settingsHostRecord()->unregisterLow);
}

TEST(ExitHandlers, RunInReverseWithTheSettingsHostWithdrawnFirst) {
  struct Case {
    const char* name;
    bool detach;
    std::uint32_t reserved;
    const char* unregistered;
  };
  // An unload (reserved 0) withdraws the registration; the end of the process (reserved set)
  // does not call into a module that may be gone.
  const Case cases[] = {{"exit", false, 0, "1"}, {"unload", true, 0, "1"}, {"process end", true, 1, "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lwtest::PluginFolder folder;  // the parent's, so that it is removed: the child ends in exit
    const lwtest::ChildResult child = lwtest::runInChild([&] {
      std::atexit(reportExit);
      lwtest::prepareHost();
      std::string error;
      if (!hostsim::loadSettingsHost(LW_SETTINGS_HOST_PATH, Mode::AcceptAll, &error)) return;
      if (!lwtest::startPlugin(folder)) return;
      g_exitingPlugin = surface();
      // Two frames let the poll find the host and register; without a registration there would be
      // nothing to withdraw.
      hostsim::runFrames(2);
      // Whichever of the detach and the exit after it runs the handlers, each name is expected
      // once, so they must not run a second time.
      if (c.detach) hostsim::callDllMain(hostsim::kProcessDetach, c.reserved);
      // exit rather than a plain return: it runs the atexit handlers, and the report is one of
      // them.
      std::exit(0);
    });
    ASSERT_TRUE(child.exited && child.exitCode == 0);
    ASSERT_EQ(child.facts.count("ran"), 1u);
    // Exactly the reverse of the registration order checked after load.
    EXPECT_EQ(child.facts.at("ran"),
              "unregisterSettings g_menuVerts g_sectionTex g_woundMore g_goreJobs g_bloodGrow g_genTex "
              "g_pedGore destroySlots");
    EXPECT_EQ(child.facts.at("unregistered"), c.unregistered);
    // The handle is checked only where a withdrawal took place; 0x1234 is reported in decimal,
    // 4660.
    if (std::string(c.unregistered) == "1") {
      EXPECT_EQ(child.facts.at("handleLow"), std::to_string(0x1234));
    }
  }
}

}  // namespace
