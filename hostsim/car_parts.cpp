/*
 * Builds box-shaped vehicle parts as records in the layout the game reads and links their atomics
 * into the vehicle's clump. addCarPart makes one part, and giveCarParts calls it repeatedly to
 * shape a small car from the model's box. Later calls find a part again by its atomic's address,
 * and carTriangles turns the drawn parts back into world triangles. g_cars owns the parts, while
 * the clump holds only their addresses.
 */
#include "car_parts.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "blood_scene.h"
#include "layout.h"
#include "memory.h"
#include "world.h"

namespace hostsim {
namespace {

// giveCarParts uses 9 of these, which leaves 3 for parts added separately.
constexpr int kMaxParts = 12;

// The engine's records in its layout, as far as the game reads them.
struct PartFrame {
  std::uint8_t header[4];
  std::uint32_t parent;  // +4
  std::uint32_t dirtyLink[2];
  Mat modelling;  // +0x10
  Mat ltm;
  std::uint32_t rest[5];
};
static_assert(offsetof(PartFrame, modelling) == layout::kFrameModelling, "frame layout");

struct PartAtomic {
  std::uint8_t type, subType, flags, privateFlags;  // flags: kAtomicDrawn
  std::uint32_t frame;                              // +4
  std::uint8_t unused[0x18 - 0x08];
  std::uint32_t geometry;  // +0x18
  std::uint8_t unused2[layout::kAtomicNext - 0x1C];
  std::uint32_t next;  // the clump's list
  std::uint32_t hierarchy;
  std::uint32_t clump;
};
static_assert(offsetof(PartAtomic, geometry) == 0x18 && offsetof(PartAtomic, next) == layout::kAtomicNext,
              "atomic layout");

struct PartMorph {
  std::uint32_t geometry;
  Vec3 centre;              // +4
  float radius;             // +0x10
  std::uint32_t positions;  // +0x14
  std::uint32_t normals;
  std::uint32_t spare;
};
static_assert(offsetof(PartMorph, radius) == 0x10 && offsetof(PartMorph, positions) == 0x14, "morph layout");

struct PartGeometry {
  std::uint8_t header[0x10];
  std::int32_t triangleCount;  // +0x10
  std::int32_t vertexCount;    // +0x14
  std::int32_t morphTargetCount;
  std::int32_t texCoordSets;
  std::uint32_t materials;  // +0x20
  std::int32_t materialCount;
  std::int32_t materialSpace;
  std::uint32_t triangles;  // +0x2C
  std::uint8_t unused[0x5C - 0x30];
  std::uint32_t morphTargets;  // +0x5C
  std::uint32_t spare[4];
};
static_assert(offsetof(PartGeometry, materials) == 0x20 && offsetof(PartGeometry, triangles) == 0x2C &&
                  offsetof(PartGeometry, morphTargets) == 0x5C,
              "geometry layout");

struct PartMaterial {
  std::uint32_t texture;
  std::uint8_t rgba[4];  // +4
  std::uint32_t spare[4];
};

// The records hold raw addresses of one another and of the vectors' storage. A Part must therefore
// stay where it was made, and its vectors must not grow once addCarPart has taken their addresses.
struct Part {
  PartFrame frame{};
  PartAtomic atomic{};
  PartGeometry geometry{};
  PartMorph morph{};
  PartMaterial material{};
  std::uint32_t materialList[1] = {};
  std::vector<Vec3> positions;
  // Four words a triangle: three vertex numbers, then one that boxMesh leaves 0.
  std::vector<std::uint16_t> triangles;
};

struct CarBody {
  std::uint32_t vehicle = 0;
  std::vector<std::unique_ptr<Part>> parts;
};
std::vector<CarBody> g_cars;

// The pointer goes into g_cars, so a later call that creates an entry may invalidate it. The parts
// themselves do not move then, because each is held by a unique_ptr.
CarBody* carOf(std::uint32_t vehicle, bool create) {
  for (CarBody& c : g_cars) {
    if (c.vehicle == vehicle) return &c;
  }
  if (!create) return nullptr;
  g_cars.push_back({vehicle, {}});
  return &g_cars.back();
}

Part* partOf(std::uint32_t atomic) {
  for (CarBody& c : g_cars) {
    for (auto& p : c.parts) {
      if (addressOf(&p->atomic) == atomic) return p.get();
    }
  }
  return nullptr;
}

// Faces share no vertices: with cuts 3 each has 16 vertices and 18 triangles, so the box has 96
// and 108. cuts must be at least 1, as it is a divisor. Vertex numbers are 16-bit, so 6 * (cuts +
// 1)^2 must stay within 65536, which holds up to cuts 103.
void boxMesh(Part& p, Vec3 min, Vec3 max, int cuts) {
  const Vec3 size = max - min;
  // Each face: a corner and two edges, wound so that the normal faces out.
  const struct {
    Vec3 o, u, v;
  } faces[6] = {
      {{min.x, min.y, max.z}, {size.x, 0, 0}, {0, size.y, 0}},   // top
      {{min.x, max.y, min.z}, {size.x, 0, 0}, {0, -size.y, 0}},  // bottom
      {{min.x, min.y, min.z}, {size.x, 0, 0}, {0, 0, size.z}},   // back
      {{max.x, max.y, min.z}, {-size.x, 0, 0}, {0, 0, size.z}},  // front
      {{min.x, max.y, min.z}, {0, -size.y, 0}, {0, 0, size.z}},  // left
      {{max.x, min.y, min.z}, {0, size.y, 0}, {0, 0, size.z}},   // right
  };
  for (const auto& f : faces) {
    const std::uint16_t base = static_cast<std::uint16_t>(p.positions.size());
    for (int j = 0; j <= cuts; ++j) {
      for (int i = 0; i <= cuts; ++i) {
        p.positions.push_back(f.o + f.u * (static_cast<float>(i) / cuts) +
                              f.v * (static_cast<float>(j) / cuts));
      }
    }
    for (int j = 0; j < cuts; ++j) {
      for (int i = 0; i < cuts; ++i) {
        // The corners of one quad, in rows of cuts + 1 vertices. With cuts 2, the second face has
        // base 9, so j = 1, i = 0 gives a = 12, b = 13, c = 15, d = 16.
        const std::uint16_t a = static_cast<std::uint16_t>(base + j * (cuts + 1) + i);
        const std::uint16_t b = static_cast<std::uint16_t>(a + 1),
                            c = static_cast<std::uint16_t>(a + cuts + 1),
                            d = static_cast<std::uint16_t>(c + 1);
        // Two triangles split the quad along a-d, and both keep the winding from u to v, so both
        // face outward.
        for (std::uint16_t w : {a, b, d, std::uint16_t(0), a, d, c, std::uint16_t(0)})
          p.triangles.push_back(w);
      }
    }
  }
}

}  // namespace

std::uint32_t addCarPart(std::uint32_t vehicle, const std::string& name, const Mat& local, Vec3 min, Vec3 max,
                         int cuts, std::uint8_t alpha, bool drawn) {
  const std::uint32_t clump = readHost<std::uint32_t>(vehicle + layout::kEntityClump);
  // Without a clump there is nothing to link the part to, and cuts below 1 would break the
  // divisions in boxMesh.
  if (!clump || cuts < 1) return 0;
  CarBody* car = carOf(vehicle, true);
  // A vehicle made anew in the entry starts with an empty clump.
  if (!readHost<std::uint32_t>(clump + layout::kClumpFirstAtomic)) car->parts.clear();
  if (car->parts.size() >= kMaxParts) return 0;
  car->parts.push_back(std::make_unique<Part>());
  Part& p = *car->parts.back();
  boxMesh(p, min, max, cuts);
  p.frame.parent = readHost<std::uint32_t>(clump + layout::kClumpFrame);
  // carTriangles reads only modelling and combines it with the matrix of the clump's frame itself.
  p.frame.modelling = p.frame.ltm = local;
  p.material.rgba[0] = 90;
  p.material.rgba[1] = 110;
  p.material.rgba[2] = 150;
  p.material.rgba[3] = alpha;
  p.materialList[0] = addressOf(&p.material);
  p.morph.geometry = addressOf(&p.geometry);
  p.morph.centre = (min + max) * 0.5f;
  // Half the box's diagonal, so the sphere reaches the corners: a 2 x 2 x 1 box has diagonal 3 and
  // radius 1.5.
  p.morph.radius = length(max - min) * 0.5f;
  // Taken only after boxMesh is done, since adding vertices could move the storage.
  p.morph.positions = addressOf(p.positions.data());
  p.geometry.triangleCount = static_cast<std::int32_t>(p.triangles.size() / 4);
  p.geometry.vertexCount = static_cast<std::int32_t>(p.positions.size());
  p.geometry.morphTargetCount = 1;
  p.geometry.materials = addressOf(p.materialList);
  p.geometry.materialCount = 1;
  p.geometry.triangles = addressOf(p.triangles.data());
  p.geometry.morphTargets = addressOf(&p.morph);
  p.atomic.flags = drawn ? layout::kAtomicDrawn : 0;
  p.atomic.frame = addressOf(&p.frame);
  p.atomic.geometry = addressOf(&p.geometry);
  p.atomic.clump = clump;
  setFrameName(addressOf(&p.frame), name);
  // At the end of the clump's list of atomics.
  std::uint32_t link = clump + layout::kClumpFirstAtomic;
  // link is the address of a link word, first the clump's head and then each atomic's next, so an
  // empty list needs no case of its own. guard bounds the walk at 64 steps.
  for (int guard = 0; readHost<std::uint32_t>(link) && guard < 64; ++guard) {
    link = readHost<std::uint32_t>(link) + layout::kAtomicNext;
  }
  // The new atomic's own next is still 0 from its initialiser, which ends the list.
  writeHost<std::uint32_t>(link, addressOf(&p.atomic));
  return addressOf(&p.atomic);
}

void giveCarParts(std::uint32_t vehicle) {
  Vec3 min, max;
  // A model without a box gets no parts at all.
  if (!modelBox(readHost<std::uint16_t>(vehicle + layout::kEntityModelIndex), &min, &max)) return;
  const float w = max.x - min.x, l = max.y - min.y, h = max.z - min.z;
  // The lower body spans 25% to 60% of the height, and the cabin starts where it ends: on a box
  // 1.5 high from z = 0 that is 0.375 to 0.9. The front is toward +y.
  const Vec3 lower = {min.x, min.y + 0.1f * l, min.z + 0.25f * h};
  const Vec3 lowerTop = {max.x, max.y - 0.05f * l, min.z + 0.6f * h};
  addCarPart(vehicle, "chassis", identity(), lower, lowerTop, 3);
  // The same box at the lowest detail. It is linked into the clump like the others, but
  // carTriangles skips it because its drawn flag is clear.
  addCarPart(vehicle, "chassis_vlo", identity(), lower, lowerTop, 1, 255, false);
  const Vec3 cabin = {min.x + 0.08f * w, min.y + 0.25f * l, min.z + 0.6f * h};
  const Vec3 cabinTop = {max.x - 0.08f * w, min.y + 0.62f * l, max.z};
  addCarPart(vehicle, "roof", identity(), cabin, cabinTop, 2);
  // Starts at the cabin's front face and reaches another 12% of the length forward.
  addCarPart(vehicle, "windscreen", identity(), {cabin.x, cabinTop.y, cabin.z},
             {cabinTop.x, cabinTop.y + 0.12f * l, cabinTop.z - 0.05f * h}, 2, 120);
  // The box runs along +y from the frame's origin, so the origin lies at the door's rear lower
  // edge and turning the frame swings the door about it. It stands 0.04 out from the body's left
  // side.
  addCarPart(vehicle, "door_lf_dummy", translation({min.x, min.y + 0.35f * l, min.z + 0.25f * h}),
             {-0.04f, 0, 0}, {0.0f, 0.25f * l, 0.35f * h}, 2);
  const float r = 0.32f;
  for (int i = 0; i < 4; ++i) {
    // Odd i is the right side and i below 2 the front, in step with names: i = 2 gives min.x +
    // 0.12 and the rear axle, wheel_lb_dummy. The centre is r above min.z, so the wheel's box ends
    // level with the model's bottom.
    const float x = i % 2 ? max.x - 0.12f : min.x + 0.12f;
    const float y = i < 2 ? max.y - 0.2f * l : min.y + 0.2f * l;
    const char* names[4] = {"wheel_lf_dummy", "wheel_rf_dummy", "wheel_lb_dummy", "wheel_rb_dummy"};
    addCarPart(vehicle, names[i], translation({x, y, min.z + r}), {-0.12f, -r, -r}, {0.12f, r, r}, 1);
  }
}

std::uint32_t carPartFrame(std::uint32_t atomic) {
  const Part* p = partOf(atomic);
  return p ? addressOf(&p->frame) : 0;
}

void setCarPartDrawn(std::uint32_t atomic, bool drawn) {
  if (Part* p = partOf(atomic)) p->atomic.flags = drawn ? layout::kAtomicDrawn : 0;
}

int carPartTriangles(std::uint32_t atomic) {
  const Part* p = partOf(atomic);
  return p ? p->geometry.triangleCount : 0;
}

// Replaces the whole placement, so the matrix must carry the part's position in the vehicle as
// well as its turn. An atomic not made by addCarPart is ignored.
void setCarPartLocal(std::uint32_t atomic, const Mat& local) {
  if (Part* p = partOf(atomic)) p->frame.modelling = p->frame.ltm = local;
}

// Appends to out without clearing it, so the triangles of several vehicles can be gathered in one
// list.
void carTriangles(std::uint32_t vehicle, std::vector<WorldTriangle>* out) {
  const CarBody* car = carOf(vehicle, false);
  const std::uint32_t clump = readHost<std::uint32_t>(vehicle + layout::kEntityClump);
  // An empty clump means the stored parts belong to an earlier vehicle at the same address; they
  // are passed over here and dropped by the next addCarPart.
  if (!car || !clump || !readHost<std::uint32_t>(clump + layout::kClumpFirstAtomic)) return;
  const std::uint32_t body = readHost<std::uint32_t>(clump + layout::kClumpFrame);
  // With no clump frame the triangles come out in the vehicle's own space.
  const Mat carFrame = body ? readHost<Mat>(body + layout::kFrameModelling) : identity();
  for (const auto& p : car->parts) {
    if (!(p->atomic.flags & layout::kAtomicDrawn)) continue;
    const Mat m = compose(carFrame, p->frame.modelling);
    // Steps over four words a triangle and uses the first three: 12 words give k = 0, 4 and 8.
    for (std::size_t k = 0; k + 3 < p->triangles.size(); k += 4) {
      out->push_back({apply(m, p->positions[p->triangles[k]]), apply(m, p->positions[p->triangles[k + 1]]),
                      apply(m, p->positions[p->triangles[k + 2]]), p->material.rgba[3]});
    }
  }
}

// Frees the parts but leaves the clumps' lists as they are, so a clump filled here must not be
// walked afterwards.
void resetCarParts() { g_cars.clear(); }

}  // namespace hostsim
