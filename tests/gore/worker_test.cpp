// The worker and its job slots: the states a slot runs through, the order of two queued slots,
// the wound body's results and report lines, and a worker the system refuses to start.
#include <atomic>
#include <chrono>
#include <thread>

#include "flesh/mesh.h"
#include "gore_fixture.h"

namespace {

using goretest::as;
using goretest::GoreTest;

// Bone ids as bonePosition takes them, not indices into the copied skeleton.
constexpr std::int32_t kChest = 4;
constexpr std::int32_t kRightUpperArm = 22;

class Worker : public GoreTest {
 protected:
  // A wound job for the ped, as the wound requests fill one, shot from the player's side.
  GoreJob* woundJob(std::uint32_t ped, std::int32_t boneId = kChest) {
    // Null when the snapshot is refused, so callers assert on the result. The job is filled but
    // not submitted: a test either queues it with submitJob or runs its body directly with
    // runGoreJob.
    GoreJob* job = gore_->takeJobSlot(as<CPed>(ped));
    if (!job) return nullptr;
    const hostsim::Vec3 at = hostsim::bonePosition(ped, boneId);
    job->kind = GoreJobKind::wound;
    // The aim point is the bone itself, inside the body, so a line along +y through it meets the
    // mesh on the way in and on the way out.
    job->woundPoint = {at.x, at.y, at.z};
    job->woundDir = {0.0f, 1.0f, 0.0f};  // the peds stand on +y, the player at the origin
    job->holeRadius = 0.0085f;
    job->bloodSize = 0.026f;
    job->penetration = 0.6f;
    job->exitAllowed = 1;
    job->special = 0;
    job->weapon = 22;
    return job;
  }
  // The material is an index into the mesh's own list, which is why callers pass
  // job->skinMat[kind] and not the kind.
  static int trianglesOf(const flesh::Mesh& m, int material) {
    int n = 0;
    for (const flesh::Tri& t : m.tris) n += t.mat == material ? 1 : 0;
    return n;
  }
  // Tests set the hold to 1 or 2 and may leave early on a failed assertion; clearing it here lets
  // a held worker go on.
  void TearDown() override { gore_->workerHold->store(0); }
};

TEST_F(Worker, ASlotRunsFreeQueuedRunningDoneAndFreeAgain) {
  const std::uint32_t ped = standingPed(0, 4);
  // With 1 the worker leaves a submitted job queued, with 2 it takes the job and stops before the
  // body, with 0 it runs freely. Each stage can so be looked at without racing the worker.
  gore_->workerHold->store(1);
  GoreJob* job = woundJob(ped);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->loadState(), GoreJobState::free);
  ASSERT_TRUE(gore_->submitJob(*job));
  EXPECT_NE(*gore_->workerThread, nullptr) << "made with the first job";
  // Gives the worker time to take the job if the hold did not work; checking at once would pass
  // either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(job->loadState(), GoreJobState::queued);

  gore_->workerHold->store(2);
  ASSERT_TRUE(waitFor([&] { return job->loadState() == GoreJobState::running; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(job->loadState(), GoreJobState::running);
  EXPECT_TRUE(job->body.verts.empty()) << "held before its body ran";

  gore_->workerHold->store(0);
  ASSERT_TRUE(waitFor([&] { return job->loadState() == GoreJobState::done; }));
  EXPECT_EQ(job->ok, 1);
  EXPECT_TRUE(job->src.verts.empty()) << "the copy went back with the end of the body";
  // The result stays in the slot until a frame applies it, and no frame has run since the job was
  // submitted.
  EXPECT_FALSE(job->body.verts.empty());

  hostsim::runFrame();  // the world update applies it
  EXPECT_EQ(job->loadState(), GoreJobState::free);
  EXPECT_EQ(job->ped, nullptr);
  EXPECT_TRUE(job->body.verts.empty());
}

TEST_F(Worker, TwoSlotsQueuedInOneFrameRunInSlotOrder) {
  const std::uint32_t a = standingPed(-1, 4), b = standingPed(1, 4);
  // Held so that both jobs are queued before the worker may pick one; otherwise the first could be
  // finished before the second exists and the order would prove nothing.
  gore_->workerHold->store(1);
  GoreJob* first = woundJob(a);
  ASSERT_NE(first, nullptr);
  // Submitted before the second copy is taken, so slot 0 is no longer free and the second ped gets
  // slot 1.
  ASSERT_TRUE(gore_->submitJob(*first));
  GoreJob* second = woundJob(b);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(gore_->submitJob(*second));
  EXPECT_EQ(first, &job(0));
  EXPECT_EQ(second, &job(1));

  gore_->workerHold->store(2);
  ASSERT_TRUE(waitFor([&] { return first->loadState() == GoreJobState::running; }));
  EXPECT_EQ(second->loadState(), GoreJobState::queued) << "one job at a time, slot 0 first";
  gore_->workerHold->store(0);
  ASSERT_TRUE(waitFor([&] { return second->loadState() == GoreJobState::done; }));
  // No frame runs in this test, so the first result is not applied and its slot still reads done.
  EXPECT_EQ(first->loadState(), GoreJobState::done);
}

TEST_F(Worker, AWoundWhoseLineMissesTheMeshEndsWithoutAResult) {
  const std::uint32_t ped = standingPed(0, 4);
  GoreJob* job = woundJob(ped);
  ASSERT_NE(job, nullptr);
  job->woundPoint.x += 2.0f;  // a metre and more beside the body
  // woundPoint.x is already moved by 2, so taking 2 off aims this round at the bone again. It
  // would hit if it were tried, which makes the empty result below telling.
  job->more.push_back({{job->woundPoint.x - 2.0f, job->woundPoint.y, job->woundPoint.z}, {0, 1, 0}});
  // The body runs on the test's own thread, so the result is there on return and neither the
  // worker nor its hold plays a part.
  gore_->runGoreJob(*job);
  EXPECT_EQ(job->ok, 0);
  EXPECT_EQ(job->report, "the round's line misses the mesh\n") << "and the further round is not tried";
  EXPECT_TRUE(job->emitSeeds.empty());
  EXPECT_TRUE(job->body.verts.empty());
}

TEST_F(Worker, ARoundThatCannotGetThroughTheBodyStaysInIt) {
  const std::uint32_t ped = standingPed(0, 4);
  // 0.05 is too little to reach the far side from the chest, while 0.6, the value woundJob sets,
  // is enough.
  const struct {
    float penetration;
    bool exits;
  } cases[] = {{0.05f, false}, {0.6f, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.penetration);
    GoreJob* job = woundJob(ped);
    ASSERT_NE(job, nullptr);
    job->penetration = c.penetration;
    // Read before the run, because the body gives the copied source mesh back when it ends.
    const std::size_t before = job->src.verts.size();
    gore_->runGoreJob(*job);
    ASSERT_EQ(job->ok, 1) << job->report;
    EXPECT_GT(job->body.verts.size(), before) << "a hole was punched";
    EXPECT_EQ(job->exitSpray, c.exits ? 1 : 0);
    // One seed for each opening: the entry alone, or the entry and the exit.
    EXPECT_EQ(job->emitSeeds.size(), c.exits ? 2u : 1u);
    EXPECT_EQ(job->report.find("no way out (stuck in the body)\n") != std::string::npos, !c.exits)
        << job->report;
    EXPECT_EQ(job->bodyLayers.size(), c.exits ? 2u : 1u) << "blood at the entry, and at the exit";
    EXPECT_EQ(trianglesOf(job->body, job->skinMat[1]) > 0, c.exits) << "the exit wound's lining";
    EXPECT_GT(trianglesOf(job->body, job->skinMat[0]), 0) << "the entry wound's lining";
    EXPECT_GT(trianglesOf(job->body, job->skinMat[2]), 0) << "the blood layer's decal";
    // Each seed lies on a bone of the copy, near the wound.
    for (const GoreJob::EmitSeed& s : job->emitSeeds) {
      EXPECT_GE(s.bone, 0);
      EXPECT_LT(s.bone, job->boneCount);
      EXPECT_NEAR(flesh::length(s.dir), 1.0f, 1e-4f);
    }
    // What the applier clears when it frees the slot.
    job->ped = nullptr;
    job->body = flesh::Mesh();
    job->emitSeeds.clear();
    job->bodyLayers.clear();
    job->exitSpray = 0;
    // The next round can get the same slot, where a leftover "no way out" line from the first case
    // could be found again and fail the second.
    job->report.clear();
  }
}

TEST_F(Worker, ARoundStoppedByAVestDentsTheVestAndBleedsNot) {
  const std::uint32_t ped = standingPed(0, 4);
  // The value picks the bone aimed at and the material expected: 1 goes with the chest and skin
  // kind 3, 2 with bone 5 and skin kind 4.
  for (int special : {1, 2}) {
    SCOPED_TRACE(special == 1 ? "vest" : "helmet");
    GoreJob* job = woundJob(ped, special == 1 ? kChest : 5);
    ASSERT_NE(job, nullptr);
    job->special = special;
    gore_->runGoreJob(*job);
    ASSERT_EQ(job->ok, 1) << job->report;
    EXPECT_TRUE(job->emitSeeds.empty());
    EXPECT_EQ(job->exitSpray, 0);
    // woundJob set this to 1, so the job's body itself has taken the permission back.
    EXPECT_EQ(job->exitAllowed, 0);
    EXPECT_TRUE(job->bodyLayers.empty());
    EXPECT_GT(trianglesOf(job->body, job->skinMat[special == 1 ? 3 : 4]), 0);
    EXPECT_EQ(trianglesOf(job->body, job->skinMat[0]), 0);
    // Seeds, layers and exit spray were just checked to be empty, so only the ped and the mesh are
    // left to clear.
    job->ped = nullptr;
    job->body = flesh::Mesh();
  }
}

TEST_F(Worker, FurtherRoundsAreNamedInTheReport) {
  const std::uint32_t ped = standingPed(0, 4);
  GoreJob* job = woundJob(ped);
  ASSERT_NE(job, nullptr);
  const hostsim::Vec3 arm = hostsim::bonePosition(ped, kRightUpperArm);
  const hostsim::Vec3 belly = hostsim::bonePosition(ped, 2);
  // The directions of the further rounds are 3 and 0.5 long, unlike the unit vector of the first,
  // and both rounds must still count.
  job->more.push_back({{arm.x, arm.y, arm.z}, {0, 3, 0}});  // any length
  job->more.push_back({{belly.x, belly.y, belly.z}, {0, 0.5f, 0}});
  gore_->runGoreJob(*job);
  ASSERT_EQ(job->ok, 1);
  EXPECT_NE(job->report.find("(+2 rounds in the same rebuild)\n"), std::string::npos) << job->report;
  // The first round gives two seeds because its penetration of 0.6 carries it through, and each
  // further round gives one: 2 + 1 + 1 = 4.
  EXPECT_EQ(job->emitSeeds.size(), 4u) << "entry and exit, the two entries, no seed for their exits";
}

TEST_F(Worker, AWorkerTheSystemWillNotStartLeavesTheSlotFreeAndIsTriedAgainLater) {
  const std::uint32_t ped = standingPed(0, 4);
  // Takes a fresh copy for each try. That works only because a refused submit clears the ped from
  // the slot; a slot still held for this ped would make the next takeJobSlot return null.
  const auto submitted = [&] {
    GoreJob* job = woundJob(ped);
    EXPECT_NE(job, nullptr);
    if (!job) return false;
    const bool ok = gore_->submitJob(*job);
    if (!ok) {
      EXPECT_EQ(job->loadState(), GoreJobState::free) << "not queued for good";
      EXPECT_EQ(job->ped, nullptr);
    }
    return ok;
  };
  // Moves the simulated tick count 1001 ms on, just past the one second that must go by between
  // tries.
  const auto aSecondLater = [] { hostsim::setTickCount(hostsim::tickCount() + 1001); };
  hostsim::setEventsRefused(true);
  EXPECT_FALSE(submitted());
  hostsim::setEventsRefused(false);
  // Events can be made again, but the clock has not moved, so this refusal comes from the waiting
  // time alone.
  EXPECT_FALSE(submitted()) << "tried again only after a second";
  aSecondLater();
  // The wait is over by now, so this try gets past the event and fails at the thread.
  hostsim::setThreadsRefused(true);
  EXPECT_FALSE(submitted()) << "the event now, but no thread";
  EXPECT_EQ(*gore_->workerThread, nullptr);
  aSecondLater();
  hostsim::setThreadsRefused(false);
  ASSERT_TRUE(submitted());
  // Each refused try gave its slot back, so the one that succeeds is in slot 0 again.
  ASSERT_TRUE(waitFor([&] { return job(0).loadState() == GoreJobState::done; }));
  // Of the three refused tries, one failed at the event and one at the thread. The one made too
  // early adds no line, so each message appears once.
  EXPECT_EQ(countLines(".*gore worker has no event \\(CreateEventA failed\\).*"), 1);
  EXPECT_EQ(countLines(".*gore worker did not start \\(CreateThread failed\\).*"), 1);
}

}  // namespace
