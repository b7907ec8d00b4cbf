/*
 * Writes a reaction's pose into a ped's skeleton by one of two routes. poseFromBodies carries the
 * nodes of the start pose by the motion of their bodies since then, while poseFromPoints turns the
 * current animation, segment by segment, onto target points. Both begin with beginWrite, compute
 * into a local array so that no node is read after it was changed, and finish in endWrite, which
 * fills the skeleton and the slot together. The rows of a Mat3 are the images of x, y and z, and
 * products are read from right to left.
 */
#include "reactions/pose_transfer.h"

#include <cmath>

#include "core/host/access.h"
#include "reactions/body_motion.h"
#include "reactions/slots.h"

namespace {

using vok::V3;

constexpr float kAlignEps = 1e-5f;          // m
constexpr float kAlignSame = 0.99999f;      // no unit, the cosine between the two directions
constexpr float kAlignOpposite = -0.9999f;  // no unit, the cosine between the two directions
constexpr float kAlignAxisX = 0.9f;         // no unit, the unit direction's x
constexpr float kTwistEps = 1e-4f;          // m
constexpr float kTrunkEps = 1e-4f;          // m
constexpr float kUprightFrom = 0.45f;       // z of the unit trunk at which the lift starts to come back
constexpr float kUprightSpan = 0.4f;        // no unit, z of the unit trunk
constexpr float kPi = 3.14159265358979f;    // rad in a half turn

Mat3 identity3() { return {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}; }
V3 apply(const Mat3& m, V3 v) { return mulMat3Vec(m, v); }
// Turns by b first and then by a; swapping the arguments gives a different rotation.
Mat3 mul(const Mat3& a, const Mat3& b) { return {apply(a, b.row0), apply(a, b.row1), apply(a, b.row2)}; }
// The rotation taking the basis (f, s, u) onto (f2, s2, u2).
Mat3 basisTurn(const TrunkBasis& from, const TrunkBasis& to) {
  // Splits an axis into its parts along the old basis and rebuilds it from the new one. This is a
  // pure rotation only while both bases are perpendicular, of unit length and of the same
  // handedness.
  const auto image = [&](float fx, float sx, float ux) {
    return to.forward * fx + to.side * sx + to.up * ux;
  };
  return {image(from.forward.x, from.side.x, from.up.x), image(from.forward.y, from.side.y, from.up.y),
          image(from.forward.z, from.side.z, from.up.z)};
}
// For a rotation the transpose is the inverse, which is how poseFromBodies takes the start
// orientation out.
Mat3 transposed(const Mat3& m) {
  return {{m.row0.x, m.row1.x, m.row2.x}, {m.row0.y, m.row1.y, m.row2.y}, {m.row0.z, m.row1.z, m.row2.z}};
}
Mat3 rotationOf(const HostMatrix& m) { return {m.right, m.up, m.at}; }
Mat3 turnAbout(V3 axis, float angle) {
  Mat3 r;
  rotateFrame(angle, axis, r);
  return r;
}
// Along-part removed, then normalised with the (1, 0, 0) fallback.
V3 across(V3 v, V3 d) { return normalize(v - d * vok::dot(v, d)); }

HostMatrix* skeletonMatrices(const PedSlot& slot) {
  return slot.skeleton ? static_cast<HostMatrix*>(host::hierarchyMatrices(slot.skeleton)) : nullptr;
}

// Both writers: the game's matrices are saved before any node changes.
HostMatrix* beginWrite(PedSlot& slot) {
  // Without a skeleton nothing is saved and the callers return with the slot unchanged.
  HostMatrix* mats = skeletonMatrices(slot);
  if (!mats) return nullptr;
  for (int i = 0; i < slot.nodeCount; ++i) slot.savedAnimPose[i] = mats[i];
  slot.savedAnimPoseValid = 1;
  return mats;
}

void endWrite(PedSlot& slot, HostMatrix* mats, const HostMatrix* computed) {
  for (int i = 0; i < slot.nodeCount; ++i) {
    copyRows(mats[i], computed[i]);
    // Read back from the skeleton rather than from the computed pose, so the slot's copy also has
    // the fourth words that copyRows left alone.
    slot.pose[i] = mats[i];
  }
  slot.poseReady = 1;
  slot.poseFrame = host::frameCounter();
}

// The position is still the old one; callers set it afterwards.
HostMatrix turned(const HostMatrix& m, const Mat3& r) {
  HostMatrix out = m;
  out.right = apply(r, m.right);
  out.up = apply(r, m.up);
  out.at = apply(r, m.at);
  return out;
}

bool cut(const PedSlot& slot, int body) { return (slot.partsOff >> body) & 1u; }

// A frame from a segment and a hint across it: the segment, the hint made perpendicular, and
// their cross product as the three columns.
Mat3 segmentFrame(V3 a, V3 b, V3 hint) {
  const V3 d = normalize(b - a);
  const V3 h = across(hint, d);
  return {d, h, vok::cross(d, h)};
}

}  // namespace

TrunkBasis trunkBasis(const V3* p, float sign) {
  TrunkBasis t;
  // Up has to come first, since side is made perpendicular to it and forward is the cross product
  // of the two. The sign turns forward round for a skeleton of the other handedness.
  t.up = normalize(p[vok::kChest] - p[vok::kPelvis]);
  t.side = across(p[vok::kLHip] - p[vok::kRHip], t.up);
  t.forward = normalize(vok::cross(t.side, t.up)) * sign;
  return t;
}

Mat3 alignFrame(V3 a, V3 b) {
  const float la = vecLength(a), lb = vecLength(b);
  // A segment with almost no length has no direction, so no turn is made instead of dividing by
  // nearly zero.
  if (la < kAlignEps || lb < kAlignEps) return identity3();
  const V3 ua = a * (1.0f / la), ub = b * (1.0f / lb);
  const float c = vok::dot(ua, ub);
  if (c > kAlignSame) return identity3();
  // Near a half turn 1 / (1 + c) below would blow up, and the cross product no longer gives an
  // axis. Any axis across the direction will do, so it is made with y when the direction lies
  // mostly along x, and with x otherwise.
  if (c < kAlignOpposite) {
    const V3 axis = vok::cross(ua, std::fabs(ua.x) >= kAlignAxisX ? V3{0, 1, 0} : V3{1, 0, 0});
    return turnAbout(axis, kPi);
  }
  const V3 v = vok::cross(ua, ub);
  // Rodrigues' formula without trigonometry. From x to y, v is z, c is 0 and k is 1: the image of
  // x is x + y - x = y.
  const float k = 1.0f / (1.0f + c);
  const auto image = [&](V3 e) { return e + vok::cross(v, e) + vok::cross(v, vok::cross(v, e)) * k; };
  return {image({1, 0, 0}), image({0, 1, 0}), image({0, 0, 1})};
}

float uprightFactor(const PedSlot& slot) {
  // Written as a negation so that a lift that is not a number also gives 0.
  if (!(slot.startLift > 0.0f)) return 0.0f;
  const V3 t = slot.ragdoll.points[vok::kChest] - slot.ragdoll.points[vok::kPelvis];
  const float len = vecLength(t);
  if (len <= kTrunkEps) return 0.0f;
  // A unit trunk with z = 0.65 gives (0.65 - 0.45) / 0.4 = 0.5, so half of the lift comes back;
  // the clamp holds the share between 0 and 1.
  float x = (t.z / len - kUprightFrom) / kUprightSpan;
  x = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
  return slot.startLift * x;
}

void poseFromPoints(PedSlot& slot, const V3* P, const V3* Q) {
  HostMatrix* mats = beginWrite(slot);
  if (!mats) return;
  const Mat3 r0 = basisTurn(trunkBasis(P, slot.sideSign), trunkBasis(Q, slot.sideSign));
  const auto segment = [&](const Mat3& parent, int a, int b) {
    // The parent's turn is applied first and the smallest extra turn onto the target is added, so
    // a segment inherits its parent's twist and makes none of its own.
    return mul(alignFrame(apply(parent, P[b] - P[a]), Q[b] - Q[a]), parent);
  };
  using namespace vok;
  const Mat3 abdomen = segment(r0, kSpine, kChest);
  Mat3 chest = segment(abdomen, kChest, kNeck);
  {
    // Aiming the chest at the neck leaves its twist about that line open. The shoulder lines,
    // flattened across it, give the missing signed angle. This has to precede the head and arms,
    // which start from the chest's rotation.
    const V3 n = normalize(Q[kNeck] - Q[kChest]);
    V3 u = apply(chest, P[kLShoulder] - P[kRShoulder]);
    V3 v = Q[kLShoulder] - Q[kRShoulder];
    u = u - n * dot(u, n);
    v = v - n * dot(v, n);
    const float lu = vecLength(u), lv = vecLength(v);
    // Shoulders lined up with the neck direction show no twist, so the chest then keeps the one it
    // inherited.
    if (lu > kTwistEps && lv > kTwistEps) {
      u = u * (1.0f / lu);
      v = v * (1.0f / lv);
      chest = mul(turnAbout(n, std::atan2(dot(n, cross(u, v)), dot(u, v))), chest);
    }
  }
  const Mat3 head = segment(chest, kNeck, kHead);
  const Mat3 rUpper = segment(chest, kRShoulder, kRElbow);
  const Mat3 lUpper = segment(chest, kLShoulder, kLElbow);
  const Mat3 rFore = segment(rUpper, kRElbow, kRWrist);
  const Mat3 lFore = segment(lUpper, kLElbow, kLWrist);
  const Mat3 rThigh = segment(r0, kRHip, kRKnee);
  const Mat3 lThigh = segment(r0, kLHip, kLKnee);
  const Mat3 rCalf = segment(rThigh, kRKnee, kRAnkle);
  const Mat3 lCalf = segment(lThigh, kLKnee, kLAnkle);
  // Indexed by point: a joint takes the segment that starts at it, while the head, wrists and
  // ankles, where a chain ends, take the segment that leads to them.
  const Mat3* of[kPointCount] = {&r0,    &abdomen, &chest,  &head,  &head,  &lUpper, &lFore, &lFore, &rUpper,
                                 &rFore, &rFore,   &lThigh, &lCalf, &lCalf, &rThigh, &rCalf, &rCalf};

  HostMatrix out[kSlotNodes];
  for (int j = 0; j < slot.nodeCount; ++j) {
    int point = -1;
    for (int i = 0; i < kPointCount; ++i) {
      if (slot.boneNodes[i] == j) {
        point = i;
        break;
      }
    }
    const HostMatrix& cur = mats[j];
    if (point >= 0) {
      out[j] = turned(cur, *of[point]);
      out[j].pos = Q[point];
    } else {
      // Other nodes keep their turned distance from a reference point: one 0.1 m from P[i] ends
      // 0.1 m from Q[i]. An index out of range falls back to point 0.
      const int i = slot.nodePoint[j] >= 0 && slot.nodePoint[j] < kPointCount ? slot.nodePoint[j] : 0;
      out[j] = turned(cur, *of[i]);
      out[j].pos = Q[i] + apply(*of[i], cur.pos - P[i]);
    }
  }
  endWrite(slot, mats, out);
}

void poseFromBodies(PedSlot& slot) {
  HostMatrix* mats = beginWrite(slot);
  if (!mats) return;
  using namespace vok;
  const Ragdoll& r = slot.ragdoll;

  // Each body's motion since the start: rotation and the point it carries the start origin to.
  Mat3 rot[kBodyCount];
  V3 from[kBodyCount], to[kBodyCount];
  for (int b = 0; b < kBodyCount; ++b) {
    const HostMatrix& s = slot.bodyStart[b];
    if (r.bodies[b]) {
      const HostMatrix c = bodyTransform(r.bodies[b]);
      // The start orientation is undone first and the present one applied after it, leaving the
      // motion since the start.
      rot[b] = mul(rotationOf(c), transposed(rotationOf(s)));
      to[b] = c.pos;
    } else {
      // With no body there is no motion, so carry returns a start position unchanged.
      rot[b] = identity3();
      to[b] = s.pos;
    }
    from[b] = s.pos;
  }

  // The trunk follows its points rather than its rigid bodies while no cut-off forbids it.
  const V3* cp = r.points;
  const V3* sp = slot.startPoints;
  const auto hip = [](const V3* p) { return p[kLHip] - p[kRHip]; };
  const auto shoulders = [](const V3* p) { return p[kLShoulder] - p[kRShoulder]; };
  struct TrunkRow {
    int body, a, b;
    bool skipped;
  };
  // A row is skipped when its own body is cut off or when a cut limb would spoil the hips or
  // shoulders it uses as a hint. A skipped body keeps the rigid motion found above.
  const TrunkRow rows[] = {
      {kBodyPelvis, kPelvis, kSpine,
       cut(slot, kBodyPelvis) || cut(slot, kBodyLThigh) || cut(slot, kBodyRThigh)},
      {kBodyAbdomen, kSpine, kChest,
       cut(slot, kBodyAbdomen) || cut(slot, kBodyLUpperArm) || cut(slot, kBodyLForearm) ||
           cut(slot, kBodyRUpperArm) || cut(slot, kBodyRForearm) || cut(slot, kBodyLThigh) ||
           cut(slot, kBodyRThigh)},
      {kBodyChest, kChest, kNeck,
       cut(slot, kBodyChest) || cut(slot, kBodyLUpperArm) || cut(slot, kBodyLForearm) ||
           cut(slot, kBodyRUpperArm) || cut(slot, kBodyRForearm)},
  };
  for (const TrunkRow& row : rows) {
    if (row.skipped) continue;
    const auto hint = [&](const V3* p) {
      if (row.body == kBodyPelvis) return hip(p);
      // The abdomen lies between hips and shoulders, so both lines share in setting its twist;
      // mirrorSign is applied to the hips before they are added.
      if (row.body == kBodyAbdomen) return hip(p) * r.mirrorSign + shoulders(p);
      return shoulders(p);
    };
    const Mat3 start = segmentFrame(sp[row.a], sp[row.b], hint(sp));
    const Mat3 now = segmentFrame(cp[row.a], cp[row.b], hint(cp));
    rot[row.body] = mul(now, transposed(start));
    from[row.body] = sp[row.a];
    to[row.body] = cp[row.a];
  }
  const auto carry = [&](int b, V3 x) { return apply(rot[b], x - from[b]) + to[b]; };

  V3 off[kSlotNodes];
  const V3 lift = {0.0f, 0.0f, uprightFactor(slot)};
  HostMatrix out[kSlotNodes];
  for (int j = 0; j < slot.nodeCount; ++j) {
    const int b = slot.nodeBody[j] >= 0 && slot.nodeBody[j] < kBodyCount ? slot.nodeBody[j] : 0;
    const V3 s = slot.startAnimPose[j].pos;
    const int p = slot.nodeParent[j];
    off[j] = {0, 0, 0};
    // Only a parent that comes before the node: the root's -1 is no index.
    if (p >= 0 && p < j) {
      const int pb = slot.nodeBody[p] >= 0 && slot.nodeBody[p] < kBodyCount ? slot.nodeBody[p] : 0;
      if (pb == b) {
        off[j] = off[p];
      } else if (!cut(slot, b)) {
        // Where a node passes to another body, the two bodies may carry the joint to different
        // places. If the parent's puts it at 1.02 and its own at 1.00, 0.02 is added here and
        // handed down to the nodes below, closing the gap. A cut part starts from zero and moves
        // freely.
        off[j] = off[p] + carry(pb, s) - carry(b, s);
      }
    }
    out[j] = turned(slot.startAnimPose[j], rot[b]);
    // The lift is the same for all nodes, so it raises the body without changing its shape.
    out[j].pos = carry(b, s) + off[j] + lift;
  }
  endWrite(slot, mats, out);
}
