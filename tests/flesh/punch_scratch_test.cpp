// The punch with storage lent to it, again and again across holes and meshes of every size,
// gives the same holes as with storage of its own: the same meshes to the bit, the same results
// and lines, for holes that open and holes that fail.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fixtures.h"
#include "flesh/punch.h"
#include "mesh_bits.h"
#include "rig_cases.h"

namespace {

using flesh::V3;
using flesh::WoundSpec;
using meshbits::meshDifference;
using rigs::Draw;

// The tunnel's and the skipped material after the rig's own.
fixture::Rig withWoundMaterials(fixture::Rig rig) {
  for (int k = 0; k < 2; ++k) {
    rig.mesh.matValue.push_back(0xFFFFFFFFu);
    rig.mesh.matFlag.push_back(255);
    rig.mesh.matTexRef.push_back(-2 - k);
  }
  return rig;
}

// A round's hole at a vertex of the mesh: entry or exit, from a pin prick to wider than a
// thin limb, smooth or ragged, square to the skin or slanting.
WoundSpec randomHole(fixture::Rig const& rig, Draw& d) {
  const std::size_t count = rig.mesh.verts.size();
  const flesh::Vert& v =
      rig.mesh.verts[static_cast<std::size_t>(d.unit() * static_cast<float>(count)) % count];
  WoundSpec s;
  s.point = v.pos + d.direction() * d.between(0.0f, 0.002f);
  s.dir = flesh::norm(flesh::skinnedNormal(rig.mats, v));
  s.inward = flesh::norm(s.dir * -1.0f + d.direction() * d.between(0.0f, 0.9f));
  s.radius = d.unit() < 0.1f ? d.between(0.05f, 0.09f) : d.between(0.003f, 0.03f);
  s.roughness = d.between(0.0f, 0.45f);
  s.exit = d.unit() < 0.4f ? 1 : 0;
  s.seed = d.state;
  s.mat = static_cast<int16_t>(rig.mesh.matValue.size() - 2);
  s.skipMat = d.unit() < 0.5f ? static_cast<int32_t>(rig.mesh.matValue.size() - 1) : -1;
  s.depthScale = d.between(0.2f, 1.0f);
  return s;
}

const rigs::Case kCases[] = {{"bent limb", rigs::bentLimb},       {"dense limb", rigs::denseLimb},
                             {"thin limb", rigs::thinLimb},       {"head", rigs::head},
                             {"collar body", rigs::closedCollar}, {"cuffed limb", rigs::cuffed},
                             {"far limb", rigs::farLimb}};

// Three holes after one another on each mesh (the later ones on the refined skin of the
// earlier), from many seeds; the lent storage is the same for every case and seed.
TEST(PunchScratch, LentStorageGivesTheSameHoles) {
  flesh::PunchScratch lent;
  int opened = 0, failed = 0;
  for (const rigs::Case& c : kCases) {
    const fixture::Rig start = withWoundMaterials(c.make());
    for (uint32_t seed = 1; seed <= 8; ++seed) {
      Draw d{seed * 2246822519u};
      fixture::Rig own = start, reused = start;
      for (int round = 0; round < 3; ++round) {
        const WoundSpec s = randomHole(own, d);
        SCOPED_TRACE(::testing::Message() << c.name << ", seed " << seed << ", hole " << round);
        std::string logOwn, logReused;
        const bool a = flesh::punch(own.mesh, own.mats, s, &logOwn);
        const bool b = flesh::punch(reused.mesh, reused.mats, s, &logReused, &lent);
        EXPECT_EQ(a, b);
        EXPECT_EQ(logReused, logOwn);
        ASSERT_EQ(meshDifference(reused.mesh, own.mesh), "");
        (a ? opened : failed) += 1;
      }
    }
  }
  // Holes open and holes fail: both ways out of the punch hand the storage back.
  EXPECT_GT(opened, 60);
  EXPECT_GT(failed, 3);
}

}  // namespace
