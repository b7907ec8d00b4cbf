#pragma once
// The game's state in the stand-in: its globals, pools and peds, its clock, and the frame
// loop that calls the hooked routines in the game's order.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "callharness.h"
#include "routines.h"

namespace hostsim {

// A fresh host of the supported executable: the range refilled with int3, the routine
// entries, the CPed virtual table, every global, empty pools and the player standing at the
// origin. Clears the call record.
void buildHost();

// A differently built executable: one word of the CPed virtual table changed.
void setPedVtableWord(unsigned slot, std::uint32_t value);

// ---- Peds ----------------------------------------------------------------------------
// A ped is its address in the ped pool. New peds are live, visible, at full health.
std::uint32_t createPed(float x = 0, float y = 0, float z = 0);
std::uint32_t playerPed();
void setPedVisible(std::uint32_t ped, bool visible);
bool pedVisible(std::uint32_t ped);
std::vector<std::uint32_t> livePeds();

// ---- Time ----------------------------------------------------------------------------
constexpr std::uint32_t kFrameMs = 20;  // one frame at a time step of 1.0 (1/50 s)
std::uint32_t frameCounter();
std::uint32_t gameTimeMs();

// One frame in the game's order: the clock advances, then the world update, the pre-render
// of every visible ped, their renders, the scene render, the player's control, the HUD.
void runFrame();
void runFrames(int count);

// ---- The game's calls of its hooked routines ------------------------------------------
// Each enters the routine at its game address (the pre-render through the ped's virtual
// table) with the routine's convention, on a misaligned stack.
CallResult callRoutine(Routine r, std::uint32_t self, std::initializer_list<std::uint32_t> args);
// The same with the arguments in a list and a chosen stack skew (esp modulo 16 at the call).
CallResult callRoutine(Routine r, std::uint32_t self, const std::vector<std::uint32_t>& args,
                       std::uint32_t stackSkew);

CallResult gameDamage(std::uint32_t victim, std::uint32_t attacker, std::int32_t weapon,
                      std::int32_t damage, std::int32_t piece, std::uint32_t extra);
CallResult gamePedPreRender(std::uint32_t ped);
CallResult gamePedRender(std::uint32_t ped);
CallResult gameExplosion(const float* position, float radius, float f3, std::int32_t i4,
                         std::uint32_t source, std::int32_t i6, float f7);
CallResult gameBulletImpact(std::uint32_t weapon, std::uint32_t shooter, std::uint32_t victim,
                            const float* start, const float* end, std::uint32_t hit,
                            std::int32_t extra);
CallResult gameWorldUpdate();
CallResult gameSceneRender();
CallResult gamePlayerControl(std::uint32_t ped);
CallResult gameGroundShadow(std::uint8_t type, std::uint32_t texture, const float* position,
                            float ax, float ay, float bx, float by, std::uint16_t value,
                            std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, float f1,
                            std::int32_t lifetimeMs, float f2);
CallResult gameBloodParticles(std::uint32_t effects, const float* position, const float* direction,
                              std::int32_t count, float f);
CallResult gameBloodShadowPool(const std::uint32_t (&args)[17]);
CallResult gamePedHitByVehicle(std::uint32_t ped, std::uint32_t vehicle, float impulse,
                               std::uint8_t flag);
CallResult gameHudDraw();

}  // namespace hostsim
