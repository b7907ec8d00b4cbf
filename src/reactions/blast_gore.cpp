// The blast-gore and rocket queues: what the blast handler left for bodies that exist now as
// dead ragdolls whose pose their bodies drive.
#include <cstdlib>
#include <vector>

#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/skeleton.h"
#include "gore/cut_defs.h"
#include "gore/cut_requests.h"
#include "gore/gore_jobs.h"
#include "gore/ped_gore.h"
#include "reactions/blasts.h"
#include "reactions/body_motion.h"
#include "reactions/render_hook.h"
#include "reactions/slots.h"

namespace {

using vok::V3;

// Milliseconds of game time a record may wait for its ped to become a ready ragdoll; one exactly
// this old is still served.
constexpr std::uint32_t kRecordLife = 1500;
constexpr std::uint8_t kBlastStyle = 5;
constexpr int kMaxRocketCuts = 5;

// Rows of g_goreCutDefs.
constexpr int kLeftThigh = 0, kRightForearm = 1, kNeck = 2, kWaist = 3, kRightCalf = 4, kLeftUpperArm = 5,
              kRightThigh = 6, kLeftForearm = 7, kLeftCalf = 8, kRightUpperArm = 9;

float r10000() { return static_cast<float>(std::rand() % 10000) / 10000.0f; }
float q1000() { return static_cast<float>(std::rand() % 1000) / 1000.0f; }
float drawR(void*) { return r10000(); }
float drawQ(void*) { return q1000(); }
int pickRand(void*, int n) { return std::rand() % n; }
constexpr CutDraws kRocketDraws = {drawR, pickRand, nullptr};
constexpr CutDraws kBlastDraws = {drawQ, pickRand, nullptr};

// The ped's ragdoll exists and drives its pose: a cut now cuts the body as it lies.
PedSlot* readySlot(CPed* ped) {
  PedSlot* s = findSlot(ped);
  return s && s->state == SlotState::physics && s->ragdoll.built && s->bodyDrivenPose ? s : nullptr;
}

// Sets the linear velocity only, so the bodies keep their spin.
void setVelocities(PedSlot& slot, V3 v) {
  for (btRigidBody* b : slot.ragdoll.bodies) {
    if (b) b->setLinearVelocity(btFrom(v));
  }
}

void blastGore(std::uint32_t now) {
  for (BlastGore& b : g_blastGore) {
    if (!b.ped) continue;
    // The unsigned difference stays right when the clock wraps past zero.
    if (now - b.time > kRecordLife || !isPedValid(b.ped)) {
      b = BlastGore{};
      continue;
    }
    PedSlot* slot = readySlot(b.ped);
    // The record stays queued while the ped lives or its ragdoll is not ready, and is tried again
    // at the next call.
    if (!slot || host::pedHealth(b.ped) > 0.0f) continue;
    CPed* const ped = b.ped;
    const V3 p = pedPosition(ped);
    const V3 c = b.centre;
    const float f = b.fraction;
    // Cleared before the roll, so a blast gets one chance only; what is needed later was copied
    // out above, as b refers to the queue's own entry.
    b = BlastGore{};
    // With GoreChance at 1, a fraction of 0.25 gives 0.70; from 0.95 up nothing is cut.
    const float chance = (0.95f - f) * S.GoreChance;
    if (!(r10000() < chance)) {
      if (S.Debug) {
        logLine("ped %p: VOK Flesh: blast %.0f%%, chance %.2f - intact", static_cast<void*>(ped), f * 100.0f,
                chance);
      }
      continue;
    }
    // Level direction away from the blast; within 1 cm of the centre there is none to normalize,
    // so +X stands in.
    V3 d = {p.x - c.x, p.y - c.y, 0.0f};
    d = vecLength(d) < 0.01f ? V3{1, 0, 0} : normalize(d);
    const int cuts = f < 0.2f && std::rand() % 100 < 50 ? 2 : 1;
    for (int i = 0; i < cuts; ++i) {
      const int row = blastCutRow(kBlastDraws);
      CutOptions options;
      options.hitKnown = 1;
      options.shotDir = d;
      options.cause = kBlastStyle;
      options.hit = pointAlongBones(*slot, g_goreCutDefs[row], 0.2f + 0.6f * q1000());
      requestCut(*slot, &g_goreCutDefs[row], {d.x, d.y, 0.0f}, &options);
    }
  }
}

void rockets(std::uint32_t now) {
  for (RocketHit& h : g_rocketHits) {
    if (!h.ped) continue;
    if (now - h.time > kRecordLife || !isPedValid(h.ped)) {
      h = RocketHit{};
      continue;
    }
    PedSlot* slot = readySlot(h.ped);
    if (!slot) continue;
    // Once per record: it may wait here over several calls for a running gore job, and the body
    // must not be frozen anew in each.
    if (!h.stopped) {
      setVelocities(*slot, {0, 0, 0});
      h.stopped = 1;
    }
    if (goreJobHolds(h.ped)) continue;
    int list[8];
    const int n = rocketCuts(kRocketDraws, list);
    CutOptions options;
    options.cause = kBlastStyle;
    std::vector<const GoreCutDef*> defs;
    for (int i = 0; i < n; ++i) defs.push_back(&g_goreCutDefs[list[i]]);
    // defs[0] exists because rocketCuts returns at least one row.
    const bool ok = queueCut(*slot, defs[0], {h.dirX, h.dirY, 0.0f}, &options, &defs, 1);
    // %d prints the count as the system runtime of either build does; not every one has %zu.
    logLine("ped %p: torn apart in %d places%s", static_cast<void*>(h.ped), n,
            ok ? "" : " - could not begin, the blast alone");
    // Without the cuts the ped is taken off the hide list and its bodies are thrown along the
    // rocket's direction and upwards; the record is spent either way.
    if (!ok) {
      for (HiddenPed& hidden : g_hidePeds) {
        if (hidden.ped == h.ped) hidden = HiddenPed{};
      }
      setVelocities(*slot, {7.0f * h.dirX, 7.0f * h.dirY, 3.0f});
    }
    h = RocketHit{};
  }
}

}  // namespace

// With even draws the neck comes up in about 18% of cases: 0.10 directly plus a tenth of the
// remaining 0.82. The remainder keeps a draw of exactly 1 inside the table.
int blastCutRow(const CutDraws& draws) {
  const float q = draws.uniform(draws.data);
  if (q < 0.1f) return kNeck;
  if (q < 0.18f) return kWaist;
  return static_cast<int>(draws.uniform(draws.data) * 10.0f) % 10;
}

// Needs room for six rows, since the surplus is dropped only after all are written.
int rocketCuts(const CutDraws& draws, int* rows) {
  int n = 0;
  const auto draw = [&] { return draws.uniform(draws.data); };
  // Cuts a limb at one place at most: at 0.75, the upper part in 45% of cases and the lower in
  // 30%.
  const auto limb = [&](float chance, int upper, int lower) {
    if (draw() < chance) rows[n++] = draw() < 0.6f ? upper : lower;
  };
  limb(0.75f, kLeftUpperArm, kLeftForearm);
  limb(0.75f, kRightUpperArm, kRightForearm);
  limb(0.65f, kLeftThigh, kLeftCalf);
  limb(0.65f, kRightThigh, kRightCalf);
  if (draw() < 0.6f) rows[n++] = kNeck;
  // Two or fewer cuts so far force the waist, so the list is never empty.
  if (draw() < 0.7f || n <= 2) rows[n++] = kWaist;
  while (n > kMaxRocketCuts) {
    // Picks among all but the last row. Six rows mean the waist was added last, so it always
    // survives; a pick of 1 drops the right arm and moves the later rows down.
    const int drop = draws.pick(draws.data, n - 1);
    for (int i = drop; i + 1 < n; ++i) rows[i] = rows[i + 1];
    --n;
  }
  return n;
}

void blastGoreQueues() {
  const std::uint32_t now = host::gameTimeMs();
  blastGore(now);
  rockets(now);
}
