#pragma once
// Placing host entities: moving and turning a ped the plugin animates itself, the collision box
// of a vehicle, and the frame a blood splash hangs on.
#include "core/host/types.h"
#include "core/math.h"

struct PedSlot;
struct Splash;

// Puts the ped's frame at (x, y, z) and tells the game that the entity moved; the game's own
// position is set only when the point lies more than 0.75 m from the last one told (the
// slot's lastToldPos), so that it follows the body without a call every frame. A point that
// is not finite is not written.
void movePedTo(PedSlot& slot, CPed* ped, float x, float y, float z);

// Turns the ped's matrix to face along (dx, dy) and sets both heading angles. Nothing for a
// direction shorter than 0.1 (or not a number) or a ped without a matrix.
void setPedHeading(CPed* ped, float dx, float dy);

// The collision box of the entity's model into min and max. True only when it looks like a
// vehicle (1.2..90 m long along y, wider than 0.35 m, taller than 0.5 m), and then both ends
// along y are pulled in by the bumper inset (S.CarBumperInset, at most 12 % of the length).
// False, with nothing written, when the model has no information or no collision model.
bool vehicleBox(const Entity* entity, vok::V3& min, vok::V3& max);

// The world matrix that the splash hangs on, as four rows: its car part's frame when it has
// one (rejected when its position is not finite), else its entity's matrix.
bool entityBounds(const Splash& splash, vok::V3& right, vok::V3& up, vok::V3& at, vok::V3& pos);
