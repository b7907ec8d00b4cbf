#pragma once
// Rounds as the game fires them: the line of the shot is tested against the victim's skinned
// mesh as its skeleton poses it, and the round that strikes it goes through the game's
// bullet-impact routine (the shooter's weapon record, the collision record with the hit point and
// the body piece) and then the damage routine, as the game calls them. And what a round meets:
// the ped's armour and the models that wear armour of their own.
#include <cstdint>

#include "hostmath.h"

namespace hostsim {

// The game's body pieces.
constexpr std::int32_t kPieceTorso = 3;
constexpr std::int32_t kPiecePelvis = 4;
constexpr std::int32_t kPieceLeftArm = 5;
constexpr std::int32_t kPieceRightArm = 6;
constexpr std::int32_t kPieceLeftLeg = 7;
constexpr std::int32_t kPieceRightLeg = 8;
constexpr std::int32_t kPieceHead = 9;

struct ShotHit {
  bool hit = false;
  Vec3 point;
  Vec3 normal;             // of the struck triangle, toward the shooter
  std::int32_t piece = 0;  // of the bone the struck triangle follows most
  int node = -1;
};

// Where the line from `from` to `to` first meets the ped's posed mesh.
ShotHit traceShot(std::uint32_t ped, Vec3 from, Vec3 to);

// A round of `weapon` from the shooter (0: the world) along the line, with the damage the game
// gives it: when it meets the victim's mesh, the bullet impact and then the damage, the piece
// from where it struck. Nothing reaches the game's routines when it misses.
ShotHit gameShot(std::uint32_t shooter, std::uint32_t victim, std::int32_t weapon, Vec3 from, Vec3 to,
                 std::int32_t damage);

// The world position of the ped's node with that bone id (its skeleton as posed now).
Vec3 bonePosition(std::uint32_t ped, std::int32_t boneId);

// What the ped wears: armour points (the game's float at +0x548) and the model it is made of.
void setPedArmour(std::uint32_t ped, float armour);
void setPedModel(std::uint32_t ped, std::uint16_t model);

}  // namespace hostsim
