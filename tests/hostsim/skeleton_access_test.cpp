// The bone and skeleton accessors on the stand-in's humanoid: positions and matrices as the
// game's animation left them in the node matrices, the slot's own pose where it has one, and
// the soft answers for missing bones, records and stale pointers.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/skeleton.h"
#include "gore/cut_defs.h"
#include "host_access.h"
#include "reactions/slots.h"

namespace {

using hostsim::BodyLink;
using lwtest::as;
using lwtest::expectNear;
using lwtest::HostAccessTest;
using lwtest::v3;

// Every bone id the plugin looks for: the 17 ragdoll points, the root, the collarbones, the
// toes and the soft-tissue bones.
const std::int32_t kNamedBones[] = {2,  3,  4,  5,  8, 32, 33, 34, 22, 23,  24,  41, 42,
                                    43, 51, 52, 53, 1, 31, 21, 44, 54, 201, 301, 302};
constexpr std::int32_t kNoSuchBone = 999;

class Skeleton : public HostAccessTest {
 protected:
  void SetUp() override {
    HostAccessTest::SetUp();
    if (HasFatalFailure()) return;
    ped_ = hostsim::createPed(4, -2, hostsim::kRootHeight);
    hostsim::setMatrix(ped_, hostsim::placement({4, -2, hostsim::kRootHeight}, 0.6f));
    hostsim::runFrames(7);  // the game's animation has posed it
  }
  vok::V3 node(std::int32_t boneId) {
    const int n = hostsim::nodeOfBone(ped_, boneId);
    EXPECT_GE(n, 0) << "bone " << boneId;
    return v3(hostsim::nodeMatrix(ped_, n).pos);
  }
  PedSlot& slot() {
    PedSlot& s = api_->slots[0];
    s.ped = as(ped_);
    s.state = SlotState::physics;
    s.skeleton = as<void>(hostsim::pedHierarchy(ped_));
    s.nodeCount = hostsim::pedNodeCount(ped_);
    s.nodeStride = 16;
    s.poseReady = 0;
    return s;
  }
  std::uint32_t ped_ = 0;
};

TEST_F(Skeleton, BonePositionsAreTheNodeMatricesPositions) {
  for (std::int32_t id : kNamedBones) {
    SCOPED_TRACE("bone " + std::to_string(id));
    bool found = false;
    expectNear(api_->bonePosition(as(ped_), id, &found), node(id));
    EXPECT_TRUE(found);
  }
}

TEST_F(Skeleton, BoneMatricesAreTheWholeNodeMatrices) {
  for (std::int32_t id : kNamedBones) {
    SCOPED_TRACE("bone " + std::to_string(id));
    HostMatrix m;
    ASSERT_TRUE(api_->boneMatrix(as(ped_), id, &m));
    const hostsim::Mat want = hostsim::nodeMatrix(ped_, hostsim::nodeOfBone(ped_, id));
    EXPECT_EQ(std::memcmp(&m, &want, sizeof m), 0);
  }
}

TEST_F(Skeleton, PositionsFollowTheAnimationFromFrameToFrame) {
  const vok::V3 before = api_->bonePosition(as(ped_), 8, nullptr);
  hostsim::runFrames(40);  // the head looks about
  const vok::V3 after = api_->bonePosition(as(ped_), 8, nullptr);
  expectNear(after, node(8));
  EXPECT_GT(vecLength(after - before), 1e-5f);
}

TEST_F(Skeleton, AMissingBoneGivesThePedsPositionAndLeavesFoundAlone) {
  const vok::V3 position = v3(hostsim::entityPosition(ped_));
  bool found = false;
  expectNear(api_->bonePosition(as(ped_), kNoSuchBone, &found), position);
  EXPECT_FALSE(found);
  HostMatrix m{};
  EXPECT_FALSE(api_->boneMatrix(as(ped_), kNoSuchBone, &m));
}

TEST_F(Skeleton, LimbTargetsAimAtTheHipsForFeetAndTheNeckOtherwise) {
  const vok::V3 root = node(1);
  for (std::int32_t foot : {43, 53})
    expectNear(api_->limbTarget(as(ped_), foot), root + vok::V3{0, 0, 0.15f});
  for (std::int32_t other : {33, 23, 42, 52, 8}) expectNear(api_->limbTarget(as(ped_), other), node(5));

  // Without a root bone the feet aim 0.15 m above the ped's position.
  hostsim::setNodeBoneId(ped_, hostsim::nodeOfBone(ped_, 1), kNoSuchBone);
  expectNear(api_->limbTarget(as(ped_), 43), v3(hostsim::entityPosition(ped_)) + vok::V3{0, 0, 0.15f});
}

TEST_F(Skeleton, BodyPiecesMapToTheirBones) {
  const struct {
    std::int32_t piece, bone;
  } cases[] = {{3, 3}, {4, 1}, {5, 33}, {6, 23}, {7, 42}, {8, 52}, {9, 5}, {0, 3}, {10, 3}, {-1, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE("piece " + std::to_string(c.piece));
    expectNear(api_->piecePosition(as(ped_), c.piece), node(c.bone));
  }
}

TEST_F(Skeleton, BoneMatrixTakesTheSlotsPoseOnlyWhenItIsReadyForThisSkeleton) {
  PedSlot& s = slot();
  const int neck = hostsim::nodeOfBone(ped_, 5);
  s.pose[neck] = HostMatrix{};
  s.pose[neck].pos = {7, 8, 9};
  const vok::V3 animated = node(5);
  HostMatrix m;

  s.poseReady = 1;
  ASSERT_TRUE(api_->boneMatrix(as(ped_), 5, &m));
  expectNear(m.pos, {7, 8, 9});

  s.poseReady = 0;
  ASSERT_TRUE(api_->boneMatrix(as(ped_), 5, &m));
  expectNear(m.pos, animated);

  s.poseReady = 1;
  s.skeleton = as<void>(hostsim::makeSpareHierarchy());  // the ped's clump changed since
  ASSERT_TRUE(api_->boneMatrix(as(ped_), 5, &m));
  expectNear(m.pos, animated);

  s.skeleton = as<void>(hostsim::pedHierarchy(ped_));
  s.state = SlotState::none;  // a free slot is never the ped's, whatever it holds
  ASSERT_TRUE(api_->boneMatrix(as(ped_), 5, &m));
  expectNear(m.pos, animated);
}

TEST_F(Skeleton, NearestBoneDistanceMeasuresToTheClosestNode) {
  const vok::V3 hand = node(24);
  EXPECT_NEAR(api_->nearestBoneDist(as(ped_), hand), 0.0f, 1e-6f);
  const vok::V3 p = hand + vok::V3{0.3f, -0.1f, 0.05f};
  float best = 1e9f;
  for (int i = 0; i < hostsim::pedNodeCount(ped_); ++i) {
    best = std::min(best, vecLength(v3(hostsim::nodeMatrix(ped_, i).pos) - p));
  }
  EXPECT_NEAR(api_->nearestBoneDist(as(ped_), p), best, 1e-5f);

  hostsim::setNodeCountReported(ped_, 0);
  EXPECT_EQ(api_->nearestBoneDist(as(ped_), p), 1e9f);
  hostsim::setNodeCountReported(ped_, hostsim::pedNodeCount(ped_));
  hostsim::setBodyLink(ped_, BodyLink::NodeMatrices);
  EXPECT_NEAR(api_->nearestBoneDist(as(ped_), p), vecLength(p - v3(hostsim::entityPosition(ped_))), 1e-5f);
}

TEST_F(Skeleton, PointsAlongACutSegmentComeFromTheSkeletonOrTheSlotsPose) {
  PedSlot& s = slot();
  const GoreCutDef& thigh = api_->cutDefs[0];  // left thigh: bones 41 to 42
  ASSERT_STREQ(thigh.name, "left thigh");
  const vok::V3 a = node(41), b = node(42);
  for (float t : {0.0f, 0.45f, 1.0f}) expectNear(api_->pointAlongBones(s, thigh, t), a + (b - a) * t);

  s.poseReady = 1;
  s.pose[hostsim::nodeOfBone(ped_, 41)].pos = {1, 1, 1};
  s.pose[hostsim::nodeOfBone(ped_, 42)].pos = {3, 1, 1};
  expectNear(api_->pointAlongBones(s, thigh, 0.25f), {1.5f, 1, 1});

  // A bone id twice in the skeleton: the later node counts.
  s.poseReady = 0;
  const int later = hostsim::nodeOfBone(ped_, 44);
  hostsim::setNodeBoneId(ped_, later, 42);
  expectNear(api_->pointAlongBones(s, thigh, 1.0f), v3(hostsim::nodeMatrix(ped_, later).pos));
}

TEST_F(Skeleton, PointsAlongBonesReadTheNodeTableAtTheSlotsStride) {
  // A skeleton whose node information has 12-byte entries, read only through the slot.
  struct Entry12 {
    std::int32_t id, index, flags;
  };
  Entry12 info[3] = {{2, 0, 0}, {41, 1, 0}, {42, 2, 1}};
  std::uint32_t hierarchy[8] = {};
  hierarchy[1] = 3;
  hierarchy[4] = hostsim::addressOf(info);
  PedSlot& s = slot();
  s.skeleton = hierarchy;
  s.nodeCount = 3;
  s.nodeStride = 12;
  s.poseReady = 1;
  s.pose[1].pos = {0, 0, 2};
  s.pose[2].pos = {0, 0, 1};
  expectNear(api_->pointAlongBones(s, api_->cutDefs[0], 0.5f), {0, 0, 1.5f});
}

TEST_F(Skeleton, DistanceToACutSegmentClampsToItsEnds) {
  PedSlot& s = slot();
  s.poseReady = 1;
  const int near = hostsim::nodeOfBone(ped_, 23), far = hostsim::nodeOfBone(ped_, 24);
  s.pose[near].pos = {0, 0, 1};
  s.pose[far].pos = {0, 0, 3};
  const GoreCutDef& forearm = api_->cutDefs[1];  // right forearm: bones 23 to 24
  const struct {
    vok::V3 p;
    float want;
  } cases[] = {
      {{0.5f, 0, 2}, 0.5f},                  // beside the middle
      {{0, 0.3f, 4}, std::sqrt(1 + 0.09f)},  // beyond the far end
      {{0, 0, 0}, 1.0f},                     // before the near end
      {{0, 0, 1.5f}, 0.0f},                  // on it
  };
  for (const auto& c : cases) EXPECT_NEAR(api_->distToBoneSegment(s, forearm, c.p), c.want, 1e-5f);

  s.pose[far].pos = s.pose[near].pos;  // no length: the distance to its one point
  EXPECT_NEAR(api_->distToBoneSegment(s, forearm, {0, 2, 1}), 2.0f, 1e-5f);
}

TEST_F(Skeleton, ACutSegmentWithAMissingBoneFallsBackToThePed) {
  PedSlot& s = slot();
  hostsim::setNodeBoneId(ped_, hostsim::nodeOfBone(ped_, 42), kNoSuchBone);
  expectNear(api_->pointAlongBones(s, api_->cutDefs[0], 0.5f), v3(hostsim::entityPosition(ped_)));
  s.skeleton = nullptr;
  expectNear(api_->pointAlongBones(s, api_->cutDefs[2], 0.5f), v3(hostsim::entityPosition(ped_)));
  s.ped = nullptr;  // and without a ped, the origin
  expectNear(api_->pointAlongBones(s, api_->cutDefs[2], 0.5f), {0, 0, 0});
}

// A slot kept across the ped's removal: its ped and skeleton pointers are stale, their records
// zeroed, and the points fall back without touching what is gone.
TEST_F(Skeleton, AStaleSlotFallsBackToTheOrigin) {
  PedSlot& s = slot();
  hostsim::freePed(ped_);
  for (int row = 0; row < 10; ++row) {
    expectNear(api_->pointAlongBones(s, api_->cutDefs[row], 0.5f), {0, 0, 0});
    EXPECT_NEAR(api_->distToBoneSegment(s, api_->cutDefs[row], {0, 0, 2}), 2.0f, 1e-6f);
  }
}

// Records the game lost, one at a time: each accessor answers softly.
TEST_F(Skeleton, LostRecordsGiveFalseOrThePedsPosition) {
  const struct {
    const char* what;
    BodyLink link;
  } cases[] = {
      {"no clump", BodyLink::Clump},
      {"no skeleton", BodyLink::Hierarchy},
      {"no node matrices", BodyLink::NodeMatrices},
      {"no node information", BodyLink::NodeInfo},
      {"no skinned geometry", BodyLink::Geometry},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t ped = hostsim::createPed(-6, 1, hostsim::kRootHeight);
    hostsim::runFrame();
    hostsim::setBodyLink(ped, c.link);
    const vok::V3 position = v3(hostsim::entityPosition(ped));
    bool found = false;
    expectNear(api_->bonePosition(as(ped), 5, &found), position);
    EXPECT_FALSE(found);
    HostMatrix m;
    EXPECT_FALSE(api_->boneMatrix(as(ped), 5, &m));
    hostsim::freePed(ped);
  }
}

TEST_F(Skeleton, AFreedPedAnswersWithTheOriginAndNoBones) {
  const std::uint32_t stale = ped_;
  hostsim::freePed(ped_);
  HostMatrix m;
  EXPECT_FALSE(api_->boneMatrix(as(stale), 5, &m));
  bool found = false;
  expectNear(api_->bonePosition(as(stale), 5, &found), {0, 0, 0});
  EXPECT_FALSE(found);
  expectNear(api_->limbTarget(as(stale), 53), {0, 0, 0.15f});
  EXPECT_NEAR(api_->nearestBoneDist(as(stale), {3, 4, 0}), 5.0f, 1e-5f);
  expectNear(api_->pedPosition(nullptr), {0, 0, 0});
}

// The subtree of every node against the humanoid's own parent table: the game's push and pop
// flags must give back the tree it was made from.
TEST_F(Skeleton, SubtreesFollowTheSkeletonsTree) {
  const hostsim::Humanoid& h = hostsim::humanoid();
  const int n = static_cast<int>(h.bones.size());
  auto below = [&](int a, int i) {
    for (int p = h.bones[i].parent; p >= 0; p = h.bones[p].parent) {
      if (p == a) return true;
    }
    return false;
  };
  const void* hierarchy = as<void>(hostsim::pedHierarchy(ped_));
  for (int a = 0; a < n; ++a) {
    int end = a + 1;
    while (end < n && below(a, end)) ++end;
    EXPECT_EQ(api_->subtreeEnd(hierarchy, a), end) << h.bones[a].name;
  }
  EXPECT_EQ(api_->subtreeEnd(hierarchy, 0), n) << "everything hangs from the root";
  EXPECT_EQ(api_->subtreeEnd(hierarchy, hostsim::nodeOfBone(ped_, 44)), hostsim::nodeOfBone(ped_, 44) + 1);
}

// The game's neck joint (bone 5) sits at the top of the neck, at the skull's base: the head
// capsule that starts there and runs 0.22 m on along chest -> neck lies over the head, a blow
// aimed 7.5 cm on from it lands on the head, and the "neck" cut between the chest and that
// joint falls on the neck, above the shoulders' joints and below the chin.
TEST_F(Skeleton, TheNeckJointSitsAtTheSkullsBase) {
  const hostsim::Humanoid& h = hostsim::humanoid();
  auto joint = [&](std::int32_t id) {
    return h.bones[static_cast<std::size_t>(hostsim::humanoidNode(id))].bind;
  };
  const hostsim::Vec3 chest = joint(4), neck = joint(5), shoulder = joint(21);
  const hostsim::Vec3 up = hostsim::unit(neck - chest);
  // The head's skin: every vertex mostly on the head, the brow or the jaw.
  hostsim::Vec3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f}, sum{0, 0, 0};
  int count = 0;
  for (const hostsim::HumanoidVertex& v : h.vertices) {
    const std::int32_t id = h.bones[v.bone[0]].id;
    if (v.weight[0] < 0.5f || (id != 6 && id != 7 && id != 8)) continue;
    lo = {std::fmin(lo.x, v.pos.x), std::fmin(lo.y, v.pos.y), std::fmin(lo.z, v.pos.z)};
    hi = {std::fmax(hi.x, v.pos.x), std::fmax(hi.y, v.pos.y), std::fmax(hi.z, v.pos.z)};
    sum = sum + v.pos;
    ++count;
  }
  ASSERT_GT(count, 100);
  const hostsim::Vec3 middle = sum * (1.0f / static_cast<float>(count));
  const hostsim::Vec3 capsuleMiddle = neck + up * 0.11f;
  EXPECT_LT(hostsim::length(capsuleMiddle - middle), 0.03f) << "the head capsule's middle, off the head's";
  const hostsim::Vec3 blow = neck + up * 0.075f;
  EXPECT_GT(blow.z, lo.z + 0.04f) << "the head blow's centre, under the jaw";
  EXPECT_LT(blow.z, hi.z);
  EXPECT_LT(std::fabs(blow.x - middle.x), 0.02f);
  EXPECT_LT(std::fabs(blow.y - middle.y), 0.04f);
  const GoreCutDef& row = api_->cutDefs[2];
  ASSERT_STREQ(row.name, "neck");
  const hostsim::Vec3 cut = joint(row.nearId) + (joint(row.farId) - joint(row.nearId)) * row.position;
  EXPECT_GT(cut.z, shoulder.z) << "the neck's cut, through the chest";
  EXPECT_LT(cut.z, lo.z) << "the neck's cut, through the head";
}

// The host's walk over a clump's atomics with the plugin's collector: each skin hierarchy
// once, not the excluded one, not one without skin, at most eight.
TEST_F(Skeleton, SkinHierarchiesAreCollectedOnceEachWithoutTheExcludedOne) {
  const std::uint32_t own = hostsim::pedHierarchy(ped_);
  const std::uint32_t other = hostsim::makeSpareHierarchy();
  hostsim::addAtomic(ped_, false, other);  // no skin: not collected
  hostsim::addAtomic(ped_, true, other);
  hostsim::addAtomic(ped_, true, other);  // the same again
  hostsim::addAtomic(ped_, true, 0);      // a skin without a hierarchy
  SkinHierarchyCollector c;
  c.excluded = as<void>(own);
  const hostsim::CallResult r =
      hostsim::callCalled(hostsim::Routine::ClumpForAllAtomics, 0,
                          {hostsim::pedClump(ped_),
                           hostsim::addressOf(reinterpret_cast<const void*>(api_->collectSkinHierarchies)),
                           hostsim::addressOf(&c)});
  EXPECT_TRUE(hostsim::keptConvention(r, hostsim::Convention::Cdecl, 3));
  EXPECT_EQ(c.atomics, 5);
  ASSERT_EQ(c.count, 1);
  EXPECT_EQ(c.hierarchies[0], as<void>(other));

  SkinHierarchyCollector all;
  api_->collectSkinHierarchies(as<void>(hostsim::pedSkinnedAtomic(ped_)), &all);
  ASSERT_EQ(all.count, 1);
  EXPECT_EQ(all.hierarchies[0], as<void>(own));
}

TEST_F(Skeleton, AtMostEightSkinHierarchiesAreCollected) {
  for (int i = 0; i < hostsim::kMaxAtomicsPerClump - 1; ++i)
    hostsim::addAtomic(ped_, true, hostsim::makeSpareHierarchy());
  SkinHierarchyCollector c;
  c.excluded = as<void>(hostsim::pedHierarchy(ped_));
  hostsim::callCalled(hostsim::Routine::ClumpForAllAtomics, 0,
                      {hostsim::pedClump(ped_),
                       hostsim::addressOf(reinterpret_cast<const void*>(api_->collectSkinHierarchies)),
                       hostsim::addressOf(&c)});
  EXPECT_EQ(c.atomics, hostsim::kMaxAtomicsPerClump);
  EXPECT_EQ(c.count, 8);
  EXPECT_EQ(api_->collectSkinHierarchies(nullptr, &c), nullptr);
  EXPECT_EQ(c.atomics, hostsim::kMaxAtomicsPerClump) << "a null atomic is not counted";
}

}  // namespace
