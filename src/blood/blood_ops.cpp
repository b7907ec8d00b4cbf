#include "blood/blood_ops.h"

#include "core/settings.h"

AirDrop g_airDrops[kAirDropCount];
int g_airDropNext = 0;
Bleeder g_bleeders[kBleederCount];

namespace {

constexpr float kCorpsePoolShare = 0.95f;
constexpr float kCorpsePoolGrowth = 9.0f;

}  // namespace

void addPool(vok::V3 position, float size, float growSeconds) {
  (void)position;
  (void)size;
  (void)growSeconds;
}

void addPoolOrGame(vok::V3 position, float size) {
  // The game's own blood shadow stands in when the plugin's blood is off; it comes with the
  // blood effects' hook on it.
  if (S.NewBlood) addPool(position, size * kCorpsePoolShare, kCorpsePoolGrowth);
}

void spawnMist(vok::V3 position, float size, float life, vok::V3 velocity) {
  (void)position;
  (void)size;
  (void)life;
  (void)velocity;
}

void splatterRays(vok::V3 origin, float strength, vok::V3 direction, std::int32_t weapon, CPed* victim) {
  (void)origin;
  (void)strength;
  (void)direction;
  (void)weapon;
  (void)victim;
}

int carMark(CVehicle* vehicle, float speed, vok::V3 from, vok::V3 to, vok::V3 reference,
            std::uint8_t nearOnly) {
  (void)vehicle;
  (void)speed;
  (void)from;
  (void)to;
  (void)reference;
  (void)nearOnly;
  return 0;
}

void markBloodyWheel(CVehicle* vehicle, vok::V3 wheel, float width, float amount) {
  (void)vehicle;
  (void)wheel;
  (void)width;
  (void)amount;
}
