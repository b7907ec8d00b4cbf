// The dent as it was first written, kept unchanged: the library's dent must press every mesh
// to the same bits as this does (dent_reference_test.cpp).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "flesh/dent.h"

namespace dent_reference {

using namespace flesh;

namespace frozen {

inline float dentCurve(float t) { return t * t * (3.0f - 2.0f * t); }

// Key of a posed position on a half-millimetre grid: vertices at one position (the seams of a
// game mesh) share it. x in bits 0-20, y in 21-41, z in 42-62, each the low 21 bits of its
// rounded coordinate. A position that cannot be rounded gets a key of its own from its index
// (bit 63 set), so it shares with nothing.
inline uint64_t groupKey(V3 p, std::size_t index) {
  int64_t x, y, z;
  if (!flesh::detail::roundScaled(p.x, 2000.0, x) || !flesh::detail::roundScaled(p.y, 2000.0, y) ||
      !flesh::detail::roundScaled(p.z, 2000.0, z))
    return (1ull << 63) | static_cast<uint64_t>(index);
  constexpr uint64_t kLow21 = (1ull << 21) - 1;
  return (static_cast<uint64_t>(x) & kLow21) | ((static_cast<uint64_t>(y) & kLow21) << 21) |
         ((static_cast<uint64_t>(z) & kLow21) << 42);
}

// A summed face normal made unit: long enough, it is normalised; merely tiny, it is (0, 0, 1);
// nothing at all, it is the vertex's own normal.
inline V3 unitOr(V3 v, V3 fallback) {
  const float len = length(v);
  if (len > 1e-9f) return v * (1.0f / len);
  if (len > 1e-12f) return {0.0f, 0.0f, 1.0f};
  return fallback;
}

}  // namespace frozen

// Presses the dent or crush into the mesh in place and returns the number of vertices moved.
// Posed positions change; moved vertices get their rest positions and normals back through
// their bones, and their neighbours new rest normals. When log is set, one line is appended.
inline int dent(Mesh& mesh, std::vector<Mat> const& mats, DentSpec const& spec, std::string* log) {
  const bool crush = spec.crushed != 0;

  const V3 n = norm(spec.dir);
  V3 k = norm(spec.inward);
  if (dot(n, k) > -0.3f) k = -n;
  V3 U = spec.axisU - n * dot(spec.axisU, n);
  if (!(length(U) >= 0.1f))
    U = std::fabs(n.z) < 0.9f ? cross(n, {0.0f, 0.0f, 1.0f}) : cross(n, {1.0f, 0.0f, 0.0f});
  U = norm(U);
  const V3 V = cross(n, U);
  const float reach = 1.5f * std::fmax(spec.halfU, spec.halfV) + 0.01f;

  // Refinement within a vertex budget: at most 5000 new vertices, 34000 in all.
  {
    const std::size_t budget = std::min<std::size_t>(mesh.verts.size() + 5000, 34000);
    const int passes = crush ? 3 : 4;
    const float edge = std::fmax((crush ? 0.3f : 0.28f) * std::fmin(spec.halfU, spec.halfV), 0.006f);
    flesh::detail::RefineScratch scratch;
    for (int pass = 0; pass < passes && mesh.verts.size() < budget; ++pass)
      if (flesh::detail::splitNear(mesh, spec.centre, reach, edge, scratch) == 0) break;
  }

  const std::size_t count = mesh.verts.size();

  // Bone mask, for dents only: a blow on an arm leaves the torso beside it alone, while a
  // weight crushes whatever lies under it.
  bool useMask = false;
  bool mask[256] = {};
  if (!crush && count > 0) {
    float best = 1e9f;
    int bone = -1;
    for (const Vert& v : mesh.verts) {
      const float dist = length(v.pos - spec.centre);
      if (dist < best) {
        best = dist;
        bone = v.bone[heaviestSlot(v)];
      }
    }
    if (bone >= 0) {
      useMask = true;
      mask[bone] = true;
      for (const Vert& v : mesh.verts) {
        if (!(length(v.pos - spec.centre) <= 2.0f * reach)) continue;
        bool shares = false;
        for (int i = 0; i < 4; ++i)
          if (v.bone[i] == bone && v.weight[i] > 0.05f) shares = true;
        if (!shares) continue;
        for (int i = 0; i < 4; ++i)
          if (v.weight[i] > 0.05f) mask[v.bone[i]] = true;
      }
    }
  }

  // Deformation of the posed positions.
  std::vector<V3> before(count);
  std::vector<float> dist2(count);  // squared distance of each vertex from the centre, before
  for (std::size_t i = 0; i < count; ++i) {
    before[i] = mesh.verts[i].pos;
    const V3 d = before[i] - spec.centre;
    dist2[i] = dot(d, d);
  }
  std::vector<uint8_t> moved(count, 0);
  const Noise noise(spec.seed);
  const float reach2 = 2.2f * reach * reach;
  int movedCount = 0;
  struct Move {
    uint32_t vertex;
    V3 disp;
  };
  std::vector<Move> moves;
  for (std::size_t i = 0; i < count; ++i) {
    Vert& v = mesh.verts[i];
    if (!(dist2[i] <= reach2)) continue;
    const V3 d = v.pos - spec.centre;
    if (useMask && !mask[v.bone[heaviestSlot(v)]]) continue;
    const float a = dot(d, U) / spec.halfU;
    const float b = dot(d, V) / spec.halfV;
    const float h = dot(d, n);
    V3 disp;
    if (crush) {
      const float ta = (1.25f - std::fabs(a)) / 0.35f;
      const float wa = frozen::dentCurve(ta < 0.0f ? 0.0f : (ta > 1.0f ? 1.0f : ta));
      const float g = 2.0f * (1.3f - std::fabs(b));
      if (!(g > 0.0f)) continue;
      const float w = wa * frozen::dentCurve(std::fmin(g, 1.0f));
      if (!(w > 0.0f)) continue;
      if (!(h > -spec.depth)) continue;
      const float c = (spec.depth + h) * spec.crush * w;
      // The skin pressed flat is squeezed out sideways, away from the centre line.
      float side = 0.45f * c;
      if (a < 0.0f) side = -side;
      if (1.5f * std::fabs(a) < 1.0f) side *= 1.5f * std::fabs(a);
      disp = n * -c + U * side + n * (0.08f * c * noise.at(v.pos * 60.0f));
    } else {
      if (dot(norm(skinnedNormal(mats, v)), n) < -0.1f && h < -1.2f * spec.depth) continue;
      const float e = std::fmin(h / (2.0f * spec.depth + 0.015f) + 1.0f, 1.0f);
      if (!(e > 0.0f)) continue;
      const float theta = std::atan2(b, a);
      const float r = (1.0f + 0.12f * noise.at({2.0f * std::cos(theta), 2.0f * std::sin(theta), 0.7f})) *
                      std::sqrt(a * a + b * b);
      const float q = (1.0f - r) / 0.45f;
      float P = q >= 1.0f ? 1.0f : (q > 0.0f ? frozen::dentCurve(q) : 0.0f);
      if (spec.bumps > 0.0f && P > 0.0f) P *= 1.0f + spec.bumps * noise.at({3.1f * a, 3.1f * b, 5.0f});
      const float L = (r > 1.0f && r < 1.4f) ? std::sin((r - 1.0f) * 3.14159f / 0.4f) * spec.rim : 0.0f;
      disp = (k * P + n * L) * (spec.depth * e);
    }
    if (!(dot(disp, disp) >= 1e-10f)) continue;
    moves.push_back({static_cast<uint32_t>(i), disp});
  }

  // Vertices at one place (the two sides of a seam, each with its own normal) move as one,
  // with the move of the first of them that moves, or the seam would tear open. (A crush moves
  // by position alone, so it moves them alike anyway.)
  if (!crush) {
    flesh::detail::KeyMap first(moves.size() + 16);
    std::vector<uint32_t> moveOf(count, flesh::detail::KeyMap::kEmpty);
    for (std::size_t k = 0; k < moves.size(); ++k) moveOf[moves[k].vertex] = static_cast<uint32_t>(k);
    uint64_t key;
    bool shared = false;
    for (std::size_t k = 0; k < moves.size(); ++k)
      if (flesh::detail::weldKey(mesh.verts[moves[k].vertex].rest, key) &&
          first.insert(key, static_cast<uint32_t>(k)) != k)
        shared = true;
    // A place where some vertex moved and another did not: the other takes the move too.
    for (std::size_t i = 0; i < count; ++i) {
      if (!(dist2[i] <= reach2) || !flesh::detail::weldKey(mesh.verts[i].rest, key)) continue;
      const uint32_t k = first.find(key);
      if (k == flesh::detail::KeyMap::kEmpty) continue;
      if (moveOf[i] == flesh::detail::KeyMap::kEmpty) {
        moveOf[i] = static_cast<uint32_t>(moves.size());
        moves.push_back({static_cast<uint32_t>(i), moves[k].disp});
      } else if (shared) {
        moves[moveOf[i]].disp = moves[k].disp;
      }
    }
  }
  for (const Move& mv : moves) {
    mesh.verts[mv.vertex].pos += mv.disp;
    moved[mv.vertex] = 1;
    ++movedCount;
  }

  // Groups of vertices at one position, and the faces round the moved ones. Only the
  // groups that a correction reaches are numbered: a group is moved when one of its vertices
  // moved, every group of a triangle with a corner in a moved group is touched, and the
  // faces round touched groups are summed, before and after the move.
  if (movedCount > 0) {
    constexpr uint32_t kNone = flesh::detail::KeyMap::kEmpty;
    // Keys are made only where a group can reach: a vertex that shares a cell of the grid with
    // another lies within the cell's diagonal (0.87 mm) of it.
    std::vector<uint64_t> key(count);
    std::vector<uint8_t> keyed(count, 0);
    auto keyOf = [&](std::size_t i) {
      if (!keyed[i]) {
        key[i] = frozen::groupKey(before[i], i);
        keyed[i] = 1;
      }
      return key[i];
    };
    const float movedReach = std::sqrt(reach2) + 0.001f;
    const float movedReach2 = movedReach * movedReach;
    // Every vertex that moved lies within the reach: their keys first, all at once.
    for (std::size_t i = 0; i < count; ++i)
      if (dist2[i] <= movedReach2) {
        key[i] = frozen::groupKey(before[i], i);
        keyed[i] = 1;
      }
    flesh::detail::KeyMap movedKeys(static_cast<std::size_t>(movedCount));
    for (std::size_t i = 0; i < count; ++i)
      if (moved[i]) movedKeys.insert(key[i], 0);
    std::vector<uint8_t> inMoved(count, 0);
    for (std::size_t i = 0; i < count; ++i)
      if (dist2[i] <= movedReach2) inMoved[i] = movedKeys.find(key[i]) != kNone;

    flesh::detail::KeyMap touched(4 * static_cast<std::size_t>(movedCount));
    uint32_t groups = 0;
    float touched2 = 0.0f;  // the farthest touched corner's squared distance
    for (const Tri& t : mesh.tris) {
      if (!inMoved[t.v[0]] && !inMoved[t.v[1]] && !inMoved[t.v[2]]) continue;
      for (uint32_t c : t.v) {
        if (touched.insert(keyOf(c), groups) == groups) ++groups;
        if (dist2[c] > touched2) touched2 = dist2[c];
      }
    }
    const float touchedReach = std::sqrt(touched2) + 0.001f;
    const float touchedReach2 = touchedReach * touchedReach;
    std::vector<uint32_t> group(count, kNone);
    for (std::size_t i = 0; i < count; ++i)
      if (dist2[i] <= touchedReach2) group[i] = touched.find(keyOf(i));

    std::vector<V3> sumBefore(groups), sumAfter(groups);
    for (const Tri& t : mesh.tris) {
      const uint32_t a = t.v[0], b = t.v[1], c = t.v[2];
      if (group[a] == kNone && group[b] == kNone && group[c] == kNone) continue;
      const V3 fb = cross(before[b] - before[a], before[c] - before[a]);
      const V3 fa = cross(mesh.verts[b].pos - mesh.verts[a].pos, mesh.verts[c].pos - mesh.verts[a].pos);
      for (uint32_t corner : t.v) {
        const uint32_t g = group[corner];
        if (g == kNone) continue;
        sumBefore[g] += fb;
        sumAfter[g] += fa;
      }
    }

    // Normals: each vertex's own normal turned as the faces round its position turned.
    for (std::size_t i = 0; i < count; ++i) {
      const uint32_t g = group[i];
      if (g == kNone) continue;
      Vert& v = mesh.verts[i];
      const Mat M = blendedMatrix(mats, v);
      const V3 ns = norm(applyDir(M, v.nrm));
      V3 A = frozen::unitOr(sumBefore[g], ns);
      V3 B = frozen::unitOr(sumAfter[g], ns);
      if (dot(A, ns) < 0.0f) {
        A = -A;
        B = -B;
      }
      const V3 m = norm(ns + (B - A) * 1.15f);
      if (moved[i]) {
        setRestPosed(mats, v, v.pos, m);
      } else if (std::fabs(det3(M)) >= 0.45f) {
        v.nrm = norm(applyDir(inverse(M), m));
      }
    }
  }

  if (log) {
    char line[120];
    std::snprintf(line, sizeof line, "%s %.0fx%.0f cm, %.1f cm deep: %d vertices\n",
                  crush ? "crushed" : "dent", static_cast<double>(200.0f * spec.halfU),
                  static_cast<double>(200.0f * spec.halfV), static_cast<double>(100.0f * spec.depth),
                  movedCount);
    log->append(line);
  }
  return movedCount;
}

}  // namespace dent_reference
