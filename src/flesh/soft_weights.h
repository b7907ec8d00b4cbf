// Soft-tissue weights: part of the skin of the belly and the chest handed to three soft bones
// that the game's animation never moves (201 in front of the belly under bone 2, 301 and 302
// on the two sides of the chest under bone 3), so that springs can make that skin sway.
//
// Everything is measured in rest space from the bones' rest origins: an up axis from the root
// to the chest, a forward axis from the feet, a side axis across them.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "flesh/mesh.h"
#include "flesh/vecmath.h"

namespace flesh {

struct SoftResult {
  bool ok = false;
  // Skeleton indices of the game bones 201, 301, 302, 6, 7, 44, 54; -1 where missing.
  int32_t bones[7] = {-1, -1, -1, -1, -1, -1, -1};
  // Per bone of `bones`: coupling of the tissue to the body's acceleration, also its reach.
  float drive[7] = {0, 0, 0, 0, 0, 0, 0};
  float fat = 0.0f;     // 0..1, how far the belly sticks out beyond the chest
  float female = 0.0f;  // 1 for the female flag, else 0
  int32_t count = 0;    // vertices given soft weight
};

namespace detail {

inline float smoothstep01(float x) {
  x = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
  return x * x * (3.0f - 2.0f * x);
}

// Hands every positive slot on bone `from` back to the vertex's (last) positive slot on bone
// `to`, or renames it to `to` when the vertex has none.
inline void mergeInto(Vert& v, uint8_t from, uint8_t to) {
  for (int i = 0; i < 4; ++i) {
    if (!(v.weight[i] > 0.0f) || v.bone[i] != from) continue;
    int target = -1;
    for (int j = 0; j < 4; ++j)
      if (j != i && v.weight[j] > 0.0f && v.bone[j] == to) target = j;
    if (target >= 0) {
      v.weight[target] += v.weight[i];
      v.weight[i] = 0.0f;
    } else {
      v.bone[i] = to;
    }
  }
}

// Moves the share f (at most 0.9) of the vertex's weight on bone a to bone b.
inline void transferShare(Vert& v, float f, uint8_t a, uint8_t b) {
  int sa = -1, sb = -1, freeSlot = -1;
  for (int i = 0; i < 4; ++i) {
    if (v.weight[i] > 0.0f) {
      if (v.bone[i] == a) sa = i;
      if (v.bone[i] == b) sb = i;
    } else if (freeSlot < 0) {
      freeSlot = i;
    }
  }
  if (sa < 0) return;
  const float amount = std::fmin(f, 0.9f) * v.weight[sa];
  if (!(amount > 0.005f)) return;
  if (sb >= 0) {
    v.weight[sa] -= amount;
    v.weight[sb] += amount;
  } else if (freeSlot >= 0) {
    v.bone[freeSlot] = b;
    v.weight[freeSlot] = amount;
    v.weight[sa] -= amount;
  } else if (v.weight[sa] - amount < 0.02f) {
    // No slot to share: a sliver left on the torso goes over whole.
    v.bone[sa] = b;
  }
}

}  // namespace detail

// Prepares the mesh for soft-tissue sway: measures the belly, moves part of the torso weight of
// belly and chest vertices onto the soft bones and recomputes their posed positions through
// `mats`. Running it again gives the same weights: earlier soft weight is handed back first.
// `boneMap` maps game bone ids to skeleton indices. On a failed call (a bone missing, a
// degenerate body frame) the mesh is left unchanged and only ok, bones, fat, female and count
// are meaningful.
inline SoftResult softWeights(Mesh& mesh, std::vector<Mat> const& mats, std::map<int, int> const& boneMap,
                              Skeleton const& skeleton, bool female) {
  SoftResult res;
  static constexpr int kResultIds[7] = {201, 301, 302, 6, 7, 44, 54};
  static constexpr int kBodyIds[12] = {1, 2, 3, 4, 5, 8, 41, 42, 43, 51, 52, 53};

  // A bone the map names must exist in the skeleton and the matrices, and fit a vertex slot.
  auto lookup = [&](int id) {
    const auto it = boneMap.find(id);
    if (it == boneMap.end()) return -1;
    const int index = it->second;
    if (index < 0 || index > 255 || static_cast<std::size_t>(index) >= skeleton.bones.size() ||
        static_cast<std::size_t>(index) >= mats.size())
      return -1;
    return index;
  };
  bool complete = true;
  for (int i = 0; i < 7; ++i) {
    res.bones[i] = lookup(kResultIds[i]);
    if (res.bones[i] < 0) complete = false;
  }
  for (int id : kBodyIds)
    if (lookup(id) < 0) complete = false;
  if (!complete) return res;

  auto P = [&](int id) {
    return inverse(skeleton.bones[static_cast<std::size_t>(lookup(id))].invBind).origin;
  };
  const V3 p1 = P(1);

  // Body frame. A root and chest at one point give no height to measure against.
  const V3 upSpan = P(4) - p1;
  const float L = length(upSpan);
  if (!(L > 1e-9f)) return res;
  const V3 up = upSpan * (1.0f / L);
  V3 f = (P(44) - P(43)) + (P(54) - P(53));
  f = f - up * dot(f, up);
  const float fl = length(f);
  if (!(fl >= 0.01f)) return res;
  const V3 fwd = f * (1.0f / fl);
  V3 side = cross(up, fwd);
  const float s = dot(P(41) - p1, side) > 0.0f ? 1.0f : -1.0f;
  side = side * s;

  // Fat measure: how far the belly stands out in front of the chest, near the mid-plane.
  float belly = 0.0f, chest = 0.0f;
  for (const Vert& v : mesh.verts) {
    const V3 r = v.rest - p1;
    const float h = dot(r, up) / L;
    if (!(std::fabs(dot(r, side)) <= 0.13f && h > 0.2f)) continue;
    const float d = dot(r, fwd);
    if (h < 0.45f && d > belly) belly = d;
    if (h > 0.62f && h < 0.8f && d > chest) chest = d;
  }
  const float fatRaw = (belly - std::fmax(1.05f * chest, 0.19f)) / 0.06f;
  res.fat = fatRaw < 0.0f ? 0.0f : (fatRaw > 1.0f ? 1.0f : fatRaw);

  res.drive[0] = 0.25f + 0.4f * res.fat;
  res.drive[1] = res.drive[2] = 0.15f + 0.2f * res.fat + (female ? 0.3f : 0.0f);
  res.drive[3] = res.drive[4] = 0.6f + 0.8f * res.fat;
  res.drive[5] = res.drive[6] = 0.45f + 0.8f * res.fat;
  res.female = female ? 1.0f : 0.0f;

  const uint8_t b1 = static_cast<uint8_t>(lookup(1)), b2 = static_cast<uint8_t>(lookup(2)),
                b3 = static_cast<uint8_t>(lookup(3));
  const uint8_t belly201 = static_cast<uint8_t>(res.bones[0]), left301 = static_cast<uint8_t>(res.bones[1]),
                right302 = static_cast<uint8_t>(res.bones[2]);

  int count = 0;
  for (Vert& v : mesh.verts) {
    // Earlier soft weight goes back to the torso, so a mesh can be processed again.
    detail::mergeInto(v, belly201, b2);
    detail::mergeInto(v, left301, b3);
    detail::mergeInto(v, right302, b3);

    const V3 r = v.rest - p1;
    const float a = dot(r, up);
    const float h = a / L;
    const V3 p = r - up * a;
    const float pl = length(p);
    const float c = pl > 1e-4f ? dot(p, fwd) / pl : 0.0f;
    // As the side axis already carries s, this is the offset along up x fwd itself.
    const float sd = dot(p, side) * s;

    float torso = 0.0f;
    for (int i = 0; i < 4; ++i)
      if (v.weight[i] > 0.0f && (v.bone[i] == b1 || v.bone[i] == b2 || v.bone[i] == b3)) torso += v.weight[i];
    if (torso > 0.5f) {
      const float band = h < 0.2f ? detail::smoothstep01((h - 0.02f) / 0.18f)
                                  : 1.0f - detail::smoothstep01((h - 0.42f) / 0.16f);
      const float V = 0.8f * band * detail::smoothstep01((c + 0.35f) / 0.8f);
      const float band2 = h < 0.6f ? detail::smoothstep01((h - 0.5f) / 0.1f)
                                   : 1.0f - detail::smoothstep01((h - 0.78f) / 0.1f);
      const float W = 0.75f * detail::smoothstep01((std::fabs(sd) - 0.015f) / 0.035f) * band2 *
                      detail::smoothstep01((c - 0.15f) / 0.5f);
      if (V > 0.0f) detail::transferShare(v, V, b2, belly201);
      if (W > 0.0f) detail::transferShare(v, W, b3, sd > 0.0f ? right302 : left301);
      if (V > 0.0f || W > 0.0f) ++count;
    }

    V3 pos{0.0f, 0.0f, 0.0f};
    float sum = 0.0f;
    for (int i = 0; i < 4; ++i)
      if (v.weight[i] > 0.0f) {
        pos += applyPoint(mats[v.bone[i]], v.rest) * v.weight[i];
        sum += v.weight[i];
      }
    v.pos = sum > 0.0f ? pos * (1.0f / sum) : v.rest;
  }

  res.ok = true;
  res.count = count;
  return res;
}

}  // namespace flesh
