#include "blood/blood_ops.h"

#include "core/hooks.h"
#include "core/host/access.h"
#include "core/settings.h"
#include "reactions/slots.h"

namespace {

constexpr float kGameBloodWindow = 5.0f;  // s of reaction clock with the game's blood
constexpr float kGameBloodDead = 0.3f;    // s between effects of a dead ped
constexpr float kGameBloodLiving = 0.15f;
constexpr float kGameBloodRise = 0.6f;  // the effect's direction, straight up
constexpr std::int32_t kGameBloodCount = 1;
constexpr float kGameBloodAmount = 1.0f;

}  // namespace

void gameBloodFx(PedSlot& slot, const vok::V3* points, float dt) {
  if (!S.Bleed || slot.clock > kGameBloodWindow) return;
  slot.bleedTimer -= dt;
  if (slot.bleedTimer > 0.0f) return;
  slot.bleedTimer = slot.dead ? kGameBloodDead : kGameBloodLiving;
  if (slot.hitPoint < 0 || slot.hitPoint >= vok::kPointCount) return;
  const vok::V3 at = points[slot.hitPoint];
  const float position[3] = {at.x, at.y, at.z};
  const float direction[3] = {0.0f, 0.0f, kGameBloodRise};
  // The game's own routine: through its trampoline while the blood hook holds it, so that the
  // plugin's own handler does not take the game's effect for one to replace.
  BloodFxFn fn = g_origBloodFx ? g_origBloodFx : host::routineAt<BloodFxFn>(host::site::kBloodParticles);
  fn(host::effects(), position, direction, kGameBloodCount, kGameBloodAmount);
}
