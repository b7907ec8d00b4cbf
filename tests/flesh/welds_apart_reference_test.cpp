// Rebound piece vertices step out of weld cells exactly as the code as first written has them
// step (kept in weld_reference.h), over many clusters of crowded cells and real limbs; with
// storage kept from one rebinding to the next they step, and the piece is rebound, without
// laying out fresh memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <vector>

#include "fixtures.h"
#include "flesh/cut.h"
#include "mesh_bits.h"
#include "weld_reference.h"

namespace {
std::atomic<long> g_news{0};  // every operator new of this test program
}  // namespace

void* operator new(std::size_t size) {
  g_news.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Not inlined: seen inlined, a free of what operator new gave would be taken for a mismatch.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using flesh::Mesh;
using flesh::V3;

struct Rebinding {
  Mesh piece;
  std::vector<uint32_t> rebound;  // in index order
  std::vector<uint64_t> oldKey;
  std::vector<uint8_t> oldOk;
};

// Every vertex's weld key from before the rebind: the rebound ones' as given, the kept ones'
// made from their rest positions.
std::vector<uint64_t> keysBefore(Rebinding const& r) {
  std::vector<uint64_t> keys(r.piece.verts.size());
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (!flesh::detail::weldKey(r.piece.verts[i].rest, keys[i])) keys[i] = flesh::detail::kNoWeldKey;
  for (std::size_t s = 0; s < r.rebound.size(); ++s)
    keys[r.rebound[s]] = r.oldOk[s] ? r.oldKey[s] : flesh::detail::kNoWeldKey;
  return keys;
}

void expectSameSteps(Rebinding const& r) {
  Mesh want = r.piece, got = r.piece;
  reference_weld::keepWeldsApartAsFirst(want, r.rebound, r.oldKey, r.oldOk);
  flesh::detail::RebindScratch scratch;
  flesh::detail::keepWeldsApart(got, r.rebound, keysBefore(r), scratch);
  for (std::size_t i = 0; i < want.verts.size(); ++i)
    ASSERT_EQ(std::memcmp(&got.verts[i].rest, &want.verts[i].rest, sizeof(V3)), 0)
        << "vertex " << i << " of " << want.verts.size() << ": " << got.verts[i].rest.x << " not "
        << want.verts[i].rest.x;
}

// Crowded rows of cells along x: kept vertices half a cell apart, rebound ones on their first
// cell that welded with one of them, with another rebound one, or with none, so that they step
// over cells held further along the row. Some clusters lie so far out that a step does not move
// a coordinate, some rebound vertices have no key.
TEST(WeldsApartAsFirstWritten, StepsTheSameVertices) {
  const float cell = 1.0f / 20000.0f;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    struct Made {
      V3 rest;
      bool rebound;
      int cluster;
    };
    std::vector<Made> made;
    const int clusters = 1 + static_cast<int>(rng() % 40);
    for (int c = 0; c < clusters; ++c) {
      const bool far = rng() % 5 == 0;
      const V3 base = far ? V3{1830.0f + uniform(0, 1), -905.0f, 21.0f}
                          : V3{uniform(-1.5f, 1.5f), uniform(-1.5f, 1.5f), uniform(-1.5f, 1.5f)};
      for (int k = 0; k < 8; ++k)
        if (rng() % 3 != 0)
          made.push_back({{base.x + cell * 0.5f * static_cast<float>(k), base.y, base.z}, false, c});
      const int loose = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < loose; ++k) {
        V3 p{base.x + uniform(0.0f, 0.3f) * cell, base.y, base.z};
        if (rng() % 9 == 0) p.y = nan;
        made.push_back({p, true, c});
      }
    }
    std::shuffle(made.begin(), made.end(), rng);
    Rebinding r;
    for (std::size_t i = 0; i < made.size(); ++i) {
      flesh::Vert v;
      v.rest = v.pos = made[i].rest;
      r.piece.verts.push_back(v);
    }
    for (std::size_t i = 0; i < made.size(); ++i) {
      if (!made[i].rebound) continue;
      r.rebound.push_back(static_cast<uint32_t>(i));
      // What it welded with before: a vertex of its cluster, any vertex, a cell of no vertex,
      // or nothing (with a key that would match).
      const std::size_t j = rng() % made.size();
      std::size_t k = j;
      while (made[k].cluster != made[i].cluster) k = (k + 1) % made.size();
      uint64_t key = 0;
      const int kind = static_cast<int>(rng() % 4);
      const bool ok = flesh::detail::weldKey(made[kind == 1 ? j : k].rest, key);
      r.oldKey.push_back(kind == 2 ? rng() : key);
      r.oldOk.push_back(kind == 2 || (ok && kind != 3) ? 1 : 0);
    }
    expectSameSteps(r);
  }
}

// A limb's blended vertices made rigid: some onto the rest positions of other vertices (a fold),
// others a hair off their own.
TEST(WeldsApartAsFirstWritten, StepsTheSameVerticesOfALimb) {
  for (int n : {1500, 11000, 30000}) {
    SCOPED_TRACE(n);
    const fixture::Rig rig = fixture::capsule(fixture::capsuleOfAbout(n, 3));
    std::mt19937 rng(static_cast<uint32_t>(n));
    Rebinding r;
    r.piece = rig.mesh;
    const std::size_t count = r.piece.verts.size();
    for (std::size_t i = 0; i < count; ++i) {
      flesh::Vert& v = r.piece.verts[i];
      if (!(v.weight[1] > 0.0f && v.weight[1] < 1.0f)) continue;
      uint64_t key = 0;
      r.oldOk.push_back(flesh::detail::weldKey(v.rest, key) ? 1 : 0);
      r.oldKey.push_back(key);
      r.rebound.push_back(static_cast<uint32_t>(i));
      if (rng() % 2)
        v.rest = rig.mesh.verts[(i + 1 + rng() % 40) % count].rest;
      else
        v.rest.x += 1e-6f;
    }
    ASSERT_FALSE(r.rebound.empty());
    expectSameSteps(r);

    // Storage kept from a rebinding of the same size has room for all of this one's work.
    const std::vector<uint64_t> keys = keysBefore(r);
    flesh::detail::RebindScratch kept;
    Mesh first = r.piece, again = r.piece;
    flesh::detail::keepWeldsApart(first, r.rebound, keys, kept);
    const long before = g_news.load();
    flesh::detail::keepWeldsApart(again, r.rebound, keys, kept);
    EXPECT_EQ(g_news.load() - before, 0) << "memory laid out with kept storage";
    for (std::size_t i = 0; i < again.verts.size(); ++i)
      ASSERT_EQ(std::memcmp(&again.verts[i].rest, &first.verts[i].rest, sizeof(V3)), 0) << "vertex " << i;
  }
}

// A bent limb's piece rebound with storage kept from an earlier rebinding, of the same piece or
// of a larger one, lays out no fresh memory (neither for its list of rebound vertices nor for
// the bones' inverses nor in keeping welds apart) and gives the piece a rebinding with storage
// of its own gives.
TEST(WeldsApartAsFirstWritten, RebindsAPieceWithKeptStorageWithoutFreshMemory) {
  struct Limb {
    fixture::Rig rig;
    std::vector<uint64_t> keys;
    std::vector<bool> pieceSet;
  };
  auto limb = [](int about, float bend) {
    Limb l{fixture::capsule(fixture::capsuleOfAbout(about, 3)), {}, {}};
    fixture::pose(l.rig, fixture::bendAt(l.rig, 1, bend));
    l.pieceSet = flesh::subtree(l.rig.skel, 1);
    l.keys.resize(l.rig.mesh.verts.size());
    for (std::size_t i = 0; i < l.keys.size(); ++i)
      if (!flesh::detail::weldKey(l.rig.mesh.verts[i].rest, l.keys[i])) l.keys[i] = flesh::detail::kNoWeldKey;
    return l;
  };
  const struct {
    const char* what;
    int first, then;
  } cases[] = {
      {"the same piece again", 11000, 11000},
      {"a smaller piece after a larger one", 30000, 1500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Limb earlier = limb(c.first, 0.5f), now = limb(c.then, -0.7f);
    flesh::detail::RebindScratch kept;
    Mesh warm = earlier.rig.mesh;
    flesh::detail::rebindPiece(warm, earlier.pieceSet, earlier.rig.mats, 1, earlier.keys, kept);

    Mesh own = now.rig.mesh, lent = now.rig.mesh;
    flesh::detail::rebindPiece(own, now.pieceSet, now.rig.mats, 1);
    const long before = g_news.load();
    flesh::detail::rebindPiece(lent, now.pieceSet, now.rig.mats, 1, now.keys, kept);
    EXPECT_EQ(g_news.load() - before, 0) << "memory laid out with kept storage";
    EXPECT_EQ(meshbits::meshDifference(lent, own), "");
    EXPECT_NE(meshbits::meshDifference(lent, now.rig.mesh), "") << "nothing rebound";
  }
}

}  // namespace
