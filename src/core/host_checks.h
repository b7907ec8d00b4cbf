#pragma once
// Whether a pointer kept from an earlier frame still names a live host entity, and whether a
// piece of memory can be read and written at all. The host frees and reuses pool entries at
// will, so every kept ped, vehicle or object passes one of these before it is touched.
#include <cstddef>

// True when `p` is the start of a live entry of the host's ped pool: not below the entry
// array, a whole number of entries into it, below the pool's count, and its flag byte marks
// the entry as taken. False for null and for a pool that cannot be read (null pool, null
// arrays, a count outside 1..4096).
bool isPedValid(const void* p);
// The same on the vehicle pool.
bool isVehicleValid(const void* p);
// The same on the object pool, which accepts any count above 0.
bool isObjectValid(const void* p);

// True when [address, address + length) lies in one committed region that is neither
// inaccessible nor a guard page. False for null and when the system cannot say.
bool isMemoryUsable(const void* address, std::size_t length);
