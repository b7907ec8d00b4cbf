// Two lists of blood layers compared bit for bit: the first difference, for the tests that hold
// a job against the same job as first written.
#pragma once

#include <string>
#include <vector>

#include "flesh/blood_layer.h"
#include "mesh_bits.h"

namespace meshbits {

inline std::string layerDifference(const std::vector<flesh::BloodLayer>& a,
                                   const std::vector<flesh::BloodLayer>& b) {
  if (a.size() != b.size()) return std::to_string(a.size()) + " layers against " + std::to_string(b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    const flesh::BloodLayer &p = a[i], &q = b[i];
    bool equal = p.verts == q.verts && p.planar.size() == q.planar.size() && bits(p.r1) == bits(q.r1) &&
                 bits(p.r2) == bits(q.r2) && p.flip == q.flip && p.bruise == q.bruise &&
                 bits(p.stage) == bits(q.stage);
    for (std::size_t k = 0; equal && k < p.planar.size(); ++k)
      equal = bits(p.planar[k].x) == bits(q.planar[k].x) && bits(p.planar[k].y) == bits(q.planar[k].y);
    if (!equal) return "layer " + std::to_string(i) + " differs";
  }
  return "";
}

}  // namespace meshbits
