// The mode machine driven straight through its measures: one table of (mode, measures,
// flags) against the mode it ends in, and the tone it chooses for the call.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "ragdoll/ragdoll.h"

using namespace vok;

namespace {

// Drives Ragdoll::runModeMachine directly, with hand-made measures and no physics bodies. A test
// starts from standingStill() and machine(mode), lets the case change a few fields, runs one step
// of kDt, then checks the mode, flags, clocks or returned tone. Since a case gets a single step,
// clocks are preset just short of or past their limit so that 0.02 s decides the outcome. Each
// case has its own ragdoll and measures, so none depends on the one before.
constexpr float kDt = 0.02f;

// A body standing still and upright on both feet, ground at 0, facing +y.
ControlMeasures standingStill() {
  ControlMeasures m;
  m.S = m.T = 1.f;
  m.C = {0.f, 0.f, 1.f};
  m.h = 1.f;
  m.ankleL = {-0.1f, 0.f, 0.07f};
  m.ankleR = {0.1f, 0.f, 0.07f};
  m.ankleMid = {0.f, 0.f, 0.07f};
  m.a = 0.07f;
  m.Uz = 1.f;
  m.leanZ = 1.f;
  m.p = 0.9f;
  m.pelvis = {0.f, 0.f, 0.9f};
  m.chest = {0.f, 0.f, 1.3f};
  m.fh = {0.f, 1.f, 0.f};
  m.sh = {-1.f, 0.f, 0.f};
  m.minFoot = 1.f;
  return m;
}

// An unbuilt ragdoll whose animation stands on the ankles of standingStill().
std::unique_ptr<Ragdoll> machine(int mode) {
  auto rd = std::make_unique<Ragdoll>();
  rd->mode = mode;
  rd->standHeight = 0.9f;
  // A pushTime of 9 keeps the fixture clear of any push. The fire case in the last test sets 0.1
  // against a pushLength of 0.4 to bring one about.
  rd->pushTime = 9.f;
  rd->hitTime = -1.f;
  // The animation pose is relative to the body: x runs along fh, y along sh, z up from the pelvis.
  // With sh = (-1, 0, 0), a y of 0.1 becomes world x = -0.1, and 0.9 - 0.83 gives the ankle height
  // 0.07. Change these together with standingStill(), or the feet start off their targets and
  // standing cases may step.
  rd->animPose[kLAnkle] = {0.f, 0.1f, -0.83f};
  rd->animPose[kRAnkle] = {0.f, -0.1f, -0.83f};
  return rd;
}

// One row of the table. set edits the fixture before the step, and want is the mode after it. also
// holds extra checks and defaults to null, so rows may leave it off and the loop must test it
// before the call.
struct Row {
  const char* name;
  int mode;
  std::function<void(Ragdoll&, ControlMeasures&)> set;
  int want;
  std::function<void(const Ragdoll&)> also = nullptr;
};

}  // namespace

// Many rows come in pairs that differ in one field and sit on either side of a limit, so when a
// threshold changes, both rows of its pair need moving.
TEST(ModeMachine, EachSituationLeadsToItsNextMode) {
  const Row rows[] = {
      {"standing still stays", kModeStand, [](Ragdoll&, ControlMeasures&) {}, kModeStand,
       [](const Ragdoll& rd) { EXPECT_FLOAT_EQ(rd.balancedTime, kDt); }},
      {"capture error over 0.16 steps", kModeStand, [](Ragdoll&, ControlMeasures& m) { m.E = 0.17f; },
       kModeStep, [](const Ragdoll& rd) { EXPECT_EQ(rd.stepFoot, -1) << "the step section picks the foot"; }},
      {"capture error at 0.16 stays", kModeStand, [](Ragdoll&, ControlMeasures& m) { m.E = 0.16f; },
       kModeStand},
      {"a foot 0.2 m off the animation steps", kModeStand,
       [](Ragdoll& rd, ControlMeasures& m) {
         rd.modeTime = 0.3f;
         // The left ankle now lies 0.2 m behind its animated place at (-0.1, 0), while the right
         // one still matches, so foot 0 has to be chosen.
         m.ankleL.y = -0.2f;
       },
       kModeStep,
       [](const Ragdoll& rd) {
         EXPECT_EQ(rd.stepFoot, 0);
         EXPECT_TRUE(rd.animStep);
         // The target is the animation's ankle in world space, not the foot's present place:
         // pelvis (0, 0, 0.9) plus 0.1 along sh and 0.83 down gives (-0.1, 0, 0.07).
         EXPECT_NEAR(rd.stepTarget[0], -0.1f, 1e-6f);
         EXPECT_NEAR(rd.stepTarget[1], 0.f, 1e-6f);
         EXPECT_NEAR(rd.stepTargetZ, 0.07f, 1e-6f);
       }},
      {"twelve animation steps are enough", kModeStand,
       [](Ragdoll& rd, ControlMeasures& m) {
         rd.modeTime = 0.3f;
         // The same offset foot as in the row above, so the step count alone holds the step back.
         rd.stepCount = 12;
         m.ankleL.y = -0.2f;
       },
       kModeStand},
      {"a weak foot is not put forward", kModeStand,
       [](Ragdoll& rd, ControlMeasures& m) {
         rd.modeTime = 0.3f;
         // The foot that would have to move is the weakened one, and minFoot is lowered to agree
         // with it.
         rd.footSupport[0] = 0.5f;
         m.minFoot = 0.5f;
         m.ankleL.y = -0.2f;
       },
       kModeStand},
      {"settled capture step stands again", kModeStep,
       [](Ragdoll& rd, ControlMeasures& m) {
         // Only stepTime differs from the next row: 0.26 lets the step end and 0.2 does not,
         // although m.E is equally small in both.
         rd.stepTime = 0.26f;
         m.E = 0.05f;
       },
       kModeStand},
      {"a capture step in its swing goes on", kModeStep,
       [](Ragdoll& rd, ControlMeasures& m) {
         rd.stepTime = 0.2f;
         m.E = 0.05f;
       },
       kModeStep},
      {"capture error at the limit is not a fall", kModeStand,
       [](Ragdoll& rd, ControlMeasures& m) {
         rd.unbalancedTime = 0.27f;
         // The limit works out as 1.6 * 0.65 = 1.04. The clock would reach 0.27 + 0.02 = 0.29,
         // past 0.28, so only the comparison with the limit prevents a fall. The clock must go
         // back to 0, and the body still steps because 1.04 is over 0.16.
         m.E = 1.6f * (0.35f + 0.3f);
       },
       kModeStep, [](const Ragdoll& rd) { EXPECT_EQ(rd.unbalancedTime, 0.f); }},
      {"capture error past the limit falls after 0.28 s", kModeStand,
       [](Ragdoll& rd, ControlMeasures& m) {
         rd.unbalancedTime = 0.27f;
         m.E = 1.05f;
       },
       kModeFall},
      {"lost balance waits out 0.28 s", kModeStand,
       [](Ragdoll& rd, ControlMeasures& m) {
         // One step brings the clock to 0.21, short of 0.28. The burning row below starts from the
         // same 0.19 and falls, because 0.21 is past its shorter limit of 0.2.
         rd.unbalancedTime = 0.19f;
         m.S = m.T = 0.2f;
       },
       kModeStand, [](const Ragdoll& rd) { EXPECT_FLOAT_EQ(rd.unbalancedTime, 0.21f); }},
      {"a burning body waits only 0.2 s", kModeStand,
       [](Ragdoll& rd, ControlMeasures& m) {
         rd.burning = 1;
         rd.unbalancedTime = 0.19f;
         m.S = m.T = 0.2f;
       },
       kModeFall},
      {"leaning over for 0.3 s loses the balance", kModeStand,
       [](Ragdoll& rd, ControlMeasures& m) {
         // Two clocks have to run out in this step: the tilt goes to 0.31, past 0.3, which makes
         // the body count as unbalanced, and the unbalanced time then goes to 0.29, past 0.28.
         rd.tiltTime = 0.29f;
         rd.unbalancedTime = 0.27f;
         m.leanZ = 0.8f;
       },
       kModeFall},
      {"a braced body does not tilt over", kModeStand,
       [](Ragdoll& rd, ControlMeasures& m) {
         // With legFilterOn set, the same lean drains the tilt clock instead of filling it, at
         // twice the step: 0.29 - 2 * 0.02 = 0.25.
         rd.legFilterOn = 1;
         rd.tiltTime = 0.29f;
         rd.unbalancedTime = 0.27f;
         m.leanZ = 0.8f;
       },
       kModeStand, [](const Ragdoll& rd) { EXPECT_FLOAT_EQ(rd.tiltTime, 0.25f); }},
      {"weak feet under a knock collapse", kModeStand,
       [](Ragdoll& rd, ControlMeasures& m) {
         rd.knockActive = 1;
         rd.knockTime = 0.2f;
         m.minFoot = 0.4f;
       },
       kModeFall, [](const Ragdoll& rd) { EXPECT_TRUE(rd.fallLimp); }},
      {"a big knock fells at its moment", kModeStand,
       [](Ragdoll& rd, ControlMeasures&) {
         rd.knockActive = 1;
         rd.knockSize = 1.4f;
         rd.knockTime = 0.08f;
       },
       kModeFall, [](const Ragdoll& rd) { EXPECT_TRUE(rd.knockFallDone); }},
      {"a big knock that already felled does not again", kModeStand,
       [](Ragdoll& rd, ControlMeasures&) {
         rd.knockActive = 1;
         rd.knockSize = 1.4f;
         rd.knockTime = 0.08f;
         // knockFallDone works as a latch: the row above sets it by falling, and here it stops the
         // same knock from felling the body a second time.
         rd.knockFallDone = 1;
       },
       kModeStand},
      {"a big knock after its moment does not fell", kModeStand,
       [](Ragdoll& rd, ControlMeasures&) {
         rd.knockActive = 1;
         rd.knockSize = 1.4f;
         rd.knockTime = 0.1f;
       },
       kModeStand},
      {"past the give-up time a knocked body falls", kModeStand,
       [](Ragdoll& rd, ControlMeasures&) {
         rd.knockActive = 1;
         rd.knockSize = 0.5f;
         // The knock has outlasted giveUpTime (2.0 against 1.9). Its size is 0.5, not the 1.4 of
         // the big-knock rows, so the fall comes from the elapsed time, and strengthTarget drops
         // to 0.3 with it.
         rd.knockTime = 2.f;
         rd.giveUpTime = 1.9f;
       },
       kModeFall, [](const Ragdoll& rd) { EXPECT_FLOAT_EQ(rd.strengthTarget, 0.3f); }},
      {"a fresh death keeps the stance for 0.05 s", kModeStand,
       [](Ragdoll& rd, ControlMeasures&) {
         rd.dead = 1;
         // The boundary belongs to the stance: 0.05 still stands, while 0.06 in the next row
         // falls.
         rd.deadTime = 0.05f;
       },
       kModeStand},
      {"then it collapses", kModeStand,
       [](Ragdoll& rd, ControlMeasures&) {
         rd.dead = 1;
         rd.deadTime = 0.06f;
         // For a dead body this flag decides fallLimp: 1 gives a limp collapse, 0 in the next row
         // a fall that is not limp.
         rd.deathFallForward = 1;
       },
       kModeFall, [](const Ragdoll& rd) { EXPECT_TRUE(rd.fallLimp); }},
      {"or topples when it chose so", kModeStep,
       [](Ragdoll& rd, ControlMeasures&) {
         rd.dead = 1;
         rd.deadTime = 0.06f;
         rd.deathFallForward = 0;
       },
       kModeFall, [](const Ragdoll& rd) { EXPECT_FALSE(rd.fallLimp); }},
      {"deep water puts a living body on the ground", kModeStand,
       [](Ragdoll& rd, ControlMeasures&) { rd.waterZ = 1.f; }, kModeGround,
       [](const Ragdoll& rd) { EXPECT_TRUE(rd.inWater); }},
      {"and a dead one limp", kModeStep,
       [](Ragdoll& rd, ControlMeasures&) {
         rd.waterZ = 1.f;
         rd.dead = 1;
       },
       kModeLimp},
      {"shallow water is dry land", kModeStand, [](Ragdoll& rd, ControlMeasures&) { rd.waterZ = 0.69f; },
       kModeStand, [](const Ragdoll& rd) { EXPECT_FALSE(rd.inWater); }},
      {"a fall into water goes on for 0.35 s", kModeFall,
       [](Ragdoll& rd, ControlMeasures&) {
         rd.waterZ = 1.f;
         // 0.32 + 0.02 = 0.34 is still under 0.35. The next row starts at 0.34, reaches 0.36 and
         // leaves the fall.
         rd.waterTime = 0.32f;
       },
       kModeFall},
      {"and then ends on the ground", kModeFall,
       [](Ragdoll& rd, ControlMeasures&) {
         rd.waterZ = 1.f;
         rd.waterTime = 0.34f;
       },
       kModeGround, [](const Ragdoll& rd) { EXPECT_EQ(rd.stepFoot, -1); }},
      {"a fall that settled lands on the ground", kModeFall,
       [](Ragdoll& rd, ControlMeasures& m) {
         rd.modeTime = 0.7f;
         // The settle clock reaches 0.31 in this step, and the low, slow body ends its fall. The
         // row with speed 0.9 has the same clock but must clear it to 0, not merely pause it.
         rd.settleTime = 0.29f;
         m.p = 0.3f;
         m.speed = 0.5f;
       },
       kModeGround},
      {"a weak one lands limp", kModeFall,
       [](Ragdoll& rd, ControlMeasures& m) {
         rd.modeTime = 0.7f;
         rd.settleTime = 0.29f;
         m.p = 0.3f;
         m.speed = 0.5f;
         m.S = 0.12f;
       },
       kModeLimp},
      {"a fall still moving does not settle", kModeFall,
       [](Ragdoll& rd, ControlMeasures& m) {
         rd.modeTime = 0.7f;
         rd.settleTime = 0.29f;
         m.p = 0.3f;
         m.speed = 0.9f;
       },
       kModeFall, [](const Ragdoll& rd) { EXPECT_EQ(rd.settleTime, 0.f); }},
      {"a burning fall reaches the ground low", kModeFall,
       [](Ragdoll& rd, ControlMeasures& m) {
         rd.burning = 1;
         // settleTime is left unset here: a burning body ends its fall without the settling wait.
         rd.modeTime = 0.4f;
         m.p = 0.35f;
       },
       kModeGround},
      {"but not in its first 0.35 s", kModeFall,
       [](Ragdoll& rd, ControlMeasures& m) {
         rd.burning = 1;
         rd.modeTime = 0.3f;
         // This would be more than enough settling for an ordinary fall, yet the early modeTime
         // both blocks the landing and clears the clock.
         rd.settleTime = 0.5f;
         m.p = 0.35f;
       },
       kModeFall, [](const Ragdoll& rd) { EXPECT_EQ(rd.settleTime, 0.f); }},
      {"a strong limp body comes round", kModeLimp,
       [](Ragdoll& rd, ControlMeasures& m) {
         rd.modeTime = 0.6f;
         m.S = m.T = 0.35f;
       },
       kModeGround},
      {"unless it is dying", kModeLimp,
       [](Ragdoll& rd, ControlMeasures& m) {
         rd.modeTime = 0.6f;
         rd.dyingAct = 1;
         m.S = m.T = 0.35f;
       },
       kModeLimp},
      {"or its strength is still going", kModeLimp,
       [](Ragdoll& rd, ControlMeasures& m) {
         rd.modeTime = 0.6f;
         m.S = 0.35f;
         // T below S means the strength is still on its way down, so an S that would otherwise
         // bring the body round is not enough.
         m.T = 0.3f;
       },
       kModeLimp},
      {"too weak on the ground goes limp", kModeGround, [](Ragdoll&, ControlMeasures& m) { m.S = 0.11f; },
       kModeLimp},
      {"a kneel ends when too weak", kModeKneel, [](Ragdoll&, ControlMeasures& m) { m.S = 0.4f; }, kModeFall},
      {"and holds while strong", kModeKneel, [](Ragdoll&, ControlMeasures&) {}, kModeKneel,
       [](const Ragdoll& rd) { EXPECT_FLOAT_EQ(rd.kneelTimer, kDt); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto rd = machine(r.mode);
    ControlMeasures m = standingStill();
    r.set(*rd, m);
    rd->runModeMachine(m, kDt);
    EXPECT_EQ(rd->mode, r.want);
    if (r.want != r.mode) {
      EXPECT_EQ(rd->modeTime, 0.f) << "every transition restarts the mode clock";
    }
    // Rows that stay in one of these modes are checked too, and machine() does not set the flag
    // itself.
    if (r.want == kModeFall || r.want == kModeLimp || r.want == kModeGround || r.want == kModeKneel) {
      EXPECT_TRUE(rd->ignoreAnim);
    }
    if (r.also) r.also(*rd);
  }
}

// Outside the limp and dying cases the tone is a factor for the situation times S, plus 0.04,
// capped at 1: standing at 0.8 gives 0.84, at full strength 1.04 becomes 1. The dying act uses
// 0.25 + 0.35 * S / 0.4 with the ratio capped at 1, so S = 0.2 gives 0.425 where lying on the
// ground would give 0.11, and S = 0.5 gives 0.6.
TEST(ModeMachine, ToneFollowsTheModeAndTheDyingActHoldsItUp) {
  struct Case {
    const char* name;
    int mode;
    float S;
    std::function<void(Ragdoll&, ControlMeasures&)> set;
    float want;
  } cases[] = {
      {"standing", kModeStand, 0.8f, [](Ragdoll&, ControlMeasures&) {}, 0.84f},
      {"standing at full strength is capped", kModeStand, 1.f, [](Ragdoll&, ControlMeasures&) {}, 1.f},
      {"falling", kModeFall, 0.8f, [](Ragdoll&, ControlMeasures&) {}, 0.55f * 0.8f + 0.04f},
      {"falling from a height, still high", kModeFall, 0.8f,
       [](Ragdoll& rd, ControlMeasures& m) {
         rd.highFall = 1;
         m.p = 3.f;
       },
       0.85f * 0.8f + 0.04f},
      {"limp", kModeLimp, 0.2f, [](Ragdoll&, ControlMeasures&) {}, 0.f},
      {"on the ground", kModeGround, 0.8f, [](Ragdoll&, ControlMeasures&) {}, 0.35f * 0.8f + 0.04f},
      {"getting up", kModeGround, 0.8f, [](Ragdoll& rd, ControlMeasures&) { rd.getUpSide = 1; },
       0.85f * 0.8f + 0.04f},
      {"crawling", kModeGround, 0.8f, [](Ragdoll& rd, ControlMeasures&) { rd.crawling = 1; },
       0.7f * 0.8f + 0.04f},
      {"dying, weak", kModeGround, 0.2f, [](Ragdoll& rd, ControlMeasures&) { rd.dyingAct = 1; },
       0.25f + 0.35f * 0.2f / 0.4f},
      {"dying, strong", kModeGround, 0.5f, [](Ragdoll& rd, ControlMeasures&) { rd.dyingAct = 1; }, 0.6f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rd = machine(c.mode);
    ControlMeasures m = standingStill();
    m.S = m.T = c.S;
    m.p = 0.3f;
    // Runs after the defaults so that a case can override them, as the high fall does with m.p =
    // 3.
    c.set(*rd, m);
    const float tone = rd->runModeMachine(m, kDt);
    // A case that changed mode would return another mode's tone, so the test stops here before
    // comparing it.
    ASSERT_EQ(rd->mode, c.mode);
    EXPECT_NEAR(tone, c.want, 1e-6f);
  }
}

// Every disturbance here is too mild to end the stance, such as m.E = 0.15 under the 0.16 that
// starts a step, but it still has to break the count.
TEST(ModeMachine, BalancedTimeCountsOnlyAQuietUprightStance) {
  struct Case {
    const char* name;
    std::function<void(Ragdoll&, ControlMeasures&)> set;
    bool counts;
  } cases[] = {
      {"quiet", [](Ragdoll&, ControlMeasures&) {}, true},
      {"moving", [](Ragdoll&, ControlMeasures& m) { m.v = 0.4f; }, false},
      {"off balance", [](Ragdoll&, ControlMeasures& m) { m.E = 0.15f; }, false},
      {"bent over", [](Ragdoll&, ControlMeasures& m) { m.Uz = 0.85f; }, false},
      {"crouched", [](Ragdoll&, ControlMeasures& m) { m.p = 0.7f; }, false},
      {"pushed by the fire",
       [](Ragdoll& rd, ControlMeasures&) {
         rd.pushTime = 0.1f;
         rd.pushLength = 0.4f;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rd = machine(kModeStand);
    // Starting at 1 tells the outcomes apart: a quiet step gives 1.02, a disturbed one 0, and a
    // clock that merely paused would stay at 1 and fail.
    rd->balancedTime = 1.f;
    ControlMeasures m = standingStill();
    c.set(*rd, m);
    rd->runModeMachine(m, kDt);
    EXPECT_FLOAT_EQ(rd->balancedTime, c.counts ? 1.f + kDt : 0.f);
  }
}
