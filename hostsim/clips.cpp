/*
 * Turns clips into node matrices and gives clip writers the tools to build poses. Stances become
 * poses of one quaternion per node, keyedPose eases between such poses, and nodesOf chains the
 * result down the skeleton. Clips are looked up in a registry that is filled from the clip sets on
 * first use and then stays unchanged.
 */
#include "clips.h"

#include <cmath>

#include "humanoid.h"

namespace hostsim {

// The clip sets, each in a file of its own. One line here adds a set.
extern const ClipSet kBaseClips;
extern const ClipSet kFightClips;
namespace {
const ClipSet* const kClipSets[] = {&kBaseClips, &kFightClips};
}  // namespace

// ---- Turns ------------------------------------------------------------------------------

Quat quatAbout(Vec3 axis, float angle) {
  const Vec3 k = unit(axis);
  const float s = std::sin(angle * 0.5f);
  return {std::cos(angle * 0.5f), k.x * s, k.y * s, k.z * s};
}

Quat operator*(Quat a, Quat b) {
  return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
          a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

// The three rows are where the x, y and z axes end up: a quarter turn about z (w = z = 0.707)
// gives right = (0, 1, 0).
Mat matOf(Quat q) {
  const float w = q.w, x = q.x, y = q.y, z = q.z;
  Mat m;
  m.right = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)};
  m.up = {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)};
  m.at = {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)};
  return m;
}

// Normalised linear blend: close enough to the arc for the small steps between keys and
// layers, and it never divides by a vanishing sine.
Quat blendTurn(Quat a, Quat b, float t) {
  const float d = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
  // q and -q are the same turn, so b's sign is flipped when the two point apart; otherwise the
  // blend would go the long way round.
  const float s = d < 0 ? -t : t;
  Quat q{a.w * (1 - t) + b.w * s, a.x * (1 - t) + b.x * s, a.y * (1 - t) + b.y * s, a.z * (1 - t) + b.z * s};
  const float n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  if (n < 1e-9f) return b;
  return {q.w / n, q.x / n, q.y / n, q.z / n};
}

// ---- Poses ------------------------------------------------------------------------------

void blendPose(ClipPose& a, const ClipPose& b, float w) {
  if (w <= 0) return;
  if (w > 1) w = 1;
  for (int i = 0; i < kClipNodes; ++i) {
    if (b.moves & (1u << i)) a.turn[i] = blendTurn(a.turn[i], b.turn[i], w);
  }
  // Bit 0 stands for the root's position as well as its turn. a's moves and grounded stay as they
  // were, so keyedPose sets them itself.
  if (b.moves & 1u) a.root = a.root + (b.root - a.root) * w;
}

// The legs' turns lift or sink the soles: the root moves so that the lower ankle is where a
// standing one is.
void groundPose(ClipPose& pose) {
  Mat nodes[kClipNodes];
  nodesOf(pose, nodes);
  const int left = humanoidNode(43), right = humanoidNode(53);
  const float lowest = std::fmin(nodes[left].pos.z, nodes[right].pos.z);
  // Any height the root already had cancels out, as the ankles were measured with it; a grounded
  // stance keeps only its root's x and y.
  pose.root.z += humanoid().bones[left].bind.z - lowest;
  pose.grounded = true;
}

void nodesOf(const ClipPose& pose, Mat* out) {
  Mat turn[kClipNodes];
  const int n = static_cast<int>(humanoid().bones.size());
  for (int i = 0; i < n; ++i) turn[i] = matOf(pose.turn[i]);
  // The root is turned first and then moved, so its offset is not rotated.
  turn[0] = compose(translation(pose.root), turn[0]);
  chainTurns(turn, out);
}

namespace {

struct Registry {
  std::vector<const Clip*> clips;
  Registry() {
    static_assert(kClipNodes <= 32, "a bit per node in ClipPose::moves");
    for (const ClipSet* set : kClipSets) {
      for (int i = 0; i < set->count; ++i) clips.push_back(&set->clips[i]);
    }
  }
};
const Registry& registry() {
  static const Registry r;
  return r;
}

float smooth(float t) {
  // Without the clamp the cubic would overshoot outside 0..1. Inside, a quarter of the way gives
  // 0.156, and the speed is zero at both ends.
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  return t * t * (3 - 2 * t);
}

}  // namespace

const Clip* findClip(std::int32_t group, std::int32_t id) {
  // The first match wins, so a clip in an earlier set hides a later one with the same group and
  // id.
  for (const Clip* c : registry().clips) {
    if (c->group == group && c->id == id) return c;
  }
  return nullptr;
}

const std::vector<const Clip*>& allClips() { return registry().clips; }

void clipNodes(const Clip& clip, float seconds, Mat* out) {
  float t = seconds < 0 ? 0 : seconds;
  if (clip.duration > 0)
    t = clip.looped ? std::fmod(t, clip.duration) : (t > clip.duration ? clip.duration : t);
  ClipPose pose;
  clip.pose(t, pose);
  ClipPose full;
  if (clip.partial) {
    if (const Clip* idle = findClip(0, anim::kIdle)) idle->pose(0.0f, full);
    // Node 0 is left to the idle, so a partial clip can neither shift nor turn the whole body.
    pose.moves &= ~1u;
  }
  blendPose(full, pose, 1.0f);
  nodesOf(full, out);
}

// ---- Writing clips -------------------------------------------------------------------------

ClipPose stancePose(const Stance& s) {
  ClipPose p;
  const Vec3 x = {1, 0, 0}, y = {0, 1, 0}, z = {0, 0, 1};
  // Bones the humanoid lacks are skipped. In the products below the rightmost turn applies first,
  // and forward bends of the trunk are negative about x because the body faces +y.
  auto set = [&p](std::int32_t boneId, Quat q) {
    const int node = humanoidNode(boneId);
    if (node >= 0) p.turn[node] = q;
  };
  set(1, quatAbout(z, s.turn) * quatAbout(y, s.lean) * quatAbout(x, -s.pitch));
  set(3, quatAbout(x, -s.spine));
  set(4, quatAbout(z, s.chestTurn) * quatAbout(y, s.chestLean) * quatAbout(x, -s.chest));
  set(5, quatAbout(x, -s.neck));
  set(8, quatAbout(z, s.look) * quatAbout(x, -s.head));
  // The left side is -x, so turns about y and z are mirrored by side, while raise, about x, has
  // the same sign for both arms.
  for (float side : {-1.0f, 1.0f}) {
    const bool left = side < 0;
    const Stance::Arm& a = left ? s.leftArm : s.rightArm;
    set(left ? 31 : 21, quatAbout(y, side * a.collar));
    set(left ? 32 : 22, quatAbout(x, a.raise) * quatAbout(y, side * a.down) * quatAbout(z, side * a.swing) *
                            quatAbout(x, side * a.twist));
    set(left ? 33 : 23, quatAbout(z, side * a.elbow));
    set(left ? 34 : 24, quatAbout(z, side * a.wrist));
  }
  // Lift, knee and ankle all turn about x and add up along the leg: the default 0.03 - 0.06 + 0.03
  // = 0 keeps the foot level.
  for (float side : {-1.0f, 1.0f}) {
    const bool left = side < 0;
    const Stance::Leg& l = left ? s.leftLeg : s.rightLeg;
    set(left ? 41 : 51, quatAbout(y, -side * l.spread) * quatAbout(x, l.lift));
    set(left ? 42 : 52, quatAbout(x, -l.knee));
    set(left ? 43 : 53, quatAbout(x, l.ankle));
  }
  p.root = s.root;
  // This must come last, since it measures the ankles after all the turns are set.
  if (s.grounded) groundPose(p);
  return p;
}

void keyedPose(const std::vector<ClipKey>& keys, float seconds, ClipPose& out) {
  // The keys must be in ascending time. With none, out is left untouched.
  if (keys.empty()) return;
  if (seconds <= keys.front().at) {
    out = keys.front().pose;
    return;
  }
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (seconds <= keys[i].at) {
      const ClipKey &a = keys[i - 1], &b = keys[i];
      out = a.pose;
      const float span = b.at - a.at;
      // With keys at 0 and 0.30 s, 0.075 s is a quarter of the span and eases to a weight of
      // 0.156.
      blendPose(out, b.pose, span > 0 ? smooth((seconds - a.at) / span) : 1.0f);
      out.moves = a.pose.moves | b.pose.moves;
      if (a.pose.grounded && b.pose.grounded) {
        // Blended joint angles do not keep the ankles level between two grounded keys, so the
        // height is worked out again. Otherwise the blended root height stands, which lets a lying
        // body rise gradually.
        groundPose(out);
      } else {
        out.grounded = false;
      }
      return;
    }
  }
  out = keys.back().pose;
}

std::vector<ClipKey> keysOf(const std::vector<std::pair<float, Stance>>& stances,
                            const std::vector<std::int32_t>& onlyBones) {
  // An empty bone list means every node; a list whose ids are all unknown moves none.
  std::uint32_t moves = ~0u;
  if (!onlyBones.empty()) {
    moves = 0;
    for (std::int32_t id : onlyBones) {
      const int node = humanoidNode(id);
      if (node >= 0) moves |= 1u << node;
    }
  }
  std::vector<ClipKey> keys;
  for (const auto& [at, stance] : stances) {
    ClipKey k{at, stancePose(stance)};
    // The mask goes on after stancePose, so grounding still sees the full stance, including nodes
    // the clip will not set.
    k.pose.moves = moves;
    keys.push_back(k);
  }
  return keys;
}

}  // namespace hostsim
