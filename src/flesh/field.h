// The cut request and its signed field: how far each vertex lies on the piece's side of a
// ragged cut surface, and the refinement that gives the cut short edges to split along.
//
// Positive values are on the piece's side, zero and negative on the body's side. The plain
// value is the distance from the cut plane, roughened by seeded noise; bone weights then bias
// it so that flesh of the body stays on the body and flesh of the limb goes with the limb.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "flesh/keymap.h"
#include "flesh/mesh.h"
#include "flesh/noise.h"
#include "flesh/seams.h"
#include "flesh/vecmath.h"

namespace flesh {

struct CutSpec {
  int32_t pieceBone = -1;        // skeleton index of the bone being cut; its subtree is the piece
  int32_t farBone = -1;          // the bone beyond the cut on the piece's side
  float radius = 0.2f;           // limb radius at the cut, metres
  V3 planePoint;                 // a point of the cut plane, posed space
  V3 planeNormal;                // unit normal of the plane, pointing into the piece
  float noiseAmp = 0.02f;        // amplitude of the cut surface's noise, metres
  float noiseFreq = 22.0f;       // base frequency of that noise, per metre
  float maxEdge = 0.012f;        // target edge length near the cut, metres
  uint32_t seed = 1;             // seed of the field's noise; the caps derive theirs from it
  V3 axisFrom;                   // posed origin of the near bone: start of the limb axis
  V3 axisTo;                     // posed origin of the far bone: end of the limb axis
  int32_t region = 0;            // cross-section region; only the low byte is read
  int32_t capTexMax = 512;       // largest edge in pixels of a cap texture at full size
  int32_t capTexSize = 0;        // edge of the cap texture rendered during the cut; 0 = full size
  V3 capRefU{0.0f, 1.0f, 0.0f};  // reference direction of the cap's y axis (texture rows)
  V3 capRefV{1.0f, 0.0f, 0.0f};  // reference direction of the cap's x axis (texture columns)
};

namespace detail {

#if defined(__SSE2__)
// Noise::table()'s gradients padded to four floats, so that each corner loads its four lanes'
// gradients whole and transposes them instead of gathering twelve floats one at a time.
struct PaddedGradients {
  alignas(16) float g[256][4];
};

inline PaddedGradients const& paddedGradients() {
  static const PaddedGradients t = [] {
    PaddedGradients p;
    const V3* g = Noise::table();
    for (int k = 0; k < 256; ++k) {
      p.g[k][0] = g[k].x;
      p.g[k][1] = g[k].y;
      p.g[k][2] = g[k].z;
      p.g[k][3] = 0.0f;
    }
    return p;
  }();
  return t;
}

// One corner of noise4: each lane's lattice hash of the corner from its x part (with the seed)
// and its y and z parts, the gradient it picks, and the gradient's dot product with the lane's
// offset from the corner, as Noise::at forms them (the xors in another order give the same bits).
inline __m128 noiseCorner4(__m128i hxs, __m128i hyz, char const* g, __m128 fx, __m128 fy, __m128 fz) {
  __m128i h = _mm_xor_si128(hxs, hyz);
  h = mulLo32(_mm_xor_si128(h, _mm_srli_epi32(h, 15)), _mm_set1_epi32(739982445));
  // The gradient's byte offset in the padded table: the hash's low 8 bits, 16 bytes apiece.
  h = _mm_slli_epi32(_mm_and_si128(_mm_xor_si128(h, _mm_srli_epi32(h, 12)), _mm_set1_epi32(255)), 4);
  alignas(16) int32_t at[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(at), h);
  const __m128 r0 = _mm_load_ps(reinterpret_cast<float const*>(g + at[0]));
  const __m128 r1 = _mm_load_ps(reinterpret_cast<float const*>(g + at[1]));
  const __m128 r2 = _mm_load_ps(reinterpret_cast<float const*>(g + at[2]));
  const __m128 r3 = _mm_load_ps(reinterpret_cast<float const*>(g + at[3]));
  const __m128 xy01 = _mm_unpacklo_ps(r0, r1), xy23 = _mm_unpacklo_ps(r2, r3);
  const __m128 qx = _mm_movelh_ps(xy01, xy23), qy = _mm_movehl_ps(xy23, xy01);
  const __m128 qz = _mm_movelh_ps(_mm_unpackhi_ps(r0, r1), _mm_unpackhi_ps(r2, r3));
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(qx, fx), _mm_mul_ps(qy, fy)), _mm_mul_ps(qz, fz));
}
#endif

// Noise::at of the four points p[0] to p[3] at once, into out[0] to out[3], with the same value for each to
// the bit: each lane does Noise::at's operations in its order (the lattice products wrapping at 32 bits,
// built from SSE2's 32 by 32 to 64 bit multiplies); a point without a lattice cell gives 0 as there.
inline void noise4(Noise const& noise, V3 const* p, float* out) {
#if defined(__SSE2__)
  const __m128 x = _mm_setr_ps(p[0].x, p[1].x, p[2].x, p[3].x);
  const __m128 y = _mm_setr_ps(p[0].y, p[1].y, p[2].y, p[3].y);
  const __m128 z = _mm_setr_ps(p[0].z, p[1].z, p[2].z, p[3].z);
  __m128i ix, iy, iz;
  __m128 fx, fy, fz;
  const __m128 ok =
      _mm_and_ps(_mm_and_ps(latticeOf4(x, ix, fx), latticeOf4(y, iy, fy)), latticeOf4(z, iz, fz));
  const __m128i one = _mm_set1_epi32(1);
  const __m128i hx0 = mulLo32(ix, _mm_set1_epi32(73856093));
  const __m128i hx1 = mulLo32(_mm_add_epi32(ix, one), _mm_set1_epi32(73856093));
  const __m128i hy0 = mulLo32(iy, _mm_set1_epi32(19349663));
  const __m128i hy1 = mulLo32(_mm_add_epi32(iy, one), _mm_set1_epi32(19349663));
  const __m128i hz0 = mulLo32(iz, _mm_set1_epi32(83492791));
  const __m128i hz1 = mulLo32(_mm_add_epi32(iz, one), _mm_set1_epi32(83492791));
  const __m128i seed = _mm_set1_epi32(static_cast<int>(noise.seed));
  const __m128i hxs0 = _mm_xor_si128(hx0, seed), hxs1 = _mm_xor_si128(hx1, seed);
  const __m128i hyz00 = _mm_xor_si128(hy0, hz0), hyz10 = _mm_xor_si128(hy1, hz0);
  const __m128i hyz01 = _mm_xor_si128(hy0, hz1), hyz11 = _mm_xor_si128(hy1, hz1);
  char const* g = reinterpret_cast<char const*>(paddedGradients().g);
  const __m128 gx = _mm_sub_ps(fx, _mm_set1_ps(1.0f));
  const __m128 gy = _mm_sub_ps(fy, _mm_set1_ps(1.0f));
  const __m128 gz = _mm_sub_ps(fz, _mm_set1_ps(1.0f));
  // The corners (dx, dy, dz): the far lattice index's hash and the offset less 1 where 1.
  const __m128 v000 = noiseCorner4(hxs0, hyz00, g, fx, fy, fz);
  const __m128 v100 = noiseCorner4(hxs1, hyz00, g, gx, fy, fz);
  const __m128 v010 = noiseCorner4(hxs0, hyz10, g, fx, gy, fz);
  const __m128 v110 = noiseCorner4(hxs1, hyz10, g, gx, gy, fz);
  const __m128 v001 = noiseCorner4(hxs0, hyz01, g, fx, fy, gz);
  const __m128 v101 = noiseCorner4(hxs1, hyz01, g, gx, fy, gz);
  const __m128 v011 = noiseCorner4(hxs0, hyz11, g, fx, gy, gz);
  const __m128 v111 = noiseCorner4(hxs1, hyz11, g, gx, gy, gz);
  auto fade = [](__m128 t) {
    const __m128 inner = _mm_add_ps(
        _mm_mul_ps(t, _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(6.0f), t), _mm_set1_ps(15.0f))), _mm_set1_ps(10.0f));
    return _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(t, t), t), inner);
  };
  auto lerp = [](__m128 a, __m128 b, __m128 t) { return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), t)); };
  const __m128 sx = fade(fx), sy = fade(fy), sz = fade(fz);
  const __m128 x00 = lerp(v000, v100, sx), x10 = lerp(v010, v110, sx);
  const __m128 x01 = lerp(v001, v101, sx), x11 = lerp(v011, v111, sx);
  const __m128 r = lerp(lerp(x00, x10, sy), lerp(x01, x11, sy), sz);
  _mm_storeu_ps(out, _mm_and_ps(r, ok));
#else
  for (int k = 0; k < 4; ++k) out[k] = noise.at(p[k]);
#endif
}

inline bool boneInSet(std::vector<bool> const& set, int bone) {
  return bone >= 0 && static_cast<std::size_t>(bone) < set.size() && set[static_cast<std::size_t>(bone)];
}

inline uint64_t vertexPairKey(uint32_t a, uint32_t b) {
  if (a > b) {
    const uint32_t t = a;
    a = b;
    b = t;
  }
  return (static_cast<uint64_t>(a) << 32) | b;
}

}  // namespace detail

struct Field {
  // A bound on the magnitude of Noise::at: every corner term is a unit gradient dotted with an
  // offset no longer than the cell's diagonal (sqrt 3), and the blends are convex.
  static constexpr float kNoiseReach = 1.75f;

  const CutSpec* spec;      // the request; it must outlive the field
  Noise noise;              // seeded with the request's seed
  std::vector<bool> piece;  // per bone: in the subtree of pieceBone
  std::vector<bool> far;    // per bone: in the subtree of farBone
  std::vector<bool> near;   // per bone: the cut bone, the far bone, or close to the plane point

  // What the bias asks of each bone index a vertex can name, as one byte looked up per skin
  // slot: how its weight counts, and kNear when the bone is near.
  enum BoneKind : uint8_t { kBodyBone = 0, kCutBone = 1, kFarBone = 2, kOtherPieceBone = 3, kNear = 4 };
  uint8_t kind[256];

  // mats should hold one matrix per bone; a bone without one is near only by its index.
  Field(CutSpec const& s, Skeleton const& skel, std::vector<Mat> const& mats)
      : spec(&s),
        noise(s.seed),
        piece(subtree(skel, s.pieceBone)),
        far(subtree(skel, s.farBone)),
        near(skel.bones.size(), false) {
    for (std::size_t i = 0; i < skel.bones.size(); ++i) {
      const int bone = static_cast<int>(i);
      if (bone == s.pieceBone || bone == s.farBone) {
        near[i] = true;
        continue;
      }
      if (i >= mats.size()) continue;
      const V3 origin = applyPoint(mats[i], inverse(skel.bones[i].invBind).origin);
      near[i] = length(origin - s.planePoint) < 0.6f * s.radius;
    }
    for (int bone = 0; bone < 256; ++bone) {
      uint8_t k = kBodyBone;
      if (detail::boneInSet(piece, bone))
        k = bone == s.pieceBone ? kCutBone : detail::boneInSet(far, bone) ? kFarBone : kOtherPieceBone;
      if (detail::boneInSet(near, bone)) k |= kNear;
      kind[bone] = k;
    }
  }

  // The plain noisy distance from the cut plane, before the weights bias it.
  float plainValue(V3 p) const {
    const float f = spec->noiseFreq;
    // Two normalised fractal sums (each octave moves q to q 2.03 + (17.1, 3.7, 9.2) and halves
    // the amplitude), their seven noise samples taken four at a time.
    V3 q[8];
    q[0] = V3{2.6f * f * p.x + 5.3f, 2.6f * f * p.y + 1.1f, 2.6f * f * p.z + 7.7f};
    q[3] = V3{f * p.x, f * p.y, f * p.z};
    for (int k : {1, 2, 4, 5, 6})
      q[k] = {q[k - 1].x * 2.03f + 17.1f, q[k - 1].y * 2.03f + 3.7f, q[k - 1].z * 2.03f + 9.2f};
    q[7] = q[6];
    float n[8];
    detail::noise4(noise, q, n);
    detail::noise4(noise, q + 4, n + 4);
    auto fractal = [&n](int first, int octaves) {
      float sum = 0.0f, amp = 1.0f, total = 0.0f;
      for (int k = 0; k < octaves; ++k) {
        sum += amp * n[first + k];
        total += amp;
        amp *= 0.5f;
      }
      return sum / total;
    };
    const float a = fractal(0, 3), b = fractal(3, 4);
    const float ridge = 1.0f - 2.0f * std::fabs(a);
    return dot(p - spec->planePoint, spec->planeNormal) + spec->noiseAmp * (1.6f * b + 0.55f * ridge * ridge);
  }

  // How a vertex's skin biases its plain value: the rule that applies, found once per vertex.
  struct Bias {
    enum Rule : uint8_t { plain, body, toBody, toPiece, blendToBody, blendToPiece };
    Rule rule = plain;
    float c = 0.0f;  // body: what is taken off; blends: how far towards the target

    // Never falls as the value rises: each rule moves it by a constant, clamps it, or blends it
    // with a target that itself never falls.
    float apply(float value) const {
      switch (rule) {
        case body: {
          const float m = value > -0.03f ? -0.03f : value;
          return m - c;
        }
        case toBody: return value > -0.03f ? -0.13f : value - 0.1f;
        case toPiece: return value < 0.03f ? 0.13f : value + 0.1f;
        case blendToBody: {
          const float tb = value > -0.03f ? -0.13f : value - 0.1f;
          return value + (tb - value) * c;
        }
        case blendToPiece: {
          const float tp = value < 0.03f ? 0.13f : value + 0.1f;
          return value + (tp - value) * c;
        }
        default: return value;
      }
    }
  };

  Bias biasOf(Vert const& v) const {
    float wb = 0.0f, wr = 0.0f, wf = 0.0f, wo = 0.0f;
    int j = -1;  // the heaviest piece bone, the earlier slot winning ties
    float wj = 0.0f;
    for (int i = 0; i < 4; ++i) {
      const float w = v.weight[i];
      if (!(w > 0.0f)) continue;
      const uint8_t k = kind[v.bone[i]] & 3;
      if (k == kBodyBone) {
        wb += w;
        continue;
      }
      if (k == kCutBone)
        wr += w;
      else if (k == kFarBone)
        wf += w;
      else
        wo += w;
      if (j < 0 || w > wj) {
        j = v.bone[i];
        wj = w;
      }
    }
    Bias b;
    // Mostly body flesh: at least 3 cm on the body's side, more the more body it is.
    if (wb >= 0.5f) {
      b.rule = Bias::body;
      b.c = 0.2f * (wb - 0.5f);
      return b;
    }
    if (j < 0) return b;

    if (kind[j] & kNear) {
      const float d = length(v.pos - spec->planePoint);
      const float r = 1.6f * spec->radius;
      if (d < r || wr >= (wf > wo ? wf : wo)) return b;
      float k = (d - r) / 0.05f;
      if (k > 1.0f) k = 1.0f;
      b.rule = wf >= wo ? Bias::blendToPiece : Bias::blendToBody;
      b.c = k;
      return b;
    }
    if (wf < wo) {
      if (!(wr >= wo)) b.rule = Bias::toBody;
    } else if (!(wf <= wr)) {
      b.rule = Bias::toPiece;
    }
    return b;
  }

  // Signed cut value of a vertex from its posed position and its skin.
  float at(Vert const& v) const { return biasOf(v).apply(plainValue(v.pos)); }

  // at(v), unless the value lies beyond `reach` on one side whatever the noise adds: then a
  // stand-in beyond the reach on that side, and `sure` is set. The noise's share of the plain
  // value is bounded (each noise value lies within kNoiseReach, so the fractal sums do too),
  // and the bias never falls as the value rises, so the plain value's bounds bound at(v); the
  // slack is far beyond rounding.
  float atOrBeyond(Vert const& v, float reach, bool& sure) const {
    const Bias bias = biasOf(v);
    const float plane = dot(v.pos - spec->planePoint, spec->planeNormal);
    const float amp = spec->noiseAmp;
    // noiseAmp (1.6 b + 0.55 ridge^2), |b| <= R, ridge = 1 - 2 |a| with |a| <= R.
    const float ridgeMax = 2.0f * kNoiseReach - 1.0f;
    const float upMost = 1.6f * kNoiseReach + 0.55f * ridgeMax * ridgeMax, downMost = 1.6f * kNoiseReach;
    const float below = (amp >= 0.0f ? amp * downMost : -amp * upMost) * 1.001f + 1e-5f,
                above = (amp >= 0.0f ? amp * upMost : -amp * downMost) * 1.001f + 1e-5f;
    const float slack = 1e-5f * std::fabs(plane);
    sure = false;
    if (std::isfinite(plane) && std::isfinite(below + above) && reach > 0.0f) {
      const float hi = bias.apply(plane + above + slack);
      if (hi < -reach - (1e-4f + 1e-5f * std::fabs(hi))) {
        sure = true;
        return hi;
      }
      const float lo = bias.apply(plane - below - slack);
      if (lo > reach + (1e-4f + 1e-5f * std::fabs(lo))) {
        sure = true;
        return lo;
      }
    }
    return bias.apply(plainValue(v.pos));
  }
};

namespace detail {

// refine with the field values kept: `values` holds the value of every vertex that existed at
// the start of a pass (a vertex never moves, so a value once computed stays right) and is
// completed for the vertices the last pass added.
//
// With `standIn`, a vertex whose value lies surely beyond the refinement's reach on one side
// (Field::atOrBeyond) keeps a stand-in of that side and reach instead of its value, flagged 1
// in standIn: the refinement only asks on which side of its reach and of 0 a value lies, so it
// makes the same mesh, and the noise is not sampled for most of the mesh. A caller that needs
// a flagged vertex's value computes it.
inline int refineWithValues(Mesh& mesh, Field const& field, CutSpec const& spec, std::vector<float>& values,
                            std::vector<uint8_t>* standIn = nullptr) {
  const float h = 1.6f * spec.noiseAmp + spec.maxEdge;
  const float longEdge = 1.5f * spec.maxEdge;
  int added = 0;
  values.clear();
  values.reserve(mesh.verts.size() * 2);
  if (standIn) {
    standIn->clear();
    standIn->reserve(mesh.verts.size() * 2);
  }
  auto complete = [&] {
    const std::size_t from = values.size(), to = mesh.verts.size();
    values.resize(to);
    if (!standIn) {
      for (std::size_t i = from; i < to; ++i) values[i] = field.at(mesh.verts[i]);
      return;
    }
    standIn->resize(to);
    for (std::size_t i = from; i < to; ++i) {
      bool sure = false;
      values[i] = field.atOrBeyond(mesh.verts[i], h, sure);
      (*standIn)[i] = sure ? 1 : 0;
    }
  };
  // std::fmax's choice (a number over not a number), without the library call.
  auto maxOf = [](float a, float b) { return a < b || a != a ? b : a; };
  auto minOf = [](float a, float b) { return b < a || a != a ? b : a; };

  auto pieceWeight = [&](Vert const& v) {
    float w = 0.0f;
    for (int i = 0; i < 4; ++i)
      if (v.weight[i] > 0.0f && (field.kind[v.bone[i]] & 3) != Field::kBodyBone) w += v.weight[i];
    return w;
  };

  struct Edge {
    uint32_t lo, hi;
    uint32_t twinOf;  // for the twin of a listed edge across a seam: that edge; else kEmpty
  };
  std::vector<Edge> listed;
  std::vector<Tri> rebuilt;
  KeyMap edgeIndex;
  SeamTwins twins;
  for (int pass = 0; pass < 6; ++pass) {
    complete();
    if (mesh.tris.empty()) break;

    listed.clear();
    edgeIndex.clear();
    for (const Tri& t : mesh.tris) {
      const float a = values[t.v[0]], b = values[t.v[1]], c = values[t.v[2]];
      const float hiV = maxOf(a, maxOf(b, c)), loV = minOf(a, minOf(b, c));
      if (hiV < -h || loV > h) continue;
      if (!(pieceWeight(mesh.verts[t.v[0]]) > 0.3f || pieceWeight(mesh.verts[t.v[1]]) > 0.3f ||
            pieceWeight(mesh.verts[t.v[2]]) > 0.3f))
        continue;
      for (int e = 0; e < 3; ++e) {
        const uint32_t p = t.v[e], q = t.v[(e + 1) % 3];
        if (!(length(mesh.verts[p].pos - mesh.verts[q].pos) > longEdge)) continue;
        const uint32_t next = static_cast<uint32_t>(listed.size());
        if (edgeIndex.insert(vertexPairKey(p, q), next) == next)
          listed.push_back({p < q ? p : q, p < q ? q : p, KeyMap::kEmpty});
      }
    }
    if (listed.empty()) break;

    // A listed edge's twin across a seam is split with it, whatever its own triangles are.
    const std::size_t own = listed.size();
    for (const SeamTwins::Twin& t : twins.find(
             mesh.verts, mesh.tris, own,
             [&](std::size_t e) { return (static_cast<uint64_t>(listed[e].lo) << 32) | listed[e].hi; },
             [&](uint64_t key) { return edgeIndex.find(key) != KeyMap::kEmpty; })) {
      edgeIndex.insert(vertexPairKey(t.lo, t.hi), static_cast<uint32_t>(listed.size()));
      listed.push_back({t.lo, t.hi, t.of});
    }

    // Midpoints, in listing order; the edge's entry then names its new vertex.
    std::vector<uint32_t> midOf(listed.size());
    mesh.verts.reserve(mesh.verts.size() + listed.size());
    for (std::size_t e = 0; e < listed.size(); ++e) {
      const Vert lo = mesh.verts[listed[e].lo];
      const Vert& hi = mesh.verts[listed[e].hi];
      Vert m;
      if (listed[e].twinOf == KeyMap::kEmpty) {
        m.rest = lo.rest + (hi.rest - lo.rest) * 0.5f;
        m.pos = lo.pos + (hi.pos - lo.pos) * 0.5f;
      } else {
        // At the very point of its twin's midpoint, so that both sides weld there.
        const Vert& made = mesh.verts[midOf[listed[e].twinOf]];
        m.rest = made.rest;
        m.pos = made.pos;
      }
      m.uv = lo.uv + (hi.uv - lo.uv) * 0.5f;
      m.nrm = norm(lo.nrm + (hi.nrm - lo.nrm) * 0.5f);
      mergeWeights(lo, hi, 0.5f, m);
      m.tag = lo.tag;
      m.onCut = 0;
      midOf[e] = static_cast<uint32_t>(mesh.verts.size());
      mesh.verts.push_back(m);
      ++added;
    }

    rebuilt.clear();
    rebuilt.reserve(mesh.tris.size() + listed.size() * 3);
    for (const Tri& t : mesh.tris) {
      const uint32_t* c = t.v;
      uint32_t m[3];
      bool has[3];
      int count = 0;
      for (int e = 0; e < 3; ++e) {
        const uint32_t idx = edgeIndex.find(vertexPairKey(c[e], c[(e + 1) % 3]));
        has[e] = idx != KeyMap::kEmpty;
        m[e] = has[e] ? midOf[idx] : 0;
        count += has[e] ? 1 : 0;
      }
      auto emit = [&](uint32_t a, uint32_t b, uint32_t d) { rebuilt.push_back({{a, b, d}, t.mat}); };
      if (count == 0) {
        rebuilt.push_back(t);
      } else if (count == 1) {
        const int e = has[0] ? 0 : has[1] ? 1 : 2;
        emit(c[e], m[e], c[(e + 2) % 3]);
        emit(m[e], c[(e + 1) % 3], c[(e + 2) % 3]);
      } else if (count == 2) {
        int i = 0;
        while (!(has[i] && has[(i + 1) % 3])) ++i;
        const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
        emit(m[i], c[i1], m[i1]);
        emit(c[i], m[i], m[i1]);
        emit(c[i], m[i1], c[i2]);
      } else {
        emit(c[0], m[0], m[2]);
        emit(m[0], c[1], m[1]);
        emit(m[2], m[1], c[2]);
        emit(m[0], m[1], m[2]);
      }
    }
    mesh.tris.swap(rebuilt);
  }
  complete();
  return added;
}

}  // namespace detail

// Subdivides the mesh near the cut surface, at most six passes: a triangle whose values reach
// within 1.6 noiseAmp + maxEdge of zero and that carries more than 0.3 weight on piece bones
// at some corner has its edges longer than 1.5 maxEdge halved. Returns the vertices added.
inline int refine(Mesh& mesh, Field const& field, CutSpec const& spec) {
  std::vector<float> values;
  return detail::refineWithValues(mesh, field, spec, values);
}

}  // namespace flesh
