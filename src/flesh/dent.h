// Dents and crushes: a blow or a weight pressed into a skinned mesh.
//
// The skin round the impact is refined, the posed positions inside an elliptical footprint are
// moved (a rounded dent with a raised ridge round it, or a flat crush that bulges sideways),
// and the normals of everything next to a moved vertex are corrected by how the faces round it
// turned, so the shading follows the new shape.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "flesh/keymap.h"
#include "flesh/local_refine.h"
#include "flesh/mesh.h"
#include "flesh/noise.h"
#include "flesh/vecmath.h"

namespace flesh {

// One dent or crush, posed space, metres. The defaults are those of a plain blow.
struct DentSpec {
  V3 centre;                   // impact point on the skin
  V3 dir;                      // outward surface normal there
  V3 inward;                   // the way a dent pushes; taken as -dir unless it points inward
  V3 axisU{1.0f, 0.0f, 0.0f};  // reference for the footprint's first axis (its part across dir)
  float halfU = 0.04f;         // half-length of the footprint along the first axis, > 0
  float halfV = 0.03f;         // half-length along the second axis, > 0
  float depth = 0.015f;
  float rim = 0.12f;    // height of the ridge round a dent, as a fraction of depth
  float bumps = 0.0f;   // lumpiness of a dent's floor, 0 none
  uint8_t crushed = 0;  // nonzero: crush instead of dent
  float crush = 0.78f;  // strength of a crush
  uint32_t seed = 1;    // noise seed
};

namespace detail {

inline float dentCurve(float t) { return t * t * (3.0f - 2.0f * t); }

// Key of a posed position on a half-millimetre grid: vertices at one position (the seams of a
// game mesh) share it. x in bits 0-20, y in 21-41, z in 42-62, each the low 21 bits of its
// rounded coordinate. A position that cannot be rounded gets a key of its own from its index
// (bit 63 set), so it shares with nothing.
inline uint64_t groupKey(V3 p, std::size_t index) {
  int64_t x, y, z;
  if (!roundScaled(p.x, 2000.0, x) || !roundScaled(p.y, 2000.0, y) || !roundScaled(p.z, 2000.0, z))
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

// The places of the skin a dent's moves must keep apart. Rest positions weld on the 0.05 mm
// grid, and every later cut, hole and island search knows the skin's shape only through those
// welds. A blow deeper than the part is thick drags skin past the far side that it spares, so
// the skin folds over itself, and a moved vertex can come to rest in the weld cell of skin it
// was not joined to: welded, edges there are used four times, or once. Refined skin holds
// vertices a fraction of a cell apart in cells of their own (where it is stretched, and on a
// thin part's rim), and a move that rounds two of those into one cell folds it just as surely.
// So, before the rest positions are refreshed, the moves are checked against the welds as they
// were: where the welded edges round a cell that places apart before now share are used
// otherwise than before, the moves into that cell are taken back, until none is left, and the
// skin stays where it was there. Left as they are: joins that keep every edge's use (a pinch of
// places far apart on the skin, an edge pressed to a point).
struct PlaceCheck {
  struct Entry {
    uint32_t vertex;
    uint64_t was, now;  // weld keys before and after, or a key of the vertex's own (bit 63)
  };
  struct Edge {
    uint64_t lo, hi;  // its ends' keys, the lower first
    bool operator<(Edge const& o) const { return lo != o.lo ? lo < o.lo : hi < o.hi; }
    bool operator==(Edge const& o) const { return lo == o.lo && hi == o.hi; }
    bool operator!=(Edge const& o) const { return !(*this == o); }
  };
  struct Use {
    Edge now, was;  // a use of an edge after the moves, and the edge it was before
  };
  std::vector<Entry> entries;     // the moved vertices first, then the unmoved ones near them
  std::vector<uint32_t> entryOf;  // per vertex: its entry, or KeyMap::kEmpty
  KeyMap byNow;                   // the first entry in each new cell
  KeyMap shared;                  // the new cells that places apart before share
  KeyMap byWas;                   // the first entry of each old cell
  KeyMap split;                   // the old cells whose places the moves part
  KeyMap back;                    // the cells whose moves are taken back
  KeyMap backWas;                 // the old cells whose parted moves are taken back
  std::vector<Edge> before;       // uses of the edges round the shared cells, before
  std::vector<Use> after;         // and after
};

// The weld key of a rest position, or one of its own for a position that welds with nothing.
inline uint64_t placeOf(V3 rest, uint32_t vertex) {
  uint64_t key;
  return weldKey(rest, key) ? key : (1ull << 63) | vertex;
}

inline PlaceCheck::Edge placeEdge(uint64_t a, uint64_t b) {
  return a < b ? PlaceCheck::Edge{a, b} : PlaceCheck::Edge{b, a};
}

// Takes back the moves that would join places of the skin into one with their edges used
// otherwise than before (see PlaceCheck). `moved` flags the vertices whose posed positions moved
// from `before`; the vertices taken back get those positions and lose their flags. Returns how
// many were taken back.
inline int keepPlacesApart(Mesh& mesh, std::vector<Mat> const& mats, std::vector<V3> const& before,
                           std::vector<uint8_t>& moved, PlaceCheck& c) {
  using Entry = PlaceCheck::Entry;
  using Edge = PlaceCheck::Edge;
  const std::size_t count = before.size();
  std::vector<Entry>& e = c.entries;
  e.clear();
  // The moved vertices, with the rest positions their new posed ones will give them, and the
  // box of those.
  V3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
  c.byNow.clear();
  for (std::size_t i = 0; i < count; ++i) {
    if (!moved[i]) continue;
    const Vert& v = mesh.verts[i];
    Vert after = v;
    setRestPosed(mats, after, v.pos, v.nrm);
    const uint32_t self = static_cast<uint32_t>(i);
    e.push_back({self, placeOf(v.rest, self), placeOf(after.rest, self)});
    c.byNow.insert(e.back().now, 0);
    const V3 p = after.rest;
    if (!(std::fabs(p.x) < 1e30f && std::fabs(p.y) < 1e30f && std::fabs(p.z) < 1e30f)) continue;
    lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
    hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
  }
  if (e.empty()) return 0;
  const std::size_t movedEntries = e.size();
  // The unmoved vertices in the cells the moved ones come to, and in the cells they leave (a
  // place pressed to a point that a move parts again): within a weld step of their boxes.
  c.byWas.clear();
  V3 wlo{1e30f, 1e30f, 1e30f}, whi{-1e30f, -1e30f, -1e30f};
  for (std::size_t k = 0; k < movedEntries; ++k) {
    c.byWas.insert(e[k].was, static_cast<uint32_t>(k));
    const V3 p = mesh.verts[e[k].vertex].rest;
    if (!(std::fabs(p.x) < 1e30f && std::fabs(p.y) < 1e30f && std::fabs(p.z) < 1e30f)) continue;
    wlo = {std::fmin(wlo.x, p.x), std::fmin(wlo.y, p.y), std::fmin(wlo.z, p.z)};
    whi = {std::fmax(whi.x, p.x), std::fmax(whi.y, p.y), std::fmax(whi.z, p.z)};
  }
  constexpr float kSlack = 1e-4f;
  lo = lo - V3{kSlack, kSlack, kSlack};
  hi = hi + V3{kSlack, kSlack, kSlack};
  wlo = wlo - V3{kSlack, kSlack, kSlack};
  whi = whi + V3{kSlack, kSlack, kSlack};
  auto inBox = [](V3 p, V3 a, V3 b) {
    return p.x >= a.x && p.x <= b.x && p.y >= a.y && p.y <= b.y && p.z >= a.z && p.z <= b.z;
  };
  for (std::size_t i = 0; i < count; ++i) {
    if (moved[i]) continue;
    const V3 p = mesh.verts[i].rest;
    const bool near = inBox(p, lo, hi), left = inBox(p, wlo, whi);
    if (!near && !left) continue;
    const uint64_t place = placeOf(p, static_cast<uint32_t>(i));
    if ((near && c.byNow.find(place) != KeyMap::kEmpty) || (left && c.byWas.find(place) != KeyMap::kEmpty))
      e.push_back({static_cast<uint32_t>(i), place, place});
  }
  bool entryIndex = false;  // entryOf is made at the first shared cell

  int takenBack = 0;
  for (;;) {
    c.byNow.clear();
    c.byNow.reserve(e.size());
    for (std::size_t k = 0; k < e.size(); ++k) c.byNow.insert(e[k].now, static_cast<uint32_t>(k));
    c.shared.clear();
    for (const Entry& x : e) {
      const Entry& holder = e[c.byNow.find(x.now)];
      if (holder.was != x.was) c.shared.insert(x.now, 0);
    }
    c.byWas.clear();
    c.byWas.reserve(e.size());
    for (std::size_t k = 0; k < e.size(); ++k) c.byWas.insert(e[k].was, static_cast<uint32_t>(k));
    c.split.clear();
    for (const Entry& x : e) {
      const Entry& first = e[c.byWas.find(x.was)];
      if (first.now != x.now) c.split.insert(x.was, 0);
    }
    if (c.shared.size() == 0 && c.split.size() == 0) break;

    if (!entryIndex) {
      c.entryOf.assign(count, KeyMap::kEmpty);
      for (std::size_t k = 0; k < e.size(); ++k) c.entryOf[e[k].vertex] = static_cast<uint32_t>(k);
      entryIndex = true;
    }
    // Every vertex in a shared cell has an entry: it lies in the cell of one that moved. A
    // vertex without one is where it was.
    auto inShared = [&](uint32_t v) {
      if (c.entryOf[v] == KeyMap::kEmpty) return false;
      const Entry& x = e[c.entryOf[v]];
      return c.shared.find(x.now) != KeyMap::kEmpty || c.split.find(x.was) != KeyMap::kEmpty;
    };
    auto placeAt = [&](uint32_t v) {
      return c.entryOf[v] == KeyMap::kEmpty ? placeOf(mesh.verts[v].rest, v) : e[c.entryOf[v]].was;
    };
    auto cellAt = [&](uint32_t v) {
      return c.entryOf[v] == KeyMap::kEmpty ? placeOf(mesh.verts[v].rest, v) : e[c.entryOf[v]].now;
    };
    // The uses of the edges with an end in a shared cell, after the moves, and of the edges
    // those were, before: all of them come from triangles with a corner in a shared cell.
    c.before.clear();
    c.after.clear();
    for (const Tri& t : mesh.tris) {
      const bool in[3] = {inShared(t.v[0]), inShared(t.v[1]), inShared(t.v[2])};
      if (!in[0] && !in[1] && !in[2]) continue;
      const uint64_t was[3] = {placeAt(t.v[0]), placeAt(t.v[1]), placeAt(t.v[2])};
      const uint64_t now[3] = {cellAt(t.v[0]), cellAt(t.v[1]), cellAt(t.v[2])};
      const bool flatBefore = was[0] == was[1] || was[1] == was[2] || was[2] == was[0];
      const bool flatAfter = now[0] == now[1] || now[1] == now[2] || now[2] == now[0];
      for (int j = 0; j < 3; ++j) {
        const int k = (j + 1) % 3;
        const Edge old = placeEdge(was[j], was[k]);
        if (!flatBefore) c.before.push_back(old);
        if (!flatAfter && (in[j] || in[k])) c.after.push_back({placeEdge(now[j], now[k]), old});
      }
    }
    std::sort(c.before.begin(), c.before.end());
    std::sort(c.after.begin(), c.after.end(), [](PlaceCheck::Use const& x, PlaceCheck::Use const& y) {
      return x.now != y.now ? x.now < y.now : x.was < y.was;
    });
    auto usesBefore = [&](Edge const& old) {
      const auto range = std::equal_range(c.before.begin(), c.before.end(), old);
      return static_cast<std::size_t>(range.second - range.first);
    };
    // An edge used twice is whole however it came to be; any other use must be the one it had.
    c.back.clear();
    c.backWas.clear();
    for (std::size_t k = 0; k < c.after.size();) {
      std::size_t end = k + 1;
      while (end < c.after.size() && c.after[end].now == c.after[k].now) ++end;
      const std::size_t uses = end - k;
      bool bad = false;
      if (uses != 2)
        for (std::size_t j = k; j < end && !bad; ++j) bad = usesBefore(c.after[j].was) != uses;
      if (bad) {
        for (const uint64_t cell : {c.after[k].now.lo, c.after[k].now.hi})
          if (c.shared.find(cell) != KeyMap::kEmpty) c.back.insert(cell, 0);
        for (std::size_t j = k; j < end; ++j)
          for (const uint64_t cell : {c.after[j].was.lo, c.after[j].was.hi})
            if (c.split.find(cell) != KeyMap::kEmpty) c.backWas.insert(cell, 0);
      }
      k = end;
    }
    if (c.back.size() == 0 && c.backWas.size() == 0) break;
    // Everything that moved into those cells goes back, the vertices of a seam together.
    int round = 0;
    for (std::size_t k = 0; k < movedEntries; ++k) {
      Entry& x = e[k];
      if (x.now == x.was || (c.back.find(x.now) == KeyMap::kEmpty && c.backWas.find(x.was) == KeyMap::kEmpty))
        continue;
      mesh.verts[x.vertex].pos = before[x.vertex];
      moved[x.vertex] = 0;
      x.now = x.was;
      ++round;
    }
    if (round == 0) break;
    takenBack += round;
  }
  return takenBack;
}

}  // namespace detail

// The working storage of dent(), kept by a caller that presses many dents (one per thread or
// job slot) so that each call reuses the buffers of the one before instead of allocating and
// touching fresh memory. Its contents between calls mean nothing.
struct DentScratch {
  struct Move {
    uint32_t vertex;
    V3 disp;
  };
  detail::RefineScratch refine;
  std::vector<V3> before;
  std::vector<float> dist2;
  std::vector<uint8_t> moved, keyed, inMoved;
  std::vector<Move> moves;
  std::vector<uint32_t> moveOf, group;
  std::vector<uint64_t> key;
  std::vector<V3> sumBefore, sumAfter;
  detail::KeyMap first, movedKeys, touched;
  detail::PlaceCheck places;
};

// Presses the dent or crush into the mesh in place and returns the number of vertices moved.
// Posed positions change; moved vertices get their rest positions and normals back through
// their bones, and their neighbours new rest normals. When log is set, one line is appended.
// `scratch`, when given, lends its storage; the result is the same without it.
inline int dent(Mesh& mesh, std::vector<Mat> const& mats, DentSpec const& spec, std::string* log,
                DentScratch* scratch = nullptr) {
  std::unique_ptr<DentScratch> own;
  if (!scratch) own.reset(new DentScratch);
  DentScratch& w = scratch ? *scratch : *own;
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
    // A lent scratch starts afresh: its first pass looks at every triangle.
    w.refine.everyTriangle = true;
    for (int pass = 0; pass < passes && mesh.verts.size() < budget; ++pass)
      if (detail::splitNear(mesh, spec.centre, reach, edge, w.refine) == 0) break;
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
  std::vector<V3>& before = w.before;
  std::vector<float>& dist2 = w.dist2;  // squared distance of each vertex from the centre, before
  before.resize(count);
  dist2.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    before[i] = mesh.verts[i].pos;
    const V3 d = before[i] - spec.centre;
    dist2[i] = dot(d, d);
  }
  std::vector<uint8_t>& moved = w.moved;
  moved.assign(count, 0);
  const Noise noise(spec.seed);
  const float reach2 = 2.2f * reach * reach;
  int movedCount = 0;
  using Move = DentScratch::Move;
  std::vector<Move>& moves = w.moves;
  moves.clear();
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
      const float wa = detail::dentCurve(ta < 0.0f ? 0.0f : (ta > 1.0f ? 1.0f : ta));
      const float g = 2.0f * (1.3f - std::fabs(b));
      if (!(g > 0.0f)) continue;
      const float w = wa * detail::dentCurve(std::fmin(g, 1.0f));
      if (!(w > 0.0f)) continue;
      if (!(h > -spec.depth)) continue;
      const float c = (spec.depth + h) * spec.crush * w;
      // The skin pressed flat is squeezed out sideways, away from the centre line.
      float side = 0.45f * c;
      if (a < 0.0f) side = -side;
      if (1.5f * std::fabs(a) < 1.0f) side *= 1.5f * std::fabs(a);
      disp = n * -c + U * side + n * (0.08f * c * noise.at(v.pos * 60.0f));
    } else {
      // Beyond twice the footprint the outline's noise (at most sqrt(3) times 0.12) cannot
      // bring a vertex inside the ridge's outer edge (1.4): nothing there moves.
      if (a * a + b * b >= 4.0f) continue;
      if (dot(norm(skinnedNormal(mats, v)), n) < -0.1f && h < -1.2f * spec.depth) continue;
      const float e = std::fmin(h / (2.0f * spec.depth + 0.015f) + 1.0f, 1.0f);
      if (!(e > 0.0f)) continue;
      const float theta = std::atan2(b, a);
      const float r = (1.0f + 0.12f * noise.at({2.0f * std::cos(theta), 2.0f * std::sin(theta), 0.7f})) *
                      std::sqrt(a * a + b * b);
      const float q = (1.0f - r) / 0.45f;
      float P = q >= 1.0f ? 1.0f : (q > 0.0f ? detail::dentCurve(q) : 0.0f);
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
    detail::KeyMap& first = w.first;
    first.clear();
    first.reserve(moves.size() + 16);
    std::vector<uint32_t>& moveOf = w.moveOf;
    moveOf.assign(count, detail::KeyMap::kEmpty);
    for (std::size_t k = 0; k < moves.size(); ++k) moveOf[moves[k].vertex] = static_cast<uint32_t>(k);
    uint64_t key;
    bool shared = false;
    for (std::size_t k = 0; k < moves.size(); ++k)
      if (detail::weldKey(mesh.verts[moves[k].vertex].rest, key) &&
          first.insert(key, static_cast<uint32_t>(k)) != k)
        shared = true;
    // A place where some vertex moved and another did not: the other takes the move too.
    for (std::size_t i = 0; i < count; ++i) {
      if (!(dist2[i] <= reach2) || !detail::weldKey(mesh.verts[i].rest, key)) continue;
      const uint32_t k = first.find(key);
      if (k == detail::KeyMap::kEmpty) continue;
      if (moveOf[i] == detail::KeyMap::kEmpty) {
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
  // A crush moves a whole region by centimetres: a vertex kept back alone would stand out of
  // the pressed skin as a spike. So a crush that would press places of the skin into one (two
  // walls a blow drove together, a thin part's faces) is held, as a whole, to the strongest
  // fraction of itself (halved step by step) that keeps them apart, down to nothing at all.
  if (movedCount > 0) {
    const int back = detail::keepPlacesApart(mesh, mats, before, moved, w.places);
    if (!crush) {
      movedCount -= back;
    } else if (back > 0) {
      // Every move of a crush grows in step with its strength.
      auto pressAt = [&](float f) {
        for (const Move& mv : moves) {
          mesh.verts[mv.vertex].pos = before[mv.vertex] + mv.disp * f;
          moved[mv.vertex] = f > 0.0f ? 1 : 0;
        }
      };
      float apart = 0.0f, joined = 1.0f;
      for (int step = 0; step < 6; ++step) {
        const float f = 0.5f * (apart + joined);
        pressAt(f);
        if (detail::keepPlacesApart(mesh, mats, before, moved, w.places) == 0)
          apart = f;
        else
          joined = f;
      }
      pressAt(apart);
      if (apart == 0.0f) movedCount = 0;
    }
  }

  // Groups of vertices at one position, and the faces round the moved ones. Only the
  // groups that a correction reaches are numbered: a group is moved when one of its vertices
  // moved, every group of a triangle with a corner in a moved group is touched, and the
  // faces round touched groups are summed, before and after the move.
  if (movedCount > 0) {
    constexpr uint32_t kNone = detail::KeyMap::kEmpty;
    // Keys are made only where a group can reach: a vertex that shares a cell of the grid with
    // another lies within the cell's diagonal (0.87 mm) of it.
    std::vector<uint64_t>& key = w.key;
    key.resize(count);
    std::vector<uint8_t>& keyed = w.keyed;
    keyed.assign(count, 0);
    auto keyOf = [&](std::size_t i) {
      if (!keyed[i]) {
        key[i] = detail::groupKey(before[i], i);
        keyed[i] = 1;
      }
      return key[i];
    };
    const float movedReach = std::sqrt(reach2) + 0.001f;
    const float movedReach2 = movedReach * movedReach;
    // Every vertex that moved lies within the reach: their keys first, all at once.
    for (std::size_t i = 0; i < count; ++i)
      if (dist2[i] <= movedReach2) {
        key[i] = detail::groupKey(before[i], i);
        keyed[i] = 1;
      }
    detail::KeyMap& movedKeys = w.movedKeys;
    movedKeys.clear();
    movedKeys.reserve(static_cast<std::size_t>(movedCount));
    for (std::size_t i = 0; i < count; ++i)
      if (moved[i]) movedKeys.insert(key[i], 0);
    std::vector<uint8_t>& inMoved = w.inMoved;
    inMoved.assign(count, 0);
    for (std::size_t i = 0; i < count; ++i)
      if (dist2[i] <= movedReach2) inMoved[i] = movedKeys.find(key[i]) != kNone;

    detail::KeyMap& touched = w.touched;
    touched.clear();
    touched.reserve(4 * static_cast<std::size_t>(movedCount));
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
    std::vector<uint32_t>& group = w.group;
    group.assign(count, kNone);
    for (std::size_t i = 0; i < count; ++i)
      if (dist2[i] <= touchedReach2) group[i] = touched.find(keyOf(i));

    std::vector<V3>& sumBefore = w.sumBefore;
    std::vector<V3>& sumAfter = w.sumAfter;
    sumBefore.assign(groups, V3{0.0f, 0.0f, 0.0f});
    sumAfter.assign(groups, V3{0.0f, 0.0f, 0.0f});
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
      V3 A = detail::unitOr(sumBefore[g], ns);
      V3 B = detail::unitOr(sumAfter[g], ns);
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

}  // namespace flesh
