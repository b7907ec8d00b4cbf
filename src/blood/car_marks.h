#pragma once
// Blood on cars that hit or run over bodies: a segment against the triangles the game draws for
// a vehicle, marks from one ray, follow-up marks where a body lies on the car, and the splashes
// and bloody tread of a wheel over a body.
#include <cstdint>
#include <vector>

#include "core/host/callconv.h"
#include "core/host/types.h"
#include "core/math.h"

// What the last vehicleMeshHit met besides its point: the part's frame (null without a mesh
// hit) and whether the part is glass there. laySplash takes the frame over and clears it.
struct MeshHit {
  void* frame = nullptr;
  std::uint8_t glass = 0;
};
extern MeshHit g_meshHit;
extern std::int32_t g_meshHitWarnings;

struct LastWheelOver {
  CVehicle* vehicle = nullptr;
  std::uint32_t ms = 0;
  float along = 0.0f;
};
extern LastWheelOver g_lastWheelOver;

constexpr int kMaxCarParts = 64;

// The segment against the vehicle's drawn full-detail parts (wheels left out); the normal faces
// against the segment. Without a readable part, the game's collision answers instead.
bool vehicleMeshHit(CVehicle* vehicle, vok::V3 from, vok::V3 to, vok::V3& point, vok::V3& normal);

// The clump walk's callback: keeps up to 64 atomics in the std::vector<void*> `list`.
void* LW_CDECL collectAtomic(void* atomic, void* list);

// One mark from one ray; 1 when laid.
int carMark(CVehicle* vehicle, float speed, vok::V3 from, vok::V3 to, vok::V3 direction, bool nearOnly);

// The follow-up rounds of marks of the bodies that the car-hit code keeps in g_bodyOnCar; once a
// frame.
void bodyOnCarMarks();

// A wheel at (x, y, z) in the car's frame over a body: splashes on the body and tread, then a
// bloody wheel. A, B, C, O: the car's right, forward and up axes and origin; V its velocity.
void wheelOverBody(CVehicle* vehicle, float x, float y, float z, vok::V3 A, vok::V3 B, vok::V3 C, vok::V3 O,
                   float width, vok::V3 V, float speed, float amount, bool twoWheeler);
