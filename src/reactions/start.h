#pragma once
// The one way into a reaction for every trigger: a slot is claimed, the ped's skeleton read and
// checked, and either a flinch (the ped keeps its feet) or the ragdoll starts from the ped's
// current pose and motion with the hit's impulse.
#include <cstdint>

#include "core/host/types.h"
#include "core/math.h"

struct PedSlot;
namespace vok {
class Ragdoll;
}

// Weapon codes of the plugin's own triggers; the game's weapon types pass as they are. Codes
// up to kMeleeCodeLast count as melee.
constexpr std::int32_t kCodeKnockedByBody = 0;
constexpr std::int32_t kCodeFire = 37;
constexpr std::int32_t kCodeVehicle = 49;
constexpr std::int32_t kCodeBlast = 51;
constexpr std::int32_t kCodePlayerDrop = 54;
constexpr std::int32_t kMeleeCodeLast = 15;

// Starts a reaction on a live ped. `attacker` is the ped, vehicle or falling weight that hit it
// (or null); `pose` and `matrices`, when given, are a pose to start from and to show at once.
// Returns the slot in physics (fall) or handback (a flinch), or null when no slot was free or
// the skeleton was not usable.
PedSlot* startReaction(CPed* ped, CPed* attacker, std::int32_t weapon, std::int32_t damage,
                       std::int32_t piece, bool dead, bool fall, const vok::V3* pose = nullptr,
                       const HostMatrix* matrices = nullptr);

// The arms stretched out level, wider than 2.6 shoulder widths: the game showing its bare
// bind pose.
bool isTPose(const vok::V3* points);

// The body put down: limp, its start and steps over, at most a little strength.
void forceDown(vok::Ragdoll& r);
