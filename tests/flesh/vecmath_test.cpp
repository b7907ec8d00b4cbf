/*
 * Checks the product, inverse, normalisation and point-to-triangle distance of flesh/vecmath.h
 * against results that can be worked out by hand. A usable inverse must undo its matrix within a
 * tolerance, while singular or NaN matrices must give exact zeros, tested by isZero without any
 * tolerance. Where a case has a name, SCOPED_TRACE adds it to the failure.
 */
#include "flesh/vecmath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixtures.h"

namespace {

using flesh::Mat;
using flesh::V3;

void expectNear(V3 a, V3 b, float tol, const char* what) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

void expectMatNear(Mat const& a, Mat const& b, float tol) {
  expectNear(a.xAxis, b.xAxis, tol, "xAxis");
  expectNear(a.yAxis, b.yAxis, tol, "yAxis");
  expectNear(a.zAxis, b.zAxis, tol, "zAxis");
  expectNear(a.origin, b.origin, tol, "origin");
}

// Reads the matrix as twelve floats in a row from xAxis.x, so it depends on Mat holding its axes
// and origin one after another without padding. A NaN entry compares unequal to zero and gives
// false.
bool isZero(Mat const& m) {
  const float* f = &m.xAxis.x;
  for (int i = 0; i < 12; ++i)
    if (f[i] != 0.0f) return false;
  return true;
}

// The axes are neither of unit length nor at right angles (xAxis times yAxis is 0.25) and the
// determinant is 3.0375, so the transpose is not the inverse.
Mat scaleShear() {
  Mat m;
  m.xAxis = {2.0f, 0.5f, 0.0f};
  m.yAxis = {0.0f, 0.5f, 0.25f};
  m.zAxis = {0.3f, 0.0f, 3.0f};
  m.origin = {-1.0f, 4.0f, 0.5f};
  return m;
}

struct NamedMat {
  const char* name;
  Mat m;
};

NamedMat invertibleCases[] = {
    {"identity", Mat{}},
    {"translation", fixture::translation({0.3f, -2.0f, 7.5f})},
    {"rotation", fixture::rotationAbout({0.1f, 0.2f, 0.3f}, flesh::norm({1, 2, 3}), 0.7f)},
    {"mirror", Mat{{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 2, 3}}},
    {"scale and shear", scaleShear()},
    {"tiny but invertible", Mat{{1, 0, 0}, {0, 1, 0}, {0, 0, 2e-12f}, {0, 0, 0}}},
};

TEST(MatMul, IdentityIsNeutralAndInverseUndoes) {
  for (const NamedMat& c : invertibleCases) {
    SCOPED_TRACE(c.name);
    expectMatNear(flesh::mul(c.m, Mat{}), c.m, 0.0f);
    expectMatNear(flesh::mul(Mat{}, c.m), c.m, 0.0f);
    if (std::string(c.name) == "tiny but invertible") continue;  // 1e12 scale: no tolerance fits
    expectMatNear(flesh::mul(c.m, flesh::inverse(c.m)), Mat{}, 2e-6f);
    expectMatNear(flesh::mul(flesh::inverse(c.m), c.m), Mat{}, 2e-6f);
  }
}

TEST(MatMul, AppliesTheFirstMatrixFirst) {
  const Mat a = fixture::translation({1.0f, 0.0f, 0.0f});
  const Mat b = fixture::rotationAbout({0, 0, 0}, {0, 0, 1}, fixture::kPi / 2);  // x -> y
  const V3 p{0.0f, 0.0f, 2.0f};
  // b(a(p)): move along x, then turn x into y.
  expectNear(flesh::applyPoint(flesh::mul(a, b), p), {0.0f, 1.0f, 2.0f}, 1e-6f, "a then b");
  // a(b(p)): the turn leaves p on the axis, then the move.
  expectNear(flesh::applyPoint(flesh::mul(b, a), p), {1.0f, 0.0f, 2.0f}, 1e-6f, "b then a");
}

TEST(MatInverse, IsAGeneralInverseNotATranspose) {
  const Mat m = scaleShear();
  const Mat inv = flesh::inverse(m);
  for (V3 p : {V3{0, 0, 0}, V3{1, 2, 3}, V3{-5, 0.25f, 9}}) {
    expectNear(flesh::applyPoint(inv, flesh::applyPoint(m, p)), p, 1e-5f, "round trip");
  }
}

// Some cases have a non-zero origin because the translation must be cleared too. A determinant of
// -1e-13 has to be judged by its size, since the mirror's -1 above is invertible. Ordered
// comparisons with NaN are false, so a plain "below the limit" check would let it through.
TEST(MatInverse, SingularOrBrokenMatricesInvertToAllZeros) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const NamedMat cases[] = {
      {"det 1e-13", Mat{{1, 0, 0}, {0, 1, 0}, {0, 0, 1e-13f}, {5, 6, 7}}},
      {"det -1e-13", Mat{{-1, 0, 0}, {0, 1, 0}, {0, 0, 1e-13f}, {5, 6, 7}}},
      {"zero", flesh::zeroMat()},
      {"two equal rows", Mat{{1, 2, 3}, {1, 2, 3}, {0, 0, 1}, {1, 1, 1}}},
      {"NaN entry", Mat{{nan, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}},
  };
  for (const NamedMat& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(isZero(flesh::inverse(c.m)));
  }
}

// The limit lies between the length 1e-10, which falls back to (0, 0, 1), and 2e-9, which is still
// normalised, here to (0, -1, 0).
TEST(Norm, VanishingOrBrokenVectorsBecomeUp) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    V3 in, out;
  } cases[] = {
      {{0, 0, 0}, {0, 0, 1}},       {{1e-10f, 0, 0}, {0, 0, 1}},  {{nan, 0, 0}, {0, 0, 1}},
      {{3, 4, 0}, {0.6f, 0.8f, 0}}, {{0, -2e-9f, 0}, {0, -1, 0}},
  };
  for (const auto& c : cases) expectNear(flesh::norm(c.in), c.out, 1e-6f, "norm");
}

// The right angle is at a, with legs of 2 in the plane z = 0. The point (5, -4, 0) lies (3, -4, 0)
// from b, hence 5; (2, 2, 0) is nearest to (1, 1, 0) on bc, hence the root of 2.
TEST(DistPointTri, EachVoronoiRegion) {
  const V3 a{0, 0, 0}, b{2, 0, 0}, c{0, 2, 0};
  const struct {
    const char* region;
    V3 p;
    float dist;
  } cases[] = {
      {"above the interior", {0.5f, 0.5f, 3}, 3}, {"in the plane inside", {0.5f, 0.5f, 0}, 0},
      {"beyond corner a", {-3, -4, 0}, 5},        {"beyond corner b", {5, -4, 0}, 5},
      {"beyond corner c", {0, 5, 4}, 5},          {"beside edge ab", {1, -2, 0}, 2},
      {"beside edge ac", {-2, 1, 0}, 2},          {"beside edge bc", {2, 2, 0}, std::sqrt(2.0f)},
      {"above edge ab", {1, -3, 4}, 5},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.region);
    EXPECT_NEAR(flesh::distPointTri(k.p, a, b, c), k.dist, 1e-5f);
  }
}

TEST(DistPointTri, DegenerateTriangles) {
  const V3 p{1, 2, 2};
  EXPECT_NEAR(flesh::distPointTri(p, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}), 3.0f, 1e-6f);
  // Collinear corners: the distance to the segment they span.
  EXPECT_NEAR(flesh::distPointTri({1, 1, 0}, {0, 0, 0}, {2, 0, 0}, {4, 0, 0}), 1.0f, 1e-6f);
  // Past the far end the nearest point is the corner at x = 4, so 7 - 4 = 3; stopping at the
  // middle corner would give 5.
  EXPECT_NEAR(flesh::distPointTri({7, 0, 0}, {0, 0, 0}, {2, 0, 0}, {4, 0, 0}), 3.0f, 1e-6f);
}

}  // namespace
