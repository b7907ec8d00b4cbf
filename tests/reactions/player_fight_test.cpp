// The player's side of the fight end to end: his keys and the pad, stamina, dodges, blocks,
// the choice and chaining of his moves, the conditions that switch the fight off, and the watch
// that gives his controls back.
#include <cmath>
#include <string>
#include <vector>

#include "fight_fixture.h"
#include "reactions/hit_testhooks.h"
#include "reactions/stability.h"

namespace rxtest {
namespace {

using hostsim::kPadBegin;
using hostsim::kPadBytes;

// Addresses of the two 16-bit words that the dodge tests write with setPadWord to set the player's
// movement. They lie next to each other, two bytes apart, and both fall in the first range that is
// emptied while the menu is open.
constexpr std::uint32_t kMoveX = 0xB73458, kMoveY = 0xB7345A;
// Every address here has a partner 0x30 bytes away: 0xB73464 with 0xB73494 and 0xB7347A with
// 0xB734AA. The two space words below are spaced the same way. A check that covers one word of a
// pair has to cover the other as well.
constexpr std::uint32_t kMeleeWords[] = {0xB73464, 0xB7347A, 0xB73494, 0xB734AA};
constexpr std::uint32_t kSpaceWords[] = {0xB73474, 0xB734A4};
// A value other than zero, so that a word the plugin emptied can be told from one it left alone.
constexpr std::int16_t kPadValue = 0x1234;

// Linear search, used to decide for each pad word whether the test expects it to be zero.
bool isIn(std::uint32_t a, std::initializer_list<std::uint32_t> list) {
  for (std::uint32_t x : list) {
    if (x == a) return true;
  }
  return false;
}

// Turns an index into the vector from padAtControl into the game's address of that word. The words
// are two bytes wide, so index 0 is kPadBegin itself and index 3 is six bytes further on.
std::uint32_t wordAt(int index) { return kPadBegin + 2u * static_cast<std::uint32_t>(index); }

// ---- Tap and hold --------------------------------------------------------------------------

struct ClickCase {
  const char* name;
  int ticksDown;     // ticks the left button is seen down, the press included
  bool strikes;      // the click starts a move at all
  bool onRelease;    // ... on the release tick (else on the first tick past 280 ms)
  std::int32_t row;  // of the player's moves
};

// One run for each ClickCase, all starting from an idle player with nobody placed in front of him.
class TapAndHold : public FightTest, public testing::WithParamInterface<ClickCase> {};

TEST_P(TapAndHold, StrikesOnTheReleaseOrOnceOnTheFirstTickPast280Ms) {
  const ClickCase& c = GetParam();
  // mark gives the present position in the list of recorded host calls, and playerAnims(from)
  // reads only what came after it. It has to be taken before the press, or the strike's animation
  // could be missed.
  const std::size_t from = mark();
  key(kLeftButton, true);
  hostsim::runFrame();
  // Read after the frame, so that it is the time of the tick that saw the press. The 280 ms are
  // counted from here.
  const std::uint32_t pressMs = hostsim::gameTimeMs();
  std::uint32_t holdFrame = 0;
  for (int i = 1; i < c.ticksDown; ++i) {
    hostsim::runFrame();
    // Keeps the first frame past 280 ms only. With 16 ticks down the last pass is 15 x 20 = 300 ms
    // after the press and sets it; with 15 ticks the last pass is at 280 ms and it stays 0.
    if (!holdFrame && hostsim::gameTimeMs() - pressMs > 280) holdFrame = hostsim::frameCounter();
  }
  key(kLeftButton, false);
  hostsim::runFrame();
  const std::uint32_t releaseFrame = hostsim::frameCounter();
  // Three more frames give a second strike time to show up. A hold that already struck must not
  // strike again when the button is let go, which the count of exactly one animation below checks.
  hostsim::runFrames(3);
  const std::vector<GivenAnim> anims = playerAnims(from);
  if (!c.strikes) {
    EXPECT_TRUE(anims.empty()) << c.name;
    EXPECT_EQ(fight().phase, 0);
    return;
  }
  ASSERT_EQ(anims.size(), 1u) << c.name;
  // The frame is compared exactly, so a strike that comes one tick early or late fails the test
  // even if the right move was chosen.
  EXPECT_EQ(anims[0].frame, c.onRelease ? releaseFrame : holdFrame);
  EXPECT_EQ(anims[0].group, fe_->playerMoves[c.row].group);
  EXPECT_EQ(anims[0].id, fe_->playerMoves[c.row].anim);
  EXPECT_FLOAT_EQ(anims[0].blend, 8.0f);
}

// Ticks are 20 ms apart: a release seen 280 ms after the press is still a tap, one seen 300 ms
// after it comes too late for a tap while no hold fired yet; a press seen down at 300 ms holds.
INSTANTIATE_TEST_SUITE_P(Clicks, TapAndHold,
                         testing::Values(ClickCase{"short tap", 3, true, true, 0},
                                         ClickCase{"tap released at 280 ms", 14, true, true, 0},
                                         ClickCase{"released on the tick past 280 ms", 15, false, false, 0},
                                         ClickCase{"hold seen at 300 ms", 16, true, false, 3},
                                         ClickCase{"long hold", 40, true, false, 3}),
                         ByName());

// ---- The pad -------------------------------------------------------------------------------

struct PadCase {
  const char* name;
  bool pedNear;      // someone stands within 3.5 m in front: the fight is engaged
  bool spaceDown;    // the space bar
  bool focus;        // the game's window is in front
  bool spaceZeroed;  // the space bar's two words reach the game as zero
};

// The cases vary who is near, the space bar and the focus. The melee words are expected to be zero
// in all of them, the space words only when all three conditions hold together.
class FightPad : public FightTest, public testing::WithParamInterface<PadCase> {};

TEST_P(FightPad, TheGameSeesNoMeleeWordAndTheSpaceWordsOnlyWhileTheFightTakesTheSpaceBar) {
  const PadCase& c = GetParam();
  if (c.pedNear) standingPed(0.0f, 2.0f);
  hostsim::setFocus(c.focus ? hostsim::Focus::Game : hostsim::Focus::OtherProgram);
  key(kSpace, c.spaceDown);
  for (int tick = 0; tick < 5; ++tick) {
    // The pad is filled again before each tick. Otherwise a word emptied on one tick would still
    // read zero on the next, and a tick that failed to empty it would go unnoticed.
    hostsim::fillPad(kPadValue);
    hostsim::runFrame();
    const std::vector<std::int16_t> seen = hostsim::padAtControl();
    for (int i = 0; i < static_cast<int>(kPadBytes / 2); ++i) {
      const std::uint32_t a = wordAt(i);
      // Each word of the pad is checked, not just the expected ones, so emptying a word too many
      // fails as surely as emptying one too few.
      const bool zero = isIn(a, {kMeleeWords[0], kMeleeWords[1], kMeleeWords[2], kMeleeWords[3]}) ||
                        (c.spaceZeroed && isIn(a, {kSpaceWords[0], kSpaceWords[1]}));
      EXPECT_EQ(seen[i], zero ? 0 : kPadValue) << c.name << ", word at " << std::hex << a;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pad, FightPad,
                         testing::Values(PadCase{"nobody near, space down", false, true, true, false},
                                         PadCase{"someone near, space up", true, false, true, false},
                                         PadCase{"someone near, space down", true, true, true, true},
                                         PadCase{"someone near, space down, another window in front", true,
                                                 true, false, false}),
                         ByName());

TEST_F(FightTest, WithTheMenuOpenExactlyTheThreePadRangesAreEmptied) {
  // The key is held for one frame and let go for another, so the menu is open before the pad is
  // filled. The frame that is checked then runs entirely with the menu up.
  key(0x7A, true);  // the menu key
  hostsim::runFrame();
  key(0x7A, false);
  hostsim::runFrame();
  hostsim::fillPad(kPadValue);
  hostsim::runFrame();
  const std::vector<std::int16_t> seen = hostsim::padAtControl();
  for (int i = 0; i < static_cast<int>(kPadBytes / 2); ++i) {
    const std::uint32_t a = wordAt(i);
    // The upper bounds are exclusive. The ranges hold 2, 22 and 20 words, and the two-word gaps at
    // 0xB7345C and 0xB7348C must keep their value. The movement, melee and space words all lie
    // inside the ranges.
    const bool zeroed =
        (a >= 0xB73458 && a < 0xB7345C) || (a >= 0xB73460 && a < 0xB7348C) || (a >= 0xB73490 && a < 0xB734B8);
    EXPECT_EQ(seen[i], zeroed ? 0 : kPadValue) << "word at " << std::hex << a;
  }
}

// With someone in reach and full use of the strike, block and dodge keys, only the missing focus
// can hold the player back. The fight itself stays active: losing focus drops the requests, not
// the fight.
TEST_F(FightTest, WithoutFocusNothingIsRequested) {
  standingPed(0.0f, 2.0f);
  hostsim::setFocus(hostsim::Focus::OtherProgram);
  const std::size_t from = mark();
  click(3);
  key(kRightButton, true);
  key(kSpace, true);
  hostsim::runFrames(5);
  EXPECT_TRUE(playerAnims(from).empty());
  EXPECT_EQ(fight().phase, 0);
  EXPECT_EQ(fight().active, 1);
}

// ---- Stamina -------------------------------------------------------------------------------

struct StaminaCase {
  const char* name;
  int phase;  // what the player does while the frames run: 0 idle, 1 a move, 2 a block
  // Expected change for one tick of 0.02 s. Idle regains 0.4 a second, or 0.008 a tick, so three
  // ticks lead from 0.5 to 0.524; blocking regains 0.12 a second and leads to 0.5072.
  float gainPerTick;
};

class Stamina : public FightTest, public testing::WithParamInterface<StaminaCase> {};

TEST_P(Stamina, IsRegainedByWhatThePlayerDoes) {
  const StaminaCase& c = GetParam();
  // The phase is brought about through the keys and asserted, so a block or move that failed to
  // start cannot pass for a case with a low regain.
  if (c.phase == 2) {
    key(kRightButton, true);
    hostsim::runFrame();
    ASSERT_EQ(fight().phase, 2);
  } else if (c.phase == 1) {
    click(1);  // a heavy move lasts long enough
    ASSERT_EQ(fight().phase, 1);
  }
  hostsim::runFrame();
  // Written only after the phase has begun, so the cost of the strike is already paid and the
  // three frames that follow show the regain alone.
  fight().stamina = 0.5f;
  hostsim::runFrames(3);
  EXPECT_NEAR(fight().stamina, 0.5f + 3 * c.gainPerTick, 1e-4f) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Regain, Stamina,
                         testing::Values(StaminaCase{"idle", 0, 0.4f * 0.02f},
                                         StaminaCase{"blocking", 2, 0.12f * 0.02f},
                                         StaminaCase{"attacking", 1, 0.0f}),
                         ByName());

TEST_F(FightTest, AfterAPauseTheRegainCountsAtMostATenthOfASecond) {
  fight().stamina = 0.5f;
  key(0x7A, true);  // the menu opens after this frame's tick: the fight's tick waits
  hostsim::runFrame();
  key(0x7A, false);
  // Read after the frame that opened the menu, because that frame's tick still regained stamina.
  // Everything from here until the menu has closed must leave the value as it is.
  const float before = fight().stamina;
  hostsim::runFrames(20);
  key(0x7A, true);
  hostsim::runFrame();
  key(0x7A, false);
  EXPECT_FLOAT_EQ(fight().stamina, before);
  hostsim::runFrame();
  // 0.04 is the idle rate of 0.4 a second times the cap of 0.1 s. The 22 frames since the last
  // tick come to 0.44 s, which without the cap would give 0.176 in one step.
  EXPECT_NEAR(fight().stamina, before + 0.04f, 1e-4f);
}

// The expected state just after one strike. Tired and a recovery of 0.18 go together in these
// cases, and both depend on the stamina left after the cost, not on the stamina before it.
struct CostCase {
  const char* name;
  bool hold;
  float start;
  float cost;
  std::uint8_t tired;
  float recovery;
};

class StrikeCost : public FightTest, public testing::WithParamInterface<CostCase> {};

TEST_P(StrikeCost, PlainMovesCost012OthersAndTiredBelowAQuarter) {
  const CostCase& c = GetParam();
  fight().stamina = c.start;
  // Each tick before the strike and the strike's own regained 0.008: a tap of two ticks strikes
  // on the third, a hold on the sixteenth (300 ms after the press).
  int ticks;
  // The button stays down to the end of the hold case, since the strike comes while it is held.
  // The tap case needs the release, which click makes on its last tick.
  if (c.hold) {
    key(kLeftButton, true);
    hostsim::runFrames(16);
    ticks = 16;
  } else {
    click(2);
    ticks = 3;
  }
  ASSERT_EQ(fight().phase, 1) << c.name;
  EXPECT_EQ(fight().moveIndex, c.hold ? 3 : 0) << c.name;
  // Worked through: the tap from 0.9 ends at 0.9 + 0.024 - 0.12 = 0.804, and the tap from 0.3 at
  // 0.204, under a quarter and so tired. The hold from 0.11 would reach 0.11 + 0.128 - 0.24 =
  // -0.002 and stops at zero.
  const float expected = std::fmax(0.0f, c.start + 0.008f * static_cast<float>(ticks) - c.cost);
  EXPECT_NEAR(fight().stamina, expected, 1e-4f) << c.name;
  EXPECT_EQ(fight().tired, c.tired) << c.name;
  EXPECT_FLOAT_EQ(fight().recovery, c.recovery) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Costs, StrikeCost,
                         testing::Values(CostCase{"tap", false, 0.9f, 0.12f, 0, 0.0f},
                                         CostCase{"hold", true, 0.6f, 0.24f, 0, 0.0f},
                                         CostCase{"tap into a quarter", false, 0.3f, 0.12f, 1, 0.18f},
                                         CostCase{"hold to nothing", true, 0.11f, 0.24f, 1, 0.18f}),
                         ByName());

TEST_F(FightTest, BelowATenthNoStrikeStartsButTheBlockStillWorks) {
  // Low enough to stay under a tenth in spite of the regain: the four ticks up to the check add
  // 0.032, which gives 0.082. A start of 0.08 would already have passed the limit by then.
  fight().stamina = 0.05f;
  const std::size_t from = mark();
  click(2);
  hostsim::runFrame();
  EXPECT_TRUE(playerAnims(from).empty());
  EXPECT_EQ(fight().phase, 0);
  key(kRightButton, true);
  hostsim::runFrame();
  EXPECT_EQ(fight().phase, 2);
}

// ---- Dodges --------------------------------------------------------------------------------

struct DodgeCase {
  const char* name;
  std::int16_t moveX, moveY;
  std::int32_t anim;  // 42 to the left, 44 to the right, 43 back
};

// In these cases a sideways dodge needs the x word to be more than 40 from zero and further from
// zero than the y word. So (41, 0) goes right, while (40, 0) and (50, 60) go back.
class DodgeDirection : public FightTest, public testing::WithParamInterface<DodgeCase> {};

TEST_P(DodgeDirection, FollowsTheStrongerMovementWord) {
  const DodgeCase& c = GetParam();
  standingPed(0.0f, 2.0f);
  const std::size_t from = mark();
  // The words are signed, and -32768 has no positive counterpart in 16 bits, so the full left
  // cases check that its size is still compared properly. With both words at -32768 neither is
  // stronger, and the dodge goes back.
  hostsim::setPadWord(kMoveX, c.moveX);
  hostsim::setPadWord(kMoveY, c.moveY);
  fight().stamina = 0.5f;
  key(kSpace, true);
  hostsim::runFrame();
  // Both deadlines below are counted from the tick that started the dodge, so the time is read
  // after that frame and before any other.
  const std::uint32_t now = hostsim::gameTimeMs();
  const std::vector<GivenAnim> anims = playerAnims(from);
  ASSERT_EQ(anims.size(), 1u) << c.name;
  EXPECT_EQ(anims[0].group, 0);
  EXPECT_EQ(anims[0].id, c.anim) << c.name;
  EXPECT_FLOAT_EQ(anims[0].blend, 12.0f);
  EXPECT_EQ(fight().phase, 3);
  EXPECT_EQ(fight().dodgeUntil, now + 380);
  // The counter window outlasts the dodge, which ends after 600 ms: for another 300 ms the player
  // can strike from it.
  EXPECT_EQ(fight().counterUntil, now + 900);
  EXPECT_NEAR(fight().stamina, 0.5f + 0.008f - 0.12f, 1e-4f);
  // The bar held down dodges once; the dodge ends 0.6 s after it began.
  hostsim::runFrames(29);
  // 29 frames are 580 ms and the dodge is still on; the thirtieth makes 600 ms and ends it. The
  // space bar is down the whole time, so the single animation counted below shows that a new dodge
  // needs a new press.
  EXPECT_EQ(fight().phase, 3);
  hostsim::runFrame();
  EXPECT_EQ(fight().phase, 0);
  EXPECT_EQ(playerAnims(from).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Dodges, DodgeDirection,
                         testing::Values(DodgeCase{"no movement: back", 0, 0, 43},
                                         DodgeCase{"left", -100, 0, 42}, DodgeCase{"right", 100, 30, 44},
                                         DodgeCase{"mostly forward", 50, 60, 43},
                                         DodgeCase{"sideways within the dead zone", 40, 0, 43},
                                         DodgeCase{"sideways past the dead zone", 41, 0, 44},
                                         DodgeCase{"full left", -32768, -32768, 43},
                                         DodgeCase{"full left, no forward", -32768, 0, 42}),
                         ByName());

TEST_F(FightTest, ADodgeNeedsATenthOfStaminaAndSomeoneToFight) {
  const std::size_t from = mark();
  // Plenty of stamina for a dodge, so the refusal in this first half can only come from nobody
  // being near.
  fight().stamina = 0.5f;
  key(kSpace, true);
  hostsim::runFrames(3);
  EXPECT_TRUE(playerAnims(from).empty()) << "nobody near: the space bar is the game's";
  key(kSpace, false);
  standingPed(0.0f, 2.0f);
  // Someone is near now and stamina is what is short: the tick regains 0.008 and brings it to
  // 0.098, still under the tenth that a dodge needs.
  fight().stamina = 0.09f;
  const std::size_t from2 = mark();
  key(kSpace, true);
  hostsim::runFrame();
  EXPECT_TRUE(playerAnims(from2).empty());
  EXPECT_EQ(fight().phase, 0);
}

TEST_F(FightTest, ADodgeCancelsAMoveOnlyAfterItsHitTime) {
  standingPed(0.0f, 1.0f);
  const std::size_t from = mark();
  click(1);  // a jab: hit at 0.22 s
  ASSERT_EQ(fight().phase, 1);
  const std::uint32_t start = fight().moveStart;
  key(kSpace, true);
  hostsim::runFrame();
  // The bar has to be seen up before the second press, because a bar that is merely held down does
  // not ask for another dodge. The frames of the loop below run with it released.
  key(kSpace, false);
  EXPECT_EQ(fight().phase, 1) << "before the hit time the request is ignored";
  while (hostsim::gameTimeMs() - start <= 220) hostsim::runFrame();
  key(kSpace, true);
  hostsim::runFrame();
  EXPECT_EQ(fight().phase, 3);
  const std::vector<GivenAnim> anims = playerAnims(from);
  ASSERT_EQ(anims.size(), 2u);
  // 43 is the dodge backwards, the one taken when no movement word is set.
  EXPECT_EQ(anims[1].id, 43);
}

// ---- Blocks --------------------------------------------------------------------------------

TEST_F(FightTest, TheRightButtonBlocksUntilItIsLetGoOrTheGuardIsLocked) {
  const std::size_t from = mark();
  key(kRightButton, true);
  // Five frames with the button down must start the block's animation once only; the count below
  // would show a block that is begun again on every tick.
  hostsim::runFrames(5);
  std::vector<GivenAnim> anims = playerAnims(from);
  ASSERT_EQ(anims.size(), 1u);
  EXPECT_EQ(anims[0].group, 34) << "the boxing block when its block is in memory";
  EXPECT_EQ(anims[0].id, 222);
  EXPECT_FLOAT_EQ(anims[0].blend, 8.0f);
  EXPECT_EQ(anims[0].flag, 1u);
  EXPECT_EQ(fight().phase, 2);
  EXPECT_NE(fight().blockStart, 0u);
  const std::size_t held = mark();
  key(kRightButton, false);
  hostsim::runFrame();
  EXPECT_EQ(fight().phase, 0);
  EXPECT_EQ(fight().blockStart, 0u);
  // Letting go ends the block with exactly one clearing of the player's tasks. The mark was taken
  // while the block was held, so clears from before the release are not counted.
  EXPECT_EQ(playerTaskClears(held), 1);

  // The lock lasts 200 ms. The first five frames are 100 ms and give no block; six more make 220
  // ms, and the block begins although the button was down all along, so no fresh press is needed.
  fight().guardLockUntil = hostsim::gameTimeMs() + 200;
  const std::size_t locked = mark();
  key(kRightButton, true);
  hostsim::runFrames(5);
  EXPECT_TRUE(playerAnims(locked).empty()) << "a broken guard takes no block";
  hostsim::runFrames(6);
  EXPECT_EQ(fight().phase, 2);
}

// The right button is not let go here: the strike takes precedence over a block that is still
// being asked for.
TEST_F(FightTest, AStrikeWhileBlockingEndsTheBlockAndStrikes) {
  key(kRightButton, true);
  hostsim::runFrames(3);
  ASSERT_EQ(fight().phase, 2);
  const std::size_t from = mark();
  click(1);
  EXPECT_EQ(fight().phase, 1);
  EXPECT_GE(playerTaskClears(from), 1);
  const std::vector<GivenAnim> anims = playerAnims(from);
  ASSERT_EQ(anims.size(), 1u);
  EXPECT_EQ(anims[0].id, fe_->playerMoves[0].anim);
}

// ---- Chaining and combos -------------------------------------------------------------------

TEST_F(FightTest, AQueuedStrikeStartsAtTheChainTimeAndAFreshOneAtOnce) {
  // Someone to hit: a blow into the air would lengthen the recovery.
  standingPed(0.0f, 0.8f);
  const std::size_t from = mark();
  click(1);
  // moveStart is the base for the chain time. It is read before the second click, whose strike
  // will overwrite it when it begins.
  const std::uint32_t start = fight().moveStart;
  ASSERT_EQ(fight().moveIndex, 0);
  click(1);  // during the jab
  EXPECT_EQ(fight().chainQueued, 1);
  // The jab's chain time: max(0.62 x 0.43, 0.22 + 0.15) = 0.37 s.
  std::uint32_t tickBefore = 0;
  while (fight().chainQueued) {
    // Ends the test with a failure if the queued strike is never taken up, where the loop would
    // otherwise run without end.
    ASSERT_LT(hostsim::gameTimeMs() - start, 1000u);
    // The elapsed time before the coming frame. When the loop ends, this and the present time
    // enclose the moment of chaining: the tick before was not yet past 370 ms and the one after
    // was.
    tickBefore = hostsim::gameTimeMs() - start;
    hostsim::runFrame();
  }
  // The blow's hit-stop slows the game's clock a little: the tick is the first past 0.37 s.
  EXPECT_LE(tickBefore, 370u);
  EXPECT_GT(hostsim::gameTimeMs() - start, 370u);
  EXPECT_EQ(countLines("VOK Fight: jab \\(FightA_1\\) lands on .*"), 1);
  std::vector<GivenAnim> anims = playerAnims(from);
  ASSERT_EQ(anims.size(), 2u);
  // A chained strike blends in at 5, a fresh one at 8, so the blend tells which of the two ways
  // the move was started.
  EXPECT_FLOAT_EQ(anims[1].blend, 5.0f);
  EXPECT_EQ(anims[1].group, 34);
  EXPECT_EQ(anims[1].id, 215) << "the cross follows the jab";
  // After the cross has ended, a strike starts at once with the fresh blend.
  while (fight().phase == 1) hostsim::runFrame();
  click(1);
  anims = playerAnims(from);
  ASSERT_EQ(anims.size(), 3u);
  EXPECT_FLOAT_EQ(anims[2].blend, 8.0f);
  EXPECT_EQ(anims[2].id, 215) << "the hook ends the combo";
  // The group has to be checked along with the id, because the cross and the hook both have id 215
  // and differ only in group, 34 against 33.
  EXPECT_EQ(anims[2].group, 33);
}

// The cases sit on both sides of the limit: at exactly 900 ms the combo still goes on to row 1,
// and one tick later, at 920 ms, it starts over at row 0.
struct ComboGapCase {
  int gapMs;  // from the end of the jab to the next tap's release
  std::int32_t row;
};

class ComboGap : public FightTest, public testing::WithParamInterface<ComboGapCase> {};

TEST_P(ComboGap, TheComboRestartsMoreThan900MsAfterTheLastMove) {
  click(1);
  while (fight().phase == 1) hostsim::runFrame();
  const std::uint32_t ended = fight().lastMoveEnd;
  // Stops two frames short of the gap, since the press and the release take one frame of 20 ms
  // each. For a gap of 200 ms it waits until 160 ms have passed, and the release then falls on
  // 200.
  while (hostsim::gameTimeMs() + 40 - ended < static_cast<std::uint32_t>(GetParam().gapMs))
    hostsim::runFrame();
  key(kLeftButton, true);
  hostsim::runFrame();
  key(kLeftButton, false);
  hostsim::runFrame();
  // Guards the setup: if the release did not land on the wanted millisecond, the row below would
  // say nothing about the limit.
  ASSERT_EQ(hostsim::gameTimeMs() - ended, static_cast<std::uint32_t>(GetParam().gapMs));
  EXPECT_EQ(fight().moveIndex, GetParam().row);
}

INSTANTIATE_TEST_SUITE_P(Gaps, ComboGap,
                         testing::Values(ComboGapCase{200, 1}, ComboGapCase{900, 1}, ComboGapCase{920, 0}));

// The same fight with the four style blocks absent. Every move then has to come from group 33, and
// the player must still have a combo, a heavy and a block.
class NoBlocks : public FightTest {
 protected:
  // The blocks have to be missing before the plugin's first tick, because it asks for them once
  // and a change made later would come after the request.
  void beforeFirstTick() override {
    for (const char* b : {"fight_b", "fight_c", "fight_d", "fight_e"})
      hostsim::setAnimBlock(b, hostsim::BlockState::Missing);
  }
};

TEST_F(NoBlocks, TapsGiveJabJabHookAndAHoldTheHeavy) {
  EXPECT_EQ(countLines("VOK Fight: moves loaded \\(boxing 0, kung-fu 0, kick-boxing 0, kicks 0\\)"), 1);
  for (const char* b : {"fight_b", "fight_c", "fight_d", "fight_e"})
    EXPECT_EQ(countLines(std::string("VOK Fight: animation block ") + b + " not loaded"), 1);
  const std::size_t from = mark();
  for (int i = 0; i < 3; ++i) {
    click(1);
    while (fight().phase == 1) hostsim::runFrame();
  }
  // 16 ticks down reach 300 ms after the press, the first tick that counts as a hold, so this
  // click gives the heavy move.
  click(16);
  const std::vector<GivenAnim> anims = playerAnims(from);
  ASSERT_EQ(anims.size(), 4u);
  // The second tap repeats the jab's 214, as there is no cross without the boxing block. The third
  // is still the hook and the hold is 216.
  const std::int32_t ids[] = {214, 214, 215, 216};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(anims[i].group, 33) << i;
    EXPECT_EQ(anims[i].id, ids[i]) << i;
  }
  // Pressed while the heavy is under way. The block has to wait for the end of the move, so the
  // loop runs the move out and one further frame lets the block begin.
  key(kRightButton, true);
  const std::size_t block = mark();
  while (fight().phase == 1) hostsim::runFrame();
  hostsim::runFrame();
  const std::vector<GivenAnim> guard = playerAnims(block);
  ASSERT_EQ(guard.size(), 1u);
  EXPECT_EQ(guard[0].group, 33) << "the street block without the boxing block";
}

// ---- The choice of a move -------------------------------------------------------------------

enum class Target { standing, lyingAlive, lyingDead, dazed, dazeFaded, ragdollKneeling, ragdollLimp };

// What the strike finds and the move it should lead to. The move is given by its name in the
// player's table, so the cases do not depend on the order of the rows.
struct ChoiceCase {
  const char* name;
  bool hold;
  Target target;
  float stamina;
  bool counter;  // within the counter window
  const char* move;
  bool finisher;
};

class MoveChoice : public FightTest, public testing::WithParamInterface<ChoiceCase> {};

// Every style block is loaded, so each move the choice names can start.
TEST_P(MoveChoice, FollowsTheTargetTheHoldTheStaminaAndTheCounterWindow) {
  const ChoiceCase& c = GetParam();
  const std::uint32_t ped = standingPed(0.0f, 1.0f);
  // 500 is enough for the ped to outlive the 20 damage of the shot in the ragdoll cases, which
  // need a living target. Zero makes the lying ped a corpse.
  hostsim::setPedHealth(ped, c.target == Target::lyingDead ? 0.0f : 500.0f);
  hostsim::removeIntelligence(ped);  // the game gives it no tasks: it stays as set
  if (c.target == Target::lyingAlive || c.target == Target::lyingDead) {
    // Lying on its back along +y: its neck no higher than its root.
    hostsim::Mat m = hostsim::placement({0, 1.0f, 0.15f}, 0);
    m.up = {0, 0, 1};
    m.at = {0, -1, 0};
    hostsim::setMatrix(ped, m);
    hostsim::runFrame();
  }
  if (c.target == Target::dazed || c.target == Target::dazeFaded) {
    // The daze record is written straight into the plugin's own table, so the case does not need a
    // blow that happens to daze. Moving the stamp back by 1000 ms stands for the time that has
    // passed.
    const HitEntries* hits = reinterpret_cast<const HitEntries* (*)()>(hostsim::pluginSymbol("lwTestHits"))();
    hits->daze[0].ped = as(ped);
    // 0.6 a second ago has faded to 0.48, under the 0.55 that counts as dazed.
    hits->daze[0].daze = c.target == Target::dazed ? 1.0f : 0.6f;
    hits->daze[0].stampMs = hostsim::gameTimeMs() - (c.target == Target::dazed ? 0 : 1000);
  }
  // 600 ms cover the slower way to strike as well: a hold takes 16 frames, or 320 ms, from here.
  if (c.counter) fight().counterUntil = hostsim::gameTimeMs() + 600;
  const bool ragdoll = c.target == Target::ragdollKneeling || c.target == Target::ragdollLimp;
  if (ragdoll) {
    shoot(ped, 20);
    ASSERT_EQ(stateOf(ped), SlotState::physics) << c.name;
  }
  // What the strike finds (the stamina a tick's regain short), set on the tick before.
  const auto settle = [&] {
    // Set this late because waiting regains stamina: the 15 ticks of a hold would turn 0.15 into
    // 0.27, and the case of the player short of breath would no longer be one.
    fight().stamina = c.stamina;
    if (ragdoll)
      slotOf(ped)->ragdoll.mode = c.target == Target::ragdollKneeling ? vok::kModeKneel : vok::kModeLimp;
  };
  if (c.hold) {
    key(kLeftButton, true);
    // The fifteenth frame is 280 ms after the press, the last tick on which the hold has not
    // struck. The next frame, after settle, is the one that chooses the move.
    hostsim::runFrames(15);
    ASSERT_EQ(fight().phase, 0) << c.name << ": the hold strikes on the first tick past 280 ms";
    settle();
    hostsim::runFrame();
    key(kLeftButton, false);
  } else {
    settle();
    click(1);
  }
  ASSERT_EQ(fight().phase, 1) << c.name;
  EXPECT_STREQ(fe_->playerMoves[fight().moveIndex].name, c.move) << c.name;
  EXPECT_EQ(fight().finisher, c.finisher ? 1 : 0) << c.name;
}

// In these cases a finisher takes a hold and a living target that is lying, dazed or kneeling. A
// tap at a lying ped and a hold at a corpse both give the same stomp without it, and a daze that
// has faded gives the ordinary heavy.
INSTANTIATE_TEST_SUITE_P(
    Choices, MoveChoice,
    testing::Values(
        ChoiceCase{"a tap", false, Target::standing, 1.0f, false, "jab (FightA_1)", false},
        ChoiceCase{"a tap in the counter window", false, Target::standing, 1.0f, true, "kick (FightKick_B)",
                   false},
        ChoiceCase{"a hold", true, Target::standing, 1.0f, false, "lunge (FightB_3)", false},
        ChoiceCase{"a hold in the counter window", true, Target::standing, 1.0f, true, "kick (FightKick_B)",
                   false},
        ChoiceCase{"a hold short of breath", true, Target::standing, 0.15f, false, "jab (FightA_1)", false},
        ChoiceCase{"a tap at a lying ped", false, Target::lyingAlive, 1.0f, false, "stomp (FightC_G)", false},
        ChoiceCase{"a hold at a lying ped", true, Target::lyingAlive, 1.0f, false, "stomp (FightC_G)", true},
        ChoiceCase{"a hold at a lying corpse", true, Target::lyingDead, 1.0f, false, "stomp (FightC_G)",
                   false},
        ChoiceCase{"a hold at a dazed ped", true, Target::dazed, 1.0f, false, "kick (FightKick_B)", true},
        ChoiceCase{"a hold at a ped whose daze faded", true, Target::dazeFaded, 1.0f, false,
                   "lunge (FightB_3)", false},
        ChoiceCase{"a hold at a kneeling ragdoll", true, Target::ragdollKneeling, 1.0f, false,
                   "kick (FightKick_B)", true},
        ChoiceCase{"a tap at a limp ragdoll", false, Target::ragdollLimp, 1.0f, false, "stomp (FightC_G)",
                   false}),
    ByName());

// Each block carries exactly one reference once loaded. Switching the fight off and on must
// neither request a model again nor add a second reference.
TEST_F(FightTest, TheBlocksAreAskedForOnceAndReferencedWhenIn) {
  EXPECT_EQ(countLines("VOK Fight: moves loaded \\(boxing 1, kung-fu 1, kick-boxing 1, kicks 1\\)"), 1);
  for (const char* b : {"fight_b", "fight_c", "fight_d", "fight_e"}) {
    EXPECT_TRUE(hostsim::animBlockLoaded(b)) << b;
    EXPECT_EQ(hostsim::animBlockRefs(b), 1) << b;
  }
  const std::size_t from = mark();
  // Weapon 22 in hand switches the fight off, and going back to 0 switches it on again, which is
  // the moment at which a repeated request would show.
  hostsim::setPedWeapon(player_, 22);
  hostsim::runFrames(2);
  hostsim::setPedWeapon(player_, 0);
  hostsim::runFrames(2);
  EXPECT_EQ(fight().active, 1);
  // mark is an index into hostCalls, so this looks at every call made during the switch and at
  // none from the first loading.
  for (std::size_t i = from; i < hostsim::hostCalls().size(); ++i)
    EXPECT_NE(hostsim::hostCalls()[i].routine, hostsim::Routine::RequestModel) << "nothing asked again";
  EXPECT_EQ(hostsim::animBlockRefs("fight_b"), 1);
}

TEST_F(FightTest, AMoveWhoseAnimationCannotStartChangesNothingButSaysSo) {
  fight().stamina = 0.7f;
  const int comboBefore = fight().comboCount;
  // Makes just the next attempt to play an animation fail, which is the one the click below leads
  // to.
  hostsim::failNextCalls(hostsim::Routine::PlayAnimTask, 1);
  click(1);
  EXPECT_EQ(countLines("VOK Fight: jab \\(FightA_1\\) could not start"), 1);
  EXPECT_EQ(fight().phase, 0);
  EXPECT_EQ(fight().comboCount, comboBefore);
  // Only the regain of the click's two ticks, 2 x 0.008, has been added. The 0.12 of a plain
  // strike is not charged when the move does not start.
  EXPECT_NEAR(fight().stamina, 0.7f + 0.016f, 1e-4f);
}

// ---- Conditions ----------------------------------------------------------------------------

struct ConditionCase {
  const char* name;
  // A plain function pointer, so the lambdas in the cases cannot capture anything and are handed
  // the player instead. Those that change something global leave the parameter unnamed.
  void (*set)(std::uint32_t player);
  bool on;
};

class FightConditions : public FightTest, public testing::WithParamInterface<ConditionCase> {};

TEST_P(FightConditions, SwitchTheFightOffAndClearAMoveInProgress) {
  const ConditionCase& c = GetParam();
  // A move is started first, so that the cases which switch the fight off also show that it is
  // cleared and not left in phase 1.
  click(1);
  ASSERT_EQ(fight().phase, 1);
  const std::size_t from = mark();
  c.set(player_);
  hostsim::runFrame();
  EXPECT_EQ(fight().active, c.on ? 1 : 0) << c.name;
  // Where the fight stays on, the phase is not checked: the move from the click goes on as usual.
  if (!c.on) {
    EXPECT_EQ(fight().phase, 0) << c.name;
    // Exactly one clear: the move must be taken off the player, and doing it again on later ticks
    // would disturb whatever tasks he has by then.
    EXPECT_EQ(playerTaskClears(from), 1) << c.name;
    EXPECT_EQ(countLines("VOK Fight: off"), 1) << c.name;
  }
}

// An offset that leads from 0xA49960 down to address 0x100. Both literals are signed ints, so the
// difference is negative and fits the 32-bit index. The case that uses it expects the fight to go
// off.
constexpr std::int32_t kTableOffsetIntoTheNullPage = 0x100 - 0xA49960;

INSTANTIATE_TEST_SUITE_P(
    Conditions, FightConditions,
    testing::Values(
        ConditionCase{"a pistol", [](std::uint32_t p) { hostsim::setPedWeapon(p, 22); }, false},
        ConditionCase{"brass knuckles", [](std::uint32_t p) { hostsim::setPedWeapon(p, 1); }, true},
        ConditionCase{"a weapon slot past the records holds no weapon",
                      [](std::uint32_t p) {
                        // The pistol is set as well, so that the slot decides the case: weapon 22
                        // alone switches the fight off, and with slot 13 it must not count.
                        hostsim::setPedWeapon(p, 22);
                        hostsim::setPedWeaponSlot(p, 13);
                      },
                      true},
        ConditionCase{"dead", [](std::uint32_t p) { hostsim::setPedHealth(p, 0.0f); }, false},
        ConditionCase{"in a car",
                      [](std::uint32_t p) {
                        hostsim::setPedInVehicle(p, hostsim::createVehicle(400, {5, 5, 0}));
                      },
                      false},
        ConditionCase{"control flags raised", [](std::uint32_t) { hostsim::setControlFlags(1); }, false},
        ConditionCase{"busy", [](std::uint32_t) { hostsim::setBusyByte(1); }, false},
        ConditionCase{"a state word raised",
                      [](std::uint32_t) {
                        // The index and the word belong together. The next case sets the same
                        // index with the word left clear and expects the fight to stay on, so the
                        // index by itself is no reason to stop.
                        hostsim::setStateIndex(0x40);
                        hostsim::setStateWord(0x40, 1);
                      },
                      false},
        ConditionCase{"an index to a clear state word", [](std::uint32_t) { hostsim::setStateIndex(0x40); },
                      true},
        ConditionCase{"an index out of the game's memory",
                      [](std::uint32_t) { hostsim::setStateIndex(kTableOffsetIntoTheNullPage); }, false}),
    ByName());

// A long drop puts his body into the physics: the fight goes off while it is there.
TEST_F(FightTest, TheFightGoesOffWhileThePlayersBodyIsInThePhysics) {
  click(1);
  ASSERT_EQ(fight().phase, 1);
  const std::size_t from = mark();
  constexpr float kSpeed = 10.0f, kFramesPerSecond = 50.0f;
  hostsim::Mat m = hostsim::matrixOf(player_);
  // The height is 0.2 m over 6, which is one frame's fall at 10 m/s. The speed below is likewise
  // short of 10 m/s by one frame's gravity, 9.81 / 50 = 0.196 m/s, so a frame of motion brings
  // both to the round values.
  m.pos.z = 6.0f + kSpeed / kFramesPerSecond;
  hostsim::setMatrix(player_, m);
  hostsim::setMoveSpeed(player_, {});
  hostsim::runFrame();
  hostsim::setMatrix(player_, m);
  // The inner division takes off a frame's gravity. The outer one turns metres a second into the
  // unit of setMoveSpeed, a fiftieth of that, as in the drift test further down.
  hostsim::setMoveSpeed(player_, {0, 0, (-kSpeed + 9.81f / kFramesPerSecond) / 50.0f});
  ASSERT_TRUE(runUntil([&] { return stateOf(player_) == SlotState::physics; }, 5));
  hostsim::runFrame();
  EXPECT_EQ(fight().active, 0);
  EXPECT_EQ(fight().phase, 0);
  EXPECT_EQ(playerTaskClears(from), 1);
  EXPECT_EQ(countLines("VOK Fight: off"), 1);
}

// ---- The unstick watch ---------------------------------------------------------------------

struct GetUpCase {
  // Three ways for a get-up to end the watch. At half speed the animation would need about twice
  // the 2800 to 3100 ms of full speed, so the limit of 4 s comes first, on the first tick past it.
  const char* name;
  float speed;       // of the get-up animation; 0 stalls it
  int minMs, maxMs;  // when the controls come back, after the watch was armed
};

class UnstickGetUp : public FightTest, public testing::WithParamInterface<GetUpCase> {};

TEST_P(UnstickGetUp, GivesTheControlsBackWhenTheGetUpEndsStallsOrTakesTooLong) {
  const GetUpCase& c = GetParam();
  const std::uint32_t getUp = hostsim::addAssociation(player_, 0, 112, 1.0f, 0.0f, 0);
  ASSERT_NE(getUp, 0u);
  hostsim::setAssociationSpeed(getUp, c.speed);
  // As the player leaves the physics: the watch is armed.
  unstick().armed = 1;
  unstick().armedAt = hostsim::gameTimeMs();
  const std::uint32_t armedAt = unstick().armedAt;
  const std::size_t from = mark();
  // 400 frames are 8 s, twice the longest wait expected, so a watch that never lets go fails here
  // and not in the time limits below.
  ASSERT_TRUE(runUntil([&] { return unstick().armed == 0; }, 400)) << c.name;
  const int after = static_cast<int>(hostsim::gameTimeMs() - armedAt);
  EXPECT_GE(after, c.minMs) << c.name;
  EXPECT_LE(after, c.maxMs) << c.name;
  EXPECT_EQ(countLines("player: controls given back \\(after the get-up\\)"), 1);
  const hostsim::HostCall* sw = hostsim::lastCall(hostsim::Routine::PlayerControlSwitch);
  ASSERT_NE(sw, nullptr);
  // The switch has to be made on the player's own intelligence with 1 as its second argument. The
  // cleared tasks and the animation started afterwards complete the hand-over.
  EXPECT_EQ(sw->args[0], hostsim::pedIntelligence(player_));
  EXPECT_EQ(sw->args[1], 1u);
  EXPECT_EQ(playerTaskClears(from), 1);
  const hostsim::HostCall* idle = hostsim::lastCall(hostsim::Routine::StartAnim);
  ASSERT_NE(idle, nullptr);
  EXPECT_EQ(idle->args[1], 0u);
  EXPECT_EQ(idle->args[2], 3u);
}

INSTANTIATE_TEST_SUITE_P(GetUps, UnstickGetUp,
                         testing::Values(GetUpCase{"stalled", 0.0f, 20, 40},
                                         GetUpCase{"played through", 1.0f, 2800, 3100},
                                         GetUpCase{"too slow", 0.5f, 4001, 4020}),
                         ByName());

struct DriftCase {
  const char* name;
  float speed;  // m/s along x
  int key;      // held down, 0 none
  bool givesBack;
};

// The other way in which the controls come back: by the player's speed, with no get-up animation
// added.
class UnstickDrift : public FightTest, public testing::WithParamInterface<DriftCase> {};

TEST_P(UnstickDrift, APlayerMovingOnHisOwnGetsHisControlsBack) {
  const DriftCase& c = GetParam();
  // Only the time is set here, not armed as in the get-up test, so the log line expected below is
  // the one for moving on his own.
  unstick().armedAt = hostsim::gameTimeMs();
  if (c.key) key(c.key, true);
  // 60 frames are 1.2 s. The speed is set again before each one, so that it stays the same
  // throughout whatever a frame does to it.
  for (int i = 0; i < 60; ++i) {
    hostsim::setMoveSpeed(player_, {c.speed / 50.0f, 0, 0});
    hostsim::runFrame();
  }
  // Given back exactly once in the drifting case, though the movement goes on. Holding W makes the
  // same 1.5 m/s an ordinary walk, and 1.0 m/s is too slow to count.
  EXPECT_EQ(countLines("player: controls given back \\(moving on his own\\)"), c.givesBack ? 1 : 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Drifts, UnstickDrift,
                         testing::Values(DriftCase{"drifting", 1.5f, 0, true},
                                         DriftCase{"walking with W", 1.5f, 'W', false},
                                         DriftCase{"slow", 1.0f, 0, false}),
                         ByName());

}  // namespace
}  // namespace rxtest
