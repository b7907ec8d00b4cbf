/*
 * Moves the plugin's settings between Limpwright.ini and memory. A table ties ini keys to byte
 * offsets in the record S, and one generic reader walks it, parsing text to a double and narrowing
 * it by kind and range. What was read is also kept as a snapshot, which the writer compares with
 * the menu's values to decide how a float is spelled. Reading leaves the derived impulse and the
 * running reactions alone, so applySettings has to follow it; a menu reload does both in that
 * order.
 */
#include "core/settings.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/menu.h"
#include "reactions/slots.h"

Settings S;
// Lives outside S, so no table row can reach it by offset: readIni and valueAsRead each handle it
// by its own address.
float g_hitImpulse = 1.0f;
namespace vok {
// Exported beside S. The ragdoll library carries a plain definition of its own for programs without
// the settings code; with this one in the plugin's own objects the linker never takes that one.
LW_EXPORT unsigned char g_jointGuard = 1;
}  // namespace vok
// Starts at 1 like S.Enabled, so a first ini that says Enabled=0 counts as a switch from on to off
// in applySettings.
unsigned char g_appliedEnabled = 1;
unsigned char g_iniDirty;
unsigned char g_hooksMissing;

namespace {

constexpr char kIniName[] = "Limpwright.ini";
constexpr char kSection[] = "Limpwright";
// No ini key feeds this; readIni puts it back into S at each read.
constexpr float kDeadPhysicsTime = 9.0f;  // s
// Equal to the initial value of Settings::MenuKey and to the default text's MenuKey line. The
// three are separate, so a new default has to be entered in each.
constexpr int32_t kMenuKeyFallback = 122;
constexpr char kSwitchedOff[] = "switched off in the menu";

// A fresh record that gives each key its fallback, found at the same offset as the field it fills.
// A changed default goes into the struct's initialiser and, for a key listed there, into
// kDefaultIniText as well.
constexpr Settings kDefaults{};

// Decides how many bytes readKey writes: one for a toggle, four for the other two. It must match
// the field's declared type, or the write would spill into the next field or fill only part of
// this one.
enum class SettingKind : unsigned char { toggle, integer, real };
// none: taken as it stands; clamped: held to [low, high]; menuKey: outside [low, high] means F11;
// positive: taken as it stands when above 0, else the default (a divisor).
enum class Range : unsigned char { none, clamped, menuKey, positive };

// One ini key with the place and the rule for its value. Toggles ignore the range, since they only
// ask whether the number is zero.
struct IniKey {
  const char* name;
  SettingKind kind;
  // Used by readIni's loop alone; readKey itself gets finished pointers.
  size_t offset;  // of the field in Settings
  Range range;
  // Both bounds are inclusive and are read only for clamped and menuKey rows; the others carry 0,
  // 0.
  float low;
  float high;
};

// Rows are independent, so their order has no effect. A new setting needs a field in Settings, the
// new size in the assert there, and a row here whose kind fits the field. Bounds such as 0.3 are
// double literals, which braces may narrow to float because they are constants.
const IniKey kIniKeys[] = {
    {"Enabled", SettingKind::toggle, offsetof(Settings, Enabled), Range::none, 0, 0},
    {"Debug", SettingKind::toggle, offsetof(Settings, Debug), Range::none, 0, 0},
    {"MaxActive", SettingKind::integer, offsetof(Settings, MaxActive), Range::clamped, 1, 8},
    {"ReactShots", SettingKind::toggle, offsetof(Settings, ReactShots), Range::none, 0, 0},
    {"Armor", SettingKind::toggle, offsetof(Settings, Armor), Range::none, 0, 0},
    {"PedCollide", SettingKind::toggle, offsetof(Settings, PedCollide), Range::none, 0, 0},
    {"ObjectCollide", SettingKind::toggle, offsetof(Settings, ObjectCollide), Range::none, 0, 0},
    {"Water", SettingKind::toggle, offsetof(Settings, Water), Range::none, 0, 0},
    {"Melee", SettingKind::toggle, offsetof(Settings, Melee), Range::none, 0, 0},
    {"VokFight", SettingKind::toggle, offsetof(Settings, VokFight), Range::none, 0, 0},
    {"BloodLight", SettingKind::real, offsetof(Settings, BloodLight), Range::clamped, 0.3, 4},
    {"BloodBrightness", SettingKind::real, offsetof(Settings, BloodBrightness), Range::clamped, 0.2, 3},
    {"NewBlood", SettingKind::toggle, offsetof(Settings, NewBlood), Range::none, 0, 0},
    {"BloodFootprints", SettingKind::toggle, offsetof(Settings, BloodFootprints), Range::none, 0, 0},
    {"RocketTearsApart", SettingKind::toggle, offsetof(Settings, RocketTearsApart), Range::none, 0, 0},
    {"RocketHitDistance", SettingKind::real, offsetof(Settings, RocketHitDistance), Range::clamped, 0.2, 2},
    {"MeleeDamage", SettingKind::real, offsetof(Settings, MeleeDamage), Range::clamped, 0.5, 5},
    {"PlayerWounds", SettingKind::toggle, offsetof(Settings, PlayerWounds), Range::none, 0, 0},
    {"Splatter", SettingKind::toggle, offsetof(Settings, Splatter), Range::none, 0, 0},
    {"LimbDamage", SettingKind::real, offsetof(Settings, LimbDamage), Range::clamped, 0.1, 1},
    {"Jiggle", SettingKind::toggle, offsetof(Settings, Jiggle), Range::none, 0, 0},
    {"Dents", SettingKind::toggle, offsetof(Settings, Dents), Range::none, 0, 0},
    {"Crush", SettingKind::toggle, offsetof(Settings, Crush), Range::none, 0, 0},
    {"Fractures", SettingKind::toggle, offsetof(Settings, Fractures), Range::none, 0, 0},
    {"Wounded", SettingKind::toggle, offsetof(Settings, Wounded), Range::none, 0, 0},
    {"Flinch", SettingKind::toggle, offsetof(Settings, Flinch), Range::none, 0, 0},
    {"GetUp", SettingKind::toggle, offsetof(Settings, GetUp), Range::none, 0, 0},
    {"KeepCorpses", SettingKind::toggle, offsetof(Settings, KeepCorpses), Range::none, 0, 0},
    {"MaxCorpses", SettingKind::integer, offsetof(Settings, MaxCorpses), Range::clamped, 0, 16},
    {"ShotForce", SettingKind::real, offsetof(Settings, ShotForce), Range::none, 0, 0},
    {"Strength", SettingKind::real, offsetof(Settings, Strength), Range::clamped, 0.2, 3},
    {"ClutchTime", SettingKind::real, offsetof(Settings, ClutchTime), Range::none, 0, 0},
    {"PhysicsTime", SettingKind::real, offsetof(Settings, PhysicsTime), Range::none, 0, 0},
    {"Bleed", SettingKind::toggle, offsetof(Settings, Bleed), Range::none, 0, 0},
    {"MoveSpeedScale", SettingKind::real, offsetof(Settings, MoveSpeedScale), Range::positive, 0, 0},
    {"MaxFaults", SettingKind::integer, offsetof(Settings, MaxFaults), Range::none, 0, 0},
    {"CollideWorld", SettingKind::toggle, offsetof(Settings, CollideWorld), Range::none, 0, 0},
    {"ReactMelee", SettingKind::toggle, offsetof(Settings, ReactMelee), Range::none, 0, 0},
    {"ReactExplosion", SettingKind::toggle, offsetof(Settings, ReactExplosion), Range::none, 0, 0},
    {"ReactFire", SettingKind::toggle, offsetof(Settings, ReactFire), Range::none, 0, 0},
    {"ReactCars", SettingKind::toggle, offsetof(Settings, ReactCars), Range::none, 0, 0},
    {"ReactRiders", SettingKind::toggle, offsetof(Settings, ReactRiders), Range::none, 0, 0},
    {"Disarm", SettingKind::toggle, offsetof(Settings, Disarm), Range::none, 0, 0},
    {"DisarmChance", SettingKind::real, offsetof(Settings, DisarmChance), Range::clamped, 0, 1},
    {"Gore", SettingKind::toggle, offsetof(Settings, Gore), Range::none, 0, 0},
    {"GoreChance", SettingKind::real, offsetof(Settings, GoreChance), Range::none, 0, 0},
    {"Wounds", SettingKind::toggle, offsetof(Settings, Wounds), Range::none, 0, 0},
    {"PlayerRagdoll", SettingKind::toggle, offsetof(Settings, PlayerRagdoll), Range::none, 0, 0},
    {"PlayerCarHitKmh", SettingKind::real, offsetof(Settings, PlayerCarHitKmh), Range::none, 0, 0},
    {"PlayerBailKmh", SettingKind::real, offsetof(Settings, PlayerBailKmh), Range::none, 0, 0},
    {"PlayerFallSpeed", SettingKind::real, offsetof(Settings, PlayerFallSpeed), Range::none, 0, 0},
    {"PlayerFallDamage", SettingKind::real, offsetof(Settings, PlayerFallDamage), Range::none, 0, 0},
    {"CarGrabChance", SettingKind::real, offsetof(Settings, CarGrabChance), Range::clamped, 0, 1},
    {"CarGrabHold", SettingKind::real, offsetof(Settings, CarGrabHold), Range::clamped, 0.3, 8},
    {"CarGrabMaxKmh", SettingKind::real, offsetof(Settings, CarGrabMaxKmh), Range::clamped, 0, 20},
    {"CarBraceTime", SettingKind::real, offsetof(Settings, CarBraceTime), Range::clamped, 0, 1.5},
    {"CarPushMaxKmh", SettingKind::real, offsetof(Settings, CarPushMaxKmh), Range::clamped, 1, 10},
    {"CarBumperInset", SettingKind::real, offsetof(Settings, CarBumperInset), Range::clamped, 0, 0.6},
    {"CarHandsAhead", SettingKind::real, offsetof(Settings, CarHandsAhead), Range::clamped, 0.3, 2},
    {"Record", SettingKind::toggle, offsetof(Settings, Record), Range::none, 0, 0},
    {"RecordMax", SettingKind::integer, offsetof(Settings, RecordMax), Range::clamped, 1, 500},
    {"Knockback", SettingKind::real, offsetof(Settings, Knockback), Range::clamped, 0, 3},
    {"ShotgunKnockback", SettingKind::real, offsetof(Settings, ShotgunKnockback), Range::clamped, 0, 3},
    {"MeleeKnockdown", SettingKind::real, offsetof(Settings, MeleeKnockdown), Range::clamped, 0.2, 2},
    {"GetUpDelay", SettingKind::real, offsetof(Settings, GetUpDelay), Range::clamped, 0.3, 3},
    {"GetUpSmooth", SettingKind::real, offsetof(Settings, GetUpSmooth), Range::clamped, 0.5, 2.5},
    {"JointGuard", SettingKind::toggle, offsetof(Settings, JointGuard), Range::none, 0, 0},
    {"KeepGameBlood", SettingKind::toggle, offsetof(Settings, KeepGameBlood), Range::none, 0, 0},
    {"HitStop", SettingKind::toggle, offsetof(Settings, HitStop), Range::none, 0, 0},
    {"PlayerUnstick", SettingKind::toggle, offsetof(Settings, PlayerUnstick), Range::none, 0, 0},
    {"BloodMist", SettingKind::real, offsetof(Settings, BloodMist), Range::clamped, 0, 1},
    {"MaxWounds", SettingKind::integer, offsetof(Settings, MaxWounds), Range::clamped, 1, 14},
    {"WoundMeshBudget", SettingKind::integer, offsetof(Settings, WoundMeshBudget), Range::clamped, 4000,
     30000},
    {"MenuEnglish", SettingKind::toggle, offsetof(Settings, MenuEnglish), Range::none, 0, 0},
    {"SplatterOnPeds", SettingKind::toggle, offsetof(Settings, SplatterOnPeds), Range::none, 0, 0},
    {"MenuKey", SettingKind::integer, offsetof(Settings, MenuKey), Range::menuKey, 1, 255},
};

// Kept out of the table because its target is not in S: the table's loop would write it over the
// field at offset 0. readIni passes the real address instead.
const IniKey kHitImpulseKey = {"HitImpulse", SettingKind::real, 0, Range::clamped, 0.2f, 3.0f};
// A named object, not a literal, because readKey takes the fallback by address.
constexpr float kHitImpulseDefault = 1.0f;  // no unit, a factor of the hit's impulse

// Written whole when the file is missing: the keys a player is most likely to change.
const char kDefaultIniText[] =
    "[Limpwright]\n"
    "; 1 = on, 0 = off. Everything here can be changed in the game: F11 opens the Limpwright menu (MenuKey = "
    "a Windows key code, 122 = F11)\n"
    "Enabled=1\n"
    "MenuKey=122\n"
    "; 0.13: whole-body knockback from rounds (shotguns more at close range), how easily melee floors a ped, "
    "get-up\n"
    "Knockback=1.0\n"
    "ShotgunKnockback=1.0\n"
    "MeleeKnockdown=0.75\n"
    "GetUpDelay=1.0\n"
    "GetUpSmooth=1.4\n"
    "; joints held together in blasts and crashes (no stretched limbs); CJ's controls given back if he gets "
    "stuck in an animation\n"
    "JointGuard=1\n"
    "PlayerUnstick=1\n"
    "; blood: KeepGameBlood=1 lets the game's (and other mods') blood effects through too; BloodMist 0..1; "
    "HitStop = the freeze on a hard blow\n"
    "BloodBrightness=0.75\n"
    "BloodMist=0.5\n"
    "KeepGameBlood=0\n"
    "HitStop=1\n"
    "SplatterOnPeds=0\n"
    "; wounds: how many holes one body takes and the model's vertex limit for them (lower = no hitches on "
    "hits)\n"
    "MaxWounds=6\n"
    "WoundMeshBudget=11000\n"
    "; write diagnostic info to Limpwright.log\n"
    "Debug=0\n"
    "; how many pedestrians can react at the same time\n"
    "MaxActive=6\n"
    "; reactions to gunshots, melee weapons and explosions\n"
    "ReactShots=1\n"
    "ReactMelee=1\n"
    "ReactExplosion=1\n"
    "ReactFire=1\n"
    "ReactCars=1\n"
    "; cars: up to CarPushMaxKmh a ped leans on the bonnet and steps back; CarGrabChance of them grab it and "
    "hold on\n"
    "; for CarGrabHold seconds (cars faster than CarGrabMaxKmh are never caught); hands go up CarBraceTime "
    "seconds before an impact\n"
    "CarPushMaxKmh=6.5\n"
    "CarGrabChance=0.45\n"
    "CarGrabHold=2.5\n"
    "CarGrabMaxKmh=12.6\n"
    "CarBraceTime=0.15\n"
    "; how far the collision box sticks out past the drawn bumper (m); how far ahead of a slow car the hands "
    "go out (m)\n"
    "CarBumperInset=0.2\n"
    "CarHandsAhead=0.8\n"
    "; survivors who fell get up with the game's own animation (0 = they snap back to their feet)\n"
    "GetUp=1\n"
    "; dead bodies keep the pose they fell in; how many are kept at once\n"
    "KeepCorpses=1\n"
    "MaxCorpses=10\n"
    "; 1 = default. ShotForce scales the hit impulse, Strength how tough peds are (0.5 = fall easily, 1.5 = "
    "hard to drop)\n"
    "ShotForce=1.0\n"
    "Strength=1.0\n"
    "; seconds a survivor holds the wound after regaining balance; longest physics time for a living ped\n"
    "ClutchTime=3.5\n"
    "PhysicsTime=8.0\n"
    "; record every reaction frame by frame (Limpwright_rec folder, for bug reports)\n"
    "Record=0\n"
    "RecordMax=60\n"
    "; blood from the wound while the ped is reacting\n"
    "Bleed=1\n"
    "; strength of the hit impulse (1 = default)\n"
    "HitImpulse=1.0\n"
    "; move speed units -> metres per second (tune if peds fly too fast / slow)\n"
    "MoveSpeedScale=50\n"
    "MaxFaults=8\n";

// The Windows runtime's atof: an optional sign, decimal digits with an optional point and exponent
// (e, E, d or D), after leading blanks; anything else (inf, nan, hex) reads as 0, so both builds read
// a file alike.
double decimalValue(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  // Taken after the blanks but before the sign, so the copied piece keeps its minus.
  const char* start = p;
  if (*p == '+' || *p == '-') ++p;
  // Set by digits on either side of the point, so "5." and ".5" are numbers while a lone sign or
  // point is not.
  bool digits = false;
  while (*p >= '0' && *p <= '9') ++p, digits = true;
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9') ++p, digits = true;
  }
  // Words end here too: a toggle written as "on" or "yes" reads as 0, which is off.
  if (!digits) return 0.0;
  const char* exponent = nullptr;
  if (*p == 'e' || *p == 'E' || *p == 'd' || *p == 'D') {
    // Looks ahead without moving p: the exponent counts only when a digit follows, so "2e" and
    // "2e+" both read as 2.
    const char* q = p + 1;
    if (*q == '+' || *q == '-') ++q;
    if (*q >= '0' && *q <= '9') {
      while (*q >= '0' && *q <= '9') ++q;
      exponent = p;
      p = q;
    }
  }
  char number[64];
  const size_t length = static_cast<size_t>(p - start);
  // 63 characters and the terminator fit. A longer number is given up as 0, because cutting it
  // could change its size by powers of ten.
  if (length >= sizeof number) return 0.0;
  // strtod gets only the piece scanned above, as it would accept more by itself: of "0x10" just
  // the "0" is copied, so the result is 0 and not 16.
  std::memcpy(number, start, length);
  number[length] = 0;
  // This C runtime knows only e as the exponent's letter.
  if (exponent) number[exponent - start] = 'e';
  // A number too large for a double comes back as infinity; toInteger and toReal deal with that.
  return std::strtod(number, nullptr);
}

// The key's value as the file gives it, its default when the key is absent.
double readValue(const char* path, const char* key, double fallback) {
  // The default makes a round trip through text. Six decimals are enough for the defaults in use:
  // 0.45f is about 0.44999999, prints as 0.450000 and narrows to the same float again.
  char fallbackText[64];
  std::snprintf(fallbackText, sizeof fallbackText, "%f", fallback);
  char value[64];
  // The fallback text is used only when the key is absent. A key that is present but holds no
  // number goes on to decimalValue and reads as 0, not as its default.
  GetPrivateProfileStringA(kSection, key, fallbackText, value, sizeof value, path);
  return decimalValue(value);
}

// The value narrowed to float, as every key is read, then cut toward zero; held to the range
// first while still a number, so that a value beyond 32 bits cannot wrap on its way there.
int32_t toInteger(const IniKey& key, double read, int32_t fallback) {
  const float value = static_cast<float>(read);
  // A NaN fails both comparisons further down and would reach the cast to integer, which is
  // undefined for it.
  if (std::isnan(value)) return fallback;
  // The upper test is against high + 1 because the fraction is cut afterwards: 255.9 becomes key
  // 255, while 256 and 0.5 both give the fallback 122.
  if (key.range == Range::menuKey)
    return value >= key.low && value < key.high + 1.0f ? static_cast<int32_t>(value) : kMenuKeyFallback;
  // Doubles, because INT32_MAX has no exact float: it would round up to 2147483648, which no
  // longer fits the result.
  const double low = key.range == Range::clamped ? key.low : static_cast<double>(INT32_MIN);
  const double high = key.range == Range::clamped ? key.high : static_cast<double>(INT32_MAX);
  // Infinity ends here as well. For MaxActive (1 to 8), 8.7 gives 8, 2.9 is cut to 2 further down,
  // and 0.5 is raised to 1.
  if (value >= high) return static_cast<int32_t>(high);
  if (value <= low) return static_cast<int32_t>(low);
  return static_cast<int32_t>(value);
}

// Whatever the file holds, the result is finite as long as the fallback and the bounds are.
float toReal(const IniKey& key, double read, float fallback) {
  // A number beyond a float's range, such as 1e39, turns infinite here and is caught by the tests
  // below.
  const float value = static_cast<float>(read);
  // For MoveSpeedScale, 0, -5 and infinity all give the default 50.
  if (key.range == Range::positive) return std::isfinite(value) && value > 0.0f ? value : fallback;
  if (key.range != Range::clamped) return std::isfinite(value) ? value : fallback;
  // For LimbDamage (0.1 to 1), 3 gives 1 and 0.05 gives 0.1. Infinity is held to the high bound
  // here, whereas a row without a range falls back to its default.
  if (!(value < key.high)) return key.high;  // a NaN too
  if (value <= key.low) return key.low;
  return value;
}

// One key from the file (or its default when there is no usable file) into its field.
void readKey(const IniKey& key, const char* path, void* field, const void* fallbackField) {
  // Fields are reached as untyped addresses and copied with memcpy, so the kind alone tells the
  // type behind the pointer.
  switch (key.kind) {
    case SettingKind::toggle: {
      uint8_t fallback;
      std::memcpy(&fallback, fallbackField, sizeof fallback);
      // Any number other than zero counts as on: 2, -1 and 0.5 all store 1, which keeps the byte
      // at 0 or 1.
      const uint8_t value = path ? static_cast<float>(readValue(path, key.name, fallback)) != 0.0f : fallback;
      std::memcpy(field, &value, sizeof value);
      break;
    }
    case SettingKind::integer: {
      int32_t fallback;
      std::memcpy(&fallback, fallbackField, sizeof fallback);
      // The fallback goes in twice: as the text for an absent key, and as the result for a NaN.
      // Without a path it is stored as it is, past the range check.
      const int32_t value = path ? toInteger(key, readValue(path, key.name, fallback), fallback) : fallback;
      std::memcpy(field, &value, sizeof value);
      break;
    }
    case SettingKind::real: {
      float fallback;
      std::memcpy(&fallback, fallbackField, sizeof fallback);
      const float value = path ? toReal(key, readValue(path, key.name, fallback), fallback) : fallback;
      std::memcpy(field, &value, sizeof value);
      break;
    }
  }
}

// The settings as the last ini read left them, to tell a value the menu changed from one it only
// carries.
Settings g_readSettings;
// Like g_readSettings, starts at the defaults, so a save before the first read compares against
// those.
float g_readHitImpulse = kHitImpulseDefault;

// The float the row's field held after the last read.
float valueAsRead(const MenuItem& item) {
  // Must come first: the distance from S computed below means nothing for a variable outside it.
  if (item.target == &g_hitImpulse) return g_readHitImpulse;
  // The field's distance from the start of S is also its place in the snapshot. This holds only
  // for a target inside S, and the copy below only for a float field, so writeIni asks for real
  // rows alone.
  const std::ptrdiff_t offset =
      static_cast<const unsigned char*>(item.target) - reinterpret_cast<const unsigned char*>(&S);
  float value;
  std::memcpy(&value, reinterpret_cast<const unsigned char*>(&g_readSettings) + offset, sizeof value);
  return value;
}

// The float as text that reads back as the same float: two decimals when they do, else the
// fewest significant digits that do.
void floatText(float value, char* out, std::size_t size) {
  // Most plain values stop here, such as 0.75 or 50.00. A value of 0.123 fails the check, since
  // "0.12" reads back as another float, and gets "0.123" at the third try of the loop.
  std::snprintf(out, size, "%.2f", static_cast<double>(value));
  if (static_cast<float>(decimalValue(out)) == value) return;
  // Nine significant digits identify every float, so the loop ends with a text that reads back
  // exactly. The check uses decimalValue because that is what will read the file later.
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(out, size, "%.*g", digits, static_cast<double>(value));
    if (static_cast<float>(decimalValue(out)) == value) return;
  }
}

}  // namespace

// Walks the menu's rows and not kIniKeys, so a key without a menu row keeps whatever the file
// says. The first failed write ends the loop; rows written before it stay in the file.
void writeIni() {
  char path[kMaxPath];
  // When the path does not fit, the loop is skipped and the failure branch below reports it.
  bool ok = joinPath(path, g_pluginDir, kIniName);
  for (int row = 0; row < kMenuItemCount && ok; ++row) {
    const MenuItem& item = g_menuItems[row];
    if (!item.iniKey) continue;
    char text[64];
    const float value = menuRowValue(row);
    if (item.kind == MenuItemKind::real) {
      // Exact comparison is intended: an untouched field still holds the very bits that were read,
      // so a hand-written 0.123 is not rounded to 0.12 by a save.
      if (value == valueAsRead(item)) {
        floatText(value, text, sizeof text);
      } else {
        // A save does not renew the snapshot, so a changed value keeps coming through here until
        // the next read.
        std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
      }
    } else {
      std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    }
    // Replaces just this key's value, or adds the key, and leaves the file's comments and other
    // keys in place.
    ok = WritePrivateProfileStringA(kSection, item.iniKey, text, path) != 0;
  }
  if (!ok) {
    logLine("menu: settings could not be saved to Limpwright.ini");
    return;
  }
  logLine("menu: settings saved to Limpwright.ini");
  g_iniDirty = 0;
}

// Works in a fixed order: create the file if needed, read the table's keys, then those outside it,
// and take the snapshot last.
void readIni() {
  char path[kMaxPath];
  // Without a usable folder nothing is read or written: a cut-off path names some other file.
  const bool usable = joinPath(path, g_pluginDir, kIniName);
  // Only a file that cannot be found is created, because the "w" mode below would empty an
  // existing one.
  if (usable && GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) {
    // If the file cannot be created, reading goes on all the same, and each key then comes back as
    // its default.
    if (FILE* file = std::fopen(path, "w")) {
      // One byte less than the array, to keep the closing zero out of the file.
      std::fwrite(kDefaultIniText, 1, sizeof kDefaultIniText - 1, file);
      std::fclose(file);
    }
  }
  // A null source tells readKey to store the defaults without touching any file.
  const char* source = usable ? path : nullptr;
  auto* record = reinterpret_cast<unsigned char*>(&S);
  const auto* defaults = reinterpret_cast<const unsigned char*>(&kDefaults);
  // The same offset is added to both records, so each field is paired with its own default.
  for (const IniKey& key : kIniKeys) readKey(key, source, record + key.offset, defaults + key.offset);
  S.DeadPhysicsTime = kDeadPhysicsTime;
  readKey(kHitImpulseKey, source, &g_hitImpulse, &kHitImpulseDefault);
  // Set here as well as in applySettings, so the ragdoll sees the new value even before that call.
  vok::g_jointGuard = S.JointGuard;
  // Taken after the ranges were applied, so it matches what the menu shows: Knockback=9 is held to
  // 3, counts as unchanged at 3, and is saved as 3.00.
  g_readSettings = S;
  g_readHitImpulse = g_hitImpulse;
}

// Can be called again at any time: the products are computed afresh from their sources, and
// reactions are ended only on the change from on to off.
void applySettings() {
  // Has to come before Enabled is read below, so that the rest of the function already works with
  // the plugin off.
  if (g_hooksMissing) S.Enabled = 0;
  vok::g_jointGuard = S.JointGuard;
  // Must be redone whenever either factor changes: ShotForce 1.5 with HitImpulse 2 gives 3.
  S.ShotImpulse = S.ShotForce * g_hitImpulse;
  // Read once: the crash guard may clear it from another thread meanwhile.
  const unsigned char enabled = S.Enabled;
  // Compares with the last applied state, so a switch-off made elsewhere, for instance by the
  // crash guard, is still noticed at the next call.
  if (g_appliedEnabled && !enabled) {
    for (PedSlot& slot : g_pedSlots)
      if (slot.state != SlotState::none) endReaction(slot, kSwitchedOff);
  }
  // Stores the value acted on above. Reading S.Enabled again could record an off that arrived in
  // between, and the next call would then see no change and leave the reactions running.
  g_appliedEnabled = enabled;
  // Every reaction that may run at once finds a world made: none is made on a reaction's start.
  if (enabled) prepareSlotWorlds(S.MaxActive);
}

void menuReloadIni() {
  // Saved before readIni overwrites it. A plugin that is on stays on with Enabled=0 in the file;
  // one that is off comes on with Enabled=1, unless applySettings finds hooks missing.
  const unsigned char before = S.Enabled;
  readIni();
  // A reload may switch the plugin on, never off.
  if (!S.Enabled) S.Enabled = before;
  // Runs after Enabled is restored; the other way round, an Enabled=0 in the file would end every
  // running reaction first.
  applySettings();
  logLine("menu: ini reloaded");
}
