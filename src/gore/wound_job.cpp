// The worker's side of a job: the dispatch by kind, the wound body and the helpers that the job
// bodies share. Everything here reads and writes only the job's own copies and calls only the
// flesh library: no host memory, no host call, no log.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "flesh/blood_layer.h"
#include "flesh/punch.h"
#include "gore/gen_textures.h"
#include "gore/gore_jobs.h"

namespace {

using flesh::RayHit;
using flesh::V3;

// The kind given to each bleeding source this wound body makes.
constexpr std::int32_t kBleedSteady = 1;

// Rays from the round's line: the first face it meets, then the far side of the body.
constexpr float kRayBack = 0.7f;
// The ray starts 0.7 m in front of the reported point and runs 1.4 m, so a mesh face up to 0.7 m
// on either side of that point is still found.
constexpr float kRayLength = 1.4f;
// The second ray starts this far past the entry, so that it does not meet the entry face again;
// through() adds the step back to the thickness.
constexpr float kThroughStep = 0.01f;
constexpr float kThroughLength = 0.8f;
// The hole, from the body's thickness T along the shot.
constexpr float kMissedThickness = 0.3f;
// The same as kRadiusPerThickness times kMissedThickness: 0.16 * 0.3 = 0.048.
constexpr float kMissedRadius = 0.048f;
constexpr float kRadiusPerThickness = 0.16f;
// About 9.33 per metre, so the depth scale reaches its cap of 1 at a thickness of about 0.107 m,
// and thinner parts get a shallower hole.
constexpr float kDepthPerThickness = 0.42f / 0.045f;
constexpr float kExitPerThickness = 0.22f;
constexpr float kMoreExitPerThickness = 0.3f;
constexpr float kEntryRoughness = 0.18f;
constexpr float kArmourRoughness = 0.32f;
constexpr float kArmourDepth = 0.16f;
constexpr float kExitRoughness = 0.42f;
// Bleeding sources.
constexpr float kEntryStrength = 0.45f, kEntryLife = 5.0f;
constexpr float kExitStrength = 1.0f, kExitLife = 7.0f;
constexpr float kMoreStrength = 0.4f;
// Blood layers.
constexpr float kLayerGrowth = 0.05f;
constexpr float kExitLayerWidth = 0.28f, kExitLayerLength = 0.6f;

std::uint32_t seed() { return static_cast<std::uint32_t>(std::rand()); }

RayHit ray(const GoreJob& job, V3 origin, V3 dir, float length, bool front) {
  return flesh::rayBody(job.src, job.mats, origin, dir, 0.0f, length, front);
}

// Thickness of the body along the shot behind the entry, the hole's base radius and depth.
struct Through {
  float thickness, radius, depth;
};
// far.t counts from the stepped origin, hence the added step. A far side at t = 0.05 gives
// thickness 0.06, radius 0.0096 and depth 0.56; at t = 0.19 it gives 0.20, 0.032 and a depth
// capped at 1. Without a far side the body counts as 0.3 m thick at full depth.
Through through(const RayHit& far) {
  if (!far.hit) return {kMissedThickness, kMissedRadius, 1.0f};
  const float t = far.t + kThroughStep;
  return {t, kRadiusPerThickness * t, std::min(kDepthPerThickness * t, 1.0f)};
}

flesh::BloodLayer plainLayer() {
  flesh::BloodLayer layer;
  layer.bruise = 0;
  layer.stage = 7.0f;
  return layer;
}

// Cuts the holes into job.src in place and hands it over as job.body only when the main round's
// punch succeeded; ok stands for that punch alone. Both rays of the main round are cast before
// anything is cut, while the further rounds are cast against the mesh as already punched. Blood
// comes last, on the finished holes.
void woundJob(GoreJob& job) {
  job.ok = 0;
  const V3 d = job.woundDir, p = job.woundPoint;
  const RayHit r1 = ray(job, p - d * kRayBack, d, kRayLength, true);
  if (!r1.hit) {
    job.report += "the round's line misses the mesh\n";
    return;
  }
  const RayHit r2 = ray(job, r1.point + d * kThroughStep, d, kThroughLength, false);
  const Through th = through(r2);
  // Penetration is held against the ray's own distance, without the 0.01 m step. A round of
  // penetration 0.16 leaves the body when r2.t is 0.15 and stays inside when it is 0.17.
  const bool exitWound = r2.hit && job.exitAllowed && job.penetration > r2.t;

  flesh::WoundSpec entry;
  entry.point = r1.point;
  entry.dir = r1.normal;
  entry.inward = d;
  // The weapon's hole is the upper limit and a thin part narrows it: at thickness 0.05 the radius
  // is 0.008, even if holeRadius is 0.0085.
  entry.radius = std::min(th.radius, job.holeRadius);
  entry.roughness = kEntryRoughness;
  entry.exit = 0;
  entry.seed = seed();
  entry.mat = static_cast<std::int16_t>(job.skinMat[kTexEntryWound]);
  entry.skipMat = job.skinMat[kTexBlood];
  entry.depthScale = th.depth;

  // Whether the further rounds are worked at all; a failed main punch turns them off.
  bool more = true;
  if (job.special != 0) {
    // A round stopped by armour dents the vest or the helmet: no exit, no bleeding, no blood.
    entry.roughness = kArmourRoughness;
    entry.mat = static_cast<std::int16_t>(job.skinMat[job.special == 1 ? kTexArmourVest : kTexArmourHelmet]);
    entry.depthScale = kArmourDepth;
    // Cleared on the job and not just skipped here, because the loop over the further rounds reads
    // it too.
    job.exitAllowed = 0;
    job.ok = flesh::punch(job.src, job.mats, entry, &job.report, &job.punchScratch) ? 1 : 0;
    more = job.ok != 0;
  } else {
    // Anchored before the punch, so the nearest vertex is picked from the mesh without this hole.
    job.emitSeeds.push_back(
        anchorToBone(job, job.src, r1.point, r1.normal, kBleedSteady, kEntryStrength, kEntryLife, 0));
    job.ok = flesh::punch(job.src, job.mats, entry, &job.report, &job.punchScratch) ? 1 : 0;
    more = job.ok != 0;
    // The exit is cut only after a successful entry, and its own result does not change ok: the
    // entry stands without it.
    if (job.ok && exitWound) {
      job.emitSeeds.push_back(
          anchorToBone(job, job.src, r2.point, r2.normal, kBleedSteady, kExitStrength, kExitLife, 0));
      job.exitSpray = 1;
      job.exitPoint = r2.point;
      job.exitDir = d;
      // Starts from the entry's spec, so skipMat and depthScale carry over; what differs on the
      // far side is set below.
      flesh::WoundSpec out = entry;
      out.point = r2.point;
      out.dir = r2.normal;
      // The exit hole is worked from the outside of the far face, so its inward direction runs
      // against the shot.
      out.inward = -d;
      // At thickness 0.1 this asks for 0.022; bloodSize caps it on thicker parts.
      out.radius = std::min(kExitPerThickness * th.thickness, job.bloodSize);
      out.roughness = kExitRoughness;
      out.exit = 1;
      out.seed = seed();
      out.mat = static_cast<std::int16_t>(job.skinMat[kTexExitWound]);
      flesh::punch(job.src, job.mats, out, &job.report, &job.punchScratch);
    } else if (job.ok && job.exitAllowed) {
      job.report += "no way out (stuck in the body)\n";
    }
  }

  if (more) {
    for (const GoreJob::WMore& m : job.more) {
      const float len = flesh::length(m.dir);
      // A direction of almost no length would divide by zero, so the x axis stands in for it.
      const V3 md = len > 1e-6f ? m.dir * (1.0f / len) : V3{1.0f, 0.0f, 0.0f};
      const RayHit a = ray(job, m.point - md * kRayBack, md, kRayLength, true);
      // A miss drops this round only; the others are still tried.
      if (!a.hit) continue;
      const RayHit b = ray(job, a.point + md * kThroughStep, md, kThroughLength, false);
      const Through mt = through(b);
      // Material, roughness and skipMat come from the main entry; place, direction, size, seed and
      // depth are the round's own.
      flesh::WoundSpec round = entry;
      round.point = a.point;
      round.dir = a.normal;
      round.inward = md;
      round.radius = std::min(mt.radius, job.holeRadius);
      round.seed = seed();
      round.depthScale = mt.depth;
      if (!flesh::punch(job.src, job.mats, round, &job.report, &job.punchScratch)) continue;
      job.emitSeeds.push_back(
          anchorToBone(job, job.src, a.point, a.normal, kBleedSteady, kMoreStrength, kEntryLife, 0));
      // The exit of a further round is only a hole: it adds no bleeding source, no exit spray and
      // no blood layer.
      if (job.exitAllowed && b.hit && job.penetration > b.t) {
        flesh::WoundSpec out = round;
        out.point = b.point;
        out.dir = b.normal;
        out.inward = -md;
        out.radius = std::min(kMoreExitPerThickness * mt.thickness, job.bloodSize);
        out.roughness = kExitRoughness;
        out.exit = 1;
        out.seed = seed();
        flesh::punch(job.src, job.mats, out, &job.report, &job.punchScratch);
      }
    }
  }
  // Counts the rounds handed in, including those that missed or failed to punch.
  if (!job.more.empty()) {
    char line[48];
    std::snprintf(line, sizeof line, "(+%zu rounds in the same rebuild)\n", job.more.size());
    job.report += line;
  }

  if (job.ok && job.special == 0) {
    // Built after the punches, so that it covers the materials of the mesh as it is now.
    const std::vector<bool> mask = noBloodMaterialMask(job, job.src);
    flesh::BloodSpec spec;
    spec.point = r1.point;
    spec.normal = r1.normal;
    spec.up = {0.0f, 0.0f, 1.0f};
    // r1 falls between 0.2 and just under 0.26, r2 between 0.4 and just under 0.6, so wounds do
    // not all wear the same stain.
    spec.r1 = 0.2f + 0.06f * static_cast<float>(std::rand() % 100) / 100.0f;
    spec.r2 = 0.4f + 0.2f * static_cast<float>(std::rand() % 100) / 100.0f;
    spec.flip = static_cast<std::uint8_t>(std::rand() & 1);
    spec.mat = static_cast<std::int16_t>(job.skinMat[kTexBlood]);
    flesh::BloodLayer layer = plainLayer();
    if (flesh::addBlood(job.src, job.mats, spec, mask, kLayerGrowth, layer, &job.bloodScratch))
      job.bodyLayers.push_back(std::move(layer));
    // exitSpray is set here only after r2 hit, so r2.normal is a real one. The spec is reused with
    // its up direction and material.
    if (job.exitSpray) {
      spec.point = job.exitPoint;
      spec.normal = r2.normal;
      spec.r1 = kExitLayerWidth;
      spec.r2 = kExitLayerLength;
      spec.flip = static_cast<std::uint8_t>(std::rand() & 1);
      flesh::BloodLayer exitLayer = plainLayer();
      if (flesh::addBlood(job.src, job.mats, spec, mask, kLayerGrowth, exitLayer, &job.bloodScratch))
        job.bodyLayers.push_back(std::move(exitLayer));
    }
  }
  // Must stay the last use of job.src, which is left moved-from. After a failure job.body is not
  // touched.
  if (job.ok) job.body = std::move(job.src);
}

// A dimension the job's copy does not have gives the identity, never a read past its arrays.
const flesh::Mat& boneMat(const std::vector<flesh::Mat>& mats, int bone) {
  static const flesh::Mat kIdentity;
  return bone >= 0 && static_cast<std::size_t>(bone) < mats.size() ? mats[static_cast<std::size_t>(bone)]
                                                                   : kIdentity;
}

}  // namespace

// Each body must have moved or copied what it keeps out of job.src before it returns, because the
// source is emptied here. A fracture returns early, so neither that emptying nor the timing below
// applies to it. A kind not listed in the switch runs as a cut.
void runGoreJob(GoreJob& job) {
  if (job.kind == GoreJobKind::fracture) {
    fractureJob(job);  // times itself
    return;
  }
  const DWORD t0 = GetTickCount();
  switch (job.kind) {
    case GoreJobKind::wound: woundJob(job); break;
    case GoreJobKind::dent: dentJob(job); break;
    case GoreJobKind::soft: softJob(job); break;
    default: cutJob(job); break;
  }
  job.src = flesh::Mesh();  // the copy's storage goes back now, not when the slot is reused
  job.workerMs = GetTickCount() - t0;
}

// Multiplies the bind pose back onto the job's matrix, which cancels the inverse bind and leaves
// the bone's own frame in the pose. The two lookups are checked separately, and a bone outside
// either array counts as the identity there.
flesh::Mat posedBoneMatrix(const GoreJob& job, int bone) {
  const flesh::Mat invBind = bone >= 0 && static_cast<std::size_t>(bone) < job.skeleton.bones.size()
                                 ? job.skeleton.bones[static_cast<std::size_t>(bone)].invBind
                                 : flesh::Mat();
  return flesh::mul(flesh::inverse(invBind), boneMat(job.mats, bone));
}

// Ties a point to the heaviest bone of the nearest vertex and stores point and direction in that
// bone's frame, so the source can follow the bone as the ped moves. A mesh without vertices falls
// back to bone 0.
GoreJob::EmitSeed anchorToBone(const GoreJob& job, const flesh::Mesh& mesh, flesh::V3 point, flesh::V3 dir,
                               std::int32_t kind, float strength, float life, std::uint8_t flag) {
  int bone = 0;
  float best = 1e9f;
  // The square root is taken only of a vertex nearer than the nearest so far: the root is
  // rounded monotonically, so the lengths decide exactly as if every one were taken.
  float bestSquared = INFINITY;
  const flesh::Vert* nearest = nullptr;
  for (const flesh::Vert& v : mesh.verts) {
    const flesh::V3 d = v.pos - point;
    const float squared = d.x * d.x + d.y * d.y + d.z * d.z;
    if (!(squared < bestSquared)) continue;
    const float dist = std::sqrt(squared);
    if (dist < best) {
      best = dist;
      bestSquared = squared;
      nearest = &v;
    }
  }
  if (nearest) {
    // Below any real weight, so the first slot is taken even at weight 0; on equal weights the
    // earlier slot stays.
    float weight = -1.0f;
    for (int k = 0; k < 4; ++k) {
      if (nearest->weight[k] > weight) {
        weight = nearest->weight[k];
        bone = nearest->bone[k];
      }
    }
  }
  const flesh::Mat toBone = flesh::inverse(posedBoneMatrix(job, bone));
  GoreJob::EmitSeed s;
  s.bone = bone;
  s.point = flesh::applyPoint(toBone, point);
  // Transforms two points and subtracts them, so the matrix's translation cancels out and only its
  // turning reaches the direction.
  s.dir = flesh::norm(flesh::applyPoint(toBone, point + dir) - s.point);
  s.kind = kind;
  s.strength = strength;
  s.life = life;
  s.flag = flag;
  return s;
}

// A true entry keeps blood off that material: it either has a texture reference other than -1 or
// is one of the job's own skinMat materials. Negative skinMat entries match nothing, and matTexRef
// may be shorter than matValue.
std::vector<bool> noBloodMaterialMask(const GoreJob& job, const flesh::Mesh& mesh) {
  std::vector<bool> mask(mesh.matValue.size(), false);
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (i < mesh.matTexRef.size() && mesh.matTexRef[i] != -1) mask[i] = true;
    for (std::int32_t m : job.skinMat) {
      if (m >= 0 && static_cast<std::size_t>(m) == i) mask[i] = true;
    }
  }
  return mask;
}
