// What a cut leaves on a ped's gore record besides its pieces: strands of tissue across the
// cut, the wound spots under both sides, bone stubs and splinters at each cut bone, and the
// shards and blood of a head that bursts. Game thread only; every random draw is the C
// runtime's, in the order written.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "blood/blood_ops.h"
#include "core/host/access.h"
#include "core/log.h"
#include "core/settings.h"
#include "flesh/vecmath.h"
#include "gore/gore_jobs.h"
#include "gore/ped_gore.h"

namespace {

using flesh::V3;

// Tested before a section pushes its two stubs, so a record holding 46 still takes a pair and ends
// at 48.
constexpr std::size_t kMaxStubs = 47;           // no new section once more than this many stubs
constexpr std::size_t kMaxSplinterShards = 47;  // no new splinter once more than this many shards
// Splinters and head shards share one list, so a record holding 70 shards from a burst takes no
// new splinter.
constexpr std::size_t kMaxBurstShards = 129;    // no new head shard once more than this many
constexpr float kCleanNoise = 0.015f;

// Steps of 0.0001 from 0 to 0.9999, so a + b * u() with a positive b stays below a + b. Each call
// moves the shared rand sequence on, so adding or reordering calls changes the draws after it.
float u() { return static_cast<float>(std::rand() % 10000) / 10000.0f; }

vok::V3 v3(V3 v) { return {v.x, v.y, v.z}; }

// A length of eps or less, or a NaN, fails the comparison and gives the fallback, so nothing is
// divided by zero.
V3 unitOr(V3 v, V3 fallback, float eps) {
  const float l = flesh::length(v);
  return l > eps ? v * (1.0f / l) : fallback;
}

float clampf(float x, float lo, float hi) { return std::fmin(std::fmax(x, lo), hi); }

// The range test comes first so that the shift stays within the 16 bits of the mask; a negative
// part number is in no mask.
bool inMask(std::uint16_t mask, std::int32_t body) { return body >= 0 && body < 16 && ((mask >> body) & 1u); }

// The two bones either side of the cut and the transforms of posed points into their spaces.
struct CutBones {
  int boneA = 0, boneB = 0;
  flesh::Mat toA, toB;
  V3 a(V3 p) const { return flesh::applyPoint(toA, p); }
  V3 b(V3 p) const { return flesh::applyPoint(toB, p); }
};

// Climbs from pieceBone through the parents until a bone lies outside the piece: with the chain
// 0-1-2-3 and bones 2 and 3 in the piece, pieceBone 3 gives boneA 1 and boneB 3. Running off the
// top gives bone 0. The guard ends the climb after kJobMaxBones steps should the parents form a
// loop.
CutBones cutBones(const GoreJob& job) {
  CutBones c;
  const std::int32_t pieceBone = job.cut.pieceBone;
  const std::vector<flesh::Bone>& bones = job.skeleton.bones;
  const auto partOf = [&](int b) {
    return b >= 0 && b < kJobMaxBones && inMask(job.pieceMask, job.partOfBone[b]);
  };
  if (pieceBone < 0) {
    c.boneA = 0;
    c.boneB = job.pieceRoot;
  } else {
    int b = pieceBone;
    for (int guard = 0; b >= 0 && b < job.boneCount && partOf(b) && guard < kJobMaxBones; ++guard) {
      b = static_cast<std::size_t>(b) < bones.size() ? bones[static_cast<std::size_t>(b)].parent : -1;
    }
    c.boneA = b < 0 ? 0 : b;
    c.boneB = pieceBone < job.boneCount && partOf(pieceBone) ? pieceBone : job.pieceRoot;
  }
  // Anchors are found in posed space but stored in bone space, so they follow the two bones once
  // the body and the piece move apart.
  c.toA = flesh::inverse(posedBoneMatrix(job, c.boneA));
  c.toB = flesh::inverse(posedBoneMatrix(job, c.boneB));
  return c;
}

// The context of one call of buildStrands, which addStrand sees.
struct StrandContext {
  PedGore& record;
  const CutBones& bones;
  V3 M, N;
  float l;
};

// Without bothEnds both anchors sit on boneA, which makes a loop hanging from the body's side.
// Returns null, with no random draw made, when the record is full. The pointer is good only until
// the next push into the vector, which may move the strands.
Strand* addStrand(StrandContext& x, V3 p, V3 q, std::uint8_t kind, bool bothEnds) {
  if (x.record.strands.size() >= kMaxStrands) return nullptr;
  Strand s;
  s.boneA = x.bones.boneA;
  s.boneB = bothEnds ? x.bones.boneB : x.bones.boneA;
  s.anchorA = v3(x.bones.a(p));
  s.anchorB = v3(bothEnds ? x.bones.b(q) : x.bones.a(q));
  s.kind = kind;
  s.discAValid = 1;
  s.discACentre = v3(x.bones.a(x.M));
  // Subtracting two transformed points cancels the matrix's translation and leaves a direction;
  // transforming N alone as a point would add the bone's offset.
  s.discANormal = v3(x.bones.a(x.M + x.N) - x.bones.a(x.M));
  if (bothEnds) {
    s.discBValid = 1;
    s.discBCentre = v3(x.bones.b(x.M));
    // The piece's face looks back towards the body, hence minus N.
    s.discBNormal = v3(x.bones.b(x.M - x.N) - x.bones.b(x.M));
  }
  s.sectionRadius = x.l;
  const float l = x.l;
  // tearIndex falls in 1 to 6, or in 1 to 14 for the 16 points of kind 5, so there it is neither
  // the first nor the last point.
  int q2 = 6;
  switch (kind) {
    case 0:
      s.radius = 0.0018f;
      s.ribbonWidth = (0.07f + 0.07f * u()) * l;
      s.tearLength = (0.09f + 0.13f * u()) * (3.0f * l + 0.6f);
      break;
    case 1:
      s.radius = (0.035f + 0.015f * u()) * l;
      s.tearLength = 0.04f + 0.05f * u();
      break;
    case 2:
      s.radius = (0.055f + 0.055f * u()) * l;
      s.tearLength = (0.05f + 0.11f * u()) * (2.0f * l + 0.7f);
      break;
    case 3:
      s.radius = std::fmax(0.02f * l, 0.002f);
      s.tearLength = 0.15f + 0.17f * u();
      break;
    case 5:
      s.radius = (0.075f + 0.025f * u()) * l;
      s.hangLength = 0.45f + 0.75f * u();
      // Reads hangLength, so that must be drawn first. The factor is at least 1.1, so the strand
      // can hang at full length without reaching its tear length: 0.6 gives 0.66 to 0.96.
      s.tearLength = (1.1f + 0.5f * u()) * s.hangLength;
      s.pointCount = 16;
      q2 = 14;
      break;
    default:
      s.radius = std::fmax(0.025f * l, 0.0022f);
      s.tearLength = 0.12f + 0.14f * u();
      break;
  }
  s.tearIndex = std::rand() % q2 + 1;
  s.phase = 100.0f * u();
  x.record.strands.push_back(s);
  return &x.record.strands.back();
}

// Log text only, but its groups mirror the blast and shatter tests in buildBoneStubs and have to
// change with them.
const char* causeName(int e) {
  switch (e) {
    case 1: return "clean blade";
    case 2: return "chainsaw";
    case 5:
    case 6: return "blast, shattered";
    default: return "shattered";
  }
}

}  // namespace

// Measures the section from the vertices on the cut: M is their mean and l their mean distance
// from it, held to 0.025 to 0.2. With five vertices or fewer it returns early, so the record gets
// no strands and no wound spots from this cut.
void buildStrands(PedGore& record, const GoreJob& job) {
  std::vector<V3> ring;
  for (const flesh::Vert& v : job.body.verts) {
    if (v.onCut) ring.push_back(v.pos);
  }
  if (ring.size() <= 5) return;
  V3 M{0.0f, 0.0f, 0.0f};
  for (const V3& p : ring) M += p;
  M = M * (1.0f / static_cast<float>(ring.size()));
  float l = 0.0f;
  for (const V3& p : ring) l += flesh::length(p - M);
  l = clampf(l / static_cast<float>(ring.size()), 0.025f, 0.2f);
  const int A = static_cast<int>(std::lround(60.0f * l));
  const V3 N = job.cut.planeNormal;
  const V3 d = job.cut.axisTo - job.cut.axisFrom;
  V3 C = M;
  // C is where the cut axis crosses the plane, kept on the axis segment by the clamp. An axis
  // nearly parallel to the plane, or of no length, would make the division blow up, so C then
  // stays at M.
  if (std::fabs(flesh::dot(N, d)) > 1e-4f) {
    const float t =
        clampf(flesh::dot(N, job.cut.planePoint - job.cut.axisFrom) / flesh::dot(N, d), 0.0f, 1.0f);
    C = job.cut.axisFrom + d * t;
  }
  const bool clean = job.cut.noiseAmp < kCleanNoise;
  // A clean cut keeps these counts. A rough one scales with the section: l = 0.1 gives A = 6, so 6
  // skin, 8 muscle and 3 fat strands.
  int skin = 2, fat = 0, muscle = 1;
  if (!clean) {
    skin = std::min(std::max(A, 4), 10);
    muscle = std::min(std::max(A + 2, 4), 12);
    fat = A / 4 + 2;
  }
  const CutBones bones = cutBones(job);
  StrandContext x{record, bones, M, N, l};
  const auto pick = [&]() { return ring[static_cast<std::size_t>(std::rand()) % ring.size()]; };
  for (int i = 0; i < skin; ++i) {
    const V3 V = pick();
    // Pulled 3% inwards from the rim, against 12% for fat below. The same point is passed for both
    // ends, so the strand starts with no gap and opens as the bones part.
    const V3 p = V + (M - V) * 0.03f;
    addStrand(x, p, p, 0, true);
  }
  for (int i = 0; i < fat; ++i) {
    const V3 V = pick();
    const V3 p = V + (M - V) * 0.12f;
    addStrand(x, p, p, 1, true);
  }
  for (int i = 0; i < muscle; ++i) {
    const V3 V = pick();
    // Between a quarter and three quarters of the way from C to the rim.
    const V3 p = C + (V - C) * (0.25f + 0.5f * u());
    addStrand(x, p, p, 2, true);
  }
  if (!clean) {
    // Kinds 3 and 4 start close to C, 0.015 to 0.03 away whatever the section's size, and are left
    // out of clean cuts.
    for (std::uint8_t kind = 3; kind <= 4; ++kind) {
      const V3 V = pick();
      const float r = 0.015f + 0.015f * u();
      const V3 p = C + unitOr(V - C, V3{0.0f, 0.0f, 1.0f}, 1e-9f) * r;
      addStrand(x, p, p, kind, true);
    }
  }
  if (job.cut.region == 6 || job.cut.region == 9) {
    const V3 ref = job.cut.capRefU;
    // Removing the part of capRefU along N leaves a direction lying in the cut plane, so the
    // offset O shifts the anchors a quarter radius without lifting them off the face.
    const V3 T = unitOr(ref - N * flesh::dot(ref, N), V3{0.0f, 0.0f, 1.0f}, 1e-9f);
    const V3 O = T * (0.25f * l);
    for (int i = 0; i < 3; ++i) {
      const V3 V = pick();
      const V3 p = M + (V - M) * (0.15f + 0.4f * u()) + O;
      addStrand(x, p, p, 5, true);
    }
    for (int i = 0; i < 4; ++i) {
      const V3 V1 = pick();
      const V3 P1 = M + (V1 - M) * (0.15f + 0.4f * u()) + O;
      const V3 V2 = pick();
      const V3 P2 = M + (V2 - M) * (0.15f + 0.4f * u()) + O;
      if (Strand* s = addStrand(x, P2, P1, 5, false)) {
        // Set after addStrand because its kind 5 case has already filled both lengths. 99 is far
        // beyond any hangLength drawn here, at most 1.3, so stretching should not tear these
        // loops.
        s->tearLength = 99.0f;
        s->hangLength = 0.55f + 0.75f * u();
      }
    }
    for (int i = 0; i < 2; ++i) {
      const V3 V1 = pick();
      const V3 P1 = M + (V1 - M) * (0.15f + 0.4f * u());
      const V3 V2 = pick();
      const V3 P2 = M + (V2 - M) * (0.15f + 0.4f * u());
      // Built by hand because addStrand puts a one-sided loop on boneA, while these hang from the
      // piece. Disc A therefore holds the piece's face, with its normal along minus N.
      Strand s;
      s.kind = 5;
      s.boneA = s.boneB = bones.boneB;
      s.anchorA = v3(bones.b(P1 + O));
      s.anchorB = v3(bones.b(P2 + O));
      s.radius = 0.085f * l;
      s.tearLength = 99.0f;
      s.hangLength = 0.45f + 0.55f * u();
      s.tearIndex = 8;
      s.pointCount = 16;
      s.phase = 100.0f * u();
      s.discAValid = 1;
      s.discACentre = v3(bones.b(M));
      s.discANormal = v3(bones.b(M - N) - bones.b(M));
      s.discBValid = 0;
      s.sectionRadius = l;
      if (record.strands.size() <= kMaxStrands - 1) record.strands.push_back(s);
    }
  }
  // l = 0.1 gives 0.65 for the body's spot and about 0.49 for the piece's.
  const float size = clampf(6.5f * l, 0.3f, 0.8f);
  const std::uint32_t now = host::gameTimeMs();
  if (record.spotCount <= kWoundSpots - 1) {
    record.spots[record.spotCount++] = {bones.boneA, v3(bones.a(M)), size, 0, now};
    // Tested again because the first spot may have taken the last place; the body's side goes
    // first.
    if (record.spotCount <= kWoundSpots - 1)
      record.spots[record.spotCount++] = {bones.boneB, v3(bones.b(M)), 0.75f * size, 0, now};
  }
  // Counts every strand on the record, earlier cuts included, while the logged radius is this
  // cut's alone.
  int kinds[6] = {};
  for (const Strand& s : record.strands) {
    if (s.kind < 6) ++kinds[s.kind];
  }
  logLine("VOK Flesh strands: %u (skin %d fat %d muscle %d tendon %d vessel %d gut %d), section R %.3f",
          static_cast<unsigned>(record.strands.size()), kinds[0], kinds[1], kinds[2], kinds[3], kinds[4],
          kinds[5], l);
}

// Gives each bone section a stub on both sides of the cut, then throws splinters from the thicker
// bones if the cause shatters. The sections are in posed space; stubs are stored in their bone's
// space, shards stay in posed space with a velocity of their own.
void buildBoneStubs(PedGore& record, const GoreJob& job, vok::V3 velocity) {
  const std::vector<flesh::BoneSec>& secs = job.body.boneSecs;
  if (secs.empty()) return;
  const CutBones bones = cutBones(job);
  const V3 N = job.cut.planeNormal;
  V3 D = unitOr(job.cut.axisTo - job.cut.axisFrom, V3{0.0f, 0.0f, 1.0f}, 1e-9f);
  // The axis may run either way along the limb. Turning it to agree with N makes D point from the
  // body to the piece, so the body's stub grows along D and the piece's against it.
  if (flesh::dot(D, N) < 0.0f) D = D * -1.0f;
  const int e = job.cutCause;
  const bool blast = e == 5 || e == 6;
  const bool shatter = e != 1 && e != 2;
  const float spikeMax = blast ? 0.035f : 0.025f;
  const float speedMax = blast ? 3.5f : 2.2f;
  const V3 vel{velocity.x, velocity.y, velocity.z};
  int splinters = 0;
  for (const flesh::BoneSec& S : secs) {
    if (record.stubs.size() > kMaxStubs) break;
    const float rmax = std::fmax(S.rx, S.ry);
    const bool big = rmax > 0.007f;
    const float f = big ? 1.0f : 0.7f;
    const V3 U = unitOr(S.xAxis - D * flesh::dot(S.xAxis, D), V3{0.0f, 0.0f, 1.0f}, 1e-9f);
    V3 W = unitOr(flesh::cross(D, U), V3{0.0f, 0.0f, 1.0f}, 1e-9f);
    // The cross product may come out opposite to the section's own y axis; flipping it keeps rx
    // and ry each on the right side of the profile.
    if (flesh::dot(W, S.yAxis) < 0.0f) W = W * -1.0f;
    // A radius of 0.012 gives 1; 0.006 and below give 0.5, 0.018 and above 1.5.
    const float sf = clampf(rmax / 0.012f, 0.5f, 1.5f);
    for (int side = 0; side < 2; ++side) {
      const flesh::Mat& to = side == 0 ? bones.toA : bones.toB;
      const V3 dir = side == 0 ? D : D * -1.0f;
      const auto into = [&](V3 p) { return flesh::applyPoint(to, p); };
      BoneStub b;
      b.seed = static_cast<std::uint32_t>(std::rand());
      b.bone = side == 0 ? bones.boneA : bones.boneB;
      const V3 c = into(S.centre);
      b.centre = v3(c);
      b.axis = v3(into(S.centre + dir) - c);
      b.halfAxisU = v3(into(S.centre + U * (0.92f * S.rx)) - c);
      b.halfAxisV = v3(into(S.centre + W * (0.92f * S.ry)) - c);
      b.marrowKind = S.kind;
      float len, J;
      if (e == 1) {
        len = 0.008f + 0.006f * u();
        J = 0.0f;
      } else if (e == 2) {
        len = 0.01f + 0.008f * u();
        J = 0.1f * len;
      } else {
        // The body's stub is usually the longer: at a radius of 0.012 it is 0.022 to 0.042, or up
        // to 0.06 in a blast, against 0.01 to 0.03 on the piece.
        len = side == 0 ? (0.022f + u() * (blast ? 0.038f : 0.02f)) * sf * f : (0.01f + 0.02f * u()) * sf * f;
        J = 0.3f * len;
      }
      b.length = len;
      for (int i = 0; i < 10; ++i) {
        // Offsets run from -0.3 J to 0.7 J, so the rim rises more than it dips: a length of 0.03
        // gives -0.0027 to 0.0063. A blade has J = 0 and a flat rim, but still uses up the ten
        // draws.
        b.jag[i] = (u() - 0.3f) * J;
        b.scale[i] = 1.0f;
      }
      if (shatter) {
        for (int k = 0; k < (blast ? 2 : 1); ++k) {
          // A spike covers two neighbouring rim points, wrapping from 9 to 0, the second at 55 to
          // 80% of the height. Two spikes of a blast may share a point, and their heights then add
          // up.
          const int i = std::rand() % 10, i2 = (i + 1) % 10;
          const float s = (0.01f + u() * (spikeMax - 0.01f)) * sf;
          b.jag[i] += s;
          b.jag[i2] += (0.55f + 0.25f * u()) * s;
          b.scale[i] = b.scale[i2] = 0.8f + 0.12f * u();
        }
      }
      record.stubs.push_back(b);
    }
    if (!big || !shatter) continue;
    const int count = blast ? 5 + std::rand() % 4 : 3 + std::rand() % 4;
    for (int i = 0; i < count; ++i) {
      // Leaves only the splinter loop; later sections still get their stubs.
      if (record.shards.size() > kMaxSplinterShards) break;
      Shard sh;
      const float ox = 0.02f * u() - 0.01f, oy = 0.02f * u() - 0.01f, oz = 0.02f * u() - 0.01f;
      const V3 pos = S.centre + D * 0.01f + V3{ox, oy, oz};
      const float rx = 2.0f * u() - 1.0f, ry = 2.0f * u() - 1.0f, rz = 2.0f * u() - 1.0f;
      V3 R = unitOr(V3{rx, ry, rz}, V3{1.0f, 0.0f, 0.0f}, 1e-6f);
      const float up = 0.8f + 1.4f * u();
      const V3 inherited = vel * (1.2f * u());
      R = R * (0.5f + 1.3f * u());
      // Either sign is equally likely, so splinters fly to both sides of the cut.
      const float sign = (std::rand() & 1) ? 1.0f : -1.0f;
      const float speed = 0.8f + u() * (speedMax - 0.8f);
      sh.pos = v3(pos);
      sh.vel = v3(D * (speed * sign) + R + inherited + V3{0.0f, 0.0f, up});
      const float E = clampf(S.rx / 0.012f, 0.6f, 1.3f);
      const float size = (0.004f + 0.008f * u()) * E;
      const float L = (1.5f + 1.5f * u()) * size;
      // Four points in the shard's own space, 1.6 L from end to end and much thinner across, which
      // makes a sliver.
      sh.shape[0] = {L, 0.0f, 0.0f};
      sh.shape[1] = {-0.6f * L, 0.0f, 0.0f};
      sh.shape[2] = {0.0f, 0.7f * size, 0.0f};
      sh.shape[3] = {0.0f, -0.35f * size, 0.6f * size};
      const float ax = 2.0f * u() - 1.0f, ay = 2.0f * u() - 1.0f, az = 2.0f * u() - 1.0f;
      sh.spinAxis = v3(unitOr(V3{ax, ay, az}, V3{1.0f, 0.0f, 0.0f}, 1e-6f));
      sh.angle = 6.28f * u();
      sh.spinRate = 8.0f + 17.0f * u();
      sh.colour = std::rand() % 3 == 0 ? 0xB0574Au : 0xE2D6BCu;
      sh.resting = 0;
      record.shards.push_back(sh);
      ++splinters;
    }
  }
  logLine("VOK Flesh bones: %u stubs, %d splinters (%s)", static_cast<unsigned>(record.stubs.size()),
          splinters, causeName(e));
}

void headBurst(PedGore& record, vok::V3 point, vok::V3 direction) {
  const V3 P{point.x, point.y, point.z};
  const float hl = std::sqrt(direction.x * direction.x + direction.y * direction.y);
  // Only the horizontal heading is used. A nearly vertical direction has none worth scaling up, so
  // below 0.1 the burst goes along +x.
  const V3 F = hl > 0.1f ? V3{direction.x / hl, direction.y / hl, 0.0f} : V3{1.0f, 0.0f, 0.0f};
  const V3 Sd{F.y, -F.x, 0.0f};
  struct Group {
    int count;
    std::uint32_t colour;
    float smallest, largest;
  };
  // 70 shards in all. A list that already holds 70 takes only 60 of a second burst, cutting the
  // last groups short.
  static const Group kGroups[4] = {{26, 0xE2D6BC, 0.006f, 0.018f},
                                   {10, 0x2A221E, 0.01f, 0.024f},
                                   {20, 0x8E2A22, 0.01f, 0.03f},
                                   {14, 0xC9A09A, 0.008f, 0.022f}};
  int made = 0;
  for (const Group& g : kGroups) {
    for (int i = 0; i < g.count; ++i) {
      if (record.shards.size() > kMaxBurstShards) break;
      Shard sh;
      const float ox = 0.1f * u() - 0.05f, oy = 0.1f * u() - 0.05f, oz = 0.08f * u() - 0.03f;
      sh.pos = v3(P + V3{ox, oy, oz});
      const float up = 0.3f + 2.5f * u();
      const float side = 6.0f * u() - 3.0f;
      const float forward = 2.5f + 6.5f * u();
      sh.vel = v3(F * forward + Sd * side + V3{0.0f, 0.0f, up});
      const float size = g.smallest + u() * (g.largest - g.smallest);
      const float L = (1.1f + 1.1f * u()) * size;
      sh.shape[0] = {L, 0.0f, 0.0f};
      sh.shape[1] = {-0.7f * L, 0.0f, 0.0f};
      sh.shape[2] = {0.0f, 0.8f * size, 0.0f};
      sh.shape[3] = {0.0f, -0.4f * size, 0.7f * size};
      const float ax = 2.0f * u() - 1.0f, ay = 2.0f * u() - 1.0f, az = 2.0f * u() - 1.0f;
      sh.spinAxis = v3(unitOr(V3{ax, ay, az}, V3{1.0f, 0.0f, 0.0f}, 1e-6f));
      sh.angle = 6.28f * u();
      sh.spinRate = 5.0f + 17.0f * u();
      sh.colour = g.colour;
      sh.resting = 0;
      record.shards.push_back(sh);
      ++made;
    }
  }
  if (S.Bleed) {
    std::uint8_t found = 0;
    const float ground = host::groundUnderPoint(P.x, P.y, P.z + 0.5f, &found);
    // Without ground the stop height is far below the world, and the same value makes the stain
    // test further down fail.
    const float g = found ? ground : -1e9f;
    for (int i = 0; i < 240; ++i) {
      // Takes the next slots of the shared ring without looking at their state, so 240 older drops
      // may be overwritten.
      AirDrop& d = g_airDrops[g_airDropNext];
      g_airDropNext = (g_airDropNext + 1) % kAirDropCount;
      const float a = 1.5f + 7.0f * u(), b = 5.0f * u() - 2.5f, c = 2.5f * u();
      d.velocity = v3(F * a + Sd * b + V3{0.0f, 0.0f, c});
      d.position = point;
      d.size = 0.003f + 0.006f * u();
      d.stopHeight = g;
      d.active = 1;
    }
    for (int i = 0; i < 3; ++i) {
      const V3 dir = unitOr(F + Sd * (u() - 0.5f) + V3{0.0f, 0.0f, 0.15f}, V3{1.0f, 0.0f, 0.0f}, 1e-6f);
      splatterRays(point, v3(dir), 1.2f, 34, nullptr);
    }
    addPoolOrGame(point, 1.3f);
    if (g > -1e8f) {
      for (int i = 0; i < 8; ++i) {
        // The sideways offset grows with the distance, so the stains spread in a fan: d = 2 with o
        // = 0.25 lands 2 ahead and 0.5 aside.
        const float d = 0.3f + 2.3f * u(), o = u() - 0.5f;
        const float size = 0.08f + 0.17f * u();
        addStain({P.x + F.x * d + Sd.x * o * d, P.y + F.y * d + Sd.y * o * d, g + 0.02f}, size, 0.0f, 0.0f);
      }
    }
  }
  logLine("VOK Flesh: head burst, %d pieces", made);
}
