// The game's everyday clips in the stand-in: standing, walking, getting up from the back and
// from the front, the hit reactions of a ped that keeps its feet, and a hand held to a wound.
#include <cmath>

#include "clips.h"

namespace hostsim {
namespace {

constexpr float kPi = 3.14159265f;
constexpr float kIdleLoopS = 7.0f;     // the breath's and the look's periods divide it
constexpr float kBreathS = 3.5f;       // one breath
constexpr float kWalkCycleS = 1.1f;    // two steps
constexpr float kLyingRootZ = -0.87f;  // the hips a hand above the ground, from standing

void idle(float seconds, ClipPose& out) {
  const float breath = std::sin(2 * kPi * seconds / kBreathS);
  const float look = std::sin(2 * kPi * seconds / kIdleLoopS);
  Stance s;
  s.spine = -0.006f * breath;
  s.chest = -0.010f * breath;
  s.neck = 0.006f * breath;
  s.look = 0.03f * look;
  s.leftArm.down = s.rightArm.down = 1.04f + 0.012f * breath;
  out = stancePose(s);
}

void walk(float seconds, ClipPose& out) {
  const float phase = 2 * kPi * seconds / kWalkCycleS;
  const float stride = std::sin(phase), swing = std::cos(phase);
  Stance s;
  s.pitch = 0.05f;
  s.chestTurn = 0.08f * stride;
  s.leftLeg.lift = 0.05f + 0.42f * stride;
  s.rightLeg.lift = 0.05f - 0.42f * stride;
  // The knee bends as its foot swings through, forward of the other.
  s.leftLeg.knee = 0.10f + 0.70f * std::pow(std::fmax(0.0f, swing), 1.5f);
  s.rightLeg.knee = 0.10f + 0.70f * std::pow(std::fmax(0.0f, -swing), 1.5f);
  // Feet kept about level, the swinging one's toe a little up.
  s.leftLeg.ankle = s.leftLeg.knee - s.leftLeg.lift + s.pitch + 0.10f * std::fmax(0.0f, swing);
  s.rightLeg.ankle = s.rightLeg.knee - s.rightLeg.lift + s.pitch + 0.10f * std::fmax(0.0f, -swing);
  // The arms swing against the legs.
  s.leftArm.raise = -0.35f * stride;
  s.rightArm.raise = 0.35f * stride;
  s.leftArm.elbow = 0.40f + 0.15f * std::fmax(0.0f, -stride);
  s.rightArm.elbow = 0.40f + 0.15f * std::fmax(0.0f, stride);
  out = stancePose(s);
}

// Lying on the back, head toward -y: the ped was turned to look toward its feet.
void getUpFromBack(float seconds, ClipPose& out) {
  static const std::vector<ClipKey> keys = [] {
    Stance lying;
    lying.grounded = false;
    lying.root = {0, -0.35f, kLyingRootZ};
    lying.pitch = -kPi / 2;
    lying.leftLeg.lift = lying.rightLeg.lift = 0.0f;
    lying.leftLeg.knee = lying.rightLeg.knee = 0.05f;
    lying.leftArm.down = lying.rightArm.down = 1.30f;
    lying.leftArm.elbow = lying.rightArm.elbow = 0.15f;

    Stance headUp = lying;
    headUp.neck = 0.25f;
    headUp.head = 0.2f;
    headUp.leftArm.raise = headUp.rightArm.raise = 0.3f;

    Stance sitting = lying;
    sitting.root = {0, -0.35f, -0.84f};
    sitting.pitch = 0.15f;
    sitting.neck = 0.1f;
    sitting.leftLeg.lift = sitting.rightLeg.lift = 1.75f;
    sitting.leftLeg.knee = sitting.rightLeg.knee = 0.30f;
    sitting.leftArm.down = sitting.rightArm.down = 1.15f;
    sitting.leftArm.raise = sitting.rightArm.raise = 0.50f;
    sitting.leftArm.elbow = sitting.rightArm.elbow = 0.30f;

    // The knees come up with the soles on the ground, the seat still down.
    Stance drawing = sitting;
    drawing.grounded = true;
    drawing.root = {0, -0.34f, 0};
    drawing.pitch = 0.30f;
    drawing.leftLeg.lift = drawing.rightLeg.lift = 2.25f;
    drawing.leftLeg.knee = drawing.rightLeg.knee = 0.86f;
    drawing.leftLeg.ankle = drawing.rightLeg.ankle = -0.2f;

    Stance kneesUp = drawing;
    kneesUp.root = {0, -0.30f, 0};
    kneesUp.pitch = 0.45f;
    kneesUp.leftLeg.lift = kneesUp.rightLeg.lift = 2.75f;
    kneesUp.leftLeg.knee = kneesUp.rightLeg.knee = 1.66f;
    kneesUp.leftLeg.ankle = kneesUp.rightLeg.ankle = 0.3f;
    kneesUp.leftArm.raise = kneesUp.rightArm.raise = 0.6f;
    kneesUp.leftArm.elbow = kneesUp.rightArm.elbow = 0.6f;

    Stance crouch;
    crouch.root = {0, -0.05f, 0};
    crouch.pitch = 0.70f;
    crouch.neck = -0.2f;
    crouch.leftLeg.lift = crouch.rightLeg.lift = 2.10f;
    crouch.leftLeg.knee = crouch.rightLeg.knee = 2.20f;
    crouch.leftLeg.ankle = crouch.rightLeg.ankle = 0.85f;
    crouch.leftArm.raise = crouch.rightArm.raise = 0.9f;
    crouch.leftArm.elbow = crouch.rightArm.elbow = 0.5f;

    Stance rising;
    rising.root = {0, -0.02f, 0};
    rising.pitch = 0.30f;
    rising.leftLeg.lift = rising.rightLeg.lift = 0.7f;
    rising.leftLeg.knee = rising.rightLeg.knee = 0.8f;
    rising.leftLeg.ankle = rising.rightLeg.ankle = 0.45f;
    rising.leftArm.raise = rising.rightArm.raise = 0.3f;

    return keysOf({{0.0f, lying},
                   {0.45f, lying},
                   {0.75f, headUp},
                   {1.15f, sitting},
                   {1.35f, drawing},
                   {1.60f, kneesUp},
                   {2.10f, crouch},
                   {2.50f, rising},
                   {2.90f, Stance{}}});
  }();
  keyedPose(keys, seconds, out);
}

// Lying face down, head toward +y: the ped was turned toward where its head lies.
void getUpFromFront(float seconds, ClipPose& out) {
  static const std::vector<ClipKey> keys = [] {
    Stance lying;
    lying.grounded = false;
    lying.root = {0, -0.30f, kLyingRootZ};
    lying.pitch = kPi / 2;
    lying.head = -0.2f;
    lying.leftLeg.lift = lying.rightLeg.lift = 0.0f;
    lying.leftLeg.knee = lying.rightLeg.knee = 0.05f;
    lying.leftArm.down = lying.rightArm.down = 1.30f;
    lying.leftArm.raise = lying.rightArm.raise = -0.15f;
    lying.leftArm.elbow = lying.rightArm.elbow = 0.20f;

    Stance handsDown = lying;
    handsDown.root.z = kLyingRootZ + 0.04f;
    handsDown.chest = -0.15f;
    handsDown.head = -0.35f;
    // Elbows up, hands on the ground beside the chest.
    handsDown.leftArm.down = handsDown.rightArm.down = 0.9f;
    handsDown.leftArm.raise = handsDown.rightArm.raise = -0.7f;
    handsDown.leftArm.elbow = handsDown.rightArm.elbow = 1.9f;
    handsDown.leftArm.wrist = handsDown.rightArm.wrist = -1.2f;

    Stance allFours;
    allFours.grounded = false;
    allFours.root = {0, -0.30f, -0.45f};
    allFours.pitch = 1.45f;
    allFours.head = -0.5f;
    allFours.leftLeg.lift = allFours.rightLeg.lift = 1.45f;
    allFours.leftLeg.knee = allFours.rightLeg.knee = 1.74f;
    allFours.leftArm.down = allFours.rightArm.down = 1.25f;
    allFours.leftArm.raise = allFours.rightArm.raise = 1.30f;
    allFours.leftArm.elbow = allFours.rightArm.elbow = 0.50f;
    allFours.leftArm.wrist = allFours.rightArm.wrist = -1.4f;
    allFours.leftLeg.ankle = allFours.rightLeg.ankle = 1.2f;  // toes tucked under

    // Pushing up: the arms straighten under the shoulders.
    Stance pushing = allFours;
    pushing.root = {0, -0.30f, -0.63f};
    pushing.pitch = 1.50f;
    pushing.leftLeg.lift = pushing.rightLeg.lift = 0.8f;
    pushing.leftLeg.knee = pushing.rightLeg.knee = 0.9f;
    pushing.leftLeg.ankle = pushing.rightLeg.ankle = -0.6f;
    pushing.leftArm.down = pushing.rightArm.down = 1.0f;
    pushing.leftArm.raise = pushing.rightArm.raise = 0.3f;
    pushing.leftArm.elbow = pushing.rightArm.elbow = 1.2f;
    pushing.leftArm.wrist = pushing.rightArm.wrist = -1.5f;

    Stance kneeling;
    kneeling.grounded = false;
    kneeling.root = {0, -0.30f, -0.45f};
    kneeling.pitch = 0.20f;
    kneeling.chest = 0.1f;
    kneeling.leftLeg.lift = kneeling.rightLeg.lift = 0.20f;
    kneeling.leftLeg.knee = kneeling.rightLeg.knee = 1.74f;
    kneeling.leftLeg.ankle = kneeling.rightLeg.ankle = 1.2f;  // toes tucked under

    // The right foot lifts off behind on its way forward.
    Stance stepping = kneeling;
    stepping.root = {0, -0.28f, -0.44f};
    stepping.pitch = 0.28f;
    stepping.rightLeg.lift = 1.45f;
    stepping.rightLeg.knee = 2.30f;

    Stance footUp = kneeling;
    footUp.root = {0, -0.25f, -0.42f};
    footUp.pitch = 0.35f;
    footUp.rightLeg.lift = 1.85f;
    footUp.rightLeg.knee = 1.70f;
    footUp.rightLeg.ankle = 0.2f;
    footUp.leftArm.raise = footUp.rightArm.raise = 0.4f;

    Stance rising;
    rising.root = {0, -0.05f, 0};
    rising.pitch = 0.30f;
    rising.leftLeg.lift = 0.4f;
    rising.leftLeg.knee = 0.7f;
    rising.leftLeg.ankle = 0.6f;
    rising.rightLeg.lift = 0.9f;
    rising.rightLeg.knee = 0.8f;
    rising.rightLeg.ankle = 0.2f;
    rising.leftArm.raise = rising.rightArm.raise = 0.3f;

    return keysOf({{0.0f, lying},
                   {0.45f, lying},
                   {0.85f, handsDown},
                   {1.10f, pushing},
                   {1.35f, allFours},
                   {1.85f, kneeling},
                   {2.08f, stepping},
                   {2.30f, footUp},
                   {2.75f, rising},
                   {3.10f, Stance{}}});
  }();
  keyedPose(keys, seconds, out);
}

// A round that lands throws the body away from it for a moment; it comes back to the stance.
std::vector<ClipKey> hitKeys(const Stance& struck) {
  return keysOf({{0.0f, Stance{}}, {0.10f, struck}, {0.25f, struck}, {0.70f, Stance{}}});
}

void hitFront(float seconds, ClipPose& out) {
  static const std::vector<ClipKey> keys = [] {
    Stance s;
    s.root = {0, -0.05f, 0};
    s.pitch = -0.12f;
    s.chest = -0.25f;
    s.head = -0.20f;
    s.leftArm.raise = s.rightArm.raise = 0.35f;
    s.leftArm.elbow = s.rightArm.elbow = 0.80f;
    s.leftLeg.knee = s.rightLeg.knee = 0.25f;
    return hitKeys(s);
  }();
  keyedPose(keys, seconds, out);
}

void hitBack(float seconds, ClipPose& out) {
  static const std::vector<ClipKey> keys = [] {
    Stance s;
    s.root = {0, 0.05f, 0};
    s.pitch = 0.15f;
    s.chest = 0.30f;
    s.head = 0.30f;
    s.leftArm.raise = s.rightArm.raise = -0.30f;
    s.leftLeg.knee = s.rightLeg.knee = 0.25f;
    return hitKeys(s);
  }();
  keyedPose(keys, seconds, out);
}

// From the side: the body bends away, toward `away` (+1 its right).
Stance struckFromSide(float away) {
  Stance s;
  s.root = {0.05f * away, 0, 0};
  s.lean = 0.12f * away;
  s.chestLean = 0.20f * away;
  s.look = 0.15f * away;
  (away > 0 ? s.leftArm : s.rightArm).down = 0.8f;
  (away > 0 ? s.leftArm : s.rightArm).elbow = 0.9f;
  s.leftLeg.knee = s.rightLeg.knee = 0.20f;
  return s;
}

void hitLeft(float seconds, ClipPose& out) {
  static const std::vector<ClipKey> keys = hitKeys(struckFromSide(1.0f));
  keyedPose(keys, seconds, out);
}

void hitRight(float seconds, ClipPose& out) {
  static const std::vector<ClipKey> keys = hitKeys(struckFromSide(-1.0f));
  keyedPose(keys, seconds, out);
}

// Over whatever else plays: the trunk bends a little and the left hand goes to the belly.
void clutch(float seconds, ClipPose& out) {
  static const std::vector<ClipKey> keys = [] {
    Stance held;
    held.spine = 0.10f;
    held.chest = 0.25f;
    held.neck = 0.10f;
    held.leftArm.down = 1.25f;
    held.leftArm.raise = -0.15f;
    held.leftArm.twist = 1.2f;
    held.leftArm.elbow = 1.75f;
    held.leftArm.wrist = 0.30f;
    return keysOf({{0.0f, Stance{}}, {0.30f, held}, {2.20f, held}, {2.60f, Stance{}}},
                  {3, 4, 5, 31, 32, 33, 34, 35});
  }();
  keyedPose(keys, seconds, out);
}

const Clip kClips[] = {
    {0, anim::kIdle, "idle", kIdleLoopS, true, false, idle},
    {0, anim::kWalk, "walk", kWalkCycleS, true, false, walk},
    {0, anim::kGetUpFromBack, "get up from the back", 2.90f, false, false, getUpFromBack},
    {0, anim::kGetUpFromFront, "get up from the front", 3.10f, false, false, getUpFromFront},
    {0, anim::kHitFront, "hit from the front", 0.70f, false, false, hitFront},
    {0, anim::kHitBack, "hit from behind", 0.70f, false, false, hitBack},
    {0, anim::kHitLeft, "hit from the left", 0.70f, false, false, hitLeft},
    {0, anim::kHitRight, "hit from the right", 0.70f, false, false, hitRight},
    {0, anim::kClutch, "clutch the belly", 2.60f, false, true, clutch},
};

}  // namespace

extern const ClipSet kBaseClips;
const ClipSet kBaseClips = {kClips, sizeof kClips / sizeof kClips[0]};

}  // namespace hostsim
