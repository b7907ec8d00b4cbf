// Dents, blunt marks and crushes: the budget of a clump, requests that wait in a bone's space
// for a slot, the dent body on the worker (the blow, the bruise on bare skin, a split scalp, a
// body pressed flat) and a finished dent on the ped.
#include <cmath>
#include <cstdio>
#include <string>

#include "core/settings.h"
#include "gore/blood_grow.h"
#include "gore/blunt_testhooks.h"
#include "gore/dents.h"
#include "gore_fixture.h"
#include "clumps.h"
#include "layout.h"
#include "memory.h"
#include "world.h"

namespace {

using goretest::as;
using goretest::GoreTest;

// Eight upper-case digits with leading zeros, the form in which the plugin's log lines name a ped.
// The tests splice it into the patterns given to countLines, so a change of width or case here
// would make those counts zero.
std::string hex(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", address);
  return text;
}

constexpr std::int32_t kRightForearm = 23, kRightHand = 24, kChest = 4, kHead = 8;
constexpr std::int32_t kRightThigh = 51, kRightCalf = 52;

// Tests reach the dent code by two roads. blow and crush go through requestDent, so the settings,
// the budget and the spacing apply, and frames must run before a request becomes a job. dentJob
// fills a slot by hand and the test then calls runGoreJob itself, which leaves the budget and the
// worker thread out of it.
class Dents : public GoreTest {
 protected:
  void SetUp() override {
    GoreTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the plugin would be called on a fixture that never came up.
    if (HasFatalFailure()) return;
    using Entry = const BluntEntries* (*)();
    blunt_ = reinterpret_cast<Entry>(hostsim::pluginSymbol("lwTestBlunt"))();
    ASSERT_NE(blunt_, nullptr);
    // A plain dent waits 219 ms after the last one, and a fresh record's last one is at 0.
    setGameMs(10000);
  }
  // A test that holds the worker may end early on a failed ASSERT. Letting it go here keeps the
  // hold from reaching the next test.
  void TearDown() override { gore_->workerHold->store(0); }
  Settings& settings() const { return lwtest::pluginSettings(); }
  // Writes the host's clock directly and runs no frame, so tests can step over the spacing between
  // dents while their requests stay in the list.
  static void setGameMs(std::uint32_t ms) {
    hostsim::writeHost<std::uint32_t>(hostsim::layout::kGameTimeMs, ms);
  }

  // A plain blow at the bone's joint, from the player's side.
  bool blow(std::uint32_t ped, std::int32_t bone = kChest, std::uint8_t bruise = 0) {
    const hostsim::Vec3 at = hostsim::bonePosition(ped, bone);
    // The spec keeps its default size, which the log of a finished blow gives as 8x6 cm.
    flesh::DentSpec spec;
    return blunt_->requestDent(as<CPed>(ped), bone, 7.0f, {at.x, at.y, at.z}, {0, 1, 0}, {1, 0, 0}, &spec,
                               bruise, 0);
  }
  bool crush(std::uint32_t ped, std::uint8_t bruise = 0) {
    flesh::DentSpec spec;
    // This flag, not the downward direction, makes the request a crush. The last argument of
    // requestDent, for a body pressed flat, stays 0.
    spec.crushed = 1;
    const hostsim::Vec3 at = hostsim::bonePosition(ped, kChest);
    return blunt_->requestDent(as<CPed>(ped), kChest, 7.0f, {at.x, at.y, at.z}, {0, 0, -1}, {1, 0, 0}, &spec,
                               bruise, 0);
  }
  const DentRequest* requestOf(std::uint32_t ped, int nth = 0) const {
    for (int i = 0; i < blunt_->dentRequestCount; ++i) {
      // nth is only counted down when the ped matches, because && stops before it otherwise. With
      // nth 2, two requests of this ped are passed over and the third is returned; with fewer than
      // three the result is null.
      if (blunt_->dentRequests[i].ped == as<CPed>(ped) && nth-- == 0) return &blunt_->dentRequests[i];
    }
    return nullptr;
  }
  int requestsOf(std::uint32_t ped) const {
    int n = 0;
    for (int i = 0; i < blunt_->dentRequestCount; ++i) n += blunt_->dentRequests[i].ped == as<CPed>(ped);
    return n;
  }
  void holdSlots(bool held) {
    // The slots only look busy; no job runs in them. Letting go writes free over whatever state a
    // slot has, so call this only when no real job is queued, running or waiting to be fetched.
    for (int i = 0; i < gore_->jobCount; ++i)
      job(i).state.store(static_cast<std::int32_t>(held ? GoreJobState::running : GoreJobState::free));
  }
  // A dent job of the ped as startDentJobs fills one, run here on the test's thread.
  GoreJob* dentJob(std::uint32_t ped, const flesh::DentSpec& spec, std::uint8_t bruise,
                   std::uint8_t flattened) {
    // Taking the slot also fills src with a copy of the ped's mesh, which the tests read before
    // the run. Null means that no slot could be had.
    GoreJob* j = gore_->takeJobSlot(as<CPed>(ped));
    if (!j) return nullptr;
    j->kind = GoreJobKind::dent;
    j->dent = spec;
    j->bruise = bruise;
    j->flattened = flattened;
    // The tests below expect these two numbers again: stage 7 on the bruise layer, and bruise
    // vertices 0.0015 off the skin. Change them together.
    j->bruiseStage = 7.0f;
    j->bruiseLift = 0.0015f;
    // Results are cleared so that what a test reads afterwards was written by its own run.
    j->ok = 0;
    j->report.clear();
    j->bodyLayers.clear();
    return j;
  }
  // The direction is kept as given. requestDent makes it a unit vector, but a job filled by hand
  // skips that step, so pass one of length 1.
  static flesh::DentSpec at(hostsim::Vec3 p, flesh::V3 inward = {0, 1, 0}) {
    flesh::DentSpec s;
    s.centre = {p.x, p.y, p.z};
    s.inward = inward;
    return s;
  }
  const BluntEntries* blunt_ = nullptr;
};

TEST_F(Dents, TenPlainDentsAClumpAndNoneWithin219Ms) {
  const std::uint32_t ped = standingPed(0, 4);
  std::uint32_t t = 10000;
  for (int i = 0; i < 10; ++i) {
    // Steps of 300 ms stay clear of the spacing, so only the count can refuse a blow: the tenth
    // lands at 13000 and the eleventh is turned away at 13300.
    setGameMs(t += 300);
    EXPECT_TRUE(blow(ped)) << i;
  }
  setGameMs(t += 300);
  EXPECT_FALSE(blow(ped)) << "the eleventh";
  EXPECT_EQ(blunt_->dentBudget(as<CPed>(ped), false)->dents, 10);

  // Limit and spacing belong to the clump's own record, so a second ped takes a blow at 14300
  // although the first is full. It is refused at 14519 and accepted at 14520, which also shows
  // that a refused blow does not start the wait again.
  const std::uint32_t other = standingPed(2, 4);
  setGameMs(t += 1000);
  ASSERT_TRUE(blow(other));
  setGameMs(t + 219);
  EXPECT_FALSE(blow(other)) << "219 ms after the last";
  setGameMs(t + 220);
  EXPECT_TRUE(blow(other)) << "220 ms after it";
}

TEST_F(Dents, ACrushPassesWithDentsOffAndIsNotHeldByTheSpacingOrTheLimit) {
  settings().Dents = 0;
  const std::uint32_t ped = standingPed(0, 4);
  EXPECT_FALSE(blow(ped)) << "a plain dent needs Dents";
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(crush(ped, 1)) << i;  // one game ms, twelve crushes
  EXPECT_EQ(blunt_->dentBudget(as<CPed>(ped), false)->dents, 12) << "still counted";
  EXPECT_EQ(requestOf(ped)->bruise, 0) << "the bruise goes with Dents off";
  settings().Crush = 0;
  EXPECT_FALSE(crush(ped)) << "a crush needs Crush";
  settings().Crush = 1;
  settings().Dents = 1;
  // The flag is set by hand, with both settings on again, so the refusal can only come from the
  // flag.
  blunt_->dentBudget(as<CPed>(ped), false)->flags |= kDentCrushedFlat;
  EXPECT_FALSE(crush(ped)) << "pressed flat once: nothing more";
  EXPECT_FALSE(blunt_->requestDent(as<CPed>(hostsim::playerPed()), kChest, 7.0f, {0, 0, 1}, {0, 1, 0},
                                   {1, 0, 0}, nullptr, 0, 1))
      << "never the player";
}

TEST_F(Dents, SuccessiveDentsStandTheirBruisesOffByCyclingLifts) {
  const std::uint32_t ped = standingPed(0, 4);
  // The lift grows by 0.15 mm a dent through six values, then starts over: the sixth is 0.0012 + 5
  // * 0.00015 = 0.00195 and the seventh is 0.0012 again. Bruises that overlap at one height would
  // flicker against each other.
  const float lifts[] = {0.0012f, 0.00135f, 0.0015f, 0.00165f, 0.0018f, 0.00195f, 0.0012f};
  std::uint32_t t = 10000;
  for (int i = 0; i < 7; ++i) {
    setGameMs(t += 300);
    ASSERT_TRUE(blow(ped, kRightForearm, 1)) << i;
    // No frame runs in this loop, so the requests stay in the list and the i-th one belongs to the
    // i-th blow.
    EXPECT_NEAR(requestOf(ped, i)->bruiseLift, lifts[i], 1e-7f) << i;
    EXPECT_EQ(requestOf(ped, i)->bruise, 1);
  }
}

TEST_F(Dents, ARequestFollowsItsBoneUntilASlotIsFreeAndGoesAfter2500Ms) {
  const std::uint32_t ped = standingPed(0, 4);
  const hostsim::Vec3 offset = {0.01f, -0.05f, 0.02f};
  const hostsim::Vec3 p = hostsim::bonePosition(ped, kRightForearm) + offset;
  flesh::DentSpec spec;
  // The worker is held as well as the slots, so that the job is still queued, with its spec
  // untouched, when the test looks at it.
  gore_->workerHold->store(1);
  holdSlots(true);
  // The direction has length 2 on purpose; the job must carry it with length 1.
  ASSERT_TRUE(blunt_->requestDent(as<CPed>(ped), kRightForearm, 7.0f, {p.x, p.y, p.z}, {0, 2, 0}, {1, 0, 0},
                                  &spec, 0, 0));
  hostsim::setMatrix(ped, hostsim::placement({1.5f, 4, hostsim::kRootHeight}, 0.0f));
  hostsim::runFrames(10);
  ASSERT_EQ(requestsOf(ped), 1) << "waits while no slot can be had";
  holdSlots(false);
  hostsim::runFrame();
  ASSERT_EQ(requestsOf(ped), 0);
  const GoreJob* j = nullptr;
  for (int i = 0; i < gore_->jobCount; ++i) {
    if (job(i).ped == as<CPed>(ped)) j = &job(i);
  }
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(j->kind, GoreJobKind::dent);
  EXPECT_EQ(j->loadState(), GoreJobState::queued);
  const hostsim::Vec3 now = hostsim::bonePosition(ped, kRightForearm);
  const flesh::V3 from = {j->dent.centre.x - now.x, j->dent.centre.y - now.y, j->dent.centre.z - now.z};
  // Only the distance is compared, because the offset turns with the bone. Here it is the root of
  // 0.0001 + 0.0025 + 0.0004, about 5.5 cm.
  EXPECT_NEAR(flesh::length(from), std::sqrt(offset.x * offset.x + offset.y * offset.y + offset.z * offset.z),
              1e-3f)
      << "as far from its joint as it was";
  EXPECT_GT(j->dent.centre.x, p.x + 1.0f) << "moved with the body";
  EXPECT_NEAR(flesh::length(j->dent.inward), 1.0f, 1e-5f);

  // Another request that never finds a slot is dropped once 2500 ms old.
  gore_->workerHold->store(0);
  // The real job must be done and fetched by the two frames before holdSlots writes over the slot
  // states again.
  ASSERT_TRUE(waitFor([&] { return j->loadState() == GoreJobState::done; }));
  hostsim::runFrames(2);
  const std::uint32_t other = standingPed(-2, 4);
  holdSlots(true);
  setGameMs(hostsim::gameTimeMs() + 1000);
  ASSERT_TRUE(blow(other));
  hostsim::runFrames(2480 / static_cast<int>(hostsim::kFrameMs));
  EXPECT_EQ(requestsOf(other), 1) << "2480 ms old";
  hostsim::runFrames(3);  // the world update sees the clock before the frame moves it on
  EXPECT_EQ(requestsOf(other), 0) << "over 2500 ms old ";
  holdSlots(false);
}

struct BodyCase {
  const char* name;
  std::int32_t bone;      // where the blow lands (with the next bone: halfway to it)
  std::int32_t nextBone;  // 0: at the joint
  float depth, bumps;     // the blow's DentSpec
  std::uint8_t bruise;
  std::uint8_t ok;
  const char* reportHas;  // a line of the report
  int layers;             // blood layers made
  int bruiseLayers;       // of them with the bruise-strip mapping
};

class DentBody : public Dents, public testing::WithParamInterface<BodyCase> {};

TEST_P(DentBody, TheBlowsResult) {
  const BodyCase& c = GetParam();
  const std::uint32_t ped = standingPed(0, 4);
  hostsim::Vec3 p = hostsim::bonePosition(ped, c.bone);
  // Halfway to the next joint the blow lands on the middle of the limb instead of at its end.
  if (c.nextBone) p = (p + hostsim::bonePosition(ped, c.nextBone)) * 0.5f;
  flesh::DentSpec spec = at(p);
  spec.depth = c.depth;
  spec.bumps = c.bumps;
  // Half sizes: 0.03 and 0.025 come out as "6x5 cm" in the report.
  spec.halfU = 0.03f;
  spec.halfV = 0.025f;
  GoreJob* j = dentJob(ped, spec, c.bruise, 0);
  ASSERT_NE(j, nullptr);
  // Counted before the run, because runGoreJob empties src.
  const std::size_t before = j->src.verts.size();
  const std::size_t trisBefore = j->src.tris.size();
  gore_->runGoreJob(*j);
  EXPECT_EQ(j->ok, c.ok) << j->report;
  EXPECT_NE(j->report.find(c.reportHas), std::string::npos) << j->report;
  EXPECT_TRUE(j->src.verts.empty()) << "the copy goes back at the end";
  EXPECT_EQ(static_cast<int>(j->bodyLayers.size()), c.layers);
  int bruises = 0;
  for (const flesh::BloodLayer& l : j->bodyLayers) bruises += l.bruise;
  EXPECT_EQ(bruises, c.bruiseLayers);
  if (!c.ok) {
    EXPECT_TRUE(j->body.verts.empty());
    return;
  }
  EXPECT_GE(j->body.verts.size(), before);
  // A bruise is laid on as extra triangles, so the count must grow. Without one it is enough that
  // the body has triangles.
  EXPECT_GT(j->body.tris.size(), c.bruiseLayers ? trisBefore : 0);
  for (const flesh::BloodLayer& l : j->bodyLayers) {
    if (!l.bruise) continue;
    EXPECT_EQ(l.stage, 7.0f);
    ASSERT_EQ(l.verts.size(), l.planar.size());
    for (std::size_t k = 0; k < l.verts.size(); ++k) {
      const flesh::Vert& v = j->body.verts[l.verts[k]];
      // The strip is eight cells wide and the first ends at u = 0.125. The bruise keeps to 0.00375
      // to 0.12125, a margin that holds it off the neighbouring cell.
      EXPECT_GE(v.uv.x, 0.03f / 8.0f - 1e-6f);
      EXPECT_LE(v.uv.x, 0.97f / 8.0f + 1e-6f) << "the first cell of the strip";
      EXPECT_EQ(v.onCut, 0);
    }
  }
  // Every triangle of the bruise shows the bruise material.
  int bruiseTris = 0;
  for (const flesh::Tri& t : j->body.tris) bruiseTris += t.mat == j->skinMat[5];
  // This works both ways: without a bruise layer, no triangle may carry the bruise material.
  EXPECT_EQ(bruiseTris > 0, c.bruiseLayers > 0);
}

// A job counts as done when it made something. Depth 0 still succeeds on the bare forearm, where a
// bruise is laid, but fails on the trousers and where no bruise is asked for.
INSTANTIATE_TEST_SUITE_P(
    Blows, DentBody,
    testing::Values(BodyCase{"Chest", kChest, 0, 0.015f, 0, 0, 1, "dent 6x5 cm, 1.5 cm deep", 0, 0},
                    BodyCase{"SplitScalp", kHead, 0, 0.015f, 0.35f, 0, 1, "scalp bleeds", 1, 0},
                    BodyCase{"BruisedForearm", kRightForearm, kRightHand, 0.0f, 0, 1, 1, "bruise", 1, 1},
                    BodyCase{"DentAndBruise", kRightForearm, kRightHand, 0.008f, 0, 1, 1, "bruise", 1, 1},
                    BodyCase{"ScalpAndBruise", kHead, 0, 0.015f, 0.35f, 1, 1, "scalp bleeds", 2, 1},
                    BodyCase{"NoBruiseOnTrousers", kRightThigh, kRightCalf, 0.0f, 0, 1, 0, "", 0, 0},
                    BodyCase{"NoDepthNoBruise", kChest, 0, 0.0f, 0, 0, 0, "", 0, 0}),
    [](const testing::TestParamInfo<BodyCase>& i) { return std::string(i.param.name); });

TEST_F(Dents, TheBruiseLiesLiftedOffTheSkinByItsLift) {
  const std::uint32_t ped = standingPed(0, 4);
  const hostsim::Vec3 p =
      (hostsim::bonePosition(ped, kRightForearm) + hostsim::bonePosition(ped, kRightHand)) * 0.5f;
  flesh::DentSpec spec = at(p);
  // With no depth the skin is not pressed in, so the lift is the only thing that sets a copy apart
  // from its source.
  spec.depth = 0.0f;
  GoreJob* j = dentJob(ped, spec, 1, 0);
  ASSERT_NE(j, nullptr);
  // A copy is kept because the run gives src back empty.
  const flesh::Mesh src = j->src;
  gore_->runGoreJob(*j);
  ASSERT_EQ(j->ok, 1) << j->report;
  ASSERT_EQ(j->bodyLayers.size(), 1u);
  const flesh::BloodLayer& l = j->bodyLayers[0];
  ASSERT_FALSE(l.verts.empty());
  for (std::uint32_t index : l.verts) {
    ASSERT_GE(index, src.verts.size()) << "copies, appended";
    const flesh::Vert& v = j->body.verts[index];
    // Its source: the vertex of the copy at the same place less the lift.
    float best = 1e9f;
    for (const flesh::Vert& s : src.verts) {
      const float d = flesh::length(v.rest - (s.rest + flesh::norm(s.nrm) * 0.0015f));
      if (d < best) best = d;
    }
    // The tolerance is 1/150 of the lift, so a copy left lying on the skin would miss its own
    // target by 1.5 mm and be noticed.
    EXPECT_LT(best, 1e-5f);
  }
}

TEST_F(Dents, AFlattenedBodyIsPressedDownAndOneUnder75MmIsFlatAlready) {
  const std::uint32_t ped = standingPed(0, 4);
  GoreJob* j = dentJob(ped, flesh::DentSpec(), 0, 1);
  ASSERT_NE(j, nullptr);
  float top = -1e9f, bottom = 1e9f;
  for (const flesh::Vert& v : j->src.verts) {
    top = std::fmax(top, v.pos.z);
    bottom = std::fmin(bottom, v.pos.z);
  }
  gore_->runGoreJob(*j);
  ASSERT_EQ(j->ok, 1) << j->report;
  EXPECT_NE(j->report.find("crushed 260x260 cm"), std::string::npos) << j->report;
  float flatTop = -1e9f;
  for (const flesh::Vert& v : j->body.verts) flatTop = std::fmax(flatTop, v.pos.z);
  EXPECT_LT(flatTop - bottom, 0.5f * (top - bottom)) << "pressed to less than half its height";

  for (const float height : {0.074f, 0.076f}) {
    GoreJob* k = dentJob(ped, flesh::DentSpec(), 0, 1);
    ASSERT_NE(k, nullptr);
    // Squeezes the height about the lowest point: bottom stays where it is and the top comes to
    // bottom + height, so 74 mm and 76 mm fall on either side of the limit.
    for (flesh::Vert& v : k->src.verts) v.pos.z = bottom + (v.pos.z - bottom) * height / (top - bottom);
    // A marker no real run should reach. If the early way out for a flat body skipped the timing,
    // it would still be there.
    k->workerMs = 12345;
    gore_->runGoreJob(*k);
    EXPECT_EQ(k->report == "flat already", height < 0.075f) << height << ": " << k->report;
    EXPECT_EQ(k->ok, height < 0.075f ? 0 : 1) << height;
    EXPECT_TRUE(k->src.verts.empty()) << height;
    EXPECT_LT(k->workerMs, 12345u) << "timed as any job";
  }
}

TEST_F(Dents, ABlowWhoseLineMissesTheBodyGivesNothing) {
  const std::uint32_t ped = standingPed(0, 4);
  // The blow runs along y, so 3 m to the side in x its line passes beside the body.
  GoreJob* j = dentJob(ped, at(hostsim::bonePosition(ped, kChest) + hostsim::Vec3{3, 0, 0}), 0, 0);
  ASSERT_NE(j, nullptr);
  gore_->runGoreJob(*j);
  EXPECT_EQ(j->ok, 0);
  EXPECT_EQ(j->report, "the blow's line misses the mesh\n");
}

TEST_F(Dents, AFinishedBlowIsOnThePedWithItsLineAndItsBruiseGrowsForAMinute) {
  const std::uint32_t ped = standingPed(0, 4);
  const std::uint32_t before = hostsim::pedGeometry(ped);
  ASSERT_TRUE(blow(ped, kRightForearm, 1));
  // The dots let the rest of the report stand between size and bruise, but both must be in the
  // line of this one blow.
  const std::string line = "ped " + hex(ped) + ": blunt blow, worker [0-9]+ ms: dent 8x6 cm.*bruise";
  ASSERT_TRUE(runUntilWorked([&] { return countLines(line) == 1; })) << goretest::joined(log());
  EXPECT_NE(hostsim::pedGeometry(ped), before);
  int bruises = 0;
  for (const BloodGrow& g : *gore_->bloodGrow) {
    if (!g.layer.bruise) continue;
    ++bruises;
    EXPECT_GE(g.duration, 40.0f);
    EXPECT_LT(g.duration, 60.0f);
    // The growth must hold on to the mesh the finished job put on the ped, not the one it
    // replaced.
    EXPECT_EQ(goretest::addr(g.geometry), hostsim::pedGeometry(ped));
  }
  EXPECT_EQ(bruises, 1);
}

TEST_F(Dents, AFinishedDentWhosePedWentIsDropped) {
  const std::uint32_t ped = standingPed(0, 4);
  gore_->workerHold->store(1);
  ASSERT_TRUE(blow(ped));
  // One frame turns the request into a job. The held worker leaves it queued, so the ped can go
  // before the work starts.
  hostsim::runFrame();
  GoreJob* j = nullptr;
  for (int i = 0; i < gore_->jobCount; ++i) {
    if (job(i).ped == as<CPed>(ped)) j = &job(i);
  }
  ASSERT_NE(j, nullptr);
  // The job has to be found before this, while the ped is still there to match. The worker needs
  // only the copied mesh; that the ped is gone is noticed when the result comes back.
  hostsim::freePed(ped);
  gore_->workerHold->store(0);
  // The slot must come free even though the result is thrown away, or it would be lost to later
  // jobs.
  ASSERT_TRUE(runUntilWorked([&] { return j->loadState() == GoreJobState::free; }));
  EXPECT_EQ(countLines("ped " + hex(ped) + ": dent: the ped changed meanwhile, dropped"), 1)
      << goretest::joined(log());
}

}  // namespace
