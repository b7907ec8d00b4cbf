/*
 * Fires rounds at a ped as it is posed now. traceShot finds the nearest skin triangle on the line
 * and turns the bone there into a body piece; gameShot passes that hit to the game as an impact
 * and then as damage. The weapon and hit records are shared buffers refilled for each shot, so
 * shots must not overlap.
 */
#include "shots.h"

#include <cmath>
#include <cstring>

#include "clumps.h"
#include "humanoid.h"
#include "layout.h"
#include "memory.h"
#include "picture.h"
#include "world.h"

namespace hostsim {
namespace {

constexpr std::uint32_t kEntityArmour = 0x548;
constexpr std::uint32_t kHitPoint = 0x0;
constexpr std::uint32_t kHitNormal = 0x10;
constexpr std::uint32_t kHitPiece = 0x25;
constexpr std::uint32_t kHitRecordSize = 0x2C;

// The game's records of a round in flight: the shooter's weapon when there is one, else one of
// the world's, and the collision record of its hit.
alignas(4) std::uint8_t g_worldWeapon[layout::kPedWeaponSize];
alignas(4) std::uint8_t g_hitRecord[kHitRecordSize];

// Bones outside the listed ranges count as torso: 33 is the left arm, while 3 falls through to the
// torso.
std::int32_t pieceOfBone(std::int32_t id) {
  if ((id >= 5 && id <= 8)) return kPieceHead;
  if (id >= 31 && id <= 35) return kPieceLeftArm;
  if (id >= 21 && id <= 25) return kPieceRightArm;
  if (id >= 41 && id <= 44) return kPieceLeftLeg;
  if (id >= 51 && id <= 54) return kPieceRightLeg;
  if (id == 1 || id == 2) return kPiecePelvis;
  return kPieceTorso;
}

}  // namespace

ShotHit traceShot(std::uint32_t ped, Vec3 from, Vec3 to) {
  ShotHit best;
  SkinnedGeometry g;
  const std::vector<Vec3> p = skinnedPositions(ped);
  if (p.empty() || !readSkinnedGeometry(pedGeometry(ped), &g)) return best;
  const Vec3 d = to - from;
  float bestT = 1.0f;
  for (int t = 0; t < g.triangleCount; ++t) {
    // Each triangle takes four 16-bit words, of which the first three are corners: triangle 2
    // starts at word 8.
    const std::uint16_t* tri = g.triangles + 4 * t;
    if (tri[0] >= p.size() || tri[1] >= p.size() || tri[2] >= p.size()) continue;
    const Vec3 a = p[tri[0]], e1 = p[tri[1]] - a, e2 = p[tri[2]] - a;
    const Vec3 pv = cross(d, e2);
    const float det = dot(e1, pv);
    // A line parallel to the triangle, or a triangle without area, gives a determinant near zero
    // and would spoil the division below.
    if (std::fabs(det) < 1e-12f) continue;
    const float inv = 1.0f / det;
    const Vec3 tv = from - a;
    const float u = dot(tv, pv) * inv;
    if (u < 0 || u > 1) continue;
    const Vec3 qv = cross(tv, e1);
    const float v = dot(d, qv) * inv;
    if (v < 0 || u + v > 1) continue;
    const float s = dot(e2, qv) * inv;
    // s is the fraction of the way from `from` to `to`: on a 10 m line, 0.3 is a hit at 3 m.
    // Starting bestT at 1 drops hits at or beyond the end, and lowering it keeps the nearest.
    if (s <= 0 || s >= bestT) continue;
    bestT = s;
    best.hit = true;
    best.point = from + d * s;
    Vec3 n = unit(cross(e1, e2));
    // Triangles are hit from either side, so the normal is turned to face back along the round.
    if (dot(n, d) > 0) n = n * -1.0f;
    best.normal = n;
    // The corner's heaviest bone decides the piece.
    const int corner = tri[0];
    // Only the first corner is looked at, and equal weights keep the lower slot: 0.4, 0.4, 0.2, 0
    // gives slot 0.
    int slot = 0;
    for (int k = 1; k < 4; ++k) {
      if (g.weights[4 * corner + k] > g.weights[4 * corner + slot]) slot = k;
    }
    best.node = g.boneIndices[4 * corner + slot];
  }
  if (best.hit) {
    const Humanoid& h = humanoid();
    const std::int32_t id =
        best.node >= 0 && best.node < static_cast<int>(h.bones.size()) ? h.bones[best.node].id : 3;
    best.piece = pieceOfBone(id);
  }
  return best;
}

ShotHit gameShot(std::uint32_t shooter, std::uint32_t victim, std::int32_t weapon, Vec3 from, Vec3 to,
                 std::int32_t damage) {
  const ShotHit hit = traceShot(victim, from, to);
  // A miss ends here, before the shooter's weapon or the game is touched.
  if (!hit.hit) return hit;
  std::uint32_t record = addressOf(g_worldWeapon);
  if (shooter) {
    setPedWeapon(shooter, weapon);
    record = shooter + layout::kPedWeapons;
  } else {
    std::memset(g_worldWeapon, 0, sizeof g_worldWeapon);
    std::memcpy(g_worldWeapon, &weapon, 4);
  }
  std::memset(g_hitRecord, 0, sizeof g_hitRecord);
  std::memcpy(g_hitRecord + kHitPoint, &hit.point, 12);
  std::memcpy(g_hitRecord + kHitNormal, &hit.normal, 12);
  g_hitRecord[kHitPiece] = static_cast<std::uint8_t>(hit.piece);
  const float start[3] = {from.x, from.y, from.z};
  const float end[3] = {to.x, to.y, to.z};
  // The impact goes first and the damage second, both with the piece traced before either could
  // change the body.
  gameBulletImpact(record, shooter, victim, start, end, addressOf(g_hitRecord), 0);
  gameDamage(victim, shooter, weapon, damage, hit.piece, 0);
  return hit;
}

Vec3 bonePosition(std::uint32_t ped, std::int32_t boneId) {
  const int node = nodeOfBone(ped, boneId);
  // A ped without that bone answers with its own position, so the caller cannot tell the two
  // apart.
  return node >= 0 ? nodeMatrix(ped, node).pos : entityPosition(ped);
}

void setPedArmour(std::uint32_t ped, float armour) { writeHost<float>(ped + kEntityArmour, armour); }

void setPedModel(std::uint32_t ped, std::uint16_t model) {
  writeHost<std::uint16_t>(ped + layout::kEntityModelIndex, model);
}

}  // namespace hostsim
