#pragma once
// The in-game menu, drawn over the game's HUD in Russian or English with the plugin's own bitmap
// font: it shows and edits every setting that has a row, and writes the ini file when it closes
// with a change pending. Its table of rows is also what the ini is written from and what the
// settings host binds.
#include <cstdint>
#include <vector>

#include "core/menu_font.h"

enum class MenuItemKind : std::int32_t {
  heading = 0,
  toggle = 1,   // a byte setting, 0 or 1
  real = 2,     // a float setting
  integer = 3,  // a 32-bit integer setting
  action = 4,
};

struct MenuItem {
  const char* labelRu;  // UTF-8
  const char* labelEn;
  MenuItemKind kind;
  void* target;      // the setting's field; null for headings and actions
  void (*action)();  // an action's function
  float min, max, step;
  const char* iniKey;  // null for headings and actions
  float defaultValue;
  const char* hintRu;  // null: no hint
  const char* hintEn;
};

constexpr int kMenuItemCount = 55;
constexpr int kMenuVisibleRows = 17;
extern const MenuItem g_menuItems[kMenuItemCount];

extern std::uint8_t g_menuOpen;
extern int g_menuRow;     // the selected row; 1 at start
extern int g_menuScroll;  // the first visible row

struct MenuKeyState {
  std::uint8_t held;
  std::uint32_t nextRepeat;  // GetTickCount of the next auto-repeat
};
extern MenuKeyState g_keyStates[256];

// The host's screen vertex.
struct V2D {
  float x, y, z, rhw;
  std::uint32_t color;  // 0xAARRGGBB
  float u, v;
};
static_assert(sizeof(V2D) == 28, "the host's screen vertex is 28 bytes");

// The text of the open menu, flushed once a frame; built and destroyed with the other tables.
extern std::vector<V2D> g_menuVerts;
// Built on first use; null when that failed, and then not tried again.
extern void* g_menuFont;
extern void* g_menuLogo;

// The handler of the HUD draw hook, menuHook, is declared with the other hooks (core/hooks.h).

// A key-down edge of the virtual key; with `repeat`, again 380 ms into holding it and every 55 ms
// after that.
bool keyPressed(int vk, bool repeat);
// Clamps the value to the row's range and stores it into the row's setting by its kind.
void applySettingValue(int row, float value);
void drawMenu();
// Appends the glyph quads of one line of UTF-8 text; a non-zero alignment right-aligns it at x.
void drawMenuText(const char* text, std::uint32_t color, int alignment, float x, float y, float size);
// Reads one UTF-8 character and moves the cursor past it.
std::uint32_t nextCodePoint(const char*& cursor);
// The glyph of the code point, or that of "?" when the font lacks it.
const Glyph* glyphFor(std::uint32_t codePoint);

// The width of a line of text at the size, in screen pixels.
float menuTextWidth(const char* text, float size);
// The name of a virtual key as the menu and the log show it: "F11", "M", "Insert", "key 200".
const char* menuKeyName(std::int32_t vk);

// "Reset to defaults", the menu's second action ("Reload ini" is the settings' own menuReloadIni).
void menuDefaults();

// The row's setting as a float (toggle 1 or 0, int converted); 0 for headings and actions.
float menuRowValue(int row);
