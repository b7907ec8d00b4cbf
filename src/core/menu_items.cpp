/*
 * Defines the menu's rows and the functions that read, store and reset the settings behind them. A
 * row index leads to a table entry, whose kind decides how the untyped target pointer is read or
 * written, so kind and field type must agree. Values travel as float whatever the setting's type,
 * and applySettingValue clamps and rounds them on the way in. An ini key marks a row that has a
 * default. Row order matters to navigation, which expects a heading at row 0 and treats the rows
 * after a heading as its section.
 */
#include "core/menu.h"

#include <cmath>
#include <cstdio>

#include "core/log.h"
#include "core/settings.h"

// The rows. A heading's English label is upper-cased when drawn.
const MenuItem g_menuItems[kMenuItemCount] = {
    // 0
    {"ОСНОВНОЕ", "General", MenuItemKind::heading, nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr},
    // 1
    {"Язык: русский", "Language: English", MenuItemKind::toggle, &S.MenuEnglish, nullptr, 0, 1, 1,
     "MenuEnglish", 0, "Переключить меню на английский", "Switch the menu to Russian"},
    // 2
    {"Limpwright", "Limpwright enabled", MenuItemKind::toggle, &S.Enabled, nullptr, 0, 1, 1, "Enabled", 1,
     "Весь мод: вкл / выкл", "The whole mod on / off"},
    // 3
    {"Тел в физике одновременно", "Ragdolls at once", MenuItemKind::integer, &S.MaxActive, nullptr, 1, 8, 1,
     "MaxActive", 6, "Меньше = выше FPS", "Fewer = higher FPS"},
    // 4
    {"Оставлять трупы", "Keep corpses", MenuItemKind::toggle, &S.KeepCorpses, nullptr, 0, 1, 1, "KeepCorpses",
     1, "Тела лежат в той позе, в которой упали", "Bodies stay in the pose they fell in"},
    // 5
    {"Сколько трупов хранить", "Corpses kept", MenuItemKind::integer, &S.MaxCorpses, nullptr, 0, 16, 1,
     "MaxCorpses", 10, "Меньше = выше FPS", "Fewer = higher FPS"},
    // 6
    {"ФИЗИКА", "Physics", MenuItemKind::heading, nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr},
    // 7
    {"Сила попадания", "Hit impulse", MenuItemKind::real, &g_hitImpulse, nullptr, 0.2f, 3, 0.1f, "HitImpulse",
     1, "Как сильно пуля дёргает часть тела, в которую попала", "How hard a round throws the part it hits"},
    // 8
    {"Отброс всего тела", "Knockback", MenuItemKind::real, &S.Knockback, nullptr, 0, 3, 0.1f, "Knockback", 1,
     "Пуля уносит тело с собой (зависит от оружия)", "The round carries the body with it (by weapon)"},
    // 9
    {"Отброс от дробовика", "Shotgun knockback", MenuItemKind::real, &S.ShotgunKnockback, nullptr, 0, 3, 0.1f,
     "ShotgunKnockback", 1, "В упор сбивает с ног, издалека слабее",
     "Point blank knocks them off their feet"},
    // 10
    {"Выносливость педов", "Ped strength", MenuItemKind::real, &S.Strength, nullptr, 0.2f, 3, 0.1f,
     "Strength", 1, "Меньше = падают легче", "Lower = fall easier"},
    // 11
    {"Сбивание в рукопашке", "Melee knockdown", MenuItemKind::real, &S.MeleeKnockdown, nullptr, 0.2f, 2,
     0.05f, "MeleeKnockdown", 0.75f, "Как легко кулаки и биты валят педа",
     "How easily fists and bats floor a ped"},
    // 12
    {"Время лёжа", "Get-up delay", MenuItemKind::real, &S.GetUpDelay, nullptr, 0.3f, 3, 0.1f, "GetUpDelay", 1,
     "Сколько упавший лежит перед тем, как встать", "How long the fallen lie before getting up"},
    // 13
    {"Плавность вставания", "Get-up smoothness", MenuItemKind::real, &S.GetUpSmooth, nullptr, 0.5f, 2.5f,
     0.1f, "GetUpSmooth", 1.4f, "Переход из физики в анимацию вставания",
     "Blend from the physics into the get-up"},
    // 14
    {"Без растянутых моделей", "No stretched limbs", MenuItemKind::toggle, &S.JointGuard, nullptr, 0, 1, 1,
     "JointGuard", 1, "Суставы держатся при взрывах и ударах машиной",
     "Joints hold together in blasts and car hits"},
    // 15
    {"РЕАКЦИИ", "Reactions", MenuItemKind::heading, nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr},
    // 16
    {"Выстрелы", "Gunshots", MenuItemKind::toggle, &S.ReactShots, nullptr, 0, 1, 1, "ReactShots", 1, nullptr,
     nullptr},
    // 17
    {"Рукопашка", "Melee", MenuItemKind::toggle, &S.ReactMelee, nullptr, 0, 1, 1, "ReactMelee", 1, nullptr,
     nullptr},
    // 18
    {"Взрывы", "Explosions", MenuItemKind::toggle, &S.ReactExplosion, nullptr, 0, 1, 1, "ReactExplosion", 1,
     nullptr, nullptr},
    // 19
    {"Огонь", "Fire", MenuItemKind::toggle, &S.ReactFire, nullptr, 0, 1, 1, "ReactFire", 1, nullptr, nullptr},
    // 20
    {"Машины", "Cars", MenuItemKind::toggle, &S.ReactCars, nullptr, 0, 1, 1, "ReactCars", 1, nullptr,
     nullptr},
    // 21
    {"Мотоциклисты", "Bike riders", MenuItemKind::toggle, &S.ReactRiders, nullptr, 0, 1, 1, "ReactRiders", 1,
     nullptr, nullptr},
    // 22
    {"Физика CJ", "CJ ragdoll", MenuItemKind::toggle, &S.PlayerRagdoll, nullptr, 0, 1, 1, "PlayerRagdoll", 1,
     "CJ тоже падает: машины, взрывы, высота", "CJ falls too: cars, blasts, long drops"},
    // 23
    {"Вздрагивание", "Flinch", MenuItemKind::toggle, &S.Flinch, nullptr, 0, 1, 1, "Flinch", 1,
     "Каждое попадание видно на теле", "Every hit shows on the body"},
    // 24
    {"Раненые лежат", "Wounded stay down", MenuItemKind::toggle, &S.Wounded, nullptr, 0, 1, 1, "Wounded", 1,
     "Корчатся, отползают", "Writhe, crawl away"},
    // 25
    {"Переломы", "Fractures", MenuItemKind::toggle, &S.Fractures, nullptr, 0, 1, 1, "Fractures", 1, nullptr,
     nullptr},
    // 26
    {"Выбивание оружия", "Disarm", MenuItemKind::toggle, &S.Disarm, nullptr, 0, 1, 1, "Disarm", 1,
     "Пуля в руку выбивает пистолет", "A round in the arm drops the gun"},
    // 27
    {"VOK FIGHT", "VOK Fight", MenuItemKind::heading, nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr,
     nullptr},
    // 28
    {"VOK Fight (CJ)", "VOK Fight", MenuItemKind::toggle, &S.VokFight, nullptr, 0, 1, 1, "VokFight", 1,
     "ЛКМ тап / зажать, ПКМ блок, пробел уклон", "LMB tap / hold, RMB block, Space dodge"},
    // 29
    {"Урон в рукопашке", "Melee damage", MenuItemKind::real, &S.MeleeDamage, nullptr, 0.5f, 5, 0.1f,
     "MeleeDamage", 1.8f, nullptr, nullptr},
    // 30
    {"Стоп-кадр при ударе", "Hit-stop", MenuItemKind::toggle, &S.HitStop, nullptr, 0, 1, 1, "HitStop", 1,
     "Выключите, если стоит мод на kill cam / bullet time", "Turn off with kill-cam / bullet-time mods"},
    // 31
    {"VOK FLESH", "VOK Flesh", MenuItemKind::heading, nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr,
     nullptr},
    // 32
    {"Расчленёнка", "Dismemberment", MenuItemKind::toggle, &S.Gore, nullptr, 0, 1, 1, "Gore", 1, nullptr,
     nullptr},
    // 33
    {"Шанс отрыва", "Dismember chance", MenuItemKind::real, &S.GoreChance, nullptr, 0, 1, 0.05f, "GoreChance",
     1, nullptr, nullptr},
    // 34
    {"Пулевые раны", "Bullet wounds", MenuItemKind::toggle, &S.Wounds, nullptr, 0, 1, 1, "Wounds", 1, nullptr,
     nullptr},
    // 35
    {"Ран на одном теле", "Wounds per body", MenuItemKind::integer, &S.MaxWounds, nullptr, 1, 14, 1,
     "MaxWounds", 6, "Больше = больше фризов при попаданиях", "More = more hitches on hits"},
    // 36
    {"Детализация ран", "Wound mesh budget", MenuItemKind::integer, &S.WoundMeshBudget, nullptr, 4000, 30000,
     1000, "WoundMeshBudget", 11000, "Предел вершин модели. Меньше = без фризов",
     "Model vertex limit. Lower = no hitches"},
    // 37
    {"Раны на CJ", "Wounds on CJ", MenuItemKind::toggle, &S.PlayerWounds, nullptr, 0, 1, 1, "PlayerWounds", 1,
     nullptr, nullptr},
    // 38
    {"Ракета разрывает тело", "Rocket tears apart", MenuItemKind::toggle, &S.RocketTearsApart, nullptr, 0, 1,
     1, "RocketTearsApart", 1, nullptr, nullptr},
    // 39
    {"Вмятины и синяки", "Dents and bruises", MenuItemKind::toggle, &S.Dents, nullptr, 0, 1, 1, "Dents", 1,
     nullptr, nullptr},
    // 40
    {"Раздавливание", "Crushing", MenuItemKind::toggle, &S.Crush, nullptr, 0, 1, 1, "Crush", 1, nullptr,
     nullptr},
    // 41
    {"Мягкие ткани", "Soft tissue", MenuItemKind::toggle, &S.Jiggle, nullptr, 0, 1, 1, "Jiggle", 1, nullptr,
     nullptr},
    // 42
    {"VOK BLOOD", "VOK Blood", MenuItemKind::heading, nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr,
     nullptr},
    // 43
    {"VOK Blood", "VOK Blood", MenuItemKind::toggle, &S.NewBlood, nullptr, 0, 1, 1, "NewBlood", 1,
     "Выкл = кровь игры или другого мода", "Off = the game's or another mod's blood"},
    // 44
    {"Оставить кровь игры", "Keep game blood too", MenuItemKind::toggle, &S.KeepGameBlood, nullptr, 0, 1, 1,
     "KeepGameBlood", 0, "Вкл = другие моды на кровь и эффекты работают",
     "On = other blood / effect mods keep working"},
    // 45
    {"Яркость крови", "Blood brightness", MenuItemKind::real, &S.BloodBrightness, nullptr, 0.2f, 2, 0.05f,
     "BloodBrightness", 0.75f, nullptr, nullptr},
    // 46
    {"Кровавая дымка", "Blood mist", MenuItemKind::real, &S.BloodMist, nullptr, 0, 1, 0.1f, "BloodMist", 0.5f,
     "Мелкие брызги в воздухе (0 = нет)", "Fine spray in the air (0 = none)"},
    // 47
    {"Брызги на стены", "Splatter", MenuItemKind::toggle, &S.Splatter, nullptr, 0, 1, 1, "Splatter", 1,
     nullptr, nullptr},
    // 48
    {"Брызги на других педов", "Splatter on peds", MenuItemKind::toggle, &S.SplatterOnPeds, nullptr, 0, 1, 1,
     "SplatterOnPeds", 0, "Ложатся плоско, не по телу. Лучше выкл.", "Lies flat, not on the body. Best off."},
    // 49
    {"Кровотечение", "Bleeding", MenuItemKind::toggle, &S.Bleed, nullptr, 0, 1, 1, "Bleed", 1, nullptr,
     nullptr},
    // 50
    {"Кровавые следы", "Bloody footprints", MenuItemKind::toggle, &S.BloodFootprints, nullptr, 0, 1, 1,
     "BloodFootprints", 1, nullptr, nullptr},
    // 51
    {"СИСТЕМА", "System", MenuItemKind::heading, nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr},
    // 52
    {"Лог для багрепорта", "Debug log", MenuItemKind::toggle, &S.Debug, nullptr, 0, 1, 1, "Debug", 0,
     "Подробный Limpwright.log, приложите его к багрепорту",
     "Detailed Limpwright.log - attach it to bug reports"},
    // 53
    {"Перечитать Limpwright.ini", "Reload ini", MenuItemKind::action, nullptr, &menuReloadIni, 0, 0, 0,
     nullptr, 0, "Стрелка вправо", "Right arrow"},
    // 54
    {"Сбросить всё по умолчанию", "Reset to defaults", MenuItemKind::action, nullptr, &menuDefaults, 0, 0, 0,
     nullptr, 0, "Стрелка вправо", "Right arrow"},
};

namespace {

constexpr int kFirstFunctionKey = 112;  // F1

// Halves go away from zero, 2.5 to 3 and -2.5 to -3, whatever the floating-point rounding mode is.
float roundHalfAway(float v) { return std::round(v); }

}  // namespace

// Reads the setting through the type its kind implies, so the menu can add or subtract a step
// without knowing that type and pass the sum to applySettingValue.
float menuRowValue(int row) {
  if (row < 0 || row >= kMenuItemCount) return 0.0f;
  const MenuItem& item = g_menuItems[row];
  switch (item.kind) {
    // Any non-zero byte counts as on, so a stored 2 also reads as 1.
    case MenuItemKind::toggle: return *static_cast<const std::uint8_t*>(item.target) ? 1.0f : 0.0f;
    // A float holds whole numbers exactly up to 16777216, far above the table's largest integer
    // limit of 30000, so values in range lose nothing.
    case MenuItemKind::integer: return static_cast<float>(*static_cast<const std::int32_t*>(item.target));
    case MenuItemKind::real: return *static_cast<const float*>(item.target);
    // Headings and actions have a null target and must not reach the reads above.
    default: return 0.0f;
  }
}

// Both the menu's edits and the defaults are stored through here. It neither applies the settings
// nor marks the ini file as changed; that is left to the caller, which can store many rows first.
void applySettingValue(int row, float value) {
  if (row < 0 || row >= kMenuItemCount) return;
  const MenuItem& item = g_menuItems[row];
  // Stops headings and actions, which have nowhere to store a value.
  if (!item.target) return;
  // Clamping comes before the integer conversion, since casting a float too large for the type is
  // undefined. With MaxActive's range of 1 to 8, 9 becomes 8 and 0 becomes 1. Given a NaN, fmin
  // returns its other argument, so a NaN ends up as the maximum.
  value = std::fmin(value, item.max);
  value = std::fmax(value, item.min);
  switch (item.kind) {
    // Exactly 0.5 counts as off.
    case MenuItemKind::toggle: *static_cast<std::uint8_t*>(item.target) = value > 0.5f ? 1 : 0; break;
    // Snaps to a multiple of the step, counted from zero and not from the minimum: 1.13 with step
    // 0.1 is 11.3 steps, rounded to 11, giving 1.1. This also keeps small float errors from adding
    // up over many presses. The step must not be 0, and a new row's limits and default should be
    // multiples of it, as those in the table are, or the snap can shift them.
    case MenuItemKind::real:
      *static_cast<float*>(item.target) = item.step * roundHalfAway(value / item.step);
      break;
    // The step plays no part here: on a row with step 1000, 11250 is stored as 11250, and Right
    // then makes it 12250. Rounding is needed because the cast alone would cut 5.9 down to 5.
    case MenuItemKind::integer:
      *static_cast<std::int32_t*>(item.target) = static_cast<std::int32_t>(roundHalfAway(value));
      break;
    default: break;
  }
}

void menuDefaults() {
  // Covers only settings that have a row with an ini key; the menu key has none and is not reset
  // by this loop. The language row is included, and its default of 0 switches the menu back to
  // Russian.
  for (int row = 0; row < kMenuItemCount; ++row)
    if (g_menuItems[row].iniKey) applySettingValue(row, g_menuItems[row].defaultValue);
  // Applied once, after the loop has stored all the defaults, and not with half of them in place.
  applySettings();
  // Leaves the write to menuHook, which does it when the menu closes.
  g_iniDirty = 1;
  logLine("menu: defaults");
}

// Looks for a fixed name first, then builds one for keys whose codes run in order. The groups do
// not overlap, so the order of the tests does not change the result.
const char* menuKeyName(std::int32_t vk) {
  // Shared by all built names: the next one overwrites it, so use or copy the result before
  // calling again, and do not free it. Sixteen bytes just fit the longest case, "key -2147483648",
  // with its terminator.
  static char name[16];
  struct Named {
    std::int32_t vk;
    const char* name;
  };
  // The punctuation names follow the US layout; on another layout the same code can belong to a
  // key with a different character.
  static const Named kNamed[] = {
      {0x08, "Backspace"}, {0x09, "Tab"},    {0x0D, "Enter"},   {0x13, "Pause"},     {0x14, "Caps Lock"},
      {0x1B, "Esc"},       {0x20, "Space"},  {0x21, "Page Up"}, {0x22, "Page Down"}, {0x23, "End"},
      {0x24, "Home"},      {0x2D, "Insert"}, {0x2E, "Delete"},  {0x6A, "Num *"},     {0x6B, "Num +"},
      {0x6D, "Num -"},     {0x6E, "Num ."},  {0x6F, "Num /"},   {0x90, "Num Lock"},  {0x91, "Scroll Lock"},
      {0xC0, "`"},         {0xBA, ";"},      {0xBB, "="},       {0xBC, ","},         {0xBD, "-"},
      {0xBE, "."},         {0xBF, "/"},      {0xDB, "["},       {0xDC, "\\"},        {0xDD, "]"},
      {0xDE, "'"},
  };
  for (const Named& n : kNamed)
    if (n.vk == vk) return n.name;
  // Codes 112 to 135 are F1 to F24, so 122 gives 122 - 112 + 1, shown as F11.
  if (vk >= kFirstFunctionKey && vk < kFirstFunctionKey + 24) {
    std::snprintf(name, sizeof name, "F%d", static_cast<int>(vk - kFirstFunctionKey + 1));
  } else if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) {
    // Windows uses the ASCII values of digits and capital letters as their key codes, so 0x4D
    // prints as M.
    std::snprintf(name, sizeof name, "%c", static_cast<char>(vk));
  } else if (vk >= 0x60 && vk <= 0x69) {
    // The number pad's digits run from 0x60 to 0x69, so 0x65 gives Num 5.
    std::snprintf(name, sizeof name, "Num %d", static_cast<int>(vk - 0x60));
  } else {
    // Takes the codes without a name above, the arrow keys among them: Left, 0x25, shows as key
    // 37.
    std::snprintf(name, sizeof name, "key %d", static_cast<int>(vk));
  }
  return name;
}
