// Copies of a mesh with each of its rest positions moved by its own amount under a millimetre
// (the vertices at one position move alike and stay one), for benchmarks that cycle them call
// by call: a real mesh's coordinates fall at random on the weld grid, and one mesh stepped again
// and again lets the branch predictor learn a small mesh's whole pass, so that the rows on one
// mesh flatter the small sizes and hide what a real call costs.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "flesh/mesh.h"

namespace bench_mesh {

inline std::vector<flesh::Mesh> variedCopies(flesh::Mesh const& mesh, uint32_t copies = 8) {
  std::vector<flesh::Mesh> out(copies, mesh);
  for (uint32_t k = 0; k < out.size(); ++k)
    for (flesh::Vert& v : out[k].verts) {
      uint32_t bits[3];
      std::memcpy(bits, &v.rest, sizeof bits);
      uint32_t h = (bits[0] * 73856093u) ^ (bits[1] * 19349663u) ^ (bits[2] * 83492791u) ^ (k * 2654435761u);
      auto next = [&h] {
        h ^= h >> 16;
        h *= 0x7feb352du;
        h ^= h >> 15;
        h *= 0x846ca68bu;
        h ^= h >> 16;
        return (static_cast<float>(h >> 8) / 16777216.0f - 0.5f) * 2.0e-3f;
      };
      v.rest.x += next();
      v.rest.y += next();
      v.rest.z += next();
    }
  return out;
}

}  // namespace bench_mesh
