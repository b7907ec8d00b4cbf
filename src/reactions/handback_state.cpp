// A ped standing on the game's animation again: the plain flinch, the hand held on the wound,
// the blend from a lying ragdoll into the game's get-up, the blend of the ragdoll's points
// into the animation's, and a watch against a game that shows its bare bind pose.
#include <cmath>

#include "blood/blood_ops.h"
#include "core/anim_tasks.h"
#include "core/host/access.h"
#include "core/placement.h"
#include "core/recording.h"
#include "core/settings.h"
#include "reactions/pose_transfer.h"
#include "reactions/render_hook.h"
#include "reactions/slots.h"
#include "reactions/start.h"
#include "reactions/update.h"

namespace {

using namespace vok;

// Poses a ped from the game's current animation, one call a frame. With neither clutch nor blend
// active, the animation is left as it is and its points are only recorded. A blend first waits out
// unusable animation poses, then mixes either whole node frames, when blendFrom is valid, or just
// the body's points, which go on to poseFromPoints. Progress between calls lives in the slot: the
// code here reads, resets or winds back its clock but does not advance it, and clears the blend
// flags once the weight reaches 1.
constexpr char kFinished[] = "finished";

constexpr float kHeadOnPelvis = 0.35f;  // a head this near the pelvis is no pose
constexpr float kTPoseWatchMax = 4.0f;  // s
constexpr float kTPoseAskAfter = 1.2f;  // s
constexpr float kUprightTrunk = 0.7f;   // no unit, the trunk's z
constexpr std::int32_t kFallTaskMs = 1200;
constexpr std::int32_t kFallSideBack = 2;
constexpr float kLyingFrameHeight = 0.45f;  // m
constexpr float kLyingFrameWait = 0.35f;    // s
constexpr float kAlignMax = 1.5f;           // m
constexpr float kMinBlend = 0.05f;          // s
constexpr float kSlerpLinear = 0.9995f;     // no unit, the dot product of the two rotations
constexpr float kBoneEps = 1e-4f;           // m

// Clutch.
constexpr float kClutchEase = 0.6f;  // s
constexpr float kKneeReach = 0.14f;  // m
constexpr float kBodyReach = 0.07f;  // m
// How far each point of the trunk leans toward the wound, as shares of the reach.
constexpr float kSpineLean = 0.35f;    // no unit
constexpr float kChestLean = 0.7f;     // no unit
constexpr float kNeckLean = 1.05f;     // no unit
constexpr float kNeckDrop = 0.02f;     // m
constexpr float kHeadTurn = 0.3f;      // rad
constexpr float kShoulderLean = 0.8f;  // no unit, a share of the reach
constexpr float kWoundShare = 0.6f;    // no unit, the wound's share of the point reached for
constexpr float kTrunkAhead = 0.15f, kKneeAhead = 0.09f, kArmAhead = 0.05f;  // m
constexpr float kReachShort = 0.01f, kReachFold = 0.02f;                     // m
// The way the elbow bends out, in the trunk's axes (normalised where it is used).
constexpr float kBendForward = -0.3f;  // no unit
constexpr float kBendDown = -0.4f;     // no unit
constexpr float kBendOut = 0.8f;       // no unit
constexpr float kFar = 1e9f;           // m

// Parent and child point of each bone. A point appears as a child before it appears as a parent (0
// is the root), and the length pass in handbackState relies on that order to work outward from
// corrected parents.
constexpr int kBonePairs[16][2] = {{0, 1}, {1, 2},  {2, 3},  {3, 4},   {2, 5},   {5, 6},  {6, 7},   {2, 8},
                                   {8, 9}, {9, 10}, {0, 11}, {11, 12}, {12, 13}, {0, 14}, {14, 15}, {15, 16}};

// Scratch of the lying-pose blend: the blended node frames in world form.
Frame g_blendedFrames[kSlotNodes];

float smooth(float t) {
  // Written as a negated test so that a NaN also gives 0. In between, 0.25 gives 0.0625 * 2.5 =
  // 0.156.
  if (!(t > 0.0f)) return 0.0f;
  if (t >= 1.0f) return 1.0f;
  return t * t * (3.0f - 2.0f * t);
}

HostMatrix* skeletonMatrices(const PedSlot& slot) {
  return static_cast<HostMatrix*>(host::hierarchyMatrices(slot.skeleton));
}

V3 horizontal(V3 v) { return {v.x, v.y, 0.0f}; }

// Needs a unit quaternion; any other length would scale the vector as well. blendQuat normalises
// its result for this reason.
V3 quatRotate(const Quat& q, V3 v) {
  const V3 u = {q.x, q.y, q.z};
  const V3 t = cross(u, v) * 2.0f;
  return v + t * q.w + cross(u, t);
}

Quat blendQuat(Quat a, Quat b, float w) {
  float d = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
  // A quaternion and its negative are the same rotation, so flipping one makes the blend take the
  // shorter way round.
  if (d < 0.0f) {
    b = {-b.w, -b.x, -b.y, -b.z};
    d = -d;
  }
  Quat q;
  // Near-equal rotations are mixed linearly, because the sine dividing below would approach zero.
  // The final normalisation restores the unit length.
  if (d > kSlerpLinear) {
    q = {a.w + (b.w - a.w) * w, a.x + (b.x - a.x) * w, a.y + (b.y - a.y) * w, a.z + (b.z - a.z) * w};
  } else {
    const float angle = std::acos(d > 1.0f ? 1.0f : d);
    const float s = std::sin(angle);
    const float ka = std::sin((1.0f - w) * angle) / s, kb = std::sin(w * angle) / s;
    q = {a.w * ka + b.w * kb, a.x * ka + b.x * kb, a.y * ka + b.y * kb, a.z * ka + b.z * kb};
  }
  const float l = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  return l > 0.0f ? Quat{q.w / l, q.x / l, q.y / l, q.z / l} : Quat{1, 0, 0, 0};
}

Frame blendFrames(const Frame& a, const Frame& b, float w) {
  const Quat q = blendQuat(quatFromMatrix(a.row0, a.row1, a.row2), quatFromMatrix(b.row0, b.row1, b.row2), w);
  Frame f;
  f.row0 = quatRotate(q, {1, 0, 0});
  f.row1 = quatRotate(q, {0, 1, 0});
  f.row2 = quatRotate(q, {0, 0, 1});
  f.pos = a.pos + (b.pos - a.pos) * w;
  return f;
}

// A frame given in `parent`'s axes, placed in the world.
Frame placeOn(const Frame& parent, const Frame& local) {
  Frame f;
  f.row0 = mulMat3TVec(parent, local.row0);
  f.row1 = mulMat3TVec(parent, local.row1);
  f.row2 = mulMat3TVec(parent, local.row2);
  f.pos = parent.pos + mulMat3TVec(parent, local.pos);
  return f;
}

void lyingPoseBlend(CPed* ped, PedSlot& slot, ReactionFrame& f, HostMatrix* mats) {
  const int k = slot.boneNodes[kPelvis];
  // Holds the ragdoll's last pose until the get-up animation really lies down. The wait ends when
  // the pelvis drops under 0.45 m or after more than 0.35 s, so an animation that stays high
  // cannot stall the blend.
  if (slot.awaitLyingFrame) {
    const float pelvisHeight = f.anim[kPelvis].z - slot.ragdoll.groundZ + slot.groundGap;
    if (f.fresh) slot.awaitTime += f.dt;
    if (pelvisHeight >= kLyingFrameHeight && slot.awaitTime <= kLyingFrameWait) {
      for (int i = 0; i < slot.nodeCount; ++i) {
        // The animation's matrix must be saved before the next line overwrites it with the held
        // pose.
        slot.savedAnimPose[i] = mats[i];
        copyRows(mats[i], slot.blendFrom[i]);
        slot.pose[i] = mats[i];
      }
      slot.savedAnimPoseValid = 1;
      slot.poseReady = 1;
      slot.poseFrame = f.now;
      slot.lastSeenFrame = f.now;
      // Holding the clock at zero keeps the wait from using up blend time or the time limit.
      slot.clock = 0.0f;
      recFrame(slot, ped, f.anim, 0.0f);
      return;
    }
    slot.awaitLyingFrame = 0;
    slot.clock = 0.0f;
    slot.blendAligned = 0;
    recEvent(slot, "get-up lying frame after %.2fs (pelvis %.2f)", slot.awaitTime, pelvisHeight);
  }
  // Done once per blend: the ped is moved so that the animation's pelvis lies over the ragdoll's,
  // in the horizontal only. The node matrices are in world space and were computed before the
  // move, so they need the same shift. At 1.5 m or more apart, nothing is moved.
  if (!slot.blendAligned) {
    slot.blendAligned = 1;
    if (float* pm = host::entityMatrix(host::asEntity(ped))) {
      const V3 d = horizontal(slot.blendFrom[k].pos - mats[k].pos);
      if (vecLength(d) < kAlignMax) {
        HostMatrix& m = *reinterpret_cast<HostMatrix*>(pm);
        m.pos += d;
        for (int i = 0; i < slot.nodeCount; ++i) mats[i].pos += d;
        movePedTo(slot, ped, m.pos.x, m.pos.y, m.pos.z);
      }
    }
    // Taken after the shift, so the drift below starts at zero and counts only the animation's own
    // travel.
    slot.blendAnimStart = mats[k].pos;
  }
  const float w = smooth(slot.clock / std::fmax(slot.blendTime, kMinBlend));
  for (int i = 0; i < slot.nodeCount; ++i) slot.savedAnimPose[i] = mats[i];
  slot.savedAnimPoseValid = 1;
  // How far the get-up has carried the pelvis since the blend began. Adding it to the root of the
  // old pose lets that pose travel along instead of dragging the body back.
  const V3 drift = horizontal(mats[k].pos - slot.blendAnimStart);
  for (int i = 0; i < slot.nodeCount; ++i) {
    const int p = slot.nodeParent[i];
    Frame a = frameFromAxes(slot.blendFrom[i]);
    Frame b = frameFromAxes(mats[i]);
    // Only a parent that comes before the node: the root's -1 is no index.
    if (p >= 0 && p < i) {
      // Nodes are blended relative to their parent and then placed on the parent's blended frame.
      // Blending world positions directly would shorten limbs that swing through a large angle.
      // This needs the parent's result from this same pass, hence p < i.
      a = relMatrix(frameFromAxes(slot.blendFrom[p]), a);
      b = relMatrix(frameFromAxes(mats[p]), b);
      g_blendedFrames[i] = placeOn(g_blendedFrames[p], blendFrames(a, b, w));
    } else {
      a.pos += drift;
      g_blendedFrames[i] = blendFrames(a, b, w);
    }
  }
  // Written back only after the whole blend, since children above still read their parent's
  // unblended animation frame from mats.
  for (int i = 0; i < slot.nodeCount; ++i) {
    const Frame& b = g_blendedFrames[i];
    mats[i].right = b.row0;
    mats[i].up = b.row1;
    mats[i].at = b.row2;
    mats[i].pos = b.pos;
    slot.pose[i] = mats[i];
  }
  slot.poseReady = 1;
  slot.poseFrame = f.now;
  if (slot.otherSkeletonCount > 0) copyPoseToAtomics(slot);
  if (w >= 1.0f) {
    slot.blendFromValid = 0;
    slot.blendActive = 0;
  }
  recFrame(slot, ped, f.anim, w);
  slot.lastSeenFrame = f.now;
}

// The free hand reaches for the wound while the trunk leans toward it, easing out over the
// last moments before the time limit.
void clutchPose(const PedSlot& slot, const V3* A, V3* P) {
  for (int i = 0; i < kPointCount; ++i) P[i] = A[i];
  const int h = slot.hitPoint;
  const V3 W = A[h >= 0 && h < kPointCount ? h : kChest];
  // Full strength until the last 0.6 s, then fading: with 0.3 s left, x is 0.5 and the weight is
  // 0.5.
  const float x = (slot.timeLimit - slot.clock) / kClutchEase;
  const float wc = x >= 1.0f ? 1.0f : (x <= 0.0f ? 0.0f : smooth(x));
  V3 dir = horizontal(W - A[kChest]);
  {
    const float l = vecLength(dir);
    dir = l >= 1e-6f ? dir * (1.0f / l) : V3{1, 0, 0};
  }
  // A knee wound doubles the lean: at full weight the chest moves 0.7 * 0.14 = 0.098 m, against
  // 0.049 m for other wounds.
  const float r = (h == kLKnee || h == kRKnee ? kKneeReach : kBodyReach) * wc;
  P[kSpine] += dir * (kSpineLean * r);
  P[kChest] += dir * (kChestLean * r);
  P[kNeck] += dir * (kNeckLean * r) + V3{0, 0, -kNeckDrop * wc};
  const TrunkBasis tb = trunkBasis(A, slot.sideSign);
  const V3 uf = cross(tb.up, tb.forward);
  if (vecLength(uf) > 1e-4f) {
    // The head hangs on the already moved neck and nods about the trunk's sideways axis by at most
    // 0.3 rad.
    P[kHead] = P[kNeck] + rotateAxisAngle(A[kHead] - A[kNeck], normalize(uf) * (kHeadTurn * wc));
  } else {
    P[kHead] = P[kNeck] + (A[kHead] - A[kNeck]);
  }
  P[kLShoulder] += dir * (kShoulderLean * r);
  P[kRShoulder] += dir * (kShoulderLean * r);

  V3 X = W;
  // The chest has just leaned, so a wound there has moved with it and the target must follow.
  if (h == kChest) X += dir * (kChestLean * r);
  int s, e, w;
  V3 reachFor;
  float ahead;
  // A wounded elbow is held by the opposite arm, at a point 60% toward the elbow from its
  // shoulder, so the hand lands on the upper arm.
  if (h == kLElbow) {
    s = kRShoulder, e = kRElbow, w = kRWrist;
    reachFor = W * kWoundShare + P[kLShoulder] * (1.0f - kWoundShare);
    ahead = kArmAhead;
  } else if (h == kRElbow) {
    s = kLShoulder, e = kLElbow, w = kLWrist;
    reachFor = W * kWoundShare + P[kRShoulder] * (1.0f - kWoundShare);
    ahead = kArmAhead;
  } else {
    const float left = vecLength(A[kLWrist] - X), right = vecLength(A[kRWrist] - X);
    // The nearer wrist is used, the left one on a tie. A NaN distance fails the comparison and
    // falls to the right arm.
    const bool useLeft = left < kFar && left <= right;
    if (useLeft) {
      s = kLShoulder, e = kLElbow, w = kLWrist;
    } else {
      s = kRShoulder, e = kRElbow, w = kRWrist;
    }
    reachFor = X;
    ahead = (h == kPelvis || h == kSpine || h == kChest) ? kTrunkAhead
            : (h == kLKnee || h == kRKnee)               ? kKneeAhead
                                                         : kArmAhead;
  }
  const V3 T = reachFor + tb.forward * ahead;
  const V3 S = P[s], E = A[e], H = A[w];
  const float L1 = vecLength(A[e] - A[s]), L2 = vecLength(A[w] - A[e]);
  const float D = vecLength(T - S);
  // Keeps the shoulder-to-wrist distance between almost folded and almost straight, so that a
  // triangle with both arm lengths exists. A target out of range is reached for, not touched.
  const float reach = std::fmax(std::fmin(L1 + L2 - kReachShort, D), std::fabs(L1 - L2) + kReachFold);
  const V3 u = D > 1e-6f ? (T - S) * (1.0f / D) : V3{1, 0, 0};
  const V3 newWrist = S + u * reach;
  // Law of cosines: a2 is how far along the reach the elbow sits, k how far off that line. With L1
  // 0.30, L2 0.25 and reach 0.40, a2 is 0.234 and k is 0.187.
  const float a2 = (reach * reach + L1 * L1 - L2 * L2) / (2.0f * reach);
  const float k = std::sqrt(std::fmax(L1 * L1 - a2 * a2, 0.0f));
  const V3 side = s == kLShoulder ? tb.side : -tb.side;
  V3 b = tb.forward * kBendForward + tb.up * kBendDown + side * kBendOut;
  // Removing the part along the reach leaves a pure sideways bend; scaled to k, it keeps the upper
  // arm at length L1.
  b = b - u * dot(b, u);
  const float lb = vecLength(b);
  const V3 offset = lb >= 1e-6f ? b * (k / lb) : V3{k, 0, 0};
  const V3 newElbow = S + u * a2 + offset;
  // Mixing positions by weight can change the arm's bone lengths; the length pass in handbackState
  // restores them.
  P[w] = H + (newWrist - H) * wc;
  P[e] = E + (newElbow - E) * wc;
  // One non-finite point discards the whole clutch and returns the plain animation, so no broken
  // number reaches the skeleton.
  for (int i = 0; i < kPointCount; ++i) {
    if (!std::isfinite(P[i].x) || !std::isfinite(P[i].y) || !std::isfinite(P[i].z)) {
      for (int j = 0; j < kPointCount; ++j) P[j] = A[j];
      return;
    }
  }
}

}  // namespace

void handbackState(CPed* ped, PedSlot& slot, ReactionFrame& f) {
  HostMatrix* mats = skeletonMatrices(slot);
  if (!slot.clutch && !slot.blendActive) {
    if (slot.clock > slot.timeLimit) {
      endReaction(slot, kFinished);
      return;
    }
    animationPoints(slot, mats, f.anim);
    slot.poseReady = 0;
    slot.savedAnimPoseValid = 0;
    recFrame(slot, ped, f.anim, 0.0f);
    slot.lastSeenFrame = f.now;
    return;
  }
  host::pedPrepareForPose(ped);
  host::pedPosedWord(ped) |= host::ped::kPosedBit;
  animationPoints(slot, mats, f.anim);
  const V3* A = f.anim;

  if (slot.blendActive) {
    // Runs before the time limit is checked, so the reaction cannot end while a bad pose is being
    // covered. tPoseTimer is not reset here, so the 4 s are a total over separate bad spells.
    const bool bad = isTPose(A) || vecLength(A[kHead] - A[kPelvis]) < kHeadOnPelvis;
    if (bad && slot.tPoseTimer < kTPoseWatchMax) {
      if (f.fresh) {
        slot.tPoseTimer += f.dt;
        // Takes the frame's time back off the clock, so the blend does not progress toward a pose
        // that is not usable yet.
        slot.clock = std::fmax(slot.clock - f.dt, 0.0f);
      }
      if (slot.tPoseTimer > kTPoseAskAfter && !slot.tPoseAsked && host::pedHealth(ped) > 0.0f) {
        slot.tPoseAsked = 1;
        const V3* hb = slot.handBackPoints;
        const V3 u = normalize(hb[kChest] - hb[kPelvis]);
        int side = 0;
        // The trunk's direction is a unit vector, so z below 0.7 means leaning more than about 45
        // degrees. Only then does the sign of the hips' cross product with the trunk choose the
        // side; an upright ped gets 0.
        if (u.z < kUprightTrunk) {
          const V3 hip = hb[kLHip] - hb[kRHip];
          side = (hip.x * u.y - hip.y * u.x) * slot.ragdoll.mirrorSign * slot.sideSign > 0.0f ? kFallSideBack
                                                                                              : 0;
        }
        startFallTask(ped, side, kFallTaskMs);
        recEvent(slot, "T-pose: get-up asked again");
      }
      // Meanwhile the body is kept in the pose it was handed back in.
      poseFromPoints(slot, A, slot.handBackPoints);
      recFrame(slot, ped, A, 0.0f);
      slot.lastSeenFrame = f.now;
      return;
    }
  }
  if (slot.clock > slot.timeLimit) {
    endReaction(slot, kFinished);
    return;
  }
  if (slot.blendFromValid) {
    lyingPoseBlend(ped, slot, f, mats);
    return;
  }
  V3 P[kPointCount];
  if (slot.clutch) {
    clutchPose(slot, A, P);
  } else {
    for (int i = 0; i < kPointCount; ++i) P[i] = A[i];
  }
  V3 out[kPointCount];
  float w = 1.0f;
  if (slot.blendActive) {
    w = slot.blendTime > 0.0f ? smooth(slot.clock / slot.blendTime) : 1.0f;
    const V3* hb = slot.handBackPoints;
    // Moves the old points over the animation's pelvis in the horizontal, so the blend does not
    // slide the body across the ground. Height is left to the blend itself.
    const V3 d = {A[kPelvis].x - hb[kPelvis].x, A[kPelvis].y - hb[kPelvis].y, 0.0f};
    for (int i = 0; i < kPointCount; ++i) {
      const V3 from = hb[i] + d;
      out[i] = from + (P[i] - from) * w;
    }
    if (w >= 1.0f) slot.blendActive = 0;
  } else {
    for (int i = 0; i < kPointCount; ++i) out[i] = P[i];
  }
  // A straight mix of points shortens bones: a 0.30 m bone turned by 90 degrees measures 0.21 m
  // halfway. Each child is put back at the animation's bone length, along its blended direction.
  // Points that nearly coincide give no direction, so the animation's is used.
  for (const auto& pair : kBonePairs) {
    const int parent = pair[0], child = pair[1];
    const float L = vecLength(A[child] - A[parent]);
    const V3 c = out[child] - out[parent];
    const float lc = vecLength(c);
    out[child] = lc > kBoneEps ? out[parent] + c * (L / lc) : out[parent] + (A[child] - A[parent]);
  }
  if (f.fresh && slot.clutch) gameBloodFx(slot, A, f.dt);
  poseFromPoints(slot, A, out);
  recFrame(slot, ped, A, w);
  slot.lastSeenFrame = f.now;
}
