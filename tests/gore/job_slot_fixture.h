#pragma once
// What the job reference tests stand on: a plain ped and a dense one, a job slot taken from the
// pipeline and filled by the test as a request fills it, handed back by hand (no apply step runs),
// and the copy of the slot's snapshot that the job as first written works on.
#include <cstdint>
#include <memory>

#include "gore_fixture.h"
#include "hostsim.h"

namespace goretest {

class JobSlotTest : public GoreTest {
 protected:
  struct Peds {
    std::uint32_t plain, dense;
  };
  // A ped with the stand-in's own mesh and one with a mesh of 11,000 vertices, both posed.
  Peds plainAndDensePeds() {
    const Peds peds{standingPed(0, 4), standingPed(3, 4)};
    hostsim::SkinnedGeometrySpec spec;
    spec.vertices = 11000;
    hostsim::setPedGeometry(peds.dense, hostsim::makeSkinnedGeometry(spec));
    hostsim::runFrames(2);
    return peds;
  }

  // A free slot holding the ped's snapshot, of that kind, with nothing of an earlier job's outcome
  // in it; null where the pipeline gives none.
  GoreJob* takeSlot(std::uint32_t ped, GoreJobKind kind) {
    GoreJob* j = gore_->takeJobSlot(as<CPed>(ped));
    if (!j) return nullptr;
    j->kind = kind;
    j->ok = 0;
    j->report.clear();
    j->bodyLayers.clear();
    j->emitSeeds.clear();
    j->exitSpray = 0;
    return j;
  }

  // The slot free again, with nothing of this job left for the next one to find.
  static void release(GoreJob& j) {
    j.ped = nullptr;
    j.src = flesh::Mesh();
    j.body = flesh::Mesh();
    j.bodyLayers.clear();
    j.emitSeeds.clear();
    j.more.clear();
    j.report.clear();
    j.exitSpray = 0;
    j.special = 0;
    j.state.store(0);
  }

  // A job of its own holding the slot's snapshot: the mesh, the skeleton, the bones' matrices and
  // the skin's materials. The request's fields are the caller's to copy.
  static std::unique_ptr<GoreJob> snapshotOf(const GoreJob& j) {
    auto copy = std::make_unique<GoreJob>();
    copy->src = j.src;
    copy->skeleton = j.skeleton;
    copy->mats = j.mats;
    for (int k = 0; k < 6; ++k) copy->skinMat[k] = j.skinMat[k];
    return copy;
  }
};

}  // namespace goretest
