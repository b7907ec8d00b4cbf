#pragma once
// The blood operations the reactions call, and the tables of drops and bleeding sources that
// they fill. The game's own blood effect of a reacting ped is laid here; the plugin's own
// blood (pools, mist, splatter, marks on cars) comes with the blood effects, and until then
// those operations do nothing.
#include <cstdint>

#include "core/host/types.h"
#include "core/math.h"

struct PedSlot;

// The game's blood effect at the slot's hit point while its reaction is young: with Bleed on
// and the clock at most 5 s, counts bleedTimer down by dt and, when it runs out, restarts it
// and calls the game's own blood-particle routine there.
void gameBloodFx(PedSlot& slot, const vok::V3* points, float dt);

// A blood pool, laid or grown. Not yet drawn: nothing.
void addPool(vok::V3 position, float size, float growSeconds);
// A pool under a body: the plugin's own with NewBlood on, else the game's.
void addPoolOrGame(vok::V3 position, float size);
// A puff of blood mist. Not yet: nothing.
void spawnMist(vok::V3 position, float size, float life, vok::V3 velocity);
// Splatter rays behind a hit ped. Not yet: nothing.
void splatterRays(vok::V3 origin, float strength, vok::V3 direction, std::int32_t weapon, CPed* victim);
// A blood mark on a car along a ray; 1 when one was laid. Not yet: 0.
int carMark(CVehicle* vehicle, float speed, vok::V3 from, vok::V3 to, vok::V3 reference,
            std::uint8_t nearOnly);
// A wheel that rolled through blood. Not yet: nothing.
void markBloodyWheel(CVehicle* vehicle, vok::V3 wheel, float width, float amount);
// Blood under a wheel that rolls over a body: splashes on the body and a bloody wheel. `wheel`
// is in car coordinates (x across, y along, z the box's bottom), the axes and position are the
// car's. Not yet: nothing.
void wheelOverBody(CVehicle* vehicle, vok::V3 wheel, vok::V3 right, vok::V3 forward, vok::V3 up,
                   vok::V3 position, float halfWidth, vok::V3 travel, float speed, float amount,
                   std::uint8_t singleTrack);

// Drops in the air: a writer takes the record at g_airDropNext, fills it with active 1 and
// moves g_airDropNext on by one, round the ring.
struct AirDrop {
  vok::V3 position = {};
  vok::V3 velocity = {};
  float size = 0.0f;
  float stopHeight = 0.0f;
  std::uint8_t active = 0;
};
constexpr int kAirDropCount = 2000;
extern AirDrop g_airDrops[kAirDropCount];
extern int g_airDropNext;

// Bleeding sources, the ped first.
struct Bleeder {
  CPed* ped = nullptr;
  vok::V3 local = {};
  float rate = 0.0f;
  std::int32_t boneId = -1;
};
constexpr int kBleederCount = 64;
extern Bleeder g_bleeders[kBleederCount];

// A bleeding source on a node of the ped's skeleton, at a point and flowing along a direction in
// that node's own frame. Until the blood effects draw them: the first free record takes the ped,
// the point, the strength as its rate and the node; none when all are taken.
Bleeder* addBleeder(CPed* ped, std::int32_t node, vok::V3 localPoint, vok::V3 localDir, std::int32_t kind,
                    float strength, float life);
