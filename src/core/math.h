// Small single-precision vector and matrix helpers shared by every subsystem.
// Pure inline functions: no allocation, no global state, safe on any thread, no host
// or platform types (the host's 64-byte node matrix is described here by layout only).
#pragma once

#include <cmath>
#include <cstdint>

namespace vok {

// Metres, Z up.
struct V3 {
  float x, y, z;
};

inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator-(V3 a) { return {-a.x, -a.y, -a.z}; }
inline V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline V3 operator*(float s, V3 a) { return {a.x * s, a.y * s, a.z * s}; }
inline V3& operator+=(V3& a, V3 b) {
  a = a + b;
  return a;
}
inline V3& operator-=(V3& a, V3 b) {
  a = a - b;
  return a;
}
inline V3& operator*=(V3& a, float s) {
  a = a * s;
  return a;
}

inline float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

}  // namespace vok

// The host's node matrix as it lies in memory: rows right, up, at and position, each of
// three floats and a fourth word that nothing here reads.
struct HostMatrix {
  vok::V3 right;
  std::uint32_t rightW;
  vok::V3 up;
  std::uint32_t upW;
  vok::V3 at;
  std::uint32_t atW;
  vok::V3 pos;
  std::uint32_t posW;
};
static_assert(sizeof(HostMatrix) == 64, "host node matrices are 64 bytes");

// Twelve floats: three axis rows and a position.
struct Frame {
  vok::V3 row0, row1, row2, pos;
};
static_assert(sizeof(Frame) == 12 * sizeof(float), "a frame is twelve floats");

// Nine floats, three rows.
struct Mat3 {
  vok::V3 row0, row1, row2;
};
static_assert(sizeof(Mat3) == 9 * sizeof(float), "a 3x3 matrix is nine floats");

// w, x, y, z.
struct Quat {
  float w, x, y, z;
};

// Below this length a vector has no usable direction.
constexpr float kMathDirEps = 1e-6f;  // m, a vector's length
// Squared-length floor of the segment distance (degenerate segment or parallel pair).
constexpr float kMathSegEps = 1e-8f;  // m2, a squared length

inline float vecLength(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }
inline float vecLength(vok::V3 v) { return vecLength(v.x, v.y, v.z); }

inline vok::V3 normalize(float x, float y, float z) {
  float len = vecLength(x, y, z);
  if (len > kMathDirEps) return {x / len, y / len, z / len};
  return {1.f, 0.f, 0.f};
}
inline vok::V3 normalize(vok::V3 v) { return normalize(v.x, v.y, v.z); }

inline vok::V3 mulMat3Vec(const Mat3& m, vok::V3 v) { return m.row0 * v.x + m.row1 * v.y + m.row2 * v.z; }

// A world direction expressed in the frame's axes.
inline vok::V3 mulMat3ColVec(const Frame& f, vok::V3 v) {
  return {vok::dot(f.row0, v), vok::dot(f.row1, v), vok::dot(f.row2, v)};
}

// A direction given in the frame's axes carried back to the world.
inline vok::V3 mulMat3TVec(const Frame& f, vok::V3 v) { return f.row0 * v.x + f.row1 * v.y + f.row2 * v.z; }

// Frame b expressed in frame a.
inline Frame relMatrix(const Frame& a, const Frame& b) {
  Frame r;
  r.row0 = mulMat3ColVec(a, b.row0);
  r.row1 = mulMat3ColVec(a, b.row1);
  r.row2 = mulMat3ColVec(a, b.row2);
  r.pos = mulMat3ColVec(a, b.pos - a.pos);
  return r;
}

// A world direction into the matrix's own axes.
inline vok::V3 mulMat4Vec(const HostMatrix& m, vok::V3 v) {
  return {vok::dot(m.right, v), vok::dot(m.up, v), vok::dot(m.at, v)};
}

// A direction out of the matrix's axes into the world.
inline vok::V3 mulMat4TVec(const HostMatrix& m, vok::V3 v) { return m.right * v.x + m.up * v.y + m.at * v.z; }

inline vok::V3 transformPoint(const HostMatrix& m, vok::V3 p) {
  return m.right * p.x + m.up * p.y + m.at * p.z + m.pos;
}

// Carries a point and a direction given in the matrix's space; the direction comes out
// unit length even when the matrix is scaled.
inline void transformPointDir(const HostMatrix& m, vok::V3 p, vok::V3 d, vok::V3& point, vok::V3& dir) {
  point = transformPoint(m, p);
  vok::V3 e = transformPoint(m, p + d) - point;
  float len = vecLength(e);
  dir = len > kMathDirEps ? e * (1.f / len) : vok::V3{1.f, 0.f, 0.f};
}

// The rotation taking the unit x, y, z vectors onto the rows X, Y, Z.
inline Quat quatFromMatrix(vok::V3 X, vok::V3 Y, vok::V3 Z) {
  const float m00 = X.x, m01 = X.y, m02 = X.z;
  const float m10 = Y.x, m11 = Y.y, m12 = Y.z;
  const float m20 = Z.x, m21 = Z.y, m22 = Z.z;
  const float t = m00 + m11 + m22;
  Quat q;
  if (t > 0.f) {
    float s = 2.f * std::sqrt(t + 1.f);
    q = {s / 4.f, (m12 - m21) / s, (m20 - m02) / s, (m01 - m10) / s};
  } else if (m00 > m11 && m00 > m22) {
    float s = 2.f * std::sqrt(1.f + m00 - m11 - m22);
    q = {(m12 - m21) / s, s / 4.f, (m01 + m10) / s, (m02 + m20) / s};
  } else if (m11 > m22) {
    float s = 2.f * std::sqrt(1.f + m11 - m00 - m22);
    q = {(m20 - m02) / s, (m01 + m10) / s, s / 4.f, (m12 + m21) / s};
  } else {
    float s = 2.f * std::sqrt(1.f + m22 - m00 - m11);
    q = {(m01 - m10) / s, (m02 + m20) / s, (m12 + m21) / s, s / 4.f};
  }
  float len = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  // Also catches a NaN from rows that are no rotation at all.
  if (!(len >= kMathDirEps)) return {1.f, 0.f, 0.f, 0.f};
  return {q.w / len, q.x / len, q.y / len, q.z / len};
}

// v turned by the rotation vector r (axis r / |r|, angle |r| radians).
inline vok::V3 rotateAxisAngle(vok::V3 v, vok::V3 r) {
  float theta = vecLength(r);
  if (theta < kMathDirEps) return v;
  vok::V3 k = r * (1.f / theta);
  float c = std::cos(theta), s = std::sin(theta);
  return v * c + vok::cross(k, v) * s + k * (vok::dot(k, v) * (1.f - c));
}

// The rotation by theta about axis as the three turned unit vectors.
inline void rotateFrame(float theta, vok::V3 axis, Mat3& out) {
  vok::V3 k = vecLength(axis) > kMathDirEps ? axis * (1.f / vecLength(axis)) : vok::V3{1.f, 0.f, 0.f};
  vok::V3 r = k * theta;
  out.row0 = rotateAxisAngle({1.f, 0.f, 0.f}, r);
  out.row1 = rotateAxisAngle({0.f, 1.f, 0.f}, r);
  out.row2 = rotateAxisAngle({0.f, 0.f, 1.f}, r);
}

// An orthonormal frame from a host matrix that may be scaled or skewed; the third row
// keeps the side of the matrix's own at row.
inline Frame frameFromAxes(const HostMatrix& m) {
  Frame f;
  f.row0 = normalize(m.right);
  vok::V3 u = m.up - f.row0 * vok::dot(m.up, f.row0);
  float len = vecLength(u);
  f.row1 = len > kMathDirEps ? u * (1.f / len) : vok::V3{1.f, 0.f, 0.f};
  f.row2 = vok::cross(f.row0, f.row1);
  if (vok::dot(f.row2, m.at) < 0.f) f.row2 = -f.row2;
  f.pos = m.pos;
  return f;
}

// Shortest distance between the segments p0-p1 and q0-q1.
inline float segSegDistance(vok::V3 p0, vok::V3 p1, vok::V3 q0, vok::V3 q1) {
  auto clamp01 = [](float x) { return x < 0.f ? 0.f : (x > 1.f ? 1.f : x); };
  vok::V3 d1 = p1 - p0, d2 = q1 - q0, r = p0 - q0;
  float a = vok::dot(d1, d1), e = vok::dot(d2, d2), f = vok::dot(d2, r);
  float s, t;
  if (a < kMathSegEps && e < kMathSegEps) return vecLength(r);
  if (a < kMathSegEps) {
    s = 0.f;
    t = clamp01(f / e);
  } else {
    float c = vok::dot(d1, r);
    if (e < kMathSegEps) {
      t = 0.f;
      s = clamp01(-c / a);
    } else {
      float b = vok::dot(d1, d2);
      float den = a * e - b * b;
      s = den > kMathSegEps ? clamp01((b * f - c * e) / den) : 0.f;
      t = (b * s + f) / e;
      if (t < 0.f) {
        t = 0.f;
        s = clamp01(-c / a);
      } else if (t > 1.f) {
        t = 1.f;
        s = clamp01((b - c) / a);
      }
    }
  }
  return vecLength((p0 + d1 * s) - (q0 + d2 * t));
}
