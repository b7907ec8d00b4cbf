#pragma once
// The stand-in's traffic and falls: vehicle models with the collision data the game keeps for
// them (spheres, boxes, a triangle mesh), handling records, vehicles that drive along a scripted
// path and run into peds (the game's ped-hit-by-vehicle routine is called on contact), the
// player's pad, peds the game moves by their move speed and lets fall, riders put on foot after
// a knock off their bike, things that fall, and the game's list of explosions.
#include <cstdint>
#include <vector>

#include "hostmath.h"

namespace hostsim {

// ---- Vehicle models ----------------------------------------------------------------------

enum class VehicleModel { Car, Van, Bike, Train, Truck };

struct VehicleKind {
  std::uint16_t model;
  std::int32_t type;
  float mass;  // kg
  Vec3 boxMin, boxMax;
  char drive;  // the handling record's drive letter
  const char* name;
};
const VehicleKind& vehicleKind(VehicleModel m);

// The shapes of a model's collision data, in model coordinates (x right, y forward, z up).
struct CollisionShapes {
  struct Sphere {
    Vec3 centre;
    float radius;
  };
  struct Box {
    Vec3 min, max;
  };
  std::vector<Sphere> spheres;
  std::vector<Box> boxes;
  std::vector<Vec3> vertices;        // metres; kept as the game does, in 1/128 m
  std::vector<std::uint16_t> faces;  // three vertex indices a face
};
// The collision data of a model defined with defineModel (world.h); replaces what it had.
void setCollisionData(std::uint16_t model, const CollisionShapes& shapes);
// The model keeps its box but its collision model points at no collision data.
void removeCollisionData(std::uint16_t model);
// The shapes the stand-in gives each kind of vehicle.
CollisionShapes collisionShapes(VehicleModel m);

// A vehicle of that kind standing on the ground at (x, y) facing `heading`: its model defined
// with box and collision data, its type, mass and handling record. Its position is the box's
// middle, the box's floor on the ground.
std::uint32_t spawnVehicle(VehicleModel m, float x, float y, float heading = 0);
// The vehicle's handling record gets this drive letter; 0 takes the record away.
void setDriveLetter(std::uint32_t vehicle, char letter);

// ---- Driving -----------------------------------------------------------------------------

// One leg of a drive: toward `to` at `speed` m/s (negative: reversing, the car's back first),
// the speed reached from the last one at `accel` m/s2 (0: at once).
struct DriveLeg {
  Vec3 to;
  float speed;
  float accel = 0;
};
// The vehicle drives its legs one after the other, turned along its way, and stands still
// after the last. Replaces any drive it had.
void drive(std::uint32_t vehicle, const std::vector<DriveLeg>& legs);
bool driving(std::uint32_t vehicle);
// m/s, as the game's move speed says.
float vehicleSpeed(std::uint32_t vehicle);

// The game's contacts between a moving vehicle and a ped: the routine is called in every frame
// in which a ped with its collision on stands inside the vehicle's box widened by the ped's
// girth. On by default.
void setCarContacts(bool on);
// Contacts the game reported since the last buildHost: ped, vehicle, frame.
struct CarContact {
  std::uint32_t ped, vehicle, frame;
  float impulse;
};
const std::vector<CarContact>& carContacts();

// ---- The player and peds -----------------------------------------------------------------

// The two pad values of the player's controls.
void setPad(std::int16_t steer, std::int16_t accelerate);
// The ped sits in the vehicle and goes where it goes.
void seatPed(std::uint32_t ped, std::uint32_t vehicle);
// The ped gets out of its vehicle on the given side (+1 right, -1 left) and stands beside it.
void leaveVehicle(std::uint32_t ped, float side);
// The rider the game knocks off the bike stands `aside` metres to the bike's right after `frames`
// frames; until then it stays on.
void setRiderPutOnFoot(int frames, float aside);
// The game failing a knocked-off rider: it stops animating him from the knock on, so his
// skeleton stays where it was while the ped is moved.
void setRiderSkeletonStuck(bool stuck);

// ---- Falls -------------------------------------------------------------------------------

// The vehicle or object falls from where it is with `vz` m/s (negative: down) and gravity, until
// the floor of its box meets the ground; then it stops.
void dropEntity(std::uint32_t entity, float vz);

// ---- Explosions --------------------------------------------------------------------------

struct ListedExplosion {
  std::uint32_t type;
  Vec3 position;
  float radius;
  std::uint32_t startMs;
};
// What the game's explosion list holds now, in list order (free records left out).
std::vector<ListedExplosion> listedExplosions();
// An explosion as the game makes one: through its explosion routine (and so through the
// plugin's hook), which lists it.
void explode(Vec3 position, float radius, std::int32_t type = 0, std::uint32_t source = 0);

// ---- The stand-in's own use --------------------------------------------------------------

void resetVehicles();
// One frame of the game's movement: driven vehicles, vehicles and falling things by their move
// speed, peds by theirs with gravity, riders in their seats, contacts, old explosions let go.
void moveWorld(float step);
// The game's own answer to a ped hit by a vehicle: the ped is shoved clear of the car.
void shovePedClear(std::uint32_t ped, std::uint32_t vehicle);
// Called by the game's explosion routine: the explosion joins the list.
void listExplosion(const float* position, float radius, std::int32_t type);
// Called by the knock-off routine when it knocked the rider off.
void riderKnockedOff(std::uint32_t bike);

}  // namespace hostsim
