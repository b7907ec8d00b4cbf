/*
 * Runs the in-game menu from the HUD hook. Each call to menuHook polls the keys while the game's
 * window is in front, moves the selection or edits the selected row, applies the settings and then
 * draws. Navigation and drawing share the selected row, and the scroll position is brought into
 * line with it only while drawing. Rectangles and the logo go to the host at once, but text is
 * collected as quads in g_menuVerts and sent by flush at the end, so it lands on top of the panel.
 */
#include "core/menu.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/graphics.h"
#include "core/hooks.h"
#include "core/host/access.h"
#include "core/log.h"
#include "core/settings.h"
#include "flesh/mesh.h"
#include "platform/win32.h"

std::uint8_t g_menuOpen = 0;
int g_menuRow = 1;
int g_menuScroll = 0;
MenuKeyState g_keyStates[256];
void* g_menuFont = nullptr;
void* g_menuLogo = nullptr;

namespace {

constexpr int kVkBack = 0x08;
constexpr int kVkReturn = 0x0D;
constexpr int kVkPageUp = 0x21;
constexpr int kVkPageDown = 0x22;
constexpr int kVkLeft = 0x25;
constexpr int kVkUp = 0x26;
constexpr int kVkRight = 0x27;
constexpr int kVkDown = 0x28;

constexpr std::uint32_t kFirstRepeatMs = 380;
constexpr std::uint32_t kRepeatMs = 55;
constexpr int kLastScroll = kMenuItemCount - kMenuVisibleRows;
constexpr int kMinScreenWidth = 320, kMinScreenHeight = 200;
constexpr float kLayoutHeight = 448.0f;  // px, the screen height the layout is drawn for
// A multiple of 6, the vertices of one glyph, so a full batch holds 2000 whole glyphs and no
// triangle is split between two draw calls.
constexpr std::size_t kBatchVertices = 12000;
// Code points below 1120 (0x460) cover ASCII and the Russian letters; the arrows, such as U+2190,
// lie above it and are found by a scan.
constexpr int kGlyphCacheSize = 1120;
constexpr std::uint32_t kQuestionMark = '?';

constexpr std::uint32_t kHeadingColor = 0xFFE22C34;
constexpr std::uint32_t kLabelColor = 0xFFD4D4DC;
constexpr std::uint32_t kSelectedColor = 0xFFFFFFFF;
constexpr std::uint32_t kOnColor = 0xFF78E682;
constexpr std::uint32_t kOffColor = 0xFFD25F5F;
constexpr std::uint32_t kArrowColor = 0xFF9696A0;
constexpr std::uint32_t kHintColor = 0xFFC4C4CC;
constexpr std::uint32_t kKeyLineColor = 0xFF82828E;
constexpr std::uint32_t kTitleColor = 0xFFF5F5F8;
constexpr std::uint32_t kBylineColor = 0xFFB0B0BA;

static_assert(kLastScroll == 38, "the scroll runs 0..38");

bool g_fontTried = false;
bool g_logoTried = false;
// The sprite record the host draws the logo from: its first word is the texture.
void* g_logoSprite[4] = {};

bool isHeading(int row) { return g_menuItems[row].kind == MenuItemKind::heading; }

bool english() { return S.MenuEnglish != 0; }

// GetAsyncKeyState reports keys whichever window has the focus, so input is taken only while the
// foreground window belongs to this process.
bool gameWindowInFront() {
  HWND window = GetForegroundWindow();
  if (!window) return false;
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  return process == GetCurrentProcessId();
}

void setState(std::int32_t state, std::uintptr_t value) {
  if (const host::RenderStateSetFn set = host::renderStateFunction())
    set(state, reinterpret_cast<void*>(value));
}

void rect(float left, float top, float right, float bottom, std::uint8_t r, std::uint8_t g, std::uint8_t b,
          std::uint8_t a) {
  // The host's box order is left, bottom, right, top, with y growing downwards, so bottom is the
  // larger number.
  const float box[4] = {left, bottom, right, top};
  const std::uint8_t rgba[4] = {r, g, b, a};
  host::drawRect2D(box, rgba);
}

// ---- Navigation -----------------------------------------------------------------------

void stepRow(int direction) {
  // Wraps at both ends and skips headings: down from 5 passes heading 6 to reach 7, and up from 1
  // passes 0 to reach 54. Adding the count less one steps back without a negative remainder.
  int r = g_menuRow;
  for (int i = 0; i < kMenuItemCount; ++i) {
    r = direction > 0 ? (r + 1) % kMenuItemCount : (r + kMenuItemCount - 1) % kMenuItemCount;
    if (!isHeading(r)) break;
  }
  g_menuRow = r;
}

int firstRowAfter(int heading) {
  for (int r = heading + 1; r < kMenuItemCount; ++r)
    if (!isHeading(r)) return r;
  return -1;
}

// Jumps to the first row of the next section, so row 3 goes past heading 6 to row 7. In the last
// section no heading follows and the selection stays.
void pageDown() {
  for (int r = g_menuRow + 1; r < kMenuItemCount; ++r) {
    if (!isHeading(r)) continue;
    const int next = firstRowAfter(r);
    if (next >= 0) g_menuRow = next;
    return;
  }
}

// Jumps to the first row of the previous section. From row 20 the first loop finds its own
// heading, 15, the second finds 6, and the selection becomes 7. Neither loop visits row 0, so 0
// stands for the top heading; from the first section that leads to row 1.
void pageUp() {
  int own = 0;
  for (int r = g_menuRow - 1; r >= 1; --r) {
    if (isHeading(r)) {
      own = r;
      break;
    }
  }
  int previous = 0;
  for (int r = own - 1; r >= 1; --r) {
    if (isHeading(r)) {
      previous = r;
      break;
    }
  }
  const int row = firstRowAfter(previous);
  if (row >= 0) g_menuRow = row;
}

void flip(int row) {
  const auto* byte = static_cast<std::uint8_t*>(g_menuItems[row].target);
  applySettingValue(row, *byte ? 0.0f : 1.0f);
}

void runAction(int row) {
  if (g_menuItems[row].action) g_menuItems[row].action();
}

// Enter: a toggle flips and an action runs; other rows do nothing. True when something happened.
bool enter(int row) {
  switch (g_menuItems[row].kind) {
    case MenuItemKind::toggle: flip(row); return true;
    case MenuItemKind::action: runAction(row); return true;
    default: return false;
  }
}

// The edit takes effect at once, but the file is left until menuHook closes the menu, so a run of
// edits costs one write.
void changed() {
  applySettings();
  g_iniDirty = 1;
}

// At most one of Right, Left and Enter acts in a call, in that order. If Enter goes down together
// with an arrow, it replaces the arrow's edit. Only numeric rows let a held arrow repeat;
// otherwise it would keep flipping a toggle.
void editRow() {
  const int row = g_menuRow;
  const MenuItem& item = g_menuItems[row];
  const bool valued = item.kind == MenuItemKind::real || item.kind == MenuItemKind::integer;
  if (keyPressed(kVkRight, valued)) {
    if (keyPressed(kVkReturn, false)) {
      if (enter(row)) changed();
    } else {
      if (item.kind == MenuItemKind::action) runAction(row);
      if (item.kind == MenuItemKind::toggle) flip(row);
      // Stepping past the range is absorbed by the clamp: with a maximum of 8, 8 + 1 is stored as
      // 8.
      if (valued) applySettingValue(row, menuRowValue(row) + item.step);
      changed();
    }
  } else if (keyPressed(kVkLeft, valued)) {
    if (keyPressed(kVkReturn, false)) {
      if (enter(row)) changed();
    } else {
      // Left on an action runs nothing, but still counts as a change.
      if (item.kind == MenuItemKind::toggle) flip(row);
      if (valued) applySettingValue(row, menuRowValue(row) - item.step);
      changed();
    }
  } else if (keyPressed(kVkReturn, false)) {
    if (enter(row)) changed();
  }
  // The key is polled before iniKey is tested, so its held state stays current on rows without a
  // default; otherwise a Backspace held since an action row would count as a new press on the next
  // setting.
  if (keyPressed(kVkBack, false) && item.iniKey) {
    applySettingValue(row, item.defaultValue);
    changed();
  }
}

// ---- Text -----------------------------------------------------------------------------

const Glyph* g_glyphCache[kGlyphCacheSize];
bool g_glyphCacheReady = false;

const Glyph* findGlyph(std::uint32_t cp) {
  // Filled on first use. An empty cache slot does not end the search: the scan below still runs,
  // and only then does null mean the font lacks the character.
  if (!g_glyphCacheReady) {
    g_glyphCacheReady = true;
    for (const Glyph& g : g_glyphs)
      if (g.codePoint < kGlyphCacheSize) g_glyphCache[g.codePoint] = &g;
  }
  if (cp < kGlyphCacheSize && g_glyphCache[cp]) return g_glyphCache[cp];
  for (const Glyph& g : g_glyphs)
    if (g.codePoint == cp) return &g;
  return nullptr;
}

void buildFont() {
  g_fontTried = true;
  flesh::GenTex atlas;
  atlas.w = kFontAtlasWidth;
  atlas.h = kFontAtlasHeight;
  atlas.px.assign(static_cast<std::size_t>(kFontAtlasWidth) * kFontAtlasHeight, 0);
  std::size_t at = 0;
  // Each pair is a run that may cross row ends. An odd last byte is ignored, surplus runs stop at
  // the atlas size, and a short stream leaves the rest transparent from the zero fill above.
  for (std::uint32_t i = 0; i + 1 < g_fontRunBytes && at < atlas.px.size(); i += 2) {
    const std::uint8_t count = g_fontRuns[i], alpha = g_fontRuns[i + 1];
    const std::uint32_t pixel = alpha ? (static_cast<std::uint32_t>(alpha) << 24) | 0xFFFFFFu : 0u;
    for (int k = 0; k < count && at < atlas.px.size(); ++k) atlas.px[at++] = pixel;
  }
  g_menuFont = textureFromPixels(atlas);
  logLine("menu: font %s", g_menuFont ? "ready" : "NOT made");
}

void buildLogo() {
  g_logoTried = true;
  flesh::GenTex logo;
  logo.w = kLogoWidth;
  logo.h = kLogoHeight;
  logo.px.assign(g_logoPixels, g_logoPixels + kLogoWidth * kLogoHeight);
  g_menuLogo = textureFromPixels(logo);
  logLine("menu: logo %s", g_menuLogo ? "ready" : "not made (text instead)");
}

// A line shrunk to fit `width` when it would not.
float fitted(const char* text, float size, float width) {
  // Width grows in proportion to size, so one measurement is enough: text 300 wide at size 12 goes
  // into 200 at size 8.
  const float w = menuTextWidth(text, size);
  return w > width && w > 0.0f ? size * width / w : size;
}

void flush() {
  if (!g_menuVerts.empty() && g_menuFont) {
    using namespace host::renderstate;
    setState(kTextureRaster, reinterpret_cast<std::uintptr_t>(host::textureRaster(g_menuFont)));
    setState(kVertexAlpha, 1);
    setState(kSourceBlend, kBlendSourceAlpha);
    setState(kDestinationBlend, kBlendInverseSourceAlpha);
    setState(kZTest, 0);
    setState(kZWrite, 0);
    setState(kTextureFilter, kFilterLinear);
    for (std::size_t first = 0; first < g_menuVerts.size(); first += kBatchVertices) {
      const std::size_t n = std::min(kBatchVertices, g_menuVerts.size() - first);
      host::im2dRenderPrimitive(host::im2d::kTriangleList, &g_menuVerts[first], static_cast<std::int32_t>(n));
    }
    setState(kTextureRaster, 0);
  }
  // Cleared even when nothing was drawn, so quads cannot pile up from frame to frame.
  g_menuVerts.clear();
}

void valueText(int row, bool selected, char* out, std::size_t size, std::uint32_t* color) {
  const MenuItem& item = g_menuItems[row];
  *color = kSelectedColor;
  // Recognised by its target, not by row number, so the row may move in the table. It names both
  // languages instead of showing ON or OFF.
  if (item.target == &S.MenuEnglish) {
    std::snprintf(out, size, "RU / EN");
    return;
  }
  switch (item.kind) {
    case MenuItemKind::toggle: {
      const bool on = *static_cast<const std::uint8_t*>(item.target) != 0;
      std::snprintf(out, size, "%s", english() ? (on ? "ON" : "OFF") : (on ? "ВКЛ" : "ВЫКЛ"));
      *color = on ? kOnColor : kOffColor;
      return;
    }
    case MenuItemKind::integer:
      std::snprintf(out, size, selected ? "←  %d  →" : "%d",
                    static_cast<int>(*static_cast<const std::int32_t*>(item.target)));
      return;
    case MenuItemKind::real:
      std::snprintf(out, size, selected ? "←  %.2f  →" : "%.2f",
                    static_cast<double>(*static_cast<const float*>(item.target)));
      return;
    case MenuItemKind::action: std::snprintf(out, size, "→"); return;
    case MenuItemKind::heading: break;
  }
  out[0] = 0;
}

}  // namespace

// ---- Keys and values ----------------------------------------------------------------------

bool keyPressed(int vk, bool repeat) {
  // The first poll of a press consumes it: a second call for the same key in the same frame finds
  // it held and returns false.
  MenuKeyState& k = g_keyStates[vk & 0xFF];
  const std::uint32_t now = GetTickCount();
  if (GetAsyncKeyState(vk) >= 0) {
    k.held = 0;
    return false;
  }
  if (!k.held) {
    k.held = 1;
    k.nextRepeat = now + kFirstRepeatMs;
    return true;
  }
  // The signed difference keeps working when the tick counter wraps: with nextRepeat 0xFFFFFFF0
  // and now 0x10 it is 32, so the repeat is due. A plain comparison would say it is not.
  if (repeat && static_cast<std::int32_t>(now - k.nextRepeat) >= 0) {
    // Counted from now, so a slow frame yields one repeat and not a burst.
    k.nextRepeat = now + kRepeatMs;
    return true;
  }
  return false;
}

// ---- Text ---------------------------------------------------------------------------

std::uint32_t nextCodePoint(const char*& cursor) {
  const auto* p = reinterpret_cast<const unsigned char*>(cursor);
  const std::uint32_t b0 = p[0];
  if (!b0) return 0;
  // The following bytes are tested for zero from left to right, so a sequence cut short by the end
  // of the string falls through to a shorter form and nothing past the terminator is read.
  if (b0 >= 0xF0 && p[1] && p[2] && p[3]) {
    cursor += 4;
    return ((b0 & 7) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
  }
  if (b0 >= 0xE0 && p[1] && p[2]) {
    cursor += 3;
    return ((b0 & 0xF) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
  }
  // For example, 0xD0 0x9C gives 0x10 << 6 | 0x1C = 0x41C, the Russian letter М.
  if (b0 >= 0xC0 && p[1]) {
    cursor += 2;
    return ((b0 & 0x1F) << 6) | (p[1] & 0x3Fu);
  }
  cursor += 1;
  return b0;
}

const Glyph* glyphFor(std::uint32_t cp) {
  const Glyph* g = findGlyph(cp);
  // Still null when the font has no question mark either, which is why callers test the result.
  return g ? g : findGlyph(kQuestionMark);
}

float menuTextWidth(const char* text, float size) {
  // Adds the same scaled advances that drawMenuText moves the pen by, so right alignment and
  // fitting agree with what is drawn.
  const float scale = size / kFontBaseSize;
  float w = 0.0f;
  for (const char* p = text; *p;) {
    const Glyph* g = glyphFor(nextCodePoint(p));
    if (g) w += g->advance * scale;
  }
  return w;
}

void drawMenuText(const char* text, std::uint32_t color, int alignment, float x, float y, float size) {
  if (!g_fontTried) buildFont();
  if (!g_menuFont || !text) return;
  const float scale = size / kFontBaseSize;
  if (alignment) x -= menuTextWidth(text, size);
  // The start is snapped to a half pixel, 100.7 becoming 100.5; the pen then advances by fractions
  // within the line.
  x = std::floor(x) + 0.5f;
  y = std::floor(y) + 0.5f;
  const float z = host::screenZ(), rhw = host::screenRhw();
  for (const char* p = text; *p;) {
    const std::uint32_t cp = nextCodePoint(p);
    const Glyph* g = glyphFor(cp);
    if (!g) continue;
    if (cp != ' ') {
      const float x0 = x + g->xOffset * scale, x1 = x0 + g->width * scale;
      const float y0 = y, y1 = y + g->height * scale;
      const float u0 = g->atlasX / static_cast<float>(kFontAtlasWidth);
      const float u1 = (g->atlasX + g->width) / static_cast<float>(kFontAtlasWidth);
      const float v0 = g->atlasY / static_cast<float>(kFontAtlasHeight);
      const float v1 = (g->atlasY + g->height) / static_cast<float>(kFontAtlasHeight);
      const V2D tl{x0, y0, z, rhw, color, u0, v0}, tr{x1, y0, z, rhw, color, u1, v0};
      const V2D bl{x0, y1, z, rhw, color, u0, v1}, br{x1, y1, z, rhw, color, u1, v1};
      g_menuVerts.insert(g_menuVerts.end(), {tl, tr, bl, tr, br, bl});
    }
    x += g->advance * scale;
  }
}

// ---- Drawing --------------------------------------------------------------------------

void drawMenu() {
  if (!g_menuOpen) return;
  const std::int32_t width = host::screenWidth(), height = host::screenHeight();
  if (width < kMinScreenWidth || height < kMinScreenHeight) return;
  // Sizes scale with the screen height alone, so the panel keeps its proportions on wide screens:
  // at a height of 896, c is 2 and a row is 25.2 pixels high.
  const float c = static_cast<float>(height) / kLayoutHeight;
  const float rowH = 12.6f * c, textSize = 10.2f * c;
  const float L = 14.0f * c, T = 16.0f * c, W = 232.0f * c, R = L + W;
  const float logoH = 0.8f * W * kLogoHeight / kLogoWidth;
  const float Y0 = T + logoH + 6.0f * c;
  const float bottom = Y0 + kMenuVisibleRows * rowH + 30.0f * c;

  rect(L, T, R, bottom, 0, 0, 0, 232);
  rect(L, T, L + 2.5f * c, bottom, 214, 22, 32, 255);
  rect(L, Y0 - 3.0f * c, R, Y0 - 2.2f * c, 214, 22, 32, 200);

  if (!g_logoTried) buildLogo();
  if (g_menuLogo) {
    using namespace host::renderstate;
    setState(kVertexAlpha, 1);
    setState(kSourceBlend, kBlendSourceAlpha);
    setState(kDestinationBlend, kBlendInverseSourceAlpha);
    g_logoSprite[0] = g_menuLogo;
    const float left = L + 5.0f * c, top = T + 3.0f * c;
    const float box[4] = {left, top + logoH, left + 4.0f * logoH, top};
    const std::uint8_t white[4] = {255, 255, 255, 255};
    host::drawSprite2D(g_logoSprite, box, white);
  } else {
    drawMenuText("Limpwright", kTitleColor, 0, L + 10.0f * c, T + 6.0f * c, 22.0f * c);
    drawMenuText("by tarnwick5", kBylineColor, 0, L + 10.0f * c, T + 28.0f * c, 11.0f * c);
  }

  // Scrolls down just far enough: row 20 at scroll 0 gives 20 - 16 = 4, which puts it on the last
  // line.
  if (g_menuRow > g_menuScroll + kMenuVisibleRows - 1) g_menuScroll = g_menuRow - (kMenuVisibleRows - 1);
  // Scrolling up keeps one row above the selection, so a section's first row comes with its
  // heading: row 7 at scroll 7 gives 6.
  if (g_menuRow <= g_menuScroll) g_menuScroll = g_menuRow - 1 > 0 ? g_menuRow - 1 : 0;
  if (g_menuScroll < 0) g_menuScroll = 0;
  if (g_menuScroll > kLastScroll) g_menuScroll = kLastScroll;

  const int selectedLine = g_menuRow - g_menuScroll;
  if (selectedLine >= 0 && selectedLine < kMenuVisibleRows) {
    const float top = Y0 + selectedLine * rowH;
    rect(L + 2.5f * c, top, R, top + rowH, 140, 14, 22, 225);
  }
  if (g_menuScroll > 0) drawMenuText("▲", kArrowColor, 1, R - 8.0f * c, Y0 - 13.0f * c, textSize);

  for (int i = 0; i < kMenuVisibleRows; ++i) {
    const int row = g_menuScroll + i;
    if (row >= kMenuItemCount) break;
    const MenuItem& item = g_menuItems[row];
    const float y = Y0 + i * rowH + (rowH - textSize) / 2.0f;
    if (item.kind == MenuItemKind::heading) {
      char label[64];
      const char* text = item.labelRu;
      if (english()) {
        std::snprintf(label, sizeof label, "%s", item.labelEn);
        // Byte-wise upper-casing suits the ASCII English labels; the Russian headings are already
        // capitals in the table. The cast is needed because toupper does not accept negative char
        // values.
        for (char* p = label; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        text = label;
      }
      drawMenuText(text, kHeadingColor, 0, L + 8.0f * c, y + 0.5f * c, 0.86f * textSize);
      continue;
    }
    const bool selected = row == g_menuRow;
    drawMenuText(english() ? item.labelEn : item.labelRu, selected ? kSelectedColor : kLabelColor, 0,
                 L + 13.0f * c, y, textSize);
    char value[48];
    std::uint32_t color;
    valueText(row, selected, value, sizeof value, &color);
    drawMenuText(value, color, 1, R - 8.0f * c, y, textSize);
  }

  const float hintY = Y0 + kMenuVisibleRows * rowH + 4.0f * c;
  const MenuItem& selected = g_menuItems[g_menuRow];
  const char* hint = english() ? selected.hintEn : selected.hintRu;
  if (hint && *hint)
    drawMenuText(hint, kHintColor, 0, L + 8.0f * c, hintY, fitted(hint, 0.86f * textSize, W - 14.0f * c));
  char keys[160];
  // The name may sit in a static buffer of menuKeyName, so it is copied into the line straight
  // away.
  const char* key = menuKeyName(S.MenuKey);
  if (english()) {
    std::snprintf(keys, sizeof keys, "↑↓ choose   ←→ change   Backspace: default   %s: close", key);
  } else {
    std::snprintf(keys, sizeof keys, "↑↓ выбор   ←→ изменить   Backspace: по умолчанию   %s: закрыть", key);
  }
  drawMenuText(keys, kKeyLineColor, 0, L + 8.0f * c, hintY + 12.0f * c,
               fitted(keys, 0.78f * textSize, W - 14.0f * c));

  flush();
}

void LW_CDECL menuHook() {
  // The original HUD handler runs first, so the menu is drawn over its output.
  g_origHud();
  if (gameWindowInFront()) {
    if (keyPressed(S.MenuKey, false)) {
      g_menuOpen = !g_menuOpen;
      if (!g_menuOpen && g_iniDirty) writeIni();
      logLine("menu %s", g_menuOpen ? "opened" : "closed");
    }
    if (g_menuOpen) {
      if (keyPressed(kVkDown, true)) stepRow(1);
      if (keyPressed(kVkUp, true)) stepRow(-1);
      if (keyPressed(kVkPageDown, true)) pageDown();
      if (keyPressed(kVkPageUp, true)) pageUp();
      editRow();
    }
  }
  applySettings();
  drawMenu();
}
