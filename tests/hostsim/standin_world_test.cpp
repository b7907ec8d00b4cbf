// The stand-in's world on its own, without the plugin: its routines keep the conventions the
// plugin's callers use, its humanoid is a sound skinned body, its pools, queries and graphics
// engine behave as the game's do. Tests of the plugin rely on all of it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "layout.h"
#include "plugin_run.h"

namespace {

using hostsim::Convention;
using hostsim::Returns;
using hostsim::Routine;
using hostsim::Vec3;

// Checks the simulated host by itself: calling conventions and failures, ped and vehicle pools,
// ground, line and water queries, graphics objects and the picture of a ped. Tests using this
// fixture get a newly prepared host with a player's ped in it, so blocks, water and pending
// failures do not carry over between them. The humanoid tests need no world and use no fixture.
// Most expectations are worked out from the numbers a test puts in, or from the humanoid's own
// tables.
class StandIn : public testing::Test {
 protected:
  void SetUp() override { lwtest::prepareHost(); }
};

// Every routine the plugin calls, called as its typed caller calls it (null and zero
// arguments, so that each does nothing): the stack, the kept registers and the x87 stack come
// back as the convention promises, at every stack skew, and the call is in the record.
TEST_F(StandIn, EveryCalledRoutineKeepsItsConvention) {
  std::set<Routine> seen;
  for (const hostsim::CalledRoutine& r : hostsim::calledRoutines()) {
    SCOPED_TRACE(hostsim::routineName(r.routine));
    EXPECT_TRUE(seen.insert(r.routine).second) << "listed once";
    const std::vector<std::uint32_t> args(r.stackArgs, 0);
    // The four skews cover each four-byte offset of the stack within a 16-byte block, so a routine
    // that relies on one alignment shows up.
    for (std::uint32_t skew : {0u, 4u, 8u, 12u}) {
      // Emptied for each call, so that the single record expected below can only be this one.
      hostsim::clearHostCalls();
      // A float result comes back on the x87 stack instead of in eax, so it needs the other
      // caller, and the check then expects a depth change of 1 instead of 0.
      const hostsim::CallResult c =
          r.returns == Returns::Float
              ? hostsim::callGameFloat(r.address, r.convention, 0, args.data(), args.size(), skew)
              : hostsim::callGame(r.address, r.convention, 0, args.data(), args.size(), skew);
      EXPECT_TRUE(hostsim::keptConvention(c, r.convention, args.size(), r.returns == Returns::Float ? 1 : 0))
          << "popped " << c.stackPopped << ", x87 " << c.fpuDepthChange << ", skew " << skew;
      ASSERT_EQ(hostsim::hostCalls().size(), 1u);
      EXPECT_EQ(hostsim::hostCalls()[0].routine, r.routine);
      EXPECT_EQ(hostsim::hostCalls()[0].argCount, r.stackArgs);
    }
  }
  // Ties the list to the enum: a routine added to the enum but neither listed as called nor
  // counted as hooked fails here instead of going untested.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(Routine::Count) - 1 - hostsim::kHookedRoutines);
}

// The check bites: a method removes its arguments, which a caller taking it for a free routine
// would remove again; a free routine leaves them, and a float result stays on the x87 stack
// of a caller that reads a word.
TEST_F(StandIn, ACallerWithTheWrongConventionIsCaught) {
  const std::uint32_t args[3] = {hostsim::floatBits(1), hostsim::floatBits(2), hostsim::floatBits(3)};
  // Three arguments are 12 bytes, which a thiscall routine pops itself; the cdecl check expects
  // none popped and so must refuse the same result.
  const hostsim::CallResult method =
      hostsim::callGame(hostsim::layout::kSetPosition, Convention::Thiscall, hostsim::playerPed(), args, 3);
  EXPECT_TRUE(hostsim::keptConvention(method, Convention::Thiscall, 3));
  EXPECT_FALSE(hostsim::keptConvention(method, Convention::Cdecl, 3));
  // The third argument was 3, so this shows that the method also ran on the right object with its
  // arguments in order.
  EXPECT_EQ(hostsim::entityPosition(hostsim::playerPed()).z, 3.0f);
  const std::uint32_t size = 24;
  const hostsim::CallResult free =
      hostsim::callGame(hostsim::layout::kTaskMemory, Convention::Cdecl, 0, &size, 1);
  // A stdcall routine would have popped the 4 bytes of its argument; this one leaves them to the
  // caller.
  EXPECT_FALSE(hostsim::keptConvention(free, Convention::Stdcall, 1));
  const std::uint32_t xy[2] = {0, 0};
  // Called on purpose through the caller that reads eax, so the float stays behind on the x87
  // stack and the check has something to find.
  const hostsim::CallResult ground =
      hostsim::callGame(hostsim::layout::kGroundAt, Convention::Cdecl, 0, xy, 2);
  EXPECT_FALSE(hostsim::keptConvention(ground, Convention::Cdecl, 2));
  // Put the x87 stack back as it was.
  __asm__ volatile("fstp %%st(0)" ::: "st");
}

TEST_F(StandIn, FailuresAskedForComeOnceEachAndBuildHostForgetsThem) {
  hostsim::failNextCalls(Routine::TaskMemory, 2);
  // The routine returns the address of the memory in eax, and 0 when it fails.
  const auto memory = [] { return hostsim::callCalled(Routine::TaskMemory, 0, {24}).eax; };
  EXPECT_EQ(memory(), 0u);
  EXPECT_EQ(memory(), 0u);
  EXPECT_NE(memory(), 0u);
  // Leaves a failure pending and unused; if the rebuild kept it, the call after it would return 0.
  hostsim::failNextCalls(Routine::TaskMemory);
  hostsim::buildHost();
  EXPECT_NE(memory(), 0u);
}

// A world update between the pre-renders and the renders that removes a drawn ped: the game
// renders no removed ped.
TEST_F(StandIn, AWorldUpdateBetweenThePreRendersAndRendersMayRemoveAPed) {
  // Static because the lambda below is passed as a plain function pointer and cannot capture a
  // local. It is assigned in a statement of its own, since a static's initialiser would run only
  // the first time the test is repeated in one process.
  static std::uint32_t s_doomed = 0;
  s_doomed = hostsim::createPed(2, 0, 0);
  hostsim::setFrameOrder(hostsim::FrameOrder::UpdateBetween);
  hostsim::setWorldUpdateWork([](void*) { hostsim::freePed(s_doomed); }, nullptr);
  hostsim::clearHostCalls();
  hostsim::runFrame();
  // The work would otherwise run again in the next frame and free the same ped twice.
  hostsim::setWorldUpdateWork(nullptr, nullptr);
  int preRenders = 0, renders = 0;
  for (const hostsim::HostCall& c : hostsim::hostCalls()) {
    // Each comparison adds 0 or 1, so these are counts; the address is matched too because the
    // player's ped is drawn in the same frame.
    preRenders += c.routine == Routine::PedPreRender && c.self == s_doomed;
    renders += c.routine == Routine::PedRender && c.self == s_doomed;
  }
  EXPECT_EQ(preRenders, 1);
  EXPECT_EQ(renders, 0);
}

// ---- The humanoid ----------------------------------------------------------------------

TEST(Humanoid, HasEveryBoneThePluginNamesParentsFirst) {
  const hostsim::Humanoid& h = hostsim::humanoid();
  // A bone that does not exist gives a negative node, so this list proves that each of these ids
  // can be looked up.
  for (std::int32_t id :
       {1, 2, 3, 4, 5, 8, 31, 32, 33, 34, 21, 22, 23, 24, 41, 42, 43, 44, 51, 52, 53, 54, 201, 301, 302}) {
    EXPECT_GE(hostsim::humanoidNode(id), 0) << "bone " << id;
  }
  EXPECT_LE(h.bones.size(), 96u);
  EXPECT_GE(h.bones.size(), 12u);
  std::set<std::int32_t> ids;
  for (std::size_t i = 0; i < h.bones.size(); ++i) {
    // With parents before children, one forward pass can build the whole skeleton. The index is
    // cast to signed because the root's parent is -1, which as an unsigned number would be larger
    // than any index.
    EXPECT_LT(h.bones[i].parent, static_cast<std::int32_t>(i)) << h.bones[i].name;
    EXPECT_TRUE(ids.insert(h.bones[i].id).second) << "bone ids are unique";
  }
  EXPECT_EQ(h.bones[0].parent, -1);
  EXPECT_EQ(h.bones[hostsim::humanoidNode(201)].parent, hostsim::humanoidNode(2));
  EXPECT_EQ(h.bones[hostsim::humanoidNode(301)].parent, hostsim::humanoidNode(3));
}

// Checks the sizes, index ranges, weights, normals and texture coordinates that skinning and
// drawing depend on.
TEST(Humanoid, MeshHasAGamePedsSizeAndASoundSkin) {
  const hostsim::Humanoid& h = hostsim::humanoid();
  EXPECT_GE(h.vertices.size(), 4000u);
  // Triangles hold 16-bit vertex indices, which sets the upper limit.
  EXPECT_LE(h.vertices.size(), 65535u);
  EXPECT_GE(h.triangles.size(), h.vertices.size());
  std::set<std::uint16_t> materials;
  for (const hostsim::HumanoidTriangle& t : h.triangles) {
    for (std::uint16_t v : t.v) ASSERT_LT(v, h.vertices.size());
    ASSERT_LT(t.material, h.materials.size());
    materials.insert(t.material);
  }
  // Each index was already checked to be in range, so as many different ones as there are
  // materials means that none is left out.
  EXPECT_EQ(materials.size(), h.materials.size()) << "every material is used";
  for (const hostsim::HumanoidVertex& v : h.vertices) {
    float sum = 0;
    for (int i = 0; i < 4; ++i) {
      ASSERT_GE(v.weight[i], 0.0f);
      // A slot without weight adds nothing to the blend, so its bone index is not checked.
      if (v.weight[i] > 0) {
        ASSERT_LT(v.bone[i], h.bones.size());
      }
      if (i > 0) {
        ASSERT_LE(v.weight[i], v.weight[i - 1]) << "heaviest first";
      }
      sum += v.weight[i];
    }
    // Weights that do not add up to 1 would pull the vertex towards the origin or push it away;
    // the tolerance leaves room for float rounding.
    ASSERT_NEAR(sum, 1.0f, 1e-5f);
    ASSERT_NEAR(hostsim::length(v.normal), 1.0f, 1e-4f);
    ASSERT_TRUE(v.u >= 0 && v.u <= 1 && v.v >= 0 && v.v <= 1);
  }
}

// Skinned by the T-pose it was bound in, the mesh is its rest mesh; posed, each bone keeps
// its length and the soles stay on the ground.
TEST(Humanoid, BindPoseGivesTheRestMeshAndTheIdlePoseKeepsBonesAndSoles) {
  const hostsim::Humanoid& h = hostsim::humanoid();
  const std::size_t n = h.bones.size();
  std::vector<hostsim::Mat> bind(n), idle(n);
  // A bind matrix composed with its own inverse is the identity, so blending by weights that sum
  // to 1 must return each vertex to its rest position.
  hostsim::bindPose(bind.data());
  for (const hostsim::HumanoidVertex& v : h.vertices) {
    Vec3 p;
    for (int i = 0; i < 4; ++i)
      p = p +
          hostsim::apply(hostsim::compose(bind[v.bone[i]], h.inverseBind[v.bone[i]]), v.pos) * v.weight[i];
    ASSERT_NEAR(hostsim::length(p - v.pos), 0.0f, 1e-5f);
  }
  // Several moments of the idle are tried, so that a pose which is right only at the start of the
  // clip does not pass.
  for (float t : {0.0f, 1.3f, 4.9f}) {
    hostsim::clipNodes(*hostsim::findClip(0, hostsim::anim::kIdle), t, idle.data());
    float lowest = 1e9f;
    // Starts at 1 because the root has no parent: its index of -1 would read before the array.
    for (std::size_t i = 1; i < n; ++i) {
      const int p = h.bones[i].parent;
      EXPECT_NEAR(hostsim::length(idle[i].pos - idle[p].pos),
                  hostsim::length(h.bones[i].bind - h.bones[p].bind), 1e-4f)
          << h.bones[i].name;
    }
    for (const hostsim::HumanoidVertex& v : h.vertices) {
      Vec3 p;
      for (int i = 0; i < 4; ++i)
        p = p +
            hostsim::apply(hostsim::compose(idle[v.bone[i]], h.inverseBind[v.bone[i]]), v.pos) * v.weight[i];
      lowest = std::min(lowest, p.z);
    }
    // The clip is posed around the root, so the ground lies at minus the root height, and the
    // lowest skinned vertex must come within 1 cm of it.
    EXPECT_NEAR(lowest, -hostsim::kRootHeight, 0.01f) << "at " << t << " s";
    // Hanging arms: the hands are below the shoulders, beside the hips.
    EXPECT_LT(idle[hostsim::humanoidNode(24)].pos.z, idle[hostsim::humanoidNode(2)].pos.z);
    // The two hands lie on opposite sides of the body, each more than 0.2 m out; swapped or
    // mirrored sides would fail here.
    EXPECT_GT(idle[hostsim::humanoidNode(24)].pos.x, 0.2f);
    EXPECT_LT(idle[hostsim::humanoidNode(34)].pos.x, -0.2f);
  }
}

// ---- Peds in the world ---------------------------------------------------------------

TEST_F(StandIn, PedsWearTheHumanoidPosedByTheirMatrixEachPreRender) {
  const std::uint32_t ped = hostsim::createPed(3, 4, hostsim::kRootHeight);
  // Moved and turned away from the axes, so that node positions left in the ped's own space, or
  // not rotated, cannot match.
  hostsim::setMatrix(ped, hostsim::placement({3, 4, hostsim::kRootHeight}, 1.0f));
  hostsim::runFrames(5);
  std::vector<hostsim::Mat> idle(hostsim::humanoid().bones.size());
  const hostsim::AssociationInfo playing =
      hostsim::associationInfo(hostsim::runningAssociation(ped, hostsim::anim::kIdle));
  // Five frames at 50 a second are 5 x 0.02 = 0.1 s.
  ASSERT_NEAR(playing.time, 0.1f, 1e-5f) << "the idle has played five frames";
  // The expected pose is taken at the time the association itself reports, so rounding in the
  // summed time does not count as an error.
  hostsim::clipNodes(*hostsim::findClip(0, hostsim::anim::kIdle), playing.time, idle.data());
  const hostsim::Mat m = hostsim::matrixOf(ped);
  for (std::size_t i = 0; i < idle.size(); ++i) {
    // Clip positions are relative to the ped; its matrix brings them into the world, where the
    // nodes are.
    const Vec3 want = hostsim::apply(m, idle[i].pos);
    EXPECT_NEAR(hostsim::length(hostsim::nodeMatrix(ped, static_cast<int>(i)).pos - want), 0.0f, 1e-5f);
  }
  const std::vector<Vec3> skin = hostsim::skinnedPositions(ped);
  ASSERT_EQ(skin.size(), hostsim::humanoid().vertices.size());
  float lowest = 1e9f, highest = -1e9f;
  for (const Vec3& p : skin) {
    lowest = std::min(lowest, p.z);
    highest = std::max(highest, p.z);
  }
  EXPECT_NEAR(lowest, 0.0f, 0.01f) << "standing on the flat ground";
  EXPECT_NEAR(highest, 1.78f, 0.05f);
}

TEST_F(StandIn, FreedEntriesAreZeroedMarkedFreeAndTakenFirst) {
  const std::uint32_t a = hostsim::createPed(1, 1, 1);
  const std::uint32_t b = hostsim::createPed(2, 2, 1);
  // Read before the ped is freed, because the ped's own pointer to its clump is cleared along with
  // the entry.
  const std::uint32_t clump = hostsim::pedClump(a);
  hostsim::freePed(a);
  // The entry's index is its distance from the start of the pool divided by the entry size; the
  // flags hold one byte for each entry.
  const std::uint32_t index =
      (a - hostsim::poolEntries(hostsim::Pool::Peds)) / hostsim::poolEntrySize(hostsim::Pool::Peds);
  // The top bit of the flag byte marks a free entry.
  EXPECT_TRUE(hostsim::readHost<std::uint8_t>(hostsim::poolFlags(hostsim::Pool::Peds) + index) & 0x80);
  EXPECT_EQ(hostsim::entityMatrix(a), 0u);
  EXPECT_EQ(hostsim::pedClump(a), 0u);
  EXPECT_EQ(hostsim::readHost<std::uint32_t>(clump + 4), 0u) << "the clump's record went too";
  // The second ped still holds its entry, so getting the first address back shows that the gap is
  // filled before a new entry is taken.
  EXPECT_EQ(hostsim::createPed(5, 5, 1), a);
  EXPECT_NE(b, a);
  const std::uint32_t v = hostsim::createVehicle(400, {0, 0, 1});
  hostsim::freeVehicle(v);
  // Vehicles reuse a freed entry the same way, even for a different model.
  EXPECT_EQ(hostsim::createVehicle(401, {9, 0, 1}), v);
}

TEST_F(StandIn, VehiclesMoveAlongTheirMoveSpeed) {
  const std::uint32_t v = hostsim::createVehicle(400, {0, 0, 1});
  hostsim::setMoveSpeed(v, {0.2f, 0, 0});  // 10 m/s at 50 steps a second
  // The speed is a distance per step: 50 steps of 0.2 make 10 m. The small tolerance covers
  // rounding that builds up over the additions.
  hostsim::runFrames(50);
  EXPECT_NEAR(hostsim::entityPosition(v).x, 10.0f, 1e-3f);
  EXPECT_EQ(hostsim::readHost<std::int32_t>(v + hostsim::layout::kVehicleType), hostsim::kVehicleCar);
  EXPECT_EQ(hostsim::readHost<float>(v + hostsim::layout::kEntityMass), 1500.0f);
}

// ---- World queries ---------------------------------------------------------------------

TEST_F(StandIn, GroundIsTheHighestSurfaceUnderAPoint) {
  // Blocks are given by two opposite corners, so the kerb's top is at 0.15 and the step's at 0.30,
  // both above the flat ground at 0.
  hostsim::addBlock({0, 0, 0}, {2, 2, 0.15f});      // a kerb
  hostsim::addBlock({0, 0, 0.15f}, {1, 2, 0.30f});  // a step on it
  // Only surfaces below the point count. From 0.2 the step's top at 0.30 is above it, so the
  // answer is the kerb's 0.15; from -0.5 even the flat ground is above, so nothing is found and
  // the height is 0.
  const struct {
    Vec3 p;
    bool found;
    float height;
  } cases[] = {
      {{5, 5, 3}, true, 0.0f},        {{1.5f, 1, 3}, true, 0.15f},     {{0.5f, 1, 3}, true, 0.30f},
      {{0.5f, 1, 0.2f}, true, 0.15f}, {{0.5f, 1, -0.5f}, false, 0.0f},
  };
  for (const auto& c : cases) {
    bool found = false;
    EXPECT_EQ(hostsim::groundUnder(c.p, &found), c.height);
    EXPECT_EQ(found, c.found);
    // Starts as neither 0 nor 1, so the routine must write it in both cases to pass.
    std::uint8_t flag = 7;
    const std::uint32_t args[5] = {hostsim::floatBits(c.p.x), hostsim::floatBits(c.p.y),
                                   hostsim::floatBits(c.p.z), hostsim::addressOf(&flag), 0};
    const hostsim::CallResult r =
        hostsim::callGameFloat(hostsim::layout::kGroundUnderPoint, Convention::Cdecl, 0, args, 5);
    EXPECT_EQ(r.st0, c.height);
    EXPECT_EQ(flag, c.found ? 1 : 0);
  }
  // No height is given here, so the highest surface at that spot wins: the step.
  EXPECT_EQ(hostsim::groundAt(0.5f, 1), 0.30f);
  hostsim::removeFlatGround();
  // Set to true beforehand, so that the query has to clear it; no block lies under (5, 5).
  bool found = true;
  hostsim::groundUnder({5, 5, 3}, &found);
  EXPECT_FALSE(found);
}

TEST_F(StandIn, LinesMeetBlocksVehiclesAndTheGroundButNotTheIgnoredEntity) {
  hostsim::addBlock({4, -1, 0}, {5, 1, 2});
  // The line runs along x at height 1 and enters the block at x = 4, through the face whose normal
  // points back along -x. A block is no entity, so that field stays 0.
  hostsim::LineHit h = hostsim::lineTest({0, 0, 1}, {10, 0, 1}, true, false, false, false);
  ASSERT_TRUE(h.hit);
  EXPECT_NEAR(h.point.x, 4.0f, 1e-5f);
  EXPECT_NEAR(h.normal.x, -1.0f, 1e-5f);
  EXPECT_EQ(h.entity, 0u);

  hostsim::defineModel(400, {-1, -2, -0.5f}, {1, 2, 1});
  // The model reaches 1 m either way along x, so a car at x = 2 has its near face at x = 1, in
  // front of the block.
  const std::uint32_t car = hostsim::createVehicle(400, {2, 0, 1});
  h = hostsim::lineTest({0, 0, 1}, {10, 0, 1}, true, true, false, false);
  EXPECT_EQ(h.entity, car);
  EXPECT_NEAR(h.point.x, 1.0f, 1e-5f);
  // The ignored entity is a global in the host's memory, not an argument, and it stays set for the
  // lines that follow.
  hostsim::writeHost<std::uint32_t>(hostsim::layout::kLineOfSightIgnore, car);
  EXPECT_EQ(hostsim::lineTest({0, 0, 1}, {10, 0, 1}, true, true, false, false).entity, 0u);

  // At x = 7 the line is past the block and goes straight down to the ground.
  h = hostsim::lineTest({7, 0, 1}, {7, 0, -1}, true, false, false, false);
  EXPECT_TRUE(h.hit);
  EXPECT_NEAR(h.point.z, 0.0f, 1e-5f);
  EXPECT_NEAR(h.normal.z, 1.0f, 1e-5f);
  // The line ends half a metre above the ground: a hit counts only between the two ends, whichever
  // kinds are asked for.
  EXPECT_FALSE(hostsim::lineTest({7, 0, 1}, {7, 0, 0.5f}, true, true, true, true).hit);

  // Through the game's routine: the hit record gets the point at +0 and the normal at +0x10.
  float from[3] = {0, 0, 1}, to[3] = {10, 0, 1};
  std::uint8_t record[96] = {};
  std::uint32_t entity = 0;
  // Four addresses come first, then the switches; only the first is on, as in the first line test
  // above, so the block is what is hit.
  const std::uint32_t args[12] = {hostsim::addressOf(from),
                                  hostsim::addressOf(to),
                                  hostsim::addressOf(record),
                                  hostsim::addressOf(&entity),
                                  1,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0};
  // Only the low byte of eax holds a bool result, so the upper bytes are masked off.
  EXPECT_EQ(hostsim::callGame(hostsim::layout::kLineOfSight, Convention::Cdecl, 0, args, 12).eax & 0xFF, 1u);
  float point[3], normal[3];
  // Twelve bytes are the three floats of a vector; copying them out avoids reading floats through
  // a byte buffer.
  std::memcpy(point, record, 12);
  std::memcpy(normal, record + 0x10, 12);
  EXPECT_NEAR(point[0], 4.0f, 1e-5f);
  EXPECT_NEAR(normal[0], -1.0f, 1e-5f);
}

TEST_F(StandIn, WaterLiesOverItsAreas) {
  // The area is a rectangle given by two corners, followed by its level: (-5, -5) lies inside it,
  // (5, 5) outside.
  hostsim::addWater(-10, -10, 0, 0, 2.5f);
  float level = 0;
  EXPECT_TRUE(hostsim::waterAt(-5, -5, &level));
  EXPECT_EQ(level, 2.5f);
  EXPECT_FALSE(hostsim::waterAt(5, 5, &level));
}

// ---- The graphics engine -----------------------------------------------------------------

TEST_F(StandIn, ObjectsGoAtTheirLastReferenceAndTakeWhatTheyHold) {
  const auto call = [](Routine r, std::initializer_list<std::uint32_t> args) {
    return hostsim::callCalled(r, 0, args).eax;
  };
  const std::uint32_t raster = call(Routine::RasterCreate, {4, 4, 32, 0x504});
  const std::uint32_t texture = call(Routine::TextureCreate, {raster});
  const std::uint32_t material = call(Routine::MaterialCreate, {});
  call(Routine::MaterialSetTexture, {material, texture});
  EXPECT_EQ(hostsim::textureInfo(texture).refs, 2);
  call(Routine::MaterialSetTexture, {material, texture});  // the same texture again
  // Setting the texture it already holds must leave the count at 2; one reference more would keep
  // the texture alive after the material is gone.
  EXPECT_EQ(hostsim::textureInfo(texture).refs, 2);
  call(Routine::TextureDestroy, {texture});
  EXPECT_TRUE(hostsim::textureInfo(texture).live) << "the material still holds it";
  call(Routine::MaterialDestroy, {material});
  EXPECT_FALSE(hostsim::materialInfo(material).live);
  EXPECT_FALSE(hostsim::textureInfo(texture).live);
  EXPECT_FALSE(hostsim::rasterInfo(raster).live) << "a texture takes its raster with it";
  EXPECT_EQ(hostsim::readHost<std::uint32_t>(texture), 0u) << "a stale pointer finds the record zeroed";
}

// ---- The picture -------------------------------------------------------------------------

// The picture is of the body the skeleton poses: a standing man from the ground up, left and
// right alike, wider from the front than from the side. (The words and height ticks keep to the
// panels' top and left edges, and the bones' legend has a column of its own.)
TEST_F(StandIn, APictureShowsThePedStandingOnTheGround) {
  const hostsim::Picture pic = hostsim::pedPicture(hostsim::playerPed());
  // Three panels of 336 pixels and a legend of 220 make 1228.
  ASSERT_EQ(pic.width, 3 * 336 + 220);
  ASSERT_EQ(pic.height, 504);
  // The search for the body starts below the words and to the right of the ticks, as their pixels
  // would otherwise count as body.
  constexpr int kWordsTop = 30, kTicksLeft = 60;
  const auto isBody = [&](int x, int y) {
    // Pixels are stored row by row, three bytes each, in the order red, green, blue.
    const std::uint8_t* p = &pic.rgb[3 * (static_cast<std::size_t>(y) * pic.width + x)];
    // The sky is told by its brightness and the ground by its exact colour; whatever is neither
    // counts as body, so a change of the background colours has to be made here too.
    const bool sky = p[2] > 200 && p[1] > 180;
    const bool ground = p[0] == 92 && p[1] == 104 && p[2] == 82;
    return !sky && !ground;
  };
  for (int panel = 0; panel < 2; ++panel) {
    // Each edge starts beyond the opposite end of its range, so the first body pixel sets all
    // four; with no body at all, bottom stays -1 and the checks fail.
    int top = pic.height, bottom = -1, left = 1 << 20, right = -1;
    for (int y = kWordsTop; y < pic.height; ++y) {
      for (int x = panel * 336 + kTicksLeft; x < panel * 336 + 335; ++x) {
        if (!isBody(x, y)) continue;
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        left = std::min(left, x - panel * 336);
        right = std::max(right, x - panel * 336);
      }
    }
    SCOPED_TRACE(panel ? "side" : "front");
    // 240 pixels a metre; the ground line lies 0.05 m above the bottom edge.
    EXPECT_NEAR(bottom, pic.height - 12, 3) << "the soles on the ground";
    // 1.78 x 240 is about 427 pixels from head to soles.
    EXPECT_NEAR(pic.height - 12 - top, 1.78f * 240, 15) << "1.78 m tall";
    if (panel == 0) {
      // Half of the panel's 336 pixels is 168.
      EXPECT_NEAR((left + right) / 2.0f, 168, 3) << "centred and symmetric";
      // The limit of 0.45 m is 108 pixels: the front view must be wider than that and the side
      // view narrower.
      EXPECT_GT(right - left, 0.45f * 240);
    } else {
      EXPECT_LT(right - left, 0.45f * 240);
    }
  }
  const lwtest::PluginFolder folder;
  ASSERT_TRUE(hostsim::writePicture(pic, folder.file("player.png")));
  // A PNG file starts with one byte that is not text, followed by these three letters, so the
  // comparison skips the first byte.
  EXPECT_EQ(hostsim::readFile(folder.file("player.png")).substr(1, 3), "PNG");
}

}  // namespace
