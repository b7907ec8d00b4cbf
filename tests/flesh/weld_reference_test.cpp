// The weld gives, over many meshes and seeds, exactly the ids of its code as first written
// (kept in weld_reference.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "body_fixtures.h"
#include "fixtures.h"
#include "flesh/mesh.h"
#include "weld_reference.h"

namespace {

using flesh::Mesh;
using flesh::V3;

// The index of the first place where the two differ, or -1.
long firstDifference(std::vector<uint32_t> const& a, std::vector<uint32_t> const& b) {
  if (a.size() != b.size()) return static_cast<long>(std::min(a.size(), b.size()));
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  return -1;
}

void expectSameIds(Mesh const& m) {
  const std::vector<uint32_t> want = reference_weld::weldIdsAsFirst(m);
  const std::vector<uint32_t> got = flesh::weldIds(m);
  const long at = firstDifference(got, want);
  ASSERT_EQ(at, -1) << "of " << m.verts.size() << " vertices, vertex " << at << ": "
                    << (at < static_cast<long>(got.size()) ? got[static_cast<std::size_t>(at)] : 0u)
                    << ", not "
                    << (at < static_cast<long>(want.size()) ? want[static_cast<std::size_t>(at)] : 0u);
}

TEST(WeldAsFirstWritten, GivesTheSameIdsOnLimbsAndBodies) {
  for (int n : {20, 300, 1500, 5000, 11000, 30000}) {
    SCOPED_TRACE(n);
    fixture::Rig rig = fixture::capsule(fixture::capsuleOfAbout(n));
    expectSameIds(rig.mesh);
    // The same vertices in another order: a key's first vertex is then not the first of its ring.
    std::mt19937 rng(static_cast<uint32_t>(n));
    std::shuffle(rig.mesh.verts.begin(), rig.mesh.verts.end(), rng);
    expectSameIds(rig.mesh);
  }
  expectSameIds(fixture::cuffedLimb().mesh);
  expectSameIds(fixture::collarBody(false).mesh);
  expectSameIds(fixture::collarBody(true).mesh);
  expectSameIds(fixture::flap().mesh);
  fixture::Rig far = fixture::cuffedLimb();
  fixture::placeAt(far, fixture::kFarAway);
  expectSameIds(far.mesh);
}

// Soups of points drawn again and again from a pool, so that keys repeat at random, with
// copies that weld or not by a hair, that wrap round the grid, that differ in one half of the
// key only, and coordinates that give no key.
TEST(WeldAsFirstWritten, GivesTheSameIdsOnSoupsOfRepeatedPoints) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const struct {
    int count;
    int pool;  // distinct base points
  } sizes[] = {{0, 1},        {1, 1},         {2, 1},       {17, 4},      {1023, 300},
               {1024, 1024},  {1025, 40},     {2049, 2049}, {4097, 1000}, {8193, 50},
               {20000, 7000}, {40000, 40000}, {70000, 9000}};
  for (uint32_t seed = 1; seed <= 12; ++seed)
    for (const auto& s : sizes) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << s.count << " vertices");
      std::mt19937 rng(seed * 7919u + static_cast<uint32_t>(s.count));
      std::uniform_real_distribution<float> coord(-1.5f, 1.5f);
      std::vector<V3> pool(static_cast<std::size_t>(s.pool));
      for (V3& p : pool) p = {coord(rng), coord(rng), coord(rng)};
      Mesh m;
      m.verts.resize(static_cast<std::size_t>(s.count));
      for (flesh::Vert& v : m.verts) {
        V3 p = pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(rng)];
        float& c = std::uniform_int_distribution<int>(0, 2)(rng) == 0 ? p.x : (rng() & 1) ? p.y : p.z;
        switch (rng() % 12) {
          case 0: c += 2.0e-6f; break;    // a hair: mostly the same cell
          case 1: c += 3.0e-5f; break;    // over half a cell: mostly another
          case 2: c += 104.8576f; break;  // 2^21 cells on: the same key
          case 3: p.x += 0.05f; break;    // the key's high half alone differs
          case 4: p.z += 0.05f; break;    // its low half alone
          case 5: c = (rng() & 1) ? nan : -inf; break;
          case 6: c = (rng() & 1) ? 4.0e14f : -3.0e9f; break;  // beyond 32 bits of cells
          case 7: c = 1.0e16f; break;                          // beyond 64 bits: no key
          default: break;                                      // a plain copy
        }
        v.rest = p;
      }
      expectSameIds(m);
    }
}

}  // namespace
