// From the bullet impact to a wound request: the budgets of a ped (bursts, the wound count of a
// clump, the mesh's size, the table of requests), the tally that shoots a limb through, armour,
// and requests that wait for a slot or merge into one job.
#include <cstring>

#include "core/settings.h"
#include "gore/bullet_marks.h"
#include "gore/wound_requests.h"
#include "gore_fixture.h"

namespace {

using goretest::as;
using goretest::GoreTest;

constexpr std::int32_t kPistol = 22;
constexpr std::int32_t kChest = 4;

// Most tests put rounds in through the plugin's request entry, and the others fire them through
// the game's bullet impact. The results are read from the plugin's own tables, where a ped is
// known by its address.
class Requests : public GoreTest {
 protected:
  // The wound budget is set well above what a burst test spends, so that the burst limit is met
  // first; a test of the budget lowers it itself.
  std::string ini() const override { return "Debug=1\nMaxWounds=14\nJiggle=0\n"; }

  // The pointer leads into the plugin's live table. Null means that no round of this ped was ever
  // counted, which woundsOf() reports as 0.
  const WoundCount* countOf(std::uint32_t ped) const {
    for (int i = 0; i < gore_->woundCountCount; ++i) {
      if (gore_->woundCounts[i].ped == as<CPed>(ped)) return &gore_->woundCounts[i];
    }
    return nullptr;
  }
  int woundsOf(std::uint32_t ped) const {
    const WoundCount* c = countOf(ped);
    return c ? c->wounds : 0;
  }
  int requestsOf(std::uint32_t ped) const {
    int n = 0;
    for (int i = 0; i < gore_->woundRequestCount; ++i) n += gore_->woundRequests[i].ped == as<CPed>(ped);
    return n;
  }
  // The default point suits a ped standing at (0, 4). Tests that look only at the counting use it
  // for peds elsewhere too.
  void request(std::uint32_t ped, vok::V3 at = {0, 4, 1.3f}) {
    gore_->requestWound(as<CPed>(ped), 1.0f, at, {0, 1, 0}, kPistol, 0);
  }
  // The frames of `ms` game milliseconds with no job started: the requests stay as they are.
  void passMs(int ms) {
    // With every slot marked as running, a frame finds no place to start a job. Afterwards all
    // slots are set free whatever they held, so this must not be called while a real job is under
    // way. The division rounds down: a time that is no multiple of the frame length passes a
    // little short.
    const int slots = gore_->jobCount;
    for (int i = 0; i < slots; ++i) job(i).state.store(static_cast<std::int32_t>(GoreJobState::running));
    hostsim::runFrames(ms / static_cast<int>(hostsim::kFrameMs));
    for (int i = 0; i < slots; ++i) job(i).state.store(static_cast<std::int32_t>(GoreJobState::free));
  }
  // The running plugin's settings, so a change here counts from the next request on without a
  // restart.
  Settings& settings() const { return lwtest::pluginSettings(); }
};

TEST_F(Requests, TheFourthRoundOfABurstIsDroppedUntilTheBurstEnds) {
  const std::uint32_t ped = standingPed(0, 4);
  // All four come at the same game time, with no frame between them.
  for (int i = 0; i < 4; ++i) request(ped);
  EXPECT_EQ(woundsOf(ped), 3);
  passMs(140);  // within 150 ms of the last accepted round: the burst goes on
  request(ped);
  EXPECT_EQ(woundsOf(ped), 3);
  // The round refused at 140 ms did not prolong the burst: the time runs from the last accepted
  // round, or this one, only 20 ms later, would be refused as well.
  passMs(20);  // now 160 ms
  request(ped);
  // Four rounds again, of which the last is one too many: 3 + 3 = 6, still far below the budget of
  // 14.
  request(ped);
  request(ped);
  request(ped);
  EXPECT_EQ(woundsOf(ped), 6) << "a new burst of three";
  EXPECT_EQ(requestsOf(ped), 6);
}

TEST_F(Requests, TheWoundBudgetOfAClumpIsSpentAndANewClumpStartsAgain) {
  settings().MaxWounds = 6;
  const std::uint32_t ped = standingPed(0, 4);
  const std::uint32_t other = standingPed(3, 4);
  for (int i = 0; i < 7; ++i) {
    request(ped);
    // 200 ms is longer than a burst's 150 ms, so each round opens a burst of its own and only the
    // budget can refuse the seventh.
    passMs(200);
  }
  EXPECT_EQ(woundsOf(ped), 6);
  EXPECT_EQ(requestsOf(ped), 6);
  // The game gave the ped a new body.
  hostsim::setBodyLink(ped, hostsim::BodyLink::Clump, hostsim::pedClump(other));
  // The spent budget belongs to the old clump. With another clump linked to the same ped the count
  // starts over, so this round makes it 1 and not 7.
  request(ped);
  EXPECT_EQ(woundsOf(ped), 1);
}

TEST_F(Requests, AMeshOverTheVertexBudgetAsksForNothing) {
  settings().WoundMeshBudget = 4000;
  const std::uint32_t ped = standingPed(0, 4);
  hostsim::SkinnedGeometrySpec spec;
  // One vertex more than the budget allows.
  spec.vertices = 4001;
  const std::uint32_t g = hostsim::makeSkinnedGeometry(spec);
  hostsim::setPedGeometry(ped, g);
  passMs(3100);  // the line waits three seconds after the last one, and the game's start counts as one
  request(ped);
  // The second request is refused like the first but must not write a second line.
  request(ped);
  EXPECT_EQ(woundsOf(ped), 0);
  EXPECT_EQ(
      countLines("ped [0-9A-F]{8}: 4001 vertices, over the wound budget \\(4000\\): no more wound meshes"), 1)
      << "once in three seconds";
}

TEST_F(Requests, ARoundThatFindsNoPlaceIsNotCountedAgainstItsPed) {
  std::vector<std::uint32_t> peds;
  // Seventeen peds, six to a row and 2 m apart. With one round each, neither the burst limit nor
  // the wound budget comes into play.
  for (int i = 0; i < 17; ++i) peds.push_back(hostsim::createPed(2.0f * (i % 6), 4.0f + 2.0f * (i / 6), 1));
  // No frame runs between the requests, so none leaves the table and the seventeenth finds all 16
  // places taken.
  for (std::uint32_t p : peds) request(p);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(requestsOf(peds[i]), 1);
  EXPECT_EQ(requestsOf(peds[16]), 0);
  // A round is counted only once it has its place; otherwise a full table would use up a ped's
  // budget without giving it a wound.
  EXPECT_EQ(woundsOf(peds[16]), 0);
}

TEST_F(Requests, AShotOfNoLengthRecordsTheHitAndAsksForNothing) {
  const std::uint32_t ped = standingPed(0, 4);
  const hostsim::Vec3 at = hostsim::bonePosition(ped, kChest);
  // The hit record is laid out by hand as the game passes it: the point in its first 12 bytes, and
  // the byte at 0x25 set to 3.
  alignas(4) std::uint8_t hit[0x2C] = {};
  std::memcpy(hit, &at, 12);
  hit[0x25] = 3;
  alignas(4) std::int32_t weapon[7] = {kPistol};
  // Start and end are 5 mm apart, too little to take a direction from, so the recorded direction
  // is expected to stay zero.
  const float start[3] = {at.x, at.y - 0.005f, at.z};
  const float end[3] = {at.x, at.y, at.z};
  hostsim::gameBulletImpact(hostsim::addressOf(weapon), hostsim::playerPed(), ped, start, end,
                            hostsim::addressOf(hit), 0);
  EXPECT_EQ(gore_->lastBulletHit->ped, as<CPed>(ped));
  EXPECT_EQ(gore_->lastBulletHit->dir.x, 0.0f);
  EXPECT_EQ(gore_->lastBulletHit->dir.y, 0.0f);
  // The hit is still stamped with the current time, although no wound is asked for.
  EXPECT_EQ(gore_->lastBulletHit->timeMs, hostsim::gameTimeMs());
  EXPECT_EQ(requestsOf(ped), 0);
  EXPECT_EQ(hostsim::callCount(hostsim::Routine::BulletImpact), 1u) << "the game's routine ran";
}

// The left forearm, between its two bones, from the front.
hostsim::Vec3 forearm(std::uint32_t ped) {
  return (hostsim::bonePosition(ped, 33) + hostsim::bonePosition(ped, 34)) * 0.5f;
}

TEST_F(Requests, RoundsOnALimbShootItThroughOnceAndWeaponsWithoutATallyNever) {
  const std::uint32_t ped = standingPed(0, 4);
  // These weapons go first, while no earlier round could have given the ped a tally. The hits are
  // asserted, so a missing tally cannot come from a miss.
  for (std::int32_t weapon : {35, 36, 37}) {
    const hostsim::Vec3 at = forearm(ped);
    ASSERT_TRUE(hostsim::gameShot(hostsim::playerPed(), ped, weapon, at - hostsim::Vec3{0, 3, 0},
                                  at + hostsim::Vec3{0, 1, 0}, 1)
                    .hit);
  }
  for (int i = 0; i < gore_->shotTallyCount; ++i) EXPECT_NE(gore_->shotTallies[i].ped, as<CPed>(ped));

  settings().Flinch = 0;  // a limb coming off kills: the damage hook sees to it, not the tally
  for (int round = 0; round < 3; ++round) {
    // Keeps the rounds out of one burst and, as no job starts meanwhile, leaves the limb in place
    // for the next round.
    passMs(200);
    // The forearm is looked up again for every round, since the frames in between may have moved
    // it; each round then goes in 1 cm above the last.
    const hostsim::Vec3 at = forearm(ped) + hostsim::Vec3{0.0f, 0.0f, 0.01f * round};
    ASSERT_TRUE(hostsim::gameShot(hostsim::playerPed(), ped, 34, at - hostsim::Vec3{0, 3, 0},
                                  at + hostsim::Vec3{0, 1, 0}, 1)
                    .hit);
  }
  const ShotTally* tally = nullptr;
  for (int i = 0; i < gore_->shotTallyCount; ++i) {
    if (gore_->shotTallies[i].ped == as<CPed>(ped)) tally = &gore_->shotTallies[i];
  }
  ASSERT_NE(tally, nullptr);
  // All three rounds are counted, yet the line below was written at the second and must not come
  // again with the third.
  EXPECT_EQ(tally->count[7], 3.0f) << "the left forearm's row";
  EXPECT_GE(tally->worth[7], 1.0f);
  EXPECT_EQ(
      countLines("ped [0-9A-F]{8}: VOK Flesh: left forearm shot through \\(2 rounds' worth\\) - comes off"),
      1)
      << goretest::joined(log());
}

TEST_F(Requests, ARoundIntoAVestOrAHelmetIsMarkedAndAsksForAnArmourWound) {
  const std::uint32_t vest = standingPed(-1, 4);
  hostsim::setPedArmour(vest, 50.0f);
  // Damage 1 leaves nearly all of the 50 points of armour, so the vest still counts.
  ASSERT_TRUE(shootAt(vest, kChest, kPistol, 1, {0, 0, -0.1f}).hit);  // below the collarbones
  EXPECT_EQ(gore_->armourHitMark->ped, as<CPed>(vest));
  EXPECT_EQ(gore_->armourHitMark->kind, 1);
  EXPECT_EQ(countLines("ped [0-9A-F]{8}: round into the vest \\(piece 3\\)"), 1);
  // Starts at a value the test does not expect, so that a missing request fails the check below.
  int special = -1;
  for (int i = 0; i < gore_->woundRequestCount; ++i) {
    if (gore_->woundRequests[i].ped == as<CPed>(vest)) special = gore_->woundRequests[i].special;
  }
  EXPECT_EQ(special, 1);

  const std::uint32_t helmet = standingPed(1, 4);
  hostsim::setPedModel(helmet, 285);
  const hostsim::ShotHit h = shootAt(helmet, 5, kPistol, 1, {0, 0, 0.1f});
  ASSERT_TRUE(h.hit);
  // Makes sure that the raised aim really struck the head; the mark's kind would prove nothing
  // after a hit elsewhere.
  ASSERT_EQ(h.piece, hostsim::kPieceHead);
  EXPECT_EQ(gore_->armourHitMark->ped, as<CPed>(helmet));
  EXPECT_EQ(gore_->armourHitMark->kind, 2);
  // The player wears none that counts, and no armour gives none.
  const vok::V3 chest = {0, 0, 1.3f};
  EXPECT_EQ(gore_->armourHit(as<CPed>(hostsim::playerPed()), chest, 3), 0);
  EXPECT_EQ(gore_->armourHit(as<CPed>(standingPed(3, 4)), chest, 3), 0);
}

TEST_F(Requests, ARequestWaitsForSlotsAndIsTakenWhenTheyFree) {
  const std::uint32_t ped = standingPed(0, 4);
  const std::uint32_t other = standingPed(3, 4);
  // The slots are taken in another ped's name, so the request waits for want of a slot and not
  // because its own ped has a job.
  for (int i = 0; i < 3; ++i) {
    job(i).ped = as<CPed>(other);
    job(i).state.store(static_cast<std::int32_t>(GoreJobState::running));
  }
  request(ped);
  hostsim::runFrames(10);
  EXPECT_EQ(requestsOf(ped), 1) << "still waiting";
  for (int i = 0; i < 3; ++i) {
    job(i).ped = nullptr;
    job(i).state.store(static_cast<std::int32_t>(GoreJobState::free));
  }
  // Holds the worker back, so that the job is still queued when the test looks at it.
  gore_->workerHold->store(1);
  hostsim::runFrame();
  EXPECT_EQ(requestsOf(ped), 0);
  EXPECT_EQ(job(0).ped, as<CPed>(ped));
  EXPECT_EQ(job(0).loadState(), GoreJobState::queued);
  // Let go again so that the worker can finish the queued job.
  gore_->workerHold->store(0);
}

TEST_F(Requests, ADeadPedsRoundsBecomeOneJobAndARoundOnAHoleAlreadyTakenMakesNone) {
  const std::uint32_t ped = standingPed(0, 4);
  // Set before the rounds, because only a dead ped's requests are held back to be gathered into
  // one job.
  hostsim::setPedHealth(ped, 0.0f);
  gore_->workerHold->store(1);
  // a and b are 0.05 m apart and count as one hole; c is about 0.32 m from a and makes its own.
  const vok::V3 a = {0.0f, 3.9f, 1.3f}, b = {0.05f, 3.9f, 1.3f}, c = {0.1f, 3.9f, 1.0f};
  // Three rounds in one frame are just what a burst allows, so all of them reach the table.
  request(ped, a);
  request(ped, b);  // within 0.08 m of the first
  request(ped, c);
  hostsim::runFrame();
  EXPECT_EQ(requestsOf(ped), 3) << "a dead ped's rounds wait 140 ms for the rest of the burst";
  hostsim::runFrames(7);
  EXPECT_EQ(requestsOf(ped), 0);
  ASSERT_EQ(job(0).ped, as<CPed>(ped));
  // The job itself carries the first round, and `more` holds the further ones. Only c is there: b
  // was taken from the table with the others but adds no wound.
  ASSERT_EQ(job(0).more.size(), 1u);
  // The height tells c from b, which lies at 1.3.
  EXPECT_EQ(job(0).more[0].point.z, 1.0f);
  gore_->workerHold->store(0);
}

}  // namespace
