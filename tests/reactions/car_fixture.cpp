/*
 * Gets the plugin's entry table through an exported symbol and reads the spy's records and the air
 * drops through that pointer, so SetUp has to succeed before they are queried.
 */
#include "car_fixture.h"

#include "blood/blood_ops.h"

namespace rxtest {

void CarTest::SetUp() {
  ReactionTest::SetUp();
  // A fatal failure in the base SetUp only returns from that function, so it has to be checked
  // here.
  if (HasFatalFailure()) return;
  using Entry = const CarEntries* (*)();
  const auto entry = reinterpret_cast<Entry>(hostsim::pluginSymbol("lwTestCars"));
  ASSERT_NE(entry, nullptr);
  cars_ = entry();
  clearRequests();
}

std::uint32_t CarTest::carAt(std::uint32_t ped, hostsim::VehicleModel kind, float d, float speed,
                             float beyond) {
  const hostsim::Vec3 p = hostsim::entityPosition(ped);
  // Heading 0 faces +y; a quarter turn the other way faces +x.
  const std::uint32_t car = hostsim::spawnVehicle(kind, p.x - d, p.y, -kPi / 2);
  // The drive target takes the car's own height, not the ped's.
  const hostsim::Vec3 at = hostsim::entityPosition(car);
  hostsim::drive(car, {{{p.x + beyond, p.y, at.z}, speed}});
  // Move speed is per 1/50 s: 10 m/s becomes 0.2.
  hostsim::setMoveSpeed(car, {speed / 50.0f, 0, 0});
  return car;
}

std::vector<SpyRequest> CarTest::requests(SpyKind kind) const {
  std::vector<SpyRequest> out;
  // A count above kSpyRecordCount is clamped to keep the loop inside the array.
  const int n = cars_->spy->count < kSpyRecordCount ? cars_->spy->count : kSpyRecordCount;
  for (int i = 0; i < n; ++i) {
    if (cars_->spy->records[i].kind == kind) out.push_back(cars_->spy->records[i]);
  }
  return out;
}

int CarTest::activeDrops() const {
  int n = 0;
  for (int i = 0; i < kAirDropCount; ++i) n += cars_->airDrops[i].active ? 1 : 0;
  return n;
}

hostsim::Vec3 positionOf(std::uint32_t entity) { return hostsim::entityPosition(entity); }

}  // namespace rxtest
