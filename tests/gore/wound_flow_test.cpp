// A round as the game fires it, from the bullet impact to the hole in the ped's mesh: the
// request, the job, the worker, the new geometry on the ped with its blood and bleeders, and the
// stand-in's reference counts after it.
#include "gore/apply_wound.h"
#include "gore/blood_grow.h"
#include "gore/bullet_marks.h"
#include "gore/wound_requests.h"
#include "gore_fixture.h"
#include "wound_scene.h"

namespace {

using goretest::addr;
using goretest::as;
using goretest::GoreTest;

constexpr std::int32_t kChest = 4;
constexpr std::int32_t kPistol = 22;

using WoundFlow = GoreTest;

TEST_F(WoundFlow, AShotPedWearsANewMeshWithTheHolesAndItsOldOneGoes) {
  const std::uint32_t ped = standingPed(0, 4);
  const std::uint32_t before = hostsim::pedGeometry(ped);
  const int humanoidRefs = hostsim::humanoidGeometryRefs();
  const hostsim::ShotHit hit = shootAt(ped, kChest, kPistol, 10);
  ASSERT_TRUE(hit.hit);
  EXPECT_EQ(hit.piece, hostsim::kPieceTorso);
  EXPECT_EQ(gore_->lastBulletHit->ped, as<CPed>(ped));
  EXPECT_NEAR(gore_->lastBulletHit->point.y, hit.point.y, 1e-5f);
  EXPECT_NEAR(gore_->lastBulletHit->dir.y, 1.0f, 1e-5f);
  EXPECT_EQ(gore_->woundRequests[0].ped, as<CPed>(ped));

  ASSERT_TRUE(runUntilWorked([&] { return hostsim::pedGeometry(ped) != before; }));
  const std::uint32_t after = hostsim::pedGeometry(ped);
  const hostsim::GeometryInfo g = hostsim::geometryInfo(after);
  EXPECT_EQ(g.refs, 1) << "the atomic's only";
  EXPECT_GT(g.vertices, static_cast<int>(hostsim::humanoid().vertices.size()));
  EXPECT_EQ(g.lockFlags, 0) << "handed over unlocked";
  EXPECT_NE(g.skin, 0u);
  EXPECT_NE(g.meshHeader, 0u);
  EXPECT_EQ(hostsim::humanoidGeometryRefs(), humanoidRefs - 1) << "the old one lost the ped's reference";
  EXPECT_EQ(*gore_->lastRebuiltGeometry, as<void>(after));
  EXPECT_EQ(
      countLines(
          "ped [0-9A-F]{8}: wound \\(weapon 22\\), worker [0-9]+ ms, on after [0-9]+ ms: "
          "entry wound r 0\\.008500: [0-9]+ tris opened, rim [0-9]+; no way out \\(stuck in the body\\)"),
      1)
      << goretest::joined(log());
  // A pistol's round stays in a chest: no exit. Blood grows on the new mesh.
  ASSERT_FALSE(gore_->bloodGrow->empty());
  for (const BloodGrow& e : *gore_->bloodGrow) {
    EXPECT_EQ(e.owner, as<void>(ped));
    EXPECT_EQ(e.geometry, as<void>(after));
  }
  for (int i = 0; i < gore_->jobCount; ++i) EXPECT_EQ(stateOf(i), GoreJobState::free);

  hostsim::freePed(ped);
  EXPECT_FALSE(hostsim::geometryInfo(after).live) << "the ped's body took it along";
  EXPECT_EQ(hostsim::liveGeometries(), 0);
  EXPECT_EQ(hostsim::liveSkins(), 0);
  EXPECT_EQ(hostsim::liveEngineBlocks(), 0);
}

}  // namespace

namespace {

class WoundScene : public goretest::GoreTest {
 protected:
  std::string ini() const override { return "Debug=1\nReactShots=0\nJiggle=0\n"; }
};

// The demo's scene runs its rounds to their wounds and leaves its picture.
TEST_F(WoundScene, ShootsThePedTwiceAndDrawsItBeforeAndAfter) {
  hostsim::SceneRun run;
  run.frames = 60;
  run.dir = folder_.dir();
  hostsim::woundScene(run);
  EXPECT_FALSE(hostsim::sceneFailed());
  EXPECT_TRUE(hostsim::fileExists(folder_.file("wound.png")));
  EXPECT_EQ(countLines("ped [0-9A-F]{8}: wound \\(weapon 31\\).*exit wound.*"), 1) << goretest::joined(log());
  EXPECT_EQ(countLines("ped [0-9A-F]{8}: wound \\(weapon 24\\).*"), 1);
}

}  // namespace
