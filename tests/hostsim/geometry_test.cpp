// The stand-in's geometries on their own, without the plugin: made locked with the arrays their
// format asks for, reference counted as the engine counts them (an atomic holds one, the last
// reference takes the skin, the triangle lists and the hold on the materials with it), and
// writes outside a lock caught.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dense_humanoid.h"
#include "layout.h"
#include "plugin_run.h"

namespace {

using hostsim::Routine;

class Geometries : public testing::Test {
 protected:
  void SetUp() override { lwtest::prepareHost(); }

  // Gives the new geometry's address, or 0 when the routine refuses. The maker's reference passes
  // to the caller, so a test that counts objects must release it.
  static std::uint32_t create(std::uint32_t vertices, std::uint32_t triangles, std::uint32_t format) {
    return hostsim::callCalled(Routine::GeometryCreate, 0, {vertices, triangles, format}).eax;
  }
  // Reads the bytes as a T without any check, so T must match the field's width; the fields read
  // this way here are all 32 bits wide.
  template <class T>
  static T field(std::uint32_t record, std::uint32_t offset) {
    return hostsim::readHost<T>(record + offset);
  }
};

TEST_F(Geometries, AreMadeLockedWithTheArraysTheirFormatAsksFor) {
  // The rows tell the format bits apart: 0x10026 is 0x10036 without 0x10 and loses only the
  // normals, 0x2 has neither 0x10 nor 0x4 and gets neither array, and 0x16 has both bits and gets
  // both.
  const struct {
    std::uint32_t format;
    bool normals, texCoords;
  } cases[] = {{0x10036, true, true}, {0x10026, false, true}, {0x2, false, false}, {0x16, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const std::uint32_t g = create(10, 4, c.format);
    ASSERT_NE(g, 0u);
    const hostsim::GeometryInfo info = hostsim::geometryInfo(g);
    EXPECT_EQ(info.refs, 1) << "the maker's";
    EXPECT_NE(info.lockFlags, 0) << "made locked";
    EXPECT_EQ(info.vertices, 10);
    EXPECT_EQ(info.triangles, 4);
    EXPECT_EQ(field<std::uint32_t>(g, 0x08), c.format);
    EXPECT_NE(field<std::uint32_t>(g, 0x2C), 0u) << "triangles";
    EXPECT_EQ(field<std::uint32_t>(g, 0x34) != 0, c.texCoords);
    // Positions and normals hang off a separate record that the geometry points to at 0x5C, while
    // triangles and texture coordinates are pointed to by the geometry itself.
    const std::uint32_t morph = field<std::uint32_t>(g, 0x5C);
    ASSERT_NE(morph, 0u);
    EXPECT_NE(field<std::uint32_t>(morph, 0x14), 0u) << "positions";
    EXPECT_EQ(field<std::uint32_t>(morph, 0x18) != 0, c.normals);
    hostsim::callCalled(Routine::GeometryUnlock, 0, {g});
    EXPECT_EQ(hostsim::geometryInfo(g).lockFlags, 0);
  }
  // The next call uses arguments that just succeeded in the loop, so its 0 can only come from the
  // forced failure.
  hostsim::failNextCalls(Routine::GeometryCreate);
  EXPECT_EQ(create(10, 4, 0x10036), 0u);
  // Indices 0 to 65535 reach 65536 vertices, so 65537 is the first count that must be refused.
  EXPECT_EQ(create(65537, 4, 0x10036), 0u) << "more vertices than 16-bit indices reach";
}

TEST_F(Geometries, ATextureCoordinateWrittenOutsideALockIsCaughtAtTheNextLock) {
  const std::uint32_t g = create(3, 1, 0x10036);
  // Each vertex has two floats here, so the writes below at 0, 4 and 8 bytes hit both coordinates
  // of the first vertex and the first coordinate of the second.
  const std::uint32_t uv = field<std::uint32_t>(g, 0x34);
  hostsim::writeHost<float>(uv, 0.25f);  // made locked: a write now is fine
  hostsim::callCalled(Routine::GeometryUnlock, 0, {g});
  hostsim::callCalled(Routine::GeometryLock, 0, {g, 16});
  hostsim::writeHost<float>(uv + 4, 0.5f);
  hostsim::callCalled(Routine::GeometryUnlock, 0, {g});
  EXPECT_EQ(hostsim::geometryInfo(g).writesWhileUnlocked, 0);

  hostsim::writeHost<float>(uv + 8, 0.75f);  // unlocked: the engine does not see it
  hostsim::callCalled(Routine::GeometryLock, 0, {g, 16});
  EXPECT_EQ(hostsim::geometryInfo(g).writesWhileUnlocked, 1);
  // The lock a geometry is made with is not counted, though its unlock is. The two explicit locks
  // give 2, and the two unlocks also give 2, although the geometry ends the test locked.
  EXPECT_EQ(hostsim::geometryInfo(g).locks, 2);
  EXPECT_EQ(hostsim::geometryInfo(g).unlocks, 2);
}

TEST_F(Geometries, TheLastReferenceTakesTheSkinTheTriangleListsAndTheHoldOnMaterials) {
  const hostsim::HostObjects before = hostsim::hostObjects();
  const std::uint8_t red[4] = {200, 0, 0, 255};
  const std::uint32_t material = hostsim::makeMaterial(red);
  const std::uint32_t g = create(4, 2, 0x10036);
  // The material list sits inside the geometry at 0x20, and the append returns the new entry's
  // index. The same material may be listed twice and gets 0, then 1.
  EXPECT_EQ(hostsim::callCalled(Routine::MaterialListAppend, 0, {g + 0x20, material}).eax, 0u);
  EXPECT_EQ(hostsim::callCalled(Routine::MaterialListAppend, 0, {g + 0x20, material}).eax, 1u);
  // One reference for the maker plus one for each of the two entries makes 3; destroying the
  // geometry must bring it back to 1.
  EXPECT_EQ(hostsim::materialInfo(material).refs, 3) << "the list holds each entry";
  EXPECT_EQ(field<std::int32_t>(g, 0x24), 2);
  EXPECT_EQ(hostsim::readHost<std::uint32_t>(field<std::uint32_t>(g, 0x20) + 4), material);

  // Stored at 0x54, the block becomes the geometry's to release, which is why it comes from the
  // engine's own allocator and is not freed in this test.
  const std::uint32_t block = hostsim::callCalled(Routine::EngineAlloc, 0, {64}).eax;
  ASSERT_NE(block, 0u);
  hostsim::writeHost<std::uint32_t>(g + 0x54, block);
  // Four vertices with four weights each make 16 floats, and 4 times 0.25 sums to 1. Each vertex
  // needs one 32-bit word of bone indices, and each of the two bones one inverse matrix.
  std::vector<float> weights(16, 0.25f);
  std::vector<std::uint32_t> indices(4, 0);
  std::vector<hostsim::Mat> inverse(2, hostsim::identity());
  const std::uint32_t skin =
      hostsim::callCalled(Routine::SkinCreate, 0,
                          {4, 2, hostsim::addressOf(weights.data()), hostsim::addressOf(indices.data()),
                           hostsim::addressOf(inverse.data())})
          .eax;
  ASSERT_NE(skin, 0u);
  // From here on the skin belongs to the geometry, so the test does not destroy it separately.
  hostsim::callCalled(Routine::GeometrySetSkin, 0, {g, skin});
  const std::uint32_t attached = hostsim::callCalled(Routine::GeometrySkin, 0, {g}).eax;
  ASSERT_NE(attached, 0u);
  EXPECT_EQ(hostsim::callCalled(Routine::SkinBoneCount, 0, {attached}).eax, 2u);
  // Twelve bytes in is the fourth weight of the first vertex.
  EXPECT_EQ(hostsim::readHost<float>(hostsim::callCalled(Routine::SkinWeights, 0, {attached}).eax + 12),
            0.25f)
      << "the engine copied the arrays";

  hostsim::callCalled(Routine::GeometryDestroy, 0, {g});
  EXPECT_FALSE(hostsim::geometryInfo(g).live);
  EXPECT_EQ(hostsim::materialInfo(material).refs, 1);
  hostsim::callCalled(Routine::MaterialDestroy, 0, {material});
  EXPECT_EQ(hostsim::hostObjects(), before);
}

// A denser ped model is the humanoid's refined surface, cut short below the humanoid's count.
TEST_F(Geometries, AModelOfMoreOrFewerVerticesIsTheRefinedOrCutHumanoid) {
  for (int n : {11000, 3000}) {
    SCOPED_TRACE(std::to_string(n) + " vertices");
    hostsim::SkinnedGeometrySpec spec;
    spec.vertices = n;
    const std::uint32_t g = hostsim::makeSkinnedGeometry(spec);
    ASSERT_EQ(field<std::int32_t>(g, 0x14), n);
    const hostsim::DenseHumanoid dense = hostsim::refinedHumanoid(n);
    std::vector<hostsim::HumanoidTriangle> want;
    for (const hostsim::HumanoidTriangle& t : dense.triangles) {
      // A cut model has no vertices from n upward, so a triangle that touches even one of them
      // must be missing, while the order of the others is kept.
      if (t.v[0] < n && t.v[1] < n && t.v[2] < n) want.push_back(t);
    }
    ASSERT_EQ(field<std::int32_t>(g, 0x10), static_cast<std::int32_t>(want.size()));
    const std::uint32_t tris = field<std::uint32_t>(g, 0x2C);
    for (std::size_t i = 0; i < want.size(); ++i) {
      // A triangle takes 8 bytes: three 16-bit vertex indices at 0, 2 and 4, then a 16-bit
      // material index at 6. Triangle 2 therefore starts 16 bytes in.
      const std::uint32_t at = tris + 8 * static_cast<std::uint32_t>(i);
      for (int k = 0; k < 3; ++k) ASSERT_EQ(hostsim::readHost<std::uint16_t>(at + 2 * k), want[i].v[k]);
      ASSERT_EQ(hostsim::readHost<std::uint16_t>(at + 6), want[i].material);
    }
    const std::uint32_t positions = field<std::uint32_t>(field<std::uint32_t>(g, 0x5C), 0x14);
    // Checks a sample of the vertices: for 3000 it looks at 0, 97 and so on up to 2910. A position
    // is 12 bytes with z at 8, and the values must match exactly.
    for (int i = 0; i < n; i += 97) {
      EXPECT_EQ(hostsim::readHost<float>(positions + 12 * i + 8), dense.vertices[i].pos.z) << "vertex " << i;
    }
    hostsim::callCalled(Routine::GeometryDestroy, 0, {g});
  }
}

TEST_F(Geometries, AnAtomicTakesItsOwnReferenceBeforeItLetsTheOldOneGo) {
  const std::uint32_t ped = hostsim::createPed(0, 3, hostsim::kRootHeight);
  const std::uint32_t atomic = hostsim::pedSkinnedAtomic(ped);
  // Taken after the ped was made, so the count includes the reference its atomic holds; that is
  // why moving the atomic to g lowers it by one.
  const int humanoid = hostsim::humanoidGeometryRefs();
  const std::uint32_t g = hostsim::makeSkinnedGeometry({});
  hostsim::callCalled(Routine::AtomicSetGeometry, 0, {atomic, g, 0});
  EXPECT_EQ(hostsim::pedGeometry(ped), g);
  EXPECT_EQ(hostsim::geometryInfo(g).refs, 2);
  EXPECT_EQ(hostsim::humanoidGeometryRefs(), humanoid - 1);

  hostsim::callCalled(Routine::GeometryDestroy, 0, {g});
  // The atomic now holds the only reference. Taking the new one first runs 1, 2, 1; releasing the
  // old one first would reach 0 and destroy the geometry that is about to be set.
  hostsim::callCalled(Routine::AtomicSetGeometry, 0, {atomic, g, 0});
  EXPECT_EQ(hostsim::geometryInfo(g).refs, 1) << "the same geometry again survives";

  hostsim::callCalled(Routine::AtomicSetGeometry, 0, {atomic, hostsim::humanoidGeometry(), 0});
  EXPECT_FALSE(hostsim::geometryInfo(g).live) << "its last reference went";
  EXPECT_EQ(hostsim::humanoidGeometryRefs(), humanoid);

  const std::uint32_t h = hostsim::makeSkinnedGeometry({});
  hostsim::setPedGeometry(ped, h);
  hostsim::callCalled(Routine::GeometryDestroy, 0, {h});
  hostsim::freePed(ped);
  EXPECT_FALSE(hostsim::geometryInfo(h).live) << "the ped's body let it go";
  // The ped left the humanoid for h before it was freed, so the humanoid's count stays one below
  // the value taken while the ped used it.
  EXPECT_EQ(hostsim::humanoidGeometryRefs(), humanoid - 1);
  EXPECT_EQ(hostsim::liveGeometries(), 0);
}

TEST_F(Geometries, TheModelsOwnGeometryOutlivesEveryReferenceTakenFromIt) {
  const std::uint32_t h = hostsim::humanoidGeometry();
  const int refs = hostsim::humanoidGeometryRefs();
  // Three releases more than there are references would take an ordinary geometry below zero; the
  // model's own must stay live.
  for (int i = 0; i < refs + 3; ++i) hostsim::callCalled(Routine::GeometryDestroy, 0, {h});
  EXPECT_TRUE(hostsim::geometryInfo(h).live);
  EXPECT_TRUE(hostsim::geometryInfo(h).model);
}

TEST_F(Geometries, TheRenderStateGetterReadsWhatTheSetterStored) {
  std::uint32_t value = 77;
  // Two steps: the global holds the engine instance's address, and the instance holds the getter's
  // address at 0x24.
  const std::uint32_t get = hostsim::readHost<std::uint32_t>(
      hostsim::readHost<std::uint32_t>(hostsim::layout::kGraphicsEngineGlobal) + 0x24);
  ASSERT_NE(get, 0u);
  // The getter is called through that address, with the state and a place for the answer. The
  // temporary vector lives until the end of the full expression, so its data stays valid during
  // the call. Since value starts at 77, the 0 below shows that the getter really wrote.
  EXPECT_EQ(hostsim::callGame(get, hostsim::Convention::Cdecl, 0,
                              std::vector<std::uint32_t>{8, hostsim::addressOf(&value)}.data(), 2)
                .eax,
            1u);
  EXPECT_EQ(value, 0u) << "never set";
  hostsim::callCalled(Routine::RenderStateSet, 0, {8, 1});
  hostsim::callCalled(Routine::RenderStateGet, 0, {8, hostsim::addressOf(&value)});
  EXPECT_EQ(value, 1u);
}

TEST_F(Geometries, TheMeshSerialSitsWhereTheEnginesInstanceSaysItDoes) {
  hostsim::setMeshSerial(4711);
  const std::uint32_t engine = hostsim::readHost<std::uint32_t>(hostsim::layout::kGraphicsEngineGlobal);
  // The offset is signed, but adding it as an unsigned 32-bit number wraps round, so a negative
  // offset would still land below the instance.
  const std::int32_t offset = hostsim::readHost<std::int32_t>(0xC9B8C0);
  EXPECT_EQ(hostsim::readHost<std::uint16_t>(engine + static_cast<std::uint32_t>(offset)), 4711);
}

}  // namespace
