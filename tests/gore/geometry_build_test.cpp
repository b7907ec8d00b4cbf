// Host geometry from a mesh: what is refused, the format word, the vertices, the materials by
// their texture references, the skin and the per-material triangle lists with the engine's
// serial, and a build the engine cannot finish leaving nothing behind.
#include <cstring>

#include "flesh/mesh.h"
#include "gore/geometry_build.h"
#include "gore_fixture.h"

namespace {

using goretest::addr;
using goretest::as;
using goretest::GoreTest;
using hostsim::Routine;

// A flat grid of `columns` x `rows` vertices on bone 0, two triangles a cell, the triangles of
// cell k on material k % materials.
flesh::Mesh grid(int columns, int rows, int materials) {
  // Rows run along z and columns along x, so vertex (i, j) has index j * columns + i; the
  // triangles below and the tests' expected counts rely on that order.
  flesh::Mesh m;
  for (int j = 0; j < rows; ++j) {
    for (int i = 0; i < columns; ++i) {
      flesh::Vert v;
      v.rest = {0.01f * i, 0.0f, 0.01f * j};
      v.pos = v.rest;
      v.nrm = {0, -1, 0};
      v.uv = {static_cast<float>(i) / columns, static_cast<float>(j) / rows};
      // The bone changes with the row, 0, 1, 2 and round again, so a build that gave each vertex
      // the same bone would show up in the comparison with the mesh.
      v.bone[0] = static_cast<std::uint8_t>(j % 3);
      v.weight[0] = 1.0f;
      m.verts.push_back(v);
    }
  }
  int cell = 0;
  for (int j = 0; j + 1 < rows; ++j) {
    for (int i = 0; i + 1 < columns; ++i, ++cell) {
      // The corner with the lowest index. With 5 columns, cell i = 1, j = 2 has a = 11, and its
      // triangles are 11, 12, 16 and 12, 17, 16.
      const std::uint32_t a = j * columns + i;
      flesh::Tri t1, t2;
      t1.v[0] = a;
      t1.v[1] = a + 1;
      t1.v[2] = a + columns;
      t2.v[0] = a + 1;
      t2.v[1] = a + columns + 1;
      t2.v[2] = a + columns;
      // The cell count runs on from row to row, so the materials alternate over the whole grid.
      // Both triangles of a cell share one, which makes triangle t belong to cell t / 2.
      t1.mat = t2.mat = static_cast<std::int16_t>(cell % materials);
      m.tris.push_back(t1);
      m.tris.push_back(t2);
    }
  }
  // The three material arrays are kept the same length, one entry a material. A texture reference
  // of -1 leaves the material to the source geometry.
  m.matValue.assign(static_cast<std::size_t>(materials), 0xFFFFFFFFu);
  m.matFlag.assign(m.matValue.size(), 0);
  m.matTexRef.assign(m.matValue.size(), -1);
  return m;
}

// Each test builds from a mesh against the same kind of source: a humanoid geometry that lends its
// format, materials and skin. What build() returns belongs to the test.
class GeometryBuild : public GoreTest {
 protected:
  void SetUp() override {
    GoreTest::SetUp();
    // A failed ASSERT in the base only leaves the base's SetUp, so without this check the host
    // calls below would run on a plugin that never started.
    if (HasFatalFailure()) return;
    source_ = hostsim::humanoidGeometry();
    // The skin is asked of the engine's own routine and comes back in eax.
    skin_ = hostsim::callCalled(Routine::GeometrySkin, 0, {source_}).eax;
  }
  // 29 is the bone count handed to the build, and the finished skin reports the same number. Null
  // means the build was refused or given up; `out` may stay null where the test does not look at
  // textures handed out.
  void* build(const flesh::Mesh& m, std::vector<GoreTexOut>* out = nullptr) {
    return gore_->buildGeometry(m, as<void>(source_), as<void>(skin_), 29, out);
  }
  std::uint32_t sourceMaterial(int i) const { return hostsim::geometryInfo(source_).materials[i]; }

  std::uint32_t source_ = 0, skin_ = 0;
};

TEST_F(GeometryBuild, SixtyFiveThousandVerticesBuildAndOneMoreNothingAtAll) {
  // 250 x 260 is exactly 65,000 vertices, the largest mesh the build accepts.
  const flesh::Mesh most = grid(250, 260, 3);
  ASSERT_EQ(most.verts.size(), 65000u);
  void* g = build(most);
  ASSERT_NE(g, nullptr);
  const hostsim::GeometryInfo info = hostsim::geometryInfo(addr(g));
  EXPECT_EQ(info.vertices, 65000);
  EXPECT_EQ(info.refs, 1) << "the caller's";
  EXPECT_EQ(info.lockFlags, 0);
  EXPECT_EQ(*gore_->lastRebuiltGeometry, g);
  // The geometry's one reference is the caller's, so the test gives it up itself; the count of
  // live geometries at the end would otherwise not be zero.
  hostsim::callCalled(Routine::GeometryDestroy, 0, {addr(g)});

  // One copied vertex makes 65,001. The triangles stay valid, so the count alone can be what gets
  // this mesh refused.
  const flesh::Mesh tooMany = [&] {
    flesh::Mesh m = most;
    m.verts.push_back(m.verts.back());
    return m;
  }();
  const flesh::Mesh noTriangles = [&] {
    flesh::Mesh m = most;
    m.tris.clear();
    return m;
  }();
  const flesh::Mesh empty;
  for (const flesh::Mesh* m : {&tooMany, &noTriangles, &empty}) {
    // Forgets the calls so far, or the successful build above would be counted as a creation here.
    hostsim::clearHostCalls();
    EXPECT_EQ(build(*m), nullptr);
    EXPECT_EQ(hostsim::callCount(Routine::GeometryCreate), 0u) << "refused before anything is made";
  }
  EXPECT_EQ(hostsim::liveGeometries(), 0);
}

TEST_F(GeometryBuild, TheFormatCarriesOnlyTheSourcesModulateBit) {
  // The four words cover the bit set and clear, each with and without the other bits: 0x10036 and
  // 0 both give 0x10036, while 0x10076 and 0x40 both give 0x10076.
  for (std::uint32_t sourceFormat : {0x10036u, 0x10076u, 0x40u, 0x0u}) {
    SCOPED_TRACE(sourceFormat);
    // The format is written straight into the source geometry, where the build reads it.
    hostsim::writeHost<std::uint32_t>(source_ + 0x08, sourceFormat);
    hostsim::clearHostCalls();
    void* g = build(grid(4, 4, 1));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(hostsim::lastCall(Routine::GeometryCreate)->args[2], (sourceFormat & 0x40u) | 0x10036u);
    hostsim::callCalled(Routine::GeometryDestroy, 0, {addr(g)});
  }
}

TEST_F(GeometryBuild, VerticesSkinAndTrianglesAreTheMeshsInBindPose) {
  const flesh::Mesh m = grid(5, 4, 2);
  void* g = build(m);
  ASSERT_NE(g, nullptr);
  hostsim::SkinnedGeometry s;
  ASSERT_TRUE(hostsim::readSkinnedGeometry(addr(g), &s));
  // 5 x 4 vertices are 20, and their 4 x 3 cells give 24 triangles.
  ASSERT_EQ(s.vertexCount, 20);
  ASSERT_EQ(s.triangleCount, static_cast<int>(m.tris.size()));
  EXPECT_EQ(s.boneCount, 29);
  for (int i = 0; i < s.vertexCount; ++i) {
    EXPECT_EQ(s.positions[i].x, m.verts[i].rest.x);
    EXPECT_EQ(s.positions[i].z, m.verts[i].rest.z);
    EXPECT_EQ(s.normals[i].y, -1.0f);
    // A vertex has four bone slots and four weights, hence the stride of 4; the grid fills only
    // the first of each.
    EXPECT_EQ(s.boneIndices[4 * i], m.verts[i].bone[0]);
    EXPECT_EQ(s.weights[4 * i], 1.0f);
  }
  for (std::size_t t = 0; t < m.tris.size(); ++t) {
    // A triangle takes four 16-bit words: its three corners, then its material.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(s.triangles[4 * t + c], m.tris[t].v[c]);
    EXPECT_EQ(s.triangles[4 * t + 3], static_cast<std::uint16_t>(m.tris[t].mat));
  }
  // The skin's inverse matrices are the source's.
  hostsim::SkinnedGeometry src;
  ASSERT_TRUE(hostsim::readSkinnedGeometry(source_, &src));
  // Compared byte for byte, since the matrices are to be carried over and not worked out again.
  EXPECT_EQ(std::memcmp(s.inverseBind, src.inverseBind, 29 * sizeof(hostsim::Mat)), 0);
}

TEST_F(GeometryBuild, TriangleListsFollowTheMaterialsWithTheEnginesSerial) {
  flesh::Mesh m = grid(5, 5, 3);      // 32 triangles, on materials 0, 1, 2 in turn
  m.matValue.push_back(0xFFFFFFFFu);  // a fourth material, without triangles
  m.matFlag.push_back(0);
  m.matTexRef.push_back(-1);
  m.tris[5].mat = 9;  // past the materials: drawn with material 0
  // The highest 16-bit serial, so that counting on from it has to wrap round to 0.
  hostsim::setMeshSerial(0xFFFF);
  void* g = build(m);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(hostsim::meshSerial(), 0) << "taken, then counted on";
  const std::uint32_t h = hostsim::geometryInfo(addr(g)).meshHeader;
  ASSERT_NE(h, 0u);
  const hostsim::HostCall* alloc = hostsim::lastCall(Routine::EngineAlloc);
  ASSERT_NE(alloc, nullptr);
  // 16 bytes of header, 12 for each list and 6 for each triangle's three 16-bit indices: 16 + 36 +
  // 192 = 244 bytes in one block.
  EXPECT_EQ(alloc->args[0], 16u + 12u * 3u + 6u * 32u) << "three lists: the empty material has none";
  EXPECT_EQ(hostsim::readHost<std::uint32_t>(h), 0u) << "triangle lists";
  EXPECT_EQ(hostsim::readHost<std::uint16_t>(h + 4), 3);
  EXPECT_EQ(hostsim::readHost<std::uint16_t>(h + 6), 0xFFFF);
  // The total of indices over all lists, three for each of the 32 triangles.
  EXPECT_EQ(hostsim::readHost<std::uint32_t>(h + 8), 96u);
  EXPECT_EQ(hostsim::readHost<std::uint32_t>(h + 12), 0u);
  const std::vector<std::uint32_t> materials = hostsim::geometryInfo(addr(g)).materials;
  ASSERT_EQ(materials.size(), 4u);
  std::vector<std::uint32_t> expected(3, 0);
  // Counts by the same rule the build is held to. The 16 cells give 12, 10 and 10 triangles;
  // moving triangle 5 from material 2 to material 0 makes that 13, 10 and 9. Material 3 has none,
  // so three counters are enough.
  for (std::size_t t = 0; t < m.tris.size(); ++t) ++expected[m.tris[t].mat < 4 ? m.tris[t].mat : 0];
  // The first run starts behind the header and the three entries, at h + 52. With 78, 60 and 54
  // bytes the runs start at h + 52, h + 130 and h + 190 and end at h + 244, the end of the block.
  std::uint32_t run = h + 16 + 12 * 3;
  for (int e = 0; e < 3; ++e) {
    // An entry holds the address of its run, the number of its indices and its material, four
    // bytes each.
    const std::uint32_t entry = h + 16 + 12 * e;
    EXPECT_EQ(hostsim::readHost<std::uint32_t>(entry), run) << "the runs lie one after another";
    EXPECT_EQ(hostsim::readHost<std::uint32_t>(entry + 4), 3 * expected[e]);
    EXPECT_EQ(hostsim::readHost<std::uint32_t>(entry + 8), materials[e]);
    run += 2 * 3 * expected[e];
  }
  // Triangle 5 went into material 0's run, in triangle order: its third.
  const std::uint32_t run0 = hostsim::readHost<std::uint32_t>(h + 16);
  // Triangles 0 and 1, the two of cell 0, come before it, so its first index lies 2 x 6 = 12 bytes
  // into the run.
  EXPECT_EQ(hostsim::readHost<std::uint16_t>(run0 + 2 * 6), m.tris[5].v[0]);
}

TEST_F(GeometryBuild, MaterialsComeFromTheSourceTheSkinKindsOrTheirOwnTexture) {
  flesh::Mesh m = grid(4, 4, 1);
  m.matValue.assign(6, 0xFFFFFFFFu);
  // Six materials, so that each way of choosing one is met in a single build; the triangles all
  // stay on material 0, and the others must still be in the list.
  m.matFlag.assign(6, 0);
  m.matTexRef = {-1, -1, -2, -9, 0, 1};  // game 0, game 1, entry wound, a kind past 5, two textures
  m.matTexRef.resize(5);                 // the last entry lies beyond matTexRef: a game material
  flesh::GenTex plain;
  plain.w = plain.h = 2;
  plain.px.assign(4, 0xFF112233u);
  m.genTexs.push_back(plain);
  std::vector<GoreTexOut> out;
  void* g = build(m, &out);
  ASSERT_NE(g, nullptr);
  const std::vector<std::uint32_t> got = hostsim::geometryInfo(addr(g)).materials;
  ASSERT_EQ(got.size(), 6u);
  // Reference -1 takes the source's material of the same index, which is why slot 1 is checked as
  // well as slot 0.
  EXPECT_EQ(got[0], sourceMaterial(0));
  EXPECT_EQ(got[1], sourceMaterial(1));
  EXPECT_EQ(got[2], addr(gore_->skinMaterial(0)));
  // The fallback is the source's first material, not the one at this slot's own index.
  EXPECT_EQ(got[3], sourceMaterial(0)) << "no skin material past kind 5";
  const hostsim::MaterialInfo own = hostsim::materialInfo(got[4]);
  EXPECT_EQ(own.refs, 1) << "only the geometry holds it: a texture without a recipe hands nothing out";
  EXPECT_EQ(hostsim::rasterPixels(hostsim::textureInfo(own.texture).raster), plain.px);
  EXPECT_EQ(hostsim::textureInfo(own.texture).refs, 1) << "the material's";
  EXPECT_EQ(got[5], sourceMaterial(5));
  EXPECT_TRUE(out.empty());
}

TEST_F(GeometryBuild, ABuildTheEngineCannotFinishLeavesNothingBehind) {
  const flesh::Mesh m = grid(6, 6, 2);
  // Asked for ahead of the snapshot below, so that it already counts among the objects there
  // before the builds.
  gore_->skinMaterial(0);  // the kept skin materials are the process's
  const hostsim::HostObjects before = hostsim::hostObjects();
  // The source's materials are shared with the new geometry, so a build that gives up must also
  // return the references it took on them.
  const int sourceRefs = hostsim::materialInfo(sourceMaterial(0)).refs;
  const struct {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"no geometry", [] { hostsim::failNextCalls(Routine::GeometryCreate); }},
      {"no texture coordinates", [] { hostsim::dropArrayOfNextGeometry(hostsim::GeometryArray::TexCoords); }},
      {"no triangles", [] { hostsim::dropArrayOfNextGeometry(hostsim::GeometryArray::Triangles); }},
      {"no skin", [] { hostsim::failNextCalls(Routine::SkinCreate); }},
      {"no triangle lists", [] { hostsim::failNextCalls(Routine::EngineAlloc); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each arrangement is meant for the one build that follows; the build after the loop shows
    // that none of them lingers.
    c.arrange();
    EXPECT_EQ(build(m), nullptr);
    EXPECT_EQ(hostsim::hostObjects(), before);
    EXPECT_EQ(hostsim::materialInfo(sourceMaterial(0)).refs, sourceRefs);
  }
  void* g = build(m);
  EXPECT_NE(g, nullptr) << "and the next build goes through";
}

TEST_F(GeometryBuild, ABlastTintsEveryMaterialItsOwnCopy) {
  flesh::Mesh m = grid(4, 4, 1);
  m.matValue.assign(2, 0xFFFFFFFFu);
  m.matFlag.assign(2, 0);
  m.matTexRef = {-1, -2};
  *gore_->blastTint = 1;
  // The flag is the plugin's own state, not an argument, so it is set only around this call and
  // cleared before an ASSERT can leave the test.
  void* g = build(m);
  *gore_->blastTint = 0;
  ASSERT_NE(g, nullptr);
  const std::vector<std::uint32_t> got = hostsim::geometryInfo(addr(g)).materials;
  ASSERT_EQ(got.size(), 2u);
  // The source's material is shared, so the tint must go on a copy; writing into the original
  // would darken whatever else is drawn with it.
  EXPECT_NE(got[0], sourceMaterial(0));
  const hostsim::MaterialInfo soot = hostsim::materialInfo(got[0]);
  EXPECT_EQ(soot.refs, 1) << "the list's only";
  // The red is checked against a range, 44 to 57, and the skin material's below has to be 70 or
  // more, so the two tints cannot be mistaken for each other.
  EXPECT_GE(soot.rgba[0], 44);
  EXPECT_LE(soot.rgba[0], 57);
  // Only the colour is the copy's own: the texture stays the one the original uses.
  EXPECT_EQ(soot.texture, hostsim::materialInfo(sourceMaterial(0)).texture);
  const hostsim::MaterialInfo scorch = hostsim::materialInfo(got[1]);
  EXPECT_GE(scorch.rgba[0], 70);
  EXPECT_EQ(scorch.texture, hostsim::materialInfo(addr(gore_->skinMaterial(0))).texture);
}

}  // namespace
