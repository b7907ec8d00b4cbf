// The dent presses every mesh to the same bits as the dent as first written (dent_reference.h),
// but where that one folds a blow's skin, with storage of its own, with storage lent afresh, and
// with storage lent again and again across meshes of every size.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "dent_reference.h"
#include "fixtures.h"
#include "flesh/dent.h"
#include "mesh_bits.h"
#include "rig_cases.h"
#include "surgery_checks.h"

namespace {

using flesh::DentSpec;
using flesh::Mesh;
using flesh::V3;
using meshbits::meshDifference;
using rigs::Draw;

// A blow or a weight somewhere on the mesh: on a vertex, pushing inward more or less squarely,
// of every size the game uses and some it does not; now and then with a broken direction.
DentSpec randomDent(fixture::Rig const& rig, Draw& d) {
  const std::size_t count = rig.mesh.verts.size();
  const flesh::Vert& v =
      rig.mesh.verts[static_cast<std::size_t>(d.unit() * static_cast<float>(count)) % count];
  DentSpec s;
  s.centre = v.pos + d.direction() * d.between(0.0f, 0.004f);
  s.dir = flesh::norm(flesh::skinnedNormal(rig.mats, v));
  s.inward = flesh::norm(s.dir * -1.0f + d.direction() * d.between(0.0f, 0.8f));
  s.axisU = d.unit() < 0.2f ? s.dir : d.direction();
  s.halfU = d.between(0.008f, 0.07f);
  s.halfV = d.between(0.006f, 0.05f);
  s.depth = d.unit() < 0.1f ? 0.0f : d.between(0.002f, 0.04f);
  s.rim = d.between(0.0f, 0.3f);
  s.bumps = d.unit() < 0.5f ? 0.0f : d.between(0.1f, 0.6f);
  s.seed = d.state;
  if (d.unit() < 0.25f) {
    s.crushed = 1;
    s.crush = d.between(0.5f, 0.9f);
  }
  if (d.unit() < 0.04f) s.dir = {0.0f, 0.0f, 0.0f};
  return s;
}

const rigs::Case kCases[] = {{"bent limb", rigs::bentLimb},
                             {"dense limb", rigs::denseLimb},
                             {"head", rigs::head},
                             {"open collar", rigs::openCollar},
                             {"closed collar", rigs::closedCollar},
                             {"cuffed limb", rigs::cuffed},
                             {"thin flap", rigs::thinFlap},
                             {"far limb", rigs::farLimb},
                             {"open sheet", rigs::openSheet}};

// Three dents after one another on each mesh (the later ones on the refined skin of the
// earlier), from many seeds; the lent storage is the same for every case and seed.
TEST(DentReference, EveryMeshIsPressedToTheSameBits) {
  flesh::DentScratch lent;
  int pressed = 0;
  for (const rigs::Case& c : kCases) {
    const fixture::Rig start = c.make();
    for (uint32_t seed = 1; seed <= 12; ++seed) {
      Draw d{seed * 2654435761u};
      fixture::Rig old = start, own = start, reused = start, fresh = start;
      for (int round = 0; round < 3; ++round) {
        const DentSpec s = randomDent(old, d);
        SCOPED_TRACE(::testing::Message()
                     << c.name << ", seed " << seed << ", dent " << round << (s.crushed ? " (crush)" : ""));
        std::string logOld, logOwn, logReused, logFresh;
        const Mesh before = old.mesh;
        const int n = dent_reference::dent(old.mesh, old.mats, s, &logOld);
        const int moved = flesh::dent(own.mesh, own.mats, s, &logOwn);
        EXPECT_EQ(flesh::dent(reused.mesh, reused.mats, s, &logReused, &lent), moved);
        flesh::DentScratch once;
        EXPECT_EQ(flesh::dent(fresh.mesh, fresh.mats, s, &logFresh, &once), moved);
        EXPECT_EQ(logReused, logOwn);
        EXPECT_EQ(logFresh, logOwn);
        ASSERT_EQ(meshDifference(reused.mesh, own.mesh), "");
        ASSERT_EQ(meshDifference(fresh.mesh, own.mesh), "");
        // Where the dent as first written rounded two places of the skin into one weld cell and
        // folded it there (a blow that leaves an edge used 4 times), the dent takes back the moves
        // into that cell: fewer vertices move and the skin stays closed. This seed's later rounds
        // have nothing to be held against.
        if (!s.crushed && meshDifference(own.mesh, old.mesh) != "" &&
            surgery::newEdgeFaults(before, old.mesh) != "") {
          EXPECT_EQ(surgery::newEdgeFaults(before, own.mesh), "");
          EXPECT_LT(moved, n);
          break;
        }
        EXPECT_EQ(moved, n);
        EXPECT_EQ(logOwn, logOld);
        ASSERT_EQ(meshDifference(own.mesh, old.mesh), "");
        if (n > 0) ++pressed;
      }
    }
  }
  // The blows do press in: the comparison is not one of untouched meshes.
  EXPECT_GT(pressed, 200);
}

}  // namespace
