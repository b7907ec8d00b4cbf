// The worker's dent job gives what the dent job as first written gives (dent_job_reference.h):
// the same mesh to the bit, the same blood and bruise layers and the same report, for blows,
// crushes and flattenings on every part of the stand-in's peds, the plain one and a dense one.
#include <memory>
#include <string>
#include <vector>

#include "dent_job_reference.h"
#include "gore/blunt_testhooks.h"
#include "hostsim.h"
#include "job_slot_fixture.h"
#include "layout.h"
#include "layer_bits.h"
#include "mesh_bits.h"

namespace goretest {
namespace {

using meshbits::layerDifference;
using meshbits::meshDifference;

struct Blow {
  const char* name;
  std::int32_t bone;
  flesh::V3 inward;
  float halfU, halfV, depth, bumps;
  std::uint8_t crushed, bruise, flattened;
};

// The reaction side's blows: clubs on the head (lumpy, with the scalp's blood) and fists (no
// depth, only the bruise), blows on the limbs and the trunk, a weight on the chest, a body
// pressed flat; from the front, the side and above.
const Blow kBlows[] = {
    {"club on the head", 8, {0, 1, 0}, 0.035f, 0.022f, 0.018f, 0.35f, 0, 1, 0},
    {"club on the head from the side", 8, {1, 0.2f, 0}, 0.04f, 0.025f, 0.021f, 0.35f, 0, 1, 0},
    {"fist on the face", 8, {0, 1, -0.1f}, 0.032f, 0.026f, 0.0f, 0.0f, 0, 1, 0},
    {"club on the neck", 5, {0, 1, 0}, 0.03f, 0.02f, 0.012f, 0.15f, 0, 1, 0},
    {"blow on the chest", 4, {0, 1, 0}, 0.05f, 0.04f, 0.015f, 0.0f, 0, 0, 0},
    {"bruised chest", 4, {0.3f, 1, 0}, 0.05f, 0.04f, 0.015f, 0.0f, 0, 1, 0},
    {"blow on the forearm", 23, {0, 1, 0.4f}, 0.03f, 0.02f, 0.01f, 0.0f, 0, 1, 0},
    {"blow on the shin", 52, {0, 1, 0}, 0.04f, 0.03f, 0.008f, 0.0f, 0, 0, 0},
    {"weight on the chest", 4, {0, 0, -1}, 0.12f, 0.08f, 0.04f, 0.0f, 1, 0, 0},
    {"flattened", 2, {0, 0, -1}, 0.04f, 0.03f, 0.015f, 0.0f, 0, 0, 1},
};

class DentJobReference : public JobSlotTest {
 protected:
  // The dent job of the ped as startDentJobs fills one.
  GoreJob* take(std::uint32_t ped, const Blow& b) {
    GoreJob* j = takeSlot(ped, GoreJobKind::dent);
    if (!j) return nullptr;
    const hostsim::Vec3 at = hostsim::bonePosition(ped, b.bone);
    j->dent = flesh::DentSpec();
    j->dent.centre = {at.x, at.y, at.z};
    j->dent.inward = flesh::norm(b.inward);
    j->dent.halfU = b.halfU;
    j->dent.halfV = b.halfV;
    j->dent.depth = b.depth;
    j->dent.bumps = b.bumps;
    j->dent.rim = 0.15f;
    j->dent.crushed = b.crushed;
    j->bruise = b.bruise;
    j->flattened = b.flattened;
    j->bruiseStage = 7.0f;
    j->bruiseLift = 0.0015f;
    return j;
  }
};

TEST_F(DentJobReference, EveryBlowGivesTheMeshLayersAndReportAsFirstWritten) {
  const auto [plain, dense] = plainAndDensePeds();
  int pressed = 0, bled = 0, bruised = 0;
  for (std::uint32_t ped : {plain, dense})
    for (const Blow& b : kBlows)
      for (int seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(::testing::Message() << b.name << (ped == dense ? " (dense)" : "") << ", seed " << seed);
        GoreJob* j = take(ped, b);
        ASSERT_NE(j, nullptr);
        j->dent.seed = static_cast<std::uint32_t>(seed * 7919);
        j->dent.centre.z += 0.01f * static_cast<float>(seed - 2);
        const std::unique_ptr<GoreJob> ref = snapshotOf(*j);
        ref->dent = j->dent;
        ref->flattened = j->flattened;
        ref->bruise = j->bruise;
        ref->bruiseStage = j->bruiseStage;
        ref->bruiseLift = j->bruiseLift;
        for (int k = 0; k < kJobMaxBones; ++k) ref->bareBone[k] = j->bareBone[k];
        gore_->runGoreJob(*j);
        // The scalp's blood is mirrored by a draw of the plugin's C runtime: the same draw here.
        std::uint8_t flip = 0;
        for (const flesh::BloodLayer& l : j->bodyLayers)
          if (!l.bruise) flip = l.flip;
        dent_job_reference::dentJob(*ref, flip);
        EXPECT_EQ(j->ok, ref->ok);
        EXPECT_EQ(j->report, ref->report);
        EXPECT_EQ(meshDifference(j->body, ref->body), "");
        EXPECT_EQ(meshDifference(j->src, ref->src), "");
        EXPECT_EQ(layerDifference(j->bodyLayers, ref->bodyLayers), "");
        pressed += j->ok;
        for (const flesh::BloodLayer& l : j->bodyLayers) (l.bruise ? bruised : bled) += 1;
        release(*j);
      }
  // The blows do what they are for: pressed in, bleeding and bruising.
  EXPECT_GT(pressed, 40);
  EXPECT_GT(bled, 5);
  EXPECT_GT(bruised, 10);
}

}  // namespace
}  // namespace goretest
