/*
 * Reads and writes the host's matrices in place, viewed as HostMatrix rows. movePedTo writes just
 * the position row and setPedHeading just the three rotation rows, so neither undoes the other's
 * direct writes. vehicleBox and entityBounds hand back copies and return false at the first host
 * pointer that is missing.
 */
#include "core/placement.h"

#include <cmath>

#include "blood/splash.h"
#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/settings.h"
#include "reactions/slots.h"

namespace {

constexpr float kTellGameDistance = 0.75f;  // m
constexpr float kMinHeadingLength = 0.1f;   // m
constexpr float kDirectionEps = 1e-6f;      // m
// What a vehicle's collision box measures at least (and at most, along its length).
constexpr float kCarMinLength = 1.2f;   // m
constexpr float kCarMaxLength = 90.0f;  // m
constexpr float kCarMinWidth = 0.35f;   // m
constexpr float kCarMinHeight = 0.5f;   // m
constexpr float kBumperShare = 0.12f;   // no unit, a share of the car's length

bool rowsOf(const HostMatrix& m, vok::V3& right, vok::V3& up, vok::V3& at, vok::V3& pos) {
  right = m.right;
  up = m.up;
  at = m.at;
  pos = m.pos;
  return true;
}

}  // namespace

void movePedTo(PedSlot& slot, CPed* ped, float x, float y, float z) {
  // One sum tests all three: a NaN or an infinity in any coordinate makes it non-finite.
  if (!ped || !std::isfinite(x + y + z)) return;
  Entity* e = reinterpret_cast<Entity*>(ped);
  void* clump = host::entityClump(e);
  void* frame = clump ? host::clumpFrame(clump) : nullptr;
  if (frame) {
    float* modelling = host::frameModelling(frame);
    if (isMemoryUsable(modelling, sizeof(HostMatrix))) {
      reinterpret_cast<HostMatrix*>(modelling)->pos = {x, y, z};
      host::entityMoved(e);
    }
  }
  const vok::V3 to = {x, y, z};
  // Measured from the last told point, not from the last frame: at 0.1 m a frame the eighth frame,
  // at 0.8 m, is the first to tell the game.
  if (vecLength(to - slot.lastToldPos) > kTellGameDistance) {
    slot.lastToldPos = to;
    host::setPosition(e, x, y, z);
  }
}

void setPedHeading(CPed* ped, float dx, float dy) {
  if (!ped) return;
  const float length = std::sqrt(dx * dx + dy * dy);
  // Written as a negation so that a NaN length is refused as well.
  if (!(length >= kMinHeadingLength)) return;
  float* m = host::entityMatrix(host::asEntity(ped));
  if (!m) return;
  vok::V3 f = {1.0f, 0.0f, 0.0f};
  if (length > kDirectionEps) f = {dx / length, dy / length, 0.0f};
  HostMatrix& hm = *reinterpret_cast<HostMatrix*>(m);
  // Facing +y gives right (1, 0, 0) and heading 0; facing +x gives right (0, -1, 0) and heading
  // -pi/2. Matrix and angles must change together to describe one facing.
  hm.right = {f.y, -f.x, 0.0f};
  hm.up = {f.x, f.y, 0.0f};
  hm.at = {0.0f, 0.0f, 1.0f};
  const float heading = std::atan2(-f.x, f.y);
  host::pedHeadingA(ped) = heading;
  host::pedHeadingB(ped) = heading;
}

bool vehicleBox(const Entity* entity, vok::V3& min, vok::V3& max) {
  if (!entity) return false;
  const void* info = host::modelInfo(host::entityModelIndex(entity));
  if (!info) return false;
  const void* box = host::modelCollision(info);
  if (!box) return false;
  min = host::field<vok::V3>(box, host::modelinfo::kBoxMin);
  max = host::field<vok::V3>(box, host::modelinfo::kBoxMax);
  const float length = max.y - min.y;
  const float width = max.x - min.x;
  const float height = max.z - min.z;
  // On this failure min and max already hold the raw box, so a caller must go by the result.
  if (!(length > kCarMinLength && length < kCarMaxLength && width > kCarMinWidth && height > kCarMinHeight)) {
    return false;
  }
  // A 4 m car allows at most 0.48 m per end; with an inset setting of 0.3 it loses 0.3 at each end
  // and measures 3.4 m. The share keeps short vehicles from being inset to nothing.
  const float share = length * kBumperShare;
  const float inset = share < S.CarBumperInset ? share : S.CarBumperInset;
  min.y += inset;
  max.y -= inset;
  return true;
}

bool entityBounds(const Splash& splash, vok::V3& right, vok::V3& up, vok::V3& at, vok::V3& pos) {
  if (splash.partFrame) {
    const float* m = host::frameWorldMatrix(splash.partFrame);
    // A part without a usable matrix fails here; the entity's matrix is not tried in its place.
    if (!m) return false;
    const HostMatrix& world = *reinterpret_cast<const HostMatrix*>(m);
    if (!std::isfinite(world.pos.x + world.pos.y + world.pos.z)) return false;
    return rowsOf(world, right, up, at, pos);
  }
  if (!splash.entity) return false;
  const float* m = host::entityMatrix(splash.entity);
  if (!m) return false;
  return rowsOf(*reinterpret_cast<const HostMatrix*>(m), right, up, at, pos);
}
