// What every flesh operation must leave behind, checked after each run of a fuzz target: a
// mesh the gore pipeline can turn into host geometry without reading out of bounds, numbers
// that stay finite when the input's were sane, a skin as whole as it came, and the same result
// again for the same input.
// A failed check prints what failed and aborts, which the fuzzer reports as a crash.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "flesh/mesh.h"
#include "mesh_bits.h"
#include "surgery_checks.h"

namespace fuzzcheck {

[[noreturn]] inline void fail(const char* what, std::size_t index) {
  std::fprintf(stderr, "flesh fuzz: %s (at %zu)\n", what, index);
  std::abort();
}

inline bool finite(flesh::V3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Corners, materials and texture references in range, and skin on bones that have matrices.
inline void wellFormed(flesh::Mesh const& m, std::size_t boneCount) {
  const std::size_t mats = m.matValue.size();
  if (m.matFlag.size() != mats || m.matTexRef.size() != mats)
    fail("per-material arrays differ in length", mats);
  for (std::size_t i = 0; i < m.tris.size(); ++i) {
    const flesh::Tri& t = m.tris[i];
    for (uint32_t c : t.v)
      if (c >= m.verts.size()) fail("triangle corner past the vertices", i);
    if (t.mat < 0 || static_cast<std::size_t>(t.mat) >= mats) fail("triangle material past the materials", i);
  }
  for (std::size_t i = 0; i < mats; ++i)
    if (m.matTexRef[i] >= 0 && static_cast<std::size_t>(m.matTexRef[i]) >= m.genTexs.size())
      fail("texture reference past the textures", i);
  for (std::size_t i = 0; i < m.genTexs.size(); ++i) {
    const flesh::GenTex& g = m.genTexs[i];
    if (g.w < 0 || g.h < 0 || g.px.size() != static_cast<std::size_t>(g.w) * static_cast<std::size_t>(g.h))
      fail("texture pixels do not match its size", i);
  }
  for (std::size_t i = 0; i < m.verts.size(); ++i)
    for (int k = 0; k < 4; ++k)
      if (m.verts[i].weight[k] > 0.0f && m.verts[i].bone[k] >= boneCount)
        fail("skin on a bone without a matrix", i);
}

// Every number of every vertex finite.
inline void finiteNumbers(flesh::Mesh const& m) {
  for (std::size_t i = 0; i < m.verts.size(); ++i) {
    const flesh::Vert& v = m.verts[i];
    if (!finite(v.rest) || !finite(v.pos) || !finite(v.nrm) || !std::isfinite(v.uv.x) ||
        !std::isfinite(v.uv.y))
      fail("vertex number not finite", i);
    for (int k = 0; k < 4; ++k)
      if (!std::isfinite(v.weight[k])) fail("weight not finite", i);
  }
}

// The two results of one input, to the bit.
inline void same(flesh::Mesh const& a, flesh::Mesh const& b) {
  const std::string mesh = meshbits::meshDifference(a, b);
  if (!mesh.empty()) {
    std::fprintf(stderr, "flesh fuzz: %s\n", mesh.c_str());
    fail("a second run gave another mesh", 0);
  }
  if (a.matValue.size() != b.matValue.size() || a.genTexs.size() != b.genTexs.size() ||
      a.boneSecs.size() != b.boneSecs.size())
    fail("a second run gave other sizes", a.matValue.size());
  for (std::size_t i = 0; i < a.matValue.size(); ++i)
    if (a.matValue[i] != b.matValue[i] || a.matFlag[i] != b.matFlag[i] || a.matTexRef[i] != b.matTexRef[i])
      fail("a second run gave another material", i);
  for (std::size_t i = 0; i < a.genTexs.size(); ++i)
    if (a.genTexs[i].w != b.genTexs[i].w || a.genTexs[i].h != b.genTexs[i].h ||
        a.genTexs[i].px != b.genTexs[i].px)
      fail("a second run gave another texture", i);
}

// For a skin that came whole from a fixture: `after` has no open edge and no edge used more
// than twice (after welding) that `before` did not have; with `cutLoops`, apart from the open
// loops a cut leaves uncapped. A cap's own vertices weld with nothing: a cut that clips a few
// millimetres off a shape has a cap whose inner rings come closer than the weld grid. With
// `wallsMayMeet`, faces pressed together (edges used an even number of times) are allowed.
inline void noNewOpenings(flesh::Mesh const& before, flesh::Mesh const& after, bool cutLoops = false,
                          bool wallsMayMeet = false) {
  const std::string fault = surgery::newEdgeFaults(before, after, cutLoops, true, wallsMayMeet);
  if (!fault.empty()) {
    std::fprintf(stderr, "flesh fuzz: %s\n", fault.c_str());
    fail("a new opening in the skin", 0);
  }
}

// What one call appended to its log: nothing, or one line ending in a newline.
inline void oneLine(std::string const& log, std::size_t before) {
  const std::string added = log.substr(before);
  if (added.empty()) return;
  if (added.back() != '\n' || added.find('\n') != added.size() - 1)
    fail("a call logged other than one line", before);
}

}  // namespace fuzzcheck
