#pragma once
// The thirteen hooks on the host's routines: their handlers, the trampolines through which
// each handler runs the host's own routine, and the table that installs them.
//
// Every handler is entered in place of its host routine with that routine's own arguments
// and calling convention. Where the host's convention is stated it is followed; where it is
// not, the handler uses cdecl for a free routine and thiscall for a method, which is a reading
// of the host to be checked first on the real game (marked at each such row).
#include <cstdint>

#include "core/host/callconv.h"
#include "core/host/types.h"

// ---- Host routine types ----------------------------------------------------------------

// Row 1, damage (victim, attacker, weapon code, damage, body piece, a word passed on).
// cdecl: the host's convention is not stated; check it first on the real game.
using DamageFn = std::uint32_t(LW_CDECL*)(CPed* victim, CPed* attacker, std::int32_t weapon,
                                          std::int32_t damage, std::int32_t piece, std::uint32_t extra);
// Row 2, ped pre-render: CPed virtual slot 7, the ped as `this`.
using PreRenderFn = void(LW_THISCALL*)(CPed* ped);
// Row 3, ped render, the ped as `this`.
using RenderFn = void(LW_THISCALL*)(CPed* ped);
// Row 4, explosion: a plain call with seven stack arguments, the caller removing them.
using ExplosionFn = void(LW_CDECL*)(const float* position, float radius, float f3, std::int32_t i4,
                                    Entity* source, std::int32_t i6, float f7);
// Row 5, bullet impact: the weapon record as `this`; the shot's start and end points and the
// collision record may each be null.
using BulletImpactFn = std::uint32_t(LW_THISCALL*)(WeaponRecord* weapon, Entity* shooter, Entity* victim,
                                                   const float* start, const float* end, HitRecord* hit,
                                                   std::int32_t extra);
// Row 6, per-frame world update: no arguments, no result.
using FrameFn = void(LW_CDECL*)();
// Row 7, scene render: no arguments, no result.
using SceneFn = void(LW_CDECL*)();
// Row 8, player control, the ped as `this`.
using PlayerFn = void(LW_THISCALL*)(CPed* ped);
// Row 9, ground shadow (type, texture, position, two axis vectors, a 16-bit value, three
// bytes, a float, lifetime in ms, a float). cdecl: the host's convention is not stated; check
// it first on the real game. Whatever the routine leaves in eax is handed back.
using StainFn = std::uint32_t(LW_CDECL*)(std::uint8_t type, void* texture, const float* position,
                                         float axisAX, float axisAY, float axisBX, float axisBY,
                                         std::uint16_t value, std::uint8_t b1, std::uint8_t b2,
                                         std::uint8_t b3, float f1, std::int32_t lifetimeMs, float f2);
// Row 10, blood particles: a method of the effects object with four stack arguments; the
// position and direction may be null. Whatever the routine leaves in eax is handed back.
using BloodFxFn = std::uint32_t(LW_THISCALL*)(void* effects, const float* position, const float* direction,
                                              std::int32_t count, float f);
// Row 12, ped hit by a vehicle: the ped as `this` and three stack arguments, which the
// routine removes (12 bytes).
using VehicleFn = void(LW_THISCALL*)(CPed* ped, CVehicle* vehicle, float impulse, std::uint8_t flag);
// Row 13, HUD draw. No arguments: the host's routine is not described beyond being entered
// with its own; cdecl without arguments is a guess to be checked first on the real game.
using HudFn = void(LW_CDECL*)();

// ---- Trampolines -----------------------------------------------------------------------
// Null until their row is installed, and for good when it was not.
extern DamageFn g_origDamage;
extern PreRenderFn g_origPreRender;
extern RenderFn g_origRender;
extern ExplosionFn g_origExplosion;
extern BulletImpactFn g_origBulletImpact;
extern FrameFn g_origFrame;
extern SceneFn g_origScene;
extern PlayerFn g_origPlayer;
extern StainFn g_origStain;
extern BloodFxFn g_origBloodFx;
// Row 11 is a retargeted jump: this is the jump's old target, not a trampoline. Named in C
// so that the jump stub can reach it.
extern "C" void* g_origPoolCall;
extern VehicleFn g_origVehicle;
extern HudFn g_origHud;

// ---- Handlers, in table order ----------------------------------------------------------
std::uint32_t LW_CDECL onDamageEvent(CPed* victim, CPed* attacker, std::int32_t weapon, std::int32_t damage,
                                     std::int32_t piece, std::uint32_t extra);
void LW_THISCALL pedPreRender(CPed* ped);
void LW_THISCALL renderPedHook(CPed* ped);
void LW_CDECL onExplosion(const float* position, float radius, float f3, std::int32_t i4, Entity* source,
                          std::int32_t i6, float f7);
std::uint32_t LW_THISCALL onBulletImpact(WeaponRecord* weapon, Entity* shooter, Entity* victim,
                                         const float* start, const float* end, HitRecord* hit,
                                         std::int32_t extra);
void LW_CDECL frameTick();
void LW_CDECL sceneHook();
void LW_THISCALL playerFightTick(CPed* ped);
std::uint32_t LW_CDECL hookGameStain(std::uint8_t type, void* texture, const float* position, float axisAX,
                                     float axisAY, float axisBX, float axisBY, std::uint16_t value,
                                     std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, float f1,
                                     std::int32_t lifetimeMs, float f2);
std::uint32_t LW_THISCALL hookGameBloodFx(void* effects, const float* position, const float* direction,
                                          std::int32_t count, float f);
// Row 11: entered by the host's jump with the 17 stack values of the routine behind it
// (whose convention is not stated; check it first on the real game). The stub keeps every
// register and the stack as they came; a request it does not take over goes on at
// g_origPoolCall, one it takes returns 1.
extern "C" void hookGamePool();
void LW_THISCALL vehicleHook(CPed* ped, CVehicle* vehicle, float impulse, std::uint8_t flag);
void LW_CDECL menuHook();

// Installs the thirteen rows in table order, each whatever became of the earlier ones, and
// logs each missing optional feature, the shared blood line and the menu line.
void installHooks();
