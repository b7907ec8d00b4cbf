// Applying finished jobs on the game's thread: one a frame in slot order, the swap of the ped's
// geometry with its reference counts, the player's own mesh kept, a ped that changed meanwhile,
// a slow apply's perf line, and the cut-section textures handed to the worker and uploaded.
#include <deque>
#include <memory>
#include <regex>

#include "flesh/section_render.h"
#include "gore/apply_jobs.h"
#include "gore/apply_wound.h"
#include "gore_fixture.h"
#include "reactions/slots.h"
#include "reactions/world_scans.h"

namespace {

using goretest::addr;
using goretest::as;
using goretest::GoreTest;
using hostsim::Routine;

constexpr std::int32_t kChest = 4;

// Lets a test start from a finished job without waiting for a worker: doneWound takes a slot,
// fills it, runs it and marks it done, and the test then decides when applyGoreJobs sees it.
class Apply : public GoreTest {
 protected:
  // A wound job for the ped, run on this thread and marked done, as the worker leaves it.
  GoreJob* doneWound(std::uint32_t ped) {
    GoreJob* job = gore_->takeJobSlot(as<CPed>(ped));
    if (!job) return nullptr;
    const hostsim::Vec3 at = hostsim::bonePosition(ped, kChest);
    const hostsim::Vec3 pos = hostsim::entityPosition(ped);
    // This is the level unit vector from the ped towards the world's origin, and woundDir is its
    // opposite, so the shot flies outward: for a ped at (0, 4) d is (0, -1, 0) and woundDir (0, 1,
    // 0). A ped standing at the origin would give no direction.
    const hostsim::Vec3 d = hostsim::unit({-pos.x, -pos.y, 0});
    job->kind = GoreJobKind::wound;
    job->woundPoint = {at.x, at.y, at.z};
    job->woundDir = {-d.x, -d.y, 0.0f};
    job->holeRadius = 0.0085f;
    job->bloodSize = 0.026f;
    job->penetration = 0.6f;
    job->exitAllowed = 1;
    job->weapon = 22;
    job->report.clear();
    gore_->runGoreJob(*job);
    // Stored only after the run has filled the job, as done is the state in which applyGoreJobs
    // takes it up.
    job->state.store(static_cast<std::int32_t>(GoreJobState::done));
    return job;
  }
};

TEST_F(Apply, OfTwoDoneSlotsTheLowerGoesNowAndTheOtherNextFrame) {
  const std::uint32_t a = standingPed(-1, 4), b = standingPed(1, 4);
  const std::uint32_t ga = hostsim::pedGeometry(a), gb = hostsim::pedGeometry(b);
  GoreJob* first = doneWound(a);
  GoreJob* second = doneWound(b);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(first, &job(0));
  gore_->applyGoreJobs();
  EXPECT_EQ(first->loadState(), GoreJobState::free);
  EXPECT_EQ(second->loadState(), GoreJobState::done);
  EXPECT_NE(hostsim::pedGeometry(a), ga);
  EXPECT_EQ(*gore_->lastApplyFrame, hostsim::frameCounter());
  gore_->applyGoreJobs();
  EXPECT_EQ(second->loadState(), GoreJobState::done) << "a second call in the same frame applies nothing";
  EXPECT_EQ(hostsim::pedGeometry(b), gb);
  hostsim::runFrame();  // its world update still closes this frame
  EXPECT_EQ(second->loadState(), GoreJobState::done);
  // By now the frame counter has moved past lastApplyFrame, so the second job gets its turn.
  hostsim::runFrame();
  EXPECT_EQ(second->loadState(), GoreJobState::free);
  EXPECT_NE(hostsim::pedGeometry(b), gb);
}

TEST_F(Apply, TheSwapLeavesTheAtomicTheOnlyReferenceAndTheOldGeometryOneLess) {
  const std::uint32_t ped = standingPed(0, 4);
  const int humanoid = hostsim::humanoidGeometryRefs();
  ASSERT_NE(doneWound(ped), nullptr);
  gore_->applyGoreJobs();
  const std::uint32_t first = hostsim::pedGeometry(ped);
  // The one reference left is the atomic's. A count of 2 would mean that the apply still held its
  // own, and the geometry would then outlive the next swap.
  EXPECT_EQ(hostsim::geometryInfo(first).refs, 1);
  EXPECT_EQ(hostsim::humanoidGeometryRefs(), humanoid - 1);
  // A wound on the rebuilt mesh: the first rebuild goes with its last reference.
  hostsim::runFrame();
  // The frame run just before uses up the one that already had its apply, so the next one can take
  // this job.
  ASSERT_NE(doneWound(ped), nullptr);
  hostsim::runFrame();
  const std::uint32_t second = hostsim::pedGeometry(ped);
  EXPECT_NE(second, first);
  EXPECT_FALSE(hostsim::geometryInfo(first).live);
  EXPECT_EQ(hostsim::geometryInfo(second).refs, 1);
  EXPECT_EQ(hostsim::liveGeometries(), 1);
}

TEST_F(Apply, ThePlayersFirstWoundKeepsHisOwnMeshUntilHisClothesChange) {
  const std::uint32_t player = hostsim::playerPed();
  hostsim::setMatrix(player, hostsim::placement({0, 4, hostsim::kRootHeight}, 3.14159265f));
  hostsim::runFrames(3);
  const int humanoid = hostsim::humanoidGeometryRefs();
  ASSERT_NE(doneWound(player), nullptr);
  gore_->applyGoreJobs();
  // A reference to the record, not a copy, so the checks further down see what later frames make
  // of it.
  const PlayerOwnMesh& own = *gore_->playerOwnMesh;
  EXPECT_EQ(own.geometry, as<void>(hostsim::humanoidGeometry()));
  EXPECT_EQ(hostsim::humanoidGeometryRefs(), humanoid) << "the atomic's reference went, the kept one came";
  EXPECT_EQ(countLines("CJ: his own mesh kept \\([0-9]+ vertices\\) - the holes go when he respawns"), 1);

  hostsim::runFrame();
  ASSERT_NE(doneWound(player), nullptr);
  hostsim::runFrame();
  EXPECT_EQ(own.geometry, as<void>(hostsim::humanoidGeometry())) << "his second wound keeps what is kept";
  EXPECT_EQ(countLines("CJ: his own mesh kept.*"), 1);

  // The game dresses him anew: another body.
  hostsim::setBodyLink(player, hostsim::BodyLink::Clump, hostsim::pedClump(standingPed(3, 4)));
  // Only the body link was changed; the frame's own update has to notice the new clump and clear
  // the record.
  hostsim::runFrame();
  EXPECT_EQ(own.geometry, nullptr);
  EXPECT_EQ(countLines("CJ: rebuilt by the game \\(clothes\\) - the holes went with the old mesh"), 1);
}

TEST_F(Apply, APedThatChangedMeanwhileIsLeftAsItIs) {
  const std::uint32_t ped = standingPed(0, 4);
  const std::uint32_t other = standingPed(3, 4);
  GoreJob* job = doneWound(ped);
  ASSERT_NE(job, nullptr);
  hostsim::setBodyLink(ped, hostsim::BodyLink::Clump, hostsim::pedClump(other));
  // Forgets the calls made while the job was set up, so the zero below speaks for the apply alone.
  hostsim::clearHostCalls();
  gore_->applyGoreJobs();
  // The slot is freed although nothing was applied; otherwise a dropped job would keep it
  // occupied.
  EXPECT_EQ(job->loadState(), GoreJobState::free);
  EXPECT_EQ(hostsim::callCount(Routine::GeometryCreate), 0u);
  EXPECT_EQ(countLines("ped [0-9A-F]{8}: wound: the ped changed meanwhile, dropped"), 1);
}

TEST_F(Apply, AGeometryTheEngineCannotBuildLeavesThePedsAndFreesTheSlot) {
  const std::uint32_t ped = standingPed(0, 4);
  const std::uint32_t before = hostsim::pedGeometry(ped);
  GoreJob* job = doneWound(ped);
  ASSERT_NE(job, nullptr);
  hostsim::failNextCalls(Routine::SkinCreate);
  gore_->applyGoreJobs();
  EXPECT_EQ(job->loadState(), GoreJobState::free);
  EXPECT_EQ(hostsim::pedGeometry(ped), before);
  // The ped still shows its old geometry, so this count covers rebuilt ones only; zero means that
  // nothing made on the way to the failed skin is left behind.
  EXPECT_EQ(hostsim::liveGeometries(), 0);
  EXPECT_EQ(countLines("ped [0-9A-F]{8}: wound: geometry not built"), 1);
}

TEST_F(Apply, AnApplyOverSixMillisecondsLogsItsPhases) {
  const std::uint32_t ped = standingPed(0, 4);
  ASSERT_NE(doneWound(ped), nullptr);
  // The delay is in microseconds: 7 ms in one phase takes the whole apply over 6 ms. It goes back
  // to 0 straight after the apply, so skins built later do not wait.
  hostsim::delayCalls(Routine::SkinCreate, 7000);
  gore_->applyGoreJobs();
  hostsim::delayCalls(Routine::SkinCreate, 0);
  // The groups are total, geometry, copy, skin and meshes, in that order. The geometry time takes
  // in the three after it, so group 2 cannot be below group 4.
  const std::regex line(
      "perf: ped [0-9A-F]{8}: job 1 applied on the game's thread in ([0-9.]+) ms \\(geometry ([0-9.]+): copy "
      "([0-9.]+), skin ([0-9.]+), meshes ([0-9.]+)\\)");
  int found = 0;
  for (const std::string& l : log()) {
    std::smatch m;
    if (!std::regex_match(l, m, line)) continue;
    ++found;
    EXPECT_GT(std::stod(m[1]), 6.0);
    EXPECT_GE(std::stod(m[4]), 6.9) << "the skin took the time";
    EXPECT_GE(std::stod(m[2]), std::stod(m[4]));
  }
  EXPECT_EQ(found, 1);
}

class SectionTextures : public Apply {
 protected:
  // Six materials showing one section; each held by the geometry as well, and by the record.
  std::vector<GoreTexOut> sixOfOneSection() {
    flesh::GenTex& tex = texs_.emplace_back();
    tex.recipe = std::make_shared<flesh::TexRecipe>();
    tex.recipe->size = 8;
    std::vector<GoreTexOut> out;
    const std::uint8_t red[4] = {200, 40, 40, 255};
    for (int i = 0; i < 6; ++i) {
      // A new material starts with one reference, which stands for the record's; the retain below
      // adds the geometry's, so each begins at 2.
      const std::uint32_t m = hostsim::makeMaterial(red);
      hostsim::retainMaterial(m);  // the geometry's list
      out.push_back({as<void>(m), &tex});
    }
    return out;
  }
  // Marks the first slots as running so that queueSectionRender has to pass them over: busy(14)
  // leaves slots 14 and 15, busy(16) leaves none.
  void busy(int slots) {
    for (int i = 0; i < slots; ++i)
      gore_->sectionSlot(i)->state.store(static_cast<std::int32_t>(GoreJobState::running));
  }
  // A deque's emplace_back leaves its elements where they are, so the &tex pointers in the
  // returned records stay valid when another is added; a growing vector would move them.
  std::deque<flesh::GenTex> texs_;
};

TEST_F(SectionTextures, SixMaterialsOfOneSectionTakeTwoSlotsAndGetTheirTextureBack) {
  busy(14);
  std::vector<GoreTexOut> out = sixOfOneSection();
  // The addresses are noted first, because queueSectionRender sets each record's material to null.
  std::vector<std::uint32_t> materials;
  for (const GoreTexOut& o : out) materials.push_back(addr(o.material));
  gore_->queueSectionRender(out);
  SectionTexSlot& a = *gore_->sectionSlot(14);
  SectionTexSlot& b = *gore_->sectionSlot(15);
  // A slot takes up to four materials, so six are split into 4 and 2.
  EXPECT_EQ(a.count, 4);
  EXPECT_EQ(b.count, 2);
  EXPECT_EQ(a.state.load(), static_cast<std::int32_t>(GoreJobState::queued));
  for (const GoreTexOut& o : out) EXPECT_EQ(o.material, nullptr) << "the slots took them over";
  for (std::uint32_t m : materials) EXPECT_EQ(hostsim::materialInfo(m).refs, 2);

  // As the worker leaves them.
  for (SectionTexSlot* s : {&a, &b}) {
    flesh::renderSection(*s->recipe, s->recipe->size, s->out);
    s->state.store(static_cast<std::int32_t>(GoreJobState::done));
  }
  // One call empties both slots, so finished sections are not held to one a frame as wounds are.
  gore_->applyGoreJobs();
  for (SectionTexSlot* s : {&a, &b}) {
    EXPECT_EQ(s->state.load(), static_cast<std::int32_t>(GoreJobState::free));
    EXPECT_EQ(s->count, 0);
    EXPECT_EQ(s->recipe, nullptr);
  }
  const std::uint32_t texA = hostsim::materialInfo(materials[0]).texture;
  ASSERT_NE(texA, 0u);
  EXPECT_EQ(hostsim::textureInfo(texA).refs, 4) << "the four materials hold it, the plugin's reference went";
  EXPECT_EQ(hostsim::rasterInfo(hostsim::textureInfo(texA).raster).width, 8);
  for (std::uint32_t m : materials) EXPECT_EQ(hostsim::materialInfo(m).refs, 1) << "the geometry's own";
  // Each slot uploads a texture of its own, even for the same section: the last material belongs
  // to the second slot, whose texture has two holders.
  EXPECT_EQ(hostsim::textureInfo(hostsim::materialInfo(materials[5]).texture).refs, 2);
}

TEST_F(SectionTextures, WithoutAFreeSlotEveryMaterialKeepsItsSmallTexture) {
  busy(16);
  std::vector<GoreTexOut> out = sixOfOneSection();
  std::vector<std::uint32_t> materials;
  for (const GoreTexOut& o : out) materials.push_back(addr(o.material));
  gore_->queueSectionRender(out);
  for (std::uint32_t m : materials)
    EXPECT_EQ(hostsim::materialInfo(m).refs, 1) << "its reference dropped at once";
  for (const GoreTexOut& o : out) EXPECT_EQ(o.material, nullptr);
}

}  // namespace

namespace {

class WeightCrushes : public Apply {
 protected:
  // The records live in the plugin. Its exported lwTestCars returns the table that points to them,
  // so a test can write a record directly.
  WeightCrush* records() const {
    using Entry = const CarEntries* (*)();
    return reinterpret_cast<Entry>(hostsim::pluginSymbol("lwTestCars"))()->weightCrushes;
  }
  // Counts the line in either form, "crushed flat" or "not crushed flat", so a test can require
  // one verdict without fixing which.
  int crushLines(std::uint32_t ped) const {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", ped);
    return countLines(std::string("ped ") + hex + ": (not )?crushed flat \\(a weight came down\\).*");
  }
};

TEST_F(WeightCrushes, ABodyStillFallingIsPressedFlatWhenItLandsOrAfterSevenHundredMilliseconds) {
  const std::uint32_t ped = standingPed(0, 4);
  const std::uint32_t alone = standingPed(3, 4);
  hostsim::gameDamage(ped, hostsim::playerPed(), 22, 300, 3, 0);  // a ragdoll, its pelvis high
  hostsim::runFrame();
  ASSERT_NE(rx()->slots[0].ped, nullptr);
  // The time stored with the ped is where its 700 ms begin. The record is kept only because a
  // reaction slot holds the ped, which the assertion above makes sure of.
  records()[0] = {as<CPed>(ped), hostsim::gameTimeMs()};
  records()[1] = {as<CPed>(alone), hostsim::gameTimeMs()};  // no reaction holds it
  hostsim::runFrames(2);
  EXPECT_EQ(records()[0].ped, as<CPed>(ped)) << "its pelvis is still high: it waits";
  EXPECT_EQ(records()[1].ped, nullptr) << "dropped without a word";
  EXPECT_EQ(crushLines(alone), 0);
  // The body lands within the 700 ms, or is pressed flat at their end.
  ASSERT_TRUE(runUntil([&] { return records()[0].ped == nullptr; }, 40));
  // Exactly one line: the frames spent waiting must log nothing, and the record must not be
  // handled twice.
  EXPECT_EQ(crushLines(ped), 1);
}

}  // namespace
