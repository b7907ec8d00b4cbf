#pragma once
// A skeleton's tree from its node information: the game stores the nodes depth first with a
// parent stack (a node with a later sibling pushes its parent, a node that ends a branch pops
// the parent of what follows).
#include <cstdint>

#include "core/host/access.h"

// Each of the first n nodes' parent (-1 for a root). A push beyond `kMaxStack` entries is not
// stacked, so a broken table cannot run past the stack.
inline void nodeParents(const std::uint8_t* info, std::int32_t n, std::int32_t* parent) {
  constexpr int kMaxStack = host::hierarchy::kMaxNodes;
  std::int32_t stack[kMaxStack];
  int depth = 0;
  std::int32_t current = -1;
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t flags = host::nodeInfoFlags(info, i);
    if ((flags & host::hierarchy::kPushParent) && depth < kMaxStack) stack[depth++] = current;
    parent[i] = current;
    if ((flags & host::hierarchy::kPopParent) && depth > 0) {
      current = stack[--depth];
    } else {
      current = i;
    }
  }
}

// Whether `ancestor` lies on the way from `node` to its root.
inline bool nodeBelow(const std::int32_t* parent, std::int32_t n, std::int32_t node, std::int32_t ancestor) {
  for (std::int32_t step = 0; step < n && node >= 0 && node < n; ++step) {
    node = parent[node];
    if (node == ancestor) return true;
  }
  return false;
}

// The first node after each node's subtree (n for the last ones).
inline void subtreeEnds(const std::int32_t* parent, std::int32_t n, std::int32_t* end) {
  for (std::int32_t a = 0; a < n; ++a) {
    std::int32_t i = a + 1;
    while (i < n && nodeBelow(parent, n, i, a)) ++i;
    end[a] = i;
  }
}
