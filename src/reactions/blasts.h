#pragma once
// Explosions: the game's announcement of every explosion reaches each ped drawn lately: a rocket
// into the body tears it apart, a close blast may later tear the body apart once it dies, and
// every ped within reach gets a jolt and a physical reaction, with the blast applied to its
// ragdoll by distance.
#include <cstdint>

#include "core/host/types.h"
#include "core/math.h"
#include "reactions/slots.h"

// The explosion handed to blastReaction.
struct BlastRecord {
  std::uint8_t found = 0;  // 1: a known explosion; 0: its centre is to be guessed
  vok::V3 centre = {};
  float radius = 0.0f;
};

// A ped caught close to a blast, waiting for its death to lose limbs to it.
struct BlastGore {
  CPed* ped = nullptr;  // null: free
  Entity* source = nullptr;
  float fraction = 1.0f;  // its distance from the centre over the radius
  vok::V3 centre = {};
  std::uint32_t time = 0;  // game ms
};
constexpr int kBlastGoreCount = 16;
extern BlastGore g_blastGore[kBlastGoreCount];

// A rocket that struck a body: the body is stopped and cut into pieces once its ragdoll exists.
struct RocketHit {
  CPed* ped = nullptr;  // null: free
  Entity* source = nullptr;
  float dirX = 0.0f, dirY = 0.0f;  // the rocket's horizontal travel, unit
  float unused = 0.0f;
  vok::V3 centre = {};
  std::uint32_t time = 0;  // game ms
  std::uint8_t stopped = 0;
};
constexpr int kRocketHitCount = 6;
extern RocketHit g_rocketHits[kRocketHitCount];

// The blasts applied to ragdolls, so that one explosion reported twice is applied once.
struct BlastHistory {
  CPed* ped = nullptr;
  std::uint32_t time = 0;
  vok::V3 centre = {};
};
constexpr int kBlastHistoryCount = 32;
extern BlastHistory g_blastHistory[kBlastHistoryCount];

extern HostMatrix g_blastRestartPose[kSlotNodes];

// One explosion of radius r at c against one ped.
void blastHitsPed(CPed* ped, Entity* source, float r, vok::V3 c);

// A blast on the slot's ragdoll. `blast` may be null: then the explosion is looked up in the
// game's list, or its centre guessed from where the attacker stands.
void blastReaction(PedSlot& slot, CPed* victim, CPed* attacker, const BlastRecord* blast);

// The blast-gore and rocket queues of the world update: limbs torn off bodies that died in a
// blast, bodies torn apart by rockets.
void blastGoreQueues();

// The random numbers a choice of cuts draws, in the order it draws them.
struct CutDraws {
  float (*uniform)(void* data);    // in [0, 1)
  int (*pick)(void* data, int n);  // in [0, n)
  void* data;
};
// The g_goreCutDefs row of one blast cut: the first draw picks the neck, the waist or a limb,
// and a limb's row comes from a second draw.
int blastCutRow(const CutDraws& draws);
// The rows a rocket cuts into `rows` (room for 8): each arm and leg by chance, the neck, the
// waist by chance or when two cuts or fewer came, then cut back at random to five, the last cut
// always kept. Returns the count.
int rocketCuts(const CutDraws& draws, int* rows);
