/*
 * Simulates blood in the air: bleeders fixed to ped skeleton nodes emit drops, the drops fall
 * until a stored ground height and may leave a stain, and mist puffs spread and fade. Each frame
 * bleedStep has to run before flyDrops, both with a dt above zero, and the drawing functions then
 * append quads to g_fxBatch for the driver to draw. Drops and puffs live in fixed rings where a
 * new entry overwrites the one next in turn. gameBloodFx stands apart and calls the game's own
 * particle effect on a timer.
 */
#include "blood/drops.h"

#include <cmath>
#include <cstdlib>

#include "blood/driver.h"
#include "blood/pools.h"
#include "blood/splash.h"
#include "core/hooks.h"
#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/request_spy.h"
#include "core/settings.h"
#include "reactions/slots.h"

Bleeder g_bleeders[kBleederCount];
AirDrop g_airDrops[kAirDropCount];
int g_airDropNext = 0;
MistPuff g_mist[kMistCount];
int g_mistNext = 0;

namespace {

constexpr float kTwoPi = 6.283f;
// Lies below kUnprobed, so a bleeder given this height is probed on its first step.
constexpr float kNoHeight = -1e9f;
constexpr float kUnprobed = -1e8f;
constexpr float kMaxOwedDrops = 4.0f;
constexpr int kDropsPerFrame = 60;
constexpr float kTeleportSpeed = 20.0f;
constexpr std::uint32_t kReprobeEvery = 12;  // bleeders, round-robin by game ms / 16
constexpr float kGameBloodWindow = 5.0f;     // s of reaction clock with the game's blood
constexpr float kGameBloodDead = 0.3f;       // s between effects of a dead ped
constexpr float kGameBloodLiving = 0.15f;
constexpr float kGameBloodRise = 0.6f;  // the effect's direction, straight up
constexpr std::int32_t kMaxGameCount = 6;
constexpr int kBatchRoomForFour = kBatchVertexLimit - 4;

const vok::V3 kXAxis = {1.0f, 0.0f, 0.0f};

}  // namespace

float groundBelow(vok::V3 p, float missDrop) {
  std::uint8_t found = 0;
  // The probe starts 0.5 above the point, so a wound slightly under the surface still finds the
  // ground. On a miss the height is invented: z = 10 with a missDrop of 3 gives 7.
  const float h = host::groundUnderPoint(p.x, p.y, p.z + 0.5f, &found);
  return found && h > kUnprobed ? h : p.z - missDrop;
}

namespace {

vok::V3 nodePoint(const HostMatrix& m, vok::V3 p) { return m.right * p.x + m.up * p.y + m.at * p.z + m.pos; }

// Advances one bleeder and releases it when its life is over, its ped is invalid or the ped's
// clump has changed. The rate, speed and size of the drops depend on the kind and weaken with age.
void emitDrops(Bleeder& b, int index, std::uint32_t now, float dt, int& budget) {
  const float age = secondsSince(now, b.start);
  if (age > b.life) {
    b.ped = nullptr;
    return;
  }
  if (!isPedValid(b.ped) || host::entityClump(host::asEntity(b.ped)) != b.clump) {
    b.ped = nullptr;
    return;
  }
  void* hierarchy = host::clumpHierarchy(b.clump);
  void* matrices = hierarchy ? host::hierarchyMatrices(hierarchy) : nullptr;
  // Missing matrices only skip this frame; the bleeder keeps its slot and tries again.
  if (!matrices || b.node < 0 || b.node >= host::hierarchyNodeCount(hierarchy)) return;
  const HostMatrix& m = static_cast<const HostMatrix*>(matrices)[b.node];
  const vok::V3 p = nodePoint(m, b.localPoint);
  // Transforming a second point and subtracting cancels the node's position and leaves the
  // direction in world space.
  const vok::V3 q = nodePoint(m, b.localPoint + b.localDir);
  const vok::V3 dir = unitOr(q - p, kXAxis);

  vok::V3 v = {0.0f, 0.0f, 0.0f};
  if (b.lastPosValid) {
    v = (p - b.lastPos) * (1.0f / dt);
    // Above 20 units a second the move is taken as a jump, not motion. At dt = 0.02 that is a step
    // longer than 0.4, and without this the drops would be flung along it.
    if (std::sqrt(vok::dot(v, v)) > kTeleportSpeed) v = {0.0f, 0.0f, 0.0f};
  }
  b.lastPos = p;
  b.lastPosValid = 1;

  // The index staggers the ground probes, so the bleeders take turns over 12 steps of 16 ms, about
  // every 192 ms.
  if (b.groundZ < kUnprobed || (static_cast<std::uint32_t>(index) + now / 16) % kReprobeEvery == 0) {
    b.groundZ = groundBelow(p, 3.0f);
  }

  const float a = age / b.life;
  float rate = 0.0f, speed = 0.0f, size = 0.0f, spread = 0.0f;
  if (b.kind == kBleedPulsing) {
    // The beat slows from 1.8 to 1.05 a second as the bleeder ages. phase is summed up, not
    // computed from age, so the change of rate causes no jump.
    b.phase += (1.8f - 0.75f * a) * dt;
    const float beat = std::fmax(std::sin(kTwoPi * b.phase), 0.0f);
    // The fourth power turns the sine into short spurts: half a beat leaves only 0.0625. At full
    // pulse and strength 1, a fresh wound gives 102 drops a second at speed 4.0.
    const float pulse = beat * beat * beat * beat;
    const float s = b.strength * std::pow(1.0f - a, 1.3f);
    rate = (95.0f * pulse + 7.0f) * s;
    speed = 3.6f * pulse * s + 0.4f;
    size = 0.003f * pulse + 0.0028f;
    spread = 0.16f;
  } else if (b.kind == kBleedSteady) {
    rate = 16.0f * b.strength * (1.0f - a);
    speed = 0.1f + 0.25f * randomFraction();
    size = 0.0025f;
    spread = 0.6f;
  } else {
    // For other kinds, motion sets the rate: a node faster than 1.2 sheds 55 drops a second, a
    // slower one 9.
    rate = (std::sqrt(vok::dot(v, v)) > 1.2f ? 55.0f : 9.0f) * b.strength * (1.0f - a);
    speed = 0.35f;
    size = 0.003f;
    spread = 0.7f;
  }
  const float carry = b.kind == kBleedPulsing || b.kind == kBleedSteady ? 0.85f : 0.6f;

  // Carries fractions of a drop between frames. At 16 a second and dt = 0.02, each frame adds
  // 0.32, so the first drop comes on the fourth frame.
  b.owed += rate * dt;
  while (budget > 0 && b.owed >= 1.0f) {
    b.owed -= 1.0f;
    --budget;
    const float ex = dir.x + spread * (2.0f * randomFraction() - 1.0f);
    const float ey = dir.y + spread * (2.0f * randomFraction() - 1.0f);
    const float ez = dir.z + spread * (2.0f * randomFraction() - 1.0f);
    const vok::V3 e = unitOr({ex, ey, ez}, kXAxis);
    const float dropSize = (0.7f + 0.6f * randomFraction()) * size;
    const float dropSpeed = (0.8f + 0.4f * randomFraction()) * speed;
    AirDrop& d = nextAirDrop();
    d.position = p + dir * 0.006f;
    d.velocity = v * carry + e * dropSpeed;
    d.size = dropSize;
    d.stopHeight = b.groundZ;
    d.active = 1;
    if (b.kind == kBleedPulsing && speed > 2.0f && S.Splatter && std::rand() % 18 == 0) {
      splatterRays(p, e, 0.34f, 0, b.ped);
    }
  }
  // When the shared budget has run out, at most four drops are kept for later, which prevents a
  // burst afterwards.
  if (b.owed > kMaxOwedDrops) b.owed = kMaxOwedDrops;
}

}  // namespace

// Hands out the next ring slot with its old contents, even if that drop is still flying, so the
// caller must set it up in full.
AirDrop& nextAirDrop() {
  AirDrop& d = g_airDrops[g_airDropNext];
  g_airDropNext = (g_airDropNext + 1) % kAirDropCount;
  return d;
}

Bleeder* addBleeder(CPed* ped, std::int32_t node, vok::V3 localPoint, vok::V3 localDir, std::int32_t kind,
                    float strength, float life) {
  Bleeder* slot = nullptr;
  for (Bleeder& b : g_bleeders) {
    if (!b.ped) {
      slot = &b;
      break;
    }
  }
  // With the table full, the bleeder with the earliest start gives way, so the result is never
  // null. The pointer leads into the table and may come to describe another ped later.
  if (!slot) {
    slot = &g_bleeders[0];
    for (Bleeder& b : g_bleeders) {
      if (b.start < slot->start) slot = &b;
    }
  }
  *slot = Bleeder{};
  slot->ped = ped;
  slot->clump = ped ? host::entityClump(host::asEntity(ped)) : nullptr;
  slot->node = node;
  slot->localPoint = localPoint;
  slot->localDir = localDir;
  slot->kind = kind;
  slot->strength = strength;
  slot->life = life;
  slot->groundZ = kNoHeight;
  slot->start = host::gameTimeMs();
  return slot;
}

void spawnMist(vok::V3 position, float size, float life, vok::V3 velocity) {
  SpyRequest q;
  q.kind = SpyKind::mist;
  q.p = position;
  q.a = size;
  q.b = life;
  q.d = velocity;
  if (spyNote(q, kNoSpyAnswer) != kNoSpyAnswer) return;
  // BloodMist is a probability: 0 lets no puff through and 1 lets all through, because the
  // fraction stays below 1.
  if (!(randomFraction() < S.BloodMist)) return;
  MistPuff& m = g_mist[g_mistNext];
  g_mistNext = (g_mistNext + 1) % kMistCount;
  m.active = 1;
  m.position = position;
  m.velocity = velocity;
  m.startSize = size;
  // Growth is added to the start size, so a puff of 0.1 ends between 0.3 and 0.45.
  m.growth = (2.0f + 1.5f * randomFraction()) * size;
  m.life = life;
  m.angle = kTwoPi * randomFraction();
  m.start = host::gameTimeMs();
}

void gameBloodFx(PedSlot& slot, const vok::V3* points, float dt) {
  if (!S.Bleed || slot.clock > kGameBloodWindow) return;
  slot.bleedTimer -= dt;
  if (slot.bleedTimer > 0.0f) return;
  // Reset before the hit point is checked, so a slot without a valid point also waits out the
  // interval.
  slot.bleedTimer = slot.dead ? kGameBloodDead : kGameBloodLiving;
  if (slot.hitPoint < 0 || slot.hitPoint >= vok::kPointCount) return;
  const vok::V3 at = points[slot.hitPoint];
  const float position[3] = {at.x, at.y, at.z};
  const float direction[3] = {0.0f, 0.0f, kGameBloodRise};
  // At the routine's own address, so that the plugin's hook on it turns the game's effect into
  // the plugin's own blood while NewBlood is on.
  host::routineAt<BloodFxFn>(host::site::kBloodParticles)(host::effects(), position, direction, 1, 1.0f);
}

void bleedStep(std::uint32_t now, float dt) {
  // One budget of 60 drops for all bleeders, spent in table order, so later slots go short first.
  int budget = kDropsPerFrame;
  for (int i = 0; i < kBleederCount; ++i) {
    if (g_bleeders[i].ped) emitDrops(g_bleeders[i], i, now, dt, budget);
  }
}

void flyDrops(float dt) {
  const float k = 1.0f - 0.5f * dt;
  for (AirDrop& d : g_airDrops) {
    if (!d.active) continue;
    d.velocity.x *= k;
    d.velocity.y *= k;
    // Velocity is updated before position, so the drop moves with this frame's gravity and drag.
    d.velocity.z = (d.velocity.z - 9.81f * dt) * k;
    d.position += d.velocity * dt;
    if (d.position.z <= d.stopHeight) {
      // About one landing in three leaves a stain, placed at the stored height and not where the
      // step overshot it. A drop of 0.003 makes a stain of 0.0066 to 0.0126.
      if (std::rand() % 3 == 0) {
        addStain({d.position.x, d.position.y, d.stopHeight}, d.size * (2.2f + 2.0f * randomFraction()),
                 d.velocity.x, d.velocity.y);
      }
      d.active = 0;
    }
  }
}

void drawDrops() {
  const std::uint32_t R = g_bloodLight >> 16 & 0xFF, G = g_bloodLight >> 8 & 0xFF, B = g_bloodLight & 0xFF;
  auto scaled = [](std::uint32_t c, float f) {
    return static_cast<std::uint32_t>(static_cast<float>(c) * f);
  };
  // Opaque colours scaled down from the lit blood colour: a red of 200 becomes 72 at the head and
  // 56 at the tail.
  const std::uint32_t head = 0xFF000000u | scaled(R, 0.36f) << 16 | scaled(G, 0.018f) << 8 | scaled(B, 0.02f);
  const std::uint32_t tail = 0xFF000000u | scaled(R, 0.28f) << 16 | scaled(G, 0.015f) << 8 | scaled(B, 0.02f);
  for (const AirDrop& d : g_airDrops) {
    if (!d.active) continue;
    if (static_cast<int>(g_fxBatch.vertices.size()) > kBatchRoomForFour) continue;
    const float speed = std::sqrt(vok::dot(d.velocity, d.velocity));
    // A nearly still drop is drawn hanging straight down, which also avoids dividing by a speed of
    // zero.
    const vok::V3 dir = speed > 0.05f ? d.velocity * (1.0f / speed) : vok::V3{0.0f, 0.0f, -1.0f};
    const vok::V3 c = unitOr(g_camPos - d.position, kXAxis);
    const vok::V3 across = vok::cross(dir, c);
    const float acrossLen = std::sqrt(vok::dot(across, across));
    // Seen exactly along its flight the cross product vanishes, so a fixed sideways axis takes
    // over.
    const vok::V3 side = acrossLen > 1e-4f ? across * (d.size / acrossLen) : vok::V3{d.size, 0.0f, 0.0f};
    // The streak grows with speed: 2 units a second gives 0.044. It stops at 0.09 and is never
    // shorter than 2.5 times the drop's size.
    const float length = std::fmax(std::fmin(0.022f * speed, 0.09f), 2.5f * d.size);
    const vok::V3 tailAt = d.position - dir * length;
    const std::uint16_t base = static_cast<std::uint16_t>(g_fxBatch.vertices.size());
    auto vertex = [&](vok::V3 p, std::uint32_t color) {
      g_fxBatch.vertices.push_back({p.x, p.y, p.z, dir.x, dir.y, dir.z, color, 0.0f, 0.0f});
    };
    vertex(d.position + side, head);
    vertex(d.position - side, head);
    vertex(tailAt + side * 0.5f, tail);
    vertex(tailAt - side * 0.5f, tail);
    for (int i : {0, 1, 2, 2, 1, 3}) g_fxBatch.indices.push_back(static_cast<std::uint16_t>(base + i));
  }
}

void updateMist(std::uint32_t now, float dt) {
  const float k = 1.0f - 3.5f * dt;
  for (MistPuff& m : g_mist) {
    if (!m.active) continue;
    const float age = secondsSince(now, m.start);
    if (age > m.life) m.active = 0;
    const float t = age / m.life;
    m.velocity.x *= k;
    m.velocity.y *= k;
    m.velocity.z = m.velocity.z * k - 1.2f * dt;
    m.position += m.velocity * dt;
    if (!m.active) continue;
    // The square root makes the puff swell early: a quarter of the way through its life it already
    // has half its growth.
    const float size = m.startSize + m.growth * std::sqrt(t);
    const vok::V3 toCam = g_camPos - m.position;
    // Fades puffs close to the camera: invisible within 0.6, at full strength from 2.1 on.
    float ramp = (std::sqrt(vok::dot(toCam, toCam)) - 0.6f) / 1.5f;
    ramp = ramp < 0.0f ? 0.0f : (ramp > 1.0f ? 1.0f : ramp);
    // At half its life a puff beyond the ramp has an alpha of 200 * 0.25 = 50.
    const int alpha = static_cast<int>(200.0f * (1.0f - t) * (1.0f - t) * ramp);
    if (alpha <= 0) continue;
    const vok::V3 c = unitOr(toCam, kXAxis);
    // Level and square to the line of sight. Looking straight up or down leaves no such direction,
    // and the x axis stands in.
    const vok::V3 right = unitOr({c.y, -c.x, 0.0f}, kXAxis);
    const vok::V3 up = vok::cross(right, c);
    const float cs = std::cos(m.angle), sn = std::sin(m.angle);
    const vok::V3 axisA = (right * cs + up * sn) * size;
    const vok::V3 axisB = (up * cs - right * sn) * size;
    if (static_cast<int>(g_fxBatch.vertices.size()) > kBatchRoomForFour) return;
    addQuad(m.position, axisA, axisB, 0.0f, 0.0f, 1.0f, 1.0f, bloodColorAged(alpha, 0.0f));
  }
}
