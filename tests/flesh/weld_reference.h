// The weld as first written, kept here unchanged as the reference that its faster form must
// match id for id: one hash table of every key, filled in vertex order.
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

}  // namespace reference_weld
