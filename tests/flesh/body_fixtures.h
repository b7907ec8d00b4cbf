// Small meshes with what a game's character meshes have and the tests' plain capsules lack:
// vertices duplicated along texture and normal seams, sub-meshes of their own materials that
// meet at a welded collar, open boundaries (a head whose neck only tucks into the collar), thin
// parts where one shot reaches several surfaces, and a body standing far out in the world.
//
// Every mesh is built from rings round the z axis like the game's limbs: each ring of vertices
// is one column longer than it needs (the texture seam at angle 0), and a ring can be given
// twice (a seam round the body: two vertices at one point with their own normals, texture
// coordinates and materials on either side). Triangles are wound counter-clockwise from
// outside, rest normals point out, weights are sorted heaviest first.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"
#include "flesh/mesh.h"

namespace fixture {

namespace body {

// One ring of a profile round the z axis.
struct Ring {
  float radial;  // distance from the axis
  float z;
  float nr, nz;                          // the normal's radial and axial parts (made unit)
  float v;                               // texture v of the ring
  bool twice = false;                    // a seam round the body: the ring again, for the band above it
  float nrAbove = 0.0f, nzAbove = 0.0f;  // the second copy's normal, when twice
  float vAbove = 0.0f;                   // the second copy's texture v, when twice
  int16_t matAbove = 0;                  // material of the band above the ring
};

// Skin of a vertex at height z: bone by bone along `joints` (z of the joint between bone i and
// bone i + 1), blended over `blend` metres either side of each joint.
inline void skinAlong(flesh::Vert& v, float z, std::vector<float> const& joints, float blend,
                      int firstBone = 0) {
  int b0 = firstBone, b1 = firstBone;
  float w1 = 0.0f;
  for (std::size_t j = 0; j < joints.size(); ++j) {
    if (z > joints[j] + blend) b0 = b1 = firstBone + static_cast<int>(j) + 1;
    const float t = (z - joints[j] + blend) / (2.0f * blend);
    if (t > 0.0f && t < 1.0f) {
      b0 = firstBone + static_cast<int>(j);
      b1 = b0 + 1;
      w1 = t * t * (3.0f - 2.0f * t);
    }
  }
  detail::setSkin(v, b0, 1.0f - w1, b1, w1);
}

// A surface of revolution from `rings`, bottom to top. `bottomPole` and `topPole` close its ends
// (the pole's z is given); without a pole that end stays open. The texture's u runs once round,
// with the seam column repeated at u = 1; `u0`, `u1` place it in the texture (sub-meshes use
// their own parts). Vertices are appended to `m`; `skin` gives each its bones from its z.
template <class Skin>
inline void lathe(flesh::Mesh& m, std::vector<Ring> const& rings, int segments, bool bottomPole,
                  float bottomZ, bool topPole, float topZ, int16_t firstMat, float u0, float u1, Skin skin) {
  const int cols = segments + 1;
  auto vert = [&](float radial, float z, float nr, float nz, float v, int col) {
    const float a = 2.0f * kPi * static_cast<float>(col % segments) / static_cast<float>(segments);
    const float c = std::cos(a), s = std::sin(a);
    const float len = std::sqrt(nr * nr + nz * nz);
    flesh::Vert out;
    out.rest = out.pos = {radial * c, radial * s, z};
    out.nrm = {nr / len * c, nr / len * s, nz / len};
    out.uv = {u0 + (u1 - u0) * static_cast<float>(col) / static_cast<float>(segments), v};
    skin(out, z);
    m.verts.push_back(out);
    return static_cast<uint32_t>(m.verts.size() - 1);
  };
  // below[i]: the ring's vertices for the band under it, above[i] for the band over it.
  std::vector<std::vector<uint32_t>> below(rings.size()), above(rings.size());
  std::vector<int16_t> bandMat(rings.size(), firstMat);
  int16_t mat = firstMat;
  for (std::size_t i = 0; i < rings.size(); ++i) {
    const Ring& r = rings[i];
    for (int j = 0; j < cols; ++j) below[i].push_back(vert(r.radial, r.z, r.nr, r.nz, r.v, j));
    if (r.twice) {
      for (int j = 0; j < cols; ++j)
        above[i].push_back(vert(r.radial, r.z, r.nrAbove, r.nzAbove, r.vAbove, j));
      mat = r.matAbove;
    } else {
      above[i] = below[i];
    }
    bandMat[i] = mat;
  }
  if (bottomPole) {
    flesh::Vert pole;
    pole.rest = pole.pos = {0.0f, 0.0f, bottomZ};
    pole.nrm = {0.0f, 0.0f, -1.0f};
    pole.uv = {0.5f * (u0 + u1), 0.0f};
    skin(pole, bottomZ);
    m.verts.push_back(pole);
    const uint32_t p = static_cast<uint32_t>(m.verts.size() - 1);
    for (int j = 0; j < segments; ++j) m.tris.push_back({{p, below[0][j + 1], below[0][j]}, firstMat});
  }
  for (std::size_t i = 0; i + 1 < rings.size(); ++i)
    for (int j = 0; j < segments; ++j) {
      const uint32_t a = above[i][j], b = above[i][j + 1], c = below[i + 1][j + 1], d = below[i + 1][j];
      m.tris.push_back({{a, b, d}, bandMat[i]});
      m.tris.push_back({{b, c, d}, bandMat[i]});
    }
  if (topPole) {
    flesh::Vert pole;
    pole.rest = pole.pos = {0.0f, 0.0f, topZ};
    pole.nrm = {0.0f, 0.0f, 1.0f};
    pole.uv = {0.5f * (u0 + u1), 1.0f};
    skin(pole, topZ);
    m.verts.push_back(pole);
    const uint32_t p = static_cast<uint32_t>(m.verts.size() - 1);
    const std::size_t last = rings.size() - 1;
    for (int j = 0; j < segments; ++j)
      m.tris.push_back({{p, above[last][j], above[last][j + 1]}, bandMat[last]});
  }
}

// A chain of bones up the z axis with their rest origins at `origins`.
inline flesh::Skeleton chain(std::vector<float> const& origins) {
  flesh::Skeleton s;
  for (std::size_t i = 0; i < origins.size(); ++i) {
    flesh::Bone b;
    b.id = static_cast<int32_t>(i) + 1;
    b.parent = static_cast<int32_t>(i) - 1;
    b.invBind = translation({0.0f, 0.0f, -origins[i]});
    s.bones.push_back(b);
  }
  return s;
}

inline void materials(flesh::Mesh& m, int count) {
  m.matValue.assign(static_cast<std::size_t>(count), 0xFFFFFFFFu);
  m.matFlag.assign(static_cast<std::size_t>(count), 0);
  m.matTexRef.assign(static_cast<std::size_t>(count), -1);
}

}  // namespace body

// A forearm-sized limb on three bones (joints at 0.2 and 0.4 m) with a texture seam down its
// length and, round it at z = `cuff`, a normal seam where a sleeve's cuff meets the skin: the
// ring is there twice, its two copies with their own normals, texture rows and materials (the
// sleeve, material 0, below; the skin, material 1, above).
inline Rig cuffedLimb(float cuff = 0.215f, int segments = 18) {
  const float radius = 0.045f, length = 0.6f;
  std::vector<body::Ring> rings;
  const int caps = 4;
  for (int k = 1; k <= caps; ++k) {  // the bottom hemisphere
    const float lat = -0.5f * kPi * (1.0f - static_cast<float>(k) / (caps + 1));
    rings.push_back({radius * std::cos(lat), radius + radius * std::sin(lat), std::cos(lat), std::sin(lat),
                     0.02f * static_cast<float>(k)});
  }
  const int along = 26;
  bool cuffMade = false;
  for (int i = 0; i <= along; ++i) {
    const float z = radius + length * static_cast<float>(i) / along;
    if (!cuffMade && z > cuff) {
      // The cuff: the sleeve's edge turns outward, the skin's normal stays level.
      body::Ring r{radius, cuff, 1.0f, -0.6f, 0.3f};
      r.twice = true;
      r.nrAbove = 1.0f;
      r.nzAbove = 0.0f;
      r.vAbove = 0.55f;
      r.matAbove = 1;
      rings.push_back(r);
      cuffMade = true;
      if (std::fabs(z - cuff) < 0.004f) continue;
    }
    rings.push_back({radius, z, 1.0f, 0.0f, 0.1f + 0.8f * static_cast<float>(i) / along});
  }
  for (int k = caps; k >= 1; --k) {  // the top hemisphere
    const float lat = 0.5f * kPi * (1.0f - static_cast<float>(k) / (caps + 1));
    rings.push_back({radius * std::cos(lat), radius + length + radius * std::sin(lat), std::cos(lat),
                     std::sin(lat), 1.0f - 0.02f * static_cast<float>(k)});
  }
  Rig rig;
  rig.skel = body::chain({radius, 0.2f, 0.4f});
  const std::vector<float> joints = {0.2f, 0.4f};
  body::lathe(rig.mesh, rings, segments, true, 0.0f, true, length + 2.0f * radius, 0, 0.0f, 1.0f,
              [&](flesh::Vert& v, float z) { body::skinAlong(v, z, joints, 0.04f); });
  body::materials(rig.mesh, 2);
  rig.mats.assign(rig.skel.bones.size(), Mat{});
  return rig;
}

// Where the bones of the collar body have their rest origins, and where they meet.
struct CollarBody {
  static constexpr float kPelvis = 0.1f, kChest = 0.35f, kNeck = 0.55f, kHead = 0.66f;
  static constexpr float kCollar = 0.56f;  // the welded collar's ring
  static constexpr float kNeckRadius = 0.05f;
};

// A torso and a head on a neck, two sub-meshes: the torso (material 0, bones 0 pelvis and
// 1 chest) narrows to the neck's width at the collar, and the neck and head (material 1, bones
// 2 neck and 3 head) go on from there. With `open` false they meet at one ring given twice (the
// collar welds them into one closed body). With `open` true they do not meet: the torso ends in
// an open collar at 0.58 m, a little wider than the neck, and the neck reaches down inside it
// to an open edge at 0.52 m, as a head mesh tucked into a shirt.
inline Rig collarBody(bool open, int segments = 20) {
  using B = CollarBody;
  const float torso = 0.13f;
  Rig rig;
  rig.skel = body::chain({B::kPelvis, B::kChest, B::kNeck, B::kHead});
  const std::vector<float> joints = {0.3f, B::kCollar + 0.01f, 0.63f};
  auto skin = [&](flesh::Vert& v, float z) { body::skinAlong(v, z, joints, 0.035f); };

  std::vector<body::Ring> lower;  // the torso, bottom to top
  for (int k = 1; k <= 4; ++k) {
    const float lat = -0.5f * kPi * (1.0f - static_cast<float>(k) / 5.0f);
    lower.push_back({torso * std::cos(lat), torso + torso * std::sin(lat), std::cos(lat), std::sin(lat),
                     0.03f * static_cast<float>(k)});
  }
  for (int i = 0; i <= 14; ++i) {
    const float z = torso + (0.47f - torso) * static_cast<float>(i) / 14.0f;
    lower.push_back({torso, z, 1.0f, 0.0f, 0.15f + 0.5f * static_cast<float>(i) / 14.0f});
  }
  // The shoulders round in to the collar.
  const float topZ = open ? 0.58f : B::kCollar;
  const float topR = open ? B::kNeckRadius + 0.006f : B::kNeckRadius;
  for (int k = 1; k <= 4; ++k) {
    const float f = static_cast<float>(k) / 4.0f;
    const float a = 0.5f * kPi * f;
    lower.push_back({topR + (torso - topR) * std::cos(a), 0.47f + (topZ - 0.47f) * std::sin(a), std::cos(a),
                     std::sin(a) + 0.3f, 0.65f + 0.3f * f});
  }
  std::vector<body::Ring> upper;  // the neck and head, bottom to top
  const float neckFrom = open ? 0.52f : B::kCollar;
  for (int i = 0; i <= 4; ++i) {
    const float z = neckFrom + (0.62f - neckFrom) * static_cast<float>(i) / 4.0f;
    upper.push_back({B::kNeckRadius, z, 1.0f, 0.0f, 0.05f + 0.1f * static_cast<float>(i)});
  }
  const float head = 0.1f, headZ = 0.72f;
  for (int k = 1; k <= 8; ++k) {  // the head from its chin to its crown
    const float lat = -0.5f * kPi + kPi * static_cast<float>(k) / 9.0f;
    const float r = head * std::cos(lat);
    if (r < B::kNeckRadius) continue;
    upper.push_back({r, headZ + head * std::sin(lat), std::cos(lat), std::sin(lat),
                     0.5f + 0.05f * static_cast<float>(k)});
  }

  if (open) {
    body::lathe(rig.mesh, lower, segments, true, 0.0f, false, 0.0f, 0, 0.0f, 0.5f, skin);
    body::lathe(rig.mesh, upper, segments, false, 0.0f, true, headZ + head, 1, 0.5f, 1.0f, skin);
  } else {
    // One profile with the collar ring twice, so the two sub-meshes share its positions.
    std::vector<body::Ring> all = lower;
    body::Ring& collar = all.back();
    collar.twice = true;
    collar.nrAbove = 1.0f;
    collar.nzAbove = 0.0f;
    collar.vAbove = 0.02f;
    collar.matAbove = 1;
    all.insert(all.end(), upper.begin() + 1, upper.end());
    body::lathe(rig.mesh, all, segments, true, 0.0f, true, headZ + head, 0, 0.0f, 1.0f, skin);
  }
  body::materials(rig.mesh, 2);
  rig.mats.assign(rig.skel.bones.size(), Mat{});
  return rig;
}

// A thin flap (an ear, a fin) on one bone: a disc `radius` wide and `thickness` thick at its
// middle, round at its rim, with a texture seam; one shot near its middle reaches both faces.
inline Rig flap(float radius = 0.04f, float thickness = 0.005f, int segments = 24) {
  std::vector<body::Ring> rings;
  const int count = 11;
  for (int k = 1; k <= count; ++k) {
    const float lat = -0.5f * kPi + kPi * static_cast<float>(k) / (count + 1);
    const float c = std::cos(lat), s = std::sin(lat);
    // A sphere squashed along z: the normal of the squashed surface, (c, s * radius / half).
    const float half = 0.5f * thickness;
    rings.push_back({radius * c, half * s, c / radius, s / half, static_cast<float>(k) / (count + 1)});
  }
  Rig rig;
  rig.skel = body::chain({0.0f});
  body::lathe(rig.mesh, rings, segments, true, -0.5f * thickness, true, 0.5f * thickness, 0, 0.0f, 1.0f,
              [](flesh::Vert& v, float) { detail::setSkin(v, 0, 1.0f, 0, 0.0f); });
  body::materials(rig.mesh, 1);
  rig.mats.assign(1, Mat{});
  return rig;
}

// Moves the whole posed body by `offset` (every bone's matrix shifted, the vertices posed
// again): a body standing where the game's world puts it, its rest space unchanged.
inline void placeAt(Rig& rig, V3 offset) {
  std::vector<Mat> mats = rig.mats;
  for (Mat& m : mats) m.origin += offset;
  pose(rig, mats);
}

// About 2 km out in the game's world, where a float's step is an eighth of a millimetre.
inline constexpr V3 kFarAway{1830.0f, -905.0f, 21.0f};

}  // namespace fixture
