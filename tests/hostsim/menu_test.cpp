// The in-game menu in the stand-in: keys as the player presses them, what they select and change,
// what the menu writes, logs and draws.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/menu.h"
#include "core/testhooks.h"
#include "plugin_run.h"

namespace {

using hostsim::Routine;

// Plays the menu through simulated keys and frames, and looks into it through the pointers of
// SurfaceEntries. A test calls start() first, which fills ui_, then open(); after that press()
// sends keys, while select() puts the selection on a row without navigating. Effects are read from
// where they land: the settings behind the rows, the log, the ini in the test's folder and the
// recorded screen draws. The log adds up over a test, so expected line counts include earlier
// steps.
constexpr int kF11 = 122;
constexpr int kBack = 0x08, kEnter = 0x0D, kPageUp = 0x21, kPageDown = 0x22;
constexpr int kLeft = 0x25, kUp = 0x26, kRight = 0x27, kDown = 0x28;
// Positions in the menu's item table, headings included. A row inserted or removed above one of
// them shifts it, along with the plain numbers in the navigation and scroll tests.
constexpr int kHitImpulseRow = 7, kBloodBrightnessRow = 45, kMaxWoundsRow = 35, kFlinchRow = 23;
constexpr int kReloadRow = 53, kLastRow = 54;

class Menu : public testing::Test {
 protected:
  // Starts the plugin, with `ini` as its file when given.
  void start(const std::string& ini = "") {
    // The ini goes in between preparing the host and starting the plugin, since the start reads
    // it. An empty `ini` writes no file.
    lwtest::prepareHost();
    if (!ini.empty()) hostsim::writeFile(folder_.file("Limpwright.ini"), ini);
    ASSERT_TRUE(lwtest::startPlugin(folder_));
    auto entry = reinterpret_cast<const SurfaceEntries* (*)()>(hostsim::pluginSymbol("lwTestSurface"));
    ASSERT_NE(entry, nullptr);
    ui_ = entry();
    hostsim::runFrames(2);
  }
  // Each press takes two frames, one with the key down and one with it up. The second lets the
  // menu see the release, so `times` gives separate presses and not one long hold.
  void press(int vk, int times = 1) {
    for (int i = 0; i < times; ++i) {
      hostsim::setKeyDown(vk, true);
      hostsim::runFrame();
      hostsim::setKeyDown(vk, false);
      hostsim::runFrame();
    }
  }
  // Works with the default menu key only. The key toggles, so calling this while the menu is open
  // would close it and fail the assertion.
  void open() {
    press(kF11);
    ASSERT_TRUE(*ui_->menuOpen);
  }
  // Writes the row and nothing else; the scroll position follows on the next frame.
  void select(int row) { *ui_->menuRow = row; }
  int row() const { return *ui_->menuRow; }
  // The item's kind decides how its target is read: a byte for a toggle, a 32-bit integer or a
  // float. Other kinds, such as actions, hold no number and give 0.
  float value(int row) const {
    const MenuItem& item = ui_->menuItems[row];
    switch (item.kind) {
      case MenuItemKind::toggle: return *static_cast<const std::uint8_t*>(item.target);
      case MenuItemKind::integer: return static_cast<float>(*static_cast<const std::int32_t*>(item.target));
      case MenuItemKind::real: return *static_cast<const float*>(item.target);
      default: return 0;
    }
  }
  // Compares whole lines and reads the log anew at each call, so the number covers everything
  // since the start.
  int countLines(const std::string& line) const {
    int n = 0;
    for (const std::string& l : lwtest::logLines(folder_)) n += l == line;
    return n;
  }
  // Returns the text, not a number, so that the way a value is written is checked too. The key
  // must open the line and be followed by "=": for "Strength=0.70" the value starts at 8 + 1 and
  // is "0.70".
  std::string iniValue(const char* key) const {
    for (const std::string& l : hostsim::readLines(folder_.file("Limpwright.ini")))
      if (l.rfind(std::string(key) + "=", 0) == 0) return l.substr(std::strlen(key) + 1);
    return "(none)";
  }

  lwtest::PluginFolder folder_;
  // Null until start() has found the plugin's entry.
  const SurfaceEntries* ui_ = nullptr;
};

// The repeats fall at 380 + n * 55, so the fifth comes at 380 + 220 = 600, the last moment drawn.
// All six steps need room below the row's upper limit, or a late one would not show as a change;
// HitImpulse goes from 1.0 to 1.6.
TEST_F(Menu, HoldingRightOnAFloatStepsAtOnceThenAfter380MsThenEvery55) {
  start();
  open();
  struct Case {
    int row;
    std::vector<std::uint32_t> changesAtMs;  // since the key went down
  };
  // The key is held for 600 ms of the tick count, the HUD drawn every 5 ms of it.
  const Case cases[] = {
      {kHitImpulseRow, {0, 380, 435, 490, 545, 600}},
      {kMaxWoundsRow, {0, 380, 435, 490, 545, 600}},
      {kFlinchRow, {0}},  // a toggle flips once a press
  };
  for (const Case& c : cases) {
    select(c.row);
    std::vector<std::uint32_t> changes;
    hostsim::setKeyDown(kRight, true);
    float before = value(c.row);
    const std::uint32_t down = hostsim::tickCount();
    // Steps of 5 ms hit each expected time exactly, since 380 and 55 are both multiples of 5. A
    // coarser step would report the changes late.
    for (std::uint32_t ms = 0; ms <= 600; ms += 5) {
      hostsim::setTickCount(down + ms);
      hostsim::gameHudDraw();
      if (value(c.row) != before) changes.push_back(ms);
      before = value(c.row);
    }
    hostsim::setKeyDown(kRight, false);
    // A frame with the key up, so that the next row's hold begins as a new press.
    hostsim::runFrame();
    EXPECT_EQ(changes, c.changesAtMs) << "row " << c.row;
  }
}

TEST_F(Menu, NavigationSkipsHeadingsWrapsAndPagesBySection) {
  start();
  open();
  struct Case {
    int from, key, to;
  };
  // Row 6 is a heading, so Down goes from 5 to 7, and wrapping from the last row lands on 1, not
  // 0. Page Down takes the first row of the next section and stays put in the last one. Page Up
  // takes the first row of the section before: 20 goes to 7, not to 16, where its own section
  // starts. In the first section it goes to row 1.
  const Case cases[] = {
      {1, kDown, 2},     {5, kDown, 7},      {kLastRow, kDown, 1}, {1, kUp, kLastRow},  {7, kUp, 5},
      {1, kPageDown, 7}, {8, kPageDown, 16}, {41, kPageDown, 43},  {52, kPageDown, 52}, {53, kPageUp, 43},
      {3, kPageUp, 1},   {1, kPageUp, 1},    {20, kPageUp, 7},     {16, kPageUp, 7},    {7, kPageUp, 1},
  };
  for (const Case& c : cases) {
    select(c.from);
    press(c.key);
    EXPECT_EQ(row(), c.to) << "from " << c.from << " key " << c.key;
  }
}

TEST_F(Menu, TheWindowScrollsWithTheSelectionKeepingTheRowAboveInView) {
  start();
  open();
  EXPECT_EQ(*ui_->menuScroll, 0);
  select(20);
  hostsim::runFrame();
  // The window ends with the selected row, the 17th it shows: 20 - 16 = 4.
  EXPECT_EQ(*ui_->menuScroll, 4);
  while (row() != 4) press(kUp);
  // Going up, the window starts one row above the selection, hence 3 for row 4. This keeps a
  // heading visible over the first row of its section.
  EXPECT_EQ(*ui_->menuScroll, 3);
  press(kUp);  // at the window's first row again: it moves up one more
  EXPECT_EQ(*ui_->menuScroll, 2);
  select(kLastRow);
  hostsim::runFrame();
  // The same sum at the end of the list: 54 - 16 = 38.
  EXPECT_EQ(*ui_->menuScroll, 38);
}

TEST_F(Menu, EditingClampsRoundsAndBackspaceRestoresTheDefault) {
  // The ini allows a brightness of up to 3; the menu row ends at 2.
  start("[Limpwright]\nBloodBrightness=2.5\nMaxActive=3\n");
  open();
  EXPECT_FLOAT_EQ(value(kBloodBrightnessRow), 2.5f);
  select(kBloodBrightnessRow);
  press(kRight);
  // One step up from 2.5 is already past the row's end, so the value comes down to 2.0. A step
  // left then takes off 0.05.
  EXPECT_FLOAT_EQ(value(kBloodBrightnessRow), 2.0f);
  press(kLeft);
  EXPECT_FLOAT_EQ(value(kBloodBrightnessRow), 1.95f);
  press(kBack);
  EXPECT_FLOAT_EQ(value(kBloodBrightnessRow), 0.75f);
  select(3);
  press(kBack);
  // The built-in default, not the 3 that the ini gave.
  EXPECT_EQ(lwtest::pluginSettings().MaxActive, 6);
  // Enter changes no number; on a toggle it flips, and Right together with a fresh Enter is Enter.
  select(kHitImpulseRow);
  press(kEnter);
  EXPECT_FLOAT_EQ(value(kHitImpulseRow), 1.0f);
  // Enter goes down without a frame in between, so the menu meets both keys as new in the same
  // frame. Were Right to win, the value would become 1.1.
  hostsim::setKeyDown(kEnter, true);
  press(kRight);
  hostsim::setKeyDown(kEnter, false);
  hostsim::runFrame();
  EXPECT_FLOAT_EQ(value(kHitImpulseRow), 1.0f);
  select(kFlinchRow);
  press(kEnter);
  EXPECT_EQ(lwtest::pluginSettings().Flinch, 0);

  struct Case {
    int row;
    float in, stored;
  };
  // Integers round to the nearest, with a half going up, and are then held to 1..8. A toggle turns
  // on above 0.5, not at it. A real number goes to the nearest step of its row, so 1.26 becomes
  // 1.3 by tenths and 0.79 becomes 0.80 by twentieths, and is held to the row's range: 0.05
  // becomes 0.2.
  const Case cases[] = {
      {3, 2.5f, 3},
      {3, 3.49f, 3},
      {3, -7, 1},
      {3, 99, 8},
      {kFlinchRow, 0.6f, 1},
      {kFlinchRow, 0.5f, 0},
      {kFlinchRow, -1, 0},
      {kHitImpulseRow, 1.26f, 1.3f},
      {kHitImpulseRow, 0.05f, 0.2f},
      {kBloodBrightnessRow, 0.79f, 0.8f},
  };
  for (const Case& c : cases) {
    ui_->applySettingValue(c.row, c.in);
    EXPECT_FLOAT_EQ(value(c.row), c.stored) << "row " << c.row << " given " << c.in;
  }
}

TEST_F(Menu, ClosingWithAChangeWritesTheIniKeepingUnchangedValuesAsRead) {
  start("[Limpwright]\nKnockback=1.234\nStrength=0.7\n");
  open();
  // Opened and closed without an edit: both are logged, but the file is not written.
  press(kF11);
  EXPECT_EQ(countLines("menu opened"), 1);
  EXPECT_EQ(countLines("menu closed"), 1);
  EXPECT_EQ(countLines("menu: settings saved to Limpwright.ini"), 0) << "nothing changed";
  open();
  select(kHitImpulseRow);
  press(kRight);
  press(kF11);
  EXPECT_EQ(countLines("menu: settings saved to Limpwright.ini"), 1);
  EXPECT_EQ(iniValue("HitImpulse"), "1.10");
  // Numbers are written with two decimals, which would turn 1.234 into 1.23, so its text stays as
  // it was read. For Strength, 0.7 and 0.70 are the same value.
  EXPECT_EQ(iniValue("Knockback"), "1.234") << "a value the menu did not change";
  EXPECT_EQ(iniValue("Strength"), "0.70");
  // Not in the ini at the start: a save adds the keys of the menu's other rows with their current
  // values.
  EXPECT_EQ(iniValue("MaxWounds"), "6");
  EXPECT_EQ(iniValue("MenuEnglish"), "0");
  EXPECT_EQ(iniValue("RecordMax"), "(none)") << "a key without a row is never written";
}

TEST_F(Menu, AnIniThatCannotBeWrittenIsSaidSoAndStaysPending) {
  // A folder where the file would be: it reads as empty and cannot be written.
  ASSERT_TRUE(hostsim::makeFolders(folder_.file("Limpwright.ini")));
  start();
  open();
  select(kHitImpulseRow);
  press(kRight);
  press(kF11);
  EXPECT_EQ(countLines("menu: settings could not be saved to Limpwright.ini"), 1);
  EXPECT_EQ(countLines("menu: settings saved to Limpwright.ini"), 0);
  open();
  press(kF11);  // still pending: tried again on the next close
  // Nothing was edited in between, so the second attempt comes from the change that the failed
  // save left pending.
  EXPECT_EQ(countLines("menu: settings could not be saved to Limpwright.ini"), 2);
}

TEST_F(Menu, LeftOnAnActionRunsNothingButCountsAsAChange) {
  start();
  open();
  select(kReloadRow);
  press(kLeft);
  // Left comes first so that the count can still be 0; Right on the same row then runs the action.
  EXPECT_EQ(countLines("menu: ini reloaded"), 0);
  press(kRight);
  EXPECT_EQ(countLines("menu: ini reloaded"), 1);
  select(kLastRow);
  press(kRight);
  EXPECT_EQ(countLines("menu: defaults"), 1);
  press(kF11);
  EXPECT_EQ(countLines("menu: settings saved to Limpwright.ini"), 1);
}

TEST_F(Menu, KeysWorkOnlyWhileTheGamesWindowIsInFront) {
  start();
  for (hostsim::Focus focus : {hostsim::Focus::OtherProgram, hostsim::Focus::NoWindow}) {
    hostsim::setFocus(focus);
    // The key is also released before the focus comes back, so no held key reaches the menu later.
    press(kF11);
    EXPECT_FALSE(*ui_->menuOpen);
  }
  hostsim::setFocus(hostsim::Focus::Game);
  open();
  hostsim::setFocus(hostsim::Focus::OtherProgram);
  press(kDown);
  // Row 1 is where the menu starts, the first row below the top heading.
  EXPECT_EQ(row(), 1);
  EXPECT_TRUE(*ui_->menuOpen) << "still drawn";
}

TEST_F(Menu, AnotherMenuKeyIsTheOneNamedAndTheOneThatWorks) {
  start("[Limpwright]\nMenuKey=77\n");
  const std::vector<std::string> log = lwtest::logLines(folder_);
  EXPECT_NE(std::find(log.begin(), log.end(), "menu: M (key 77)"), log.end());
  // The default key must stop working once another is set; this is also why open() is not used
  // here.
  press(kF11);
  EXPECT_FALSE(*ui_->menuOpen);
  press(77);
  EXPECT_TRUE(*ui_->menuOpen);
  struct Case {
    int vk;
    const char* name;
  };
  // Function keys count from 112, so 124 is F13. Digits go by their own character and the numeric
  // pad has names of its own; a code without a name shows as its number.
  const Case cases[] = {{112, "F1"}, {122, "F11"},     {123, "F12"},    {124, "F13"},
                        {'7', "7"},  {0x2D, "Insert"}, {0x63, "Num 3"}, {0x05, "key 5"}};
  for (const Case& c : cases) EXPECT_STREQ(ui_->keyName(c.vk), c.name);
}

TEST_F(Menu, NothingIsDrawnOnAScreenSmallerThan320By200) {
  start();
  open();
  struct Case {
    int width, height;
    bool drawn;
  };
  // Both limits are inclusive, and falling short in one direction is enough to draw nothing.
  const Case cases[] = {{1920, 1080, true}, {320, 200, true}, {319, 200, false}, {320, 199, false}};
  for (const Case& c : cases) {
    hostsim::setScreenSize(c.width, c.height);
    // Emptied for each size, so that draws left from the size before do not count.
    hostsim::clearScreenDraws();
    hostsim::runFrame();
    EXPECT_EQ(!hostsim::screenDraws().empty(), c.drawn) << c.width << "x" << c.height;
  }
}

TEST_F(Menu, TheOpenMenuDrawsPanelLogoAndOneBatchOfTextWithItsRenderStates) {
  start();
  hostsim::clearScreenDraws();
  hostsim::runFrame();
  EXPECT_TRUE(hostsim::screenDraws().empty()) << "closed: nothing";
  open();
  const std::vector<hostsim::ScreenDraw>& draws = hostsim::screenDraws();
  int rects = 0, sprites = 0, texts = 0;
  for (const hostsim::ScreenDraw& d : draws) {
    rects += d.kind == hostsim::ScreenDrawKind::Rect;
    sprites += d.kind == hostsim::ScreenDrawKind::Sprite;
    if (d.kind != hostsim::ScreenDrawKind::Primitive) continue;
    ++texts;
    EXPECT_EQ(d.primitive, 3);
    EXPECT_EQ(d.vertices.size() % 6, 0u);
    EXPECT_TRUE(d.blend);
    EXPECT_EQ(d.srcBlend, 5u);
    EXPECT_EQ(d.dstBlend, 6u);
    EXPECT_EQ(d.filter, 2u);
    const hostsim::RasterInfo font = hostsim::rasterInfo(d.raster);
    // The font raster has the size that the atlas test checks the packed pixels against.
    EXPECT_EQ(font.width, 1024);
    EXPECT_EQ(font.height, 256);
  }
  EXPECT_EQ(rects, 4) << "panel, bar, line, the selected row";
  EXPECT_EQ(sprites, 1) << "the logo";
  EXPECT_EQ(texts, 1);
  // These states outlive the menu's drawing, so what it sets must be put back or the game's next
  // draws would inherit it.
  EXPECT_EQ(hostsim::renderState(1), 0u) << "the texture raster is put back to none";
  EXPECT_EQ(hostsim::renderState(6), 0u);
  EXPECT_EQ(hostsim::renderState(8), 0u);
  // One line each although several frames have run: the textures are made once and kept.
  EXPECT_EQ(countLines("menu: logo ready"), 1);
  EXPECT_EQ(countLines("menu: font ready"), 1);
}

TEST_F(Menu, WithoutItsTexturesThePanelStaysAndTheLogoBecomesText) {
  start();
  // The logo's raster and then the font's cannot be made.
  hostsim::failNextCalls(Routine::RasterCreate, 2);
  open();
  EXPECT_EQ(countLines("menu: logo not made (text instead)"), 1);
  EXPECT_EQ(countLines("menu: font NOT made"), 1);
  int rects = 0, others = 0;
  for (const hostsim::ScreenDraw& d : hostsim::screenDraws()) {
    rects += d.kind == hostsim::ScreenDrawKind::Rect;
    others += d.kind != hostsim::ScreenDrawKind::Rect;
  }
  EXPECT_EQ(rects, 4);
  // The logo's fallback is text as well, so with the font missing it does not appear either.
  EXPECT_EQ(others, 0) << "no text without a font";
  press(kDown);
  // Two more frames have been drawn by now; the failure is remembered and not retried on each of
  // them.
  EXPECT_EQ(countLines("menu: font NOT made"), 1) << "not tried again";
}

TEST_F(Menu, EveryCharacterOfItsTextsHasAGlyphAndTheAtlasFillsItsSize) {
  start();
  // Texts that the loop below does not take from the item table: states, value arrows, the title
  // and the footer in both languages. A new text of this sort has to be added here to be covered.
  std::vector<const char*> texts = {"ON",
                                    "OFF",
                                    "ВКЛ",
                                    "ВЫКЛ",
                                    "RU / EN",
                                    "←  12  →",
                                    "←  0.75  →",
                                    "→",
                                    "▲",
                                    "Limpwright",
                                    "by tarnwick5",
                                    "↑↓ choose   ←→ change   Backspace: default   F11: close",
                                    "↑↓ выбор   ←→ изменить   Backspace: по умолчанию   F11: закрыть",
                                    "«»·—…↓▼"};
  for (int i = 0; i < ui_->menuItemCount; ++i) {
    const MenuItem& item = ui_->menuItems[i];
    for (const char* t : {item.labelRu, item.labelEn, item.hintRu, item.hintEn})
      if (t) texts.push_back(t);
  }
  int characters = 0;
  for (const char* t : texts) {
    for (const char* p = t; *p;) {
      const std::uint32_t cp = ui_->nextCodePoint(&p);
      const Glyph* g = ui_->glyphFor(cp);
      ASSERT_NE(g, nullptr);
      // A missing character yields the glyph of "?", not null, so the glyph's own code has to be
      // compared.
      EXPECT_EQ(g->codePoint, cp) << "U+" << std::hex << cp << " in \"" << t << "\"";
      ++characters;
    }
  }
  // Keeps the test from passing on an empty or shortened item table.
  EXPECT_GT(characters, 1500);
  // A character the font lacks is drawn as "?", below the cached range and above it.
  for (std::uint32_t cp : {0x7Fu, 0x3A9u, 0x20ACu, 0x1F600u}) EXPECT_EQ(ui_->glyphFor(cp)->codePoint, '?');
  EXPECT_EQ(ui_->glyphFor(0x25BC)->codePoint, 0x25BCu);

  EXPECT_EQ(ui_->glyphCount, 172);
  std::uint64_t pixels = 0;
  ASSERT_EQ(ui_->fontRunBytes % 2, 0u);
  // The font is stored as byte pairs whose first byte is a run length. The lengths must add up to
  // 1024 * 256 = 262144 pixels, or unpacking would leave part of the atlas unfilled or run past
  // it.
  for (std::uint32_t i = 0; i < ui_->fontRunBytes; i += 2) pixels += ui_->fontRuns[i];
  EXPECT_EQ(pixels, 1024u * 256u);
  for (int i = 0; i < ui_->glyphCount; ++i) {
    const Glyph& g = ui_->glyphs[i];
    EXPECT_EQ(g.height, 46);
    // A glyph reaching over the edge would take its picture from outside the atlas.
    EXPECT_LE(g.atlasX + g.width, 1024);
    EXPECT_LE(g.atlasY + g.height, 256);
    EXPECT_GT(g.advance, 0.0f);
  }
}

TEST_F(Menu, Utf8DecodingTakesWhatTheLeadByteAnnouncesAndStopsAtTheEnd) {
  start();
  struct Case {
    const char* bytes;
    std::uint32_t cp;
    int taken;
  };
  // The payload bits are joined six at a time: D0 96 gives (0x10 << 6) | 0x16 = 0x416. When the
  // string ends early, the bytes present are read as a shorter sequence: F0 9F 98 gives (0x1F <<
  // 6) | 0x18 = 0x7D8.
  const Case cases[] = {
      {"A", 'A', 1},
      {"\xD0\x96", 0x416, 2},              // Ж
      {"\xE2\x86\x90", 0x2190, 3},         // ←
      {"\xF0\x9F\x98\x80", 0x1F600, 4},    // four bytes
      {"\xF0\x9F\x98", 0x7D8, 3},          // four announced, three there: read as three
      {"\xE2\x86", (0x2 << 6) | 0x06, 2},  // three announced, two there
      {"\xD0", 0xD0, 1},                   // a lead at the end
      {"\x80", 0x80, 1},                   // a lone continuation byte
  };
  for (const Case& c : cases) {
    const char* p = c.bytes;
    EXPECT_EQ(ui_->nextCodePoint(&p), c.cp) << "\"" << c.bytes << "\"";
    // The pointer must never pass the terminator, or a loop that stops at the zero byte would run
    // beyond the string.
    EXPECT_EQ(p - c.bytes, c.taken);
  }
}

}  // namespace
