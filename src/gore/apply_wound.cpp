/*
 * Puts a finished wound mesh on its ped. applyWound first checks that clump, atomic and geometry
 * are still those named in the job, then builds the new geometry, switches the atomic to it and
 * moves the stains already spreading over to it. Blood layers, bleeders and spray follow after the
 * switch, since the layers index the new vertices. On an early return the ped keeps the geometry
 * it wears.
 */
#include "gore/apply_wound.h"

#include <cstdlib>
#include <string>

#include "blood/blood_ops.h"
#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/log.h"
#include "core/settings.h"
#include "gore/blood_grow.h"
#include "gore/geometry_build.h"

PlayerOwnMesh g_playerOwnMesh;

namespace {

constexpr int kSprayDrops = 26;
constexpr float kNoGround = -1e9f;

float uniform() { return static_cast<float>(std::rand() % 10000) / 10000.0f; }

vok::V3 v3(flesh::V3 v) { return {v.x, v.y, v.z}; }

// A report of several lines, on one line of the log: its lines joined by "; ", empty ones left out.
std::string oneLine(const std::string& report) {
  // A line a, an empty line and a line b come out as "a; b"; a last line without a newline is kept
  // too.
  std::string out;
  std::size_t from = 0;
  while (from < report.size()) {
    std::size_t end = report.find('\n', from);
    if (end == std::string::npos) end = report.size();
    if (end > from) {
      if (!out.empty()) out += "; ";
      out.append(report, from, end - from);
    }
    from = end + 1;
  }
  return out;
}

void keepPlayersOwnMesh(const GoreJob& job) {
  PlayerOwnMesh& own = g_playerOwnMesh;
  // Further wounds on the same clump and atomic replace a geometry that is already wounded, so the
  // first one kept stays. After a change of clump or atomic the old one is released.
  if (own.geometry && own.clump == job.clump && own.atomic == job.atomic) return;
  if (own.geometry) host::geometryDestroy(own.geometry);
  own = {0, job.clump, job.atomic, job.geometry};
  // This reference keeps the mesh alive once the atomic lets go of it, so it must be taken before
  // the switch.
  ++host::geometryRefCount(job.geometry);
  logLine("CJ: his own mesh kept (%d vertices) - the holes go when he respawns",
          host::geometryVertexCount(job.geometry));
}

void exitSpray(const GoreJob& job) {
  const vok::V3 from = v3(job.exitPoint), dir = v3(job.exitDir);
  std::uint8_t found = 0;
  const float ground = host::groundUnderPoint(from.x, from.y, from.z + 0.5f, &found);
  const float stop = found ? ground : kNoGround;
  for (int i = 0; i < kSprayDrops; ++i) {
    vok::V3 r = {2.0f * uniform() - 1.0f, 2.0f * uniform() - 1.0f, 2.0f * uniform() - 1.0f};
    const float len = vecLength(r);
    r = len > 1e-6f ? r * (1.0f / len) : vok::V3{1.0f, 0.0f, 0.0f};
    const float size = 0.002f + 0.003f * uniform();
    r = r * (0.3f + 1.1f * uniform());
    const float k = 2.0f + 3.0f * uniform();
    // The drops share a ring: past its end the index wraps to 0 and the oldest entries are
    // overwritten.
    AirDrop& d = g_airDrops[g_airDropNext];
    g_airDropNext = (g_airDropNext + 1) % kAirDropCount;
    d.position = from;
    // A drop gets a speed of 2 to 5 along the exit direction plus 0.3 to 1.4 in a random one,
    // which fans the spray out.
    d.velocity = dir * k + r;
    d.size = size;
    d.stopHeight = stop;
    d.active = 1;
  }
}

}  // namespace

void applyWound(GoreJob& job) {
  CPed* ped = job.ped;
  if (!job.ok) {
    if (S.Debug) logLine("ped %p: wound: %s", static_cast<void*>(ped), oneLine(job.report).c_str());
    return;
  }
  void* clump = isPedValid(ped) ? host::entityClump(host::asEntity(ped)) : nullptr;
  void* atomic = clump == job.clump && clump ? host::clumpSkinnedAtomic(clump) : nullptr;
  if (!atomic || atomic != job.atomic || host::atomicGeometry(atomic) != job.geometry) {
    if (S.Debug) logLine("ped %p: wound: the ped changed meanwhile, dropped", static_cast<void*>(ped));
    return;
  }
  void* geometry = buildGeometry(job.body, job.geometry, job.skin, job.boneCount, nullptr);
  if (!geometry) {
    logLine("ped %p: wound: geometry not built", static_cast<void*>(ped));
    return;
  }
  if (ped == host::playerPed()) keepPlayersOwnMesh(job);
  host::atomicSetGeometry(job.atomic, geometry, 0);
  // The atomic holds its own reference now; this drops the one from building.
  host::geometryDestroy(geometry);
  moveBloodGrow(job.geometry, geometry);

  growLayers(ped, 0, job.atomic, geometry, job.bodyLayers, 6.0f, 500, host::gameTimeMs());
  for (const GoreJob::EmitSeed& s : job.emitSeeds)
    addBleeder(ped, s.bone, v3(s.point), v3(s.dir), s.kind, s.strength, s.life);
  if (job.exitSpray && S.Bleed) exitSpray(job);

  const std::string report = oneLine(job.report);
  logLine("ped %p: wound (weapon %d), worker %u ms, on after %u ms: %s", static_cast<void*>(ped), job.weapon,
          static_cast<unsigned>(job.workerMs), static_cast<unsigned>(GetTickCount() - job.queuedMs),
          report.c_str());
}
