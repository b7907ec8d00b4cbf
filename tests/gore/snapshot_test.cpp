// The copy of a ped that a job works on: what is copied, from which pose, with which materials,
// and every refusal (silent, but for the skinned mesh far from its ped, of which five are
// logged).
#include <cmath>

#include "core/perf.h"
#include "core/testhooks.h"
#include "flesh/mesh.h"
#include "gore_fixture.h"
#include "hostsim.h"
#include "reactions/slots.h"

namespace {

using goretest::addr;
using goretest::as;
using goretest::GoreTest;

using Snapshot = GoreTest;

// A ped the snapshot takes as it stands, for each case made different in one way.
TEST_F(Snapshot, RefusesWhatItCannotCopyWithoutALine) {
  // Each row changes one thing, and a zero leaves that part of the standing ped as it is. The
  // first two rows stand on either side of the vertex limit: 22,000 is still copied, 22,001 is
  // refused.
  const struct {
    const char* name;
    int vertices, bones;
    bool inVehicle;
    bool copied;
  } cases[] = {
      {"22,000 vertices", 22000, 0, false, true},
      {"22,001 vertices", 22001, 0, false, false},
      {"65 bones", 0, 65, false, false},
      {"in a vehicle", 0, 0, true, false},
  };
  // The row with the vehicle creates one of model 400, so the model is defined before the loop.
  hostsim::defineModel(400, {-1, -2, 0}, {1, 2, 1.5f});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t ped = standingPed(0, 4);
    if (c.vertices || c.bones) {
      hostsim::SkinnedGeometrySpec spec;
      spec.vertices = c.vertices;
      spec.bones = c.bones;
      const std::uint32_t g = hostsim::makeSkinnedGeometry(spec);
      hostsim::setPedGeometry(ped, g);
      // The test gives up its own hold on the geometry once the ped wears it; the copy below reads
      // it through the ped.
      hostsim::callCalled(hostsim::Routine::GeometryDestroy, 0, {g});
      if (c.bones) {
        std::vector<std::int32_t> ids, flags;
        for (int i = 0; i < c.bones; ++i) {
          // The humanoid's own ids come first, and indices past its skeleton get 1000 + i, so
          // index 64 becomes id 1064 if the humanoid has no such bone.
          ids.push_back(i < static_cast<int>(hostsim::humanoid().bones.size())
                            ? hostsim::humanoid().bones[i].id
                            : 1000 + i);
          flags.push_back(0);
        }
        // Hierarchy and geometry get the same bone count, so the two agree and the number of bones
        // is what the case tests.
        hostsim::setBodyLink(ped, hostsim::BodyLink::Hierarchy, hostsim::makeHierarchy(ids, flags, c.bones));
      }
    }
    if (c.inVehicle) hostsim::setPedInVehicle(ped, hostsim::createVehicle(400, {6, 6, 1}));
    // Taken after the ped is set up, so that only lines written by takeJobSlot count against the
    // case.
    const std::size_t lines = log().size();
    GoreJob* job = gore_->takeJobSlot(as<CPed>(ped));
    EXPECT_EQ(job != nullptr, c.copied);
    if (job) {
      EXPECT_EQ(job->src.verts.size(), static_cast<std::size_t>(c.vertices));
      EXPECT_EQ(job->ped, as<CPed>(ped));
      EXPECT_EQ(job->loadState(), GoreJobState::free) << "the caller submits it";
      // The job was never submitted, so its state is free already and only this pointer still ties
      // the slot to a ped that is freed below.
      job->ped = nullptr;
    }
    EXPECT_EQ(log().size(), lines) << "no line";
    hostsim::freePed(ped);
  }
}

// The copy is the game thread's largest piece of gore work: the frame-time report counts all of
// it, the host's calls included, as the mesh copy.
TEST_F(Snapshot, IsTimedWholeAsTheMeshCopy) {
  const auto entry = reinterpret_cast<const SurfaceEntries* (*)()>(hostsim::pluginSymbol("lwTestSurface"));
  ASSERT_NE(entry, nullptr);
  double* perfMs = entry()->perfMs;
  const int copy = static_cast<int>(PerfSection::meshCopy);
  const int rebuild = static_cast<int>(PerfSection::geometryRebuilt);
  const std::uint32_t ped = standingPed(0, 4);
  // The section times add up over the run, so the test compares their growth across one copy and
  // not their absolute values.
  const double copyBefore = perfMs[copy], rebuildBefore = perfMs[rebuild];
  // The delay sits in a host call made during the copy. A timer around the plugin's own loops
  // alone would miss it. 4000 microseconds are 4 ms, and the 3.9 ms asked for below leaves 0.1 ms
  // for the clock.
  hostsim::delayCalls(hostsim::Routine::ClumpHierarchy, 4000);
  GoreJob* job = gore_->takeJobSlot(as<CPed>(ped));
  // Taken off before the assertion, which leaves the test on failure and would otherwise keep the
  // delay in force.
  hostsim::delayCalls(hostsim::Routine::ClumpHierarchy, 0);
  ASSERT_NE(job, nullptr);
  EXPECT_GE(perfMs[copy] - copyBefore, 3.9);
  EXPECT_EQ(perfMs[rebuild], rebuildBefore) << "nothing built";
  job->ped = nullptr;
}

TEST_F(Snapshot, CopiesOnlyWhileTwoSlotsAreFree) {
  const std::uint32_t ped = standingPed(0, 4);
  const std::uint32_t other = standingPed(2, 4);
  // No worker exists yet, so slots marked running here stay as they are.
  for (int busy : {3, 2}) {
    SCOPED_TRACE(std::to_string(busy) + " slots busy");
    for (int i = 0; i < gore_->jobCount; ++i) {
      // The busy slots belong to another ped, so a refusal comes from the number of free slots and
      // not from this ped having a job already.
      job(i).ped = i < busy ? as<CPed>(other) : nullptr;
      job(i).state.store(static_cast<std::int32_t>(i < busy ? GoreJobState::running : GoreJobState::free));
    }
    GoreJob* taken = gore_->takeJobSlot(as<CPed>(ped));
    if (busy == 3) {
      EXPECT_EQ(taken, nullptr);
      EXPECT_TRUE(job(3).src.verts.empty()) << "nothing copied";
    } else {
      EXPECT_EQ(taken, &job(2)) << "the first free slot";
      EXPECT_FALSE(taken->src.verts.empty());
    }
  }
  // Nor is a ped copied twice.
  job(2).state.store(static_cast<std::int32_t>(GoreJobState::queued));
  job(2).ped = as<CPed>(ped);
  // Slots 0 and 1 are opened again and slot 3 was never busy in the last round, so more than two
  // slots are free. The refusal can then only come from slot 2, which holds this ped in the queued
  // state.
  job(1).state.store(static_cast<std::int32_t>(GoreJobState::free));
  job(0).state.store(static_cast<std::int32_t>(GoreJobState::free));
  EXPECT_EQ(gore_->takeJobSlot(as<CPed>(ped)), nullptr);
  // Slot 2 was marked queued by hand and never submitted; resetting the states keeps that mark
  // from outliving the test.
  for (int i = 0; i < gore_->jobCount; ++i) job(i).state.store(0);
}

TEST_F(Snapshot, AMeshFarFromItsPedIsRefusedAndLoggedFiveTimes) {
  const std::uint32_t ped = standingPed(0, 4);
  // The game moved the ped but its skeleton was not animated since.
  hostsim::setMatrix(ped, hostsim::placement({3, 4, hostsim::kRootHeight}, 0));
  // The skeleton was posed with the ped at x = 0 and the ped now stands at x = 3, which gives the
  // 3.0 m in the line. Seven tries go two past the log limit: all are refused and counted, but
  // only five are written.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(gore_->takeJobSlot(as<CPed>(ped)), nullptr);
  EXPECT_EQ(*gore_->meshFarLogs, 7);
  EXPECT_EQ(countLines("ped [0-9A-F]{8}: wound: skinned mesh 3\\.0 m from the ped \\(alive 1\\) - no hole"),
            5);
  for (int i = 0; i < gore_->jobCount; ++i) EXPECT_TRUE(job(i).src.verts.empty());
}

TEST_F(Snapshot, CopiesTheMeshInTheSkeletonsPoseWithItsBonesAndSkinMaterials) {
  const std::uint32_t ped = standingPed(0, 4);
  GoreJob* job = gore_->takeJobSlot(as<CPed>(ped));
  ASSERT_NE(job, nullptr);
  const hostsim::Humanoid& h = hostsim::humanoid();
  // The sizes are asserted first because the loops below index the copy with the humanoid's own
  // counts.
  ASSERT_EQ(job->src.verts.size(), h.vertices.size());
  ASSERT_EQ(job->src.tris.size(), h.triangles.size());
  ASSERT_EQ(job->boneCount, static_cast<std::int32_t>(h.bones.size()));
  EXPECT_EQ(job->geometry, as<void>(hostsim::pedGeometry(ped)));
  EXPECT_EQ(job->atomic, as<void>(hostsim::pedSkinnedAtomic(ped)));
  EXPECT_EQ(job->clump, as<void>(hostsim::pedClump(ped)));
  // Posed where the game's skinning puts it.
  const std::vector<hostsim::Vec3> drawn = hostsim::skinnedPositions(ped);
  float worst = 0;
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    const flesh::V3 p = job->src.verts[i].pos;
    worst = std::fmax(worst, hostsim::length(hostsim::Vec3{p.x, p.y, p.z} - drawn[i]));
    // The rest position is taken over without arithmetic, so it must match exactly; the posed one
    // goes through the bone matrices and is only held to 1e-4.
    EXPECT_EQ(job->src.verts[i].rest.x, h.vertices[i].pos.x);
  }
  EXPECT_LT(worst, 1e-4f);
  for (std::size_t b = 0; b < h.bones.size(); ++b) {
    EXPECT_EQ(job->skeleton.bones[b].id, h.bones[b].id);
    EXPECT_EQ(job->skeleton.bones[b].parent, -1) << "parents are not copied";
    const std::int32_t id = h.bones[b].id;
    // These are bone ids, not indices: id 8 is bare and gives 1, id 22 is not and gives 0. The
    // flag itself is stored by the bone's index in the skeleton.
    const bool bare = (id >= 4 && id <= 8) || (id >= 23 && id <= 26) || (id >= 33 && id <= 36);
    EXPECT_EQ(job->bareBone[b], bare ? 1 : 0) << "bone " << id;
  }
  // The ped's own materials, then one per skin kind.
  const std::size_t own = h.materials.size();
  ASSERT_EQ(job->src.matValue.size(), own + 6);
  // The ped's materials fill 0 to own - 1, so skin kind k lands at own + k. Its texture reference
  // is -k - 2, which runs from -2 for kind 0 to -7 for kind 5 and leaves -1 to mean one of the
  // ped's own materials.
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(job->skinMat[k], static_cast<std::int32_t>(own) + k);
    EXPECT_EQ(job->src.matTexRef[own + k], -k - 2);
    EXPECT_EQ(job->src.matFlag[own + k], 255);
  }
  for (std::size_t i = 0; i < own; ++i) EXPECT_EQ(job->src.matTexRef[i], -1);
}

TEST_F(Snapshot, AGeometryThatShowsTheSkinMaterialsAlreadyGetsNoNewOnes) {
  const std::uint32_t ped = standingPed(0, 4);
  // A geometry whose second material is the entry wound's and whose fourth the vest's.
  const std::uint32_t g = hostsim::makeSkinnedGeometry({});
  const std::uint32_t list = hostsim::readHost<std::uint32_t>(g + 0x20);
  // The list holds 32-bit pointers, so offset 4 is material 1 and offset 12 is material 3. Those
  // are the indices skinMat must report for kinds 0 and 3.
  hostsim::writeHost<std::uint32_t>(list + 4, addr(gore_->skinMaterial(0)));
  hostsim::writeHost<std::uint32_t>(list + 12, addr(gore_->skinMaterial(3)));
  hostsim::setPedGeometry(ped, g);
  GoreJob* job = gore_->takeJobSlot(as<CPed>(ped));
  ASSERT_NE(job, nullptr);
  const std::size_t own = hostsim::humanoid().materials.size();
  EXPECT_EQ(job->skinMat[0], 1);
  EXPECT_EQ(job->skinMat[3], 3);
  EXPECT_EQ(job->src.matValue.size(), own + 4) << "only the four kinds it does not show";
  // Kinds 1, 2, 4 and 5 are appended, so kind 1 is the first new one and takes the index right
  // after the ped's own materials.
  EXPECT_EQ(job->skinMat[1], static_cast<std::int32_t>(own));
}

TEST_F(Snapshot, APedInAReactionIsCopiedInThePoseTheReactionWrites) {
  const std::uint32_t ped = standingPed(0, 4);
  hostsim::gameDamage(ped, hostsim::playerPed(), 22, 200, 3, 0);
  PedSlot* slot = nullptr;
  // The damage only starts the reaction; the pose to compare with exists once the ped's slot
  // reports poseReady, so frames run until then.
  ASSERT_TRUE(runUntil(
      [&] {
        for (int i = 0; i < rx()->slotCount; ++i) {
          PedSlot& s = rx()->slots[i];
          if (s.ped == as<CPed>(ped) && s.poseReady) slot = &s;
        }
        return slot != nullptr;
      },
      100));
  // The skeleton shows something else now: the game's animation, say.
  for (int n = 0; n < hostsim::pedNodeCount(ped); ++n) {
    hostsim::Mat m = hostsim::nodeMatrix(ped, n);
    // A shift of 0.3 is far above the 1e-4 allowed below, so a copy made from the skeleton's nodes
    // would fail on z.
    m.pos.z += 0.3f;
    hostsim::setNodeMatrix(ped, n, m);
  }
  // No frame runs between the shift and the copy, so the nodes still differ from the reaction's
  // pose here.
  GoreJob* job = gore_->takeJobSlot(as<CPed>(ped));
  ASSERT_NE(job, nullptr);
  const hostsim::Humanoid& h = hostsim::humanoid();
  for (std::size_t b = 0; b < h.bones.size(); ++b) {
    const HostMatrix& m = slot->pose[b];
    // mats[b] is the inverse bind matrix times the bone's pose. Multiplying by the inverse of
    // invBind cancels the first factor and leaves the pose itself, whose origin can be held
    // against the reaction's matrix.
    const flesh::Mat posed = flesh::mul(flesh::inverse(job->skeleton.bones[b].invBind), job->mats[b]);
    EXPECT_NEAR(posed.origin.x, m.pos.x, 1e-4f);
    EXPECT_NEAR(posed.origin.y, m.pos.y, 1e-4f);
    EXPECT_NEAR(posed.origin.z, m.pos.z, 1e-4f);
  }
}

}  // namespace
