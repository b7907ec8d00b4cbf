// Every operation is a pure function of its input: the same mesh and request give the same
// mesh to the bit, on any thread, and leave well-formed skin weights behind.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "flesh/blood_layer.h"
#include "flesh/dent.h"
#include "flesh/punch.h"
#include "flesh/soft_weights.h"
#include "surgery_checks.h"

namespace {

using flesh::V3;

// A three-bone limb, bent at its middle joint, with wound and blood materials.
fixture::Rig bentLimb() {
  fixture::CapsuleParams p = fixture::capsuleOfAbout(4000, 3);
  fixture::Rig rig = fixture::capsule(p);
  // The two appended materials get texture references -2 and -3. The wound below addresses its
  // materials by index, 1 for the hole and 2 for the stain, so the order they are pushed in
  // matters.
  for (int k = 0; k < 2; ++k) {
    rig.mesh.matValue.push_back(0xFFFFFFFFu);
    rig.mesh.matFlag.push_back(255);
    rig.mesh.matTexRef.push_back(-2 - k);
  }
  fixture::pose(rig, fixture::bendAt(rig, 1, 0.5f, {0, 1, 0}));
  return rig;
}

// The wound as the gore worker makes it: entry and exit rays, both holes, both stains.
std::string wound(fixture::Rig& rig) {
  std::string report;
  const V3 D{-1, 0, 0};
  // Starts at x = 0.7 and runs along -x for at most 1.4. With the last argument true, the ray
  // takes faces that look back at it, so it stops where it enters the limb.
  const flesh::RayHit r1 = flesh::rayBody(rig.mesh, rig.mats, {0.7f, 0.003f, 0.31f}, D, 0, 1.4f, true);
  // A miss leaves the mesh unchanged, so the test's check that the result differs from the start
  // fails and prints this text.
  if (!r1.hit) return "entry ray missed";
  // Starts 0.01 past the entry and takes faces that look along the ray, which gives the far side.
  // Both rays are cast before the first punch, so neither meets geometry the holes have altered.
  const flesh::RayHit r2 = flesh::rayBody(rig.mesh, rig.mats, r1.point + D * 0.01f, D, 0, 0.8f, false);
  if (!r2.hit) return "exit ray missed";
  // Thickness of the limb along the ray, with the 0.01 step added back. An r2.t of 0.11 gives T =
  // 0.12, hence an entry radius of 0.0192 and an exit radius of 0.0264.
  const float T = r2.t + 0.01f;
  flesh::WoundSpec in;
  in.point = r1.point;
  in.dir = r1.normal;
  in.inward = D;
  in.radius = 0.16f * T;
  in.roughness = 0.18f;
  in.seed = 12345;
  in.mat = 1;
  in.skipMat = 2;
  in.depthScale = 1.0f;
  if (!flesh::punch(rig.mesh, rig.mats, in, &report)) return report;
  // Copied from the entry so that the materials and depth scale carry over; what differs at the
  // exit is set below.
  flesh::WoundSpec out = in;
  out.point = r2.point;
  out.dir = r2.normal;
  // Into the body as seen from the far side, so against the ray.
  out.inward = -D;
  out.radius = 0.22f * T;
  out.roughness = 0.42f;
  out.exit = 1;
  out.seed = 999;
  flesh::punch(rig.mesh, rig.mats, out, &report);
  flesh::BloodLayer a, b;
  // Indexed by material: true keeps the stain off it. Neither stain therefore covers the hole's
  // material or the other stain's triangles.
  const std::vector<bool> mask = {false, true, true};
  // The growth of 0.05 sets the texture coordinates; the triangles are chosen for the stain at
  // full size.
  flesh::addBlood(rig.mesh, rig.mats, {r1.point, r1.normal, {0, 0, 1}, 0.23f, 0.5f, 1, 2}, mask, 0.05f, a);
  flesh::addBlood(rig.mesh, rig.mats, {r2.point, r2.normal, {0, 0, 1}, 0.28f, 0.6f, 0, 2}, mask, 0.05f, b);
  return report;
}

// One edit under test. It changes the rig in place and returns its log, which must also repeat
// exactly.
struct Operation {
  const char* name;
  std::function<std::string(fixture::Rig&)> run;
};

class SurgeryIsPure : public ::testing::TestWithParam<Operation> {};

TEST_P(SurgeryIsPure, SameInputSameMeshOnAnyThread) {
  const fixture::Rig start = bentLimb();
  // Three separate copies, since each run edits its rig; the start stays untouched for comparison.
  fixture::Rig first = start, second = start, threaded = start;
  const std::string report = GetParam().run(first);
  EXPECT_EQ(GetParam().run(second), report);
  std::string threadReport;
  std::thread worker([&] { threadReport = GetParam().run(threaded); });
  // The join comes before any read of what the worker wrote.
  worker.join();
  EXPECT_EQ(threadReport, report);
  // Without this, an operation that did nothing would pass the equality checks below.
  EXPECT_NE(surgery::meshDifference(first.mesh, start.mesh), "") << report;
  EXPECT_EQ(surgery::meshDifference(first.mesh, second.mesh), "");
  EXPECT_EQ(surgery::meshDifference(first.mesh, threaded.mesh), "");
  // At most four slots, heaviest first, summing to 1.
  EXPECT_EQ(fixture::weightError(first.mesh, first.skel.bones.size()), "");
}

// The names become part of the test names, so they must be unique and hold nothing but letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Operations, SurgeryIsPure,
                         ::testing::Values(Operation{"wound", wound},
                                           Operation{
                                               "dent",
                                               [](fixture::Rig& rig) {
                                                 flesh::DentSpec s;
                                                 // A vertex of the posed mesh, so the centre lies on
                                                 // the skin whatever the capsule's size.
                                                 s.centre = rig.mesh.verts[rig.mesh.verts.size() / 2].pos;
                                                 s.dir = flesh::norm(flesh::skinnedNormal(
                                                     rig.mats, rig.mesh.verts[rig.mesh.verts.size() / 2]));
                                                 s.inward = -s.dir;
                                                 s.bumps = 0.4f;
                                                 s.seed = 4242;
                                                 std::string log;
                                                 flesh::dent(rig.mesh, rig.mats, s, &log);
                                                 return log;
                                               }},
                                           Operation{"crush",
                                                     [](fixture::Rig& rig) {
                                                       flesh::DentSpec s;
                                                       s.centre = {0.06f, 0.0f, 0.31f};
                                                       s.dir = {1, 0, 0};
                                                       // At right angles to dir, which runs along x.
                                                       s.axisU = {0, 0, 1};
                                                       s.halfU = 0.2f;
                                                       s.halfV = 0.05f;
                                                       s.depth = 0.03f;
                                                       s.crushed = 1;
                                                       std::string log;
                                                       flesh::dent(rig.mesh, rig.mats, s, &log);
                                                       return log;
                                                     }}),
                         [](auto const& info) { return std::string(info.param.name); });

// Soft weights keep the slot order their transfers give, so they are checked on their own.
TEST(SurgeryIsPure, SoftWeightsSameInputSameMesh) {
  fixture::Rig start = bentLimb();
  // Game ids of a body on the limb's three bones and sixteen more at their rest origins.
  const int ids[] = {1, 2, 3, 4, 5, 8, 6, 7, 41, 42, 43, 44, 51, 52, 53, 54, 201, 301, 302};
  const V3 origins[] = {{0, 0, 0.06f},     {0, 0, 0.06f},         {0, 0, 0.23f},       {0, 0, 0.4f},
                        {0, 0, 0.45f},     {0, 0, 0.5f},          {0, 0, 0.52f},       {0, 0, 0.52f},
                        {-0.1f, 0, 0.05f}, {-0.1f, 0, 0},         {-0.1f, 0, -0.3f},   {-0.1f, 0.1f, -0.35f},
                        {0.1f, 0, 0.05f},  {0.1f, 0, 0},          {0.1f, 0, -0.3f},    {0.1f, 0.1f, -0.35f},
                        {0, 0.05f, 0.1f},  {-0.04f, 0.05f, 0.3f}, {0.04f, 0.05f, 0.3f}};
  // The vertices' weights still refer to bones by index, so the limb's own three must come first
  // in the new list.
  start.skel.bones.clear();
  std::map<int, int> map;
  for (int i = 0; i < 19; ++i) {
    flesh::Bone b;
    b.id = ids[i];
    // Takes the bone's rest origin to zero: a bone at z = 0.23 gets a shift of -0.23.
    b.invBind = fixture::translation(-origins[i]);
    // From game id to bone index, which differ: id 8 is at index 5.
    map[ids[i]] = i;
    start.skel.bones.push_back(b);
  }
  // One matrix per bone; the limb's existing ones keep their places at the front.
  start.mats.resize(19);
  for (flesh::Vert& v : start.mesh.verts) v.rest.y += 0.05f;  // belly and chest stand forward
  // Copied after the setup is complete, so both runs start from the same bones, matrices and rest
  // shape.
  fixture::Rig first = start, second = start;
  const flesh::SoftResult a = flesh::softWeights(first.mesh, first.mats, map, first.skel, false);
  flesh::SoftResult b;
  std::thread worker([&] { b = flesh::softWeights(second.mesh, second.mats, map, second.skel, false); });
  worker.join();
  // Two runs that both failed would agree as well, so success and a count above zero are required
  // before the comparison means anything.
  ASSERT_TRUE(a.ok);
  EXPECT_GT(a.count, 0);
  EXPECT_EQ(a.count, b.count);
  EXPECT_EQ(a.fat, b.fat);
  EXPECT_EQ(surgery::meshDifference(first.mesh, second.mesh), "");
}

}  // namespace
