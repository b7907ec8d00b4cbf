/*
 * Refines the humanoid mesh by repeatedly splitting its longest edge at the middle until a vertex
 * count is reached. Vertices with the same position are welded into places, and edges are tracked
 * between places, so triangles on both sides of a texture seam are split together and no crack
 * opens. A queue gives the longest edge next, and a map gives the triangles that use it. Both must
 * follow each split, because the halves and the new inner edges compete for later splits.
 */
#include "dense_humanoid.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <queue>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace hostsim {
namespace {

// Triangle corners are 16-bit indices, so 65535 is the highest vertex a triangle can name.
constexpr int kMaxVertices = 65536;

// Compares exact bits, so only identical positions weld; nearly equal ones stay separate places.
std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> bitsOf(Vec3 p) {
  std::uint32_t x, y, z;
  std::memcpy(&x, &p.x, 4);
  std::memcpy(&y, &p.y, 4);
  std::memcpy(&z, &p.z, 4);
  return {x, y, z};
}

// The smaller index goes in the high half, so both directions of an edge share a key: (5, 2) and
// (2, 5) both give 0x0000000200000005.
std::uint64_t edgeKey(std::uint32_t a, std::uint32_t b) {
  if (a > b) std::swap(a, b);
  return (static_cast<std::uint64_t>(a) << 32) | b;
}

// The middle of an edge: both ends' influences at half weight, the four heaviest kept (heaviest
// first, the first end's first on a tie) and scaled back to a sum of 1.
HumanoidVertex middle(const HumanoidVertex& a, const HumanoidVertex& b, Vec3 pos) {
  HumanoidVertex m{};
  m.pos = pos;
  const Vec3 n = a.normal + b.normal;
  // Opposite normals cancel to nearly zero and have no direction to normalise, so the first end's
  // is used.
  m.normal = length(n) > 1e-12f ? unit(n) : a.normal;
  m.u = 0.5f * (a.u + b.u);
  m.v = 0.5f * (a.v + b.v);
  std::uint8_t bone[8];
  float weight[8];
  int count = 0;
  for (const HumanoidVertex* end : {&a, &b}) {
    for (int k = 0; k < 4; ++k) {
      if (end->weight[k] <= 0) continue;
      int i = 0;
      while (i < count && bone[i] != end->bone[k]) ++i;
      if (i == count) {
        bone[count] = end->bone[k];
        weight[count++] = 0;
      }
      // A bone shared by both ends adds up in one slot: bone 3 at 1.0 and bones 3 and 4 at 0.5
      // each give 0.75 and 0.25.
      weight[i] += 0.5f * end->weight[k];
    }
  }
  int order[8];
  for (int i = 0; i < count; ++i) order[i] = i;
  std::stable_sort(order, order + count, [&](int x, int y) { return weight[x] > weight[y]; });
  const int kept = std::min(count, 4);
  float total = 0;
  for (int i = 0; i < kept; ++i) total += weight[order[i]];
  for (int i = 0; i < kept; ++i) {
    m.bone[i] = bone[order[i]];
    m.weight[i] = weight[order[i]] / total;
  }
  return m;
}

}  // namespace

// Returns an unrefined copy when the target is no higher than the current count. The result never
// exceeds the target but can stop short of it.
DenseHumanoid refinedHumanoid(int target) {
  const Humanoid& h = humanoid();
  DenseHumanoid out{h.vertices, h.triangles};
  target = std::min(target, kMaxVertices);
  if (target <= static_cast<int>(out.vertices.size())) return out;

  // Places: the vertices welded by their positions' bits.
  std::vector<std::uint32_t> place;
  std::vector<Vec3> placePos;
  {
    std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, std::uint32_t> byBits;
    for (const HumanoidVertex& v : out.vertices) {
      const auto found = byBits.emplace(bitsOf(v.pos), static_cast<std::uint32_t>(placePos.size()));
      if (found.second) placePos.push_back(v.pos);
      place.push_back(found.first->second);
    }
  }
  // Each edge between two places and the triangles that use it.
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> users;
  using Queued = std::pair<float, std::uint64_t>;  // the squared length first: the longest on top
  std::priority_queue<Queued> longest;
  const auto lengthOf = [&](std::uint64_t key) {
    const Vec3 d = placePos[key >> 32] - placePos[key & 0xFFFFFFFFu];
    return dot(d, d);
  };
  const auto use = [&](std::uint32_t a, std::uint32_t b, std::uint32_t tri) {
    const std::uint64_t key = edgeKey(place[a], place[b]);
    std::vector<std::uint32_t>& list = users[key];
    // Queued only with its first user, so an edge shared by several triangles enters the queue
    // once.
    if (list.empty()) longest.push({lengthOf(key), key});
    list.push_back(tri);
  };
  const auto swapUser = [&](std::uint32_t a, std::uint32_t b, std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t& t : users[edgeKey(place[a], place[b])]) {
      if (t == from) t = to;
    }
  };
  for (std::uint32_t t = 0; t < out.triangles.size(); ++t) {
    const std::uint16_t* v = out.triangles[t].v;
    for (int k = 0; k < 3; ++k) use(v[k], v[(k + 1) % 3], t);
  }

  while (static_cast<int>(out.vertices.size()) < target && !longest.empty()) {
    const std::uint64_t key = longest.top().second;
    longest.pop();
    const auto it = users.find(key);
    if (it == users.end()) continue;
    // A copy, because the erase below destroys the list while the split still walks it.
    const std::vector<std::uint32_t> tris = it->second;
    // One new vertex for each pair of vertex indices on the edge: two across a seam.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> made;
    for (std::uint32_t t : tris) {
      const std::uint16_t* v = out.triangles[t].v;
      for (int k = 0; k < 3; ++k) {
        if (edgeKey(place[v[k]], place[v[(k + 1) % 3]]) != key) continue;
        const std::uint64_t pair = edgeKey(v[k], v[(k + 1) % 3]);
        if (std::none_of(made.begin(), made.end(), [&](const auto& m) { return m.first == pair; }))
          made.push_back({pair, 0});
      }
    }
    // With 999 vertices and a target of 1000, a seam edge needing two is dropped unsplit; a
    // shorter edge needing one can still fit.
    if (static_cast<int>(out.vertices.size() + made.size()) > target) continue;
    users.erase(it);
    const std::uint32_t mid = static_cast<std::uint32_t>(placePos.size());
    placePos.push_back((placePos[key >> 32] + placePos[key & 0xFFFFFFFFu]) * 0.5f);
    for (auto& m : made) {
      m.second = static_cast<std::uint32_t>(out.vertices.size());
      out.vertices.push_back(
          middle(out.vertices[m.first >> 32], out.vertices[m.first & 0xFFFFFFFFu], placePos[mid]));
      // Both sides of a seam get the same new place, so they stay welded in later splits.
      place.push_back(mid);
    }
    for (std::uint32_t t : tris) {
      int k = 0;
      while (edgeKey(place[out.triangles[t].v[k]], place[out.triangles[t].v[(k + 1) % 3]]) != key) ++k;
      const std::uint16_t a = out.triangles[t].v[k], b = out.triangles[t].v[(k + 1) % 3],
                          c = out.triangles[t].v[(k + 2) % 3];
      const std::uint64_t pair = edgeKey(a, b);
      const std::uint16_t m = static_cast<std::uint16_t>(
          std::find_if(made.begin(), made.end(), [&](const auto& e) { return e.first == pair; })->second);
      // (a, b, c) becomes (a, m, c) and (m, b, c): the winding kept.
      const std::uint32_t second = static_cast<std::uint32_t>(out.triangles.size());
      out.triangles[t].v[(k + 1) % 3] = m;
      out.triangles.push_back({{m, b, c}, out.triangles[t].material});
      // Edge b-c now belongs to the new triangle, while c-a stays with t.
      swapUser(b, c, t, second);
      use(a, m, t);
      use(m, b, second);
      use(m, c, t);
      use(m, c, second);
    }
  }
  return out;
}

}  // namespace hostsim
