// Bullet holes: a shot cast at a rig from the input, its entry and exit found on the posed
// skin and punched, as the wound job does; then every check of mesh_checks.h.
#include <cstddef>
#include <cstdint>
#include <string>

#include "flesh/punch.h"
#include "mesh_checks.h"
#include "rig_input.h"

namespace {

using flesh::V3;

struct Shot {
  flesh::WoundSpec spec;
  bool wanted = false;
};

flesh::Mesh run(fixture::Rig rig, Shot const (&shots)[2], V3 origin, V3 dir, float reach, bool checkFinite,
                bool whole) {
  std::string log;
  const std::size_t bones = rig.skel.bones.size();
  for (const Shot& s : shots) {
    if (!s.wanted) continue;
    flesh::WoundSpec spec = s.spec;
    // Where the ray finds the skin, the hole goes there; a miss punches the asked point.
    const flesh::RayHit hit = flesh::rayBody(rig.mesh, rig.mats, origin, dir, 0.0f, reach, spec.exit == 0);
    if (hit.hit) {
      if (!(hit.t > 0.0f && hit.t < reach)) fuzzcheck::fail("ray hit outside its interval", 0);
      spec.point = hit.point;  // within the ray's reach of the game's point
      spec.dir = hit.normal;
    }
    const std::size_t before = log.size();
    const flesh::Mesh skin = whole ? rig.mesh : flesh::Mesh{};
    flesh::punch(rig.mesh, rig.mats, spec, &log);
    fuzzcheck::oneLine(log, before);
    fuzzcheck::wellFormed(rig.mesh, bones);
    if (checkFinite) fuzzcheck::finiteNumbers(rig.mesh);
    // Every edge used exactly twice, on the thin flap's knife-edge rim too.
    if (whole) fuzzcheck::noNewOpenings(skin, rig.mesh);
  }
  return rig.mesh;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzrig::Input in(data, size);
  const fixture::Rig rig = fuzzrig::rig(in);
  const int materials = static_cast<int>(rig.mesh.matValue.size());

  const auto [skin, normal] = fuzzrig::skinPoint(in, rig);
  const V3 point = fuzzrig::inWorld(in, skin);
  const V3 dir = in.flag() ? -normal : in.unit();
  // The ray starts a little before the point and reaches a little past it, as the wound job's.
  const float back = in.bounded(0.02f, 1.5f);
  const V3 origin = point - dir * back;
  const float reach = back + in.bounded(0.0f, 1.5f);

  Shot shots[2];
  for (int k = 0; k < 2; ++k) {
    flesh::WoundSpec& w = shots[k].spec;
    shots[k].wanted = k == 0 || in.flag();
    w.point = point;
    w.dir = k == 0 ? -dir : dir;
    w.inward = k == 0 ? dir : -dir;
    if (in.chance(4)) w.inward = in.unit();
    w.radius = in.real(0.002f, 0.06f);
    // The wound job's roughness is one of its constants. Far outside 0..1 it would widen the
    // refinement's reach without lengthening its edges, and every edge of the mesh would be
    // split six times over: the punch has no vertex budget of its own.
    w.roughness = in.bounded(0.0f, 1.0f);
    w.exit = static_cast<uint8_t>(k);
    w.seed = in.word();
    w.mat = static_cast<int16_t>(in.integer(0, materials - 1));
    w.skipMat = in.integer(-1, materials - 1);
    w.depthScale = in.real(0.0f, 3.0f);
  }

  const bool checkFinite = !in.wild();
  // The skin's wholeness is checked for wounds of a bullet's size whose tunnel goes in: a hole
  // of a few millimetres has crossings closer than the weld grid, and a tunnel without depth
  // lays its lip on the skin round the hole, where it may come that close to the skin's own.
  bool whole = checkFinite && !in.edited();
  for (const Shot& s : shots)
    whole = whole && (!s.wanted || (s.spec.radius >= 0.01f && s.spec.depthScale >= 0.3f));
  const flesh::Mesh first = run(rig, shots, origin, dir, reach, checkFinite, whole);
  const flesh::Mesh second = run(rig, shots, origin, dir, reach, checkFinite, false);
  fuzzcheck::same(first, second);
  return 0;
}
