/*
 * Carries blood away from settled pools in two separate ways, on feet and on wheels. For feet, a
 * walk over the ped pool wets a foot whose heel is in blood and writes a print when that foot
 * comes down outside the pools. For wheels, a caller hands in a bloodied wheel, and the step then
 * follows its vehicle and writes a mark per stretch rolled. Prints and marks go into rings whose
 * oldest entry is overwritten, and the two draw functions turn those rings into quads in the
 * shared effects batch and retire entries past their life.
 */
#include "blood/prints.h"

#include <cmath>
#include <cstdlib>

#include "blood/driver.h"
#include "blood/pools.h"
#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/request_spy.h"
#include "core/settings.h"
#include "reactions/slots.h"

Footprint g_footprints[kFootprintCount];
int g_footprintNext = 0;
BloodyFeet g_bloodyFeet[kBloodyFeetCount];
BloodyWheel g_bloodyWheels[kBloodyWheelCount];
TyreMark g_tyreMarks[kTyreMarkCount];
int g_tyreMarkNext = 0;

namespace {

constexpr float kWetFoot = 0.03f;       // a foot this wet or less leaves the feet step idle
constexpr float kPrintingFoot = 0.04f;  // a foot needs this much blood to print
constexpr float kPrintTakes = 0.8f;
// A foot counts as down below 0.11 and as lifted above 0.15. In between it keeps its last state,
// so a foot hovering at 0.13 neither prints again nor re-arms.
constexpr float kFootDown = 0.11f;
constexpr float kFootUp = 0.15f;
constexpr float kFeetRangeSq = 35.0f * 35.0f;
constexpr std::uint32_t kFeetForgetMs = 20000;
constexpr float kUnprobed = -1e8f;
constexpr std::int32_t kFootBones[2][2] = {{43, 44}, {53, 54}};  // heel, toe
constexpr float kPrintHalf = 0.165f;
constexpr float kPrintLife = 120.0f;
// The draw code divides by a literal 30, the seconds between this and kPrintLife, so the three
// must change together. The tyre mark pair below follows the same rule.
constexpr float kPrintFadeFrom = 90.0f;
constexpr float kWheelStep = 0.35f;
constexpr float kWheelJump = 3.0f;
constexpr float kTrackRepeat = 0.55f;  // m of track per texture repeat
constexpr float kMarkLife = 180.0f;
constexpr float kMarkFadeFrom = 150.0f;

float horizontal(vok::V3 d) { return std::sqrt(d.x * d.x + d.y * d.y); }

// Lets bloodFootprints skip the ped walk when there is neither a settled pool to step in nor a
// foot still wet.
bool anyBloodUnderfoot() {
  for (const BloodPool& p : g_pools) {
    if (p.active && p.settled) return true;
  }
  for (const BloodyFeet& f : g_bloodyFeet) {
    if (f.ped && (f.wetness[0] > kWetFoot || f.wetness[1] > kWetFoot)) return true;
  }
  return false;
}

const BloodPool* poolUnder(vok::V3 a, std::uint32_t now) {
  for (const BloodPool& p : g_pools) {
    if (!p.active || !p.settled) continue;
    // The reach is 0.75 of the pool's present radius, so the outer rim does not wet a foot. The
    // height test keeps a pool on one floor from wetting feet on another.
    if (horizontal(a - p.centre) < poolSpread(p, now) * p.size * 0.75f &&
        std::fabs(a.z - p.centre.z) < 0.35f) {
      return &p;
    }
  }
  return nullptr;
}

BloodyFeet* feetOf(CPed* ped) {
  BloodyFeet* last = nullptr;
  for (BloodyFeet& f : g_bloodyFeet) {
    if (f.ped == ped) last = &f;
  }
  return last;
}

// Takes the first entry that is free or whose ped has gone unseen for over 20 s, and returns null
// when all 32 are in use. The unsigned subtraction stays right when the clock wraps.
BloodyFeet* takeFeet(CPed* ped, std::uint32_t now) {
  for (BloodyFeet& f : g_bloodyFeet) {
    if (!f.ped || now - f.lastSeen > kFeetForgetMs) {
      f = BloodyFeet{};
      f.ped = ped;
      f.variant = static_cast<std::uint8_t>(std::rand() & 1);
      f.lastSeen = now;
      return &f;
    }
  }
  return nullptr;
}

void layFootprint(vok::V3 heel, vok::V3 dir, float ground, float wetness, std::uint8_t variant, int foot,
                  std::uint32_t now) {
  Footprint& p = g_footprints[g_footprintNext];
  g_footprintNext = (g_footprintNext + 1) % kFootprintCount;
  p.active = 1;
  // The print's centre lies 5 cm ahead of the heel and slightly above the ground, so that it does
  // not coincide with the surface.
  p.position = {heel.x + 0.05f * dir.x, heel.y + 0.05f * dir.y, ground + 0.017f};
  p.direction = {dir.x, dir.y, 0.0f};
  p.wetness = wetness;
  p.start = now;
  p.variant = variant;
  p.side = foot == 0 ? 1 : 0;
}

bool skipsFeet(CPed* ped) {
  if (host::pedVehicle(ped) || host::pedHealth(ped) <= 0.0f) return true;
  // Without a matrix the ped is taken to stand at the world origin, so the range test below
  // measures from there.
  const float* m = host::entityMatrix(host::asEntity(ped));
  const vok::V3 at = m ? vok::V3{m[12], m[13], m[14]} : vok::V3{0.0f, 0.0f, 0.0f};
  const vok::V3 d = at - g_camPos;
  if (vok::dot(d, d) > kFeetRangeSq) return true;
  const PedSlot* slot = findSlot(ped);
  return slot && (slot->state == SlotState::physics || slot->state == SlotState::corpse);
}

// Needs all four foot bones, else the ped is left alone. An entry is claimed only once a heel is
// in a pool, so peds that never touch blood use none of the table.
void stepFeet(CPed* ped, std::uint32_t now) {
  void* clump = host::entityClump(host::asEntity(ped));
  void* hierarchy = clump ? host::clumpHierarchy(clump) : nullptr;
  const void* matrices = hierarchy ? host::hierarchyMatrices(hierarchy) : nullptr;
  if (!matrices) return;
  std::int32_t nodes[2][2];
  for (int f = 0; f < 2; ++f) {
    for (int k = 0; k < 2; ++k) {
      nodes[f][k] = host::hierarchyNodeIndex(hierarchy, kFootBones[f][k]);
      if (nodes[f][k] < 0) return;
    }
  }
  const HostMatrix* m = static_cast<const HostMatrix*>(matrices);
  BloodyFeet* feet = feetOf(ped);
  bool probed = false;
  float ground = 0.0f;
  for (int f = 0; f < 2; ++f) {
    const vok::V3 A = m[nodes[f][0]].pos, T = m[nodes[f][1]].pos;
    const vok::V3 along = T - A;
    const float len = horizontal(along);
    // A foot seen nearly end-on from above has no usable heading, and the division below needs a
    // length well clear of zero.
    if (len < 0.02f) continue;
    const vok::V3 dir = len > 1e-6f ? vok::V3{along.x / len, along.y / len, 0.0f} : vok::V3{1.0f, 0.0f, 0.0f};
    if (poolUnder(A, now)) {
      if (feet) {
        feet->lastSeen = now;
      } else if (!(feet = takeFeet(ped, now))) {
        return;
      }
      // Standing in blood refills the foot to 1 and skips printing, so prints begin outside the
      // pool.
      feet->wetness[f] = 1.0f;
      continue;
    }
    if (!feet) continue;
    feet->lastSeen = now;
    if (feet->wetness[f] < kPrintingFoot) continue;
    // The ground is probed once under the ped and shared by both feet, and not at all unless a
    // foot is wet enough to print. With no ground found, the ped is given up for this step.
    if (!probed) {
      const float* pm = host::entityMatrix(host::asEntity(ped));
      const vok::V3 at = pm ? vok::V3{pm[12], pm[13], pm[14]} : vok::V3{0.0f, 0.0f, 0.0f};
      std::uint8_t found = 0;
      ground = host::groundUnderPoint(at.x, at.y, at.z + 0.5f, &found);
      if (!found || ground < kUnprobed) return;
      probed = true;
    }
    const float h = std::fmin(A.z, T.z) - ground;
    if (h < kFootDown && !feet->down[f]) {
      feet->down[f] = 1;
      layFootprint(A, dir, ground, feet->wetness[f], feet->variant, f, now);
      // The print takes the wetness from before this loss. From 1.0 the prints run 1.0, 0.8, 0.64
      // and so on; the fifteenth has 0.044, and the 0.035 left after it is under kPrintingFoot.
      feet->wetness[f] *= kPrintTakes;
    } else if (h > kFootUp) {
      feet->down[f] = 0;
    }
  }
}

}  // namespace

void bloodFootprints(std::uint32_t now) {
  if (!S.Bleed || !S.NewBlood || !S.BloodFootprints) return;
  if (!anyBloodUnderfoot()) return;
  const void* pool = host::pedPool();
  if (!pool) return;
  std::uint8_t* entries = static_cast<std::uint8_t*>(host::poolEntries(pool));
  const std::uint8_t* flags = host::poolFlags(pool);
  const std::int32_t count = host::poolCount(pool);
  if (!entries || !flags || count < 1 || count > host::kMaxPoolCount) return;
  for (std::int32_t i = 0; i < count; ++i) {
    // A free slot's memory holds no live ped, so the flag is tested before the entry is used as
    // one.
    if (flags[i] & host::pool::kFreeFlag) continue;
    CPed* ped = reinterpret_cast<CPed*>(entries + static_cast<std::size_t>(i) * host::pool::kPedEntrySize);
    if (skipsFeet(ped)) continue;
    stepFeet(ped, now);
  }
}

void drawFootprints(std::uint32_t now) {
  for (Footprint& p : g_footprints) {
    if (!p.active) continue;
    const float age = secondsSince(now, p.start);
    if (age > kPrintLife) {
      p.active = 0;
      continue;
    }
    float fade = age > kPrintFadeFrom ? 1.0f - (age - kPrintFadeFrom) / 30.0f : 1.0f;
    // Only prints below about 0.91 wetness are dimmed: 1.0 draws at full strength, 0.8 at 0.88 and
    // 0.5 at 0.55. This multiplies with the age fade, which is 0.5 at 105 s.
    if (1.1f * p.wetness < 1.0f) fade *= 1.1f * p.wetness;
    // A quad needs four vertices. When they no longer fit, the remaining prints are neither drawn
    // nor aged out until a later call.
    if (static_cast<int>(g_fxBatch.vertices.size()) > kBatchVertexLimit - 4) return;
    const float u0 = static_cast<float>(p.variant) * 0.5f;
    // Each variant fills half of the texture's width, and swapping the two u edges mirrors the
    // shape for the other foot.
    const float ua = p.side ? u0 + 0.5f : u0, ub = p.side ? u0 : u0 + 0.5f;
    addQuad(p.position, vok::V3{-p.direction.y, p.direction.x, 0.0f} * kPrintHalf, p.direction * -kPrintHalf,
            ua, 0.0f, ub, 1.0f, bloodColorAged(static_cast<int>(240.0f * fade), age));
  }
}

void markBloodyWheel(CVehicle* vehicle, vok::V3 wheelPoint, float width, float amount) {
  SpyRequest q;
  q.kind = SpyKind::bloodyWheel;
  q.vehicle = vehicle;
  q.p = wheelPoint;
  q.a = amount;
  q.b = width;
  // The request is noted before the settings are looked at, and an answer from the spy ends it
  // here.
  if (spyNote(q, kNoSpyAnswer) != kNoSpyAnswer) return;
  if (!S.Bleed || !S.NewBlood) return;
  BloodyWheel* w = nullptr;
  // A used-up entry of the same wheel matches too, so a wheel bloodied again takes back its own
  // entry rather than a second one.
  for (BloodyWheel& r : g_bloodyWheels) {
    if (r.vehicle == vehicle && std::fabs(r.wheel.x - wheelPoint.x) <= 0.1f &&
        std::fabs(r.wheel.y - wheelPoint.y) <= 0.1f) {
      w = &r;
    }
  }
  if (!w) {
    for (BloodyWheel& r : g_bloodyWheels) {
      if (!r.vehicle || r.trackLeft <= 0.0f) {
        w = &r;
        break;
      }
    }
  }
  // With all eight entries still laying track, a further wheel is dropped.
  if (!w) return;
  if (!(w->vehicle == vehicle && std::fabs(w->wheel.x - wheelPoint.x) <= 0.1f)) {
    w->vehicle = vehicle;
    w->wheel = wheelPoint;
    w->width = width;
    w->texV = 0.0f;
    w->lastPosValid = 0;
  }
  // Sets the length rather than adding to it: an amount of 0.5 gives 17 m, however much was left.
  // Both fields start equal, so the intensity ratio starts at 1.
  w->trackLeft = w->trackStart = 22.0f * amount + 6.0f;
}

void stepWheelTracks() {
  const std::uint32_t now = host::gameTimeMs();
  for (BloodyWheel& w : g_bloodyWheels) {
    if (!w.vehicle || w.trackLeft <= 0.0f) continue;
    // The vehicle may have been removed since the wheel was marked, so the pointer is checked
    // before its matrix is read.
    if (!isVehicleValid(w.vehicle)) {
      w = BloodyWheel{};
      continue;
    }
    const float* m = host::entityMatrix(host::asEntity(w.vehicle));
    if (!m) continue;
    const HostMatrix& hm = *reinterpret_cast<const HostMatrix*>(m);
    const vok::V3 W = hm.right * w.wheel.x + hm.up * w.wheel.y + hm.at * w.wheel.z + hm.pos;
    if (!w.lastPosValid) {
      w.lastPos = W;
      w.lastPosValid = 1;
      continue;
    }
    const float d = horizontal(W - w.lastPos);
    // lastPos stays put on a short move, so slow rolling adds up over several calls until it makes
    // a 0.35 m stretch.
    if (d < kWheelStep) continue;
    // Over 3 m in one step is no rolling: the vehicle was moved, or the wheel was bloodied again
    // after its used-up entry had stopped being followed. Tracking restarts here without a mark
    // across the gap.
    if (d > kWheelJump) {
      w.lastPos = W;
      continue;
    }
    std::uint8_t found1 = 0, found2 = 0;
    const float g1 = host::groundUnderPoint(w.lastPos.x, w.lastPos.y, w.lastPos.z + 0.6f, &found1);
    const float g2 = found1 ? host::groundUnderPoint(W.x, W.y, W.z + 0.6f, &found2) : 0.0f;
    // Both ends need ground, and the wheel must be within 0.5 m of it. An airborne wheel leaves no
    // mark and uses up no track, but lastPos still moves on.
    if (found1 && found2 && g1 > kUnprobed && g2 > kUnprobed && std::fabs(g2 - W.z) < 0.5f) {
      TyreMark& t = g_tyreMarks[g_tyreMarkNext];
      g_tyreMarkNext = (g_tyreMarkNext + 1) % kTyreMarkCount;
      t.active = 1;
      t.from = {w.lastPos.x, w.lastPos.y, g1 + 0.015f};
      t.to = {W.x, W.y, g2 + 0.015f};
      t.halfWidth = 0.5f * w.width;
      // The factor 1.3 holds full strength until about 77% of the track is left: a 28 m track
      // starts to fade after some 6.5 m. One end is taken before the subtraction and the other
      // after it, so successive marks meet at equal strength.
      t.intensityFrom = std::fmin(w.trackLeft / w.trackStart * 1.3f, 1.0f);
      w.trackLeft -= d;
      const float after = w.trackLeft / w.trackStart * 1.3f;
      t.intensityTo = after < 0.0f ? 0.0f : (after > 1.0f ? 1.0f : after);
      t.vFrom = w.texV;
      w.texV += d / kTrackRepeat;
      t.vTo = w.texV;
      t.start = now;
    }
    w.lastPos = W;
  }
}

void drawTyreMarks(std::uint32_t now) {
  for (TyreMark& t : g_tyreMarks) {
    if (!t.active) continue;
    const float age = secondsSince(now, t.start);
    if (age > kMarkLife) {
      t.active = 0;
      continue;
    }
    const float fade = age > kMarkFadeFrom ? 1.0f - (age - kMarkFadeFrom) / 30.0f : 1.0f;
    if (static_cast<int>(g_fxBatch.vertices.size()) > kBatchVertexLimit - 4) return;
    const float L = horizontal(t.to - t.from);
    if (L < 0.001f) continue;
    // The rotated vector has length L, so dividing by L leaves a sideways offset of exactly
    // halfWidth. This is why near-zero lengths are skipped above.
    const vok::V3 side = vok::V3{-(t.to.y - t.from.y), t.to.x - t.from.x, 0.0f} * (t.halfWidth / L);
    const std::uint32_t c0 = bloodColorAged(static_cast<int>(235.0f * fade * t.intensityFrom), age);
    const std::uint32_t c1 = bloodColorAged(static_cast<int>(235.0f * fade * t.intensityTo), age);
    // Indices count from the batch's start, so the base must be read before the four vertices are
    // pushed.
    const std::uint16_t base = static_cast<std::uint16_t>(g_fxBatch.vertices.size());
    auto vertex = [](vok::V3 p, float u, float v, std::uint32_t c) {
      g_fxBatch.vertices.push_back({p.x, p.y, p.z, 0.0f, 0.0f, 1.0f, c, u, v});
    };
    vertex(t.from - side, 0.0f, t.vFrom, c0);
    vertex(t.from + side, 1.0f, t.vFrom, c0);
    vertex(t.to - side, 0.0f, t.vTo, c1);
    vertex(t.to + side, 1.0f, t.vTo, c1);
    for (int k : {0, 1, 2, 1, 3, 2}) g_fxBatch.indices.push_back(static_cast<std::uint16_t>(base + k));
  }
}
