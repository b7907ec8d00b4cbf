// The weld and the cut's stepping of rebound vertices out of weld cells as first written, kept
// here unchanged as the references that their faster forms must match to the bit: one hash
// table of every key each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "flesh/keymap.h"
#include "flesh/mesh.h"

namespace reference_weld {

inline std::vector<uint32_t> weldIdsAsFirst(flesh::Mesh const& mesh) {
  const std::size_t n = mesh.verts.size();
  std::vector<uint32_t> ids(n);
  flesh::detail::KeyMap first(n);
  for (std::size_t i = 0; i < n; ++i) {
    uint64_t key;
    const uint32_t self = static_cast<uint32_t>(i);
    ids[i] = flesh::detail::weldKey(mesh.verts[i].rest, key) ? first.insert(key, self) : self;
  }
  return ids;
}

// Stepping rebound piece vertices out of weld cells held by vertices they did not weld with,
// as first written: every kept vertex of the piece entered in one table.
inline void keepWeldsApartAsFirst(flesh::Mesh& piece, std::vector<uint32_t> const& rebound,
                                  std::vector<uint64_t> const& oldKey, std::vector<uint8_t> const& oldOk) {
  using flesh::detail::KeyMap;
  using flesh::detail::weldKey;
  constexpr uint32_t kKept = 0xFFFFFFFFu;
  std::vector<uint32_t> slot(piece.verts.size(), kKept);
  for (std::size_t s = 0; s < rebound.size(); ++s) slot[rebound[s]] = static_cast<uint32_t>(s);
  KeyMap first(piece.verts.size());
  uint64_t key;
  for (std::size_t i = 0; i < piece.verts.size(); ++i)
    if (slot[i] == kKept && weldKey(piece.verts[i].rest, key)) first.insert(key, static_cast<uint32_t>(i));
  auto keyBefore = [&](uint32_t h, uint64_t& k) {
    if (slot[h] == kKept) return weldKey(piece.verts[h].rest, k);
    k = oldKey[slot[h]];
    return oldOk[slot[h]] != 0;
  };
  const float step = static_cast<float>(0.25 / flesh::detail::kWeldSteps);
  for (std::size_t s = 0; s < rebound.size(); ++s) {
    const uint32_t i = rebound[s];
    flesh::V3 p = piece.verts[i].rest;
    for (int n = 0; n <= 16; ++n, p.x += step) {
      if (!weldKey(p, key)) break;
      const uint32_t h = first.insert(key, i);
      uint64_t hk;
      if (h == i || (oldOk[s] && keyBefore(h, hk) && hk == oldKey[s])) {
        piece.verts[i].rest = p;
        break;
      }
    }
  }
}

}  // namespace reference_weld
