// The game's fight clips in the stand-in: the strikes of its fight styles (groups 33 to 36 and
// the kicks of 44), the raised block, the guard a fighter waits in, and the short steps forward,
// back and to the sides. A strike starts from the guard, reaches out with its striking wrist or
// ankle at its hit time and comes back to the guard by its end.
#include "clips.h"

namespace hostsim {
namespace {

enum Limb { kLeftArm, kRightArm, kLeftLeg, kRightLeg };

struct Strike {
  std::int32_t group, id;
  const char* name;
  Limb limb;
  float hitS, endS;
  bool low;  // at someone on the ground
};

// Timing as the game's move tables give it.
constexpr Strike kStrikes[] = {
    {33, 214, "FightA_1", kLeftArm, 0.22f, 0.43f, false},
    {33, 215, "FightA_2", kLeftArm, 0.22f, 0.77f, false},
    {33, 216, "FightA_3", kLeftArm, 0.17f, 0.87f, false},
    {33, 217, "FightA_G", kRightArm, 0.27f, 0.93f, true},
    {34, 214, "FightB_1", kRightArm, 0.38f, 0.73f, false},
    {34, 215, "FightB_2", kRightArm, 0.27f, 1.10f, false},
    {34, 216, "FightB_3", kLeftArm, 0.35f, 1.20f, false},
    {35, 214, "FightC_1", kRightLeg, 0.35f, 0.83f, false},
    {35, 215, "FightC_2", kLeftLeg, 0.53f, 1.03f, false},
    {35, 216, "FightC_3", kRightLeg, 0.52f, 1.00f, false},
    {35, 217, "FightC_G", kRightLeg, 0.25f, 0.77f, true},
    {36, 214, "FightD_1", kRightLeg, 0.52f, 0.93f, false},
    {36, 216, "FightD_3", kLeftArm, 0.15f, 0.90f, false},
    {44, 215, "FightKick_B", kRightLeg, 0.47f, 1.03f, false},
};
constexpr int kStrikeCount = sizeof kStrikes / sizeof kStrikes[0];

Stance guard() {
  Stance s;
  s.pitch = 0.06f;
  for (Stance::Arm* a : {&s.leftArm, &s.rightArm}) {
    a->down = 0.95f;
    a->raise = 0.95f;
    a->twist = 0.6f;
    a->elbow = 1.95f;
  }
  s.leftLeg.lift = 0.18f;
  s.leftLeg.knee = s.rightLeg.knee = 0.25f;
  s.rightLeg.lift = -0.08f;
  return s;
}

Stance reaching(const Strike& k) {
  Stance s = guard();
  const float side = (k.limb == kLeftArm || k.limb == kLeftLeg) ? 1.0f : -1.0f;
  if (k.limb == kLeftArm || k.limb == kRightArm) {
    Stance::Arm& a = k.limb == kLeftArm ? s.leftArm : s.rightArm;
    a.raise = k.low ? 0.55f : 1.45f;
    a.down = 1.05f;
    a.twist = 0.0f;
    a.elbow = 0.08f;
    s.chestTurn = -0.35f * side;
    s.pitch = k.low ? 0.55f : 0.15f;
    // A step into the blow.
    s.root = {0, 0.30f, 0};
  } else {
    Stance::Leg& l = k.limb == kLeftLeg ? s.leftLeg : s.rightLeg;
    l.lift = k.low ? 0.55f : 1.35f;
    l.knee = k.low ? 0.35f : 0.10f;
    s.pitch = k.low ? 0.25f : -0.20f;
    s.root = {0, 0.25f, 0};
  }
  return s;
}

template <int Row>
void strike(float seconds, ClipPose& out) {
  static const std::vector<ClipKey> keys = [] {
    const Strike& k = kStrikes[Row];
    return keysOf(
        {{0.0f, guard()}, {0.55f * k.hitS, reaching(k)}, {k.hitS + 0.06f, reaching(k)}, {k.endS, guard()}});
  }();
  keyedPose(keys, seconds, out);
}

void guardIdle(float seconds, ClipPose& out) {
  static const std::vector<ClipKey> keys = keysOf({{0.0f, guard()}});
  keyedPose(keys, seconds, out);
}

void block(float seconds, ClipPose& out) {
  static const std::vector<ClipKey> keys = [] {
    Stance s = guard();
    for (Stance::Arm* a : {&s.leftArm, &s.rightArm}) {
      a->raise = 1.55f;
      a->elbow = 2.25f;
      a->twist = 0.9f;
    }
    s.head = 0.15f;
    // Held: the animation blends in from the guard as it starts.
    return keysOf({{0.0f, s}});
  }();
  keyedPose(keys, seconds, out);
}

// A short step of the whole body by (x, y) metres in its model space.
template <int X, int Y>
void step(float seconds, ClipPose& out) {
  static const std::vector<ClipKey> keys = [] {
    Stance to = guard();
    to.root = {X * 0.01f, Y * 0.01f, 0};
    return keysOf({{0.0f, guard()}, {0.45f, to}});
  }();
  keyedPose(keys, seconds, out);
}

template <int Row>
constexpr Clip clipOf() {
  return {kStrikes[Row].group, kStrikes[Row].id, kStrikes[Row].name, kStrikes[Row].endS + 0.05f, false, false,
          strike<Row>};
}

constexpr float kStepS = 0.60f;
const Clip kClips[] = {
    clipOf<0>(),
    clipOf<1>(),
    clipOf<2>(),
    clipOf<3>(),
    clipOf<4>(),
    clipOf<5>(),
    clipOf<6>(),
    clipOf<7>(),
    clipOf<8>(),
    clipOf<9>(),
    clipOf<10>(),
    clipOf<11>(),
    clipOf<12>(),
    clipOf<13>(),
    {33, 222, "block", 1.0f, true, false, block},
    {34, 222, "block (boxing)", 1.0f, true, false, block},
    {33, 223, "guard", 1.0f, true, false, guardIdle},
    {34, 223, "guard (boxing)", 1.0f, true, false, guardIdle},
    {35, 223, "guard (kung-fu)", 1.0f, true, false, guardIdle},
    {36, 223, "guard (kick-boxing)", 1.0f, true, false, guardIdle},
    {0, 41, "step forward", kStepS, false, false, step<0, 30>},
    {0, 42, "step left", kStepS, false, false, step<-30, 0>},
    {0, 43, "step back", kStepS, false, false, step<0, -30>},
    {0, 44, "step right", kStepS, false, false, step<30, 0>},
};
static_assert(sizeof kClips / sizeof kClips[0] == kStrikeCount + 10, "every strike has its clip");

}  // namespace

extern const ClipSet kFightClips;
const ClipSet kFightClips = {kClips, sizeof kClips / sizeof kClips[0]};

}  // namespace hostsim
