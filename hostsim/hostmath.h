#pragma once
// Vectors and matrices of the stand-in, in the game's own layout: a matrix is four rows
// (right, up, at, position) of three floats, each row padded to 16 bytes.
#include <cmath>
#include <cstdint>

namespace hostsim {

struct Vec3 {
  float x = 0, y = 0, z = 0;
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length(Vec3 a) { return std::sqrt(dot(a, a)); }
inline Vec3 unit(Vec3 a) {
  const float l = length(a);
  return l > 1e-9f ? a * (1.0f / l) : Vec3{1, 0, 0};
}

struct Mat {
  Vec3 right;
  std::uint32_t rightW = 0;
  Vec3 up;
  std::uint32_t upW = 0;
  Vec3 at;
  std::uint32_t atW = 0;
  Vec3 pos;
  std::uint32_t posW = 0;
};
static_assert(sizeof(Mat) == 64, "the game's matrices are 64 bytes");

inline Mat identity() {
  Mat m;
  m.right = {1, 0, 0};
  m.up = {0, 1, 0};
  m.at = {0, 0, 1};
  return m;
}
inline Mat translation(Vec3 p) {
  Mat m = identity();
  m.pos = p;
  return m;
}
// A point given in m's own frame, in the world.
inline Vec3 apply(const Mat& m, Vec3 p) { return m.right * p.x + m.up * p.y + m.at * p.z + m.pos; }
inline Vec3 applyDir(const Mat& m, Vec3 d) { return m.right * d.x + m.up * d.y + m.at * d.z; }
// a then b: the frame b given in a's frame, in the world.
inline Mat compose(const Mat& a, const Mat& b) {
  Mat m;
  m.right = applyDir(a, b.right);
  m.up = applyDir(a, b.up);
  m.at = applyDir(a, b.at);
  m.pos = apply(a, b.pos);
  return m;
}
// The inverse of a rotation and translation.
inline Mat rigidInverse(const Mat& a) {
  Mat m;
  m.right = {a.right.x, a.up.x, a.at.x};
  m.up = {a.right.y, a.up.y, a.at.y};
  m.at = {a.right.z, a.up.z, a.at.z};
  m.pos = applyDir(m, a.pos) * -1.0f;
  return m;
}
// A turn by `angle` radians about the unit `axis`.
inline Mat rotation(Vec3 axis, float angle) {
  const float c = std::cos(angle), s = std::sin(angle), t = 1 - c;
  const Vec3 k = unit(axis);
  auto turn = [&](Vec3 v) { return v * c + cross(k, v) * s + k * (dot(k, v) * t); };
  Mat m;
  m.right = turn({1, 0, 0});
  m.up = turn({0, 1, 0});
  m.at = turn({0, 0, 1});
  return m;
}

}  // namespace hostsim
