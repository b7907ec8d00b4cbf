// The cut cap as first written, kept here unchanged as the reference that the cap builder's
// faster forms must match to the bit: every relief sample measured against the whole outline
// and looked up in the section one noise sample at a time.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "flesh/cap.h"
#include "flesh/outline.h"
#include "section_reference.h"

namespace reference_cap {

using namespace flesh;

inline void capLoop(Mesh& mesh, std::vector<uint32_t> const& loop, V3 outward, CutSpec const& spec,
                    Field const& field, std::vector<Mat> const& mats, int bone, bool pieceSide,
                    std::vector<CapTexCache>& cache) {
  (void)field;  // the disc follows the opening and the section, not the cut's field
  const std::size_t n = loop.size();
  if (n < 3) return;
  if (bone < 0 || static_cast<std::size_t>(bone) >= mats.size()) return;
  for (uint32_t i : loop)
    if (i >= mesh.verts.size()) return;

  V3 C{0.0f, 0.0f, 0.0f};
  for (uint32_t i : loop) C += mesh.verts[i].pos;
  C = C * (1.0f / static_cast<float>(n));

  // The cap's frame: x follows capRefV, y follows capRefU, both in the cut plane.
  const V3 N = spec.planeNormal;
  const V3 u = detail::unitOr001(spec.capRefU - N * dot(spec.capRefU, N));
  const V3 v = detail::unitOr001(spec.capRefV - N * dot(spec.capRefV, N) - u * dot(spec.capRefV, u));

  // Where the bone axis crosses the plane; a bone parallel to the plane sits at the centroid.
  V3 A = C;
  const V3 d = spec.axisTo - spec.axisFrom;
  const float dn = dot(d, N);
  if (std::fabs(dn) > 1e-4f) {
    float t = dot(spec.planePoint - spec.axisFrom, N) / dn;
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    A = spec.axisFrom + d * t;
  }
  const float ax = dot(v, A - C), ay = dot(u, A - C);

  std::vector<V2> P(n);
  std::vector<float> depth(n);
  float left = 0.02f, right = 0.02f, down = 0.02f, up = 0.02f;
  for (std::size_t i = 0; i < n; ++i) {
    const V3 p = mesh.verts[loop[i]].pos - C;
    P[i] = {dot(v, p), dot(u, p)};
    depth[i] = dot(outward, p);
    if (-P[i].x > left) left = -P[i].x;
    if (P[i].x > right) right = P[i].x;
    if (-P[i].y > down) down = -P[i].y;
    if (P[i].y > up) up = P[i].y;
  }

  const Section S = buildSection(static_cast<Region>(static_cast<uint8_t>(spec.region & 0xFF)), left, right,
                                 down, up, ax, ay, spec.seed * 7u);

  if (!pieceSide)
    for (const Blob& e : S.blobs) {
      if (e.tissue != tissue::bone || !((e.rx > e.ry ? e.rx : e.ry) > 0.0035f)) continue;
      BoneSec b;
      b.centre = C + v * e.x + u * e.y;
      b.xAxis = v;
      b.yAxis = u;
      b.rx = e.rx;
      b.ry = e.ry;
      b.kind = e.inner == tissue::marrow ? 1 : (e.inner == tissue::spinalCord ? 2 : 0);
      b.id = e.id;
      mesh.boneSecs.push_back(b);
    }

  const float x0 = -left - 0.002f;
  const float y0 = -down - 0.002f;
  const float extent = 0.004f + (left + right > down + up ? left + right : down + up);
  const int fullSize = detail::capTexFullSize(extent, spec.capTexMax);

  GenTex tex;
  const CapTexCache* hit = nullptr;
  for (const CapTexCache& e : cache)
    if (length(e.key - C) < 0.003f) hit = &e;
  if (hit) {
    tex = hit->tex;
  } else {
    auto recipe = std::make_shared<TexRecipe>();
    recipe->section = S;
    recipe->outline = P;
    recipe->x0 = x0;
    recipe->y0 = y0;
    recipe->extent = extent;
    recipe->seed = spec.seed * 31u + 5u;
    recipe->size = fullSize;
    tex.recipe = recipe;
    renderSection(*recipe, spec.capTexSize > 0 ? spec.capTexSize : recipe->size, tex);
    cache.push_back({C, tex});
  }

  const int16_t mat = static_cast<int16_t>(mesh.matValue.size());
  mesh.matValue.push_back(0xFFFFFFFFu);
  mesh.matFlag.push_back(255);
  mesh.matTexRef.push_back(static_cast<int32_t>(mesh.genTexs.size()));
  mesh.genTexs.push_back(std::move(tex));

  const Mat inv = inverse(mats[static_cast<std::size_t>(bone)]);
  const V3 restOut = norm(applyDir(inv, outward));
  const std::size_t firstVert = mesh.verts.size();
  const std::size_t firstTri = mesh.tris.size();
  mesh.verts.reserve(firstVert + n + 1 + static_cast<std::size_t>(kCapRings * kCapRays));
  mesh.tris.reserve(firstTri + static_cast<std::size_t>(kCapRays * (1 + 2 * (kCapRings - 1))) + 2 * n +
                    static_cast<std::size_t>(kCapRays));

  auto uvOf = [&](V2 q) { return V2{(q.x - x0) / extent, (q.y - y0) / extent}; };

  std::vector<uint32_t> R(n);
  for (std::size_t i = 0; i < n; ++i) {
    Vert copy = mesh.verts[loop[i]];
    copy.uv = uvOf(P[i]);
    copy.tag = 0;
    copy.onCut = 0;
    R[i] = static_cast<uint32_t>(mesh.verts.size());
    mesh.verts.push_back(copy);
  }

  // Each ray's reach: its farthest crossing of the outline, and the cut surface's depth there.
  constexpr float kEndTolerance = 1e-5f;
  V2 B[kCapRays];
  float Dk[kCapRays];
  for (int k = 0; k < kCapRays; ++k) {
    const float theta = static_cast<float>(k) * 6.2831855f / static_cast<float>(kCapRays);
    const float ct = detail::cosF(theta), st = detail::sinF(theta);
    float best = 0.0f, bestDepth = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t i1 = i + 1 == n ? 0 : i + 1;
      const V2 e = P[i1] - P[i];
      const float den = ct * e.y - e.x * st;
      if (std::fabs(den) < 1e-9f) continue;
      // A ray through a loop vertex meets both of its edges at their very ends, where
      // rounding can put the crossing a hair outside each of them; without the tolerance
      // it would miss the opening and pull that whole spoke of the disc to the centre.
      float s = (P[i].x * st - ct * P[i].y) / den;
      if (s < -kEndTolerance || s > 1.0f + kEndTolerance) continue;
      s = s < 0.0f ? 0.0f : (s > 1.0f ? 1.0f : s);
      const float r = (P[i].x * e.y - P[i].y * e.x) / den;
      if (r > 0.0f && r > best) {
        best = r;
        bestDepth = depth[i] + s * (depth[i1] - depth[i]);
      }
    }
    B[k] = {best * ct, best * st};
    Dk[k] = bestDepth;
  }

  const flesh::Noise noise(spec.seed * 31u + 5u);
  auto sample = [&](float x, float y) {
    const float dist = flesh::polyDistance(P.data(), P.data() + n, x, y);
    return dist > 0.0f ? reference::tissueAtT(S, x, y, dist, noise).relief : 0.0f;
  };
  auto relief = [&](V2 q) {
    constexpr float h = 0.0035f;
    return (sample(q.x, q.y) + sample(q.x + h, q.y) + sample(q.x - h, q.y) + sample(q.x, q.y + h) +
            sample(q.x, q.y - h)) /
           5.0f;
  };
  auto emitCapVert = [&](V2 q, float raise, uint8_t tag) {
    Vert vert;
    vert.pos = C + v * q.x + u * q.y + outward * raise;
    vert.rest = applyPoint(inv, vert.pos);
    vert.nrm = restOut;
    vert.uv = uvOf(q);
    vert.bone[0] = static_cast<uint8_t>(bone);
    vert.weight[0] = 1.0f;
    vert.tag = tag;
    vert.onCut = 0;
    mesh.verts.push_back(vert);
    return static_cast<uint32_t>(mesh.verts.size() - 1);
  };

  const uint32_t centre = emitCapVert({0.0f, 0.0f}, relief({0.0f, 0.0f}) + 0.002f, kCapTag);
  std::vector<uint32_t> ring(static_cast<std::size_t>(kCapRings * kCapRays));
  auto ringAt = [&](int j, int k) -> uint32_t& {
    return ring[static_cast<std::size_t>((j - 1) * kCapRays + ((k % kCapRays + kCapRays) % kCapRays))];
  };
  for (int j = 1; j <= kCapRings; ++j) {
    const float f = detail::ringFraction(j);
    float w = 4.0f * (f - 0.75f);
    w = w > 0.0f ? w : 0.0f;
    for (int k = 0; k < kCapRays; ++k) {
      const V2 q = B[k] * f;
      const float raise = Dk[k] * w * w + (1.0f - w) * (relief(q) + 0.002f);
      ringAt(j, k) = emitCapVert(q, raise, kCapTag);
    }
  }

  auto tri = [&](uint32_t a, uint32_t b, uint32_t c) {
    const V3 pa = mesh.verts[a].pos;
    const bool facing = dot(cross(mesh.verts[b].pos - pa, mesh.verts[c].pos - pa), outward) >= 0.0f;
    mesh.tris.push_back(facing ? Tri{{a, b, c}, mat} : Tri{{a, c, b}, mat});
  };
  for (int k = 0; k < kCapRays; ++k) tri(centre, ringAt(1, k), ringAt(1, k + 1));
  for (int j = 1; j < kCapRings; ++j)
    for (int k = 0; k < kCapRays; ++k) {
      const uint32_t a = ringAt(j, k), b = ringAt(j, k + 1), a2 = ringAt(j + 1, k), b2 = ringAt(j + 1, k + 1);
      tri(a, a2, b2);
      tri(a, b2, b);
    }
  // The stitch is not among the steps made faster: both builders share it.
  detail::stitchRim(
      mesh, loop, firstTri, P, R, B, C, outward, [&](int k) { return ringAt(kCapRings, k); },
      [&](V2 q, float raise) { return emitCapVert(q, raise, kCapTag); }, tri);

  // Area-weighted normals from the cap's own triangles: the rim copies take the cap's normal.
  std::vector<V3> sum(mesh.verts.size() - firstVert, V3{0.0f, 0.0f, 0.0f});
  for (std::size_t t = firstTri; t < mesh.tris.size(); ++t) {
    const uint32_t* c = mesh.tris[t].v;
    const V3 p0 = mesh.verts[c[0]].pos;
    const V3 nn = cross(mesh.verts[c[1]].pos - p0, mesh.verts[c[2]].pos - p0);
    for (int k = 0; k < 3; ++k)
      if (c[k] >= firstVert) sum[c[k] - firstVert] += nn;
  }
  for (std::size_t i = 0; i < sum.size(); ++i)
    if (length(sum[i]) > 1e-12f) mesh.verts[firstVert + i].nrm = norm(applyDir(inv, norm(sum[i])));
}

}  // namespace reference_cap
