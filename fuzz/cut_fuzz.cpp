// Dismemberment: a rig from the input cut in two along a ragged surface from the input, with
// caps on both sides; then every check of mesh_checks.h on the body and on the piece.
#include <cstddef>
#include <cstdint>

#include "flesh/cut.h"
#include "mesh_checks.h"
#include "rig_input.h"

namespace {

using flesh::V3;

V3 posedOrigin(fixture::Rig const& rig, int bone) {
  if (bone < 0 || static_cast<std::size_t>(bone) >= rig.skel.bones.size()) return {0.0f, 0.0f, 0.0f};
  const std::size_t b = static_cast<std::size_t>(bone);
  return flesh::applyPoint(rig.mats[b], flesh::inverse(rig.skel.bones[b].invBind).origin);
}

void check(flesh::CutResult const& r, std::size_t bones, bool checkFinite) {
  fuzzcheck::wellFormed(r.body, bones);
  fuzzcheck::wellFormed(r.piece, bones);
  if (checkFinite) {
    fuzzcheck::finiteNumbers(r.body);
    fuzzcheck::finiteNumbers(r.piece);
  }
  if (r.bodyLoops < 0 || r.pieceLoops < 0 || r.splits < 0) fuzzcheck::fail("negative count", 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzrig::Input in(data, size);
  fixture::Rig rig = fuzzrig::rig(in);
  const int bones = static_cast<int>(rig.skel.bones.size());

  flesh::CutSpec spec;
  spec.pieceBone = in.chance(16) ? in.integer(-2, bones + 1) : in.integer(0, bones - 1);
  spec.farBone = in.integer(-1, bones - 1);
  spec.axisFrom = posedOrigin(rig, spec.pieceBone);
  spec.axisTo = in.flag() ? posedOrigin(rig, spec.farBone) : spec.axisFrom + in.point(0.4f);
  const V3 axis = spec.axisTo - spec.axisFrom;
  spec.planeNormal = in.chance(3) || !(flesh::length(axis) > 1e-4f) ? in.unit() : flesh::norm(axis);
  spec.planePoint = spec.axisFrom + axis * in.real(0.0f, 1.0f) + in.point(0.03f);
  spec.radius = in.real(0.02f, 0.3f);
  spec.noiseFreq = in.real(0.0f, 40.0f);
  // The noise's amplitude and the edge length set how much the cut refines (each of its six
  // passes may split every edge in the band), so they stay in the ranges of the gore jobs'
  // constants; the edge length is coarsest where the input runs out, so short inputs run fast.
  spec.noiseAmp = in.bounded(0.0f, 0.04f);
  spec.maxEdge = 0.06f - in.bounded(0.0f, 0.052f);
  spec.seed = in.word();
  spec.region = static_cast<int32_t>(in.word());
  spec.capTexMax = in.integer(-4, 48);
  spec.capTexSize = in.integer(-4, 48);
  spec.capRefU = in.chance(4) ? in.point(1.0f) : in.unit();
  spec.capRefV = in.chance(4) ? in.point(1.0f) : in.unit();
  // Now and then matrices that do not cover the skeleton: the cut must refuse.
  if (in.chance(24)) rig.mats.pop_back();

  const bool checkFinite = !in.wild();
  const flesh::CutResult first = flesh::cut(rig.mesh, rig.skel, rig.mats, spec);
  check(first, rig.mats.size(), checkFinite);
  // Checked on closed shapes: where a cut's opening runs into an open edge of the shape its loop
  // can touch itself, and the cap is then stitched round both of its touching parts. Every edge is
  // used exactly twice, on the thin flap's knife-edge rim too.
  if (checkFinite && !in.edited() && fixture::closureError(rig.mesh).empty()) {
    fuzzcheck::noNewOpenings(rig.mesh, first.body, true);
    fuzzcheck::noNewOpenings(rig.mesh, first.piece, true);
  }
  const flesh::CutResult second = flesh::cut(rig.mesh, rig.skel, rig.mats, spec);
  fuzzcheck::same(first.body, second.body);
  fuzzcheck::same(first.piece, second.piece);
  if (first.bodyLoops != second.bodyLoops || first.pieceLoops != second.pieceLoops ||
      first.splits != second.splits)
    fuzzcheck::fail("a second run gave other counts", 0);
  return 0;
}
