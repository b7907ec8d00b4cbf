// Dents and crushes: a blow or a weight from the input pressed into a rig from the input, once
// or twice in a row; then every check of mesh_checks.h.
#include <cstddef>
#include <cstdint>
#include <string>

#include "flesh/dent.h"
#include "mesh_checks.h"
#include "rig_input.h"

namespace {

using flesh::V3;

flesh::Mesh run(fixture::Rig rig, flesh::DentSpec const* specs, int count, bool checkFinite, bool whole,
                bool thin) {
  std::string log;
  for (int k = 0; k < count; ++k) {
    const std::size_t before = log.size();
    const flesh::Mesh skin = whole ? rig.mesh : flesh::Mesh{};
    const int moved = flesh::dent(rig.mesh, rig.mats, specs[k], &log);
    // Every edge used exactly twice, under a crush of full strength too, but for one thing: near
    // the thin flap's rim, where its faces lie closer than two weld steps, a blow may still round
    // both into one (edges used four times), which opens nothing. A crush keeps them apart.
    if (whole) fuzzcheck::noNewOpenings(skin, rig.mesh, false, thin && !specs[k].crushed);
    fuzzcheck::oneLine(log, before);
    if (moved < 0 || static_cast<std::size_t>(moved) > rig.mesh.verts.size())
      fuzzcheck::fail("moved count out of range", 0);
    fuzzcheck::wellFormed(rig.mesh, rig.skel.bones.size());
    if (checkFinite) fuzzcheck::finiteNumbers(rig.mesh);
  }
  return rig.mesh;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzrig::Input in(data, size);
  const fixture::Rig rig = fuzzrig::rig(in);

  flesh::DentSpec specs[2];
  const int count = in.integer(1, 2);
  for (flesh::DentSpec& d : specs) {
    const auto [point, normal] = fuzzrig::skinPoint(in, rig);
    d.centre = fuzzrig::inWorld(in, point) +
               V3{in.bounded(-0.01f, 0.01f), in.bounded(-0.01f, 0.01f), in.bounded(-0.01f, 0.01f)};
    d.dir = in.chance(6) ? in.unit() : normal;
    d.inward = in.flag() ? -d.dir : in.unit();
    d.axisU = in.chance(4) ? in.point(1.0f) : in.unit();
    d.halfU = in.real(0.005f, 0.15f);
    d.halfV = in.real(0.005f, 0.15f);
    d.depth = in.real(0.0f, 0.06f);
    d.rim = in.real(0.0f, 0.5f);
    d.bumps = in.flag() ? 0.0f : in.real(0.0f, 1.0f);
    d.crushed = static_cast<uint8_t>(in.flag());
    d.crush = in.real(0.0f, 1.0f);
    d.seed = in.word();
  }

  const bool checkFinite = !in.wild();
  const bool whole = checkFinite && !in.edited();
  const flesh::Mesh first = run(rig, specs, count, checkFinite, whole, in.thin());
  const flesh::Mesh second = run(rig, specs, count, checkFinite, false, false);
  fuzzcheck::same(first, second);
  return 0;
}
