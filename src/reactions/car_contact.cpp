/*
 * Checks the car that touches a ped and passes it to the ragdoll's physics. carContact tests the
 * vehicle, its matrix, box, speed and distance before it writes anything to the ragdoll, then sets
 * the bonnet height and calls carSet. The height comes from g_bonnetTops; on a model's first
 * contact measureBonnet finds it by scanning the collision spheres, boxes and mesh vertices, and
 * the result is kept, even when it is that there is no bonnet.
 */
#include "reactions/car_contact.h"

#include <cmath>

#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/log.h"
#include "core/placement.h"
#include "core/settings.h"
#include "reactions/slots.h"

float g_bonnetTops[kBonnetModels] = {};

namespace {
// Every model starts unmeasured.
const bool g_bonnetTopsReady = [] {
  // Needed because a zeroed entry would read as a finished measurement of 0 m. The flag turns true
  // after the fill, so carContact leaves the table alone until then.
  for (float& b : g_bonnetTops) b = kBonnetUnmeasured;
  return true;
}();
}  // namespace

namespace {

using vok::V3;

constexpr float kMaxCarSpeed = 80.0f;     // m/s
constexpr float kMaxCarDistance = 12.0f;  // m
constexpr std::uint32_t kMaxRoadCarType = 2;
// This and kBonnetNone, the value kept in the table, both lie below kBonnetFloor, so one
// comparison recognises either.
constexpr float kNoBonnet = -1e9f;      // m, a height below any car: no bonnet
constexpr float kMeasuredBelow = 1e8f;  // a table value below this is a finished measurement
constexpr float kBonnetFloor = -1e8f;   // at or below: no bonnet

// The strip of the bonnet, as shares of the box.
constexpr float kBandHalfWidth = 0.6f;  // no unit, a share of the car's half width
constexpr float kBandNear = 0.07f;      // no unit, a share of the car's length
constexpr float kBandFar = 0.27f;       // no unit, a share of the car's length
constexpr float kAboveFloor = 0.35f;    // m
constexpr float kBelowRoof = 0.1f;      // m

// A count above its limit is taken as unreadable data: that kind of shape is skipped as a whole,
// not cut down to the limit.
constexpr std::uint32_t kMaxSpheres = 399;
constexpr std::uint32_t kMaxBoxes = 399;
constexpr std::uint32_t kMaxFaces = 19999;
constexpr std::uint32_t kMaxVertices = 29999;

bool finite(V3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

struct Band {
  float halfWidth, yLow, yHigh;
  bool holds(float x, float y) const { return std::fabs(x) < halfWidth && y > yLow && y < yHigh; }
};

template <class T>
T read(const void* base, std::uint32_t offset) {
  return host::field<T>(base, offset);
}

}  // namespace

float measureBonnet(std::uint16_t model, V3 boxMin, V3 boxMax, int* samples) {
  *samples = -1;
  const void* info = host::modelInfo(model);
  const void* col = info ? host::modelCollision(info) : nullptr;
  // Each block is tested as readable before its fields are, because these pointers come straight
  // from the game's memory. Leaving here keeps `samples` at -1.
  if (!col || !isMemoryUsable(col, host::modelinfo::kCollisionModelSize)) return kNoBonnet;
  const void* data = host::collisionData(col);
  if (!data || !isMemoryUsable(data, host::coldata::kSize)) return kNoBonnet;
  *samples = 0;
  const float length = boxMax.y - boxMin.y;
  // Example: a box from -2.5 to 2.5 m along y and 1 m in half width gives a strip from y 1.15 to
  // 2.15 and 0.6 m to either side.
  const Band band = {kBandHalfWidth * boxMax.x, boxMax.y - kBandFar * length, boxMax.y - kBandNear * length};
  float best = kNoBonnet;
  const auto count = [&](float height) {
    ++*samples;
    if (height > best) best = height;
  };

  const std::uint32_t spheres = read<std::uint16_t>(data, host::coldata::kSphereCount);
  const void* sphere = read<const void*>(data, host::coldata::kSpheres);
  if (spheres >= 1 && spheres <= kMaxSpheres &&
      isMemoryUsable(sphere, spheres * host::coldata::kSphereSize)) {
    for (std::uint32_t i = 0; i < spheres; ++i) {
      const std::uint32_t at = i * host::coldata::kSphereSize;
      const V3 c = read<V3>(sphere, at);
      // The sphere's centre must lie in the strip; the height counted is its top, the centre's z
      // plus the radius stored after it.
      if (band.holds(c.x, c.y)) count(c.z + read<float>(sphere, at + 12));
    }
  }
  const std::uint32_t boxes = read<std::uint16_t>(data, host::coldata::kBoxCount);
  const void* box = read<const void*>(data, host::coldata::kBoxes);
  if (boxes >= 1 && boxes <= kMaxBoxes && isMemoryUsable(box, boxes * host::coldata::kBoxSize)) {
    for (std::uint32_t i = 0; i < boxes; ++i) {
      const std::uint32_t at = i * host::coldata::kBoxSize;
      const V3 lo = read<V3>(box, at), hi = read<V3>(box, at + 12);
      // Across the car the box's middle decides, but along it any overlap with the strip is
      // enough, so a long box that starts behind the strip still counts.
      if (std::fabs((lo.x + hi.x) * 0.5f) < band.halfWidth && hi.y > band.yLow && lo.y < band.yHigh)
        count(hi.z);
    }
  }
  const std::uint32_t faces = read<std::uint16_t>(data, host::coldata::kFaceCount);
  const void* face = read<const void*>(data, host::coldata::kFaces);
  const void* vertex = read<const void*>(data, host::coldata::kVertices);
  if (faces >= 1 && faces <= kMaxFaces && isMemoryUsable(face, faces * host::coldata::kFaceSize)) {
    // The number of vertices is worked out from the faces: the highest index used plus one.
    // Indices up to 41 mean 42 vertices, and that sets how much memory must be readable.
    std::uint32_t vertices = 0;
    for (std::uint32_t i = 0; i < faces; ++i) {
      for (std::uint32_t k = 0; k < 3; ++k) {
        const std::uint32_t v = read<std::uint16_t>(face, i * host::coldata::kFaceSize + 2 * k);
        if (v + 1 > vertices) vertices = v + 1;
      }
    }
    if (vertices >= 1 && vertices <= kMaxVertices &&
        isMemoryUsable(vertex, vertices * host::coldata::kVertexSize)) {
      // Every vertex up to the count, whether a face uses it or not.
      for (std::uint32_t i = 0; i < vertices; ++i) {
        const std::uint32_t at = i * host::coldata::kVertexSize;
        // Vertex coordinates are 16-bit integers; the division turns them into the metres the box
        // uses.
        const float x = read<std::int16_t>(vertex, at) / host::coldata::kVertexUnits;
        const float y = read<std::int16_t>(vertex, at + 2) / host::coldata::kVertexUnits;
        if (band.holds(x, y)) count(read<std::int16_t>(vertex, at + 4) / host::coldata::kVertexUnits);
      }
    }
  }
  // Only the highest sample is judged. For a box from -0.5 to 1.0 m it must lie between -0.15 and
  // 0.9 m; if it is higher, the model has no bonnet, even if lower samples would fit.
  const bool holds = *samples > 0 && best > boxMin.z + kAboveFloor && best < boxMax.z - kBelowRoof;
  return holds ? best : kNoBonnet;
}

bool carContact(PedSlot& slot) {
  CVehicle* car = slot.contactCar;
  if (!isVehicleValid(car)) return false;
  const Entity* e = host::asEntity(car);
  const float* m = host::entityMatrix(e);
  V3 boxMin, boxMax;
  if (!m || !vehicleBox(e, boxMin, boxMax)) return false;
  const HostMatrix& frame = *reinterpret_cast<const HostMatrix*>(m);
  const float* move = host::entityMoveSpeed(e);
  const V3 v = V3{move[0], move[1], move[2]} * S.MoveSpeedScale;
  // Every value goes into the ragdoll's world: one that is not a number would spoil it, and a
  // sum can hide one (an infinity and its negative).
  if (!finite(frame.right) || !finite(frame.up) || !finite(frame.at) || !finite(frame.pos) || !finite(v)) {
    return false;
  }
  vok::Ragdoll& r = slot.ragdoll;
  // The limits also catch a car that has been moved far away since the contact was noted.
  if (vecLength(v) > kMaxCarSpeed || vecLength(frame.pos - r.points[vok::kPelvis]) > kMaxCarDistance) {
    return false;
  }
  const std::uint32_t type = static_cast<std::uint32_t>(host::vehicleType(car));
  r.carNotRoadCar = type > kMaxRoadCarType ? 1 : 0;

  float bonnet = kNoBonnet;
  const std::uint16_t model = host::entityModelIndex(e);
  if (type <= kMaxRoadCarType && model < kBonnetModels && g_bonnetTopsReady) {
    const float known = g_bonnetTops[model];
    // Three kinds of entry share the table: a real height, the mark for none, and the huge
    // unmeasured value that leads to the branch below.
    if (known < kMeasuredBelow) {
      bonnet = known > kBonnetFloor ? known : kNoBonnet;
    } else {
      int samples = 0;
      bonnet = measureBonnet(model, boxMin, boxMax, &samples);
      // A failed measurement is stored as none, so a model's collision data is scanned once and
      // not at every contact.
      g_bonnetTops[model] = bonnet > kBonnetFloor ? bonnet : kBonnetNone;
      if (S.Debug && samples >= 0) {
        logLine("model %d: bonnet top %.2f (box %.2f..%.2f, %d samples)", model, bonnet, boxMin.z, boxMax.z,
                samples);
      }
    }
  }
  // Written at every contact, so a height left by an earlier car does not stay; types above 2 get
  // the value for no bonnet.
  r.bonnetTop = bonnet;
  r.carSet(frame.pos, frame.right, frame.up, frame.at, v, boxMin, boxMax);
  return true;
}
