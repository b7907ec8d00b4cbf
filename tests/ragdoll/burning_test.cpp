// A body on fire: its standing act until the act's length, the fall, the acts on the
// ground and their clock, the weak who cannot crawl or push up, the dying act and the
// death throes.
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include "scenes.h"

using namespace vok;
using namespace vok::testing;

namespace {

// The order matters here: setBurning draws an act and a length of its own from the generator, so
// the wanted ones are written over them afterwards. Strength and its target are set together, or
// the first steps would drift the strength away from the value asked for.
std::unique_ptr<Ragdoll> onFire(int act, float actLength, float strength = 1.f) {
  auto rd = standingRagdoll();
  rd->strength = rd->strengthTarget = strength;
  rd->setBurning(true);
  rd->burnAct = act;
  rd->burnActLength = actLength;
  return rd;
}

}  // namespace

TEST(Burning, EachStandingActLastsItsLengthThenFalls) {
  const char* names[6] = {"runs blind",      "beats at the flames", "sinks to the knees",
                          "drops and rolls", "runs in circles",     "backs away shielding the face"};
  for (int act = 0; act < 6; ++act) {
    SCOPED_TRACE(names[act]);
    auto rd = onFire(act, 1.2f);
    // Negative means it has not fallen yet. If the loop runs out without a fall, the value stays
    // at -1 and fails the lower bound below.
    float fellAtBurnTime = -1.f;
    bool ran = false;
    for (int i = 0; i < 120 && fellAtBurnTime < 0.f; ++i) {
      rd->step(kFrame);
      ASSERT_TRUE(finiteState(*rd));
      ASSERT_EQ(rd->burnAct, act) << "the act is chosen once, when the fire starts";
      // The controller clears running at the start of each call, so one true frame has to be
      // remembered over the whole act.
      ran = ran || rd->running;
      if (rd->mode == kModeFall) fellAtBurnTime = rd->burnTime;
    }
    EXPECT_GT(fellAtBurnTime, 1.2f);
    // The clock is only compared with the length once per step, so the fall may come up to one
    // frame late; the last term allows for rounding.
    EXPECT_LE(fellAtBurnTime, 1.2f + kFrame + 1e-4f);
    EXPECT_EQ(ran, act == 0 || act == 4 || act == 5) << "only the runs and the backing away drive the legs";
    // Sinking to the knees collapses, beating at the flames may; the others topple.
    if (act == 2) {
      EXPECT_TRUE(rd->fallLimp);
    } else if (act != 1) {
      EXPECT_FALSE(rd->fallLimp);
    }
  }
}

TEST(Burning, GroundActsChangeWithinTheirTimes) {
  auto rd = onFire(1, 0.5f);
  int changes = 0;
  float longest = 0.f;
  for (int i = 0; i < 1200; ++i) {
    const float timeBefore = rd->groundActTime, lengthBefore = rd->groundActLength;
    const int modeBefore = rd->mode;
    rd->step(kFrame);
    ASSERT_TRUE(finiteState(*rd));
    // The clock comparison below only holds for a step that begins and ends on the ground; the
    // step that lands the body is left out.
    if (rd->mode != kModeGround || modeBefore != kModeGround) continue;
    // A clock that went backwards marks a new act. Comparing act numbers instead would miss the
    // same act drawn twice in a row.
    if (rd->groundActTime < timeBefore) {
      ++changes;
      // A new act at the frame its predecessor's length ran out, with its own length.
      EXPECT_GT(timeBefore + kFrame, lengthBefore);
      EXPECT_LE(timeBefore, lengthBefore + 1e-4f);
      EXPECT_EQ(rd->groundActTime, 0.f);
      EXPECT_GE(rd->groundActLength, 0.8f);
      EXPECT_LE(rd->groundActLength, 2.2f);
      EXPECT_TRUE(rd->groundAct >= 0 && rd->groundAct < 6);
      EXPECT_EQ(rd->crawling != 0, rd->groundAct == 3) << "only the crawl act crawls";
    }
    longest = std::max(longest, rd->groundActTime);
  }
  // Even if each act took the full 2.2 s, 19 s would hold eight of them, so six leaves some slack.
  EXPECT_GE(changes, 6) << "19 s on the ground at 0.8 to 2.2 s an act";
  EXPECT_LE(longest, 2.2f + kFrame);
  EXPECT_LT(widestJointGap(*rd), 0.05f);
}

TEST(Burning, WeakBodiesNeverCrawlOrPushUp) {
  // The act is left to the draw this time, so several seeds give the choice different chances to
  // pick a forbidden one.
  for (float seed : {0.37f, 0.61f, 0.83f, 0.12f}) {
    SCOPED_TRACE(seed);
    auto rd = standingRagdoll(standingPose(), seed);
    rd->strength = rd->strengthTarget = 0.35f;
    rd->setBurning(true);
    bool reachedGround = false;
    for (int i = 0; i < 1200; ++i) {
      rd->step(kFrame);
      ASSERT_TRUE(finiteState(*rd));
      if (rd->mode != kModeGround) continue;
      reachedGround = true;
      EXPECT_NE(rd->groundAct, 3);
      EXPECT_NE(rd->groundAct, 4);
      EXPECT_FALSE(rd->crawling);
    }
    // Without this, a body that never got down would pass with none of the checks above having
    // run.
    EXPECT_TRUE(reachedGround);
  }
}

TEST(Burning, ABodyThatDiesBurningActsOnFadingThenItsThroesEnd) {
  auto rd = onFire(3, 0.5f);
  for (int i = 0; i < 90; ++i) rd->step(kFrame);
  ASSERT_EQ(rd->mode, kModeGround);
  // A negative argument lets die choose the length. For a burning body that is 2.2 s plus up to
  // 1.8 s.
  rd->die(-1.f);
  ASSERT_TRUE(rd->dyingAct);
  ASSERT_TRUE(rd->throesOn);
  const float length = rd->throesLength;
  bool throesEnded = false, actEnded = false;
  // The throes clock starts at -0.8 times the length, so reaching 1.6 takes 3.36 s for a length of
  // 2.2 and nearly 4.8 s for one close to 4. The loop has to outlast that and leave time to come
  // to rest.
  for (int i = 0; i < 600; ++i) {
    rd->step(kFrame);
    ASSERT_TRUE(finiteState(*rd));
    if (!throesEnded && !rd->throesOn) {
      throesEnded = true;
      EXPECT_GE(rd->throesTime, 1.6f) << "the throes stop at 1.6 s whatever their length";
      EXPECT_LT(rd->throesTime, 1.6f + kFrame + 1e-4f);
    }
    if (!actEnded && !rd->dyingAct) {
      actEnded = true;
      // Death sets the rate to the strength divided by the throes' length, so the strength is
      // nearly used up when the act ends.
      EXPECT_LT(rd->strength, 0.1f);
    }
    if (rd->dyingAct && rd->mode == kModeGround) {
      EXPECT_NE(rd->groundAct, 3) << "the dying do not crawl";
      EXPECT_NE(rd->groundAct, 4);
    }
  }
  EXPECT_TRUE(throesEnded);
  EXPECT_TRUE(actEnded);
  EXPECT_GT(length, 2.2f - 1e-4f);
  EXPECT_EQ(rd->mode, kModeLimp);
  EXPECT_LT(fastestBodySpeed(*rd), 0.1f) << "and then it lies still";
}
