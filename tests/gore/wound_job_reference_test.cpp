// The worker's wound job gives what the wound job as first written gives (wound_job_reference.h):
// the same mesh to the bit, the same blood layers, bleeding sources and report, for rounds into
// every part of the stand-in's peds, the plain one and a dense one, from the front, the side and
// behind, with and without a way out, stopped by a vest, with further rounds, and missing.
#include <memory>
#include <string>
#include <vector>

#include "hostsim.h"
#include "job_slot_fixture.h"
#include "layer_bits.h"
#include "mesh_bits.h"
#include "wound_job_reference.h"

namespace goretest {
namespace {

using meshbits::bits;
using meshbits::layerDifference;
using meshbits::meshDifference;
using meshbits::sameBits;

std::string seedDifference(const std::vector<GoreJob::EmitSeed>& a, const std::vector<GoreJob::EmitSeed>& b) {
  if (a.size() != b.size()) return std::to_string(a.size()) + " sources against " + std::to_string(b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    const GoreJob::EmitSeed &p = a[i], &q = b[i];
    if (p.bone != q.bone || !sameBits(p.point, q.point) || !sameBits(p.dir, q.dir) || p.kind != q.kind ||
        bits(p.strength) != bits(q.strength) || bits(p.life) != bits(q.life) || p.flag != q.flag)
      return "source " + std::to_string(i) + " differs";
  }
  return "";
}

struct Shot {
  const char* name;
  std::int32_t bone;
  hostsim::Vec3 offset;  // from the bone's node
  flesh::V3 dir;         // the round's way; the peds face -y
  float hole, blood, penetration;
  std::uint8_t exit;
  std::int32_t special;
  int more;  // further rounds, each a little lower on the same line
};

// As the wound requests fill a job: a pistol's, a rifle's and a shotgun's rounds, on the chest,
// the belly, the head, an arm and a leg, from in front, the side and behind.
const Shot kShots[] = {
    {"pistol in the chest", 4, {0, 0, 0}, {0, 1, 0}, 0.012f, 0.04f, 0.6f, 1, 0, 0},
    {"rifle through the belly", 2, {0.03f, 0, 0.05f}, {0, 1, 0.1f}, 0.014f, 0.05f, 1.2f, 1, 0, 0},
    {"pistol in the back", 4, {0, 0, 0.04f}, {0, -1, 0}, 0.012f, 0.04f, 0.6f, 1, 0, 0},
    {"head from the side", 8, {0, 0, 0}, {1, 0.1f, 0}, 0.01f, 0.03f, 0.6f, 1, 0, 0},
    {"forearm", 23, {0, 0, 0}, {0, 1, 0}, 0.009f, 0.03f, 0.6f, 1, 0, 0},
    {"thigh, stuck", 42, {0, 0, 0}, {0, 1, -0.2f}, 0.012f, 0.04f, 0.05f, 1, 0, 0},
    {"chest, no way out", 4, {0.05f, 0, -0.05f}, {0.2f, 1, 0}, 0.012f, 0.04f, 0.6f, 0, 0, 0},
    {"shotgun in the chest", 4, {-0.04f, 0, 0.02f}, {0, 1, 0}, 0.01f, 0.03f, 0.4f, 1, 0, 3},
    {"stopped by the vest", 4, {0.02f, 0, 0}, {0, 1, 0}, 0.0085f, 0.04f, 0.6f, 0, 1, 0},
    {"wide of the body", 4, {0.9f, 0, 0}, {0, 1, 0}, 0.012f, 0.04f, 0.6f, 1, 0, 0},
};

class WoundJobReference : public JobSlotTest {
 protected:
  GoreJob* take(std::uint32_t ped, const Shot& s) {
    GoreJob* j = takeSlot(ped, GoreJobKind::wound);
    if (!j) return nullptr;
    const hostsim::Vec3 at = hostsim::bonePosition(ped, s.bone) + s.offset;
    j->woundPoint = {at.x, at.y, at.z};
    j->woundDir = flesh::norm(s.dir);
    j->holeRadius = s.hole;
    j->bloodSize = s.blood;
    j->penetration = s.penetration;
    j->exitAllowed = s.exit;
    j->special = s.special;
    j->weapon = 24;
    j->more.clear();
    for (int k = 1; k <= s.more; ++k)
      j->more.push_back({{at.x + 0.02f * static_cast<float>(k), at.y, at.z - 0.03f * static_cast<float>(k)},
                         {0.05f * static_cast<float>(k), 1, 0}});
    return j;
  }
};

TEST_F(WoundJobReference, EveryShotGivesTheMeshLayersSourcesAndReportAsFirstWritten) {
  const auto [plain, dense] = plainAndDensePeds();
  int wounded = 0, exits = 0, layers = 0, missed = 0, armoured = 0, rounds = 0;
  for (std::uint32_t ped : {plain, dense})
    for (const Shot& s : kShots)
      for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(::testing::Message() << s.name << (ped == dense ? " (dense)" : "") << ", seed " << seed);
        GoreJob* j = take(ped, s);
        ASSERT_NE(j, nullptr);
        const std::unique_ptr<GoreJob> ref = snapshotOf(*j);
        ref->woundPoint = j->woundPoint;
        ref->woundDir = j->woundDir;
        ref->holeRadius = j->holeRadius;
        ref->bloodSize = j->bloodSize;
        ref->penetration = j->penetration;
        ref->exitAllowed = j->exitAllowed;
        ref->special = j->special;
        ref->more = j->more;
        gore_->seedRand(seed * 7919u);
        gore_->runGoreJob(*j);
        wound_job_reference::Draws draws{seed * 7919u};
        wound_job_reference::woundJob(*ref, draws);
        EXPECT_EQ(j->ok, ref->ok);
        EXPECT_EQ(j->report, ref->report);
        EXPECT_EQ(meshDifference(j->body, ref->body), "");
        EXPECT_EQ(layerDifference(j->bodyLayers, ref->bodyLayers), "");
        EXPECT_EQ(seedDifference(j->emitSeeds, ref->emitSeeds), "");
        EXPECT_EQ(j->exitSpray, ref->exitSpray);
        EXPECT_EQ(j->exitAllowed, ref->exitAllowed);
        if (j->exitSpray) {
          EXPECT_TRUE(sameBits(j->exitPoint, ref->exitPoint));
          EXPECT_TRUE(sameBits(j->exitDir, ref->exitDir));
        }
        EXPECT_TRUE(j->src.verts.empty()) << "the copy's storage went back";
        wounded += j->ok;
        exits += j->exitSpray;
        layers += static_cast<int>(j->bodyLayers.size());
        missed += j->report.find("misses the mesh") != std::string::npos;
        armoured += j->ok && s.special != 0;
        rounds += s.more > 0 && j->emitSeeds.size() > 2;
        release(*j);
      }
  // The shots do what they are for: holes, ways out, blood, a vest's dent, further rounds and
  // a miss.
  EXPECT_GT(wounded, 40);
  EXPECT_GT(exits, 15);
  EXPECT_GT(layers, 40);
  EXPECT_EQ(missed, 6);
  EXPECT_GT(armoured, 3);
  EXPECT_GT(rounds, 3);
}

}  // namespace
}  // namespace goretest
