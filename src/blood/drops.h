#pragma once
// Flying blood: bleeding sources fixed to a ped's bone, drops in the air that fly until they
// reach their ground, and short-lived clouds of mist. The game's own blood particles become
// the plugin's mist and drops while NewBlood is on.
#include <cstdint>

#include "core/host/types.h"
#include "core/math.h"

struct PedSlot;

// A bleeding source on one node of a ped's skeleton; free while its ped is null.
struct Bleeder {
  CPed* ped = nullptr;
  void* clump = nullptr;  // the ped's clump when it was made: a new clump drops the record
  std::int32_t node = 0;
  vok::V3 localPoint = {};
  vok::V3 localDir = {};  // the flow's outward direction in the node's frame, any length
  std::int32_t kind = 0;  // kBleedPulsing, kBleedSteady, anything else a moving body
  float strength = 0.0f;
  float life = 0.0f;        // s
  float phase = 0.0f;       // heartbeat, cycles
  float owed = 0.0f;        // drops owed, at most kMaxOwedDrops
  float groundZ = -1e9f;    // below -1e8: not probed yet
  std::uint32_t start = 0;  // game ms
  vok::V3 lastPos = {};     // world
  std::uint8_t lastPosValid = 0;
};
constexpr std::int32_t kBleedPulsing = 0;
constexpr std::int32_t kBleedSteady = 1;
constexpr std::int32_t kBleedMovingBody = 2;
constexpr int kBleederCount = 64;
extern Bleeder g_bleeders[kBleederCount];

// A drop in the air. A writer takes the record at g_airDropNext, fills every field with active 1
// and moves g_airDropNext on by one round the ring, overwriting the oldest drop.
struct AirDrop {
  vok::V3 position = {};
  vok::V3 velocity = {};    // m/s
  float size = 0.0f;        // m, half the drawn streak's width
  float stopHeight = 0.0f;  // where it lands
  std::uint8_t active = 0;
};
static_assert(sizeof(AirDrop) == 36, "a drop in the air is 36 bytes");
constexpr int kAirDropCount = 2000;
extern AirDrop g_airDrops[kAirDropCount];
extern int g_airDropNext;

// Takes the ring's next record for a new drop.
AirDrop& nextAirDrop();

// A puff of mist: a growing, fading sprite.
struct MistPuff {
  std::uint8_t active = 0;
  vok::V3 position = {};
  vok::V3 velocity = {};
  float startSize = 0.0f;  // m, half the sprite
  float growth = 0.0f;     // m
  float life = 0.0f;       // s
  float angle = 0.0f;
  std::uint32_t start = 0;  // game ms
};
static_assert(sizeof(MistPuff) == 48, "a mist puff is 48 bytes");
constexpr int kMistCount = 128;
extern MistPuff g_mist[kMistCount];
extern int g_mistNext;

// A new bleeder: the first free record, else the oldest. Never null.
Bleeder* addBleeder(CPed* ped, std::int32_t node, vok::V3 localPoint, vok::V3 localDir, std::int32_t kind,
                    float strength, float life);

// One puff with probability S.BloodMist.
void spawnMist(vok::V3 position, float size, float life, vok::V3 velocity);

// The game's blood effect at the slot's hit point while its reaction is young: with Bleed on
// and the clock at most 5 s, counts bleedTimer down by dt and, when it runs out, restarts it and
// calls the game's blood-particle routine there (through the plugin's own hook on it). A slot
// without a hit point (a fall, a blast, a car) gets no effect.
void gameBloodFx(PedSlot& slot, const vok::V3* points, float dt);

// The bleeders emit (at most 60 drops in all), then every drop in the air flies; dt in s.
void bleedStep(std::uint32_t now, float dt);
void flyDrops(float dt);
// The drops in the air as streaks into g_fxBatch.
void drawDrops();
// Moves, fades and draws the mist into g_fxBatch.
void updateMist(std::uint32_t now, float dt);

// The ground under p (probed from 0.5 above), or `missDrop` below p when the probe finds none.
float groundBelow(vok::V3 p, float missDrop);
