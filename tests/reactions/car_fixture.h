#pragma once
// The reaction fixture with the plugin's vehicle, blast and fall entries at hand, and the
// helpers their tests share: a car sent at a ped, the requests the plugin made of the gore
// pipeline and the blood effects, and the test's answers to them.
#include <cstdint>
#include <vector>

#include "core/request_spy.h"
#include "reaction_fixture.h"

namespace rxtest {

constexpr float kKmh = 3.6f;

class CarTest : public ReactionTest {
 protected:
  void SetUp() override;

  // A car of the kind `d` metres from the ped on its -x side, facing +x and driving at `speed`
  // m/s through where the ped stands, and on for `beyond` metres.
  std::uint32_t carAt(std::uint32_t ped, hostsim::VehicleModel kind, float d, float speed, float beyond = 10);

  // The requests of a kind noted since the last clearRequests.
  std::vector<SpyRequest> requests(SpyKind kind) const;
  int requestCount(SpyKind kind) const { return static_cast<int>(requests(kind).size()); }
  void clearRequests() const { cars_->spy->count = 0; }
  // The gore pipeline or the blood effects answer every request of the kind with `answer`.
  void answer(SpyKind kind, std::int32_t value) const { cars_->spy->answers[static_cast<int>(kind)] = value; }

  // Drops in the air that are active.
  int activeDrops() const;

  const CarEntries* cars_ = nullptr;
};

// A matrix's position.
hostsim::Vec3 positionOf(std::uint32_t entity);

}  // namespace rxtest
