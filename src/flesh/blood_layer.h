// Blood layers: decals of blood running down the skin from a wound.
//
// The skin triangles round the wound are copied into new triangles that float 2.2 mm above the
// skin, with texture coordinates from a planar projection whose vertical axis runs downhill.
// The layer record keeps each decal vertex's place in that projection, so the stain can be
// laid out again for any growth value without new geometry (bloodUv).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "flesh/mesh.h"
#include "flesh/vecmath.h"

namespace flesh {

struct BloodSpec {
  V3 point;          // centre of the stain (the wound point), posed space
  V3 normal;         // surface normal there
  V3 up;             // the world's up in posed space; the stain runs along its reverse
  float r1 = 0.0f;   // width of the stain at full growth, metres
  float r2 = 0.0f;   // length of the run at full growth, metres
  uint8_t flip = 0;  // nonzero mirrors the texture across the run
  int16_t mat = 0;   // material of the decal triangles
};

struct BloodLayer {
  std::vector<uint32_t> verts;  // the decal's own vertices in the mesh, in the order made
  std::vector<V2> planar;       // per entry of verts: x across the run, y down it, metres
  float r1 = 0.0f;
  float r2 = 0.0f;
  uint8_t flip = 0;
  uint8_t bruise = 0;  // nonzero: the bruise-strip mapping; set by the caller
  float stage = 7.0f;  // bruise-strip cell at full growth, 0 to 7; set by the caller
};

// Texture coordinate of a point of the stain's plane for growth s (0 to 1).
//
// Plain mapping: at s = 1 the stain spans r1 across and r2 along the run, its top edge 0.12 of
// its length above the wound. Bruise-strip mapping: eight square cells side by side, the cell
// chosen by stage and growth.
inline V2 bloodUv(BloodLayer const& layer, V2 planar, float s) {
  auto clamp = [](float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); };
  if (layer.bruise == 0) {
    const float sx = (0.55f * s + 0.45f) * layer.r1;
    const float sy = (0.88f * s + 0.12f) * layer.r2;
    const float du = planar.x / sx;
    return {layer.flip ? 0.5f - du : 0.5f + du, 0.12f + planar.y / sy};
  }
  const float c = 2.5f * s < 1.0f ? 0.72f + 0.7f * s : 1.0f;
  const float cell = layer.stage * s + 0.5f;
  // The integer part, at most 7; a cell below 0 (or not a number) is the first.
  const int k = cell >= 1.0f ? (cell >= 7.0f ? 7 : static_cast<int>(cell)) : 0;
  return {(static_cast<float>(k) + 0.5f + clamp(planar.x / (2.0f * c), -0.47f, 0.47f)) / 8.0f,
          0.5f + clamp(planar.y / (2.0f * c), -0.47f, 0.47f)};
}

namespace detail {

// A vertex that may lie under a blood decal: where it falls in the decal's plane and in the
// full-size stain, and its copy in the decal.
struct BloodEligible {
  V2 planar;
  V2 full;
  uint32_t copy;  // its decal vertex, kNone until made
  int8_t facing;  // -1 not asked yet, else whether the skin there faces the stain's side
};

}  // namespace detail

// The working storage of addBlood(), kept by a caller that lays many layers (one per thread or
// job slot) so that each call reuses the buffers of the one before instead of allocating and
// touching fresh memory. Its contents between calls mean nothing.
struct BloodScratch {
  std::vector<uint32_t> slot;
  std::vector<uint8_t> where;
  std::vector<detail::BloodEligible> eligible;
};

// Lays a blood decal on the mesh round spec.point: appends the decal's vertices and triangles,
// fills `layer` afresh (its r1, r2, flip from the request; bruise and stage as the caller set
// them) and returns true when the layer got a vertex. Triangles of a material whose entry of
// `mask` is true are never copied; materials beyond the mask are allowed. The texture
// coordinates are laid out for `growth`, while the geometry covers the full-size stain.
// `scratch`, when given, lends its storage; the result is the same without it.
inline bool addBlood(Mesh& mesh, std::vector<Mat> const& mats, BloodSpec const& spec,
                     std::vector<bool> const& mask, float growth, BloodLayer& layer,
                     BloodScratch* scratch = nullptr) {
  // Frame: v runs downhill in the skin's plane, u across.
  const V3 n = norm(spec.normal);
  const V3 down = -spec.up;
  V3 g = down - n * dot(down, n);
  // Skin facing almost straight up or down has no downhill: any direction in the plane will do.
  if (!(length(g) >= 0.15f))
    g = std::fabs(n.z) < 0.9f ? cross(n, {0.0f, 0.0f, 1.0f}) : cross(n, {1.0f, 0.0f, 0.0f});
  const V3 v = norm(g);
  const V3 u = cross(n, v);
  const float reach = 1.05f * std::fmax(spec.r1, spec.r2) + 0.05f;

  // Layer reset, keeping the vectors' storage.
  layer.r1 = spec.r1;
  layer.r2 = spec.r2;
  layer.flip = spec.flip;
  layer.verts.clear();
  layer.planar.clear();

  // Eligible vertices, their planar coordinates and where they fall in the full-size
  // stain (the selection test of step 5, worked out once per vertex).
  auto fullUv = [&](V2 p) {
    if (layer.bruise == 0) {
      const float du = p.x / layer.r1;
      return V2{layer.flip ? 0.5f - du : 0.5f + du, 0.12f + p.y / layer.r2};
    }
    // At full size a bruise is its stage's cell, which always lies inside the square.
    return bloodUv(layer, p, 1.0f);
  };
  // Only the vertices within the reach and the height band can be eligible: one entry each,
  // found through `slot`. The reach test on the squared distance only skips what the test on
  // the length would skip too (its slack lies far beyond any rounding), so the length decides
  // as before. Whether a vertex faces the right way is asked only of the corners of the
  // triangles that overlap the stain, once: it decides nothing for the others.
  constexpr uint32_t kNone = 0xFFFFFFFFu;
  using Eligible = detail::BloodEligible;
  BloodScratch own;  // empty: it allocates only when no scratch is lent
  BloodScratch& w = scratch ? *scratch : own;
  const std::size_t vertCount = mesh.verts.size();
  // Per vertex, one byte says whether it is eligible and, when it is, which sides of the unit
  // square its full-size coordinate lies beyond (a coordinate that is not a number lies beyond
  // both of its sides): a triangle is looked at only when its three corners are eligible and not
  // all beyond one side, and both come from three bytes. Only eligible vertices have a slot.
  constexpr uint8_t kOut = 16;
  std::vector<uint32_t>& slot = w.slot;
  slot.resize(vertCount);
  std::vector<uint8_t>& where = w.where;
  where.assign(vertCount, kOut);
  std::vector<Eligible>& eligible = w.eligible;
  eligible.clear();
  const float reach2 = reach * reach * 1.0001f;
  for (std::size_t i = 0; i < vertCount; ++i) {
    const Vert& vert = mesh.verts[i];
    const V3 d = vert.pos - spec.point;
    if (d.x * d.x + d.y * d.y + d.z * d.z > reach2) continue;
    if (!(length(d) <= reach)) continue;
    const float h = dot(n, d);
    if (!(h >= -0.22f && h <= 0.12f)) continue;
    const V2 planar{dot(d, u), dot(d, v)};
    const V2 full = fullUv(planar);
    slot[i] = static_cast<uint32_t>(eligible.size());
    where[i] = static_cast<uint8_t>((full.x >= 0.0f ? 0 : 1) | (full.x <= 1.0f ? 0 : 2) |
                                    (full.y >= 0.0f ? 0 : 4) | (full.y <= 1.0f ? 0 : 8));
    eligible.push_back({planar, full, kNone, -1});
  }
  auto faces = [&](uint32_t i) {
    Eligible& e = eligible[slot[i]];
    if (e.facing < 0) e.facing = dot(norm(skinnedNormal(mats, mesh.verts[i])), n) >= -0.35f ? 1 : 0;
    return e.facing != 0;
  };

  // Triangles under the full-size stain.
  auto layerVert = [&](uint32_t i) {
    Eligible& e = eligible[slot[i]];
    if (e.copy != kNone) return e.copy;
    Vert c = mesh.verts[i];
    c.rest = c.rest + norm(c.nrm) * 0.0022f;
    V3 p{0.0f, 0.0f, 0.0f};
    float sum = 0.0f;
    for (int s = 0; s < 4; ++s)
      if (c.weight[s] > 0.0f) {
        p += applyPoint(mats[c.bone[s]], c.rest) * c.weight[s];
        sum += c.weight[s];
      }
    c.pos = sum > 0.0f ? p * (1.0f / sum) : c.rest;
    c.uv = {0.0f, 0.0f};
    c.onCut = 0;
    const uint32_t index = static_cast<uint32_t>(mesh.verts.size());
    mesh.verts.push_back(c);
    layer.verts.push_back(index);
    layer.planar.push_back(e.planar);
    e.copy = index;
    return index;
  };
  const std::size_t triCount = eligible.empty() ? 0 : mesh.tris.size();
  const uint8_t* at = where.data();
  for (std::size_t t = 0; t < triCount; ++t) {
    const Tri& tri = mesh.tris[t];  // read before the decal's triangle goes onto the list
    const uint8_t a = at[tri.v[0]], b = at[tri.v[1]], c = at[tri.v[2]];
    // Every corner eligible, and the corners' box overlaps the unit square.
    if (((a | b | c) & kOut) || (a & b & c)) continue;
    if (tri.mat >= 0 && static_cast<std::size_t>(tri.mat) < mask.size() &&
        mask[static_cast<std::size_t>(tri.mat)])
      continue;
    if (!faces(tri.v[0]) || !faces(tri.v[1]) || !faces(tri.v[2])) continue;
    Tri decal;
    decal.v[0] = layerVert(tri.v[0]);
    decal.v[1] = layerVert(tri.v[1]);
    decal.v[2] = layerVert(tri.v[2]);
    decal.mat = spec.mat;
    mesh.tris.push_back(decal);
  }

  // Texture coordinates for the growth asked for.
  for (std::size_t j = 0; j < layer.verts.size(); ++j)
    mesh.verts[layer.verts[j]].uv = bloodUv(layer, layer.planar[j], growth);
  return !layer.verts.empty();
}

}  // namespace flesh
