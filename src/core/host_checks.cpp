/*
 * Judges a kept pointer by address arithmetic and the pool's own bookkeeping, without ever reading
 * through it. The three pool checks share one routine and differ only in pool, entry size and
 * count rule; the memory check asks the system instead. A true answer from a pool check says that
 * the slot is taken now, not that it still holds the same entity.
 */
#include "core/host_checks.h"

#include <cstdint>

#include "core/host/access.h"
#include "platform/win32.h"

namespace {

enum class CountRule { upTo4096, anyPositive };

bool poolHolds(const void* pool, std::uint32_t entrySize, CountRule rule, const void* p) {
  if (!p || !pool) return false;
  const void* entries = host::poolEntries(pool);
  const std::uint8_t* flags = host::poolFlags(pool);
  const std::int32_t count = host::poolCount(pool);
  if (!entries || !flags) return false;
  if (count < 1 || (rule == CountRule::upTo4096 && count > host::kMaxPoolCount)) return false;
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(entries);
  // Must come before the subtraction, which is unsigned and would wrap to a huge offset.
  if (at < base) return false;
  const std::uintptr_t offset = at - base;
  // With 1988-byte ped entries, offset 3976 is entry 2, while 3980 leaves a remainder of 4 and is
  // refused.
  if (offset % entrySize != 0) return false;
  const std::uintptr_t index = offset / entrySize;
  if (index >= static_cast<std::uintptr_t>(count)) return false;
  // Read last, because only now is the index known to be below the count.
  return !(flags[index] & host::pool::kFreeFlag);
}

}  // namespace

bool isPedValid(const void* p) {
  return poolHolds(host::pedPool(), host::pool::kPedEntrySize, CountRule::upTo4096, p);
}

bool isVehicleValid(const void* p) {
  return poolHolds(host::vehiclePool(), host::pool::kVehicleEntrySize, CountRule::upTo4096, p);
}

bool isObjectValid(const void* p) {
  return poolHolds(host::objectPool(), host::pool::kObjectEntrySize, CountRule::anyPositive, p);
}

bool isMemoryUsable(const void* address, std::size_t length) {
  if (!address) return false;
  MEMORY_BASIC_INFORMATION info{};
  if (!VirtualQuery(address, &info, sizeof info)) return false;
  if (info.State != MEM_COMMIT || (info.Protect & (PAGE_NOACCESS | PAGE_GUARD))) return false;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(address);
  const std::uintptr_t regionEnd = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
  // A length that runs past the top of the address space reaches no region.
  if (length > UINTPTR_MAX - start) return false;
  // A range that continues into a neighbouring region is refused, even if that region is committed
  // too.
  return regionEnd >= start + length;
}
