#pragma once
// The drawn parts of a vehicle: atomics in the vehicle's clump, each with a named frame, a
// geometry of triangles in the part's own space with a bounding sphere, and materials whose
// alpha tells paint (opaque) from glass. A part can be hidden (its drawn flag clear), as the
// game hides its low-detail copies and its damaged parts.
#include <cstdint>
#include <string>
#include <vector>

#include "hostmath.h"

namespace hostsim {

// One part: a box from `min` to `max` in the part's own frame (placed at `local` in the
// vehicle's frame), each face cut into `cuts` x `cuts` quads, its material's alpha `alpha`.
// Returns the atomic, 0 when the vehicle has no body or no room is left.
std::uint32_t addCarPart(std::uint32_t vehicle, const std::string& name, const Mat& local, Vec3 min, Vec3 max,
                         int cuts = 1, std::uint8_t alpha = 255, bool drawn = true);

// The body of a small car on the model's box: a lower body and a cabin of paint, a windscreen
// of glass (alpha 120), a door, four wheels and a low-detail body that the game keeps hidden.
void giveCarParts(std::uint32_t vehicle);

std::uint32_t carPartFrame(std::uint32_t atomic);
void setCarPartDrawn(std::uint32_t atomic, bool drawn);
int carPartTriangles(std::uint32_t atomic);
// The part's frame turns about its own x axis at `hinge` (an opening door or bonnet).
void setCarPartLocal(std::uint32_t atomic, const Mat& local);
// The triangles of every drawn part of the vehicle, in the world, with their material alpha.
struct WorldTriangle {
  Vec3 a, b, c;
  std::uint8_t alpha;
};
void carTriangles(std::uint32_t vehicle, std::vector<WorldTriangle>* out);

void resetCarParts();

}  // namespace hostsim
