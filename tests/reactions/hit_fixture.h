#pragma once
// The reaction fixture with the plugin's hit entries at hand: the injuries, the disarm and the
// hit-stop, the stability model and the hit impulses, and what the gore pipeline was asked.
#include <cstdint>
#include <vector>

#include "gore/fractures.h"
#include "core/request_spy.h"
#include "reaction_fixture.h"
#include "reactions/damage_hook.h"
#include "reactions/disarm.h"
#include "reactions/hit_testhooks.h"
#include "reactions/injuries.h"
#include "reactions/stability.h"

namespace rxtest {

class HitTest : public ReactionTest {
 protected:
  void SetUp() override;

  // A melee or gun hit on the ped as the game's damage routine gets it.
  void hit(std::uint32_t victim, std::uint32_t attacker, std::int32_t weapon, std::int32_t damage,
           std::int32_t piece) {
    hostsim::gameDamage(victim, attacker, weapon, damage, piece, 0);
  }
  // The requests of one kind the plugin made of the gore pipeline and the blood effects, in order.
  std::vector<SpyRequest> requests(SpyKind kind) const;
  // The fracture record of the ped and bone; null when none.
  const FractureRec* fractureOf(std::uint32_t ped, std::int32_t bone) const;
  const BoneSpringRec* springsOf(std::uint32_t ped) const;

  const HitEntries* hits_ = nullptr;
};

}  // namespace rxtest
