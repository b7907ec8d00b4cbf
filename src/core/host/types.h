#pragma once
// Host records the plugin only points at. Their fields are read by offset (records.h):
// the host's 32-bit layout is not a C++ layout on every compiler (i386 Linux aligns
// 64-bit fields to 4 bytes where Windows uses 8).

struct Entity;  // any placed thing of the world: ped, vehicle, object
struct CPed;    // a pedestrian; begins with the CPed virtual-table pointer
struct CVehicle;
struct WeaponRecord;  // one of a ped's weapon records; its first 32-bit field is the weapon type
struct HitRecord;     // a collision record of a shot or a line test: hit point at +0
