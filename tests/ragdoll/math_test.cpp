// The vector and matrix helpers against double-precision references, with their guards.
#include "core/math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using vok::V3;

namespace {

// Compares the single-precision vector, matrix, quaternion and segment helpers with slower
// formulas worked in double, and pins what they return for degenerate input. Inputs are widened to
// a double triple, the reference is computed there, and the results are compared component by
// component within a tolerance. A shared table of rotations feeds most of the matrix and
// quaternion tests, by way of a builder that makes each matrix row the image of a unit axis. That
// row convention underlies the expected values throughout.
struct D3 {
  double x, y, z;
};
D3 d(V3 v) { return {v.x, v.y, v.z}; }
D3 add(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 sub(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 mul(D3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double ddot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 dcross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dlen(D3 a) { return std::sqrt(ddot(a, a)); }

// Rodrigues in double.
D3 drot(D3 v, D3 axis, double theta) {
  // The axis may have any length but zero, which would divide by zero here.
  D3 k = mul(axis, 1.0 / dlen(axis));
  return add(add(mul(v, std::cos(theta)), mul(dcross(k, v), std::sin(theta))),
             mul(k, ddot(k, v) * (1.0 - std::cos(theta))));
}

// v turned by the unit quaternion q (w, x, y, z), in double.
D3 qrot(Quat q, D3 v) {
  D3 u = {q.x, q.y, q.z};
  double w = q.w;
  // Expands q v q* into v + 2w(u x v) + 2u x (u x v), which holds only for a unit q. For a quarter
  // turn about z, u = (0, 0, h) and w = h with h = 0.7071; x gives t = (0, 2h, 0), and the sum is
  // (1,0,0) + (0,1,0) + (-1,0,0) = (0,1,0).
  D3 t = mul(dcross(u, v), 2.0);
  return add(add(v, mul(t, w)), dcross(u, t));
}

// A tolerance of 0 demands equal values, and a NaN fails at any tolerance.
void expectNear(V3 got, D3 want, double tol, const char* what) {
  EXPECT_NEAR(got.x, want.x, tol) << what;
  EXPECT_NEAR(got.y, want.y, tol) << what;
  EXPECT_NEAR(got.z, want.z, tol) << what;
}

// A few proper rotations used across the cases, half turns and a tiny one among them.
struct Rotation {
  // Need not be unit: drot normalises it, and code that passes it elsewhere has to allow for its
  // length.
  D3 axis;
  double angle;
};
// Some tests pick entries 3, 4 and 5 by index, so add new rotations at the end. At a half turn the
// quaternion's w is zero, which forces the conversion from a matrix to start from another
// component.
const Rotation kRotations[] = {
    {{0, 0, 1}, 0.0},  {{0, 0, 1}, 0.7},    {{1, 0, 0}, -1.2},          {{0, 1, 0}, 2.9},
    {{1, 2, 3}, 1.1},  {{-3, 1, 0.5}, 3.1}, {{1, 1, 0}, M_PI},          {{0, 0, 1}, M_PI},
    {{1, 0, 0}, M_PI}, {{0, 1, 0}, M_PI},   {{0.2, -0.7, 0.1}, 0.0004},
};

// Builds a matrix whose rows are the turned x, y and z axes, each of length scale. For a quarter
// turn about z, right is (0, 1, 0) and up is (-1, 0, 0).
HostMatrix hostFrom(const Rotation& r, V3 pos, float scale) {
  HostMatrix m{};
  auto row = [&](D3 e) {
    D3 v = mul(drot(e, r.axis, r.angle), scale);
    return V3{float(v.x), float(v.y), float(v.z)};
  };
  m.right = row({1, 0, 0});
  m.up = row({0, 1, 0});
  m.at = row({0, 0, 1});
  m.pos = pos;
  return m;
}

}  // namespace

// The guard lies between the lengths 1.4e-7 and 2e-6 tried here. Below it normalize returns the x
// axis, so callers get a unit vector and not a division by almost zero.
TEST(VectorHelpers, LengthAndNormalizeWithTheirGuard) {
  EXPECT_FLOAT_EQ(vecLength(3.f, 4.f, 12.f), 13.f);
  EXPECT_FLOAT_EQ(vecLength(0.f, 0.f, 0.f), 0.f);
  struct Case {
    V3 in;
    V3 want;
  } cases[] = {
      {{0, 0, 0}, {1, 0, 0}},      // no direction: fixed fallback
      {{1e-7f, 0, 0}, {1, 0, 0}},  // below the guard
      {{0, -1e-7f, 1e-7f}, {1, 0, 0}},
      {{0, 2e-6f, 0}, {0, 1, 0}},  // just above the guard keeps its direction
      {{3, 4, 12}, {3.f / 13, 4.f / 13, 12.f / 13}},
      {{-5, 0, 0}, {-1, 0, 0}},
  };
  for (const Case& c : cases) {
    V3 n = normalize(c.in.x, c.in.y, c.in.z);
    expectNear(n, d(c.want), 1e-6, "normalize");
  }
}

TEST(MatrixHelpers, ProductsAgreeWithDoubleReference) {
  const V3 vs[] = {{1, 0, 0}, {0.3f, -2.f, 5.f}, {-7.f, 0.25f, 0.1f}};
  for (const Rotation& r : kRotations) {
    HostMatrix m = hostFrom(r, {1.5f, -2.f, 30.f}, 1.f);
    Frame f = {m.right, m.up, m.at, m.pos};
    Mat3 m3 = {m.right, m.up, m.at};
    for (V3 v : vs) {
      // Out sums the rows weighted by v, from the frame to the world; in takes v's dot product
      // with each row, from the world to the frame. With a quarter turn about z, (1,0,0) goes out
      // to (0,1,0) and in to (0,-1,0).
      D3 dv = d(v);
      D3 out = add(add(mul(d(m.right), dv.x), mul(d(m.up), dv.y)), mul(d(m.at), dv.z));
      D3 in = {ddot(d(m.right), dv), ddot(d(m.up), dv), ddot(d(m.at), dv)};
      // Names do not settle the direction: mulMat3Vec goes out like the two TVec helpers, while
      // mulMat4Vec goes in like mulMat3ColVec. Swapping one for another applies the inverse turn.
      expectNear(mulMat3Vec(m3, v), out, 1e-5, "mulMat3Vec");
      expectNear(mulMat3TVec(f, v), out, 1e-5, "mulMat3TVec");
      expectNear(mulMat4TVec(m, v), out, 1e-5, "mulMat4TVec");
      expectNear(mulMat3ColVec(f, v), in, 1e-5, "mulMat3ColVec");
      expectNear(mulMat4Vec(m, v), in, 1e-5, "mulMat4Vec");
      expectNear(transformPoint(m, v), add(out, d(m.pos)), 1e-5, "transformPoint");
      // Into the frame and back is the identity.
      expectNear(mulMat4TVec(m, mulMat4Vec(m, v)), dv, 1e-5, "round trip");
    }
  }
}

// The rows and position of b are re-expressed in a's axes, so carrying them out through a must
// give b back. Two unrelated rotations are used so that a swapped argument or a missed transpose
// shows.
TEST(MatrixHelpers, RelMatrixExpressesBInA) {
  Frame a = [] {
    HostMatrix m = hostFrom(kRotations[4], {1, 2, 3}, 1.f);
    return Frame{m.right, m.up, m.at, m.pos};
  }();
  Frame b = [] {
    HostMatrix m = hostFrom(kRotations[5], {-4, 0.5f, 9}, 1.f);
    return Frame{m.right, m.up, m.at, m.pos};
  }();
  Frame r = relMatrix(a, b);
  // Carried back through a, the relative frame is b again.
  expectNear(mulMat3TVec(a, r.row0), d(b.row0), 1e-5, "row0");
  expectNear(mulMat3TVec(a, r.row1), d(b.row1), 1e-5, "row1");
  expectNear(mulMat3TVec(a, r.row2), d(b.row2), 1e-5, "row2");
  // Unlike the rows, the position is relative to a's origin, which therefore has to be added back
  // after the turn.
  expectNear(mulMat3TVec(a, r.pos) + a.pos, d(b.pos), 1e-4, "position");
  // A frame relative to itself is the identity at the origin.
  Frame self = relMatrix(a, a);
  expectNear(self.row0, {1, 0, 0}, 1e-6, "self row0");
  expectNear(self.row1, {0, 1, 0}, 1e-6, "self row1");
  expectNear(self.row2, {0, 0, 1}, 1e-6, "self row2");
  expectNear(self.pos, {0, 0, 0}, 1e-6, "self pos");
}

// The offset has length 3 and shrinks to 0.03 under the scale, yet the direction must come out
// with length 1. The point, in contrast, keeps the scale, just as transformPoint gives it.
TEST(MatrixHelpers, TransformPointDirGivesUnitDirectionEvenWhenScaled) {
  for (const Rotation& r : kRotations) {
    HostMatrix m = hostFrom(r, {10, 20, 30}, 0.01f);  // a matrix scaled by 1/100
    V3 p, dir;
    transformPointDir(m, {1, 2, 3}, {0, 3, 0}, p, dir);
    D3 want = drot({0, 1, 0}, r.axis, r.angle);
    expectNear(dir, want, 1e-4, "direction");
    EXPECT_NEAR(vecLength(dir), 1.0, 1e-5);
    expectNear(p, d(transformPoint(m, {1, 2, 3})), 1e-6, "point");
  }
  // No direction to carry: fixed fallback.
  HostMatrix m = hostFrom(kRotations[3], {0, 0, 0}, 1.f);
  V3 p, dir;
  transformPointDir(m, {1, 1, 1}, {0, 0, 0}, p, dir);
  expectNear(dir, {1, 0, 0}, 0, "zero direction");
}

// Vectors are turned and compared, not quaternion components, because q and -q are the same turn
// and either sign would be right here.
TEST(QuaternionFromMatrix, TakesTheUnitAxesOntoTheRows) {
  for (const Rotation& r : kRotations) {
    const HostMatrix m = hostFrom(r, {}, 1.f);
    V3 X = normalize(m.right), Y = normalize(m.up), Z = normalize(m.at);
    Quat q = quatFromMatrix(X, Y, Z);
    EXPECT_NEAR(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z, 1.0, 1e-5);
    expectNear(X, qrot(q, {1, 0, 0}), 2e-5, "x onto X");
    expectNear(Y, qrot(q, {0, 1, 0}), 2e-5, "y onto Y");
    expectNear(Z, qrot(q, {0, 0, 1}), 2e-5, "z onto Z");
  }
}

// Here the components themselves are compared, so the sign the conversion picks is part of what is
// pinned. A half turn has w = 0, and the largest diagonal entry decides which of x, y and z is
// worked out first.
TEST(QuaternionFromMatrix, CasesAndTies) {
  // The cosine and sine of 45 degrees, half the angle of a quarter turn.
  const float h = float(M_SQRT1_2);
  struct Case {
    const char* name;
    V3 X, Y, Z;
    Quat want;
  } cases[] = {
      {"identity", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0, 0}},
      {"half turn about z (last case)", {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, 0, 1}},
      {"half turn about x", {1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {0, 1, 0, 0}},
      {"half turn about y", {-1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1, 0}},
      // m00 == m11 above m22: the strict comparison hands the tie to the case that makes y = s/4, so
      // y comes out positive and x negative; the other case would give the same turn as (0, h, -h, 0).
      {"half turn about (1,-1,0), a tie", {0, -1, 0}, {-1, 0, 0}, {0, 0, -1}, {0, -h, h, 0}},
      // m11 == m22 above m00: the tie goes to the last case, z = s/4 positive and y negative.
      {"half turn about (0,1,-1), a tie", {-1, 0, 0}, {0, 0, -1}, {0, -1, 0}, {0, 0, -h, h}},
      {"quarter turn about z", {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {h, 0, 0, h}},
  };
  for (const Case& c : cases) {
    Quat q = quatFromMatrix(c.X, c.Y, c.Z);
    EXPECT_NEAR(q.w, c.want.w, 1e-6) << c.name;
    EXPECT_NEAR(q.x, c.want.x, 1e-6) << c.name;
    EXPECT_NEAR(q.y, c.want.y, 1e-6) << c.name;
    EXPECT_NEAR(q.z, c.want.z, 1e-6) << c.name;
  }
  // Rows that are no rotation at all still give a finite unit quaternion.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A NaN in the rows must give the identity exactly, not a NaN that would spread into whatever
  // uses the rotation.
  Quat bad = quatFromMatrix({nan, 0, 0}, {0, 1, 0}, {0, 0, 1});
  EXPECT_EQ(bad.w, 1.f);
  EXPECT_EQ(bad.x, 0.f);
  Quat zero = quatFromMatrix({0, 0, 0}, {0, 0, 0}, {0, 0, 0});
  // Only finiteness is asked of all-zero rows; no particular rotation is expected.
  EXPECT_TRUE(std::isfinite(zero.w) && std::isfinite(zero.x) && std::isfinite(zero.y) &&
              std::isfinite(zero.z));
}

TEST(Rotations, AxisAngleAndFrameAgreeWithDoubleReference) {
  const V3 vs[] = {{1, 0, 0}, {0.3f, -2.f, 5.f}, {0, 0, -1}};
  for (const Rotation& r : kRotations) {
    if (r.angle == 0.0) continue;
    D3 k = mul(r.axis, 1.0 / dlen(r.axis));
    // rotateAxisAngle takes a single vector whose direction is the axis and whose length is the
    // angle, so the axis is made unit first. For (1,2,3) and 1.1 that gives about (0.294, 0.588,
    // 0.882). A negative angle just flips the vector, which is the same turn.
    V3 rv = {float(k.x * r.angle), float(k.y * r.angle), float(k.z * r.angle)};
    for (V3 v : vs) expectNear(rotateAxisAngle(v, rv), drot(d(v), r.axis, r.angle), 2e-5, "rotateAxisAngle");

    Mat3 m;
    // rotateFrame gets the axis at its raw length, so it has to normalise it itself. The rows it
    // fills are the turned unit axes.
    rotateFrame(float(r.angle), {float(r.axis.x), float(r.axis.y), float(r.axis.z)}, m);
    expectNear(m.row0, drot({1, 0, 0}, r.axis, r.angle), 2e-5, "rotateFrame row0");
    expectNear(m.row1, drot({0, 1, 0}, r.axis, r.angle), 2e-5, "rotateFrame row1");
    expectNear(m.row2, drot({0, 0, 1}, r.axis, r.angle), 2e-5, "rotateFrame row2");
  }
}

TEST(Rotations, GuardsOnTinyRotationVectorAndZeroAxis) {
  V3 v = {0.3f, -0.4f, 2.f};
  // A rotation vector this short returns the input bit for bit, avoiding a division by a tiny
  // angle. The 0.0004 entry in the rotation table lies above the guard and must still turn the
  // vector.
  V3 same = rotateAxisAngle(v, {5e-7f, 0, 0});
  EXPECT_EQ(same.x, v.x);
  EXPECT_EQ(same.y, v.y);
  EXPECT_EQ(same.z, v.z);
  // A zero axis turns about x.
  Mat3 m;
  rotateFrame(0.5f, {0, 0, 0}, m);
  expectNear(m.row0, {1, 0, 0}, 1e-6, "row0");
  // The y axis turned by 0.5 about x is about (0, 0.878, 0.479).
  expectNear(m.row1, drot({0, 1, 0}, {1, 0, 0}, 0.5), 1e-6, "row1");
  expectNear(m.row2, drot({0, 0, 1}, {1, 0, 0}, 0.5), 1e-6, "row2");
}

// Right is normalised first and wins; up then loses its part along right. In the skewed case
// (1,1,0) minus (1,0,0) leaves (0,1,0). A missing right falls back to x, as normalize does.
TEST(FrameFromAxes, OrthonormalFromScaledSkewedAndDegenerateMatrices) {
  struct Case {
    const char* name;
    V3 right, up, at;
    V3 row0, row1, row2;
  } cases[] = {
      {"scaled", {2, 0, 0}, {0, 3, 0}, {0, 0, 4}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {"skewed up", {1, 0, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      // A mirrored at row keeps its own side.
      {"mirrored at", {1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
      // Up parallel to right: fixed fallback (and so no third axis).
      {"up along right", {1, 0, 0}, {2, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 0}, {0, 0, 0}},
      {"no right", {0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    HostMatrix m{};
    m.right = c.right;
    m.up = c.up;
    m.at = c.at;
    m.pos = {7, 8, 9};
    Frame f = frameFromAxes(m);
    expectNear(f.row0, d(c.row0), 1e-6, c.name);
    expectNear(f.row1, d(c.row1), 1e-6, c.name);
    expectNear(f.row2, d(c.row2), 1e-6, c.name);
    // The position must pass through untouched, however the axes are repaired.
    expectNear(f.pos, {7, 8, 9}, 0, c.name);
  }
}

namespace {

// Exact distance from a point to a segment, and the segment distance by a ternary
// search over the first segment (the distance is convex in s).
double pointSeg(D3 p, D3 a, D3 b) {
  D3 ab = sub(b, a);
  double l2 = ddot(ab, ab);
  // Projects p onto the line and clamps to the segment's ends; a segment of zero length uses its
  // start. For p = (3,0,0) and the segment from x = -1 to x = 1, t = 8 / 4 = 2 is clamped to 1 and
  // the distance is 2.
  double t = l2 > 0 ? std::clamp(ddot(sub(p, a), ab) / l2, 0.0, 1.0) : 0.0;
  return dlen(sub(p, add(a, mul(ab, t))));
}
double segSegReference(D3 p0, D3 p1, D3 q0, D3 q1) {
  auto at = [&](double s) { return pointSeg(add(p0, mul(sub(p1, p0), s)), q0, q1); };
  double lo = 0, hi = 1;
  // Each pass keeps two thirds of the interval, so 200 passes shrink it far below double
  // precision. If both probes tie, convexity puts a minimum between them, so dropping either outer
  // third is harmless.
  for (int i = 0; i < 200; ++i) {
    double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
    if (at(m1) < at(m2))
      hi = m2;
    else
      lo = m1;
  }
  // The ends are tried as well, since the closest point often lies at one of them and the search
  // only approaches it.
  return std::min({at(lo), at(0), at(1)});
}

}  // namespace

// Points and parallel segments are included because the usual formula for the closest points of
// two lines divides by a term that vanishes for them. The remaining cases place the nearest points
// inside both segments, at ends, or one of each.
TEST(SegmentDistance, AgreesWithBruteForceIncludingDegenerateAndParallel) {
  struct Case {
    const char* name;
    V3 p0, p1, q0, q1;
  } cases[] = {
      {"crossing", {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}},
      {"skew", {-1, 0, 0}, {1, 0, 0}, {0, -1, 0.5f}, {0, 1, 0.5f}},
      {"two points", {1, 2, 3}, {1, 2, 3}, {4, 6, 3}, {4, 6, 3}},
      {"first a point", {0, 0, 1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}},
      {"second a point", {-1, 0, 0}, {1, 0, 0}, {3, 0, 0}, {3, 0, 0}},
      {"parallel overlapping", {0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {2, 1, 0}},
      {"parallel apart", {0, 0, 0}, {1, 0, 0}, {3, 1, 0}, {4, 1, 0}},
      {"parallel inside", {0, 0, 0}, {2, 0, 0}, {0.5f, 1, 0}, {1, 1, 0}},
      {"antiparallel", {0, 0, 0}, {1, 0, 0}, {2, 0.5f, 0}, {-1, 0.5f, 0}},
      {"collinear apart", {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}},
      {"end to middle", {0, 0, 0}, {0, 0, 1}, {-1, 0.3f, 2}, {1, 0.3f, 2}},
      {"general", {0.1f, -0.4f, 1.7f}, {0.9f, 0.2f, 1.1f}, {-0.3f, 0.5f, 0.4f}, {0.6f, 1.3f, 0.9f}},
      {"limb and bat", {0, 0, 1.2f}, {0, 0.2f, 1.5f}, {0.3f, -0.5f, 1.3f}, {0.35f, 0.6f, 1.35f}},
  };
  for (const Case& c : cases) {
    float got = segSegDistance(c.p0, c.p1, c.q0, c.q1);
    double want = segSegReference(d(c.p0), d(c.p1), d(c.q0), d(c.q1));
    EXPECT_NEAR(got, want, 1e-5) << c.name;
  }
  // Two answers known by hand, independent of the reference search: crossing segments touch, and
  // the points differ by (3, 4, 0), which has length 5.
  EXPECT_FLOAT_EQ(segSegDistance({-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}), 0.f);
  EXPECT_FLOAT_EQ(segSegDistance({1, 2, 3}, {1, 2, 3}, {4, 6, 3}, {4, 6, 3}), 5.f);
}
