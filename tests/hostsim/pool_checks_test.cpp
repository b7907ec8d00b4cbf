// The pool checks on the game's three pools: which pointers count as a live entity, and
// which states of a pool make every pointer invalid.
#include <functional>
#include <string>

#include "host_access.h"

namespace {

using hostsim::Pool;
using lwtest::HostAccessTest;

// One row per pool, so that the same cases run on all three. The creators are lambdas without
// captures, which convert to plain function pointers and fix the arguments.
struct PoolUnderTest {
  const char* name;
  Pool pool;
  std::uint32_t (*create)();
  void (*free)(std::uint32_t);
};

const PoolUnderTest kPools[] = {
    {"peds", Pool::Peds, [] { return hostsim::createPed(1, 2, hostsim::kRootHeight); }, hostsim::freePed},
    {"vehicles", Pool::Vehicles,
     [] {
       return hostsim::createVehicle(400, {5, 5, 1});
     },
     hostsim::freeVehicle},
    {"objects", Pool::Objects,
     [] {
       return hostsim::createObject(1300, {-3, 0, 0.5f});
     },
     hostsim::freeObject},
};

// Entities made before each case: the first is live, the second freed, the third live.
struct Entities {
  // Made once per pool and shared by all its cases. The third gives the count cases a live entry
  // with others below it.
  std::uint32_t first, freed, third;
};

struct Case {
  const char* what;
  // Arranges the pool (it is put back afterwards) and names the pointer to check.
  std::function<std::uint32_t(const PoolUnderTest&, const Entities&)> pointer;
  // Two expectations, because the ped and vehicle checks refuse a count of 5000 that the object
  // check accepts.
  bool validForPedsAndVehicles;
  bool validForObjects;
};

// The byte offset into the entry array divided by the entry size: an entity two entry sizes above
// the start has index 2.
std::int32_t indexOf(const PoolUnderTest& p, std::uint32_t entity) {
  return static_cast<std::int32_t>((entity - hostsim::poolEntries(p.pool)) / hostsim::poolEntrySize(p.pool));
}

// The first cases vary the pointer and leave the pool alone; the later ones mostly keep a live
// pointer and spoil the pool's count, its global or one of its arrays.
const Case kCases[] = {
    {"a live entry's start", [](const PoolUnderTest&, const Entities& e) { return e.first; }, true, true},
    {"one byte past a live entry's start",
     [](const PoolUnderTest&, const Entities& e) { return e.first + 1; }, false, false},
    {"one byte before a live entry", [](const PoolUnderTest&, const Entities& e) { return e.third - 1; },
     false, false},
    {"a freed entry", [](const PoolUnderTest&, const Entities& e) { return e.freed; }, false, false},
    {"null", [](const PoolUnderTest&, const Entities&) { return 0u; }, false, false},
    {"a whole entry below the array",
     [](const PoolUnderTest& p, const Entities&) {
       // Sits exactly on an entry boundary, so a test of alignment alone would let it through;
       // only the lower bound refuses it.
       return hostsim::poolEntries(p.pool) - hostsim::poolEntrySize(p.pool);
     },
     false, false},
    {"a live entry at the count",
     [](const PoolUnderTest& p, const Entities& e) {
       // Valid indices end one below the count. If the third entity has index 2, a count of 2
       // shuts it out and the 3 of the next case lets it in, though its flag says live both times.
       hostsim::setPoolCount(p.pool, indexOf(p, e.third));
       return e.third;
     },
     false, false},
    {"a live entry just below the count",
     [](const PoolUnderTest& p, const Entities& e) {
       hostsim::setPoolCount(p.pool, indexOf(p, e.third) + 1);
       return e.third;
     },
     true, true},
    {"a pool whose count reads 0",
     [](const PoolUnderTest& p, const Entities& e) {
       hostsim::setPoolCount(p.pool, 0);
       return e.first;
     },
     false, false},
    {"a pool whose count is negative",
     [](const PoolUnderTest& p, const Entities& e) {
       // Read as unsigned, -5 would be a huge count and every index would lie below it.
       hostsim::setPoolCount(p.pool, -5);
       return e.first;
     },
     false, false},
    {"a pool whose count reads 4096",
     [](const PoolUnderTest& p, const Entities& e) {
       // The largest count in the table that the ped and vehicle checks accept.
       hostsim::setPoolCount(p.pool, 4096);
       return e.first;
     },
     true, true},
    // Only the object pool takes any count above 0.
    {"a pool whose count reads 5000",
     [](const PoolUnderTest& p, const Entities& e) {
       hostsim::setPoolCount(p.pool, 5000);
       return e.first;
     },
     false, true},
    {"a null pool",
     [](const PoolUnderTest& p, const Entities& e) {
       // Here the pointer to the pool itself is null, so there is no count or array to read.
       hostsim::setPoolGlobal(p.pool, 0);
       return e.first;
     },
     false, false},
    {"a pool without its entry array",
     [](const PoolUnderTest& p, const Entities& e) {
       // Only the entry array goes; the flags are passed back as they were, so that this case
       // tests one missing array. The next case does the reverse.
       hostsim::setPoolArrays(p.pool, 0, hostsim::poolFlags(p.pool));
       return e.first;
     },
     false, false},
    {"a pool without its flag array",
     [](const PoolUnderTest& p, const Entities& e) {
       hostsim::setPoolArrays(p.pool, hostsim::poolEntries(p.pool), 0);
       return e.first;
     },
     false, false},
};

// Picks the check that belongs to the pool. Objects leaves the switch for the last return, so
// every path returns a value.
bool check(const HostAccessEntries& api, Pool pool, std::uint32_t p) {
  const void* ptr = lwtest::as<void>(p);
  switch (pool) {
    case Pool::Peds: return api.isPedValid(ptr);
    case Pool::Vehicles: return api.isVehicleValid(ptr);
    case Pool::Objects: break;
  }
  return api.isObjectValid(ptr);
}

TEST_F(HostAccessTest, PoolChecksFollowTheEntryRuleOnAllThreePools) {
  for (const PoolUnderTest& p : kPools) {
    const Entities e = {p.create(), p.create(), p.create()};
    ASSERT_TRUE(e.first && e.freed && e.third);
    p.free(e.freed);
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(p.name) + ": " + c.what);
      // Must run before the check, since the call also arranges the pool.
      const std::uint32_t pointer = c.pointer(p, e);
      const bool want = p.pool == Pool::Objects ? c.validForObjects : c.validForPedsAndVehicles;
      EXPECT_EQ(check(*api_, p.pool, pointer), want);
      // Undoes the case's change to the pool, so that the next case starts from an intact one.
      hostsim::restorePools();
    }
  }
}

// Every pointer here is live in its own pool, so a refusal can only come from asking the wrong
// one.
TEST_F(HostAccessTest, EachCheckLooksOnlyAtItsOwnPool) {
  const std::uint32_t ped = hostsim::createPed(0, 0, 1);
  const std::uint32_t vehicle = hostsim::createVehicle(400, {0, 0, 1});
  const std::uint32_t object = hostsim::createObject(1300, {0, 0, 1});
  EXPECT_FALSE(api_->isVehicleValid(lwtest::as<void>(ped)));
  EXPECT_FALSE(api_->isObjectValid(lwtest::as<void>(vehicle)));
  EXPECT_FALSE(api_->isPedValid(lwtest::as<void>(object)));
}

// A pointer kept while its entity was freed and another took the entry is live again: the
// pool cannot tell, which is why kept pointers are checked every frame, not only once.
TEST_F(HostAccessTest, AFreedPedIsInvalidUntilItsEntryIsTakenAgain) {
  const std::uint32_t kept = hostsim::createPed(3, 3, 1);
  ASSERT_TRUE(api_->isPedValid(lwtest::as<void>(kept)));
  hostsim::freePed(kept);
  EXPECT_FALSE(api_->isPedValid(lwtest::as<void>(kept)));
  const std::uint32_t next = hostsim::createPed(8, 8, 1);
  // Fatal, because the last check means something only if the new ped really took the old entry.
  ASSERT_EQ(next, kept) << "the stand-in reuses the first free entry";
  EXPECT_TRUE(api_->isPedValid(lwtest::as<void>(kept)));
}

}  // namespace
