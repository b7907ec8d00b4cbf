// Small vector and affine-matrix arithmetic shared by every mesh operation of the library.
//
// Single precision throughout. Matrices use the row-vector convention: a point p maps to
// p.x * xAxis + p.y * yAxis + p.z * zAxis + origin, so products read left to right in the
// order the transforms are applied.
#pragma once

#include <cmath>

namespace flesh {

struct V2 {
  float x = 0.0f;
  float y = 0.0f;
};

struct V3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};

inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator-(V3 a) { return {-a.x, -a.y, -a.z}; }
inline V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline V3 operator*(float s, V3 a) { return {a.x * s, a.y * s, a.z * s}; }
inline V3& operator+=(V3& a, V3 b) { return a = a + b; }
inline V3& operator-=(V3& a, V3 b) { return a = a - b; }
inline V3& operator*=(V3& a, float s) { return a = a * s; }

inline V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
inline V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
inline V2 operator*(V2 a, float s) { return {a.x * s, a.y * s}; }
inline V2 operator*(float s, V2 a) { return {a.x * s, a.y * s}; }

inline float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float length(V3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// True when all three coordinates are finite numbers.
inline bool isFinite(V3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Unit vector along v. Anything not longer than 1e-9 (a NaN length included) becomes (0, 0, 1),
// so callers never divide by a vanishing length.
inline V3 norm(V3 v) {
  const float len = length(v);
  if (len > 1e-9f) return v * (1.0f / len);
  return {0.0f, 0.0f, 1.0f};
}

// Affine 3x4 matrix; default-constructed it is the identity.
struct Mat {
  V3 xAxis{1.0f, 0.0f, 0.0f};
  V3 yAxis{0.0f, 1.0f, 0.0f};
  V3 zAxis{0.0f, 0.0f, 1.0f};
  V3 origin{0.0f, 0.0f, 0.0f};
};

// The all-zero matrix: what a singular matrix inverts to, and the start of a weighted blend.
inline Mat zeroMat() { return Mat{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}; }

// The 3x3 part of m applied to the direction d.
inline V3 applyDir(Mat const& m, V3 d) { return d.x * m.xAxis + d.y * m.yAxis + d.z * m.zAxis; }

// m applied to the point p.
inline V3 applyPoint(Mat const& m, V3 p) { return applyDir(m, p) + m.origin; }

// Determinant of the 3x3 part, expanded along the first row.
inline float det3(Mat const& m) {
  const V3 x = m.xAxis, y = m.yAxis, z = m.zAxis;
  return x.x * (y.y * z.z - y.z * z.y) - x.y * (y.x * z.z - y.z * z.x) + x.z * (y.x * z.y - y.y * z.x);
}

// Accumulates w * m into acc, all twelve numbers.
inline void addScaled(Mat& acc, Mat const& m, float w) {
  acc.xAxis += m.xAxis * w;
  acc.yAxis += m.yAxis * w;
  acc.zAxis += m.zAxis * w;
  acc.origin += m.origin * w;
}

// The matrix that applies a first, then b (the product a * b in the row-vector convention).
inline Mat mul(Mat const& a, Mat const& b) {
  return Mat{applyDir(b, a.xAxis), applyDir(b, a.yAxis), applyDir(b, a.zAxis), applyPoint(b, a.origin)};
}

// Affine inverse by the adjugate, so it also undoes scale and shear. A matrix whose
// determinant is not above 1e-12 in size (or is not a number) gives the all-zero matrix,
// origin included, rather than a matrix full of infinities.
inline Mat inverse(Mat const& m) {
  const float det = det3(m);
  if (!(std::fabs(det) > 1e-12f)) return zeroMat();
  const float r = 1.0f / det;
  const V3 x = m.xAxis, y = m.yAxis, z = m.zAxis;
  Mat out;
  out.xAxis = {(y.y * z.z - y.z * z.y) * r, (x.z * z.y - x.y * z.z) * r, (x.y * y.z - x.z * y.y) * r};
  out.yAxis = {(y.z * z.x - y.x * z.z) * r, (x.x * z.z - x.z * z.x) * r, (x.z * y.x - x.x * y.z) * r};
  out.zAxis = {(y.x * z.y - y.y * z.x) * r, (x.y * z.x - x.x * z.y) * r, (x.x * y.y - x.y * y.x) * r};
  const V3 o = m.origin;
  out.origin = -(o.x * out.xAxis + o.y * out.yAxis + o.z * out.zAxis);
  return out;
}

// Euclidean distance from p to the nearest point of the triangle abc, by the Voronoi-region
// closest-point test. The regions are tried in a fixed order, so a degenerate triangle still
// gets the answer of the first region that matches.
inline float distPointTri(V3 p, V3 a, V3 b, V3 c) {
  const V3 ab = b - a, ac = c - a, ap = p - a;
  const float d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0.0f && d2 <= 0.0f) return length(p - a);

  const V3 bp = p - b;
  const float d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0.0f && d4 <= d3) return length(p - b);

  const float vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) return length(p - (a + ab * (d1 / (d1 - d3))));

  const V3 cp = p - c;
  const float d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0.0f && d5 <= d6) return length(p - c);

  const float vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) return length(p - (a + ac * (d2 / (d2 - d6))));

  const float va = d3 * d6 - d5 * d4;
  if (va <= 0.0f && d4 - d3 >= 0.0f && d5 - d6 >= 0.0f)
    return length(p - (b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)))));

  const float s = 1.0f / (va + vb + vc);
  return length(p - (a + ab * (vb * s) + ac * (vc * s)));
}

}  // namespace flesh
