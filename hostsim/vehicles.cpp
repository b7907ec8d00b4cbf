#include "vehicles.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "clumps.h"
#include "humanoid.h"
#include "layout.h"
#include "memory.h"
#include "queries.h"
#include "world.h"

namespace hostsim {
namespace {

constexpr float kStepsPerSecond = 50.0f;  // a time step of 1.0 is 1/50 s
constexpr float kUnitsPerMetre = 50.0f;   // move speeds are metres per 1/50 s: times 50 gives m/s
constexpr float kGravity = 9.81f;
constexpr float kPedGirth = 0.3f;
constexpr float kPedHeadAbove = 0.8f;  // the head above a standing ped's position
constexpr float kShoveClear = 0.35f;   // how far past the box the game shoves a struck ped
// Turns mass times speed into the impulse reported for a contact: a 1200 kg car at 10 m/s gives
// 1200 * 10 / 400 = 30.
constexpr float kImpulsePerKgMs = 1.0f / 400.0f;
constexpr float kSeatAbove = 0.45f;
constexpr float kBesideTheBike = 0.9f;
constexpr std::uint32_t kExplosionLifeMs = 3000;
constexpr float kLegReached = 0.05f;
// Has to stay larger than kHandlingDriveLetter, because setDriveLetter writes that byte inside a
// block of this size.
constexpr std::uint32_t kHandlingSize = 0x80;

// Where the game keeps things the stand-in chose: the explosion list and the pad values.
constexpr std::uint32_t kExplosionList = 0xC88950;
constexpr std::uint32_t kExplosionCount = 48;
constexpr std::uint32_t kExplosionSize = 124;
// A radius above zero is what marks an entry as in use; listing, adding and expiry all go by it.
constexpr std::uint32_t kExplosionType = 0x00, kExplosionPosition = 0x04, kExplosionRadius = 0x10,
                        kExplosionStart = 0x2C;
constexpr std::uint32_t kPadSteer = 0xB73474, kPadAccelerate = 0xB73478;
// Vehicle and collision records.
constexpr std::uint32_t kVehicleHandling = 0x384;
constexpr std::uint32_t kHandlingDriveLetter = 0x74;
constexpr std::uint32_t kCollisionDataPointer = 0x2C;  // in the collision model
// Vertices are stored as 16-bit whole numbers of 1/128 m, so a coordinate has to stay within about
// 256 m of the model's origin.
constexpr float kVertexUnits = 128.0f;

// The collision data of a model: the 36-byte header and the arrays it points at.
struct CollisionStore {
  // Nine 32-bit words, filled by storeCollision. The collision model holds this array's address,
  // so the store must not move while a model points at it.
  alignas(4) std::uint8_t header[36] = {};
  std::vector<std::uint8_t> spheres, boxes, vertices, faces;
};
// A map keeps its elements in place when others are added, so the header addresses already written
// into collision models stay good.
std::map<std::uint16_t, CollisionStore> g_collision;

// One vehicle's route: `leg` is the next leg to finish, and `speed` carries over from leg to leg
// so that acceleration runs on smoothly.
struct Drive {
  std::vector<DriveLeg> legs;
  std::size_t leg = 0;
  float speed = 0;  // m/s along the way (negative backwards)
  bool on = false;
};
Drive g_drives[layout::kVehicleCapacity];
alignas(4) std::uint8_t g_handling[layout::kVehicleCapacity][kHandlingSize];

// An entry stays in the list after landing with `on` false, and dropEntity switches it on again if
// the same entity is dropped later.
struct Falling {
  std::uint32_t entity = 0;
  bool on = false;
};
std::vector<Falling> g_falling;

// A rider knocked off but not yet on foot; moveWorld counts `frames` down and calls putOnFoot when
// it runs out.
struct RiderOff {
  std::uint32_t ped = 0, bike = 0;
  int frames = 0;
};
std::vector<RiderOff> g_ridersOff;
int g_riderFrames = 4;
float g_riderAside = kBesideTheBike;
bool g_riderStuck = false;

bool g_contactsOn = true;
std::vector<CarContact> g_contacts;

// Writes a value at a byte offset, growing the buffer with zeros when it is too short. It never
// shrinks one, so setCollisionData starts from an empty store. The copy by bytes needs no
// alignment.
template <class T>
void put(std::vector<std::uint8_t>& buf, std::size_t at, const T& v) {
  if (buf.size() < at + sizeof v) buf.resize(at + sizeof v);
  std::memcpy(buf.data() + at, &v, sizeof v);
}

// The pool slot of a vehicle address, or -1 when it lies before the pool, past its end or inside
// an entry. The lower bound is tested first because the subtraction is unsigned and would wrap.
int vehicleIndex(std::uint32_t v) {
  const std::uint32_t base = poolEntries(Pool::Vehicles);
  if (v < base || (v - base) % layout::kVehicleSize) return -1;
  const std::uint32_t i = (v - base) / layout::kVehicleSize;
  return i < layout::kVehicleCapacity ? static_cast<int>(i) : -1;
}

// The model table holds one 4-byte address per model, so model 600 is read 2400 bytes in. An empty
// table entry gives 0.
std::uint32_t collisionModelOf(std::uint16_t model) {
  const std::uint32_t info = readHost<std::uint32_t>(layout::kModelInfos + 4u * model);
  return info ? readHost<std::uint32_t>(info + layout::kModelInfoCollision) : 0;
}

Vec3 moveSpeedOf(std::uint32_t e) { return readHost<Vec3>(e + layout::kEntityMoveSpeed); }

// Facing `forward` (horizontal), upright.
void turnTo(std::uint32_t e, Vec3 forward) {
  forward.z = 0;
  // Too short a vector has no usable direction; the entity then keeps the way it faced.
  if (length(forward) < 1e-4f) return;
  Mat m = matrixOf(e);
  m.up = unit(forward);
  m.at = {0, 0, 1};
  // In these matrices `up` is the forward axis and `at` the vertical one. Forward (0, 1, 0)
  // crossed with (0, 0, 1) gives right (1, 0, 0).
  m.right = cross(m.up, m.at);
  setMatrix(e, m);
}

// Sets the move speed for this frame only; moveWorld does the moving afterwards. Legs already
// reached are passed in the same call, so the vehicle does not lose a frame at each corner.
void steer(std::uint32_t v, Drive& d, float dt) {
  if (!d.on) return;
  const Mat m = matrixOf(v);
  while (d.leg < d.legs.size()) {
    const DriveLeg& leg = d.legs[d.leg];
    Vec3 to = leg.to - m.pos;
    to.z = 0;
    // Without an acceleration the limit is so large that the leg's speed is taken at once.
    const float change = leg.accel > 0 ? leg.accel * dt : 1e9f;
    const float want = leg.speed;
    // Moves towards the wanted speed without passing it: from 10 m/s to a wanted 20 with 5 m/s²
    // and dt 0.02, this frame gives 10.1.
    d.speed = want > d.speed ? std::fmin(want, d.speed + change) : std::fmax(want, d.speed - change);
    const float dist = length(to);
    // A point closer than this frame's travel counts as reached, or the vehicle would overshoot
    // and turn back. At 20 m/s and dt 0.02 that is 0.4 m; the fixed minimum serves slow vehicles.
    if (dist > std::fmax(std::fabs(d.speed) * dt, kLegReached)) {
      const Vec3 dir = unit(to);
      // In reverse the nose points away from the target while the move speed below still leads
      // towards it.
      turnTo(v, d.speed < 0 ? dir * -1.0f : dir);
      setMoveSpeed(v, dir * (std::fabs(d.speed) / kUnitsPerMetre));
      return;
    }
    ++d.leg;
  }
  // After the last leg the vehicle stops dead, whatever speed that leg asked for.
  d.on = false;
  d.speed = 0;
  setMoveSpeed(v, {});
}

// A vehicle or object falling: gravity until the floor of its box meets the ground.
void fall(std::uint32_t e, float step) {
  const std::uint16_t model = readHost<std::uint16_t>(e + layout::kEntityModelIndex);
  Vec3 lo, hi;
  // How far the box reaches below the entity's position: 0.65 m for the car. A model without a box
  // lands on its position itself.
  const float floorBelow = modelBox(model, &lo, &hi) ? -lo.z : 0.0f;
  Vec3 s = moveSpeedOf(e);
  // Gravity in the entity's own units: a step of 1.0 is 0.02 s, so the speed drops by 9.81 * 0.02
  // / 50, about 0.0039. The new speed is used for this frame's movement.
  s.z -= kGravity * (step / kStepsPerSecond) / kUnitsPerMetre;
  Mat m = matrixOf(e);
  m.pos = m.pos + s * step;
  bool found = false;
  // The search starts 5 cm above the underside, so that ground the box has just sunk into slightly
  // is still below the starting point.
  const float g = groundUnder({m.pos.x, m.pos.y, m.pos.z - floorBelow + 0.05f}, &found);
  if (found && m.pos.z - floorBelow <= g) {
    m.pos.z = g + floorBelow;
    s = {};
    for (Falling& f : g_falling) {
      if (f.entity == e) f.on = false;
    }
  }
  setMatrix(e, m);
  setMoveSpeed(e, s);
}

bool isFalling(std::uint32_t e) {
  for (const Falling& f : g_falling) {
    if (f.on && f.entity == e) return true;
  }
  return false;
}

// The lowest flag bit decides whether the ped is in a vehicle; the stored vehicle address counts
// only while that bit is set.
std::uint32_t pedVehicleOf(std::uint32_t ped) {
  const bool in = readHost<std::uint8_t>(ped + layout::kPedVehicleFlags) & 1;
  return in ? readHost<std::uint32_t>(ped + layout::kPedVehicle) : 0;
}

// The ped takes the vehicle's orientation and sits along the vehicle's own vertical axis, so it
// stays in its seat when the vehicle tilts. Sharing the move speed keeps both in step.
void seat(std::uint32_t ped, std::uint32_t vehicle) {
  if (!entityMatrix(vehicle) || !entityMatrix(ped)) return;
  Mat m = matrixOf(vehicle);
  m.pos = m.pos + m.at * kSeatAbove;
  setMatrix(ped, m);
  setMoveSpeed(ped, moveSpeedOf(vehicle));
}

// A ped on foot moves by its move speed and falls while its soles are above the ground.
void movePed(std::uint32_t ped, float step) {
  if (!entityMatrix(ped)) return;
  Vec3 s = moveSpeedOf(ped);
  Mat m = matrixOf(ped);
  bool found = false;
  const float soles = m.pos.z - kRootHeight;
  const float g = groundUnder({m.pos.x, m.pos.y, soles + 0.05f}, &found);
  // The centimetre of slack keeps rounding from making a standing ped fall again each frame. With
  // no ground found a ped is not counted as above it, and a fall does not start by itself.
  const bool above = found && soles > g + 0.01f;
  if (!above && s.z == 0 && s.x == 0 && s.y == 0) return;
  if (above || s.z != 0) s.z -= kGravity * (step / kStepsPerSecond) / kUnitsPerMetre;
  m.pos = m.pos + s * step;
  // Only a ped moving down can land, so one thrown upwards from the ground is not pulled back at
  // once.
  if (found && s.z < 0 && m.pos.z - kRootHeight <= g) {
    m.pos.z = g + kRootHeight;
    s.z = 0;
  }
  setMatrix(ped, m);
  setMoveSpeed(ped, s);
}

// Tests peds on foot against each moving vehicle's box. Nothing remembers earlier frames, so a ped
// still inside the box on the next frame is recorded and hit again.
void contacts(const std::vector<std::uint32_t>& vehicles, const std::vector<std::uint32_t>& peds) {
  if (!g_contactsOn) return;
  for (std::uint32_t v : vehicles) {
    if (!entityMatrix(v)) continue;
    const Vec3 speed = moveSpeedOf(v) * kUnitsPerMetre;
    if (length(speed) < 0.05f) continue;
    Vec3 lo, hi;
    if (!modelBox(readHost<std::uint16_t>(v + layout::kEntityModelIndex), &lo, &hi)) continue;
    const Mat m = matrixOf(v);
    for (std::uint32_t ped : peds) {
      // The lists were gathered before any hit was reported, so each ped is checked again here.
      if (!isLivePed(ped) || pedVehicleOf(ped) || !entityMatrix(ped)) continue;
      if (!(entityFlags(ped) & layout::kEntityCollides)) continue;
      const Vec3 d = entityPosition(ped) - m.pos;
      const float x = dot(d, m.right), y = dot(d, m.up), z = dot(d, m.at);
      // The ped's offset is taken along the vehicle's axes, so the box needs no turning. The sides
      // are widened by the ped's girth, while in height the span from its soles to its head must
      // overlap the box.
      const bool inside = x > lo.x - kPedGirth && x < hi.x + kPedGirth && y > lo.y - kPedGirth &&
                          y < hi.y + kPedGirth && z - kRootHeight < hi.z && z + kPedHeadAbove > lo.z;
      if (!inside) continue;
      const float impulse = readHost<float>(v + layout::kEntityMass) * length(speed) * kImpulsePerKgMs;
      g_contacts.push_back({ped, v, frameCounter(), impulse});
      gamePedHitByVehicle(ped, v, impulse, 0);
    }
  }
}

void putOnFoot(std::uint32_t ped, std::uint32_t bike) {
  // Frames pass between the knock and this call, so the ped may no longer be alive in the pool.
  if (!isLivePed(ped)) return;
  setPedInVehicle(ped, 0);
  if (!entityMatrix(ped)) return;
  // Used when the bike has no matrix any more: the ped then stays at its own position with a
  // default orientation.
  Mat m = placement({}, 0);
  Vec3 at = entityPosition(ped);
  if (entityMatrix(bike)) {
    const Mat b = matrixOf(bike);
    at = b.pos + b.right * g_riderAside;
    m = b;
  }
  bool found = false;
  const float g = groundUnder({at.x, at.y, at.z + 1.0f}, &found);
  m.pos = {at.x, at.y, found ? g + kRootHeight : at.z};
  setMatrix(ped, m);
  setMoveSpeed(ped, {});
}

void storeCollision(std::uint16_t model, CollisionStore& c) {
  const std::uint32_t col = collisionModelOf(model);
  // The model must have been defined first, as spawnVehicle does; without a collision model there
  // is nowhere to put the data.
  if (!col) std::abort();
  const auto address = [](const std::vector<std::uint8_t>& b) {
    return b.empty() ? 0u : addressOf(b.data());
  };
  std::uint32_t words[9] = {};
  // The counts come from the byte sizes of one sphere (20), box (28) and face (8). The header gets
  // no vertex count. For the car they are 4 spheres, 0 boxes and 160 faces.
  const std::uint16_t counts[3] = {static_cast<std::uint16_t>(c.spheres.size() / 20),
                                   static_cast<std::uint16_t>(c.boxes.size() / 28),
                                   static_cast<std::uint16_t>(c.faces.size() / 8)};
  // Three 16-bit counts fill the first six bytes, that is words[0] and the lower half of words[1];
  // the array addresses start at words[2].
  std::memcpy(words, counts, sizeof counts);
  words[2] = address(c.spheres);
  words[3] = address(c.boxes);
  words[5] = address(c.vertices);
  words[6] = address(c.faces);
  std::memcpy(c.header, words, sizeof c.header);
  writeHost<std::uint32_t>(col + kCollisionDataPointer, addressOf(c.header));
}

}  // namespace

// ---- Models ------------------------------------------------------------------------------

const VehicleKind& vehicleKind(VehicleModel m) {
  // Rows are picked by the value of VehicleModel, so they must stay in the order of that enum.
  static const VehicleKind kinds[] = {
      {600, 0, 1200.0f, {-0.95f, -2.3f, -0.65f}, {0.95f, 2.3f, 0.75f}, 'R', "car"},
      {601, 0, 2200.0f, {-1.1f, -2.6f, -0.7f}, {1.1f, 2.6f, 1.5f}, 'F', "van"},
      {602, 9, 250.0f, {-0.35f, -1.05f, -0.5f}, {0.35f, 1.05f, 0.6f}, 'R', "bike"},
      {603, 6, 40000.0f, {-1.5f, -9.0f, -1.0f}, {1.5f, 9.0f, 2.6f}, '4', "train"},
      {604, 0, 5000.0f, {-1.25f, -4.2f, -0.9f}, {1.25f, 4.2f, 2.3f}, 'R', "truck"},
  };
  return kinds[static_cast<int>(m)];
}

CollisionShapes collisionShapes(VehicleModel m) {
  CollisionShapes s;
  const VehicleKind& k = vehicleKind(m);
  switch (m) {
    case VehicleModel::Car: {
      // The top of the body as a height field: a low bonnet, the windscreen, the roof, the rear
      // window and the boot lid.
      const auto top = [](float y) {
        if (y > 0.8f) return 0.15f;
        // The slopes join the flat parts without a step: 0.15 at y 0.8, 0.45 at y 0.55 and 0.75 at
        // y 0.3. The rear slope likewise runs from 0.75 down to 0.25.
        if (y > 0.3f) return 0.15f + (0.8f - y) / 0.5f * 0.6f;
        if (y > -1.5f) return 0.75f;
        if (y > -1.9f) return 0.75f - (-1.5f - y) / 0.4f * 0.5f;
        return 0.25f;
      };
      // 5 by 21 points give 105 vertices and 4 * 20 * 2 = 160 triangles, with rows 0.23 m apart
      // along the car.
      const int nx = 5, ny = 21;
      for (int j = 0; j < ny; ++j) {
        const float y = k.boxMin.y + (k.boxMax.y - k.boxMin.y) * j / (ny - 1);
        for (int i = 0; i < nx; ++i) {
          const float x = k.boxMin.x + (k.boxMax.x - k.boxMin.x) * i / (nx - 1);
          s.vertices.push_back({x, y, top(y)});
        }
      }
      for (int j = 0; j + 1 < ny; ++j) {
        for (int i = 0; i + 1 < nx; ++i) {
          // The four corners of a grid cell, split into two triangles with the same winding. The
          // first cell has corners 0, 1, 5 and 6 and gives 0 1 5 and 1 6 5.
          const std::uint16_t a = static_cast<std::uint16_t>(j * nx + i), b = a + 1,
                              c = static_cast<std::uint16_t>(a + nx), d = static_cast<std::uint16_t>(c + 1);
          s.faces.insert(s.faces.end(), {a, b, c, b, d, c});
        }
      }
      // The undersides of the spheres, -0.35 - 0.3, meet the floor of the car's box at -0.65.
      for (float y : {-1.5f, 1.45f}) {
        for (float x : {-0.8f, 0.8f}) s.spheres.push_back({{x, y, -0.35f}, 0.3f});
      }
      break;
    }
    case VehicleModel::Van:
      s.boxes.push_back({{-1.1f, -2.6f, -0.7f}, {1.1f, 1.0f, 1.5f}});    // cabin and cargo
      s.boxes.push_back({{-1.05f, 1.0f, -0.7f}, {1.05f, 2.6f, 0.35f}});  // the short nose
      for (float y : {-1.7f, 1.7f}) {
        for (float x : {-0.9f, 0.9f}) s.spheres.push_back({{x, y, -0.35f}, 0.35f});
      }
      break;
    case VehicleModel::Bike:
      s.spheres.push_back({{0, 0.7f, -0.2f}, 0.3f});
      s.spheres.push_back({{0, -0.7f, -0.2f}, 0.3f});
      s.boxes.push_back({{-0.2f, -0.6f, -0.1f}, {0.2f, 0.6f, 0.5f}});
      break;
    case VehicleModel::Train: s.boxes.push_back({k.boxMin, k.boxMax}); break;
    case VehicleModel::Truck:
      s.boxes.push_back({{-1.25f, -4.2f, -0.9f}, {1.25f, 2.4f, 2.3f}});  // the load
      s.boxes.push_back({{-1.2f, 2.4f, -0.9f}, {1.2f, 4.2f, 1.9f}});     // the cab
      break;
  }
  return s;
}

void setCollisionData(std::uint16_t model, const CollisionShapes& shapes) {
  CollisionStore& c = g_collision[model];
  // Drops the earlier shapes first, since a shorter new list would otherwise keep the tail of the
  // old one and be counted too long.
  c = CollisionStore{};
  for (std::size_t i = 0; i < shapes.spheres.size(); ++i) {
    // A sphere takes 20 bytes: centre at 0, radius at 12 and a zero word at 16. A box below takes
    // 28 in the same way.
    put(c.spheres, i * 20, shapes.spheres[i].centre);
    put(c.spheres, i * 20 + 12, shapes.spheres[i].radius);
    put(c.spheres, i * 20 + 16, std::uint32_t{0});
  }
  for (std::size_t i = 0; i < shapes.boxes.size(); ++i) {
    put(c.boxes, i * 28, shapes.boxes[i].min);
    put(c.boxes, i * 28 + 12, shapes.boxes[i].max);
    put(c.boxes, i * 28 + 24, std::uint32_t{0});
  }
  for (std::size_t i = 0; i < shapes.vertices.size(); ++i) {
    // Rounded to the nearest unit, so 0.95 m becomes 121.6 and is stored as 122.
    const Vec3 v = shapes.vertices[i] * kVertexUnits;
    const std::int16_t q[3] = {static_cast<std::int16_t>(std::lround(v.x)),
                               static_cast<std::int16_t>(std::lround(v.y)),
                               static_cast<std::int16_t>(std::lround(v.z))};
    put(c.vertices, i * 6, q);
  }
  // Three indices make one 8-byte face, the fourth number being zero; one or two left over at the
  // end are ignored.
  for (std::size_t f = 0; f + 2 < shapes.faces.size(); f += 3) {
    const std::uint16_t face[4] = {shapes.faces[f], shapes.faces[f + 1], shapes.faces[f + 2], 0};
    put(c.faces, f / 3 * 8, face);
  }
  // Comes last because the arrays may move while they grow, and the header records their final
  // addresses.
  storeCollision(model, c);
}

void removeCollisionData(std::uint16_t model) {
  const std::uint32_t col = collisionModelOf(model);
  if (col) writeHost<std::uint32_t>(col + kCollisionDataPointer, 0);
}

std::uint32_t spawnVehicle(VehicleModel which, float x, float y, float heading) {
  const VehicleKind& k = vehicleKind(which);
  // Has to come before setCollisionData, which aborts when the model has no collision model to
  // point at the data.
  defineModel(k.model, k.boxMin, k.boxMax);
  setCollisionData(k.model, collisionShapes(which));
  bool found = false;
  const float g = groundUnder({x, y, 100.0f}, &found);
  const std::uint32_t v =
      createVehicle(k.model, {x, y, (found ? g : 0.0f) - k.boxMin.z}, heading, k.type, k.mass);
  if (v) setDriveLetter(v, k.drive);
  return v;
}

void setDriveLetter(std::uint32_t vehicle, char letter) {
  const int i = vehicleIndex(vehicle);
  if (i < 0) std::abort();
  // A zero letter takes the handling record away altogether, leaving a vehicle whose handling
  // pointer is null.
  if (!letter) {
    writeHost<std::uint32_t>(vehicle + kVehicleHandling, 0);
    return;
  }
  std::memset(g_handling[i], 0, kHandlingSize);
  g_handling[i][kHandlingDriveLetter] = static_cast<std::uint8_t>(letter);
  writeHost<std::uint32_t>(vehicle + kVehicleHandling, addressOf(g_handling[i]));
}

// ---- Driving -----------------------------------------------------------------------------

void drive(std::uint32_t vehicle, const std::vector<DriveLeg>& legs) {
  const int i = vehicleIndex(vehicle);
  if (i < 0) std::abort();
  Drive& d = g_drives[i];
  d.legs = legs;
  d.leg = 0;
  // The route starts from the vehicle's present speed, so the first leg accelerates or brakes from
  // there.
  d.speed = vehicleSpeed(vehicle);
  // An empty route switches the steering off but does not brake: the vehicle keeps its move speed.
  d.on = !legs.empty();
}

bool driving(std::uint32_t vehicle) {
  const int i = vehicleIndex(vehicle);
  return i >= 0 && g_drives[i].on;
}

float vehicleSpeed(std::uint32_t vehicle) { return length(moveSpeedOf(vehicle)) * kUnitsPerMetre; }

void setCarContacts(bool on) { g_contactsOn = on; }
const std::vector<CarContact>& carContacts() { return g_contacts; }

// ---- The player and peds -----------------------------------------------------------------

void setPad(std::int16_t steer, std::int16_t accelerate) {
  writeHost<std::int16_t>(kPadSteer, steer);
  writeHost<std::int16_t>(kPadAccelerate, accelerate);
}

void seatPed(std::uint32_t ped, std::uint32_t vehicle) {
  setPedInVehicle(ped, vehicle);
  seat(ped, vehicle);
}

void leaveVehicle(std::uint32_t ped, float side) {
  // Read before the ped is taken out, because setPedInVehicle with 0 ends the link that
  // pedVehicleOf relies on.
  const std::uint32_t v = pedVehicleOf(ped);
  setPedInVehicle(ped, 0);
  if (!v || !entityMatrix(v)) return;
  const Mat b = matrixOf(v);
  Vec3 lo{}, hi{};
  modelBox(readHost<std::uint16_t>(v + layout::kEntityModelIndex), &lo, &hi);
  // Half a metre beyond the side of the box: to the right for zero or a positive `side`, to the
  // left for a negative one.
  const Vec3 at = b.pos + b.right * (side >= 0 ? hi.x + 0.5f : lo.x - 0.5f);
  bool found = false;
  const float g = groundUnder({at.x, at.y, at.z + 1.0f}, &found);
  Mat m = b;
  m.pos = {at.x, at.y, found ? g + kRootHeight : at.z};
  setMatrix(ped, m);
  setMoveSpeed(ped, {});
}

void setRiderPutOnFoot(int frames, float aside) {
  g_riderFrames = frames;
  g_riderAside = aside;
}
void setRiderSkeletonStuck(bool stuck) { g_riderStuck = stuck; }

// Riders are only noted here. They still count as in the vehicle, so moveWorld goes on seating
// them until their frames run out.
void riderKnockedOff(std::uint32_t bike) {
  for (std::uint32_t ped : livePeds()) {
    if (pedVehicleOf(ped) != bike) continue;
    g_ridersOff.push_back({ped, bike, g_riderFrames});
    if (g_riderStuck) setPedPreRenderStopped(ped, true);
  }
}

// ---- Falls -------------------------------------------------------------------------------

void dropEntity(std::uint32_t entity, float vz) {
  Vec3 s = moveSpeedOf(entity);
  // `vz` is in m/s; the horizontal speed is kept, so a moving entity falls in an arc.
  s.z = vz / kUnitsPerMetre;
  setMoveSpeed(entity, s);
  for (Falling& f : g_falling) {
    if (f.entity == entity) {
      f.on = true;
      return;
    }
  }
  g_falling.push_back({entity, true});
}

// ---- Explosions --------------------------------------------------------------------------

std::vector<ListedExplosion> listedExplosions() {
  std::vector<ListedExplosion> out;
  for (std::uint32_t i = 0; i < kExplosionCount; ++i) {
    const std::uint32_t r = kExplosionList + i * kExplosionSize;
    const float radius = readHost<float>(r + kExplosionRadius);
    if (radius <= 0) continue;
    out.push_back({readHost<std::uint32_t>(r + kExplosionType), readHost<Vec3>(r + kExplosionPosition),
                   radius, readHost<std::uint32_t>(r + kExplosionStart)});
  }
  return out;
}

// Takes the first free entry. When all 48 are in use the explosion is not listed, and the caller
// is not told.
void listExplosion(const float* position, float radius, std::int32_t type) {
  if (!position) return;
  for (std::uint32_t i = 0; i < kExplosionCount; ++i) {
    const std::uint32_t r = kExplosionList + i * kExplosionSize;
    if (readHost<float>(r + kExplosionRadius) > 0) continue;
    // Clears the whole entry so that nothing of an earlier explosion remains in the fields not
    // written below.
    std::memset(hostPtr(r), 0, kExplosionSize);
    writeHost<std::uint32_t>(r + kExplosionType, static_cast<std::uint32_t>(type));
    writeHost<Vec3>(r + kExplosionPosition, {position[0], position[1], position[2]});
    writeHost<float>(r + kExplosionRadius, radius);
    writeHost<std::uint32_t>(r + kExplosionStart, gameTimeMs());
    return;
  }
}

void explode(Vec3 position, float radius, std::int32_t type, std::uint32_t source) {
  const float at[3] = {position.x, position.y, position.z};
  gameExplosion(at, radius, 1.0f, type, source, 0, 1.0f);
}

// ---- The stand-in's own use --------------------------------------------------------------

void resetVehicles() {
  g_collision.clear();
  for (Drive& d : g_drives) d = Drive{};
  std::memset(g_handling, 0, sizeof g_handling);
  g_falling.clear();
  g_ridersOff.clear();
  g_riderFrames = 4;
  g_riderAside = kBesideTheBike;
  g_riderStuck = false;
  g_contactsOn = true;
  g_contacts.clear();
  std::memset(hostPtr(kExplosionList), 0, kExplosionCount * kExplosionSize);
  setPad(0, 0);
}

void moveWorld(float step) {
  const float dt = step / kStepsPerSecond;
  const std::vector<std::uint32_t> vehicles = liveVehicles();
  for (std::uint32_t v : vehicles) {
    const std::uint32_t m = entityMatrix(v);
    if (!m) continue;
    const int i = vehicleIndex(v);
    // Steering comes before the movement, so a new speed already counts in this frame.
    if (i >= 0) steer(v, g_drives[i], dt);
    // fall moves the vehicle itself, so the plain movement must not be applied as well.
    if (isFalling(v)) {
      fall(v, step);
    } else {
      const Vec3 speed = moveSpeedOf(v);
      writeHost<Vec3>(m + layout::kMatrixPosition,
                      readHost<Vec3>(m + layout::kMatrixPosition) + speed * step);
    }
    placeVehicleBody(v);
  }
  for (std::uint32_t o : liveObjects()) {
    if (isFalling(o) && entityMatrix(o)) fall(o, step);
  }
  const std::vector<std::uint32_t> peds = livePeds();
  for (std::uint32_t ped : peds) {
    const std::uint32_t v = pedVehicleOf(ped);
    if (v) {
      seat(ped, v);
    } else {
      movePed(ped, step);
    }
  }
  for (std::size_t i = 0; i < g_ridersOff.size();) {
    // With the default of 4 the rider is put on foot in the fourth call; 1 or less means the very
    // next one.
    if (--g_ridersOff[i].frames > 0) {
      ++i;
      continue;
    }
    putOnFoot(g_ridersOff[i].ped, g_ridersOff[i].bike);
    g_ridersOff.erase(g_ridersOff.begin() + static_cast<long>(i));
  }
  // Runs after all movement, so the boxes are tested where vehicles and peds end this frame,
  // including riders just put on foot.
  contacts(vehicles, peds);
  const std::uint32_t now = gameTimeMs();
  for (std::uint32_t i = 0; i < kExplosionCount; ++i) {
    const std::uint32_t r = kExplosionList + i * kExplosionSize;
    if (readHost<float>(r + kExplosionRadius) > 0 &&
        now - readHost<std::uint32_t>(r + kExplosionStart) > kExplosionLifeMs)
      std::memset(hostPtr(r), 0, kExplosionSize);
  }
}

// Moves the ped out of the box on the side the vehicle is heading for, or sideways when it hardly
// moves along its length. A ped already farther out keeps its distance.
void shovePedClear(std::uint32_t ped, std::uint32_t vehicle) {
  if (!isLivePed(ped) || vehicleIndex(vehicle) < 0 || isFreedEntity(vehicle) || !entityMatrix(ped) ||
      !entityMatrix(vehicle))
    return;
  Vec3 lo, hi;
  if (!modelBox(readHost<std::uint16_t>(vehicle + layout::kEntityModelIndex), &lo, &hi)) return;
  const Mat m = matrixOf(vehicle);
  const Vec3 p = entityPosition(ped);
  const Vec3 d = p - m.pos;
  float x = dot(d, m.right), y = dot(d, m.up);
  const float along = dot(moveSpeedOf(vehicle), m.up);
  if (along > 1e-3f) {
    // For a car driving forwards this is at least 2.3 + 0.3 + 0.35 = 2.95 m ahead of its centre.
    y = std::fmax(y, hi.y + kPedGirth + kShoveClear);
  } else if (along < -1e-3f) {
    y = std::fmin(y, lo.y - kPedGirth - kShoveClear);
  } else {
    x = x >= 0 ? std::fmax(x, hi.x + kPedGirth + kShoveClear) : std::fmin(x, lo.x - kPedGirth - kShoveClear);
  }
  Mat pm = matrixOf(ped);
  const Vec3 flat = m.pos + m.right * x + m.up * y;
  // The ped keeps its own height; only its horizontal place changes.
  pm.pos = {flat.x, flat.y, p.z};
  setMatrix(ped, pm);
}

}  // namespace hostsim
