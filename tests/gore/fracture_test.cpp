// Fractures: the fracture job's rings, hand-over and push-out on a small limb of known weights,
// the whole pipeline from a broken bone to the re-skinned ped, and what becomes of a record whose
// job failed, whose ped changed or went.
#include <cmath>
#include <cstdio>
#include <string>

#include "core/host/types.h"
#include "gore/fractures.h"
#include "gore_fixture.h"
#include "clumps.h"
#include "reactions/hit_testhooks.h"
#include "world.h"

namespace {

using goretest::as;
using goretest::GoreTest;

std::string hex(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", address);
  return text;
}

constexpr float kLength = 0.4f;  // the limb's broken bone, from z 0 down to z -0.4
constexpr float kBreakZ = -0.2f;

// A calf (bone 0) from the knee down to the ankle (bone 1), three more bones for weights that
// fill every slot, matrices that pose it as it rests. The vertices have no triangles.
void limbJob(GoreJob& job) {
  const std::int32_t ids[] = {42, 43, 2, 3, 4};
  const flesh::V3 joints[] = {{0, 0, 0}, {0, 0, -kLength}, {0, 0, 0.5f}, {0, 0, 0.6f}, {0, 0, 0.7f}};
  for (int i = 0; i < 5; ++i) {
    flesh::Bone b;
    b.id = ids[i];
    b.invBind.origin = joints[i] * -1.0f;
    job.skeleton.bones.push_back(b);
  }
  job.mats.assign(5, flesh::Mat());
  job.kind = GoreJobKind::fracture;
  job.fracBone = 0;
  job.fracChild = 1;
  job.fracAlong = 0.5f;
  job.fracWidth = 0.022f;
  job.fracDir = {1, 0, 0};
  job.fracRec = 0;
}

flesh::Vert vertexAt(flesh::V3 p, std::initializer_list<std::pair<int, float>> weights) {
  flesh::Vert v;
  v.rest = v.pos = p;
  v.nrm = flesh::norm({p.x, p.y, 0});
  int s = 0;
  for (const auto& [bone, w] : weights) {
    v.bone[s] = static_cast<std::uint8_t>(bone);
    v.weight[s++] = w;
  }
  return v;
}

float weightOn(const flesh::Vert& v, int bone) {
  float w = 0;
  for (int s = 0; s < 4; ++s) w += v.bone[s] == bone ? v.weight[s] : 0.0f;
  return w;
}
float total(const flesh::Vert& v) { return v.weight[0] + v.weight[1] + v.weight[2] + v.weight[3]; }

struct VertexCase {
  const char* name;
  flesh::Vert v;
  float onChild;  // the child's weight after
  float pushX;    // how far it moved along +x
};

class FractureJob : public GoreTest {
 protected:
  // The job body as the worker runs it, here on the test's thread.
  void run(GoreJob& job) { gore_->runGoreJob(job); }
};

class FractureVertex : public FractureJob, public testing::WithParamInterface<VertexCase> {};

TEST_P(FractureVertex, ReSkinnedAndPushed) {
  const VertexCase& c = GetParam();
  GoreJob job;
  limbJob(job);
  job.src.verts = {c.v, vertexAt({0.05f, 0, kBreakZ - 0.1f}, {{0, 1.0f}})};  // one that moves for sure
  run(job);
  ASSERT_EQ(job.ok, 1) << job.report;
  ASSERT_EQ(job.body.verts.size(), 2u);
  const flesh::Vert& v = job.body.verts[0];
  EXPECT_NEAR(weightOn(v, 1), c.onChild, 1e-5f);
  EXPECT_NEAR(total(v), 1.0f, 1e-5f) << "the weights still sum to one";
  EXPECT_NEAR(v.pos.x - c.v.pos.x, c.pushX, 1e-5f);
  EXPECT_NEAR(v.pos.y, c.v.pos.y, 1e-6f);
  EXPECT_TRUE(job.src.verts.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Limb, FractureVertex,
    testing::Values(
        VertexCase{"LessThanHalfOnTheBrokenBoneStays",
                   vertexAt({0.05f, 0, kBreakZ}, {{0, 0.49f}, {2, 0.51f}}), 0, 0},
        VertexCase{"HalfOnItAtTheBreakMovesHalfAndIsPushedOut",
                   vertexAt({0.05f, 0, kBreakZ}, {{0, 0.5f}, {2, 0.5f}}), 0.25f, 0.022f},
        VertexCase{"BeyondTheBlendAllGoes", vertexAt({0.05f, 0, kBreakZ - 0.076f}, {{0, 1.0f}}), 1.0f, 0},
        VertexCase{"BeforeTheBlendNoneGoes", vertexAt({0.05f, 0, kBreakZ + 0.076f}, {{0, 1.0f}}), 0, 0},
        VertexCase{"AwayFromTheBreakDirectionNotPushed", vertexAt({-0.05f, 0, kBreakZ}, {{0, 1.0f}}), 0.5f,
                   0},
        VertexCase{"OnTheAxisNotPushed", vertexAt({0.0005f, 0, kBreakZ}, {{0, 1.0f}}), 0.5f, 0},
        VertexCase{"OutsideTheCapsuleStays", vertexAt({0.11f, 0, kBreakZ - 0.1f}, {{0, 1.0f}}), 0, 0},
        // Every slot carries weight and none is the child's: the lightest gives way, and its
        // weight goes to the child with what the broken bone gave.
        VertexCase{"FullSlotsLightestGivesWay",
                   vertexAt({0.05f, 0, kBreakZ}, {{0, 0.6f}, {2, 0.2f}, {3, 0.15f}, {4, 0.05f}}), 0.35f,
                   0.022f}),
    [](const testing::TestParamInfo<VertexCase>& i) { return std::string(i.param.name); });

TEST_F(FractureJob, JointsCloserThan5CmAreTooShortAndAMeshOffTheBoneMovesNothing) {
  for (const float apart : {0.0499f, 0.0501f}) {
    GoreJob job;
    limbJob(job);
    job.skeleton.bones[1].invBind.origin = {0, 0, apart};
    job.src.verts = {vertexAt({0.03f, 0, -0.04f}, {{0, 1.0f}})};
    run(job);
    EXPECT_EQ(job.report == "bone too short", apart < 0.05f) << apart << ": " << job.report;
    EXPECT_EQ(job.ok, apart < 0.05f ? 0 : 1) << apart;
  }
  GoreJob job;
  limbJob(job);
  job.src.verts = {vertexAt({0.05f, 0, kBreakZ}, {{2, 1.0f}})};
  run(job);
  EXPECT_EQ(job.ok, 0);
  EXPECT_EQ(job.report, "0 vertices onto the next bone, 0 pushed out");
}

TEST_F(FractureJob, RingsCutTheSkinAcrossTheBoneNearTheBreak) {
  // A square tube round the bone, one quad from 0.1 m above the break to 0.1 m below it.
  GoreJob job;
  limbJob(job);
  const float r = 0.05f, top = kBreakZ + 0.1f, bottom = kBreakZ - 0.1f;
  const flesh::V3 corners[] = {{r, r, 0}, {-r, r, 0}, {-r, -r, 0}, {r, -r, 0}};
  for (const flesh::V3& c : corners) {
    job.src.verts.push_back(vertexAt({c.x, c.y, top}, {{0, 1.0f}}));
    job.src.verts.push_back(vertexAt({c.x, c.y, bottom}, {{0, 1.0f}}));
  }
  for (std::uint32_t k = 0; k < 4; ++k) {
    const std::uint32_t a = 2 * k, b = 2 * ((k + 1) % 4);
    job.src.tris.push_back({{a, a + 1, b + 1}, 0});
    job.src.tris.push_back({{a, b + 1, b}, 0});
  }
  run(job);
  ASSERT_EQ(job.ok, 1) << job.report;
  // Every ring of the four lies at its plane, and each side's edges are cut once per ring.
  for (const float offset : {-0.05f, -0.017f, 0.017f, 0.05f}) {
    const float z = kBreakZ - offset;  // the bone runs down -z
    int on = 0;
    for (const flesh::Vert& v : job.body.verts) {
      // The push-out moved those within 7.5 cm of the break; compare the heights only.
      on += std::fabs(v.pos.z - z) < 1e-4f ? 1 : 0;
    }
    EXPECT_GE(on, 8) << "ring at " << offset;
  }
  double area = 0;
  for (const flesh::Tri& t : job.body.tris) {
    const flesh::V3 a = job.body.verts[t.v[0]].rest, b = job.body.verts[t.v[1]].rest,
                    c = job.body.verts[t.v[2]].rest;
    const flesh::V3 n = flesh::cross(b - a, c - a);
    area += flesh::length(n) * 0.5f;
    // No triangle turned over: each still faces out from the bone.
    const flesh::V3 mid = (a + b + c) * (1.0f / 3.0f);
    EXPECT_GT(flesh::dot(n, {mid.x, mid.y, 0}), -1e-9f);
  }
  EXPECT_GT(area, 4 * (2 * r) * (top - bottom) * 0.99) << "the tube is still whole";
}

class Fractures : public GoreTest {
 protected:
  void SetUp() override {
    GoreTest::SetUp();
    if (HasFatalFailure()) return;
    using Entry = const HitEntries* (*)();
    hits_ = reinterpret_cast<Entry>(hostsim::pluginSymbol("lwTestHits"))();
    ASSERT_NE(hits_, nullptr);
  }
  void TearDown() override { gore_->workerHold->store(0); }
  FractureRec* recordOf(std::uint32_t ped, std::int32_t boneId) const {
    for (int i = 0; i < hits_->fractureCount; ++i) {
      FractureRec& f = hits_->fractures[i];
      if (f.ped == as<CPed>(ped) && f.boneId == boneId) return &f;
    }
    return nullptr;
  }
  GoreJob* jobOf(std::uint32_t ped) const {
    for (int i = 0; i < gore_->jobCount; ++i) {
      if (job(i).ped == as<CPed>(ped)) return &job(i);
    }
    return nullptr;
  }
  const HitEntries* hits_ = nullptr;
};

TEST_F(Fractures, ABrokenBoneIsReSkinnedOnThePedWithItsLineAndEveryVertexsWeightsSumToOne) {
  const std::int32_t bones[] = {42, 52, 23, 33};
  for (const std::int32_t bone : bones) {
    const std::uint32_t ped = standingPed(static_cast<float>(bone % 7) - 3.0f, 4);
    const std::uint32_t before = hostsim::pedGeometry(ped);
    ASSERT_TRUE(hits_->breakBone(as<CPed>(ped), bone, 1.0f, {0, 1, 0})) << bone;
    FractureRec* f = recordOf(ped, bone);
    ASSERT_NE(f, nullptr);
    gore_->workerHold->store(2);
    ASSERT_TRUE(runUntil([&] { return jobOf(ped) != nullptr; }, 5)) << bone;
    EXPECT_EQ(f->pending, 0) << "submitted";
    GoreJob* j = jobOf(ped);
    ASSERT_TRUE(waitFor([&] { return j->loadState() == GoreJobState::running; }));
    EXPECT_EQ(j->fracWidth, 0.022f);
    EXPECT_EQ(j->fracBone, f->bone);
    gore_->workerHold->store(0);
    ASSERT_TRUE(waitFor([&] { return j->loadState() == GoreJobState::done; }));
    ASSERT_EQ(j->ok, 1) << bone << ": " << j->report;
    for (const flesh::Vert& v : j->body.verts) ASSERT_NEAR(total(v), 1.0f, 1e-3f) << bone;
    ASSERT_TRUE(runUntil([&] { return f->meshDone == 1; }, 3)) << bone;
    EXPECT_NE(hostsim::pedGeometry(ped), before);
    EXPECT_EQ(
        countLines(
            "ped " + hex(ped) + ": bone " + std::to_string(bone) +
            " broken \\([1-9][0-9]* vertices onto the next bone, [0-9]+ pushed out.*\\), worker [0-9]+ ms"),
        1)
        << goretest::joined(log());
  }
}

TEST_F(Fractures, AFailedJobFreesItsRecordAndAChangedMeshIsDoneAgain) {
  const std::uint32_t ped = standingPed(0, 4);
  ASSERT_TRUE(hits_->breakBone(as<CPed>(ped), 42, 1.0f, {0, 1, 0}));
  FractureRec* f = recordOf(ped, 42);
  ASSERT_NE(f, nullptr);
  gore_->workerHold->store(2);
  ASSERT_TRUE(runUntil([&] { return jobOf(ped) != nullptr; }, 5));
  GoreJob* j = jobOf(ped);
  ASSERT_TRUE(waitFor([&] { return j->loadState() == GoreJobState::running; }));
  j->fracChild = j->fracBone;  // joints at one place: the job fails for good
  gore_->workerHold->store(0);
  ASSERT_TRUE(runUntilWorked([&] { return j->loadState() == GoreJobState::free; }));
  EXPECT_EQ(f->ped, nullptr) << "reset, free for another break";
  EXPECT_EQ(f->bone, -1);
  EXPECT_EQ(countLines("ped " + hex(ped) + ": fracture: bone too short"), 1) << goretest::joined(log());

  // Broken again; the mesh the job copied is no longer the one the ped shows when it comes back.
  ASSERT_TRUE(hits_->breakBone(as<CPed>(ped), 42, 1.0f, {0, 1, 0}));
  f = recordOf(ped, 42);
  ASSERT_NE(f, nullptr);
  gore_->workerHold->store(2);
  ASSERT_TRUE(runUntil([&] { return jobOf(ped) != nullptr; }, 5));
  j = jobOf(ped);
  ASSERT_TRUE(waitFor([&] { return j->loadState() == GoreJobState::running; }));
  j->geometry = as<void>(0x1234);  // as if another mesh had gone on meanwhile
  gore_->workerHold->store(0);
  ASSERT_TRUE(waitFor([&] { return j->loadState() == GoreJobState::done; }));
  hostsim::runFrame();
  EXPECT_EQ(f->meshDone, 0);
  ASSERT_NE(jobOf(ped), nullptr) << "wanted again, on a fresh copy, in the same frame";
  EXPECT_EQ(jobOf(ped)->kind, GoreJobKind::fracture);
  ASSERT_TRUE(runUntilWorked([&] { return f->meshDone == 1; }));

  // A pending record whose ped went is reset when it is next looked at.
  const std::uint32_t other = standingPed(2, 4);
  gore_->workerHold->store(1);
  ASSERT_TRUE(hits_->breakBone(as<CPed>(other), 23, 1.0f, {0, 1, 0}));
  FractureRec* g = recordOf(other, 23);
  ASSERT_NE(g, nullptr);
  hostsim::freePed(other);
  hostsim::runFrame();
  EXPECT_EQ(g->ped, nullptr);
}

}  // namespace
