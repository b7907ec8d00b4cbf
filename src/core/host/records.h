#pragma once
// Offsets and sizes of the host's records, in bytes, for its 32-bit layout.
#include <cstdint>

namespace host {

using Offset = std::uint32_t;

// A pool: the host globals hold a pointer to one.
namespace pool {
constexpr Offset kEntries = 0x0;  // entry array
constexpr Offset kFlags = 0x4;    // one flag byte per entry
constexpr Offset kCount = 0x8;    // signed 32-bit number of entries
constexpr std::uint8_t kFreeFlag = 0x80;  // flag bit 7 set: the entry is free
constexpr std::uint32_t kPedEntrySize = 1988;
constexpr std::uint32_t kVehicleEntrySize = 2584;
constexpr std::uint32_t kObjectEntrySize = 412;
}  // namespace pool

// Every placed thing: peds, vehicles, objects.
namespace entity {
constexpr Offset kMatrix = 0x14;      // pointer to a Matrix, may be null
constexpr Offset kClump = 0x18;
constexpr Offset kModelIndex = 0x22;  // 16-bit
constexpr Offset kMoveSpeed = 0x44;   // three floats, game units per 1/50 s
}  // namespace entity

// A matrix: rows of three floats, each in 16 bytes.
namespace matrix {
constexpr Offset kRight = 0x00;
constexpr Offset kForward = 0x10;
constexpr Offset kUp = 0x20;
constexpr Offset kPosition = 0x30;
constexpr std::uint32_t kSize = 64;
}  // namespace matrix

namespace ped {
constexpr Offset kVirtualTable = 0x0;
constexpr Offset kVehicleFlags = 0x46D;  // bit 0: in a vehicle (with kVehicle set)
constexpr std::uint8_t kInVehicleBit = 0x1;
constexpr Offset kIntelligence = 0x47C;
constexpr Offset kTaskManagerInIntelligence = 0x4;
constexpr Offset kHealth = 0x540;  // float
constexpr Offset kHeadingA = 0x558;
constexpr Offset kHeadingB = 0x55C;
constexpr Offset kVehicle = 0x58C;
constexpr Offset kWeapons = 0x5A0;  // kWeaponCount records of kWeaponSize, type first
constexpr std::uint32_t kWeaponCount = 13;
constexpr std::uint32_t kWeaponSize = 28;
constexpr Offset kCurrentWeaponSlot = 0x718;  // byte
}  // namespace ped

namespace vehicle {
constexpr Offset kMass = 0x8C;   // float, kg
constexpr Offset kType = 0x590;  // 32-bit
constexpr std::int32_t kTypeTrain = 6;
constexpr std::int32_t kTypeMotorbike = 9;
constexpr std::int32_t kTypeBicycle = 10;
}  // namespace vehicle

constexpr std::uint32_t kNodeMatrixSize = 64;
constexpr std::uint32_t kModelInfoCount = 20000;

}  // namespace host
