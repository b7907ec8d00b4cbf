/*
 * Checks the plugin's live dent requests, fractures and soft-tissue records against the rules they
 * must keep, reading them in place through two entry tables that the plugin exports. The checks
 * run table by table and stop at the first broken rule, with a sentence naming the record and its
 * values left in the caller's string. Dent requests are also followed from call to call in static
 * arrays, so their age check depends on being called repeatedly as the run goes on.
 */
#include "soak_blunt.h"

#include <cmath>
#include <cstdio>

#include "core/host/types.h"
#include "gore/blunt_testhooks.h"
#include "gore/dents.h"
#include "gore/fractures.h"
#include "gore/gore_jobs.h"
#include "gore/gore_testhooks.h"
#include "gore/soft_tissue.h"
#include "memory.h"
#include "plugin.h"
#include "world.h"

namespace hostsim {
namespace {

constexpr std::uint32_t kRequestLifeMs = 2500;
constexpr int kDentRequests = 16;
// Both in metres, as is the swing limit below.
constexpr float kLiftLeast = 0.0012f, kLiftMost = 0.00195f;
constexpr float kOffsetMost = 0.05f;

const BluntEntries* blunt() {
  // Looked up once and kept, even when null, so the plugin has to be loaded before the first call.
  static const BluntEntries* e = [] {
    const auto entry = reinterpret_cast<const BluntEntries* (*)()>(pluginSymbol("lwTestBlunt"));
    return entry ? entry() : nullptr;
  }();
  return e;
}
const GoreEntries* gore() {
  static const GoreEntries* e = [] {
    const auto entry = reinterpret_cast<const GoreEntries* (*)()>(pluginSymbol("lwTestGore"));
    return entry ? entry() : nullptr;
  }();
  return e;
}

// Any nonzero state counts as held. It uses gore() without a null test, which the caller must have
// made.
bool held(const CPed* ped, GoreJobKind kind) {
  for (int i = 0; i < gore()->jobCount; ++i) {
    const GoreJob& j = *gore()->job(i);
    if (j.ped == ped && j.state.load() != 0 && j.kind == kind) return true;
  }
  return false;
}

// Always returns false, so a check can store its message and leave in one statement.
bool failed(std::string* what, const char* line) {
  *what = line;
  return false;
}

}  // namespace

bool checkBluntRecords(bool worldUpdate, std::string* what) {
  const BluntEntries* b = blunt();
  if (!b || !gore()) return failed(what, "the plugin has no entries of its dents, fractures and soft tissue");
  char line[200];
  const std::uint32_t now = gameTimeMs();
  // A request waits for a slot at most its life: the first of the plugin's world updates that
  // sees it older clears it.
  static std::uint32_t overdueSince[kDentRequests] = {};
  // Counts world updates that left the same request overdue. With a 20 ms frame, a request made at
  // 1000 is overdue after 3520: an update at 3540 counts one, and the next at 3560 fails.
  static int overdueUpdates[kDentRequests] = {};
  for (int i = 0; i < b->dentRequestCount && i < kDentRequests; ++i) {
    const DentRequest& q = b->dentRequests[i];
    // The stored time identifies the request: when a slot is emptied or reused, its count starts
    // again.
    if (!q.ped || now - q.timeMs <= kRequestLifeMs + kFrameMs || overdueSince[i] != q.timeMs) {
      overdueSince[i] = q.ped ? q.timeMs : 0;
      overdueUpdates[i] = 0;
    }
    if (!q.ped) continue;
    if (worldUpdate && now - q.timeMs > kRequestLifeMs + kFrameMs && ++overdueUpdates[i] > 1) {
      std::snprintf(line, sizeof line, "dent request %d of ped %08X is %u ms old after two world updates", i,
                    addressOf(q.ped), now - q.timeMs);
      return failed(what, line);
    }
    // Written as a negated range so that NaN fails too; the 1e-7 allows for float rounding.
    if (!(q.bruiseLift >= kLiftLeast - 1e-7f && q.bruiseLift <= kLiftMost + 1e-7f)) {
      std::snprintf(line, sizeof line, "dent request %d lifts its bruise by %g m", i, q.bruiseLift);
      return failed(what, line);
    }
  }
  for (int i = 0; i < b->fractureCount; ++i) {
    const FractureRec& f = b->fractures[i];
    if (!f.ped) continue;
    // Nodes must strictly ascend: 3, 4, 6 passes, 3, 3, 6 does not.
    if (f.bone < 0 || f.child <= f.bone || f.chainEnd <= f.child || !(f.along >= 0.4f && f.along <= 0.6f)) {
      std::snprintf(line, sizeof line, "fracture %d of ped %08X: nodes %d %d %d, along %g", i,
                    addressOf(f.ped), f.bone, f.child, f.chainEnd, f.along);
      return failed(what, line);
    }
    if (f.meshDone && f.pending) {
      std::snprintf(line, sizeof line, "fracture %d of ped %08X is both bent and pending", i,
                    addressOf(f.ped));
      return failed(what, line);
    }
    for (int k = 0; k < i; ++k) {
      const FractureRec& o = b->fractures[k];
      // The same bone may appear twice for one ped if the clump differs.
      if (o.ped == f.ped && o.clump == f.clump && o.boneId == f.boneId) {
        std::snprintf(line, sizeof line, "fractures %d and %d both break bone %d of ped %08X", k, i, f.boneId,
                      addressOf(f.ped));
        return failed(what, line);
      }
    }
  }
  for (int i = 0; i < b->softRecCount; ++i) {
    const SoftRec& r = b->softRecs[i];
    if (!r.ped) continue;
    for (int k = 0; k < i; ++k) {
      if (b->softRecs[k].ped == r.ped) {
        std::snprintf(line, sizeof line, "soft-tissue records %d and %d both hold ped %08X", k, i,
                      addressOf(r.ped));
        return failed(what, line);
      }
    }
    // Ready excludes queued and requires a hierarchy.
    if (r.ready && (r.queued || !r.hierarchy)) {
      std::snprintf(line, sizeof line, "soft-tissue record %d is ready but %s", i,
                    r.queued ? "still queued" : "has no hierarchy");
      return failed(what, line);
    }
    if (r.queued && !held(r.ped, GoreJobKind::soft)) {
      std::snprintf(line, sizeof line, "soft-tissue record %d is queued with no soft-tissue job for ped %08X",
                    i, addressOf(r.ped));
      return failed(what, line);
    }
    for (int s = 0; s < kSoftBones; ++s) {
      const vok::V3 o = r.offset[s];
      const float len = std::sqrt(o.x * o.x + o.y * o.y + o.z * o.z);
      // Offsets of 0.03 on two axes give about 0.042 and pass; 0.04 on both give 0.057 and fail.
      if (!(len <= kOffsetMost)) {
        std::snprintf(line, sizeof line, "soft-tissue record %d swings bone %d by %g m", i, s, len);
        return failed(what, line);
      }
    }
    for (const SoftImpulse& p : r.impulses) {
      // -1 is the only value outside the bone range that is accepted.
      if (p.bone < -1 || p.bone >= kSoftBones) {
        std::snprintf(line, sizeof line, "soft-tissue record %d has a push for bone %d", i, p.bone);
        return failed(what, line);
      }
    }
  }
  return true;
}

}  // namespace hostsim
