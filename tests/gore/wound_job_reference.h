// The worker's wound job as it was first written, kept unchanged, run on the test's side: the
// plugin's wound job must give the same mesh, blood layers, bleeding sources and report
// (wound_job_reference_test.cpp). The rays and the blood layer are the ones first written too
// (surgery_reference.h); the punch is the flesh library's, called with fresh storage of its own. The C
// runtime's draws are the plugin's generator, started from the seed the test gave the plugin's.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "flesh/punch.h"
#include "gore/gen_textures.h"
#include "gore/gore_jobs.h"
#include "surgery_reference.h"

namespace wound_job_reference {

using flesh::RayHit;
using flesh::V3;

// The plugin's rand: the Windows runtime's generator.
struct Draws {
  // Holds the whole generator state. Unsigned arithmetic wraps modulo 2^32, which the sequence
  // relies on.
  std::uint32_t state;
  // Returns bits 16 to 30 of the advanced state, so 0 to 32767: from state 1 the new state is
  // 2745024 and the draw is 41. Each call moves the sequence on, so adding, dropping or reordering
  // a draw changes what later steps receive.
  int next() {
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7FFFu);
  }
};

constexpr std::int32_t kBleedSteady = 1;
// Half of kRayLength, so the first ray covers 0.7 on either side of the given wound point.
constexpr float kRayBack = 0.7f;
constexpr float kRayLength = 1.4f;
constexpr float kThroughStep = 0.01f;
constexpr float kThroughLength = 0.8f;
constexpr float kMissedThickness = 0.3f;
constexpr float kMissedRadius = 0.048f;
constexpr float kRadiusPerThickness = 0.16f;
constexpr float kDepthPerThickness = 0.42f / 0.045f;
constexpr float kExitPerThickness = 0.22f;
constexpr float kMoreExitPerThickness = 0.3f;
constexpr float kEntryRoughness = 0.18f;
constexpr float kArmourRoughness = 0.32f;
constexpr float kArmourDepth = 0.16f;
constexpr float kExitRoughness = 0.42f;
constexpr float kEntryStrength = 0.45f, kEntryLife = 5.0f;
constexpr float kExitStrength = 1.0f, kExitLife = 7.0f;
constexpr float kMoreStrength = 0.4f;
constexpr float kLayerGrowth = 0.05f;
constexpr float kExitLayerWidth = 0.28f, kExitLayerLength = 0.6f;

// An index outside the list yields a default matrix instead of a bad read. The result is a
// reference into mats and must not outlive it.
inline const flesh::Mat& boneMat(const std::vector<flesh::Mat>& mats, int bone) {
  static const flesh::Mat kIdentity;
  return bone >= 0 && static_cast<std::size_t>(bone) < mats.size() ? mats[static_cast<std::size_t>(bone)]
                                                                   : kIdentity;
}

// Inverting the inverse bind gives back the bind matrix, which cancels the one carried by the
// skinning matrix and leaves the bone's own posed frame.
inline flesh::Mat posedBone(const GoreJob& job, int bone) {
  const flesh::Mat invBind = bone >= 0 && static_cast<std::size_t>(bone) < job.skeleton.bones.size()
                                 ? job.skeleton.bones[static_cast<std::size_t>(bone)].invBind
                                 : flesh::Mat();
  return flesh::mul(flesh::inverse(invBind), boneMat(job.mats, bone));
}

// Ties a source to the strongest bone of the nearest vertex and stores it in that bone's frame, so
// it can follow the bone later. An empty mesh falls back to bone 0.
inline GoreJob::EmitSeed anchor(const GoreJob& job, const flesh::Mesh& mesh, V3 point, V3 dir,
                                std::int32_t kind, float strength, float life, std::uint8_t flag) {
  int bone = 0;
  float best = 1e9f;
  const flesh::Vert* nearest = nullptr;
  for (const flesh::Vert& v : mesh.verts) {
    const float dist = flesh::length(v.pos - point);
    if (dist < best) {
      best = dist;
      nearest = &v;
    }
  }
  if (nearest) {
    // Starting below zero lets slot 0 win even when its weight is 0; on equal weights the earlier
    // slot stays.
    float weight = -1.0f;
    for (int k = 0; k < 4; ++k) {
      if (nearest->weight[k] > weight) {
        weight = nearest->weight[k];
        bone = nearest->bone[k];
      }
    }
  }
  const flesh::Mat toBone = flesh::inverse(posedBone(job, bone));
  GoreJob::EmitSeed s;
  s.bone = bone;
  s.point = flesh::applyPoint(toBone, point);
  // Transforming two points and subtracting cancels the bone's translation, which must not enter a
  // direction.
  s.dir = flesh::norm(flesh::applyPoint(toBone, point + dir) - s.point);
  s.kind = kind;
  s.strength = strength;
  s.life = life;
  s.flag = flag;
  return s;
}

inline std::vector<bool> noBloodMask(const GoreJob& job, const flesh::Mesh& mesh) {
  std::vector<bool> mask(mesh.matValue.size(), false);
  for (std::size_t i = 0; i < mask.size(); ++i) {
    // A material without an entry in matTexRef is judged by the skinMat list alone.
    if (i < mesh.matTexRef.size() && mesh.matTexRef[i] != -1) mask[i] = true;
    for (std::int32_t m : job.skinMat) {
      if (m >= 0 && static_cast<std::size_t>(m) == i) mask[i] = true;
    }
  }
  return mask;
}

// Casts against job.src as it stands at the call, so rays cast after a punch meet the mesh with
// its new hole.
inline RayHit ray(const GoreJob& job, V3 origin, V3 dir, float length, bool front) {
  const reference::RayHit h = reference::rayBody(job.src, job.mats, origin, dir, 0.0f, length, front);
  RayHit out;
  out.hit = h.hit;
  out.point = h.point;
  out.normal = h.normal;
  out.t = h.t;
  return out;
}

struct Through {
  float thickness, radius, depth;
};
inline Through through(const RayHit& far) {
  if (!far.hit) return {kMissedThickness, kMissedRadius, 1.0f};
  // The far ray starts this step beyond the entry, so the step is added back to get the full
  // thickness.
  const float t = far.t + kThroughStep;
  return {t, kRadiusPerThickness * t, std::min(kDepthPerThickness * t, 1.0f)};
}

inline flesh::BloodLayer plainLayer() {
  flesh::BloodLayer layer;
  layer.bruise = 0;
  layer.stage = 7.0f;
  return layer;
}

// Finds entry and far side on the untouched mesh, punches the main round, then the further ones,
// and lays blood last. Both the random draws and the mesh edits depend on this order.
inline void woundJob(GoreJob& job, Draws& draws) {
  auto seed = [&] { return static_cast<std::uint32_t>(draws.next()); };
  job.ok = 0;
  const V3 d = job.woundDir, p = job.woundPoint;
  const RayHit r1 = ray(job, p - d * kRayBack, d, kRayLength, true);
  if (!r1.hit) {
    job.report += "the round's line misses the mesh\n";
    return;
  }
  const RayHit r2 = ray(job, r1.point + d * kThroughStep, d, kThroughLength, false);
  const Through th = through(r2);
  // Compares the reach left with the distance to the far side: penetration 0.05 against 0.12 of
  // body stays inside.
  const bool exitWound = r2.hit && job.exitAllowed && job.penetration > r2.t;

  flesh::WoundSpec entry;
  entry.point = r1.point;
  entry.dir = r1.normal;
  entry.inward = d;
  // The job's hole radius is a ceiling; a thin limb gets the smaller hole its thickness allows.
  entry.radius = std::min(th.radius, job.holeRadius);
  entry.roughness = kEntryRoughness;
  entry.exit = 0;
  // Drawn before the armour branch, so the entry takes the first draw in either case.
  entry.seed = seed();
  entry.mat = static_cast<std::int16_t>(job.skinMat[kTexEntryWound]);
  entry.skipMat = job.skinMat[kTexBlood];
  entry.depthScale = th.depth;

  bool more = true;
  if (job.special != 0) {
    entry.roughness = kArmourRoughness;
    entry.mat = static_cast<std::int16_t>(job.skinMat[job.special == 1 ? kTexArmourVest : kTexArmourHelmet]);
    entry.depthScale = kArmourDepth;
    // Also keeps the further rounds below from making exits, since they test this same field.
    job.exitAllowed = 0;
    job.ok = flesh::punch(job.src, job.mats, entry, &job.report) ? 1 : 0;
    more = job.ok != 0;
  } else {
    // Anchored before the punch, while the mesh around the entry is still whole; it stays in the
    // list even if the punch fails.
    job.emitSeeds.push_back(
        anchor(job, job.src, r1.point, r1.normal, kBleedSteady, kEntryStrength, kEntryLife, 0));
    job.ok = flesh::punch(job.src, job.mats, entry, &job.report) ? 1 : 0;
    more = job.ok != 0;
    if (job.ok && exitWound) {
      job.emitSeeds.push_back(
          anchor(job, job.src, r2.point, r2.normal, kBleedSteady, kExitStrength, kExitLife, 0));
      job.exitSpray = 1;
      job.exitPoint = r2.point;
      job.exitDir = d;
      // Starts from the entry's settings, so skipMat and depthScale carry over to the exit.
      flesh::WoundSpec out = entry;
      out.point = r2.point;
      out.dir = r2.normal;
      // The exit is opened from the far side, so its inward direction runs against the round.
      out.inward = -d;
      out.radius = std::min(kExitPerThickness * th.thickness, job.bloodSize);
      out.roughness = kExitRoughness;
      out.exit = 1;
      out.seed = seed();
      out.mat = static_cast<std::int16_t>(job.skinMat[kTexExitWound]);
      // The result is not kept: ok rests on the entry punch alone.
      flesh::punch(job.src, job.mats, out, &job.report);
    } else if (job.ok && job.exitAllowed) {
      job.report += "no way out (stuck in the body)\n";
    }
  }

  if (more) {
    for (const GoreJob::WMore& m : job.more) {
      const float len = flesh::length(m.dir);
      // A direction of nearly zero length cannot be normalised, so the x axis stands in for it.
      const V3 md = len > 1e-6f ? m.dir * (1.0f / len) : V3{1.0f, 0.0f, 0.0f};
      const RayHit a = ray(job, m.point - md * kRayBack, md, kRayLength, true);
      // A further round that misses is skipped before its seed is drawn and leaves the sequence
      // untouched.
      if (!a.hit) continue;
      const RayHit b = ray(job, a.point + md * kThroughStep, md, kThroughLength, false);
      const Through mt = through(b);
      flesh::WoundSpec round = entry;
      round.point = a.point;
      round.dir = a.normal;
      round.inward = md;
      round.radius = std::min(mt.radius, job.holeRadius);
      // Drawn before the punch, so a failed punch still uses up a draw.
      round.seed = seed();
      round.depthScale = mt.depth;
      if (!flesh::punch(job.src, job.mats, round, &job.report)) continue;
      job.emitSeeds.push_back(
          anchor(job, job.src, a.point, a.normal, kBleedSteady, kMoreStrength, kEntryLife, 0));
      if (job.exitAllowed && b.hit && job.penetration > b.t) {
        flesh::WoundSpec out = round;
        out.point = b.point;
        out.dir = b.normal;
        out.inward = -md;
        out.radius = std::min(kMoreExitPerThickness * mt.thickness, job.bloodSize);
        out.roughness = kExitRoughness;
        out.exit = 1;
        out.seed = seed();
        flesh::punch(job.src, job.mats, out, &job.report);
      }
    }
  }
  if (!job.more.empty()) {
    char line[48];
    // Counts the listed rounds, including those that missed or failed to punch.
    std::snprintf(line, sizeof line, "(+%zu rounds in the same rebuild)\n", job.more.size());
    job.report += line;
  }

  // Armour hits get no blood layer and make none of the draws below.
  if (job.ok && job.special == 0) {
    const std::vector<bool> mask = noBloodMask(job, job.src);
    flesh::BloodSpec spec;
    spec.point = r1.point;
    spec.normal = r1.normal;
    spec.up = {0.0f, 0.0f, 1.0f};
    // The remainder gives steps of a hundredth, from 0.2 up to 0.2594; a draw of 4150 gives 0.23.
    // Width, length and flip are drawn in separate statements, which fixes their order.
    spec.r1 = 0.2f + 0.06f * static_cast<float>(draws.next() % 100) / 100.0f;
    spec.r2 = 0.4f + 0.2f * static_cast<float>(draws.next() % 100) / 100.0f;
    spec.flip = static_cast<std::uint8_t>(draws.next() & 1);
    spec.mat = static_cast<std::int16_t>(job.skinMat[kTexBlood]);
    flesh::BloodLayer layer = plainLayer();
    if (reference::addBlood(job.src, job.mats, spec, mask, kLayerGrowth, layer))
      job.bodyLayers.push_back(layer);
    if (job.exitSpray) {
      spec.point = job.exitPoint;
      spec.normal = r2.normal;
      spec.r1 = kExitLayerWidth;
      spec.r2 = kExitLayerLength;
      // A further draw made only when there is an exit.
      spec.flip = static_cast<std::uint8_t>(draws.next() & 1);
      flesh::BloodLayer exitLayer = plainLayer();
      if (reference::addBlood(job.src, job.mats, spec, mask, kLayerGrowth, exitLayer))
        job.bodyLayers.push_back(exitLayer);
    }
  }
  // Moved last, because the punches and blood layers work on src. After a failure body is left as
  // it was.
  if (job.ok) job.body = std::move(job.src);
}

}  // namespace wound_job_reference
