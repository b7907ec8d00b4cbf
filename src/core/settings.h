#pragma once
// The settings record S, the settings beside it, and the ini file Limpwright.ini.

#include <cstdint>

#include "core/paths.h"
#include "platform/win32.h"

// One field per ini key, named by its key, plus three fields without a key (DeadPhysicsTime,
// ShotImpulse, LogLineCap). Toggles are bytes (0 or 1), counts 32-bit integers, amounts 32-bit
// floats. The initial values are the defaults. The order and kinds are part of the plugin's
// outside face: S is exported, and the settings host binds its fields in place.
struct Settings {
  uint8_t Enabled = 1;
  uint8_t Debug = 0;
  int32_t MaxActive = 6;
  uint8_t ReactShots = 1;
  uint8_t Armor = 1;
  uint8_t PedCollide = 1;
  uint8_t ObjectCollide = 1;
  uint8_t Water = 1;
  uint8_t Melee = 1;
  uint8_t VokFight = 1;
  float BloodLight = 1.6f;
  float BloodBrightness = 0.75f;
  uint8_t NewBlood = 1;
  uint8_t BloodFootprints = 1;
  uint8_t RocketTearsApart = 1;
  float RocketHitDistance = 0.6f;
  float MeleeDamage = 1.8f;
  uint8_t PlayerWounds = 1;
  uint8_t Splatter = 1;
  float LimbDamage = 0.45f;
  uint8_t Jiggle = 1;
  uint8_t Dents = 1;
  uint8_t Crush = 1;
  uint8_t Fractures = 1;
  uint8_t Wounded = 1;
  uint8_t Flinch = 1;
  uint8_t GetUp = 1;
  uint8_t KeepCorpses = 1;
  int32_t MaxCorpses = 10;
  float ShotForce = 1.0f;
  float Strength = 1.0f;
  float ClutchTime = 3.5f;
  float PhysicsTime = 8.0f;
  float DeadPhysicsTime = 9.0f;
  uint8_t Bleed = 1;
  float MoveSpeedScale = 50.0f;
  float ShotImpulse = 1.0f;
  int32_t MaxFaults = 8;
  uint8_t CollideWorld = 1;
  uint8_t ReactMelee = 1;
  uint8_t ReactExplosion = 1;
  uint8_t ReactFire = 1;
  uint8_t ReactCars = 1;
  uint8_t ReactRiders = 1;
  uint8_t Disarm = 1;
  float DisarmChance = 0.5f;
  uint8_t Gore = 1;
  float GoreChance = 1.0f;
  uint8_t Wounds = 1;
  uint8_t PlayerRagdoll = 1;
  float PlayerCarHitKmh = 20.0f;
  float PlayerBailKmh = 30.0f;
  float PlayerFallSpeed = 3.5f;
  float PlayerFallDamage = 1.0f;
  float CarGrabChance = 0.45f;
  float CarGrabHold = 2.5f;
  float CarGrabMaxKmh = 12.6f;
  float CarBraceTime = 0.15f;
  float CarPushMaxKmh = 6.5f;
  float CarBumperInset = 0.2f;
  float CarHandsAhead = 0.8f;
  int32_t LogLineCap = 4000;
  uint8_t Record = 0;
  int32_t RecordMax = 60;
  float Knockback = 1.0f;
  float ShotgunKnockback = 1.0f;
  float MeleeKnockdown = 0.75f;
  float GetUpDelay = 1.0f;
  float GetUpSmooth = 1.4f;
  uint8_t JointGuard = 1;
  uint8_t KeepGameBlood = 0;
  uint8_t HitStop = 1;
  uint8_t PlayerUnstick = 1;
  float BloodMist = 0.5f;
  int32_t MaxWounds = 6;
  int32_t WoundMeshBudget = 11000;
  uint8_t MenuEnglish = 0;
  uint8_t SplatterOnPeds = 0;
  int32_t MenuKey = 122;
};
static_assert(sizeof(Settings) == 216, "the settings record's layout is fixed");

// Written only on the game's thread, except that the fault budget and the crash guard clear
// S.Enabled; read everywhere without locks.
extern "C" LW_EXPORT Settings S;

// How hard a round throws the body part it hits (ini key HitImpulse, 0.2..3); applySettings turns
// it into S.ShotImpulse.
extern float g_hitImpulse;
// The value of S.Enabled that the last applySettings saw.
extern unsigned char g_appliedEnabled;
// A menu change not yet written to the file.
extern unsigned char g_iniDirty;
// Set by the start when a required hook could not be installed: the plugin then stays off for the
// rest of the process, whatever the menu, an ini reload or the settings host say.
extern unsigned char g_hooksMissing;

namespace vok {
// The ragdoll's copy of S.JointGuard (defined by the ragdoll library, which reads it).
extern unsigned char g_jointGuard;
}  // namespace vok

// Fills S and g_hitImpulse from g_pluginDir's Limpwright.ini, first writing the file from the
// built-in default text when it is missing. Without a usable folder every key takes its default
// and no file is touched. Callers run applySettings afterwards.
void readIni();

// Writes the current value of every menu row that has an ini key into the file and clears
// g_iniDirty. A float the menu changed is written with two decimals; one that still holds the
// value the last read gave it is written so that it reads back the same. When the file cannot be
// written, g_iniDirty stays set and the log says so.
void writeIni();

// Recomputes the derived values and, when S.Enabled went from on to off, ends every reaction.
void applySettings();

// The menu's "Reload ini": like readIni, but a reload never switches a running plugin off.
void menuReloadIni();
