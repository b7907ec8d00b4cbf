// The settings record and the ini file: the default text, reading and clamping, the derived
// values, switching off, and reloading.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/settings.h"
#include "reactions/slots.h"
#include "test_files.h"

namespace {

// Static, so that its padding is zero like S's and the two compare byte for byte.
const Settings kDefaults;

// The file readIni writes when there is none, compared byte for byte, so a changed space or
// comment fails the test as surely as a changed value. The values must also match the initial ones
// in Settings. Not every key appears here: Armor and BloodLight, for instance, are read from the
// ini but not written into the default text.
const char kExpectedDefaultText[] = R"([Limpwright]
; 1 = on, 0 = off. Everything here can be changed in the game: F11 opens the Limpwright menu (MenuKey = a Windows key code, 122 = F11)
Enabled=1
MenuKey=122
; 0.13: whole-body knockback from rounds (shotguns more at close range), how easily melee floors a ped, get-up
Knockback=1.0
ShotgunKnockback=1.0
MeleeKnockdown=0.75
GetUpDelay=1.0
GetUpSmooth=1.4
; joints held together in blasts and crashes (no stretched limbs); CJ's controls given back if he gets stuck in an animation
JointGuard=1
PlayerUnstick=1
; blood: KeepGameBlood=1 lets the game's (and other mods') blood effects through too; BloodMist 0..1; HitStop = the freeze on a hard blow
BloodBrightness=0.75
BloodMist=0.5
KeepGameBlood=0
HitStop=1
SplatterOnPeds=0
; wounds: how many holes one body takes and the model's vertex limit for them (lower = no hitches on hits)
MaxWounds=6
WoundMeshBudget=11000
; write diagnostic info to Limpwright.log
Debug=0
; how many pedestrians can react at the same time
MaxActive=6
; reactions to gunshots, melee weapons and explosions
ReactShots=1
ReactMelee=1
ReactExplosion=1
ReactFire=1
ReactCars=1
; cars: up to CarPushMaxKmh a ped leans on the bonnet and steps back; CarGrabChance of them grab it and hold on
; for CarGrabHold seconds (cars faster than CarGrabMaxKmh are never caught); hands go up CarBraceTime seconds before an impact
CarPushMaxKmh=6.5
CarGrabChance=0.45
CarGrabHold=2.5
CarGrabMaxKmh=12.6
CarBraceTime=0.15
; how far the collision box sticks out past the drawn bumper (m); how far ahead of a slow car the hands go out (m)
CarBumperInset=0.2
CarHandsAhead=0.8
; survivors who fell get up with the game's own animation (0 = they snap back to their feet)
GetUp=1
; dead bodies keep the pose they fell in; how many are kept at once
KeepCorpses=1
MaxCorpses=10
; 1 = default. ShotForce scales the hit impulse, Strength how tough peds are (0.5 = fall easily, 1.5 = hard to drop)
ShotForce=1.0
Strength=1.0
; seconds a survivor holds the wound after regaining balance; longest physics time for a living ped
ClutchTime=3.5
PhysicsTime=8.0
; record every reaction frame by frame (Limpwright_rec folder, for bug reports)
Record=0
RecordMax=60
; blood from the wound while the ped is reacting
Bleed=1
; strength of the hit impulse (1 = default)
HitImpulse=1.0
; move speed units -> metres per second (tune if peds fly too fast / slow)
MoveSpeedScale=50
MaxFaults=8
)";

// Lists a folder's entries, so that a test can show that no stray file was made. The order is
// whatever readdir gives, and a folder that cannot be opened yields an empty list, the same as an
// empty folder.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d))
      if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, "..")) names.push_back(entry->d_name);
    closedir(d);
  }
  return names;
}

// Puts back the globals that the ini read, applySettings and the slots share, so that no test
// depends on the one before it. g_hitImpulse and vok::g_jointGuard live outside S and need their
// own lines; g_appliedEnabled must agree with the default Enabled of 1, or the first applySettings
// would see a switch that nobody made.
void resetSettingsState() {
  S = kDefaults;
  g_hitImpulse = 1.0f;
  vok::g_jointGuard = 1;
  g_appliedEnabled = 1;
  g_hooksMissing = 0;
  g_iniDirty = 0;
  for (PedSlot& slot : g_pedSlots) slot = PedSlot{};
}

// Gives a test its own plugin folder and clean settings. The usual order is writeIni, then
// readIni, then checks on S; without writeIni the folder has no ini and readIni creates one.
class IniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetSettingsState();
    // The slash belongs to g_pluginDir, because joinPath puts the file name straight after the
    // folder text.
    const std::string dir = folder_.path() + "/";
    // Strictly less, which leaves a byte for the terminating zero that strcpy adds.
    ASSERT_LT(dir.size(), sizeof g_pluginDir);
    std::strcpy(g_pluginDir, dir.c_str());
  }
  void TearDown() override {
    // g_log is null here unless the test called openLog().
    if (g_log) std::fclose(g_log);
    g_log = nullptr;
    // An empty folder text means no folder is known, so nothing that runs later can reach this
    // test's directory through it.
    g_pluginDir[0] = 0;
  }
  std::string iniPath() const { return folder_.file("Limpwright.ini"); }
  // Supplies the section header, so callers pass bare key lines. It replaces the whole file: keys
  // from an earlier call are gone.
  void writeIni(const std::string& lines) { writeFile(iniPath(), "[Limpwright]\n" + lines); }
  // Log lines go to a file of this folder, read back with logText().
  void openLog() {
    // The line cap and the flushing both go by this count, so a fresh file starts from zero.
    g_logLines = 0;
    g_log = std::fopen(folder_.file("test.log").c_str(), "w");
    ASSERT_NE(g_log, nullptr);
  }
  // Needs openLog() first. It flushes before reading, so lines the logger still holds back are
  // seen too.
  std::string logText() {
    std::fflush(g_log);
    return readFile(folder_.file("test.log"));
  }

  TempDir folder_;
};

TEST_F(IniTest, MissingFileIsWrittenFromTheDefaultTextByteForByte) {
  ASSERT_FALSE(fileExists(iniPath()));
  readIni();
  EXPECT_EQ(readFile(iniPath()), kExpectedDefaultText);
  // The text's values are the defaults.
  EXPECT_EQ(std::memcmp(&S, &kDefaults, sizeof S), 0);
  EXPECT_FLOAT_EQ(g_hitImpulse, 1.0f);
}

TEST_F(IniTest, ExistingFileIsReadAndNeverRewritten) {
  writeIni("MaxActive=3\n");
  readIni();
  EXPECT_EQ(S.MaxActive, 3);
  // MaxActive=3 is the sole key present, so a read that filled in the missing ones would show up
  // here.
  EXPECT_EQ(readFile(iniPath()), "[Limpwright]\nMaxActive=3\n");
}

TEST_F(IniTest, AbsentKeysTakeTheirDefaultsOverEarlierValues) {
  writeIni("Debug=1\n");
  // These three start away from their defaults. A read that merely skipped absent keys would leave
  // 2.5, 1 and 3 standing.
  S.Strength = 2.5f;
  S.Record = 1;
  S.MaxCorpses = 3;
  readIni();
  EXPECT_EQ(S.Debug, 1);
  EXPECT_FLOAT_EQ(S.Strength, 1.0f);
  EXPECT_EQ(S.Record, 0);
  EXPECT_EQ(S.MaxCorpses, 10);
}

// One ini line and the value it must give. The field is a function, not a value, because the table
// is built before the ini is read. A double holds any 32-bit integer and any float exactly, so one
// type serves all the fields and they can be compared without a tolerance.
struct ClampCase {
  const char* key;
  const char* text;
  std::function<double()> field;
  double expected;
};

// Lets a failing case print as its ini line, such as MaxActive=2.9; gtest finds it because it
// stands in the same namespace as ClampCase.
std::ostream& operator<<(std::ostream& out, const ClampCase& c) { return out << c.key << "=" << c.text; }

class IniClampTest : public IniTest, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(IniClampTest, ValueReadsAsExpected) {
  const ClampCase& c = GetParam();
  writeIni(std::string(c.key) + "=" + c.text + "\n");
  readIni();
  // An exact comparison, so expected amounts are written as floats in the table: 0.2 as a double
  // would differ from the 0.2f that the field holds.
  EXPECT_EQ(c.field(), c.expected);
}

double maxActive() { return S.MaxActive; }
double maxFaults() { return S.MaxFaults; }
double menuKey() { return S.MenuKey; }
double maxCorpses() { return S.MaxCorpses; }
double recordMax() { return S.RecordMax; }
double woundBudget() { return S.WoundMeshBudget; }
double brightness() { return S.BloodBrightness; }
double mist() { return S.BloodMist; }
double shotForce() { return S.ShotForce; }
double moveScale() { return S.MoveSpeedScale; }
double goreChance() { return S.GoreChance; }
// The hit impulse is kept in its own global, not in S.
double hitImpulse() { return g_hitImpulse; }
double debug() { return S.Debug; }
double record() { return S.Record; }

// Both limits are exact in a double. In a float the upper one would round to 2147483648, which no
// longer fits the integer.
constexpr double kInt32Max = 2147483647.0;
constexpr double kInt32Min = -2147483648.0;

// The order of the steps decides many of these results. MaxActive=4294967302 is 2^32 + 6: cut to
// 32 bits first it would wrap to 6, but clamped first it gives 8. MaxFaults=16777217 becomes
// 16777216, since a float cannot hold 2^24 + 1. Debug=1e-50 is off because it shrinks to 0 as a
// float, while 1e39 grows to infinity and is on. The same 1e39 lands on the maximum for a clamped
// amount but falls back to the default for an unclamped one.
INSTANTIATE_TEST_SUITE_P(
    Ranges, IniClampTest,
    ::testing::Values(
        // Int with a range: clamped while still a number, then cut toward zero.
        ClampCase{"MaxActive", "0", maxActive, 1}, ClampCase{"MaxActive", "20", maxActive, 8},
        ClampCase{"MaxActive", "2.9", maxActive, 2}, ClampCase{"MaxActive", "1e10", maxActive, 8},
        // Read as a float first: 7.99999999 is 8 to a float, 2.99999999 is 3.
        ClampCase{"MaxActive", "7.99999999", maxActive, 8},
        ClampCase{"MaxCorpses", "2.99999999", maxCorpses, 3},
        ClampCase{"MaxFaults", "16777217", maxFaults, 16777216},
        ClampCase{"MaxActive", "-1e10", maxActive, 1}, ClampCase{"MaxActive", "4294967302", maxActive, 8},
        ClampCase{"MaxActive", "1e39", maxActive, 8}, ClampCase{"MaxActive", "  7  ", maxActive, 7},
        ClampCase{"MaxActive", "5 ; five", maxActive, 5}, ClampCase{"MaxCorpses", "-1", maxCorpses, 0},
        ClampCase{"MaxCorpses", "16.99", maxCorpses, 16}, ClampCase{"RecordMax", "0", recordMax, 1},
        ClampCase{"RecordMax", "501", recordMax, 500},
        ClampCase{"WoundMeshBudget", "16777217", woundBudget, 30000},
        ClampCase{"WoundMeshBudget", "29999.9", woundBudget, 29999},
        ClampCase{"WoundMeshBudget", "3999", woundBudget, 4000},
        // Int without a range: saturates at the 32-bit limits.
        ClampCase{"MaxFaults", "1e10", maxFaults, kInt32Max},
        ClampCase{"MaxFaults", "-1e10", maxFaults, kInt32Min},
        ClampCase{"MaxFaults", "2147483648", maxFaults, kInt32Max},
        ClampCase{"MaxFaults", "-3.7", maxFaults, -3}, ClampCase{"MaxFaults", "12", maxFaults, 12},
        // MenuKey: a value read outside 1..255 means F11.
        ClampCase{"MenuKey", "0", menuKey, 122}, ClampCase{"MenuKey", "300", menuKey, 122},
        ClampCase{"MenuKey", "1e10", menuKey, 122}, ClampCase{"MenuKey", "-5", menuKey, 122},
        ClampCase{"MenuKey", "0.5", menuKey, 122}, ClampCase{"MenuKey", "1", menuKey, 1},
        ClampCase{"MenuKey", "255.9", menuKey, 255}, ClampCase{"MenuKey", "112", menuKey, 112},
        ClampCase{"MenuKey", "F11", menuKey, 122},
        // Clamped float: the ini allows more than the menu does; inf lands on the maximum.
        ClampCase{"BloodBrightness", "2.5", brightness, 2.5f},
        ClampCase{"BloodBrightness", "5", brightness, 3.0f},
        ClampCase{"BloodBrightness", "0.1", brightness, 0.2f},
        ClampCase{"BloodBrightness", "1e39", brightness, 3.0f},
        ClampCase{"BloodBrightness", "-1e39", brightness, 0.2f}, ClampCase{"BloodMist", "1", mist, 1.0f},
        ClampCase{"BloodMist", "0", mist, 0.0f}, ClampCase{"HitImpulse", "5", hitImpulse, 3.0f},
        ClampCase{"HitImpulse", "0", hitImpulse, 0.2f}, ClampCase{"HitImpulse", "1e39", hitImpulse, 3.0f},
        ClampCase{"HitImpulse", "1.5", hitImpulse, 1.5f},
        // Unclamped float: taken as it stands, but a value beyond float takes the default.
        ClampCase{"ShotForce", "2.5", shotForce, 2.5f}, ClampCase{"ShotForce", "-3", shotForce, -3.0f},
        ClampCase{"ShotForce", "1e39", shotForce, 1.0f}, ClampCase{"ShotForce", "-1e39", shotForce, 1.0f},
        ClampCase{"ShotForce", "1e400", shotForce, 1.0f},
        ClampCase{"MoveSpeedScale", "1e39", moveScale, 50.0f}, ClampCase{"GoreChance", "7", goreChance, 7.0f},
        // The move-speed scale divides speeds: a value that is not above 0 takes the default.
        ClampCase{"MoveSpeedScale", "0", moveScale, 50.0f},
        ClampCase{"MoveSpeedScale", "-2", moveScale, 50.0f},
        ClampCase{"MoveSpeedScale", "nan", moveScale, 50.0f},
        ClampCase{"MoveSpeedScale", "0.001", moveScale, 0.001f},
        ClampCase{"MoveSpeedScale", "80", moveScale, 80.0f},
        // Text that the Windows runtime does not read as a decimal number reads as 0.
        ClampCase{"MaxActive", "abc", maxActive, 1}, ClampCase{"MaxActive", "nan", maxActive, 1},
        ClampCase{"MaxActive", "inf", maxActive, 1}, ClampCase{"MaxActive", "0x10", maxActive, 1},
        ClampCase{"MaxFaults", "abc", maxFaults, 0}, ClampCase{"ShotForce", "inf", shotForce, 0.0f},
        ClampCase{"ShotForce", "nan", shotForce, 0.0f}, ClampCase{"ShotForce", "0x1p3", shotForce, 0.0f},
        ClampCase{"ShotForce", "-infinity", shotForce, 0.0f},
        ClampCase{"BloodBrightness", "nan", brightness, 0.2f}, ClampCase{"ShotForce", ".5", shotForce, 0.5f},
        ClampCase{"ShotForce", "5.", shotForce, 5.0f}, ClampCase{"ShotForce", "1e", shotForce, 1.0f},
        ClampCase{"ShotForce", "2e+1x", shotForce, 20.0f}, ClampCase{"ShotForce", "+.", shotForce, 0.0f},
        ClampCase{"ShotForce", "", shotForce, 0.0f},
        // The Windows runtime takes d and D for the exponent's e.
        ClampCase{"ShotForce", "1d2", shotForce, 100.0f}, ClampCase{"ShotForce", "2.5D-1", shotForce, 0.25f},
        ClampCase{"ShotForce", "-1d+1", shotForce, -10.0f}, ClampCase{"ShotForce", "3d", shotForce, 3.0f},
        ClampCase{"MaxActive", "4d0", maxActive, 4},
        // Toggles: anything whose float is not 0 is on.
        ClampCase{"Debug", "1", debug, 1}, ClampCase{"Debug", "0.0", debug, 0},
        ClampCase{"Debug", "2", debug, 1}, ClampCase{"Debug", "-1", debug, 1},
        ClampCase{"Debug", "0.4", debug, 1}, ClampCase{"Debug", "abc", debug, 0},
        ClampCase{"Debug", "nan", debug, 0}, ClampCase{"Debug", "1e-50", debug, 0},
        ClampCase{"Debug", "1e39", debug, 1}, ClampCase{"Record", "yes", record, 0}));

// ---- Every key: its default and its range --------------------------------------------------

enum class Kind { toggle, integer, real };
constexpr double kNone = NAN;  // no clamp: the value is taken as it stands

// One key's expected behaviour. The byte offset lets a single loop reach any field of S, so a new
// key needs a row here and no new test. Kind must match the field's real type, since fieldValue()
// picks the width it reads by it.
struct KeyRow {
  const char* key;
  Kind kind;
  std::size_t offset;  // of the field in S; HitImpulse lives beside it
  double defaultValue;
  double low, high;      // kNone for both when the key has no range
  bool divisor = false;  // unranged, but a value not above 0 reads as the default
};

// Uses one name both as the ini key and as the field, so the two cannot drift apart.
// LW_KEY(MaxActive, integer, 6, 1, 8) becomes { "MaxActive", Kind::integer, offsetof(Settings,
// MaxActive), 6, 1, 8 }. The macro has no place for divisor, which is why MoveSpeedScale is
// written out by hand.
#define LW_KEY(name, kind, def, low, high) \
  { #name, Kind::kind, offsetof(Settings, name), def, low, high }

// The keys as the settings' description lists them, with their defaults and the clamp the ini read
// applies; MenuKey's range is its own rule (outside 1..255 is F11) and stands apart.
const KeyRow kKeyRows[] = {
    LW_KEY(Enabled, toggle, 1, kNone, kNone),
    LW_KEY(Debug, toggle, 0, kNone, kNone),
    LW_KEY(MaxActive, integer, 6, 1, 8),
    LW_KEY(ReactShots, toggle, 1, kNone, kNone),
    LW_KEY(Armor, toggle, 1, kNone, kNone),
    LW_KEY(PedCollide, toggle, 1, kNone, kNone),
    LW_KEY(ObjectCollide, toggle, 1, kNone, kNone),
    LW_KEY(Water, toggle, 1, kNone, kNone),
    LW_KEY(Melee, toggle, 1, kNone, kNone),
    LW_KEY(VokFight, toggle, 1, kNone, kNone),
    LW_KEY(BloodLight, real, 1.6, 0.3, 4),
    LW_KEY(BloodBrightness, real, 0.75, 0.2, 3),
    LW_KEY(NewBlood, toggle, 1, kNone, kNone),
    LW_KEY(BloodFootprints, toggle, 1, kNone, kNone),
    LW_KEY(RocketTearsApart, toggle, 1, kNone, kNone),
    LW_KEY(RocketHitDistance, real, 0.6, 0.2, 2),
    LW_KEY(MeleeDamage, real, 1.8, 0.5, 5),
    LW_KEY(PlayerWounds, toggle, 1, kNone, kNone),
    LW_KEY(Splatter, toggle, 1, kNone, kNone),
    LW_KEY(LimbDamage, real, 0.45, 0.1, 1),
    LW_KEY(Jiggle, toggle, 1, kNone, kNone),
    LW_KEY(Dents, toggle, 1, kNone, kNone),
    LW_KEY(Crush, toggle, 1, kNone, kNone),
    LW_KEY(Fractures, toggle, 1, kNone, kNone),
    LW_KEY(Wounded, toggle, 1, kNone, kNone),
    LW_KEY(Flinch, toggle, 1, kNone, kNone),
    LW_KEY(GetUp, toggle, 1, kNone, kNone),
    LW_KEY(KeepCorpses, toggle, 1, kNone, kNone),
    LW_KEY(MaxCorpses, integer, 10, 0, 16),
    LW_KEY(ShotForce, real, 1.0, kNone, kNone),
    LW_KEY(Strength, real, 1.0, 0.2, 3),
    LW_KEY(ClutchTime, real, 3.5, kNone, kNone),
    LW_KEY(PhysicsTime, real, 8.0, kNone, kNone),
    LW_KEY(Bleed, toggle, 1, kNone, kNone),
    {"MoveSpeedScale", Kind::real, offsetof(Settings, MoveSpeedScale), 50, kNone, kNone, true},
    LW_KEY(MaxFaults, integer, 8, kNone, kNone),
    LW_KEY(CollideWorld, toggle, 1, kNone, kNone),
    LW_KEY(ReactMelee, toggle, 1, kNone, kNone),
    LW_KEY(ReactExplosion, toggle, 1, kNone, kNone),
    LW_KEY(ReactFire, toggle, 1, kNone, kNone),
    LW_KEY(ReactCars, toggle, 1, kNone, kNone),
    LW_KEY(ReactRiders, toggle, 1, kNone, kNone),
    LW_KEY(Disarm, toggle, 1, kNone, kNone),
    LW_KEY(DisarmChance, real, 0.5, 0, 1),
    LW_KEY(Gore, toggle, 1, kNone, kNone),
    LW_KEY(GoreChance, real, 1.0, kNone, kNone),
    LW_KEY(Wounds, toggle, 1, kNone, kNone),
    LW_KEY(PlayerRagdoll, toggle, 1, kNone, kNone),
    LW_KEY(PlayerCarHitKmh, real, 20, kNone, kNone),
    LW_KEY(PlayerBailKmh, real, 30, kNone, kNone),
    LW_KEY(PlayerFallSpeed, real, 3.5, kNone, kNone),
    LW_KEY(PlayerFallDamage, real, 1.0, kNone, kNone),
    LW_KEY(CarGrabChance, real, 0.45, 0, 1),
    LW_KEY(CarGrabHold, real, 2.5, 0.3, 8),
    LW_KEY(CarGrabMaxKmh, real, 12.6, 0, 20),
    LW_KEY(CarBraceTime, real, 0.15, 0, 1.5),
    LW_KEY(CarPushMaxKmh, real, 6.5, 1, 10),
    LW_KEY(CarBumperInset, real, 0.2, 0, 0.6),
    LW_KEY(CarHandsAhead, real, 0.8, 0.3, 2),
    LW_KEY(Record, toggle, 0, kNone, kNone),
    LW_KEY(RecordMax, integer, 60, 1, 500),
    LW_KEY(Knockback, real, 1.0, 0, 3),
    LW_KEY(ShotgunKnockback, real, 1.0, 0, 3),
    LW_KEY(MeleeKnockdown, real, 0.75, 0.2, 2),
    LW_KEY(GetUpDelay, real, 1.0, 0.3, 3),
    LW_KEY(GetUpSmooth, real, 1.4, 0.5, 2.5),
    LW_KEY(JointGuard, toggle, 1, kNone, kNone),
    LW_KEY(KeepGameBlood, toggle, 0, kNone, kNone),
    LW_KEY(HitStop, toggle, 1, kNone, kNone),
    LW_KEY(PlayerUnstick, toggle, 1, kNone, kNone),
    LW_KEY(BloodMist, real, 0.5, 0, 1),
    LW_KEY(MaxWounds, integer, 6, 1, 14),
    LW_KEY(WoundMeshBudget, integer, 11000, 4000, 30000),
    LW_KEY(MenuEnglish, toggle, 0, kNone, kNone),
    LW_KEY(SplatterOnPeds, toggle, 0, kNone, kNone),
};
#undef LW_KEY
// HitImpulse: 1.0, 0.2..3, read into g_hitImpulse.
constexpr double kHitImpulseDefault = 1.0, kHitImpulseLow = 0.2, kHitImpulseHigh = 3.0;

// Reads the row's field out of S as it is now, so a caller must load S first. The result is a
// double for any kind.
double fieldValue(const KeyRow& row) {
  const unsigned char* at = reinterpret_cast<const unsigned char*>(&S) + row.offset;
  switch (row.kind) {
    // A toggle takes a single byte; reading four would mix in its neighbours.
    case Kind::toggle: return *at;
    case Kind::integer: {
      std::int32_t v;
      // Copied rather than read through a cast pointer, which would break the aliasing rules.
      std::memcpy(&v, at, sizeof v);
      return v;
    }
    // Leaves the switch for the float read below.
    case Kind::real: break;
  }
  float v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// The value as its field holds it: a float for the amounts.
double asStored(const KeyRow& row, double v) { return row.kind == Kind::real ? static_cast<float>(v) : v; }

// NaN is unequal to everything, itself included, so comparing with kNone would fail even for a key
// without a range. Testing low is enough, as the unranged rows have kNone on both ends.
bool ranged(const KeyRow& row) { return !std::isnan(row.low); }

// An ini of one line per key, each with the text `text` gives it.
std::string iniOfEveryKey(const std::function<std::string(const KeyRow&)>& text,
                          const std::string& hitImpulse) {
  std::string lines;
  // Writing the keys together also shows that they do not disturb one another.
  for (const KeyRow& row : kKeyRows) lines += std::string(row.key) + "=" + text(row) + "\n";
  // These two are not in kKeyRows: HitImpulse has no field in S, and MenuKey replaces a bad value
  // instead of clamping it.
  return lines + "HitImpulse=" + hitImpulse + "\nMenuKey=122\n";
}

std::string number(double v) {
  char text[64];
  // Nine significant digits are enough for a float to survive the trip through text. They also
  // hide the noise of double arithmetic: 0.2 + 0.01 is written as 0.21.
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

TEST_F(IniTest, EveryKeyAbsentTakesItsDefault) {
  writeIni("");
  // Three values are moved off their defaults first, one integer, one amount and the global, so
  // that the read has something to put back.
  S.MaxActive = 1;
  S.BloodLight = 0.3f;
  g_hitImpulse = 2.0f;
  readIni();
  // asStored() rounds the expected amount to a float: 0.45 in the table is a double and would not
  // equal the 0.45f in the field.
  for (const KeyRow& row : kKeyRows) EXPECT_EQ(fieldValue(row), asStored(row, row.defaultValue)) << row.key;
  EXPECT_FLOAT_EQ(g_hitImpulse, kHitImpulseDefault);
  EXPECT_EQ(S.MenuKey, 122);
  // The record's own initial values are the same defaults.
  for (const KeyRow& row : kKeyRows) {
    // fieldValue() looks at S alone, so the untouched record is copied there to be checked.
    S = kDefaults;
    EXPECT_EQ(fieldValue(row), asStored(row, row.defaultValue)) << row.key << " in the record";
  }
}

// Writes four complete ini files, one per probe, and checks the whole key table after each. Probes
// for the two ends and for just inside them catch a wrong limit as well as a swapped or missing
// one.
TEST_F(IniTest, EveryKeyIsHeldToItsRangeAndNoFurther) {
  // Below and above the range land on its ends; just inside stays. An unranged amount or count is
  // taken as it stands, however far out; a toggle reads only on or off.
  struct Probe {
    // Shown by SCOPED_TRACE, since the same key is checked under four probes.
    const char* name;
    std::function<std::string(const KeyRow&)> text;
    std::function<double(const KeyRow&)> expected;
    std::string hitImpulse;
    double hitImpulseExpected;
  };
  // Subtracting the size of the limit as well keeps the probe outside for small and large limits
  // alike: MaxActive gets 1 - 0.25 - 1 = -0.25 and must read 1, while CarGrabChance gets -0.25 and
  // must read 0. Above the range, MaxActive gets 8 + 0.25 + 8 = 16.25 and must read 8.
  const Probe probes[] = {
      {"below", [](const KeyRow& r) { return ranged(r) ? number(r.low - 0.25 - std::fabs(r.low)) : "-1000"; },
       [](const KeyRow& r) {
         // For -1000 without a range there are three outcomes: MoveSpeedScale falls back to 50, a
         // toggle is on because the value is not 0, and the rest keep -1000.
         return ranged(r) ? r.low : r.divisor ? r.defaultValue : (r.kind == Kind::toggle ? 1 : -1000);
       },
       "0.1", kHitImpulseLow},
      {"above",
       [](const KeyRow& r) { return ranged(r) ? number(r.high + 0.25 + std::fabs(r.high)) : "1000"; },
       [](const KeyRow& r) { return ranged(r) ? r.high : (r.kind == Kind::toggle ? 1 : 1000); }, "3.5",
       kHitImpulseHigh},
      {"just inside the low end",
       [](const KeyRow& r) { return ranged(r) ? number(r.low + (r.kind == Kind::integer ? 1 : 0.01)) : "0"; },
       [](const KeyRow& r) {
         // Integers move by a whole 1, because 1.01 would be cut to 1 and look just like a clamped
         // value. Unranged keys get 0 here: toggles are off, amounts are 0, and MoveSpeedScale
         // again reads 50.
         return ranged(r) ? r.low + (r.kind == Kind::integer ? 1 : 0.01) : r.divisor ? r.defaultValue : 0;
       },
       "0.21", 0.21},
      {"just inside the high end",
       [](const KeyRow& r) {
         // MaxActive gets 7 and BloodMist 0.99; both must come back unchanged, which a limit set
         // too low would prevent.
         return ranged(r) ? number(r.high - (r.kind == Kind::integer ? 1 : 0.01)) : "0";
       },
       [](const KeyRow& r) {
         // Unranged keys get 0 a second time, now after other values: the probe before this one
         // gave the same text, so their results must repeat.
         return ranged(r) ? r.high - (r.kind == Kind::integer ? 1 : 0.01) : r.divisor ? r.defaultValue : 0;
       },
       "2.99", 2.99},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.name);
    // The file is replaced for each probe and names every table key, so nothing carries over from
    // the previous one.
    writeIni(iniOfEveryKey(p.text, p.hitImpulse));
    readIni();
    for (const KeyRow& row : kKeyRows) {
      // The message repeats the text that was written, so a failure reads like the ini line behind
      // it.
      EXPECT_EQ(fieldValue(row), asStored(row, p.expected(row))) << row.key << "=" << p.text(row);
    }
    EXPECT_FLOAT_EQ(g_hitImpulse, static_cast<float>(p.hitImpulseExpected));
  }
}

TEST_F(IniTest, EveryReadSetsTheDeadPhysicsTime) {
  writeIni("PhysicsTime=3\n");
  // The starting 1.0 makes sure that the 9 below comes from the read; the ini has no line for this
  // field.
  S.DeadPhysicsTime = 1.0f;
  readIni();
  EXPECT_FLOAT_EQ(S.PhysicsTime, 3.0f);
  EXPECT_FLOAT_EQ(S.DeadPhysicsTime, 9.0f);
}

TEST_F(IniTest, JointGuardAndHitImpulseAreTakenAtTheRead) {
  writeIni("JointGuard=0\nHitImpulse=2\nShotForce=1.5\n");
  readIni();
  EXPECT_EQ(S.JointGuard, 0);
  EXPECT_EQ(vok::g_jointGuard, 0);
  EXPECT_FLOAT_EQ(g_hitImpulse, 2.0f);
  // The shot impulse waits for applySettings.
  EXPECT_FLOAT_EQ(S.ShotImpulse, 1.0f);
  applySettings();
  EXPECT_FLOAT_EQ(S.ShotImpulse, 3.0f);
}

// Without a usable folder every key takes its default and no file is made anywhere.
TEST_F(IniTest, UnknownFolderLeavesEveryKeyAtItsDefaultAndTouchesNoFile) {
  // A decoy: this file exists, but with g_pluginDir empty it must not be found, so MaxActive ends
  // at 6 and not at 3.
  writeIni("MaxActive=3\n");
  S.MaxActive = 2;
  S.Debug = 1;
  g_hitImpulse = 2.0f;
  g_pluginDir[0] = 0;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // With no folder, a bare file name would resolve against the working directory. Moving to an
  // empty one makes such a file easy to see.
  TempDir elsewhere;
  ASSERT_EQ(chdir(elsewhere.path().c_str()), 0);
  readIni();
  const std::vector<std::string> made = filesIn(elsewhere.path());
  // The working directory belongs to the whole process, so it is restored before the checks, and
  // before the temporary folder goes away.
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_TRUE(made.empty());
  EXPECT_EQ(S.MaxActive, 6);
  EXPECT_EQ(S.Debug, 0);
  EXPECT_FLOAT_EQ(g_hitImpulse, 1.0f);
}

TEST_F(IniTest, FolderThatLeavesNoRoomForTheFileNameIsRefused) {
  // A real folder whose path plus "Limpwright.ini" passes 259 characters: the path cut to fit
  // would name another file in it, which must stay as it is, and no file may be made there.
  std::string dir = folder_.path();
  const std::string part(40, 'd');
  // The steps below need a start under 200 characters to reach exactly 250.
  ASSERT_LT(dir.size(), 200u);
  // Adds 41 characters at a time and stops with a length from 199 to 239. From 20 it goes 61, 102,
  // 143, 184, 225, and stops because 266 is too long.
  while (dir.size() + part.size() + 1 < 240) {
    dir += "/" + part;
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  }
  // The last part fills up to 250: from 225 that is a slash and 24 letters. The slash after it
  // makes 251, and the 14 letters of the file name would make 265.
  dir += "/" + std::string(250 - dir.size() - 1, 'e');
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  dir += "/";
  ASSERT_EQ(dir.size(), 251u);
  // The name that a silent cut would produce: 260 - 1 - 251 leaves 8 characters, "Limpwrig". It
  // holds MaxActive=3, so reading it by mistake gives 3 instead of 6.
  const std::string cutName = std::string("Limpwright.ini").substr(0, kMaxPath - 1 - dir.size());
  writeFile(dir + cutName, "[Limpwright]\nMaxActive=3\n");
  std::strcpy(g_pluginDir, dir.c_str());
  readIni();
  EXPECT_EQ(S.MaxActive, 6);
  EXPECT_EQ(readFile(dir + cutName), "[Limpwright]\nMaxActive=3\n");
  // The decoy must be the only entry, so neither the full name nor another shortened one was
  // created.
  EXPECT_EQ(filesIn(dir), std::vector<std::string>{cutName});
}

TEST(Paths, JoinPathRefusesWhatDoesNotFit) {
  char out[kMaxPath];
  const std::string dir(250, 'a');
  // 250 letters, the slash and 8 more characters make 259, which with the terminating zero fills
  // the buffer exactly.
  EXPECT_TRUE(joinPath(out, (dir + "/").c_str(), "12345678"));  // 259 characters
  EXPECT_EQ(std::strlen(out), 259u);
  EXPECT_FALSE(joinPath(out, (dir + "/").c_str(), "123456789"));  // 260
  // A refusal leaves an empty string, not a cut path that a caller could open by mistake.
  EXPECT_STREQ(out, "");
  // This would fit easily, but without a folder the name would mean a file in the working
  // directory.
  EXPECT_FALSE(joinPath(out, "", "Limpwright.ini"));
  EXPECT_TRUE(joinPath(out, "/games/", "Limpwright.ini"));
  EXPECT_STREQ(out, "/games/Limpwright.ini");
}

class ApplyTest : public IniTest {
 protected:
  void SetUp() override {
    // Must come first: it resets S, which would undo the Debug setting, and it prepares the folder
    // that openLog() writes to.
    IniTest::SetUp();
    openLog();
    S.Debug = 1;
  }
  // Fills a slot by hand. The ped address is made up and has no object behind it, so it suits code
  // that compares or prints the pointer but does not follow it.
  void occupy(int index, SlotState state, uintptr_t ped) {
    g_pedSlots[index].state = state;
    g_pedSlots[index].ped = reinterpret_cast<CPed*>(ped);
  }
};

TEST_F(ApplyTest, DerivedValues) {
  S.ShotForce = 2.0f;
  g_hitImpulse = 1.5f;
  S.JointGuard = 0;
  applySettings();
  // ShotForce times the hit impulse: 2.0 * 1.5.
  EXPECT_FLOAT_EQ(S.ShotImpulse, 3.0f);
  EXPECT_EQ(vok::g_jointGuard, 0);
  EXPECT_EQ(g_appliedEnabled, 1);
  // Enabled did not change, so applying the values has nothing to report.
  EXPECT_EQ(logText(), "");
}

TEST_F(ApplyTest, SwitchingOffEndsEveryReactionOnceInSlotOrder) {
  // Three different states in scattered slots, to show that a corpse or a handback ends just like
  // running physics. The addresses rise with the slot number, so the order of the log lines gives
  // the order of the slots.
  occupy(0, SlotState::physics, 0x1000);
  occupy(3, SlotState::corpse, 0x2000);
  occupy(7, SlotState::handback, 0x3000);
  occupy(23, SlotState::physics, 0x4000);
  applySettings();
  // Applying while the plugin is on and stays on leaves the reactions alone.
  EXPECT_EQ(logText(), "");

  S.Enabled = 0;
  applySettings();
  const std::string ended =
      "ped 00001000: reaction ends (switched off in the menu) after 0.00s\n"
      "ped 00002000: reaction ends (switched off in the menu) after 0.00s\n"
      "ped 00003000: reaction ends (switched off in the menu) after 0.00s\n"
      "ped 00004000: reaction ends (switched off in the menu) after 0.00s\n";
  EXPECT_EQ(logText(), ended);
  for (const PedSlot& slot : g_pedSlots) {
    EXPECT_EQ(slot.state, SlotState::none);
    EXPECT_EQ(slot.ped, nullptr);
  }
  // Remembering the applied value is what makes the next call see no change.
  EXPECT_EQ(g_appliedEnabled, 0);

  // Still off: nothing more ends, not even a reaction that started meanwhile; on again: nothing.
  occupy(5, SlotState::physics, 0x5000);
  applySettings();
  S.Enabled = 1;
  applySettings();
  EXPECT_EQ(g_pedSlots[5].state, SlotState::physics);
  EXPECT_EQ(g_appliedEnabled, 1);
  EXPECT_EQ(logText(), ended);
}

TEST_F(ApplyTest, MissingHooksKeepThePluginOff) {
  // With this flag set, applySettings itself forces Enabled to 0. That counts as a switch from the
  // applied 1, so the reaction in slot 2 ends too.
  g_hooksMissing = 1;
  occupy(2, SlotState::physics, 0x1000);
  applySettings();
  EXPECT_EQ(S.Enabled, 0);
  EXPECT_EQ(g_pedSlots[2].state, SlotState::none);
  S.Enabled = 1;  // as the menu or the settings host would
  applySettings();
  EXPECT_EQ(S.Enabled, 0);
}

// The Enabled value in the file, the one in force before the reload, whether hooks are missing,
// and the value that must result.
struct ReloadCase {
  const char* name;
  int iniEnabled;
  int enabledBefore;
  bool hooksMissing;
  int expected;
};

class ReloadTest : public ApplyTest, public ::testing::WithParamInterface<ReloadCase> {};

TEST_P(ReloadTest, ReloadSwitchesOnButNeverOff) {
  const ReloadCase& c = GetParam();
  // MaxActive differs from its default of 6, so the check on it shows that the other keys come
  // from the file even where its Enabled is overruled.
  writeIni("Enabled=" + std::to_string(c.iniEnabled) + "\nMaxActive=2\n");
  S.Enabled = static_cast<uint8_t>(c.enabledBefore);
  // Starts from a settled state. If the two disagreed, the reload would also carry out an older
  // switch.
  g_appliedEnabled = S.Enabled;
  g_hooksMissing = c.hooksMissing;
  menuReloadIni();
  EXPECT_EQ(S.Enabled, c.expected);
  EXPECT_EQ(g_appliedEnabled, c.expected);
  EXPECT_EQ(S.MaxActive, 2);
  // The exact text also shows that the reload ends no reaction and logs nothing else.
  EXPECT_EQ(logText(), "menu: ini reloaded\n");
}

// The result is on if either the file or the previous state is on, unless hooks are missing. So 0
// with 1 gives 1, 1 with 0 gives 1, 0 with 0 gives 0, and 1 with 0 and missing hooks gives 0.
INSTANTIATE_TEST_SUITE_P(Rule, ReloadTest,
                         ::testing::Values(ReloadCase{"IniOffLeavesARunningPluginOn", 0, 1, false, 1},
                                           ReloadCase{"IniOnSwitchesAStoppedPluginOn", 1, 0, false, 1},
                                           ReloadCase{"IniOffLeavesAStoppedPluginOff", 0, 0, false, 0},
                                           ReloadCase{"MissingHooksWinOverTheIni", 1, 0, true, 0}),
                         [](const ::testing::TestParamInfo<ReloadCase>& info) { return info.param.name; });

}  // namespace
