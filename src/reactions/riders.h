#pragma once
// Riders knocked off bikes by a shot or a blow: the damage hook leaves a record of the hit
// (rememberPush), and once per frame each record is watched until the game has put the rider on
// foot with its skeleton where the ped is, or the rider's kept seated pose is thrown from the
// seat along the bike's path; then the physics reaction starts.
#include <cstdint>

#include "core/host/types.h"
#include "core/math.h"
#include "reactions/slots.h"

struct RiderKnockRec {
  CPed* ped = nullptr;  // the rider; null: free
  CPed* attacker = nullptr;
  std::int32_t weapon = 0;
  std::int32_t damage = 0;
  std::int32_t piece = 0;
  vok::V3 dir = {};             // of the hit
  std::uint32_t ms = 0;         // game ms of the hit
  std::int32_t framesOut = 0;   // frames out of any vehicle (0 while in one)
  std::uint32_t lastFrame = 0;  // frame the record was last handled
  vok::V3 knockPos = {};        // the ped's position at the hit
  vok::V3 trackedPos = {};      // its position while it moves sensibly
  std::int32_t waitCount = 0;   // frames waited for a usable pose
  std::uint8_t inSeat = 0;      // the seated pose was kept (savedPose) and the ped hidden
  std::int32_t nodeCount = 0;   // of the ped's skeleton at the hit
  vok::V3 velocity = {};        // the bike's, m/s, at the hit
  CVehicle* vehicle = nullptr;  // the bike
  HostMatrix savedPose[kSlotNodes] = {};
};
constexpr int kRiderKnockCount = 8;
extern RiderKnockRec g_riderKnocks[kRiderKnockCount];

// The pose a seat throw starts from.
extern HostMatrix g_seatThrowPose[kSlotNodes];
