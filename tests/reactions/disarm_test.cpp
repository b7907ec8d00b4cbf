// A gun shot out of a hand and its flight as a pickup, and the hit-stop of a hard blow.
#include <cmath>

#include "hit_fixture.h"

namespace {

using lwtest::literal;
using rxtest::as;
using rxtest::hex;
using rxtest::HitTest;

constexpr std::int32_t kPistol = 22;
constexpr std::int32_t kRightArm = 6;
// The host's frame is 20 ms, so the 3 s limit of a flight is 150 frames.
constexpr int kFramesPerSecond = 50;

// Every hit on the right arm of a ped with a pistol shoots it out of the hand.
class Disarm : public HitTest {
 protected:
  std::string ini() const override { return "Debug=1\nDisarmChance=1\n"; }
  std::uint32_t armedPed(float x, float y) {
    const std::uint32_t ped = standingPed(x, y);
    hostsim::setPedWeapon(ped, kPistol);
    // The call names no weapon, so the pistol is put in the hand first. The numbers are 17 rounds
    // in the clip and 150 in all.
    hostsim::setPedWeaponRounds(ped, 17, 150);
    return ped;
  }
  // Fills in the pending record that a hit would leave and lets disarm() act on it. This skips the
  // damage and the chance, so a test gets one disarm with the player as the one who shot.
  void disarmDirectly(std::uint32_t ped) {
    *hits_->pendingDisarm = {kRightArm, as(hostsim::playerPed()), as(ped)};
    hits_->disarm();
  }
  // The handle comes from the recorded host call, or is -1 if no pickup was created yet. A disarm
  // that creates none leaves the previous handle here, so read it straight after the disarm it
  // belongs to.
  std::int32_t lastPickup() const {
    const hostsim::HostCall* c = hostsim::lastCall(hostsim::Routine::CreatePickup);
    return c ? static_cast<std::int32_t>(c->result) : -1;
  }
  // Looks at active entries alone. An ended flight gives null even if its entry still holds the
  // handle.
  const DroppedWeapon* flightOf(std::int32_t pickup) const {
    for (int i = 0; i < hits_->droppedWeaponCount; ++i) {
      if (hits_->droppedWeapons[i].active && hits_->droppedWeapons[i].pickup == pickup)
        return &hits_->droppedWeapons[i];
    }
    return nullptr;
  }
};

TEST_F(Disarm, TheGameHearsOfItInOrderDamageWeaponIdlePickup) {
  const std::uint32_t ped = armedPed(0, 3);
  // Drops the calls made while setting up, so the first damage and the first removal found below
  // belong to this shot.
  hostsim::clearHostCalls();
  shoot(ped, 10, kRightArm);
  const auto& calls = hostsim::hostCalls();
  // The size of the list stands for "not found". It keeps just the first match of each kind, and a
  // missing removal fails the bounds check that follows.
  std::size_t damage = calls.size(), removal = calls.size();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].routine == hostsim::Routine::Damage && damage == calls.size()) damage = i;
    if (calls[i].routine == hostsim::Routine::RemoveWeapon && removal == calls.size()) removal = i;
  }
  ASSERT_LT(damage, removal);
  // Makes sure the two calls after the removal exist before they are indexed. They have to follow
  // directly, with no other host call in between.
  ASSERT_LT(removal + 2, calls.size());
  EXPECT_EQ(calls[removal].self, ped);
  EXPECT_EQ(calls[removal].args[0], static_cast<std::uint32_t>(kPistol));
  const hostsim::HostCall& idle = calls[removal + 1];
  ASSERT_EQ(idle.routine, hostsim::Routine::StartAnim);
  EXPECT_EQ(idle.args[0], hostsim::pedClump(ped));
  EXPECT_EQ(idle.args[1], 0u);
  EXPECT_EQ(idle.args[2], 3u);
  float blend;
  // The recorder keeps arguments as 32-bit words, so the blend's bits are copied into a float. A
  // cast would convert the number instead.
  std::memcpy(&blend, &idle.args[3], 4);
  EXPECT_FLOAT_EQ(blend, 6.0f);
  const hostsim::HostCall& pickup = calls[removal + 2];
  ASSERT_EQ(pickup.routine, hostsim::Routine::CreatePickup);
  EXPECT_EQ(pickup.args[3], static_cast<std::uint32_t>(kPistol));
  EXPECT_EQ(pickup.args[4], 4u) << "a weapon dropped in the world";
  EXPECT_EQ(hostsim::pedCurrentWeapon(ped), 0) << "the hand is empty";
  EXPECT_EQ(
      countLines(literal("ped " + hex(ped) + ": disarmed - weapon 22 shot out of the hand (piece 6), ") +
                 "[0-9]+ rounds, pickup [0-9]+"),
      1);
  // The request is used up, so a later disarm() can't take the same gun twice.
  EXPECT_EQ(hits_->pendingDisarm->victim, nullptr);
}

TEST_F(Disarm, NeverTakesAnythingButAGun) {
  const std::uint32_t ped = armedPed(0, 3);
  hostsim::setPedWeapon(ped, 5);  // a bat
  // Both ways in are tried, the hit and the direct call, so the refusal can't depend on how the
  // request was made.
  shoot(ped, 10, kRightArm);
  disarmDirectly(ped);
  EXPECT_EQ(hostsim::callCount(hostsim::Routine::RemoveWeapon), 0u);
  EXPECT_EQ(hostsim::callCount(hostsim::Routine::CreatePickup), 0u);
}

struct RoundsCase {
  const char* name;
  std::int32_t clip, total;
  std::int16_t share;  // the game's table value for the weapon
  std::uint32_t dropped;
};

class DisarmRounds : public Disarm, public testing::WithParamInterface<RoundsCase> {};

TEST_P(DisarmRounds, ThePickupHoldsHalfTheTableShareOrAllThePedHad) {
  const RoundsCase& c = GetParam();
  // The share is set before the disarm, which works out the rounds when it creates the pickup.
  hostsim::setWeaponPickupRounds(kPistol, c.share);
  const std::uint32_t ped = armedPed(0, 3);
  hostsim::setPedWeaponRounds(ped, c.clip, c.total);
  disarmDirectly(ped);
  const hostsim::HostCall* create = hostsim::lastCall(hostsim::Routine::CreatePickup);
  ASSERT_NE(create, nullptr);
  // Half the share, but no more than the ped's total: 60 / 2 = 30 from 150 rounds, 20 when that is
  // all there is. A total of 0 falls back to the clip, a share of 0 gives the whole total, and the
  // result is at least 1, which also covers the negative count.
  EXPECT_EQ(create->args[5], c.dropped);
  EXPECT_EQ(hostsim::pickupInfo(create->result).rounds, c.dropped);
}

INSTANTIATE_TEST_SUITE_P(Rounds, DisarmRounds,
                         testing::Values(RoundsCase{"HalfTheShareOfAFullGun", 17, 150, 60, 30},
                                         RoundsCase{"AllOfAGunWithLessThanThat", 17, 20, 60, 20},
                                         RoundsCase{"TheClipWhenNothingElseIsLeft", 12, 0, 60, 12},
                                         RoundsCase{"OneFromAnEmptyGun", 0, 0, 60, 1},
                                         RoundsCase{"AllWhenTheTableHasNoShare", 17, 150, 0, 150},
                                         RoundsCase{"OneFromABrokenCount", 0, -40, 60, 1}),
                         [](const testing::TestParamInfo<RoundsCase>& info) { return info.param.name; });

TEST_F(Disarm, TheWeaponFliesBouncesAndComesToRestOnTheGround) {
  const std::uint32_t ped = armedPed(0, 3);
  // Read before the disarm, as the flight has to begin at this spot.
  const hostsim::Vec3 fingers = hostsim::nodeMatrix(ped, hostsim::nodeOfBone(ped, 25)).pos;
  disarmDirectly(ped);
  const std::int32_t pickup = lastPickup();
  ASSERT_GE(pickup, 0);
  EXPECT_GT(pickup, 0xFFFF) << "the game's handle counts the record's reuses in its high bits";
  const DroppedWeapon* w = flightOf(pickup);
  ASSERT_NE(w, nullptr);
  EXPECT_NEAR(w->position.x, fingers.x, 1e-4f) << "it leaves from the hand";
  EXPECT_NEAR(w->position.z, fingers.z, 1e-4f);
  // The ped stands on the +y side of the player, so a positive y speed is away from him. The bound
  // of 1.3 m/s allows for scatter in the throw.
  EXPECT_GT(w->velocity.y, 2.5f - 1.2f) << "thrown away from the player";
  EXPECT_GE(w->velocity.z, 1.8f);
  // The upward speed varies by at most 99 / 80 = 1.2375 m/s, which puts the top at 3.0375.
  EXPECT_LE(w->velocity.z, 1.8f + 99.0f / 80.0f);

  const hostsim::Vec3 start = hostsim::pickupInfo(pickup).position;
  bool rose = false;
  int frames = 0;
  for (; flightOf(pickup) && frames < 4 * kFramesPerSecond; ++frames) {
    hostsim::runFrame();
    const hostsim::PickupInfo p = hostsim::pickupInfo(pickup);
    // Looked up again after the frame, because the flight may have ended in it and the entry may
    // then be null.
    if (const DroppedWeapon* f = flightOf(pickup)) {
      ASSERT_LE(f->bounces, 3);
      for (int k = 0; k < 3; ++k) {
        const float m = k == 0 ? f->position.x : (k == 1 ? f->position.y : f->position.z);
        // The game stores a pickup's place as whole eighths of a metre, so the flight's exact
        // position is rounded before it is compared: 0.25 m becomes 2.
        ASSERT_EQ(p.raw[k], static_cast<std::int16_t>(std::lround(m * 8.0f))) << "eighths of a metre";
      }
    }
    rose = rose || p.position.z > start.z + 0.05f;
  }
  EXPECT_TRUE(rose) << "it is thrown up first";
  // Three seconds are 150 frames, with one more for the frame that notices the end. The loop's own
  // limit of 200 lies above this, so a flight that goes on too long fails here.
  EXPECT_LE(frames, 3 * kFramesPerSecond + 1) << "a flight ends after 3 s at the latest";
  const hostsim::PickupInfo rest = hostsim::pickupInfo(pickup);
  EXPECT_EQ(rest.raw[2], 2) << "it lies 0.25 m above the ground";
  EXPECT_GT(rest.position.y, start.y + 0.5f) << "away from the player";
  const hostsim::Mat m = hostsim::matrixOf(rest.object);
  EXPECT_NEAR(m.pos.z, 0.25f, 1e-5f);
  EXPECT_NEAR(m.right.x, 1.0f, 1e-5f) << "the last move turns it back to angle 0";
  // A tilt of 60 degrees shows up as its sine, 0.866, in this row and as its cosine, 0.5, in the
  // next one.
  EXPECT_NEAR(m.up.z, 0.866f, 1e-4f) << "the model lies tilted by 60 degrees (its forward row)";
  EXPECT_NEAR(m.at.z, 0.5f, 1e-4f);
  EXPECT_GE(hostsim::callCount(hostsim::Routine::PickupMoved), 2u);
}

TEST_F(Disarm, ANinthPickupIsNotMovedWhileEightFly) {
  std::vector<std::uint32_t> peds;
  // One ped more than the flight table has entries. They stand 1.2 m apart from x = -5, so nobody
  // is in another's place.
  for (int i = 0; i < hits_->droppedWeaponCount + 1; ++i)
    peds.push_back(armedPed(static_cast<float>(i) * 1.2f - 5.0f, 3));
  std::vector<std::int32_t> pickups;
  for (std::uint32_t ped : peds) {
    disarmDirectly(ped);
    pickups.push_back(lastPickup());
  }
  for (int i = 0; i < hits_->droppedWeaponCount; ++i) EXPECT_NE(flightOf(pickups[i]), nullptr);
  // The ninth gun still becomes a pickup in the game. It just gets no entry, so nothing moves it.
  EXPECT_EQ(flightOf(pickups.back()), nullptr);
  const hostsim::PickupInfo before = hostsim::pickupInfo(pickups.back());
  hostsim::runFrames(20);
  const hostsim::PickupInfo after = hostsim::pickupInfo(pickups.back());
  for (int k = 0; k < 3; ++k) EXPECT_EQ(before.raw[k], after.raw[k]) << "it lies where it was dropped";
  // After 20 frames the first gun has to be at another height than the one that was left lying.
  EXPECT_NE(hostsim::pickupInfo(pickups[0]).raw[2], before.raw[2] + 0) << "the others fly";
}

TEST_F(Disarm, AFlightStopsWhenTheGameGaveItsRecordToAnotherPickup) {
  const std::uint32_t first = armedPed(0, 3);
  disarmDirectly(first);
  const std::int32_t a = lastPickup();
  hostsim::runFrames(2);
  // Collecting it frees the game's record while the first flight is still active, so the next
  // pickup can take that record over.
  hostsim::collectPickup(static_cast<std::uint32_t>(a));
  const std::uint32_t second = armedPed(2, 3);
  disarmDirectly(second);
  const std::int32_t b = lastPickup();
  // The low 16 bits are the index of the record and the high bits count its reuses. The case needs
  // the same index with a different full handle; comparing the index alone would let the old
  // flight drag the new pickup along.
  ASSERT_EQ(a & 0xFFFF, b & 0xFFFF) << "the same record again";
  ASSERT_NE(a, b);
  hostsim::runFrame();
  EXPECT_EQ(flightOf(a), nullptr) << "the first flight no longer owns the record";
  const DroppedWeapon* w = flightOf(b);
  ASSERT_NE(w, nullptr);
  const hostsim::PickupInfo p = hostsim::pickupInfo(static_cast<std::uint32_t>(b));
  // Had the first flight still been writing, the record would show its x near 0 and not that of
  // the gun dropped at x = 2.
  EXPECT_EQ(p.raw[0], static_cast<std::int16_t>(std::lround(w->position.x * 8.0f))) << "only its own flight";
}

TEST_F(Disarm, MovePickupRefusesAnIndexOutsideTheTable) {
  EXPECT_FALSE(hits_->movePickup(-1, 0, 1, 2, 3, nullptr));
  // The table has 620 records, so 619 is the last valid index.
  EXPECT_FALSE(hits_->movePickup(620, 0, 1, 2, 3, nullptr));
  // The reuse count in the high bits is stripped before the range check: this handle comes down to
  // index 700 and is refused, while the next one comes down to 619 and is taken.
  EXPECT_FALSE(hits_->movePickup(0x30000 + 700, 0, 1, 2, 3, nullptr));
  EXPECT_TRUE(hits_->movePickup(0x30000 + 619, 0, 1, 2, 3, nullptr)) << "a free record holds no object";
  // The height of 3 m is stored in eighths, 3 * 8 = 24.
  EXPECT_EQ(hostsim::pickupInfo(619).raw[2], 24);
}

// A weapon that lands slower than 1.2 m/s stops at once; a fast one bounces at most three times.
TEST_F(Disarm, ASlowLandingStopsAndAFastOneBouncesAtMostThreeTimes) {
  const std::uint32_t ped = armedPed(0, 3);
  disarmDirectly(ped);
  // flightOf() gives a read-only view. The cast lets the test set height and speed itself and
  // doesn't depend on how the gun was thrown.
  DroppedWeapon& w = const_cast<DroppedWeapon&>(*flightOf(lastPickup()));
  w.position = {0, 3, 0.07f};
  w.velocity = {1, 0, -1.0f};
  hits_->stepDroppedWeapons(0.02f);
  EXPECT_FALSE(w.active) << "at rest on the floor: done";
  // From here on `w` mustn't be read: its entry is free again, and this disarm may take it for the
  // second gun.
  disarmDirectly(armedPed(2, 3));
  DroppedWeapon& fast = const_cast<DroppedWeapon&>(*flightOf(lastPickup()));
  fast.position = {2, 3, 0.2f};
  fast.velocity = {0, 0, -30.0f};
  int bounces = 0;
  // 200 steps of 0.02 s are 4 s, more than a flight may last, so the loop ends through the flight
  // itself.
  for (int i = 0; i < 200 && fast.active; ++i) {
    hits_->stepDroppedWeapons(0.02f);
    bounces = fast.bounces;
  }
  EXPECT_EQ(bounces, 3);
}

// ---- Hit-stop ------------------------------------------------------------------------------

class HitStop : public HitTest {
 protected:
  float scale() const { return hostsim::timeScale(); }
  void setScale(float s) { hostsim::setTimeScale(s); }
};

TEST_F(HitStop, SlowsTheGameUntilItsEndThenGivesTheScaleBack) {
  const std::uint32_t start = hostsim::tickCount();
  const std::uint32_t gameStart = hostsim::gameTimeMs();
  hits_->hitStop(75, 0.16f);
  EXPECT_FLOAT_EQ(scale(), 0.08f);
  // The end is kept on the system clock. On the game's clock, slowed to 0.08, the same 75 ms would
  // take over 900 ms of real time.
  EXPECT_EQ(hits_->hitStopState->endTick, start + 75);
  ASSERT_EQ(hostsim::cameraShakes().size(), 1u);
  EXPECT_FLOAT_EQ(hostsim::cameraShakes()[0], 0.16f);
  int frames = 0;
  while (scale() < 1.0f && frames < 20) {
    hostsim::runFrame();
    ++frames;
  }
  // The tick moves by 20 ms a frame: 20, 40 and 60 are short of 75, and the fourth frame reaches
  // 80.
  EXPECT_EQ(frames, 4) << "75 ms of the system clock: the frame whose tick reaches the end gives it back";
  EXPECT_FALSE(hits_->hitStopState->active);
  EXPECT_LT(hostsim::gameTimeMs() - gameStart, 4u * 20u) << "the game's clock ran slow meanwhile";
}

TEST_F(HitStop, LeavesAnotherSlowMotionAloneButStillShakes) {
  // Any scale but the normal one belongs to somebody else. Taking it over would end that slow
  // motion early or bring it back at the wrong time.
  setScale(0.5f);
  hits_->hitStop(75, 0.1f);
  EXPECT_FLOAT_EQ(scale(), 0.5f);
  EXPECT_FALSE(hits_->hitStopState->active);
  EXPECT_EQ(hostsim::cameraShakes().size(), 1u);
}

TEST_F(HitStop, OffOnlyShakes) {
  settings().HitStop = 0;
  hits_->hitStop(75, 0.1f);
  EXPECT_FLOAT_EQ(scale(), 1.0f);
  EXPECT_FALSE(hits_->hitStopState->active);
  EXPECT_EQ(hostsim::cameraShakes().size(), 1u);
}

TEST_F(HitStop, ASecondBlowNeverEndsAFreezeEarlierButCanMakeItLonger) {
  const std::uint32_t start = hostsim::tickCount();
  hits_->hitStop(75, 0.1f);
  hits_->hitStop(30, 0.05f);
  // No frame has run, so all three calls see the same tick: the end at 30 lies before the one at
  // 75 and is ignored, and the one at 140 replaces it.
  EXPECT_EQ(hits_->hitStopState->endTick, start + 75);
  hits_->hitStop(140, 0.25f);
  EXPECT_EQ(hits_->hitStopState->endTick, start + 140);
  // The later calls find the game already at 0.08. Saving that as the scale to give back would
  // leave the game slow for good.
  EXPECT_FLOAT_EQ(hits_->hitStopState->savedScale, 1.0f);
  EXPECT_EQ(hostsim::cameraShakes().size(), 3u);
}

TEST_F(HitStop, AScaleSomeoneElseChangedMeanwhileIsKept) {
  hits_->hitStop(75, 0.1f);
  setScale(0.3f);
  // Six frames are 120 ms, well past the 75 ms end, so the hit-stop has finished and had its
  // chance to write the scale back.
  hostsim::runFrames(6);
  EXPECT_FLOAT_EQ(scale(), 0.3f);
  EXPECT_FALSE(hits_->hitStopState->active);
}

TEST_F(HitStop, ThePlayersFistShakesTheCameraAndFreezesTheGame) {
  const std::uint32_t ped = standingPed(0, 1);
  hit(ped, hostsim::playerPed(), 0, 5, rxtest::kTorso);
  ASSERT_EQ(hostsim::cameraShakes().size(), 1u);
  EXPECT_FLOAT_EQ(hostsim::cameraShakes()[0], 0.07f) << "a light blow";
  EXPECT_FLOAT_EQ(scale(), 0.08f);
  // No frame runs between the blow and this check, so the present tick is still the one at which
  // the 40 ms began.
  EXPECT_EQ(hits_->hitStopState->endTick, hostsim::tickCount() + 40);
}

}  // namespace
